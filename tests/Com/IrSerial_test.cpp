// IR single-touch boards on serial lines: a simulated board on a
// pseudo-terminal, named by the serial port table, found by the real scan or
// by IRCOM_Scan, served by its receive thread. The receive windows run on a
// clock that the test moves on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/TSLWireless.h"
#include "Base/DebugLog.h"
#include "Platform/Pause.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/SerialPorts.h"
#include "sim/HeldLine.h"
#include "sim/PtyLine.h"
#include "sim/IrSerialSim.h"
#include "sim/ReceiveTrace.h"
#include "support/BoardClock.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace pipetest;
using tessaly::sim::IrSerialSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::atomic<int> g_offset{0};
int offsetClock() {
  using namespace std::chrono;
  return 30000000 +
         static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_offset.load();
}
std::mutex g_sleepsMutex;
std::vector<int> g_sleeps;
// A pause first lets every simulated board answer what it was sent: a pause
// before reading an answer must not end before a board's thread, scheduled
// late on a busy machine, has written it. (Turned off where a board is meant
// to answer too late.)
std::atomic<bool> g_pausesAwaitAnswers{true};
// Sleeps are recorded and kept short.
void recordingSleep(int ms) {
  {
    std::lock_guard<std::mutex> lock(g_sleepsMutex);
    g_sleeps.push_back(ms);
  }
  if (g_pausesAwaitAnswers) tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 5)));
}
std::vector<int> sleeps() {
  std::lock_guard<std::mutex> lock(g_sleepsMutex);
  return g_sleeps;
}
void clearSleeps() {
  std::lock_guard<std::mutex> lock(g_sleepsMutex);
  g_sleeps.clear();
}

using tessaly::test::statusOf;
const tagConnectInfo& record(int comNo) { return g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)]; }
void requestStop(int comNo) {
  __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)].nStatus, 1, __ATOMIC_RELEASE);
}

class IrSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offset = 0;
    g_pausesAwaitAnswers = true;
    clearSleeps();
    tessaly::setClockForTesting(offsetClock);
    tessaly::setSleepForTesting(recordingSleep);
    savedScan_ = g_stScanType;
    savedPre_ = g_stPreConInfo;
    savedIr_ = g_stIRParmSet;
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_stPreConInfo.conntype = -1;
    g_stIRParmSet = tagIRParmSet{0, 0, 0};
    g_nIsAPNFC = 0;
    g_nSupportTrel = 0;
    g_nTotalConnectNum = 2;
    g_com_nIRResponseRate = -1;
    g_com_nIREquableRate = -1;
    DeviceScan_ClearFamilies();
    Families_RegisterScans();
  }
  void TearDown() override {
    // The running clock again, so that every read window ends.
    tessaly::setClockForTesting(offsetClock);
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    tessaly::platform::resetSerialPortsForTesting();
    g_stScanType = savedScan_;
    g_stPreConInfo = savedPre_;
    g_stIRParmSet = savedIr_;
    g_com_nIRResponseRate = -1;
    g_com_nIREquableRate = -1;
    DeviceScan_ClearFamilies();
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }
  // Waits until the thread of board comNo has finished one more report.
  bool passes(int comNo, int n) {
    const std::string text = "[" + std::to_string(comNo) + "]get len[";
    return waitUntil([&] { return timesLogged(log(), text.c_str()) >= n; });
  }
  int passCount(int comNo) {
    const std::string text = "[" + std::to_string(comNo) + "]get len[";
    return timesLogged(log(), text.c_str());
  }

  TempAppRoot root_{8};
  PipelineSettings settings_;
  tagScanType savedScan_{};
  tagPreConInfo savedPre_{};
  tagIRParmSet savedIr_{};
};

// From now on the clock moves only when the test moves it.
void holdTheClock() {
  clockNow() = offsetClock();
  tessaly::setClockForTesting(testClock);
}

Bytes bytesOf(const IrSerialSim::Command& c) { return c.bytes; }

