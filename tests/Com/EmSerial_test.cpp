// EM pen boards on serial lines: a simulated board on a pseudo-terminal,
// named by the serial port table, found by the real scan steps and served by
// its receive thread. Windows run on a clock that the test moves on.

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Com/DeviceGlobals.h"
#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Com/Transport/COMDevice.h"
#include "Platform/SerialPorts.h"
#include "Pub/PubSignals.h"
#include "sim/EmSerialSim.h"
#include "sim/SerialRounds.h"
#include "support/BoardClock.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace pipetest;
using tessaly::sim::EmSerialSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::atomic<int> g_offset{0};
// The steady clock's milliseconds are cut to 0..99,999,999 and lifted by 30,000,000, so the sum
// fits an int however long the machine has run: 250,000,123 ms gives 50,000,123 and then
// 80,000,123. Time passes here without the test's help until holdTheClock ends that.
int offsetClock() {
  using namespace std::chrono;
  return 30000000 +
         static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_offset.load();
}

using tessaly::test::statusOf;
// The pool is indexed by slot, and GetSeq turns a port number into one. A port that is not
// registered gives a negative value, so the board must be known to be there before this is called.
const tagConnectInfo& record(int comNo) { return g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)]; }

std::atomic<int> g_nfcStarts{0};
// Put in place of the NFC module's thread body: it counts the start and returns at once, so a test
// sees how often a module was handed over.
void* countingNfcThread(void*) {
  ++g_nfcStarts;
  return nullptr;
}

// A test makes simulated boards, lets scanPorts or EMCOM_Scan identify them, and then watches the
// pool's status, the frames a board received and the debug log. The receive thread goes on by
// itself after the scan, hence the many waits. The boards are locals of the test body and are gone
// before TearDown runs; root_ is the first member and so is destroyed last.
class EmSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offset = 0;
    tessaly::setClockForTesting(offsetClock);
    savedScan_ = g_stScanType;
    savedPre_ = g_stPreConInfo;
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    // No board remembered from before: the pass starts with its steps.
    g_stPreConInfo.conntype = -1;
    g_nIsAPNFC = 0;
    g_nSupportTrel = 0;
    std::memset(&g_stNFCIDParm, 0, sizeof g_stNFCIDParm);
    g_com_nPSThreshold = 400;
    g_com_nSetPSThreshold = 0;
    // Clearing before registering leaves just the steps of Families_RegisterScans, whatever an
    // earlier test had registered.
    DeviceScan_ClearFamilies();
    Families_RegisterScans();
  }
  // Stopping comes first: status 1 asks each receive thread to end, and the wait gives them up to
  // 5 s to leave the pool. The port table, the scan settings and the clock are changed after that,
  // since a running thread may still use them.
  void TearDown() override {
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
      if (g_cPool.m_nSlotState[seq].load() == 1)
        __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000);
    EMCOM_SetNfcModuleThread(nullptr);
    tessaly::platform::resetSerialPortsForTesting();
    g_stScanType = savedScan_;
    g_stPreConInfo = savedPre_;
    DeviceScan_ClearFamilies();
    tessaly::setClockForTesting(testClock);
  }
  // The board at index 0 of the port table, through the serial scan step.
  bool scanPorts(std::initializer_list<const EmSerialSim*> sims) {
    std::vector<std::string> paths;
    for (const EmSerialSim* s : sims) paths.push_back(s->slavePath());
    tessaly::platform::setSerialPortsForTesting(paths);
    // The port table has to be replaced before the pass that walks it. The first path has index 0
    // and registers as port 1.
    g_stScanType.COM = 1;
    DeviceScan_RunPass();
    return true;
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }

  TempAppRoot root_{8};
  PipelineSettings settings_;
  tagScanType savedScan_{};
  tagPreConInfo savedPre_{};
  // Pauses wait for the boards' answers; the thread's rounds are counted.
  tessaly::sim::SerialRounds rounds_;
};

