// LAN boards on loopback: the discovery's search and configuration read, the
// module choice by IP or MAC, the identification over TCP and the receive
// thread, against LanBoardSim with an EmSerialSim behind it; and the socket
// wrappers' own edge cases. Every socket is on 127.0.0.1 with a port the
// system chose.

#include <algorithm>
#include <gtest/gtest.h>

#include <memory>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Com/Transport/QTcpClientSocket.h"
#include "Com/Transport/QUdpBroadcast.h"
#include "sim/EmSerialSim.h"
#include "sim/HeldPort.h"
#include "sim/LanBoardSim.h"
#include "sim/ReceiveRounds.h"
#include "sim/ReceiveTrace.h"
#include "support/EndingThread.h"
#include "support/StallWatch.h"
#include "support/BoardClock.h"
#include "support/CoreApplication.h"
#include "support/LanDiscoveryScope.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "TestPageView.h"

using namespace pipetest;
using tessaly::sim::EmSerialSim;
using tessaly::sim::LanBoardSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

using tessaly::test::runningClock;

const unsigned char kMac1[6] = {0x00, 0x08, 0xDC, 0x11, 0x22, 0x33};

class LanBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureCoreApplication();
    tessaly::setClockForTesting(runningClock);
    tessaly::test::LanDiscoveryScope::askOnLoopback(lan_);
    std::memset(g_com_stLanDevList, 0, sizeof g_com_stLanDevList);
    g_com_nLanDevNum = 0;
    std::memset(&g_stLANParm, 0, sizeof g_stLANParm);
    g_stLANParm.enableLan = 1;
    std::snprintf(g_stLANParm.IP, sizeof g_stLANParm.IP, "127.0.0.1");
    g_nTotalConnectNum = 2;
  }
  void TearDown() override {
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    tessaly::setClockForTesting(testClock);
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }
  static int statusOfLan() {
    const int seq = g_cPool.GetSeq(LAN_COMNO);
    return seq < 0 ? -1 : __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
  }
  // The scan registers the board and its thread runs, connected to the module.
  void scanAndConnect() {
    ASSERT_EQ(LANDEV_Scan(), 0);
    ASSERT_TRUE(waitUntil([] { return statusOfLan() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return lan_.connected(); }));
  }

  TempAppRoot root_{8};
  PipelineSettings settings_;
  EmSerialSim board_;
  LanBoardSim lan_{board_.slavePath()};
  tessaly::test::LanDiscoveryScope lanDiscovery_;
};

LanBoardSim::Module module(int last, int macLast) {
  LanBoardSim::Module m{{127, 0, 0, static_cast<std::uint8_t>(last)},
                        {0x00, 0x08, 0xDC, 0x00, 0x00, static_cast<std::uint8_t>(macLast)}};
  return m;
}

TEST_F(LanBoard, DiscoveryListsModulesInReplyOrderWithTheirPorts) {
  lan_.setModules({module(12, 2), module(11, 1)});
  LAN_FindAllDevice();
  ASSERT_EQ(g_com_nLanDevNum.load(), 2);
  EXPECT_STREQ(g_com_stLanDevList[0].szIP, "127.0.0.12");
  EXPECT_STREQ(g_com_stLanDevList[1].szIP, "127.0.0.11");
  EXPECT_EQ(g_com_stLanDevList[0].aucMac[5], 2);
  EXPECT_EQ(g_com_stLanDevList[0].nPort, lan_.tcpPort());
  EXPECT_EQ(g_com_stLanDevList[1].nPort, 40001);
  ASSERT_EQ(lan_.searches().size(), 1u);
  EXPECT_EQ(lan_.searches()[0], (Bytes{0xFF, 0x04, 0x02, 0x05}));
  ASSERT_EQ(lan_.configReads().size(), 2u);
  const Bytes q = lan_.configReads()[1];
  unsigned sum = 0x51 + 0x09;
  for (int i = 0; i < 6; ++i) sum += q[2 + i];
  EXPECT_EQ(q, (Bytes{0x51, 0x09, 0x00, 0x08, 0xDC, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(sum)}));
}