TEST_F(IrSerial, TheSerialStepFindsTheBoardWithTheHandshakeInOrder) {
  IrSerialSim sim;
  ASSERT_TRUE(sim.ok());
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
  g_stScanType.COM = 1;
  DeviceScan_RunPass();
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  const auto cmds = sim.commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(bytesOf(cmds[0]), (Bytes{0x15}));
  EXPECT_EQ(bytesOf(cmds[1]), (Bytes{0xFF, 0x17, 0x00, 0x00}));
  EXPECT_EQ(bytesOf(cmds[2]), (Bytes{0x10}));
  EXPECT_EQ(bytesOf(cmds[3]), (Bytes{0xFF, 0x16, 0x00, 0x00}));

  const tagConnectInfo& c = record(1);
  EXPECT_EQ(c.baudrate, 57600);
  EXPECT_EQ(c.boardType, BOARD_IR);
  EXPECT_EQ(c.connectType, WIRE_COM);
  EXPECT_EQ(c.calibrateFlag, 1);
  EXPECT_EQ(c.nHardwareInfo, 256);
  EXPECT_EQ(c.CalibratePoints, 50);
  EXPECT_EQ(c.CalibrateOffset, 1200);
  EXPECT_EQ(c.CalibrateJump, 3200);
  EXPECT_EQ(c.hDevice, 1);
  EXPECT_EQ(c.FlashUsedTimes, -1);
  EXPECT_EQ(c.subType, 0x4201);
  EXPECT_STREQ(c.sDeviceName, sim.slavePath().c_str());
  EXPECT_STREQ(c.SN, "ZDI-C4201-V5xx");
  EXPECT_EQ(g_nIRCOMReadXCount.load(), 120);
  EXPECT_EQ(g_nIRCOMReadYCount.load(), 90);
  EXPECT_EQ(g_stPreConInfo.conntype, WIRE_COM);
  EXPECT_EQ(g_stPreConInfo.baud, 57600);
  EXPECT_GE(timesLogged(log(), "handshake OK."), 1);
}

// A command goes out a byte at a time: a pause of 25 ms before and after each byte.
TEST_F(IrSerial, CommandsArePacedByteByByte) {
  IrSerialSim sim;
  COMDevice dev;
  ASSERT_GE(dev.OpenCom(sim.slavePath().c_str(), 57600, 8, '1', 'N'), 0);
  clearSleeps();
  const unsigned char cmd[4] = {0xFF, 0x16, 0x00, 0x00};
  IRCOM_SendCmd(&dev, cmd, 4);
  // (The line's own 1 ms after each written byte aside.)
  auto paced = sleeps();
  paced.erase(std::remove(paced.begin(), paced.end(), 1), paced.end());
  EXPECT_EQ(paced, (std::vector<int>{25, 25, 25, 25, 25}));
  ASSERT_TRUE(waitUntil([&] { return sim.commands().size() == 1; }));
  EXPECT_EQ(sim.commands()[0].bytes, (Bytes(cmd, cmd + 4)));
  clearSleeps();
  IRCOM_SendCmd(&dev, cmd, 0);
  IRCOM_SendCmd(nullptr, cmd, 4);
  IRCOM_SendCmd(&dev, nullptr, 4);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(timesLogged(log(), "get invalid input parameter."), 1) << "one line, then counted repeats";
}

TEST_F(IrSerial, BothVersionForms) {
  struct Case {
    bool newer;
    int subType;
    Bytes type, version;
  };
  const Case cases[] = {
      {false, 0x4201, {0, 0, 0, 0}, {4, 2, 0, 1, 0, 0, 0, 0}},
      {true, 0x5201, {0x0D, 0x0C, 0x0B, 0x0A}, {0x52, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0}},
  };
  for (const Case& c : cases) {
    IrSerialSim sim;
    IrSerialSim::Identity id;
    id.newerVersion = c.newer;
    const std::uint8_t newer[6] = {0x52, 0x01, 0x0A, 0x0B, 0x0C, 0x0D};
    std::memcpy(id.newer, newer, 6);
    sim.setIdentity(id);
    COMDevice dev;
    ASSERT_GE(dev.OpenCom(sim.slavePath().c_str(), 57600, 8, '1', 'N'), 0);
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(IRCOM_GetVer(&dev, &info, 8, WIRE_COM, -1), 0);
    EXPECT_EQ(info.subType, c.subType);
    EXPECT_EQ(Bytes(info.firmwareType, info.firmwareType + 4), c.type);
    EXPECT_EQ(Bytes(info.firmwareVersion, info.firmwareVersion + 8), c.version);
  }
  // FF 97: no accepted version reply.
  IrSerialSim refusing;
  refusing.setMode(IrSerialSim::Mode::Refusing);
  COMDevice dev;
  ASSERT_GE(dev.OpenCom(refusing.slavePath().c_str(), 57600, 8, '1', 'N'), 0);
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  EXPECT_EQ(IRCOM_GetVer(&dev, &info, 8, WIRE_COM, -1), 1);
  EXPECT_EQ(info.subType, 0);
  EXPECT_EQ(IRCOM_GetVer(&dev, nullptr, 8, WIRE_COM, -1), 1);
  EXPECT_EQ(IRCOM_GetVer(&dev, &info, -1, WIRE_COM, -1), 1);
  EXPECT_EQ(IRCOM_Stop(&dev, 8, -1, -1), 1);
}