// From now on the clock moves only when the test moves it, from where the
// running clock stands.
void holdTheClock() {
  // The held clock takes over the running clock's value before it is put in. In the other order a
  // receive thread could read an old value and measure a window wrongly against a tick it had
  // already taken.
  clockNow() = offsetClock();
  tessaly::setClockForTesting(testClock);
}

TEST_F(EmSerial, ScanIdentifiesAndRegistersTheBoardByteForByte) {
  EmSerialSim sim;
  ASSERT_TRUE(sim.ok());
  scanPorts({&sim});
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  const auto got = sim.received();
  ASSERT_GE(got.size(), 3u);
  // The second byte is the frame's length less its first and last byte: 7 in these frames of 9,
  // 0x0A in the query of 12.
  EXPECT_EQ(got[0], (Bytes{0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x03, 0x0A, 0xCE}));
  EXPECT_EQ(got[1], (Bytes{0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x02, 0x0A, 0xCE}));
  ASSERT_EQ(got[2].size(), 12u);
  // The product chose this key, so the test reads it from the frame and rebuilds the rest: each
  // byte of the identification word goes out XORed with it. With R = 0x21 a word byte 0x40 would
  // be sent as 0x61.
  const std::uint8_t R = got[2][5];
  Bytes query = {0x7E, 0x0A, 0x00, 0x7A, 0x10, R};
  for (std::uint8_t w : EmSerialSim::kNewIdWord) query.push_back(w ^ R);
  query.push_back(0xCE);
  EXPECT_EQ(got[2], query);

  const tagConnectInfo& c = record(1);
  EXPECT_EQ(c.baudrate, 115200);
  EXPECT_EQ(c.boardType, BOARD_EM);
  EXPECT_EQ(c.connectType, WIRE_COM);
  EXPECT_EQ(c.firmwareType[1], 35);
  EXPECT_EQ(c.firmwareVersion[2], 0x12);
  EXPECT_EQ(c.firmwareVersion[3], 0x34);
  EXPECT_EQ(c.subType, 0x125);
  // These three follow the board's type: the sensor board in the threshold test gets 60, 10 and
  // 100 instead.
  EXPECT_EQ(c.CalibratePoints, 50);
  EXPECT_EQ(c.CalibrateOffset, 50);
  EXPECT_EQ(c.CalibrateJump, 500);
  EXPECT_EQ(c.nHardwareInfo, 1024);
  EXPECT_EQ(c.FlashUsedTimes, -1);
  EXPECT_STREQ(c.SN, "ZDE-4519L-V125");
  EXPECT_EQ(c.nEMFrequency, 3600000);
  EXPECT_EQ(g_cPool.m_stFreqInfo[g_cPool.GetSeq(1)].nFREQ_PENDOWN_MAX, 23407);
  EXPECT_EQ(g_stPreConInfo.boardType, BOARD_EM);
}

// A board registers under base + index + 1: the named-port step gives 205 + 0 + 1 = 206, the
// direct call 201 + 3 + 1 = 205.
TEST_F(EmSerial, PortNumbersFollowTheStepThatFoundTheBoard) {
  EmSerialSim sim;
  ASSERT_TRUE(sim.ok());
  // The named-port step: base 205, so index 0 registers as 206.
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
  g_stScanType.specialcom = 0;
  DeviceScan_RunPass();
  ASSERT_TRUE(waitUntil([] { return statusOf(206) == 2; }));
  // The registry holds one board here and the same line is scanned again, so the first thread must
  // have left before the next scan.
  __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(206)].nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
  // The COM-PC scan's base 201 with index 3.
  EXPECT_EQ(EMCOM_Scan(3, sim.slavePath().c_str(), WIRE_COMPC, 201), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(205) == 2; }));
  EXPECT_EQ(record(205).connectType, WIRE_COMPC);
}

