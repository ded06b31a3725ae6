// IR single-touch boards on USB bulk: a simulated board behind the virtual
// USB backend, found by the real USB scan step or by IRUSB_Scan and served by
// its receive thread.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Com/Transport/USBDevice.h"
#include "Platform/Pause.h"
#include "Platform/QXUsb.h"
#include "Platform/VirtualUsb.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/ThreadWakes.h"
#include "support/Wait.h"

using namespace pipetest;
using tessaly::platform::VirtualUsbBackend;
using tessaly::sim::Bytes;
using tessaly::sim::UsbIrBoardSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;

namespace {

using tessaly::test::runningClock;
using tessaly::test::shortSleep;

using tessaly::test::statusOf;
const tagConnectInfo& record(int comNo) { return g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)]; }
// As the pool's stop does: the status word, then the bell.
void requestStop(int comNo) {
  __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)].nStatus, 1, __ATOMIC_RELEASE);
  tessaly::platform::wakePauses();
}
const Bytes kStop = {0x15, 0xFF, 0xFF, 0x13};

class IrUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::setClockForTesting(runningClock);
    tessaly::setSleepForTesting(shortSleep);
    savedScan_ = g_stScanType;
    savedPre_ = g_stPreConInfo;
    savedIr_ = g_stIRParmSet;
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_stPreConInfo.conntype = -1;
    g_stIRParmSet = tagIRParmSet{0, 0, 0};
    g_nTotalConnectNum = 2;
    DeviceScan_ClearFamilies();
    Families_RegisterScans();
    auto backend = std::make_unique<VirtualUsbBackend>();
    backend_ = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
    board_ = std::make_shared<UsbIrBoardSim>();
  }
  void TearDown() override {
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    QXUSB_Close();
    tessaly::platform::installUsbBackend(nullptr);
    g_stScanType = savedScan_;
    g_stPreConInfo = savedPre_;
    g_stIRParmSet = savedIr_;
    g_com_nIRResponseRate = -1;
    g_com_nIREquableRate = -1;
    DeviceScan_ClearFamilies();
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
  }
  // Plugs the board into slot `slot` (the slots before it with boards of their own).
  void plug(int slot = 0) {
    for (int i = 0; i < slot; ++i) {
      auto other = std::make_shared<UsbIrBoardSim>();
      other->setReplyMode(UsbIrBoardSim::ReplyMode::Silent);
      others_.push_back(other);
      tessaly::sim::plugIn(*backend_, other);
    }
    id_ = tessaly::sim::plugIn(*backend_, board_);
    QXUSB_Open();
    ASSERT_TRUE(waitUntil([slot] { return QXUSB_deviceCount() == slot + 1; }));
  }
  int countSent(const Bytes& b) const {
    const auto got = board_->received();
    return static_cast<int>(std::count(got.begin(), got.end(), b));
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }

  TempAppRoot root_{8};
  PipelineSettings settings_;
  VirtualUsbBackend* backend_ = nullptr;
  std::shared_ptr<UsbIrBoardSim> board_;
  std::vector<std::shared_ptr<UsbIrBoardSim>> others_;
  tessaly::platform::UsbDeviceId id_ = 0;
  tagScanType savedScan_{};
  tagPreConInfo savedPre_{};
  tagIRParmSet savedIr_{};
};

TEST_F(IrUsb, TheUsbStepRegistersTheBoardOfSlotTwo) {
  plug(2);
  board_->setSubType(0x4301);
  board_->setVersion(9, 8, 7, 6);
  g_stScanType.USB = 1;
  DeviceScan_RunPass();
  ASSERT_TRUE(waitUntil([] { return statusOf(303) == 2; }));
  const tagConnectInfo& c = record(303);
  EXPECT_STREQ(c.sDeviceName, "2");
  EXPECT_EQ(c.baudrate, 0);
  EXPECT_EQ(c.boardType, BOARD_IR);
  EXPECT_EQ(c.connectType, WIRE_USB);
  EXPECT_EQ(c.subType, 0x4301);
  EXPECT_EQ(c.CalibratePoints, 50);
  EXPECT_EQ(c.CalibrateOffset, 500);
  EXPECT_EQ(c.CalibrateJump, 3200);
  EXPECT_EQ(c.nHardwareInfo, 256);
  EXPECT_EQ(c.FlashUsedTimes, -1);
  EXPECT_STREQ(c.SN, "ZDI-U4301-V5xx");
  EXPECT_EQ(g_stPreConInfo.conntype, WIRE_USB);
  EXPECT_EQ(g_stPreConInfo.port, 2);
  const auto got = board_->received();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], kStop);
  EXPECT_EQ(got[1], (Bytes{0x17, 0xFF, 0xFF, 0x15}));
  EXPECT_EQ(got[2], (Bytes{0x10, 0xFF, 0xFF, 0x0E}));
  EXPECT_EQ(got[3], (Bytes{0x16, 0xFF, 0xFF, 0x14}));
}