TEST_F(IrSerial, DetectIsTriedElevenTimes) {
  struct Case {
    int failures;
    int result;
  };
  for (const Case c : {Case{10, 0}, Case{11, 1}}) {
    IrSerialSim sim;
    sim.failDetects(c.failures);
    EXPECT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), c.result) << c.failures;
    EXPECT_EQ(sim.countOf(0x10), 11) << c.failures;
    if (c.result == 0) {
      ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
      requestStop(1);
      ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    }
  }
  EXPECT_EQ(timesLogged(log(), "detect Error!"), 1);
}

TEST_F(IrSerial, FailedHandshakesRegisterNothing) {
  struct Case {
    IrSerialSim::Mode mode;
    int lateMs;
    const char* logged;
  };
  // Late: every reply 400 ms after its command, past the window of both tries.
  const Case cases[] = {{IrSerialSim::Mode::Silent, 0, "stop Error!"},
                        {IrSerialSim::Mode::Refusing, 0, "stop Error!"},
                        {IrSerialSim::Mode::Late, 400, "stop Error!"}};
  // A late answer is not waited for: it is to come after the window.
  g_pausesAwaitAnswers = false;
  for (const Case& c : cases) {
    IrSerialSim sim;
    sim.setMode(c.mode, c.lateMs);
    EXPECT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 1);
    EXPECT_TRUE(waitUntil([&] { return sim.countOf(0x15) == 2; })) << "stop tried twice";
    EXPECT_EQ(sim.countOf(0xFF), 0);
    EXPECT_GE(timesLogged(log(), c.logged), 1);
    EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  }
  EXPECT_EQ(IRCOM_Scan(0, nullptr, WIRE_COM, 0, -1), 1);
  EXPECT_EQ(IRCOM_Scan(0, "/nonexistent/tty", WIRE_COM, 0, -1), 1);
  EXPECT_GE(timesLogged(log(), "Open COM (/nonexistent/tty) failled with errno(2)"), 1);
}

TEST_F(IrSerial, ReportLengthFollowsTheSubtype) {
  struct Case {
    const char* digits;
    Bytes report;
  };
  const Case cases[] = {{"4201", IrSerialSim::report16(0x7F, 10, 100, 30, 104, 1, 200, 1, 200)},
                        {"4203", IrSerialSim::report8(0, 101, 200)}};
  for (const Case& c : cases) {
    IrSerialSim sim;
    IrSerialSim::Identity id;
    id.digits = c.digits;
    sim.setIdentity(id);
    ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
    const int before = timesLogged(log(), "[1]IRCOM_Data PenDown (dx=10100,dy=20000)");
    // Two reports back to back: a wrong length would misread the second.
    Bytes two = c.report;
    two.insert(two.end(), c.report.begin(), c.report.end());
    sim.sendRaw(two);
    EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]IRCOM_Data PenDown (dx=10100,dy=20000)") == before + 2; }))
        << c.digits;
    requestStop(1);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
  }
}

TEST_F(IrSerial, OnePenUpFortyMillisecondsAfterATouch) {
  IrSerialSim sim;
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  const char* penUp = "Pub_PenLeftBoard, lastpendownTime:";
  const IrSerialSim::Bytes nothing = IrSerialSim::report16(0x80, 0, 0, 0, 0, 0, 0, 0, 0);
  // Each report ends a pass; the pen-up is looked at at the start of the next.
  ASSERT_TRUE(passes(1, 0));
  holdTheClock();
  int n = passCount(1);
  sim.sendRaw(IrSerialSim::report16(0x7F, 1, 100, 1, 100, 1, 100, 1, 100));
  ASSERT_TRUE(passes(1, ++n));
  advance(39);
  sim.sendRaw(nothing);
  ASSERT_TRUE(passes(1, ++n));
  sim.sendRaw(nothing);
  ASSERT_TRUE(passes(1, ++n));
  EXPECT_EQ(timesLogged(log(), penUp), 0) << "pen-up before 40 ms";
  advance(1);
  sim.sendRaw(nothing);
  ASSERT_TRUE(passes(1, ++n));
  sim.sendRaw(nothing);
  ASSERT_TRUE(passes(1, ++n));
  advance(500);
  sim.sendRaw(nothing);
  ASSERT_TRUE(passes(1, ++n));
  EXPECT_EQ(timesLogged(log(), penUp), 1) << "one pen-up only";
}

