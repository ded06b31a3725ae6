// The TUIO output object's default sender: empty bundles to 127.0.0.1:3333 at
// construction and destruction. Other test processes build their own global
// TUIO object at start-up and send the same empty bundles to this port, so
// datagrams are told apart by their source port.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "qtuio/OscTestReceiver.h"
#include "qtuio/QTuioServer.h"

namespace {

constexpr const char* kCur = "/tuio/2Dcur";
constexpr const char* kObj = "/tuio/2Dobj";

// Source ports whose datagrams were exactly an empty cursor bundle followed by
// an empty object bundle.
std::vector<uint16_t> sendersOfEmptyPairs(const std::vector<OscDatagram>& datagrams) {
  std::map<uint16_t, std::vector<const OscDatagram*>> bySource;
  for (const OscDatagram& d : datagrams) bySource[d.sourcePort].push_back(&d);
  std::vector<uint16_t> ports;
  for (const auto& [port, list] : bySource) {
    if (list.size() == 2 && list[0]->isEmptyBundle(kCur) && list[1]->isEmptyBundle(kObj)) {
      ports.push_back(port);
    }
  }
  return ports;
}

// Collects datagrams until one sender's pair is complete or time runs out.
std::vector<OscDatagram> collect(OscTestReceiver& rx) {
  std::vector<OscDatagram> all;
  OscDatagram d;
  while (rx.receive(d, 1000)) {
    all.push_back(d);
    if (!sendersOfEmptyPairs(all).empty()) {
      // Take what else is already queued, then stop.
      for (OscDatagram more : rx.receiveAll(50)) all.push_back(more);
      break;
    }
  }
  return all;
}

TEST(TuioDefaultPort, ConstructionAndDestructionSendEmptyBundlesToTheDefaultPort) {
  OscTestReceiver rx(3333);
  ASSERT_TRUE(rx.isBound()) << "127.0.0.1:3333 is taken";
  rx.drain();

  auto server = std::make_unique<QTuioServer>();
  const std::vector<uint16_t> built = sendersOfEmptyPairs(collect(rx));
  ASSERT_FALSE(built.empty()) << "no empty bundles at construction";

  server.reset();
  const std::vector<uint16_t> destroyed = sendersOfEmptyPairs(collect(rx));
  ASSERT_FALSE(destroyed.empty()) << "no empty bundles at destruction";

  // The same default sender sent both pairs.
  bool sameSender = false;
  for (uint16_t a : built) {
    for (uint16_t b : destroyed) sameSender = sameSender || a == b;
  }
  EXPECT_TRUE(sameSender);
}

TEST(TuioDefaultPort, DestroyingAStartedServerServesBothTargets) {
  OscTestReceiver defaultPort(3333);
  ASSERT_TRUE(defaultPort.isBound()) << "127.0.0.1:3333 is taken";
  OscTestReceiver target;
  ASSERT_TRUE(target.isBound());

  auto server = std::make_unique<QTuioServer>();
  server->startServer("127.0.0.1", target.port());
  collect(defaultPort);
  collect(target);

  // No touch data ever goes through the default sender.
  tagTouchPoint p{1, 1, 0, 0, 0.5f, 0.5f};
  server->ProcessTouchCursors(&p, 1);
  // The frame, and an object bundle when the wall clock entered a new second.
  const std::vector<OscDatagram> frame = target.receiveAll(100);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame[0].alive().size(), 1u);
  for (const OscDatagram& stray : defaultPort.receiveAll(100)) {
    EXPECT_TRUE(stray.isEmptyBundle(kCur) || stray.isEmptyBundle(kObj)) << "touch data on 3333";
  }

  server.reset();
  EXPECT_FALSE(sendersOfEmptyPairs(collect(target)).empty());
  EXPECT_FALSE(sendersOfEmptyPairs(collect(defaultPort)).empty());
}

}  // namespace