// The scan runs discovery on its own thread, which runs no Qt event loop.
TEST_F(LanBoard, DiscoveryWorksOnAThreadWithoutAnEventLoop) {
  tessaly::test::runOnItsOwnThread("the scan", [] { LAN_FindAllDevice(); });
  ASSERT_EQ(g_com_nLanDevNum.load(), 1);
  EXPECT_EQ(g_com_stLanDevList[0].nPort, lan_.tcpPort());
}

// The calling thread's sleeps so far, each ended by a wake-up.
long ownWakes() {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// The reply windows sleep on the socket until a reply or their end, not in
// slices: a whole search (its reply window, and the configuration read of
// the module that answered) costs a handful of wake-ups, however long the
// windows are.
TEST_F(LanBoard, ASearchWaitsOnTheSocketNotInSlices) {
  long wakes = -1;
  tessaly::test::runOnItsOwnThread("the scan", [&wakes] {
    const long before = ownWakes();
    LAN_FindAllDevice();
    wakes = ownWakes() - before;
  });
  ASSERT_EQ(g_com_nLanDevNum.load(), 1);
  EXPECT_EQ(g_com_stLanDevList[0].nPort, lan_.tcpPort());
  EXPECT_GE(wakes, 0);
  EXPECT_LE(wakes, 10);
}

TEST_F(LanBoard, ANinthReplyEndsTheSearch) {
  std::vector<LanBoardSim::Module> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(module(20 + i, i));
  lan_.setModules(nine);
  LAN_FindAllDevice();
  EXPECT_EQ(g_com_nLanDevNum.load(), 8);
  EXPECT_EQ(timesLogged(log(), "too much lan dev, count[8]"), 1);
  EXPECT_STREQ(g_com_stLanDevList[7].szIP, "127.0.0.27");
}

TEST_F(LanBoard, AWrongSumOrAnotherModulesMacIsIgnored) {
  LanBoardSim::Module badSum = module(30, 3);
  badSum.badSearchSum = true;
  LanBoardSim::Module foreign = module(31, 4);
  foreign.foreignConfig = true;
  lan_.setModules({badSum, foreign, module(32, 5)});
  LAN_FindAllDevice();
  ASSERT_EQ(g_com_nLanDevNum.load(), 2);
  EXPECT_STREQ(g_com_stLanDevList[0].szIP, "127.0.0.31");
  EXPECT_EQ(g_com_stLanDevList[0].nPort, 0) << "a reply naming another MAC is no port of this module";
  EXPECT_EQ(g_com_stLanDevList[1].nPort, 40002);
}

TEST_F(LanBoard, TheScanRegistersPort101OnceByIpOrByMac) {
  struct Case {
    int mode;
  };
  for (const Case c : {Case{1}, Case{2}}) {
    g_stLANParm.enableLan = c.mode;
    if (c.mode == 2) {
      std::memcpy(g_stLANParm.mac, kMac1, 6);
      std::memset(g_stLANParm.IP, 0, sizeof g_stLANParm.IP);
    }
    board_.clearReceived();
    ASSERT_EQ(LANDEV_Scan(), 0) << c.mode;
    ASSERT_TRUE(waitUntil([] {
      const int seq = g_cPool.GetSeq(LAN_COMNO);
      return seq >= 0 && __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE) == 2;
    }));
    const tagConnectInfo& r = g_cPool.m_stConnectInfo[g_cPool.GetSeq(LAN_COMNO)];
    EXPECT_EQ(r.connectType, WIRE_LAN);
    EXPECT_EQ(r.boardType, 1);
    EXPECT_EQ(r.firmwareType[1], 35);
    EXPECT_EQ(r.nHardwareInfo, 1024);
    EXPECT_EQ(r.CalibrateJump, 500);
    EXPECT_EQ(g_stLANParm.port, lan_.tcpPort());
    // The identification request: 7E 0A 00 7A 10 R, the word XOR R, CE.
    const auto got = board_.received();
    ASSERT_GE(got.size(), 1u);
    const std::uint8_t R = got[0][5];
    Bytes q = {0x7E, 0x0A, 0x00, 0x7A, 0x10, R};
    for (std::uint8_t w : EmSerialSim::kNewIdWord) q.push_back(w ^ R);
    q.push_back(0xCE);
    EXPECT_EQ(got[0], q);
    // No second registration, and no search either, while it is registered.
    const std::size_t searches = lan_.searches().size();
    EXPECT_EQ(LANDEV_Scan(), 1);
    EXPECT_EQ(lan_.searches().size(), searches);
    EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
    __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(LAN_COMNO)].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(LAN_COMNO) < 0; }, 5000));
  }
}