TEST_F(IrUsb, AFailedHandshakeRegistersNothing) {
  plug();
  board_->setReplyMode(UsbIrBoardSim::ReplyMode::Silent);
  EXPECT_EQ(IRUSB_Scan(0), 1);
  EXPECT_EQ(countSent(kStop), 2) << "stop tried twice";
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_GE(timesLogged(log(), "IRUSB_HandShake failed."), 1);
  EXPECT_EQ(IRUSB_Scan(5), 1) << "an empty slot";
}

TEST_F(IrUsb, ReportsDriveThePipeline) {
  struct Case {
    std::uint16_t subType;
    Bytes report;
    const char* logged;
  };
  const Case cases[] = {
      // Releases: status 3.
      {0x4301, {0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}, "return nPenStatus(3)"},
      // The older layout's hover.
      {0x2202, {0xFF, 0x40, 0x0A, 0x00, 0x00, 0x14, 0x00, 0x00}, "return nPenStatus(8)"},
      {0x4301, {0xFF, 0x50, 0x0A, 0x20, 0x60, 0x14, 0x40, 0x40}, "return nPenStatus(1)"},
  };
  for (const Case& c : cases) {
    if (!board_->isPlugged()) plug();
    board_->setSubType(c.subType);
    ASSERT_EQ(IRUSB_Scan(0), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(301) == 2; }));
    const int before = timesLogged(log(), c.logged);
    ASSERT_TRUE(board_->sendReport(c.report));
    EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), c.logged) == before + 1; })) << c.logged;
    requestStop(301);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
  }
}

TEST_F(IrUsb, RatesAtStartAreCheckedForRange) {
  plug();
  board_->setSubType(0x4301);
  g_stIRParmSet = tagIRParmSet{1, 0, 20};
  ASSERT_EQ(IRUSB_Scan(0), 0);
  ASSERT_TRUE(waitUntil([&] { return countSent(Bytes{0x19, 20, 0, 0x2D}) == 1; }));
  EXPECT_EQ(countSent(Bytes{0x18, 0, 0, 0x18}), 0) << "a response rate of 0 is refused";
}

// A silent board stays connected; a stop request ends it within one wait,
// with a stop command.
TEST_F(IrUsb, ASilentBoardStaysAndStopsOnRequest) {
  plug();
  board_->setSubType(0x4301);
  ASSERT_EQ(IRUSB_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(301) == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * IRUSB_READ_WAIT_MS));
  EXPECT_EQ(statusOf(301), 2);
  EXPECT_EQ(timesLogged(log(), "IRUSB_PressXYPos8 return -1"), 0);
  const int stops = countSent(kStop);
  const auto t0 = std::chrono::steady_clock::now();
  requestStop(301);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(301) < 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(IRUSB_READ_WAIT_MS + 400));
  EXPECT_EQ(countSent(kStop), stops + 1);
  // The stopping pass begins with its status line too.
  EXPECT_EQ(timesLogged(log(), "[301] Status nStatus = 0001,"), 1);
}

// The board's thread comes back to its wait on the pipe's descriptor.
std::atomic<int> g_irUsbWaits{0};
void countIrUsbWait() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  if (std::strcmp(name, "IRUSB_ThreadFn") == 0) ++g_irUsbWaits;
}

