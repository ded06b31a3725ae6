// The default TUIO port 127.0.0.1:3333 hears nothing from the TUIO output
// object unless it is the configured target: neither its construction and
// destruction nor a server started towards another target send there. Other
// processes of this machine may send to the port, so each datagram is
// attributed by its source port to the UDP sockets this process holds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

#include "qtuio/OscTestReceiver.h"
#include "qtuio/QTuioServer.h"

namespace {

constexpr int kQuietMs = 300;

// Datagrams received from any of the given source ports.
int fromPorts(const std::vector<OscDatagram>& datagrams, const std::set<uint16_t>& ports) {
  int n = 0;
  for (const OscDatagram& d : datagrams) n += ports.count(d.sourcePort) ? 1 : 0;
  return n;
}

TEST(TuioDefaultPort, NothingReachesTheDefaultPortWhileTuioIsOffOrElsewhere) {
  OscTestReceiver defaultPort(3333);
  ASSERT_TRUE(defaultPort.isBound()) << "127.0.0.1:3333 is taken";
  OscTestReceiver target;
  ASSERT_TRUE(target.isBound());
  defaultPort.drain();
  const std::set<uint16_t> before = udpPortsOfProcess(getpid());

  auto server = std::make_unique<QTuioServer>();
  std::set<uint16_t> senders;
  for (uint16_t p : udpPortsOfProcess(getpid())) {
    if (!before.count(p)) senders.insert(p);
  }
  EXPECT_TRUE(senders.empty()) << "a stopped TUIO output holds a socket";

  // Started towards another target: touch data and its bundles go there only.
  ASSERT_TRUE(server->startServer("127.0.0.1", target.port()));
  for (uint16_t p : udpPortsOfProcess(getpid())) {
    if (!before.count(p)) senders.insert(p);
  }
  EXPECT_EQ(senders.size(), 1u) << "one sender, towards the target";
  tagTouchPoint p{1, 1, 0, 0, 0.5f, 0.5f};
  server->ProcessTouchCursors(0, &p, 1);
  server->endBoard(0);
  server->stopServer();
  server->startServer("127.0.0.1", target.port());
  server.reset();

  const std::vector<OscDatagram> atTarget = target.receiveAll(kQuietMs);
  EXPECT_GE(atTarget.size(), 7u) << "empty pairs of two starts and two stops, the frame and its end";
  EXPECT_EQ(fromPorts(defaultPort.receiveAll(kQuietMs), senders), 0);
}

}  // namespace