// A lost byte: the block is dropped up to its next FFh and the report after
// it is read whole.
TEST_F(IrSerial, ALostByteShiftsNoLaterReport) {
  IrSerialSim sim;
  IrSerialSim::Identity id;
  id.digits = "4203";
  sim.setIdentity(id);
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  Bytes stream = {0x12, 0x34, 0x56};
  for (int i = 0; i < 3; ++i) {
    const Bytes r = IrSerialSim::report8(0, 50 + i, 60);
    stream.insert(stream.end(), r.begin(), r.end());
  }
  sim.sendRaw(stream);
  for (const char* line : {"[1]IRCOM_Data PenDown (dx=05000,dy=06000)", "[1]IRCOM_Data PenDown (dx=05100,dy=06000)",
                           "[1]IRCOM_Data PenDown (dx=05200,dy=06000)"})
    EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), line) == 1; })) << line;
}

TEST_F(IrSerial, SixteenEmptyReadsEndTheThreadWithoutStopCommands) {
  IrSerialSim sim;
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  const int stops = sim.countOf(0x15);
  holdTheClock();
  // Each read waits 100 ms of the clock, from the moment the error before
  // it was counted: the clock moves on only once the next pass has begun
  // (its status line shows the count), so that no move lands before the
  // window it is meant to end.
  for (int errors = 1; errors <= 15; ++errors) {
    advance(100);
    char line[64], pass[64];
    snprintf(line, sizeof line, "IRCOM_Data Error (%03d)", errors);
    snprintf(pass, sizeof pass, "[1] Status nStatus[2],nErr[%04d]", errors);
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), line) == 1 && timesLogged(log(), pass) >= 1; }))
        << line << ", then " << pass;
  }
  EXPECT_EQ(statusOf(1), 2) << "fifteen errors are not enough";
  advance(100);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }, 5000));
  EXPECT_EQ(sim.countOf(0x15), stops) << "no stop command after the errors";
  EXPECT_EQ(timesLogged(log(), "[1]have no patient on so much error data."), 1);
}

TEST_F(IrSerial, AStopRequestSendsTwoStopCommands200MsApart) {
  IrSerialSim sim;
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  const int stops = sim.countOf(0x15);
  clearSleeps();
  requestStop(1);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }, 5000));
  // The board reads the last stop on its own thread, maybe after the end.
  ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));
  EXPECT_EQ(sim.countOf(0x15), stops + 2);
  // Stop, 200 ms, stop, 200 ms: the pauses of the ending steps.
  const auto s = sleeps();
  EXPECT_EQ(std::count(s.begin(), s.end(), 200), 2);
  EXPECT_GE(timesLogged(log(), "[1] End(4201)"), 1);
}

// Each pass begins with its status line, the stopping one too, before the
// stop is looked at: the last status line shows the stop request.
TEST_F(IrSerial, TheStoppingPassLogsItsStatusLineFirst) {
  tessaly::sim::ReceiveTrace trace;
  IrSerialSim sim;
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  requestStop(1);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }, 5000));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1] End(4201)") == 1; }));
  const std::vector<std::string> steps = {"[1] Status nStatus[1],nErr[0000]", "disconnected 1", "[1] End(4201)"};
  EXPECT_EQ(tessaly::sim::ReceiveTrace::stepsFrom(log(), steps[0], steps), steps);
}

// A pass that finds more than fifteen errors ends there, before it looks at
// the pen timer: the pens go up with the give-up line, never with a timer
// lift. The clock moves on past the pen's 40 ms at the top of the pass that
// follows the sixteenth damaged report, so that both are due in it.
std::atomic<bool> g_liftDueArmed{false};
const TempAppRoot* g_traceRoot = nullptr;
void makeTheLiftDueAfterSixteenErrors(const ReceiveRun&, bool looping) {
  if (!looping || !g_liftDueArmed.load()) return;
  FlushDebugFile();
  if (timesLogged(g_traceRoot->readFile("log/debug_com.txt"), "penstatus[-1]") < 16) return;
  g_liftDueArmed = false;
  advance(40);
}

