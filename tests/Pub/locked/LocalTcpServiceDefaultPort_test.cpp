// The service on its fixed port. These tests hold the fixed-port lock.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Pub/Output/LocalTcpService.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

std::mutex g_mutex;
std::string g_got;

void handler(unsigned char* data, int len) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // TCP may deliver the four bytes in several pieces, so each call appends and the test waits for
  // the total.
  g_got.append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
}

using tessaly::test::waitUntil;

}  // namespace

TEST(LocalTcpServiceDefaultPort, ServesOn9000AndRebindsItAfterARestart) {
  tessaly::test::TempAppRoot root(6);
  EXPECT_EQ(g_nSocketPort, 9000);
  SetSocketReceiveHandler(handler);
  // The second pass binds port 9000 while the first pass's connection may still be in TIME_WAIT,
  // which a plain bind refuses.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    StartSocketThread();
    ASSERT_TRUE(waitUntil([] { return GetSocketListenPort() != 0; }));
    EXPECT_EQ(GetSocketListenPort(), 9000);
    const int fd = tessaly::test::connectLoopback(9000);
    ASSERT_GE(fd, 0);
    // With MSG_NOSIGNAL a closed peer fails this assertion instead of killing the test process
    // with SIGPIPE.
    ASSERT_EQ(send(fd, "\xF3\x04\x01\xF4", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(waitUntil([] {
      std::lock_guard<std::mutex> lock(g_mutex);
      return g_got.size() == 4;
    }));
    char frame[4] = {'\xF3', 4, 1, '\xF4'};
    PutToSendBuffer(frame, 4);
    char got[4];
    // MSG_WAITALL keeps a split reply from counting as a short read.
    ASSERT_EQ(recv(fd, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), std::string(frame, 4));
    EndSocketThread();  // the service closes first: its side stays in TIME_WAIT
    close(fd);
    // Four bytes left over would satisfy the next pass's size check before anything new arrived.
    g_got.clear();
  }
  EXPECT_NE(root.readFile("log/debug_pub.txt").indexOf("bind ip[127.0.0.1] port[9000] success."), -1);
  SetSocketReceiveHandler(nullptr);
}