TEST_F(LanBoard, AnUnknownMacFindsNoPort) {
  g_stLANParm.enableLan = 2;
  const unsigned char other[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(g_stLANParm.mac, other, 6);
  EXPECT_EQ(LANDEV_Scan(), 1);
  EXPECT_EQ(timesLogged(log(), "failed to get port"), 1);
  g_stLANParm.enableLan = 0;
  EXPECT_EQ(LANDEV_Scan(), 1);
  EXPECT_EQ(timesLogged(log(), "no need to scan lan board"), 1);
}

// The board's answer may come late within the 3000 ms window, never after.
// (Real socket waits: 1000 ms late keeps a wide margin to the window, and the
// 4000 ms case waits the whole window out.)
TEST_F(LanBoard, TheIdentificationWaitsThreeSeconds) {
  struct Case {
    int delayMs;
    int result;
  };
  for (const Case c : {Case{1000, 0}, Case{4000, 1}}) {
    lan_.setBoardDelay(c.delayMs);
    QTcpClientSocket socket;
    ASSERT_EQ(socket.ConnectToServer("127.0.0.1", lan_.tcpPort(), 1000), 0);
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(LAN_HandShake(&socket, &info), c.result) << c.delayMs;
    socket.DisconnectFromServer();
  }
  EXPECT_GE(timesLogged(log(), "invalid reply data"), 1);
  lan_.setBoardDelay(0);
}

TEST_F(LanBoard, IdentificationRepliesAreCheckedWithinWhatCame) {
  struct Case {
    Bytes reply;
    int result;
  };
  Bytes good = {0x7E, 0x0B, 0, 0xFA, 0x10, 1, 35, 0, 0, 0, 0, 36, 0xCE};
  Bytes badSum = good;
  badSum[11] = 0;
  Bytes longClaim = good;
  longClaim[1] = 29;  // claims 31 bytes, 13 came
  Bytes badEnd = good;
  badEnd[12] = 0xCF;
  const Case cases[] = {{good, 0}, {badSum, 1}, {longClaim, 1}, {badEnd, 1}, {{}, 1}};
  for (const Case& c : cases) {
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    unsigned char buf[32] = {0};
    std::copy(c.reply.begin(), c.reply.end(), buf);  // the empty reply has no data() to copy from
    EXPECT_EQ(LAN_CheckIdentReply(buf, static_cast<int>(c.reply.size()), 0, &info), c.result);
  }
}

TEST_F(LanBoard, DetectStartCases) {
  int port = -1;
  EXPECT_EQ(LanDeviceDetect_Start(nullptr, 1000, &port), -1);
  tagLANParm p = g_stLANParm;
  EXPECT_EQ(LanDeviceDetect_Start(&p, 0, &port), -1);
  p.enableLan = 0;
  EXPECT_EQ(LanDeviceDetect_Start(&p, 1000, &port), -1);
  EXPECT_EQ(port, -1);
  p.enableLan = 1;
  const int storedPort = g_stLANParm.port;
  EXPECT_EQ(LanDeviceDetect_Start(&p, 1000, &port), 0);
  EXPECT_EQ(port, lan_.tcpPort());
  EXPECT_EQ(g_stLANParm.port, storedPort) << "the check wrote the shared record";
  // Listed, but nothing listens on its port: 0 all the same.
  lan_.setModules({module(40, 8), module(41, 9)});
  std::snprintf(p.IP, sizeof p.IP, "127.0.0.41");
  EXPECT_EQ(LanDeviceDetect_Start(&p, 1000, nullptr), 0);
  EXPECT_GE(timesLogged(log(), "connect to IP(127.0.0.41), Port(40001) failed"), 1);
  std::snprintf(p.IP, sizeof p.IP, "127.0.0.42");
  EXPECT_EQ(LanDeviceDetect_Start(&p, 1000, &port), 1);
}

TEST_F(LanBoard, ThePenReachesThePipelineAndSilenceEndsTheBoard) {
  ASSERT_NO_FATAL_FAILURE(scanAndConnect());
  ASSERT_TRUE(board_.pen(1000, 1000, true));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[101]EMCOM_PressXYPos return(") >= 1; }));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "Pub_PenLeftBoard, preTime:") == 1; }));
  board_.clearReceived();
  ASSERT_TRUE(board_.heartbeatFrame(0x5A));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "send reply heart beat") == 1; }));
  // The reply crosses the module and reaches the board whole.
  EXPECT_TRUE(waitUntil([&] { return !board_.received().empty(); }));
  EXPECT_EQ(board_.received(), (std::vector<Bytes>{{0x7E, 0x04, 0x00, 0x7A, 0x52, 0xCE}}));
}