TEST_F(EmSerial, OldHardwareTakesTheOldQueryAndTheModelTable) {
  EmSerialSim sim;
  EmSerialSim::Identity id;
  id.hardwareType = 0x20;
  id.boardType = 2;  // the old answer carries no type: the board is type 1
  id.modelName = kEmModelNames[3];
  sim.setIdentity(id);
  g_nDualMode = 0;
  g_nManufacture = 1;
  ASSERT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 0);
  const auto got = sim.received();
  ASSERT_GE(got.size(), 3u);
  // One byte shorter than the new query, because the old word has four bytes and not five: 6 + 4 +
  // 1 = 11. The command byte is 0x51 in place of 0x10.
  ASSERT_EQ(got[2].size(), 11u);
  const std::uint8_t R = got[2][5];
  Bytes query = {0x7E, 0x09, 0x00, 0x7A, 0x51, R};
  for (std::uint8_t w : EmSerialSim::kOldIdWord) query.push_back(w ^ R);
  query.push_back(0xCE);
  EXPECT_EQ(got[2], query);
  ASSERT_GE(g_cPool.GetSeq(1), 0);
  // In the threshold test a type 2 in the answer makes the board BOARD_PS; BOARD_EM here shows
  // that the identity's type had no say.
  EXPECT_EQ(record(1).boardType, BOARD_EM);
  EXPECT_EQ(record(1).subType, 0x115);
}

// The scan returns 1 for every one of these failures, so the logged text is what tells at which
// point each mode failed.
TEST_F(EmSerial, FailedIdentificationsRegisterNothing) {
  struct Case {
    EmSerialSim::Mode mode;
    const char* logged;
  };
  const Case cases[] = {{EmSerialSim::Mode::BadChecksum, "Failed, check sum error("},
                        {EmSerialSim::Mode::Silent, "EMCOM_GetHardwareInfo failed, return (1)."},
                        {EmSerialSim::Mode::Garbage, "EMCOM_HandShake failed."}};
  for (const Case& c : cases) {
    EmSerialSim sim;
    sim.setMode(c.mode);
    EXPECT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 1);
    EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
    EXPECT_GE(timesLogged(log(), c.logged), 1) << c.logged;
  }
}

TEST_F(EmSerial, AnNfcModuleIsHandedToItsThreadOnceAndNeverRegistered) {
  EmSerialSim sim;
  EmSerialSim::Identity id;
  id.boardType = 0x31;
  sim.setIdentity(id);
  int menuRefreshes = 0;
  QObject guard;
  // A direct connection runs the lambda inside the emit, so the count needs no event loop. guard
  // is declared after the counter and destroyed before it, which ends the connection while the
  // counter still exists.
  QObject::connect(&PUB_SS, &PUBComClass::RefreshMenu, &guard, [&] { ++menuRefreshes; }, Qt::DirectConnection);
  g_nfcStarts = 0;
  EMCOM_SetNfcModuleThread(countingNfcThread);
  // A module that was found gives 1, the same as a failure, because no board was registered.
  EXPECT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_TRUE(waitUntil([] { return g_nfcStarts.load() == 1; }));
  EXPECT_EQ(menuRefreshes, 1);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 2);
  EXPECT_EQ(std::string(g_stNFCIDParm.szDevPath), sim.slavePath());
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  // Known already: a second answer starts nothing.
  EXPECT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 1);
  // That nothing starts cannot be waited for, so a thread started by mistake gets 50 ms to show
  // itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_nfcStarts.load(), 1);
  EXPECT_EQ(menuRefreshes, 1);
}

TEST_F(EmSerial, WithoutAnNfcLinkTheModuleKindGoesBackToZero) {
  EmSerialSim sim;
  EmSerialSim::Identity id;
  id.boardType = 0x30;
  sim.setIdentity(id);
  EXPECT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 0);
  // SetUp left the kind at 0 as well, so it is this line that shows the module was recognised.
  EXPECT_GE(timesLogged(log(), "the NFC module link is not in this build"), 1);
}