// The thread sleeps on the pipe's input descriptor alone: a silent board
// makes no wake-up, and each report one, for the read after it takes what
// has come and never waits (a wait there is a second sleep per report, and a
// stop is held off until it ends). Each report is sent once the thread is
// back at its wait, and every one is served.
TEST_F(IrUsb, ItsThreadWakesOncePerReportAndNeverWhileSilent) {
  struct Case {
    const char* what;
    int reports;                // sent one by one, each once the thread waits again
    std::chrono::seconds quiet; // then nothing for this long
    long allowed;               // wake-ups of the round
  };
  // A read that waits adds a sleep to every report of every round (at least
  // 40 for 20 reports); a busy machine adds a lock wait here and there, so the
  // best of a few rounds may take a tenth more than one sleep a report (22
  // for 20; a quiet machine takes 20). A silent board's thread, asleep with
  // no timer, allows a stray wake or two.
  constexpr int kReports = 20;
  const Case cases[] = {
      {"a silent board", 0, std::chrono::seconds(3), 2},
      {"twenty reports", kReports, std::chrono::seconds(0), kReports + kReports / 10},
  };
  constexpr int kRounds = 5;
  plug();
  board_->setSubType(0x4301);
  const std::set<std::string> before = tessaly::test::threadIds();
  ASSERT_EQ(IRUSB_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(301) == 2; }));
  const std::set<std::string> thread = tessaly::test::threadsSince(before);
  ASSERT_FALSE(thread.empty());
  tessaly::setClockForTesting(nullptr);  // the real clock, which never jumps: no cap on the wait
  g_irUsbWaits = 0;
  tessaly::platform::setDescriptorWaitObserverForTesting(countIrUsbWait);
  // A first report brings the thread back to a wait that the observer sees.
  ASSERT_TRUE(board_->sendReport({0xFF, 0x50, 0x0A, 0x20, 0x60, 0x14, 0x40, 0x40}));
  ASSERT_TRUE(waitUntil([] { return g_irUsbWaits.load() >= 1; }));
  int sent = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long fewest = -1;
    for (int round = 0; round < kRounds && (fewest < 0 || fewest > c.allowed); ++round) {
      const long wakes = tessaly::test::threadWakes(thread);
      for (int i = 0; i < c.reports; ++i, ++sent) {
        const int waits = g_irUsbWaits.load();
        const std::uint8_t x = static_cast<std::uint8_t>(0x10 + i);
        ASSERT_TRUE(board_->sendReport({0xFF, 0x50, x, 0x20, 0x60, 0x14, 0x40, 0x40}));
        ASSERT_TRUE(waitUntil([waits] { return g_irUsbWaits.load() > waits; }));
      }
      std::this_thread::sleep_for(c.quiet);
      const long made = tessaly::test::threadWakes(thread) - wakes;
      fewest = fewest < 0 ? made : std::min(fewest, made);
    }
    EXPECT_LE(fewest, c.allowed);
  }
  tessaly::platform::setDescriptorWaitObserverForTesting(nullptr);
  tessaly::setClockForTesting(runningClock);
  // Every report, the ones after the silence too, was served.
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[301]IRUSB_PressXYPos8 return nPenStatus(1)") == sent; }));
}

TEST_F(IrUsb, FiveHundredAndOneBadReportsEndItWithoutAStop) {
  plug();
  board_->setSubType(0x4301);
  ASSERT_EQ(IRUSB_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(301) == 2; }));
  const int stops = countSent(kStop);
  const Bytes bad = {0x00, 1, 2, 3, 4, 5, 6, 7};
  // 500 in a row, then a good one: still served, and the count starts again.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(board_->sendReport(bad));
  ASSERT_TRUE(board_->sendReport({0xFF, 0x50, 0x0A, 0x20, 0x60, 0x14, 0x40, 0x40}));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[301]IRUSB_PressXYPos8 return nPenStatus(1)") == 1; }, 5000));
  EXPECT_EQ(statusOf(301), 2) << "500 are not enough";
  for (int i = 0; i < 501; ++i) ASSERT_TRUE(board_->sendReport(bad));
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(301) < 0; }, 5000));
  EXPECT_EQ(countSent(kStop), stops);
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, [301]have no patient on so much error data."), 1);
}

TEST_F(IrUsb, RemovalEndsTheThread) {
  plug();
  board_->setSubType(0x4301);
  ASSERT_EQ(IRUSB_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(301) == 2; }));
  tessaly::sim::unplug(*backend_, id_, *board_);
  EXPECT_TRUE(waitUntil([] { return g_cPool.GetSeq(301) < 0; }, 5000));
}

}  // namespace
