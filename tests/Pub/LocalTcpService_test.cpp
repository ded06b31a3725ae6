#include "Pub/Output/LocalTcpService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QFile>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/PubSignals.h"
#include "support/EndingThread.h"
#include "support/StallWatch.h"
#include "support/LogLines.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"
#include "support/ThreadWakes.h"
#include "support/Wait.h"

using tessaly::test::connectLoopback;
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
    SetTcpTableReaderForTesting(nullptr);
    tessaly::setClockForTesting(nullptr);
  }

  // Starts the service on a port of the system's choice and returns it.
  int start(int port = 0) {
    StartSocketThreadOnPort(port);
    EXPECT_TRUE(waitUntil([] { return GetSocketListenPort() != 0; })) << "service does not listen";
    return GetSocketListenPort();
  }
  int client(int port, int rcvbuf = 0) {
    const int fd = connectLoopback(port, rcvbuf);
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
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(std::make_unique<tessaly::test::EndingThread>("producer " + std::to_string(p)));
    producers.back()->start([p] {
      for (int i = 0; i < kEach; ++i) {
        char f[2] = {static_cast<char>(p), static_cast<char>(i)};
        PutToSendBuffer(f, 2);
      }
    });
  }
  for (auto& t : producers) t->join();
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
  EXPECT_LT(connectLoopback(port), 0) << "listening socket still open";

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

// Its entry gone, the service leaves at its next wake-up (here a frame
// queued for the client): the stop flag is looked at after every wait.
TEST_F(LocalTcpService, EmptyingTheThreadTableEndsTheServiceAtItsNextWakeUp) {
  const int fd = client(start());
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  VOS_ResetThreadTable();
  put("wake");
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

// The service thread starts again after every dialog that stopped the
// devices. A port another program holds is told of once a run, in one line
// and one notice, however often the thread starts; another port held is told
// of in its turn.
TEST_F(LocalTcpService, AHeldPortIsToldOnceHoweverOftenTheServiceStarts) {
  struct Holder {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Holder() {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0 &&
          getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    }
    ~Holder() { close(fd); }
  };
  std::mutex noticesMutex;
  std::map<int, int> notices;  // by port
  const QMetaObject::Connection counting = QObject::connect(
      &PUB_SS, &PUBComClass::SignalDeviceEvent, &PUB_SS,
      [&](int code, int port, int) {
        if (code != DEVICE_EVENT_CLIENT_LINK_NOT_OPENED) return;
        std::lock_guard<std::mutex> lock(noticesMutex);
        ++notices[port];
      },
      Qt::DirectConnection);
  const auto toldOf = [&](int port) {
    std::lock_guard<std::mutex> lock(noticesMutex);
    return notices[port];
  };
  // A line repeated is counted in a line of its own ("repeated N more
  // times: ..."), written out by the flush.
  const auto lines = [this](int port) {
    FlushDebugFile();
    const std::string line = "the client application's link could not be opened on port " + std::to_string(port) + ":";
    return tessaly::test::timesLogged(root_.readFile("log/debug_pub.txt"), line.c_str());
  };
  // The thread tells of the port before it leaves the thread table.
  const auto startOnHeld = [](int port) {
    StartSocketThreadOnPort(port);
    return waitUntil([] { return __atomic_load_n(&g_nThread_id, __ATOMIC_ACQUIRE) == 0; });
  };
  Holder first, second;
  ASSERT_NE(first.port, 0);
  ASSERT_NE(second.port, 0);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("start " + std::to_string(attempt));
    ASSERT_TRUE(startOnHeld(first.port)) << "the thread did not end on the held port";
    EXPECT_EQ(lines(first.port), 1);
    EXPECT_EQ(toldOf(first.port), 1);
  }
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("other port, start " + std::to_string(attempt));
    ASSERT_TRUE(startOnHeld(second.port));
    EXPECT_EQ(lines(second.port), 1);
    EXPECT_EQ(toldOf(second.port), 1);
  }
  EXPECT_EQ(lines(first.port), 1);
  EXPECT_EQ(toldOf(first.port), 1);
  QObject::disconnect(counting);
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
    tessaly::test::StallWatch watch;
    const auto start = std::chrono::steady_clock::now();
    put("wake");
    EXPECT_EQ(readExactly(fd, 4), "wake");
    EXPECT_LT(msSince(start), watch.boundMs(500)) << "a queued frame waited for the stop check";
  }
  tessaly::test::StallWatch watch;
  const auto stop = std::chrono::steady_clock::now();
  EndSocketThread();
  EXPECT_LT(msSince(stop), watch.boundMs(500)) << "the stop waited for the stop check";
  tessaly::setSleepForTesting(nullptr);
  EXPECT_EQ(g_sleeps.load(), 0);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
}