// With the only place taken, a scan cannot register another board. In access-point mode the line
// is still probed for an NFC module, and the notice comes once for a stretch of scans in which
// none answers.
TEST_F(EmSerial, AccessPointModeProbesWithAFullRegistryAndWarnsWhenNoModuleAnswers) {
  EmSerialSim board, other;
  ASSERT_EQ(EMCOM_Scan(0, board.slavePath().c_str(), WIRE_COM, 0), 0);
  ASSERT_EQ(g_cPool.m_nTotalNum.load(), 1);  // g_nTotalConnectNum is 1: full
  other.setMode(EmSerialSim::Mode::Silent);
  int warnings = 0;
  QObject guard;
  int otherMessages = 0;
  QObject::connect(&PUB_SS, &PUBComClass::SignalDeviceEvent, &guard,
                   [&](int code, int, int) {
                     if (code == DEVICE_EVENT_NFC_NOT_WORKING) ++warnings;
                   },
                   Qt::DirectConnection);
  // The text is the GUI's to compose, in the user's language.
  QObject::connect(&PUB_SS, &PUBComClass::SignalMessageWidget, &guard,
                   [&](const QString&, const QString&) { ++otherMessages; }, Qt::DirectConnection);
  EXPECT_EQ(EMCOM_Scan(1, other.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(warnings, 0) << "access-point mode off";
  g_nIsAPNFC = 1;
  other.clearReceived();
  EXPECT_EQ(EMCOM_Scan(1, other.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(warnings, 1);
  // The hardware type is taken as 21h: only the new query was sent.
  const auto got = other.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][4], 0x10);
  // Later scan passes of the same stretch without a module stay quiet.
  EXPECT_EQ(EMCOM_Scan(1, other.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(EMCOM_Scan(1, other.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(warnings, 1);
  // The access point switched off and on again: told once more.
  g_nIsAPNFC = 0;
  EXPECT_EQ(EMCOM_Scan(1, other.slavePath().c_str(), WIRE_COM, 0), 1);
  g_nIsAPNFC = 1;
  EXPECT_EQ(EMCOM_Scan(1, other.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(otherMessages, 0);
}

// A module that answered ends the stretch: when none answers afterwards the
// notice comes again.
TEST_F(EmSerial, AModuleThatAnsweredLetsTheNoticeComeAgain) {
  EmSerialSim board, silent, module;
  ASSERT_EQ(EMCOM_Scan(0, board.slavePath().c_str(), WIRE_COM, 0), 0);
  silent.setMode(EmSerialSim::Mode::Silent);
  EmSerialSim::Identity id;
  id.boardType = 0x30;
  module.setIdentity(id);
  int warnings = 0;
  QObject guard;
  QObject::connect(&PUB_SS, &PUBComClass::SignalDeviceEvent, &guard,
                   [&](int code, int, int) {
                     if (code == DEVICE_EVENT_NFC_NOT_WORKING) ++warnings;
                   },
                   Qt::DirectConnection);
  g_nIsAPNFC = 1;
  EXPECT_EQ(EMCOM_Scan(1, silent.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(EMCOM_Scan(1, silent.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(warnings, 1);
  g_nfcStarts = 0;
  EMCOM_SetNfcModuleThread(countingNfcThread);
  EXPECT_EQ(EMCOM_Scan(2, module.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_TRUE(waitUntil([] { return g_nfcStarts.load() == 1; }));
  EXPECT_EQ(warnings, 1);
  // Its thread ended (the module unplugged): none answers any more.
  g_stNFCIDParm.nModuleKind = 0;
  EXPECT_EQ(EMCOM_Scan(1, silent.slavePath().c_str(), WIRE_COM, 0), 1);
  EXPECT_EQ(warnings, 2);
}

TEST_F(EmSerial, HeartbeatIsAnsweredAndPenUpFollowsTheLastPenFrame) {
  EmSerialSim sim;
  ASSERT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  // Held only now: the scan and the thread's start ran under the clock that moves by itself. From
  // here on each window can be tested to the millisecond.
  holdTheClock();
  sim.clearReceived();
  const char* penUp = "Pub_PenLeftBoard, preTime:";
  // The thread takes a report's tick after its line: it goes round before
  // the clock moves, and again before what it did is looked at.
  auto settle = [&sim] { ASSERT_TRUE(tessaly::sim::threadWentRound(1, sim)); };
  ASSERT_TRUE(sim.heartbeatFrame(0x5A));
  ASSERT_TRUE(waitUntil([&] { return !sim.received().empty(); }));
  EXPECT_EQ(sim.received()[0], (Bytes{0x7E, 0x04, 0x5A, 0x7A, 0x52, 0xCE}));
  settle();
  // Far beyond the 80 ms after which a pen frame brings the pen-up, so a window armed by the
  // heartbeat would have run out.
  advance(500);
  settle();
  EXPECT_EQ(timesLogged(log(), penUp), 0) << "a heartbeat armed the pen-up";

  ASSERT_TRUE(sim.pen(1000, 1000, true));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "EMCOM_PressXYPos return(1)") >= 1; }));
  settle();
  advance(79);
  settle();
  EXPECT_EQ(timesLogged(log(), penUp), 0) << "pen-up before 80 ms";
  advance(1);
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), penUp) == 1; }));
  settle();
  // Silent from the pen-up on: the end comes a little over 8000 ms later.
  advance(7999);
  settle();
  EXPECT_EQ(statusOf(1), 2);
  EXPECT_EQ(timesLogged(log(), penUp), 1) << "one pen-up only";
  // Brings the silence to 7999 + 2 = 8001 ms, past the limit that 7999 ms had not reached.
  advance(2);
  EXPECT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }));
  EXPECT_GE(timesLogged(log(), "[1] End(0125), long time no receive!!"), 1);
}

TEST_F(EmSerial, BehindTheDongleThePenUpWaits100Ms) {
  EmSerialSim sim;
  // WIRE_WCOM is what makes the window 100 ms instead of 80, so 99 ms show nothing and one more
  // brings the pen-up.
  ASSERT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_WCOM, 0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  holdTheClock();
  ASSERT_TRUE(sim.pen(1000, 1000, true));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "EMCOM_PressXYPos return(1)") >= 1; }));
  ASSERT_TRUE(tessaly::sim::threadWentRound(1, sim));
  advance(99);
  ASSERT_TRUE(tessaly::sim::threadWentRound(1, sim));
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, preTime:"), 0);
  advance(1);
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "Pub_PenLeftBoard, preTime:") == 1; }));
}