// After a network stall the module hands over what piled up in one go, more
// than the receive ring holds: every frame reaches the pipeline, in order,
// without the board sending anything more.
TEST_F(LanBoard, EveryFrameOfABurstReachesThePipelineWithoutMoreData) {
  ASSERT_NO_FATAL_FAILURE(scanAndConnect());
  tessaly::test::testMode(LAN_COMNO);
  tessaly::test::TestPageView page(LAN_COMNO);
  constexpr int kFrames = 500;
  Bytes burst;
  for (int i = 0; i < kFrames; ++i) {
    const int x = 1000 + 10 * i, y = 2000, count = 22000;
    const Bytes frame = {0x7E, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF),
                         static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
                         static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(count & 0xFF),
                         static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE};
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_GT(burst.size(), static_cast<std::size_t>(QTcpClientSocket::kRingSize));
  ASSERT_TRUE(lan_.burst(burst));
  auto points = [&] {
    std::vector<int> xs;
    for (const std::string& e : page.seen()) {
      int type = 0, x = 0, y = 0;
      if (std::sscanf(e.c_str(), "P%d %d,%d", &type, &x, &y) == 3) xs.push_back(x);
    }
    return xs;
  };
  EXPECT_TRUE(waitUntil([&] { return points().size() >= kFrames; }, tessaly::test::kLongWaitMs))
      << points().size() << " of " << kFrames << " frames reached the pipeline";
  const std::vector<int> xs = points();
  ASSERT_EQ(xs.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()) && std::adjacent_find(xs.begin(), xs.end()) == xs.end())
      << "frames out of order or repeated";
}

// Pauses are traced among the log lines and kept short.
void tracedSleep(int ms) {
  tessaly::sim::ReceiveTrace::pause(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20)));
}

// A thread that cannot reach its module (the LAN mode turned off, or a
// connection refused) ends as every end of the thread does: the pause, the
// board out of the registry, then the end line.
TEST_F(LanBoard, AThreadThatCannotConnectEndsThroughItsEndSteps) {
  tessaly::sim::ReceiveTrace trace;
  tessaly::setSleepForTesting(tracedSleep);
  // A bound socket that does not listen refuses every connection.
  const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  struct Case {
    int mode;
    std::string failure;
  };
  const Case cases[] = {{1, "connect to IP(127.0.0.1), Port(" + std::to_string(port) + ") failed"},
                        {0, "no need to scan lan board"}};
  int ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    ++ends;
    g_stLANParm.enableLan = c.mode;
    g_stLANParm.port = port;
    tagConnectInfo record = boardRecord(LAN_COMNO, 0);
    record.nStatus = 0;
    std::snprintf(record.sDeviceName, sizeof record.sDeviceName, "127.0.0.1");
    ASSERT_EQ(connectFromScanThread(record), 0);
    const int seq = g_cPool.GetSeq(LAN_COMNO);
    ASSERT_GE(seq, 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, EMLAN_ThreadFn, &g_cPool.m_stConnectInfo[seq]), 0);
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[101]End(") >= ends; }));
    EXPECT_EQ(tessaly::sim::ReceiveTrace::stepsFrom(log(), c.failure,
                                                    {c.failure, "pause ", "disconnected 101", "[101]End(0000)"}),
              (std::vector<std::string>{c.failure, "pause ", "disconnected 101", "[101]End(0000)"}));
    EXPECT_EQ(timesLogged(log(), "pause 250"), ends);
    EXPECT_LT(g_cPool.GetSeq(LAN_COMNO), 0);
  }
  ::close(refusing);
  tessaly::setSleepForTesting(nullptr);
}

