#include "Pub/Output/LocalTcpService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Pub/BoardConnection.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::test::TempAppRoot;

namespace {

std::mutex g_receivedMutex;
std::string g_received;

void recordingHandler(unsigned char* data, int len) {
  std::lock_guard<std::mutex> lock(g_receivedMutex);
  g_received.append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
}

// Queues an echo of every chunk, as the client link queues its replies.
void echoHandler(unsigned char* data, int len) {
  std::string reply = "re:" + std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  PutToSendBuffer(reply.data(), static_cast<int>(reply.size()));
}

std::string received() {
  std::lock_guard<std::mutex> lock(g_receivedMutex);
  return g_received;
}

using tessaly::test::waitUntil;

// A blocking loopback client; rcvbuf > 0 shrinks its receive window.
int connectClient(int port, int rcvbuf = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string readExactly(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

void sendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string frameOf(int n, size_t size = 4) {
  std::string f(size, '\0');
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<char>((n * 131 + static_cast<int>(i) * 7) & 0xFF);
  memcpy(&f[0], &n, std::min(size, sizeof n));
  return f;
}

void put(const std::string& f) {
  std::string copy = f;
  PutToSendBuffer(copy.data(), static_cast<int>(copy.size()));
}

class LocalTcpService : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_receivedMutex);
      g_received.clear();
    }
    SetSocketReceiveHandler(recordingHandler);
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    EndSocketThread();
    SetSocketReceiveHandler(nullptr);
  }

  // Starts the service on a port of the system's choice and returns it.
  int start(int port = 0) {
    StartSocketThreadOnPort(port);
    EXPECT_TRUE(waitUntil([] { return GetSocketListenPort() != 0; })) << "service does not listen";
    return GetSocketListenPort();
  }
  int client(int port, int rcvbuf = 0) {
    const int fd = connectClient(port, rcvbuf);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  void closeClient(int fd) {
    close(fd);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
  }
  std::string log() const { return QString::fromUtf8(root_.readFile("log/debug_pub.txt")).toStdString(); }

  TempAppRoot root_{6};
  std::vector<int> clients_;
};

}  // namespace

TEST_F(LocalTcpService, ListensOnLoopbackOnlyAndBytesFromTheClientReachTheHandler) {
  const int port = start();
  EXPECT_NE(log().find("bind ip[127.0.0.1] port[0] success."), std::string::npos);
  EXPECT_EQ(g_nAppRunning.load(), 0);

  const int fd = client(port);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  const std::string bytes("\xF3\x04\x01\xF4\xF3\x05\x06\x02\xF4", 9);
  sendAll(fd, bytes);
  ASSERT_TRUE(waitUntil([&] { return received().size() >= bytes.size(); }));
  EXPECT_EQ(received(), bytes);
  EXPECT_NE(log().find("Received(len:9):F3 04 01 F4 F3 05 06 02 F4 "), std::string::npos);

  closeClient(fd);
  EXPECT_TRUE(waitUntil([] { return g_nAppRunning.load() == 0; }));
  EXPECT_TRUE(waitUntil([this] { return log().find("Client quit") != std::string::npos; }));
}

TEST_F(LocalTcpService, QueuedFramesReachTheClientInOrder) {
  const int port = start();
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string f = frameOf(i, 4 + i);
    put(f);
    expected += f;
  }
  const int fd = client(port);
  EXPECT_EQ(readExactly(fd, expected.size()), expected);
  EXPECT_TRUE(waitUntil([] { return GetSendBufferCount() == 0; }));
  // Frames queued while connected follow.
  put("late");
  EXPECT_EQ(readExactly(fd, 4), "late");
}

TEST_F(LocalTcpService, RepliesQueuedByTheHandlerGoBackToTheClient) {
  SetSocketReceiveHandler(echoHandler);
  const int fd = client(start());
  sendAll(fd, "ping");
  EXPECT_EQ(readExactly(fd, 7), "re:ping");
}

TEST_F(LocalTcpService, LargeFramesArriveWholeThroughPartialSends) {
  const int port = start();
  // A small receive window and a client that reads late: the socket takes
  // each frame in pieces.
  constexpr int kFrames = 48;
  std::string expected;
  for (int i = 0; i < kFrames; ++i) {
    const std::string f = frameOf(i, SOCKET_MAX_FRAME_LEN);
    put(f);
    expected += f;
  }
  const int fd = client(port, 4096);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string got = readExactly(fd, expected.size());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "frames arrived cut or out of order";
  EXPECT_TRUE(waitUntil([] { return GetSendBufferCount() == 0; }));
}