TEST_F(IrSerial, SixteenErrorsEndThePassBeforeItsPenTimer) {
  IrSerialSim sim;
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  ASSERT_TRUE(passes(1, 0));
  holdTheClock();
  int n = passCount(1);
  sim.sendRaw(IrSerialSim::report16(0x7F, 1, 100, 1, 100, 1, 100, 1, 100));
  ASSERT_TRUE(passes(1, ++n));
  IrSerialSim::Bytes damaged = IrSerialSim::report16(0x7F, 1, 100, 1, 100, 1, 100, 1, 100);
  damaged[14] ^= 0x01;
  g_traceRoot = &root_;
  g_liftDueArmed = true;
  tessaly::setReceivePassObserverForTesting(makeTheLiftDueAfterSixteenErrors);
  for (int i = 0; i < 16; ++i) {
    sim.sendRaw(damaged);
    ASSERT_TRUE(passes(1, ++n));
  }
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }, 5000));
  tessaly::setReceivePassObserverForTesting(nullptr);
  EXPECT_FALSE(g_liftDueArmed.load()) << "the clock never moved";
  const std::vector<std::string> steps = {"[1] Status nStatus[2],nErr[0016]", "[1]have no patient on so much error data.",
                                          "Pub_PenLeftBoard, lastpendownTime:"};
  EXPECT_EQ(tessaly::sim::ReceiveTrace::stepsFrom(log(), steps[0], steps),
            (std::vector<std::string>{steps[0], steps[1]}));
  EXPECT_EQ(timesLogged(log(), steps[2].c_str()), 0) << "a timer lift";
}

// A line that does not open ends the thread through its ending steps: the
// board leaves the registry, then the end line (no stop commands: there is
// no line to send them on).
TEST_F(IrSerial, ALineThatDoesNotOpenEndsThroughTheEndingSteps) {
  tessaly::sim::ReceiveTrace trace;
  tagConnectInfo c = boardRecord(1, BOARD_IR);
  c.nStatus = 0;
  c.subType = 0x4201;
  c.baudrate = 57600;
  std::snprintf(c.sDeviceName, sizeof c.sDeviceName, "%s", "/nonexistent/tessaly-line");
  ASSERT_EQ(connectFromScanThread(c), 0);
  const int seq = g_cPool.GetSeq(1);
  ASSERT_GE(seq, 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, IRCOM_ThreadFn, &g_cPool.m_stConnectInfo[seq]), 0);
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1] End(4201)") == 1; }));
  const std::vector<std::string> steps = {"Begin", "disconnected 1", "[1] End(4201)"};
  EXPECT_EQ(tessaly::sim::ReceiveTrace::stepsFrom(log(), "Begin", steps), steps);
  EXPECT_EQ(timesLogged(log(), "m_Com_OpenCom OK"), 0);
  EXPECT_EQ(statusOf(1), -1) << "still registered";
}

TEST_F(IrSerial, RatesAtStartOnlyWhenOneIsSet) {
  struct Case {
    tagIRParmSet p;
    std::vector<Bytes> sent;
  };
  const Case cases[] = {
      {{1, 0, 0}, {}},
      {{0, 50, 20}, {}},
      {{1, 50, 20}, {{0x18, 50, 0, 0x4A}, {0x19, 20, 0, 0x2D}}},
      {{1, 0, 20}, {{0x18, 0, 0, 0x18}, {0x19, 20, 0, 0x2D}}},
  };
  for (const Case& c : cases) {
    g_stIRParmSet = c.p;
    IrSerialSim sim;
    IrSerialSim::Identity id;
    id.digits = "4203";
    sim.setIdentity(id);
    ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
    // The report comes once the start's rates are through (a report read as a
    // rate reply would be refused, as the protocol has it).
    const int passes = timesLogged(log(), "[1] Status nStatus[2]");
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1] Status nStatus[2]") >= passes + 2; }));
    const int before = timesLogged(log(), "[1]IRCOM_Data PenDown");
    sim.sendRaw(IrSerialSim::report8(0, 1, 1));
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]IRCOM_Data PenDown") == before + 1; }));
    std::vector<Bytes> rates;
    for (const auto& cmd : sim.commands())
      if (cmd.bytes[0] == 0x18 || cmd.bytes[0] == 0x19) rates.push_back(cmd.bytes);
    EXPECT_EQ(rates, c.sent) << c.p.showsetmenu << " " << c.p.LMD << " " << c.p.WDD;
    requestStop(1);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
  }
}