TEST_F(EmSerial, AStopRequestEndsTheThread) {
  EmSerialSim sim;
  ASSERT_EQ(EMCOM_Scan(0, sim.slavePath().c_str(), WIRE_COM, 0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)].nStatus, 1, __ATOMIC_RELEASE);
  EXPECT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }));
  EXPECT_GE(timesLogged(log(), "[1] Status changed, thread exit( 0125 )"), 1);
}

// The threshold goes low byte first: 400 is 0x0190 and gives 0x90, 0x01. Six zero bytes fill the
// frame up to the 14 bytes that go with the 0x0C in its second byte.
Bytes thresholdFrame(int t) {
  return {0x7E, 0x0C, 0x00, 0x7A, 0x53, static_cast<std::uint8_t>(t & 0xFF), static_cast<std::uint8_t>(t >> 8),
          0,    0,    0,    0,    0,    0,    0xCE};
}
int countFrames(const EmSerialSim& sim, const Bytes& f) {
  int n = 0;
  for (const auto& b : sim.received()) n += b == f;
  return n;
}

// The plain board runs at port 2 and the sensor board at port 1, so a request taken by the wrong
// thread would show in that board's frames. SetUp's threshold of 400 goes out in the sensor
// board's handshake, the 500 by request.
TEST_F(EmSerial, TheThresholdGoesToTheSensorBoardOnly) {
  g_nTotalConnectNum = 2;
  EmSerialSim sensor, plain;
  EmSerialSim::Identity id;
  id.boardType = 2;
  sensor.setIdentity(id);
  ASSERT_EQ(EMCOM_Scan(1, plain.slavePath().c_str(), WIRE_COM, 0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(2) == 2; }));
  ASSERT_EQ(EMCOM_Scan(0, sensor.slavePath().c_str(), WIRE_COM, 0), 0);
  // The handshake's last write: the simulator reads it on its own thread.
  EXPECT_TRUE(waitUntil([&] { return countFrames(sensor, thresholdFrame(400)) == 1; })) << "at its handshake";
  const tagConnectInfo& c = record(1);
  EXPECT_EQ(c.boardType, BOARD_PS);
  EXPECT_EQ(c.CalibratePoints, 60);
  EXPECT_EQ(c.CalibrateOffset, 10);
  EXPECT_EQ(c.CalibrateJump, 100);
  EXPECT_EQ(c.nHardwareInfo, 0);
  EXPECT_STREQ(c.SN, "ZDP-4519R-V215");
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  plain.clearReceived();
  EXPECT_EQ(SetPSThreshold_Start(500, 1), 0);
  ASSERT_TRUE(waitUntil([&] { return countFrames(sensor, thresholdFrame(500)) == 1; }));
  // One full round of both threads after the frame arrived: a second sending, or one by the plain
  // board's thread, would have happened by now.
  ASSERT_TRUE(tessaly::sim::threadWentRound(1, sensor));
  ASSERT_TRUE(tessaly::sim::threadWentRound(2, plain));
  EXPECT_EQ(countFrames(sensor, thresholdFrame(500)), 1) << "sent once";
  EXPECT_EQ(countFrames(sensor, thresholdFrame(400)), 1) << "the handshake's threshold sent again";
  EXPECT_TRUE(plain.received().empty()) << "the board without the sensor was sent the threshold";
}