TEST_F(LocalTcpService, AFullRingKeepsWhatItHoldsAndDropsTheNewFrame) {
  const int port = start();
  for (int i = 0; i < SOCKET_BUF_NUM - 1; ++i) put(frameOf(i));
  EXPECT_EQ(GetSendBufferCount(), SOCKET_BUF_NUM - 1);
  put("NEW!");
  EXPECT_EQ(GetSendBufferCount(), SOCKET_BUF_NUM - 1);
  EXPECT_NE(log().find("send buffer full, new pack dropped (len:4)"), std::string::npos);

  char head[16];
  int len = 0;
  ASSERT_EQ(GetSendBuffer(head, len, sizeof head), 1);
  EXPECT_EQ(std::string(head, static_cast<size_t>(len)), frameOf(0));

  const int fd = client(port);
  std::string expected;
  for (int i = 0; i < SOCKET_BUF_NUM - 1; ++i) expected += frameOf(i);
  EXPECT_EQ(readExactly(fd, expected.size()), expected);
  // Nothing follows: the dropped frame never went out.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);
}

TEST_F(LocalTcpService, ProducersOnSeveralThreadsKeepTheirOwnOrder) {
  const int fd = client(start());
  constexpr int kProducers = 4, kEach = 100;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p] {
      for (int i = 0; i < kEach; ++i) {
        char f[2] = {static_cast<char>(p), static_cast<char>(i)};
        PutToSendBuffer(f, 2);
      }
    });
  }
  for (auto& t : producers) t.join();
  const std::string got = readExactly(fd, kProducers * kEach * 2);
  ASSERT_EQ(got.size(), static_cast<size_t>(kProducers * kEach * 2));
  int next[kProducers] = {};
  for (size_t i = 0; i < got.size(); i += 2) {
    const int p = got[i];
    ASSERT_TRUE(p >= 0 && p < kProducers);
    EXPECT_EQ(static_cast<int>(got[i + 1]), next[p]) << "producer " << p;
    next[p] = got[i + 1] + 1;
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
}

TEST_F(LocalTcpService, StopClosesEverythingAndARestartBindsTheSamePortAgain) {
  const int port = start();
  int fd = client(port);
  put("one!");
  ASSERT_EQ(readExactly(fd, 4), "one!");

  // The service closes the connection itself, leaving it in TIME_WAIT.
  EndSocketThread();
  EXPECT_EQ(g_nThread_id, pthread_t{0});
  EXPECT_EQ(g_nAppRunning.load(), 0);
  EXPECT_EQ(GetSocketListenPort(), 0);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "client connection not closed";
  EXPECT_LT(connectClient(port), 0) << "listening socket still open";

  ASSERT_EQ(start(port), port);
  fd = client(port);
  put("two!");
  EXPECT_EQ(readExactly(fd, 4), "two!");
}

TEST_F(LocalTcpService, StopDropsQueuedFramesAndAStartOnARunningServiceDoesNothing) {
  const int port = start();
  const pthread_t first = g_nThread_id;
  for (int i = 0; i < 5; ++i) put(frameOf(i));
  StartSocketThreadOnPort(0);
  EXPECT_EQ(g_nThread_id, first);
  EXPECT_EQ(GetSocketListenPort(), port);
  EXPECT_EQ(GetSendBufferCount(), 5);
  EndSocketThread();
  EXPECT_EQ(GetSendBufferCount(), 0);
}

TEST_F(LocalTcpService, TheServiceThreadLeavesThroughTheThreadTable) {
  start();
  const pthread_t handle = g_nThread_id;
  ASSERT_NE(handle, pthread_t{0});
  EXPECT_EQ(VOS_NeedStopThread(handle), 0);
  EndSocketThread();
  EXPECT_EQ(g_nThread_id, pthread_t{0});
  EXPECT_EQ(VOS_NeedStopThread(handle), -1) << "table entry left behind";
  EXPECT_NE(log().find("Quit Socket thread"), std::string::npos);
  EXPECT_NE(log().find("EndSocketThread() OK"), std::string::npos);
}

TEST_F(LocalTcpService, EmptyingTheThreadTableEndsTheServiceAtItsNextPoll) {
  const int fd = client(start());
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  VOS_ResetThreadTable();
  EXPECT_TRUE(waitUntil([] { return __atomic_load_n(&g_nThread_id, __ATOMIC_ACQUIRE) == 0; }));
  EXPECT_EQ(g_nAppRunning.load(), 0);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
}