TEST_F(IrSerial, SetParamRateRangesAndReplies) {
  IrSerialSim sim;
  COMDevice dev;
  ASSERT_GE(dev.OpenCom(sim.slavePath().c_str(), 57600, 8, '1', 'N'), 0);
  EXPECT_EQ(IRCOM_SetParamRate(&dev, 1, 255), 1);
  EXPECT_EQ(IRCOM_SetParamRate(&dev, 0, 101), 1);
  EXPECT_EQ(IRCOM_SetParamRate(&dev, 2, 5), 1);
  EXPECT_EQ(IRCOM_SetParamRate(nullptr, 1, 5), 1);
  EXPECT_EQ(IRCOM_SetParamRate(&dev, 1, 0), 0);
  EXPECT_EQ(IRCOM_SetParamRate(&dev, 0, 100), 0);
  ASSERT_TRUE(waitUntil([&] { return sim.commands().size() == 2; }));
  EXPECT_EQ(sim.commands()[0].bytes, (Bytes{0x18, 0x00, 0x00, 0x18}));
  EXPECT_EQ(sim.commands()[1].bytes, (Bytes{0x19, 100, 0x00, 0x7D}));
  // A board that answers something else: refused with its bytes logged.
  sim.setMode(IrSerialSim::Mode::Refusing);
  EXPECT_EQ(IRCOM_SetParamRate(&dev, 1, 7), 1);
  EXPECT_GE(timesLogged(log(), "get (FF 97 20"), 1);
}

