// The held loopback port of the simulated peers: refused, and kept from
// every other socket, before, while and after a server of the test listens
// on it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "sim/HeldPort.h"
#include "sim/LoopbackAddress.h"
#include "support/LoopbackClient.h"

namespace {

bool connects(int port) {
  const int fd = tessaly::test::connectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Whether a socket of someone else's, asking for exactly this port without
// sharing it, gets it.
bool anotherSocketBinds(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = tessaly::sim::loopbackAddress(port);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

TEST(HeldPort, RefusedAndKeptFromOthersWhetherOrNotAServerListensOnIt) {
  const tessaly::sim::HeldPort held;
  ASSERT_GT(held.port(), 0);
  EXPECT_FALSE(connects(held.port())) << "nothing listens yet";
  EXPECT_FALSE(anotherSocketBinds(held.port())) << "held before any server";

  const int server = held.listenOn(4);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(connects(held.port())) << "the test's server beside the hold";
  EXPECT_FALSE(anotherSocketBinds(held.port()));
  close(server);

  EXPECT_FALSE(connects(held.port())) << "the server has gone";
  EXPECT_FALSE(anotherSocketBinds(held.port())) << "the server's end gave the port up";

  const int again = held.listenOn(4);
  ASSERT_GE(again, 0) << "a server comes back on the held port";
  EXPECT_TRUE(connects(held.port()));
  close(again);
}

}  // namespace