// The remote diagnosis starts the pointer layer again while the service runs:
// the service's entry stays, so it keeps serving and can still be stopped.
TEST_F(LocalTcpService, ARestartOfThePointerLayerKeepsTheRunningService) {
  const int fd = client(start());
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  const pthread_t handle = g_nThread_id;
  PubInit(PubInitRun::Restart);
  // An idle service looks at its flag once a second: past one look it still
  // runs under its entry.
  EXPECT_FALSE(waitUntil([] { return __atomic_load_n(&g_nThread_id, __ATOMIC_ACQUIRE) == 0; }, 1200, 10));
  EXPECT_EQ(VOS_NeedStopThread(handle), 0);
  EXPECT_EQ(g_nAppRunning.load(), 1);
  EndSocketThread();
  EXPECT_EQ(g_nThread_id, pthread_t{0});
  EXPECT_NE(log().find("Quit Socket thread"), std::string::npos);
  close(fd);
}

TEST_F(LocalTcpService, ABindFailureEndsTheThreadAndClosesItsSocket) {
  // Hold a listening socket on a port, then ask the service for that port.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  StartSocketThreadOnPort(port);
  EXPECT_TRUE(waitUntil([] { return __atomic_load_n(&g_nThread_id, __ATOMIC_ACQUIRE) == 0; }));
  EXPECT_EQ(GetSocketListenPort(), 0);
  EXPECT_NE(log().find("Bind ip[127.0.0.1] port[" + std::to_string(port) + "] error:"), std::string::npos);
  close(holder);
  // Once the port is free a new start succeeds.
  EXPECT_EQ(start(port), port);
}

TEST_F(LocalTcpService, ASecondClientWaitsUntilTheFirstHasGone) {
  const int port = start();
  const int first = client(port);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  const int second = client(port);  // completes in the listen queue
  sendAll(second, "two");
  sendAll(first, "one");
  ASSERT_TRUE(waitUntil([] { return received() == "one"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(received(), "one");
  closeClient(first);
  EXPECT_TRUE(waitUntil([] { return received() == "onetwo"; }));
}

TEST(LocalTcpServiceRing, RefusesBadFramesAndNeverRunsPastEmptyOrShortBuffers) {
  TempAppRoot root(6);
  EndSocketThread();  // empties the ring
  FreeSendBuffer();   // on an empty ring: nothing happens
  EXPECT_EQ(GetSendBufferCount(), 0);
  char f[3] = {1, 2, 3};
  PutToSendBuffer(nullptr, 3);
  PutToSendBuffer(f, 0);
  PutToSendBuffer(f, -1);
  std::vector<char> huge(SOCKET_MAX_FRAME_LEN + 1);
  PutToSendBuffer(huge.data(), static_cast<int>(huge.size()));
  EXPECT_EQ(GetSendBufferCount(), 0);

  PutToSendBuffer(f, 3);
  char small[2];
  int len = -7;
  EXPECT_EQ(GetSendBuffer(small, len, sizeof small), 0);  // does not fit
  EXPECT_EQ(len, -7);
  char dst[8];
  ASSERT_EQ(GetSendBuffer(dst, len, sizeof dst), 1);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(GetSendBufferCount(), 1);  // peek, not take
  FreeSendBuffer();
  EXPECT_EQ(GetSendBufferCount(), 0);
  EXPECT_EQ(GetSendBuffer(dst, len), 0);

  char ip[16];
  EXPECT_EQ(GetLocalIP(ip), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
}

namespace {

std::atomic<int> g_sleeps{0};
void countingSleep(int ms) {
  ++g_sleeps;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The service thread sleeps in poll, not in slices: with a client connected
// and nothing to send it never calls the sleep; a frame queued meanwhile and a
// stop request each wake it at once (long before its stop check interval).
TEST_F(LocalTcpService, TheServiceSleepsUntilAClientAFrameOrAStopWakesIt) {
  const int fd = client(start());
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  g_sleeps = 0;
  tessaly::setSleepForTesting(countingSleep);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_sleeps.load(), 0) << "the idle service thread slept in slices";

  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // asleep in poll
    const auto start = std::chrono::steady_clock::now();
    put("wake");
    EXPECT_EQ(readExactly(fd, 4), "wake");
    EXPECT_LT(msSince(start), 500) << "a queued frame waited for the stop check";
  }
  const auto stop = std::chrono::steady_clock::now();
  EndSocketThread();
  EXPECT_LT(msSince(stop), 500) << "the stop waited for the stop check";
  tessaly::setSleepForTesting(nullptr);
  EXPECT_EQ(g_sleeps.load(), 0);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
}

// Without a client the thread sleeps in poll on the listening socket, and a
// stop still ends it at once.
TEST_F(LocalTcpService, AStopWithoutAClientEndsTheServiceAtOnce) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto stop = std::chrono::steady_clock::now();
  EndSocketThread();
  EXPECT_LT(msSince(stop), 500);
  EXPECT_EQ(GetSocketListenPort(), 0);
}