// Idle, with or without a client, the thread sleeps until something comes:
// no turn of its own wakes it.
TEST_F(LocalTcpService, AnIdleServiceMakesNoWakeUp) {
  const std::set<std::string> before = tessaly::test::threadIds();
  const int port = start();
  const std::set<std::string> service = tessaly::test::threadsSince(before);
  ASSERT_FALSE(service.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled in its wait
  long wakes = tessaly::test::threadWakes(service);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LE(tessaly::test::threadWakes(service) - wakes, 2) << "without a client";

  client(port);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  wakes = tessaly::test::threadWakes(service);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LE(tessaly::test::threadWakes(service) - wakes, 2) << "with an idle client";
}

// Without a client the thread sleeps in poll on the listening socket, and a
// stop still ends it at once.
TEST_F(LocalTcpService, AStopWithoutAClientEndsTheServiceAtOnce) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  tessaly::test::StallWatch watch;
  const auto stop = std::chrono::steady_clock::now();
  EndSocketThread();
  EXPECT_LT(msSince(stop), watch.boundMs(500));
  EXPECT_EQ(GetSocketListenPort(), 0);
}

// --- one client at a time, and only this user's ---

namespace {

// Frames that the client does not read stay queued behind a full socket.
void queueMoreThanTheSocketsHold(int frames) {
  for (int i = 0; i < frames; ++i) put(frameOf(i, SOCKET_MAX_FRAME_LEN));
}

}  // namespace

// A client that goes leaves nothing to the next: the frames still queued for
// it (replies, pen frames) are dropped with it.
TEST_F(LocalTcpService, FramesQueuedForAClientThatWentAreNotSentToTheNext) {
  const int port = start();
  const int first = client(port, 4096);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  // 150 frames of 64 KiB: far more than the two sockets' buffers hold.
  queueMoreThanTheSocketsHold(150);
  ASSERT_GT(GetSendBufferCount(), 0);
  closeClient(first);
  ASSERT_TRUE(waitUntil([this] { return log().find("queued packs of the closed connection dropped") != std::string::npos; }));
  EXPECT_EQ(GetSendBufferCount(), 0);

  const int second = client(port);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  put("mine");
  EXPECT_EQ(readExactly(second, 4), "mine");
}