// The receive thread's timers on a clock that stands still unless the test
// moves it: one millisecond short of each interval changes nothing, the
// boundary acts. The clock is frozen only once the thread runs (the scan and
// the connection wait on it), and a heartbeat then restarts the silence.
std::atomic<int> g_frozenAt{0};
std::atomic<int> g_lanOffset{0};
int frozenLanClock() { return g_frozenAt.load() + g_lanOffset.load(); }

class LanBoardTimers : public LanBoard {
 protected:
  void SetUp() override {
    LanBoard::SetUp();
    g_lanOffset = 0;
  }
  void startAndFreeze() {
    ASSERT_NO_FATAL_FAILURE(scanAndConnect());
    g_frozenAt = runningClock();
    tessaly::setClockForTesting(frozenLanClock);
  }
  static void advance(int ms) { g_lanOffset += ms; }
  // The thread has gone round on the clock's new value, still running.
  static void settle() {
    EXPECT_TRUE(tessaly::sim::ReceiveRounds::wentRound(LAN_COMNO)) << "the thread did not go round";
  }

  tessaly::sim::ReceiveRounds rounds_;
};

TEST_F(LanBoardTimers, SilenceEndsTheThreadAfterMoreThan7999Milliseconds) {
  ASSERT_NO_FATAL_FAILURE(startAndFreeze());
  ASSERT_TRUE(board_.heartbeatFrame(0x5A));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "send reply heart beat") == 1; }));
  settle();
  advance(7999);
  settle();
  EXPECT_EQ(statusOfLan(), 2) << "ended at 7999 ms of silence";
  EXPECT_EQ(timesLogged(log(), "long time no receive!!"), 0);
  advance(1);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(LAN_COMNO) < 0; }));
  EXPECT_EQ(timesLogged(log(), "[101] End("), 1);
  EXPECT_EQ(timesLogged(log(), "long time no receive!!"), 1);
}

TEST_F(LanBoardTimers, APenIsLiftedEightyMillisecondsAfterItsLastReport) {
  ASSERT_NO_FATAL_FAILURE(startAndFreeze());
  ASSERT_TRUE(board_.pen(1000, 1000, true));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[101]EMCOM_PressXYPos return(") >= 1; }));
  settle();
  advance(79);
  settle();
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, preTime:"), 0) << "lifted before 80 ms";
  advance(1);
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "Pub_PenLeftBoard, preTime:") == 1; }));
  settle();
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, preTime:"), 1) << "lifted twice";
}

// The socket wrappers' edge cases, against a server on this thread.
class SocketWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureCoreApplication();
    ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }
  // The client connected and the server's side of it.
  QTcpSocket* accept(QTcpClientSocket& client) {
    EXPECT_EQ(client.ConnectToServer("127.0.0.1", server_.serverPort(), 1000), 0);
    EXPECT_TRUE(server_.waitForNewConnection(1000));
    return server_.nextPendingConnection();
  }
  TempAppRoot root_{8};
  QTcpServer server_;
};

TEST_F(SocketWrappers, TcpConnectAndSend) {
  QTcpClientSocket c;
  EXPECT_EQ(c.ConnectToServer(nullptr, 80, 1000), 1);
  EXPECT_EQ(c.ConnectToServer("127.0.0.1", 0, 1000), 1);
  EXPECT_EQ(c.SendData("x", 1), 1) << "not connected";
  EXPECT_EQ(c.IsOpened(), 0);
  // A port nobody listens on: refused.
  const tessaly::sim::HeldPort closed;
  ASSERT_GT(closed.port(), 0);
  EXPECT_EQ(c.ConnectToServer("127.0.0.1", closed.port(), 1000), 1);
  QTcpSocket* peer = accept(c);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(c.IsOpened(), 1);
  EXPECT_EQ(c.SendData("abc", 3), 3);
  ASSERT_TRUE(peer->waitForReadyRead(1000));
  EXPECT_EQ(peer->readAll(), QByteArray("abc"));
}