// Two boards, one pending request: exactly one board sends it.
TEST_F(IrSerial, APendingRateGoesOutOnce) {
  IrSerialSim a, b;
  for (IrSerialSim* s : {&a, &b}) {
    IrSerialSim::Identity id;
    id.digits = "4203";
    s->setIdentity(id);
  }
  ASSERT_EQ(IRCOM_Scan(0, a.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_EQ(IRCOM_Scan(1, b.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2 && statusOf(2) == 2; }));
  for (int round = 0; round < 20; ++round) {
    g_com_nIRResponseRate = 60 + round;
    g_com_nIREquableRate = 30;
    ASSERT_TRUE(waitUntil([] { return g_com_nIRResponseRate.load() == -1 && g_com_nIREquableRate.load() == -1; }));
  }
  ASSERT_TRUE(waitUntil([&] { return a.countOf(0x18) + b.countOf(0x18) >= 20; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a.countOf(0x18) + b.countOf(0x18), 20);
  EXPECT_EQ(a.countOf(0x19) + b.countOf(0x19), 20);
}

// Each board's hover is scaled by its own beam counts.
TEST_F(IrSerial, BeamCountsArePerBoard) {
  IrSerialSim a, b;
  IrSerialSim::Identity ia, ib;
  ia.xCount = 100, ia.yCount = 80;
  ib.xCount = 0, ib.yCount = 60;
  a.setIdentity(ia);
  b.setIdentity(ib);
  ASSERT_EQ(IRCOM_Scan(0, a.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_EQ(IRCOM_Scan(1, b.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  int x = -1, y = -1;
  ASSERT_TRUE(IRCOM_BeamCounts(1, &x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 80);
  ASSERT_TRUE(IRCOM_BeamCounts(2, &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 60);
  EXPECT_EQ(g_nIRCOMReadXCount.load(), 0) << "the globals hold the last board's";
  // A hover on the board without X beams is passed over, not divided by 0.
  ASSERT_TRUE(waitUntil([] { return statusOf(2) == 2; }));
  ASSERT_TRUE(passes(2, 0));
  b.sendRaw(IrSerialSim::report16(0x7A, 1, 10, 1, 10, 1, 10, 1, 10));
  b.sendRaw(IrSerialSim::report16(0x7F, 1, 10, 1, 10, 1, 10, 1, 10));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[2]IRCOM_Data PenDown") == 1; }));
  EXPECT_EQ(statusOf(2), 2);
}

// A hover is scaled by the calibrated extent over the board's own beam
// counts, not those of the board detected last.
TEST_F(IrSerial, AHoverIsScaledByItsOwnBoardsBeams) {
  // Board A's stored calibration (by its serial-number text): its calibrated
  // extent is the whole 65535 x 65535 of board units.
  tagBoardCalInfo& stored = g_stAutoCalInfo[0];
  std::memset(&stored, 0, sizeof stored);
  std::snprintf(stored.SN, sizeof stored.SN, "ZDI-C4201-V5xx");
  stored.used = 1;
  stored.seq = -1;
  identityCalibration(stored.points);
  IrSerialSim a, b;
  IrSerialSim::Identity ia, ib;
  ia.xCount = 100, ia.yCount = 80;
  ib.digits = "4203";
  ib.xCount = 50, ib.yCount = 40;
  a.setIdentity(ia);
  b.setIdentity(ib);
  ASSERT_EQ(IRCOM_Scan(0, a.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_EQ(IRCOM_Scan(1, b.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2 && statusOf(2) == 2; }));
  // Beam 10 of 100 and 8 of 80: a tenth of the extent on each axis.
  a.sendRaw(IrSerialSim::report16(0x7A, 1, 10, 1, 10, 1, 8, 1, 8));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]IRCOM_Data Hover (dx=06553,dy=06553)") == 1; }));
  EXPECT_EQ(timesLogged(log(), "[1]IRCOM_Data Hover"), 1);
}

// The board's touch reaches the desktop at the pixel its calibration gives.
TEST_F(IrSerial, ATouchMovesThePointerAndClicks) {
  auto recorder = std::make_unique<tessaly::platform::RecordingDesktopInput>();
  auto* events = recorder.get();
  tessaly::platform::installDesktopInput(std::move(recorder));
  // The board's stored calibration, found by its serial-number text.
  tagBoardCalInfo& stored = g_stAutoCalInfo[0];
  std::memset(&stored, 0, sizeof stored);
  std::snprintf(stored.SN, sizeof stored.SN, "ZDI-C4203-V5xx");
  stored.used = 1;
  stored.seq = -1;
  identityCalibration(stored.points);
  IrSerialSim sim;
  IrSerialSim::Identity id;
  id.digits = "4203";
  sim.setIdentity(id);
  ASSERT_EQ(IRCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  // Beams 256, 256 in hundredths: 25600 of the 65535 raw units per axis.
  sim.sendRaw(IrSerialSim::report8(0, 256, 256));
  ASSERT_TRUE(waitUntil([&] { return count(describe(events->events()), "R") >= 1; }))
      << ::testing::PrintToString(describe(events->events()));
  const Events e = describe(events->events());
  const int px = static_cast<int>(25600 * 1280.0 / 65535), py = static_cast<int>(25600 * 1024.0 / 65535);
  bool near = false;
  for (const std::string& s : e) {
    int x = 0, y = 0;
    if (std::sscanf(s.c_str(), "M%d,%d", &x, &y) == 2 && std::abs(x - px) <= 2 && std::abs(y - py) <= 2) near = true;
  }
  EXPECT_TRUE(near) << ::testing::PrintToString(e);
  EXPECT_EQ(count(e, "P"), 1);
}

}  // namespace

namespace {

// With a dongle known on port 1, only port 1 goes to the dongle's handshake;
// the IR board on port 0 beside it is probed and connects.
TEST_F(IrSerial, ABoardBesideTheDongleConnects) {
  IrSerialSim board, dongleLine;
  dongleLine.setMode(IrSerialSim::Mode::Silent);
  std::vector<int> handshakes;
  DeviceScanFamilies entries;
  entries.Dongle_HandShake = [&handshakes](int port, const char*, int, int node) {
    handshakes.push_back(port * 100 + node);
  };
  DeviceScan_RegisterFamilies(entries);
  g_cWireless.m_nComIndex = 1;
  g_cWireless.m_nTotalActNodes = 1;
  g_cWireless.m_stActNodes[0].nSlot = 3;
  g_cWireless.m_nIsRFSupported = 1;
  tessaly::platform::setSerialPortsForTesting({board.slavePath(), dongleLine.slavePath()});
  g_stScanType.COM = 1;
  g_stScanType.wireless = 1;
  DeviceScan_RunPass();
  g_cWireless.m_nIsRFSupported = 0;
  g_cWireless.m_nTotalActNodes = 0;
  g_cWireless.m_nComIndex = 0;
  EXPECT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  EXPECT_EQ(handshakes, (std::vector<int>{103}));
  EXPECT_EQ(board.countOf(0xFF), 2) << "the board beside the dongle was probed";
}

// A board that reads nothing and holds its line full at the quit: each stop
// of the end that the line does not take has the drop's line, and no line
// tells it as sent.
TEST_F(IrSerial, AStopTheQuitDroppedIsToldOnlyAsDropped) {
  g_pausesAwaitAnswers = false;  // the board gets nothing to answer
  tessaly::sim::PtyLine board;  // reads nothing
  ASSERT_TRUE(board.ok());
  COMDevice dev;
  ASSERT_GE(dev.OpenCom(board.slavePath().c_str(), IRCOM_BAUD, 8, '1', 'N'), 0);
  ASSERT_TRUE(tessaly::sim::fillAndHoldLine(dev.m_nFd)) << "the line did not fill";
  FlushDebugFile();
  const QByteArray before = log();
  tessaly::platform::stopExchangesForQuit();
  g_offset += tessaly::platform::kLastWordsDueMs;  // the last words are due: nothing waits
  {
    tessaly::platform::LastWordsScope lastWords;
    IRCOM_SendEnd(&dev, 8, WIRE_COM, -1);
  }
  tessaly::platform::allowExchangesAfterQuitForTesting();
  FlushDebugFile();
  const QByteArray after = log();
  auto added = [&](const char* text) { return timesLogged(after, text) - timesLogged(before, text); };
  EXPECT_EQ(added("write of 1 byte(s) (15) dropped: the quit's last words were due"), 2);
  EXPECT_EQ(added("send cmd OK."), 0);
  EXPECT_EQ(added("send (15 ) to device."), 0);
  EXPECT_EQ(added("write port 1 byte(0x15"), 0);
  EXPECT_EQ(added("get ("), 0) << "a reply was awaited for a command the board never got";
  // What the writes said is the two drops, and nothing that tells a write,
  // whatever count it gives.
  const std::string drop = board.slavePath() + ": write of 1 byte(s) (15) dropped: the quit's last words were due";
  EXPECT_EQ(tessaly::test::textsLoggedBy(after.mid(before.size()), "WriteCom"), (std::vector<std::string>{drop, drop}));
  tessaly::sim::releaseLine(dev.m_nFd);
  dev.CloseCom();
}

}  // namespace

namespace {

// The simulated board itself: like the board, its periodic "nothing
// touches" waits while a finger touches, or a slow stroke would be lifted
// between two of its reports.
TEST(IrSerialBoardSim, ItsPeriodicReportWaitsWhileAFingerTouches) {
  IrSerialSim board;
  const int fd = ::open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Reads exactly n bytes of what the board sent.
  auto read = [fd](std::size_t n) {
    Bytes bytes;
    waitUntil([&] {
      std::uint8_t buffer[16];
      const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, n - bytes.size()));
      if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
      return bytes.size() == n;
    }, tessaly::test::kWaitMs, 1);
    return bytes;
  };
  const Bytes start = {0xFF, 0x16, 0x00, 0x00};
  ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  ASSERT_EQ(read(8), (Bytes{0xFF, 0x16, 0x20, 0, 0, 0, 0, 0})) << "not started";
  const Bytes nothing = IrSerialSim::report16(0x80, 0, 0, 0, 0, 0, 0, 0, 0);
  const Bytes touch = IrSerialSim::report16(0x7F, 0, 200, 100, 201, 0, 300, 100, 301);
  auto beatsGoRound = [&board](int n) {
    const int from = board.beats();
    return waitUntil([&] { return board.beats() >= from + n; }, tessaly::test::kWaitMs, 1);
  };
  board.setHeartbeat(true, 1);
  ASSERT_TRUE(beatsGoRound(3));
  ASSERT_TRUE(board.pen(20000, 30000, true));
  ASSERT_TRUE(beatsGoRound(3));
  ASSERT_TRUE(board.pen(20000, 30000, true));
  board.setHeartbeat(false);
  Bytes frame = read(16);
  int idle = 0;
  for (; frame == nothing; frame = read(16)) ++idle;
  EXPECT_GE(idle, 3) << "no periodic report before the touch";
  ASSERT_EQ(frame, touch);
  EXPECT_EQ(read(16), touch) << "a periodic report came between a finger's two reports";
  ::close(fd);
}

}  // namespace