namespace {

// The client end of the test below, and what the handler saw of it.
std::atomic<int> g_burstClient{-1};
std::atomic<bool> g_burstQueued{false};
std::atomic<long> g_burstHandled{0};
std::atomic<long> g_replySeenAt{-1};
std::mutex g_burstMutex;
std::condition_variable g_burstCv;

// Replies "pong" to the chunk holding "ping" and then holds the service until
// the client has filled the connection; for every later chunk it looks
// whether the reply has reached the client yet.
void burstHandler(unsigned char* data, int len) {
  const std::string chunk(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  if (chunk.find("ping") != std::string::npos) {
    std::string reply = "pong";
    PutToSendBuffer(reply.data(), 4);
    g_burstHandled += len;
    std::unique_lock<std::mutex> lock(g_burstMutex);
    g_burstCv.wait_for(lock, std::chrono::seconds(10), [] { return g_burstQueued.load(); });
    return;
  }
  char peek[4];
  if (g_replySeenAt.load() < 0 &&
      recv(g_burstClient.load(), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) == 4 && memcmp(peek, "pong", 4) == 0) {
    g_replySeenAt = g_burstHandled.load();
  }
  g_burstHandled += len;
}

}  // namespace

// A client that keeps sending still gets its replies: the pass that reads a
// request also sends what is due, instead of waiting for the input to pause.
// The client fills the connection before the service reads on; the reply must
// reach it while most of that input is still unread.
TEST_F(LocalTcpService, RepliesGoOutWhileTheClientKeepsSending) {
  g_nDebugLevel = 3;  // no hex dump of every chunk
  g_burstQueued = false;
  g_burstHandled = 0;
  g_replySeenAt = -1;
  SetSocketReceiveHandler(burstHandler);
  const int fd = client(start());
  g_burstClient = fd;
  sendAll(fd, "ping");
  ASSERT_TRUE(waitUntil([] { return g_burstHandled.load() == 4; }));
  const std::string block(65536, 'x');
  long burst = 0;
  for (;;) {
    const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    burst += n;
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(burst, 64 * SOCKET_RECV_LEN);
  {
    std::lock_guard<std::mutex> lock(g_burstMutex);
    g_burstQueued = true;
  }
  g_burstCv.notify_all();
  EXPECT_TRUE(waitUntil([&] { return g_burstHandled.load() == 4 + burst; }, 20000));
  EXPECT_EQ(readExactly(fd, 4), "pong");
  EXPECT_GE(g_replySeenAt.load(), 4) << "the reply waited until the client stopped sending";
  EXPECT_LT(g_replySeenAt.load(), 4 + burst / 2) << "the reply waited until the client stopped sending";
}

namespace {

int g_clockNow = 0;
int testClock() { return g_clockNow; }

// The port of the client end of fd.
int localPortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Sends one frame to the client and waits until it has read it: the service
// has made a whole pass at the clock's time.
void passOnce(int fd, const char* text) {
  put(text);
  EXPECT_EQ(readExactly(fd, strlen(text)), text);
}

}  // namespace

// One client at a time: a newer connection waits while the client talks, and
// replaces it once it has sent nothing for 10 s (on the service's clock).
TEST_F(LocalTcpService, ANewerConnectionReplacesAClientSilentForTenSeconds) {
  g_clockNow = 50000;
  tessaly::setClockForTesting(testClock);
  const int port = start();
  const int first = client(port);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  const int second = client(port);  // waits in the listen queue
  sendAll(second, "two");

  g_clockNow += 5000;
  sendAll(first, "one");  // heard at 55 000
  ASSERT_TRUE(waitUntil([] { return received() == "one"; }));
  g_clockNow += SOCKET_IDLE_CLIENT_MS - 1;
  // Two whole passes at 9 999 ms of silence: the first still holds the line.
  passOnce(first, "a");
  passOnce(first, "b");
  EXPECT_EQ(received(), "one");

  // 10 000 ms of silence, and nothing wakes the service: its wait ends by
  // itself to look at the silence again.
  g_clockNow += 1;
  ASSERT_TRUE(waitUntil([] { return received() == "onetwo"; })) << "the newer connection was never taken on";
  EXPECT_TRUE(waitUntil([this] {
    return log().find("Client sent nothing for 10 s: replaced by a new connection") != std::string::npos;
  }));
  // The first client's connection is closed.
  char buf[8];
  ssize_t n = 0;
  while ((n = recv(first, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(g_nAppRunning.load(), 1);
  put("new!");
  EXPECT_EQ(readExactly(second, 4), "new!");
}

namespace {

// The system's tables with the uid of one port's rows replaced: that
// connection belongs to another user.
std::atomic<int> g_foreignPort{-1};

std::string tablesWithAForeignPort() {
  std::string out;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    char portSuffix[8];
    snprintf(portSuffix, sizeof portSuffix, ":%04X", g_foreignPort.load());
    for (const QByteArray& line : f.readAll().split('\n')) {
      QList<QByteArray> columns = line.simplified().split(' ');
      if (columns.size() > 7 && columns[1].endsWith(portSuffix)) {
        columns[7] = QByteArray::number(static_cast<qlonglong>(geteuid()) + 1);
        out += columns.join(' ').toStdString() + "\n";
      } else {
        out += line.toStdString() + "\n";
      }
    }
  }
  return out;
}

std::string noTables() { return std::string(); }

bool closedByTheService(int fd) {
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

// A client socket bound to its own port before it connects, so that the
// table can name it before the service looks.
int boundSocket(int& localPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  localPort = localPortOf(fd);
  return fd;
}

bool connectTo(int fd, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A connection of another user: closed by the service.
void expectRefused(int port, const std::function<std::string()>& log, const std::string& why) {
  int foreignPort = 0;
  const int fd = boundSocket(foreignPort);
  g_foreignPort = foreignPort;
  ASSERT_TRUE(connectTo(fd, port));
  EXPECT_TRUE(closedByTheService(fd)) << "port " << foreignPort;
  const std::string line = "Refused connection from 127.0.0.1, port = " + std::to_string(foreignPort) + ": " + why;
  EXPECT_TRUE(waitUntil([&] { return log().find(line) != std::string::npos; })) << line;
  close(fd);
}

}  // namespace

// Only this user's connections are served: another user's is closed with a
// log line, whether the service is free or holds a silent client (which
// keeps the line), and so is one whose owner is not in the table. This
// user's are served by the system's own table, as in every other test here.
TEST_F(LocalTcpService, AConnectionOfAnotherUserIsRefused) {
  g_clockNow = 70000;
  tessaly::setClockForTesting(testClock);
  SetTcpTableReaderForTesting(tablesWithAForeignPort);
  const int port = start();
  auto text = [this] { return log(); };
  const std::string otherUser = "it belongs to uid " + std::to_string(static_cast<long>(geteuid()) + 1) +
                                ", not to this user (uid " + std::to_string(static_cast<long>(geteuid())) + ")";
  expectRefused(port, text, otherUser);
  EXPECT_EQ(g_nAppRunning.load(), 0);

  const int own = client(port);
  ASSERT_TRUE(waitUntil([] { return g_nAppRunning.load() == 1; }));
  g_clockNow += SOCKET_IDLE_CLIENT_MS;  // silent long enough to give way
  expectRefused(port, text, otherUser);
  SetTcpTableReaderForTesting(noTables);
  expectRefused(port, text, "its owner is not found");
  EXPECT_EQ(g_nAppRunning.load(), 1);
  passOnce(own, "still");
  EXPECT_EQ(log().find("replaced by a new connection"), std::string::npos);
}

// The owner of a connection is the uid of the peer's own row: its address and
// port as the local end, the service's port as the remote end; a row in
// TIME_WAIT has no owner. IPv4-mapped rows of tcp6 count.
TEST(LocalTcpServiceOwner, ThePeersRowOfTheTcpTableNamesItsOwner) {
  QFile fixture(TESSALY_SOURCE_DIR "/tests/Pub/fixtures/proc_net_tcp.txt");
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const std::string table = fixture.readAll().toStdString();
  struct Case {
    const char* address;
    int peerPort, servicePort;
    long uid;
  } cases[] = {
      {"127.0.0.1", 50000, 9000, 1001},  // not the service's own row of the connection (1000)
      {"127.0.0.1", 50001, 9000, 1002},  // tcp6, IPv4-mapped
      {"127.0.0.2", 50000, 9000, 1003},
      {"127.0.0.1", 50002, 9000, -1},    // TIME_WAIT only
      {"127.0.0.1", 50003, 9000, -1},    // connected to another port
      {"127.0.0.1", 50003, 9001, 1004},
      {"127.0.0.1", 50004, 9000, -1},    // a broken row
      {"127.0.0.1", 50009, 9000, -1},    // no row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TcpPeerUid(table, inet_addr(c.address), c.peerPort, c.servicePort), c.uid)
        << c.address << ":" << c.peerPort << " -> " << c.servicePort;
  }
  EXPECT_EQ(TcpPeerUid(std::string(), inet_addr("127.0.0.1"), 50000, 9000), -1);
}

// Once the quit has begun the client application is answered nothing: its
// heartbeats, answered until then, go unanswered, and the link closes (the
// client reads its end and not one byte before it).
TEST_F(LocalTcpService, NothingIsAnsweredToTheClientOnceTheQuitHasBegun) {
  InstallClientLinkHandler();
  const int fd = client(start());
  const std::string heartbeat("\xF3\x04\x01\xF4", 4);
  sendAll(fd, heartbeat);
  ASSERT_EQ(readExactly(fd, heartbeat.size()), heartbeat) << "the walk's own check: a heartbeat is answered";

  tessaly::platform::stopExchangesForQuit();
  for (int i = 0; i < 5; ++i) send(fd, heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL);
  std::string after;
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tessaly::test::kWaitMs);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0)
      after.append(buf, static_cast<size_t>(n));
    else
      closed = true;
  }
  tessaly::platform::allowExchangesAfterQuitForTesting();
  EXPECT_EQ(after.size(), 0u) << "the client was answered after the quit began";
  EXPECT_TRUE(closed) << "the client's link stayed open after the quit began";
  EXPECT_TRUE(waitUntil(
      [this] { return log().find("the quit has begun: the client application's link closes") != std::string::npos; }));
}