TEST_F(SocketWrappers, TcpFrames) {
  QTcpClientSocket c;
  QTcpSocket* peer = accept(c);
  ASSERT_NE(peer, nullptr);
  auto push = [&](const Bytes& b) {
    peer->write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
    peer->waitForBytesWritten(1000);
  };
  char out[64];
  // A byte before the frame is dropped.
  push({0x00, 0x7E, 0x03, 0x01, 0x02, 0x03});
  ASSERT_EQ(c.ReadData(out, 13, 500), 5);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x7E, 0x03, 0x01, 0x02, 0x03}));
  // A lone keep-alive never reaches the ring; with other bytes it does.
  push({0x7E, 0x04, 0x00, 0x00, 0x00, 0xCE});
  EXPECT_EQ(c.ReadData(out, 13, 100), 0);
  push({0x7E, 0x04, 0x00, 0x00, 0x00, 0xCE, 0x7E, 0x01, 0x09});
  ASSERT_EQ(c.ReadData(out, 13, 500), 6);
  ASSERT_EQ(c.ReadData(out, 13, 500), 3);
  EXPECT_EQ(out[2], 0x09);
  // A frame longer than the caller's room, or with a length byte of 80h or
  // more, is dropped; the frame after it is read.
  push({0x7E, 0x20});
  push(Bytes(0x20, 0x11));
  push({0x7E, 0x90, 0x7E, 0x02, 0x05, 0x06});
  ASSERT_EQ(c.ReadData(out, 13, 500), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x7E, 0x02, 0x05, 0x06}));
  // A frame whose rest comes after the time-out: no frame, then the whole one.
  push({0x7E, 0x03, 0x0A});
  EXPECT_EQ(c.ReadData(out, 13, 100), 0);
  push({0x0B, 0x0C});
  ASSERT_EQ(c.ReadData(out, 13, 500), 5);
  EXPECT_EQ(out[4], 0x0C);
  EXPECT_EQ(c.ReadData(nullptr, 13, 100), -1);
  c.DisconnectFromServer();
  EXPECT_EQ(c.ReadData(out, 13, 100), -1);
}

TEST_F(SocketWrappers, UdpRing) {
  QUdpBroadcast u;
  ASSERT_TRUE(u.SetDestination("127.0.0.1"));
  EXPECT_FALSE(u.SetDestination("not an address"));
  ASSERT_TRUE(u.StartBroadcast(9, 0));
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress(QHostAddress::LocalHost), 0));
  char out[5000];
  auto watch = std::make_unique<tessaly::test::StallWatch>();
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(u.ReadData(out, 10, 5000), -1);
  EXPECT_LT(t.elapsed(), watch->boundMs(100)) << "an empty ring answers at once";
  auto push = [&](int n, char fill) {
    QByteArray d(n, fill);
    peer.writeDatagram(d, QHostAddress::LocalHost, static_cast<quint16>(u.LocalPort()));
  };
  push(10, 'a');
  ASSERT_TRUE(waitUntil([&] { return u.ReadData(out, 5, 1) == 5; }));
  watch = std::make_unique<tessaly::test::StallWatch>();
  t.restart();
  EXPECT_EQ(u.ReadData(out, 20, 5000), -1);
  EXPECT_GE(t.elapsed(), 190);
  EXPECT_LT(t.elapsed(), watch->boundMs(1000));
  EXPECT_EQ(u.ReadData(out, 5, 1), 5);
  // Datagrams that wrap at the ring's end come back whole and in order.
  for (int i = 0; i < 3; ++i) {
    push(1500, static_cast<char>('b' + i));
    ASSERT_TRUE(waitUntil([&] { return u.ReadData(out, 1500, 1) == 1500; }));
    EXPECT_EQ(out[0], 'b' + i);
    EXPECT_EQ(out[1499], 'b' + i);
  }
  // A datagram that does not fit the free room is dropped, not written over unread bytes.
  push(3000, 'x');
  ASSERT_TRUE(waitUntil([&] { u.ReadData(out, 1, 1); return u.Unread() == 2999; }));
  push(2000, 'y');
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(u.ReadData(out, 2999, 1), 2999);
  EXPECT_EQ(out[2998], 'x');
  EXPECT_EQ(u.ReadData(out, 1, 1), -1);
}

}  // namespace