TEST_F(EmSerial, ABoardWithoutTheSensorLeavesTheThresholdRequestAlone) {
  g_nTotalConnectNum = 2;
  EmSerialSim plain, sensor;
  ASSERT_EQ(EMCOM_Scan(1, plain.slavePath().c_str(), WIRE_COM, 0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(2) == 2; }));
  plain.clearReceived();
  // Raised while only the board without the sensor runs.
  g_com_nPSThreshold = 700;
  g_com_nSetPSThreshold = 1;
  ASSERT_TRUE(tessaly::sim::threadWentRound(2, plain));
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 1) << "taken by a board that has no sensor";
  EXPECT_TRUE(plain.received().empty());
  EmSerialSim::Identity id;
  id.boardType = 2;
  sensor.setIdentity(id);
  ASSERT_EQ(EMCOM_Scan(0, sensor.slavePath().c_str(), WIRE_COM, 0), 0);
  // Once at the handshake, once more when its thread takes the request.
  EXPECT_TRUE(waitUntil([&] { return countFrames(sensor, thresholdFrame(700)) == 2; }));
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 0);
}

// Both ends belong to the range: 300 and 3000 are sent, 299 and 3001 are refused with a log line.
// PS_SetThreshold works on an opened device directly, so no scan and no receive thread takes part.
TEST_F(EmSerial, ThresholdBounds) {
  EmSerialSim sim;
  struct Case {
    int t;
    bool sent;
  };
  const Case cases[] = {{299, false}, {300, true}, {3000, true}, {3001, false}};
  std::size_t total = 0;
  for (const Case& c : cases) {
    // Frames are added up before they are cleared, so one that a refused case sent late still
    // counts in the final sum.
    total += sim.received().size();
    sim.clearReceived();
    COMDevice dev;
    ASSERT_GE(dev.OpenCom(sim.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
    PS_SetThreshold(&dev, c.t);
    if (c.sent)
      EXPECT_TRUE(waitUntil([&] { return countFrames(sim, thresholdFrame(c.t)) == 1; })) << c.t;
    else
      EXPECT_GE(timesLogged(log(), ("invalid parameter (" + std::to_string(c.t) + ")").c_str()), 1);
    dev.CloseCom();
  }
  // The last case is a refused one: a frame it sent by mistake gets 30 ms to arrive before the sum
  // is held against the two accepted cases.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(total + sim.received().size(), 2u) << "the refused ones sent nothing";
}

}  // namespace
