// The multi-touch frames' receive threads through the real scan: a
// MultiTouchSim on the virtual HID backend, HID_Scan connecting it and
// starting its thread, a clock that moves only when the test moves it, and
// the device requests carried out between reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/Family/MultiTouch/MultiTouchThread.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "sim/MultiTouchSim.h"
#include "sim/ReceiveRounds.h"
#include "sim/SettledHidBackend.h"
#include "Com/DeviceGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "qtuio/OscTestReceiver.h"
#include "qtuio/QTuioServer.h"
#include "support/BoardClock.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "TestPageView.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessaly::sim::MultiTouchSim;
using tessaly::test::waitUntil;

constexpr int kComNo = 601;

std::atomic<int> g_offset{0};
int frozenClock() { return 50000000 + g_offset.load(); }
std::atomic<tessaly::sim::SettledHidBackend*> g_backend{nullptr};
// Where a test lets them, sleeps move the clock on by their length, so that
// the flash exchanges' time-outs run out; each first waits until every
// report the board sent has reached the service, so a read after it finds
// the board's answer and the pause costs no real time. Elsewhere only the
// test moves the clock, and sleeps take at most 20 ms of real time.
std::atomic<bool> g_sleepMovesClock{false};
void clockSleep(int ms) {
  if (g_sleepMovesClock) {
    if (tessaly::sim::SettledHidBackend* b = g_backend.load()) b->settle(tessaly::test::kWaitMs);
    g_offset += std::max(ms, 0);
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20)));
}

using tessaly::test::statusOf;

Bytes padded(Bytes b, std::size_t len) {
  b.resize(len, 0);
  return b;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class MultiTouchThread : public ::testing::Test {
 protected:
  void SetUp() override {
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    tessaly::platform::installDesktopInput(std::move(input));
    g_offset = 0;
    g_sleepMovesClock = false;
    tessaly::setClockForTesting(frozenClock);
    tessaly::setSleepForTesting(clockSleep);
    auto backend = std::make_unique<tessaly::sim::SettledHidBackend>();
    backend_ = backend.get();
    g_backend = backend_;
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
  }
  void TearDown() override {
    const int seq = g_cPool.GetSeq(kComNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; });
    if (board_) {
      board_->setHeartbeat(false);
      if (board_->isPlugged()) unplugBoard();
    }
    QXHID_Close();
    g_backend = nullptr;
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(pipetest::testClock);
  }

  // Plugs a frame in and connects it through the scan; its thread runs.
  void connect(int boardType, std::uint32_t date) {
    board_ = std::make_shared<MultiTouchSim>(boardType, date);
    id_ = backend_->plug(board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    ASSERT_EQ(HID_Scan(0), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; })) << "thread did not start";
    seq_ = g_cPool.GetSeq(kComNo);
    settle();
  }
  void unplugBoard() {
    tessaly::sim::unplug(*backend_, id_, *board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
  }
  bool ended() { return waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; }); }
  void advance(int ms) { g_offset += ms; }
  // The thread has gone round on the clock's new value, still running.
  void settle() { EXPECT_TRUE(tessaly::sim::ReceiveRounds::wentRound(kComNo)) << "the thread did not go round"; }
  // Moves the clock as a pass of the thread begins, and lets that pass end:
  // for a tick at which both pen-left timers fall due.
  void advanceAtAPass(int ms) {
    EXPECT_TRUE(tessaly::sim::ReceiveRounds::moveClockAtAPass(kComNo, [ms] { g_offset += ms; }))
        << "the thread did not go round";
  }
  std::string comLog() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }
  bool logged(const std::string& what, int times = 1) {
    return waitUntil([&] { return occurrences(comLog(), what) >= times; });
  }

  tessaly::test::TempAppRoot root_{7};
  pipetest::PipelineSettings settings_;
  tessaly::sim::ReceiveRounds rounds_;
  tessaly::sim::SettledHidBackend* backend_ = nullptr;
  std::shared_ptr<MultiTouchSim> board_;
  tessaly::platform::HidDeviceId id_ = 0;
  int seq_ = -1;
};

struct HeartbeatCase {
  int boardType;
  std::uint32_t date;
  int answerLen;  // 0: no answer
};

class MultiTouchHeartbeat : public MultiTouchThread, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(MultiTouchHeartbeat, IsAnsweredByTypeAndFirmwareDate) {
  const HeartbeatCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect(c.boardType, c.date));
  board_->clearReceived();
  ASSERT_TRUE(board_->heartbeat());
  ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(10)"));
  settle();
  const std::vector<Bytes> got = board_->received();
  if (c.answerLen == 0) {
    EXPECT_TRUE(got.empty());
  } else {
    EXPECT_EQ(got, (std::vector<Bytes>{padded({0x02, 0x03, 0x00}, c.answerLen)}));
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, MultiTouchHeartbeat,
                         ::testing::Values(HeartbeatCase{8, 0x20120730, 0}, HeartbeatCase{8, 0x20120731, 64},
                                           HeartbeatCase{13, 0x20120731, 64}, HeartbeatCase{9, 0x20100101, 32},
                                           HeartbeatCase{14, 0x20100101, 32}, HeartbeatCase{15, 0x20100101, 64}));

// CCD and capacitive frames send 32- and 64-byte reports alike: every one is
// read in whole 32-byte pieces, a 64-byte report whose data sit in either half
// is decoded once, each heartbeat is answered once, and a report of another
// length is dropped and counted without shifting the ones after it.
struct ReportSizeCase {
  int boardType;
  int ownSize;
  int dataHalf;
  int answerLen;
};

class MultiTouchReportSizes : public MultiTouchThread, public ::testing::WithParamInterface<ReportSizeCase> {};

TEST_P(MultiTouchReportSizes, EveryReportIsDecodedOnce) {
  const ReportSizeCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect(c.boardType, 0x20120901));
  board_->setOwnReportSize(c.ownSize, c.dataHalf);
  board_->clearReceived();
  ASSERT_TRUE(board_->heartbeat());
  ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(10)"));
  ASSERT_TRUE(board_->touch({{0, 1000, 1000, true}}));
  ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(1)"));
  // Odd lengths between the reports: dropped, and the next report still
  // starts a piece.
  ASSERT_TRUE(board_->sendInput(padded({0x02, 0x03}, 48)));
  ASSERT_TRUE(board_->sendInput(padded({0x01}, 16)));
  ASSERT_TRUE(board_->heartbeat());
  ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(10)", 2));
  settle();
  const std::string log = comLog();
  EXPECT_EQ(occurrences(log, "report of 48 bytes (not 32 or 64) dropped, 1 dropped so far"), 1);
  EXPECT_EQ(occurrences(log, "report of 16 bytes"), 0) << "logged at the first and every 100th";
  EXPECT_EQ(occurrences(log, "IRMULTHID_PressXYPos return(10)"), 2);
  EXPECT_EQ(occurrences(log, "IRMULTHID_PressXYPos return("), 3) << "a piece decoded twice or a half decoded";
  EXPECT_EQ(board_->received(), (std::vector<Bytes>(2, padded({0x02, 0x03, 0x00}, c.answerLen))));
}

INSTANTIATE_TEST_SUITE_P(Frames, MultiTouchReportSizes,
                         ::testing::Values(ReportSizeCase{9, 32, 0, 32}, ReportSizeCase{9, 64, 0, 32},
                                           ReportSizeCase{9, 64, 1, 32}, ReportSizeCase{14, 64, 1, 32},
                                           ReportSizeCase{15, 64, 0, 64}, ReportSizeCase{15, 32, 0, 64}));

// The CCD frames switch work modes only from a firmware dated after
// 2012-08-15; the others always.
TEST_F(MultiTouchThread, CcdDriverModeByFirmwareDate) {
  struct Case {
    int boardType;
    std::uint32_t date;
    bool switches;
  };
  const Case cases[] = {{14, 0x20120815, false}, {14, 0x20120816, true}, {9, 0x20120816, true}, {15, 0x20100101, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.boardType << " date " << std::hex << c.date);
    ASSERT_NO_FATAL_FAILURE(connect(c.boardType, c.date));
    const std::vector<int> atStart = board_->workModes();
    EXPECT_EQ(!atStart.empty() && atStart.back() == 3, c.switches);
    board_->clearReceived();
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(ended());
    EXPECT_EQ(board_->workModes(), c.switches ? std::vector<int>{2} : std::vector<int>{});
    ASSERT_NO_FATAL_FAILURE(unplugBoard());
  }
}

// A lifted-only report (result 3): the CCD thread lifts every pen at once,
// the capacitive one leaves it to its timer, 80 ms after the last pen-down.
TEST_F(MultiTouchThread, LiftedReportLiftsAtOnceOnCcdOnlyCapacitiveWaitsEightyMilliseconds) {
  ASSERT_NO_FATAL_FAILURE(connect(BOARD_LXCCD_MULTI, 0x20100101));
  ASSERT_TRUE(board_->touch({{0, 1000, 1000, true}}));
  ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(1)"));
  ASSERT_TRUE(board_->touch({{0, 1000, 1000, false}}));
  ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(3)"));
  EXPECT_TRUE(logged("Pub_PenLeftBoard, get PEN_LEFTUP"));
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(ended());
  ASSERT_NO_FATAL_FAILURE(unplugBoard());

  const int before = occurrences(comLog(), "Pub_PenLeftBoard, ");
  ASSERT_NO_FATAL_FAILURE(connect(BOARD_CAP, 0x20100101));
  ASSERT_TRUE(board_->touch({{0, 1000, 1000, true}}));
  ASSERT_TRUE(logged("[601]IRMULTHID_PressXYPos return(1)", 2));
  ASSERT_TRUE(board_->touch({{0, 1000, 1000, false}}));
  ASSERT_TRUE(logged("[601]IRMULTHID_PressXYPos return(3)", 2));
  settle();
  advance(79);
  settle();
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), before) << "lifted before 80 ms";
  advanceAtAPass(1);
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, lastpendownTime:"), 1);
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), before + 1);
}

// Both pen-left timers of each frame family: nothing one millisecond before
// its limit (80 ms for the IR multi-touch and capacitive frames, 40 ms for the
// CCD frames), the lift with the family's own line at the limit.
TEST_F(MultiTouchThread, PenLeftTimerOfEachFamily) {
  struct Row {
    int boardType;
    int limitMs;
    const char* line;
  };
  const Row rows[] = {{BOARD_IR_MULTI, 80, "Pub_PenLeftBoard, lastpendownTime:"},
                      {BOARD_LXCCD, 40, "Pub_PenLeftBoard, activetime["},
                      {BOARD_LXCCD_MULTI, 40, "Pub_PenLeftBoard, activetime["},
                      {BOARD_CAP, 80, "Pub_PenLeftBoard, lastpendownTime:"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.boardType);
    ASSERT_NO_FATAL_FAILURE(connect(row.boardType, 0x20120901));
    const int liftsBefore = occurrences(comLog(), "Pub_PenLeftBoard, ");
    const int touchesBefore = occurrences(comLog(), "IRMULTHID_PressXYPos return(1)");
    ASSERT_TRUE(board_->touch({{0, 1000, 1000, true}}));
    ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(1)", touchesBefore + 1));
    const int lines = occurrences(comLog(), row.line);
    settle();
    advance(row.limitMs - 1);
    settle();
    EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), liftsBefore) << "lifted before " << row.limitMs << " ms";
    advanceAtAPass(1);
    EXPECT_EQ(occurrences(comLog(), row.line), lines + 1);
    EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), liftsBefore + 1);
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(ended());
    ASSERT_NO_FATAL_FAILURE(unplugBoard());
  }
}

// A calibration save filed as the pen leaves, on a board quiet for longer than
// its silence limit: the IR multi-touch and capacitive threads wait for the
// save and carry it out; the CCD thread ends regardless and the save stays
// filed. The save is filed on the thread itself, by a test page that hears
// the lift, so it lands between the pass's requests and its silence look.
TEST_F(MultiTouchThread, SilenceWaitsForAPendingCalibrationSaveExceptOnCcdFrames) {
  struct Row {
    int boardType;
    bool waits;
  };
  const Row rows[] = {{BOARD_IR_MULTI, true}, {BOARD_LXCCD, false}, {BOARD_LXCCD_MULTI, false}, {BOARD_CAP, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.boardType);
    ASSERT_NO_FATAL_FAILURE(connect(row.boardType, 0x20120901));
    tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq_];
    slot.FlashUsedTimes = 4;
    __atomic_store_n(&slot.nNewCalibrate, 1, __ATOMIC_RELEASE);
    tessaly::test::testMode(kComNo);
    QObject page;
    std::atomic<int> filed{0};
    const int seq = seq_;
    QObject::connect(
        &PUB_SS, &PUBComClass::PenLeftBoard, &page,
        [&filed, seq](int comNo) {
          if (comNo == kComNo && filed.fetch_add(1) == 0) SaveHIDCalibrateInfoToFlash_Start(seq);
        },
        Qt::DirectConnection);
    const int silentEnds = occurrences(comLog(), "long time no data!!");
    const int touches = occurrences(comLog(), "IRMULTHID_PressXYPos return(1)");
    ASSERT_TRUE(board_->touch({{0, 1000, 1000, true}}));
    ASSERT_TRUE(logged("IRMULTHID_PressXYPos return(1)", touches + 1));
    settle();
    board_->flash().clearLog();
    advance(6000);
    ASSERT_TRUE(waitUntil([&] { return filed.load() > 0; })) << "no lift";
    if (row.waits) {
      ASSERT_TRUE(waitUntil(
          [&] { return g_cPool.GetSeq(kComNo) < 0 || SaveHIDCalibrateInfoToFlash_Status(seq) == 0; },
          tessaly::test::kLongWaitMs))
          << "the save was not carried out";
      const bool running = statusOf(kComNo) == 2;
      EXPECT_TRUE(running) << "ended while a save was pending";
      EXPECT_EQ(occurrences(comLog(), "long time no data!!"), silentEnds);
      if (running) {
        EXPECT_EQ(board_->flash().writes(), (std::vector<int>{0x51, 64, 65, 66, 0x50}));
        __atomic_store_n(&slot.nStatus, 1, __ATOMIC_RELEASE);
      }
    } else {
      EXPECT_TRUE(logged("long time no data!!", silentEnds + 1));
    }
    EXPECT_EQ(filed.load(), 1) << "the lift came once, before the silence";
    ASSERT_TRUE(ended());
    if (!row.waits) {
      EXPECT_TRUE(board_->flash().writes().empty()) << "a CCD thread saved after its silence";
    }
    ASSERT_NO_FATAL_FAILURE(unplugBoard());
  }
}

// Silence ends the thread after more than 5999 ms.
TEST_F(MultiTouchThread, SilenceEndsTheThread) {
  ASSERT_NO_FATAL_FAILURE(connect(BOARD_IR_MULTI, 0x20120731));
  advance(5999);
  settle();
  EXPECT_EQ(statusOf(kComNo), 2) << "ended at 5999 ms";
  advance(1);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(logged("] End(0c67), long time no data!!"));
}

// A calibration save filed through the request reaches the frame's flash as
// one write transaction; a refusing firmware leaves -1 on every frame type,
// so the calibration window learns that nothing was saved.
TEST_F(MultiTouchThread, CalibrationSaveReachesTheFlashAndAFailureIsReported) {
  g_sleepMovesClock = true;
  for (int type : {BOARD_IR_MULTI, BOARD_LXCCD_MULTI, BOARD_CAP}) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (refuse ? " refusing" : ""));
      ASSERT_NO_FATAL_FAILURE(connect(type, 0x20120901));
      tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq_];
      slot.FlashUsedTimes = 4;
      __atomic_store_n(&slot.nNewCalibrate, 1, __ATOMIC_RELEASE);
      board_->flash().clearLog();
      board_->flash().setRefuseWrites(refuse);
      ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Start(seq_), 0);
      ASSERT_TRUE(waitUntil([&] { return SaveHIDCalibrateInfoToFlash_Status(seq_) != 1; }, tessaly::test::kLongWaitMs));
      if (refuse) {
        EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq_), -1);
      } else {
        EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq_), 0);
        EXPECT_EQ(board_->flash().writes(), (std::vector<int>{0x51, 64, 65, 66, 0x50}));
        EXPECT_EQ(board_->flash().package(64)[0], 5);
      }
      EXPECT_EQ(board_->workModes().back(), 3) << "back in driver mode";
      __atomic_store_n(&slot.nStatus, 1, __ATOMIC_RELEASE);
      ASSERT_TRUE(ended());
      ASSERT_NO_FATAL_FAILURE(unplugBoard());
    }
  }
}

// Sleep and auto-calibration parameters (IR multi-touch frames), byte for byte.
TEST_F(MultiTouchThread, SleepAndAutoCalibrationParametersReachTheFlash) {
  g_sleepMovesClock = true;
  for (int type : {BOARD_IR_MULTI, BOARD_IR_MULTI2}) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (refuse ? " refusing" : ""));
      ASSERT_NO_FATAL_FAILURE(connect(type, 0x20120901));
      board_->flash().clearLog();
      board_->flash().setRefuseWrites(refuse);
      const int sleep[3] = {0x0102, 300, 7};
      HIDSleepParmWrite_Start(sleep);
      ASSERT_TRUE(waitUntil([] { return HIDSleepParmWrite_Status() != 1; }, tessaly::test::kLongWaitMs));
      EXPECT_EQ(HIDSleepParmWrite_Status(), refuse ? -1 : 0);
      tagPoint pts[17];
      pipetest::identityCalibration(pts);
      tagAutoCaliParamInfo info{};
      HIDAutoCaliParamWrite_Start(pts, info);
      ASSERT_TRUE(waitUntil([] { return HIDAutoCaliParamWrite_Status() != 1; }, tessaly::test::kLongWaitMs));
      EXPECT_EQ(HIDAutoCaliParamWrite_Status(), refuse ? -1 : 0);
      if (!refuse) {
        const Bytes p37 = board_->flash().package(37);
        EXPECT_EQ(Bytes(p37.begin(), p37.begin() + 6), (Bytes{0x02, 0x01, 0x2C, 0x01, 0x07, 0x00}));
        const Bytes p38 = board_->flash().package(38);
        EXPECT_EQ(p38[0] | (p38[1] << 8), info.nkx);
        EXPECT_EQ(p38[2] | (p38[3] << 8), info.xoffset);
        EXPECT_EQ(p38[4] | (p38[5] << 8), info.nky);
        EXPECT_EQ(p38[6] | (p38[7] << 8), info.yoffset);
      }
      __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE);
      ASSERT_TRUE(ended());
      ASSERT_NO_FATAL_FAILURE(unplugBoard());
    }
  }
}

TEST_F(MultiTouchThread, SideGainsAreSentOnceWithoutAnAnswer) {
  int saved[8];
  std::memcpy(saved, g_com_anBulkSideGains, sizeof saved);
  ASSERT_NO_FATAL_FAILURE(connect(BOARD_IR_MULTI2, 0x20120901));
  board_->clearReceived();
  int gains[8] = {3, 4, 5, 6, 300, 1, 2, 513};
  ASSERT_EQ(IRMULTHID_BulkSendIncrCmdStart(gains), 0);
  ASSERT_TRUE(waitUntil([] { return IRMULTHID_BulkSetIncr_Status() != 1; }));
  EXPECT_EQ(IRMULTHID_BulkSetIncr_Status(), 0);
  settle();
  EXPECT_EQ(board_->received(),
            (std::vector<Bytes>{padded({0x05, 0x07, 0x03, 0x04, 0x05, 0x06, 0x2C, 0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02}, 64)}));
  std::memcpy(g_com_anBulkSideGains, saved, sizeof saved);
}

// The process-wide requests each frame family takes between reads: the
// capacitive sensitivity only on capacitive frames, the side gains only on
// the IR multi-touch ones. A frame that does not take one leaves it filed
// however often its thread goes round.
TEST_F(MultiTouchThread, EachFrameTakesOnlyItsOwnProcessWideRequests) {
  struct Row {
    int boardType;
    bool sensitivity;
    bool sideGains;
  };
  const Row rows[] = {{BOARD_IR_MULTI, false, true},
                      {BOARD_LXCCD, false, false},
                      {BOARD_LXCCD_MULTI, false, false},
                      {BOARD_CAP, true, false}};
  int saved[8];
  std::memcpy(saved, g_com_anBulkSideGains, sizeof saved);
  int gains[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.boardType);
    ASSERT_NO_FATAL_FAILURE(connect(row.boardType, 0x20120901));
    ASSERT_EQ(CAPHIDAdjustLMD_Start(1, 128), 0);
    ASSERT_EQ(IRMULTHID_BulkSendIncrCmdStart(gains), 0);
    settle();
    settle();
    EXPECT_EQ(CAPHIDAdjustLMD_Status() == 0, row.sensitivity);
    EXPECT_EQ(IRMULTHID_BulkSetIncr_Status() != 1, row.sideGains);
    g_com_nCapSetLMDStatus.store(0);
    g_com_nBulkSendIncrCmd.store(0);
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(ended());
    ASSERT_NO_FATAL_FAILURE(unplugBoard());
  }
  std::memcpy(g_com_anBulkSideGains, saved, sizeof saved);
}

TEST_F(MultiTouchThread, CapacitiveSensitivityIsOneWriteAndTheWordBecomesZero) {
  ASSERT_NO_FATAL_FAILURE(connect(BOARD_CAP, 0x20100101));
  board_->flash().clearLog();
  ASSERT_EQ(CAPHIDAdjustLMD_Start(2, 128), 0);
  ASSERT_TRUE(waitUntil([] { return CAPHIDAdjustLMD_Status() == 0; }));
  settle();
  const std::vector<int> writes = board_->flash().writes();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), 161), 1);
}

// TUIO end to end: the real scan and thread of an IR multi-touch frame with
// a calibration that is not the identity, TUIO on towards a receiver on
// loopback. In every frame the alive set is exactly the touching fingers, each
// finger keeps its session id from down to lift, positions are the calibrated
// ones / 65535; a board being calibrated gives its contacts to the pipeline.
class MultiTouchTuio : public MultiTouchThread, public ::testing::WithParamInterface<MultiTouchSim::Layout> {
 protected:
  void SetUp() override {
    MultiTouchThread::SetUp();
    savedTuio_ = g_stTUIOParam;
    ASSERT_TRUE(rx_.isBound());
  }
  void TearDown() override {
    g_com_clsTuioServer.stopServer();
    g_stTUIOParam = savedTuio_;
    MultiTouchThread::TearDown();
  }
  void startTuio() {
    g_stTUIOParam.enabletuio = 1;
    g_com_clsTuioServer.startServer("127.0.0.1", rx_.port());
    OscDatagram d;
    ASSERT_TRUE(rx_.receive(d));
    ASSERT_TRUE(rx_.receive(d));
  }
  // One report of the fingers; the frame it gives.
  OscDatagram frame(const std::vector<MultiTouchSim::Finger>& fingers) {
    rx_.receiveAll(20);
    EXPECT_TRUE(board_->touch(fingers));
    OscDatagram d;
    EXPECT_TRUE(nextCursorFrame(d)) << "no TUIO frame";
    return d;
  }
  // The next cursor frame: a frame that starts a new second of the session
  // clock is followed by an object bundle, which is passed over.
  bool nextCursorFrame(OscDatagram& d) {
    do {
      if (!rx_.receive(d)) return false;
    } while (d.profile() != "/tuio/2Dcur");
    return true;
  }
  // Cursor frames arriving within quietMs.
  std::size_t cursorFramesWithin(int quietMs) {
    std::size_t n = 0;
    for (const OscDatagram& g : rx_.receiveAll(quietMs)) n += g.profile() == "/tuio/2Dcur" ? 1 : 0;
    return n;
  }
  std::pair<float, float> calibrated(int x, int y) const {
    tagPoint out{0, 0};
    Pub_PureMap(kComNo, tagPoint{x, y}, out);
    return {out.x / 65535.0f, out.y / 65535.0f};
  }

  OscTestReceiver rx_;
  tagTUIOParam savedTuio_{};
};

TEST_P(MultiTouchTuio, AliveSetIsExactlyTheTouchingFingers) {
  board_ = nullptr;
  auto sim = std::make_shared<MultiTouchSim>(BOARD_IR_MULTI, 0x20120731);
  // The active area is the middle half of the calibrated one.
  const int half[9][2] = {{32768, 32768}, {17408, 17408}, {32768, 17408}, {48128, 17408}, {48128, 32768},
                          {48128, 48128}, {32768, 48128}, {17408, 48128}, {17408, 32768}};
  sim->storeCalibration(half);
  sim->setLayout(GetParam());
  board_ = sim;
  id_ = backend_->plug(board_);
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  ASSERT_EQ(HID_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; }));
  seq_ = g_cPool.GetSeq(kComNo);
  ASSERT_NO_FATAL_FAILURE(startTuio());
  using F = MultiTouchSim::Finger;
  const F a{0, 20000, 30000, true}, b{1, 40000, 50000, true}, c{2, 30000, 10000, true};
  auto lifted = [](F f) {
    f.down = false;
    return f;
  };

  // A and B down, A lifted first: B keeps its session.
  OscDatagram d = frame({a, b});
  ASSERT_EQ(d.alive().size(), 2u);
  const int sa = d.alive()[0], sb = d.alive()[1];
  auto sets = d.all("set");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]->intArg(1), sa);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), calibrated(a.x, a.y).first);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(3), calibrated(a.x, a.y).second);
  EXPECT_NE(sets[0]->floatArg(2), a.x / 65535.0f);
  int fseq = d.fseq();
  d = frame({lifted(a), b});
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{sb}));
  EXPECT_GT(d.fseq(), fseq);
  fseq = d.fseq();
  d = frame({lifted(b)});
  EXPECT_TRUE(d.alive().empty());

  // Three fingers, the middle one lifted: the outer two keep their sessions.
  d = frame({a, b, c});
  ASSERT_EQ(d.alive().size(), 3u);
  const std::vector<int32_t> three = d.alive();
  EXPECT_GT(three[0], sb) << "a new touch is a new session";
  d = frame({a, lifted(b), c});
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{three[0], three[2]}));
  const F moved{0, 24000, 30000, true};
  d = frame({moved, c});
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{three[0], three[2]}));
  ASSERT_EQ(d.all("set").size(), 1u);
  EXPECT_EQ(d.all("set")[0]->intArg(1), three[0]);
  EXPECT_FLOAT_EQ(d.all("set")[0]->floatArg(2), calibrated(moved.x, moved.y).first);
  d = frame({lifted(moved), lifted(c)});
  EXPECT_TRUE(d.alive().empty());
  EXPECT_GT(d.fseq(), fseq);

  // A board being calibrated gives its contacts to the pipeline, not to TUIO.
  ASSERT_EQ(Pub_StartCalibrate(kComNo), 0);
  rx_.receiveAll(20);
  ASSERT_TRUE(board_->touch({a}));
  ASSERT_TRUE(logged("[601]IRMULTHID_PressXYPos return(1)", 6));
  for (const OscDatagram& g : rx_.receiveAll(150)) EXPECT_TRUE(g.alive().empty()) << "a cursor while calibrating";
  Pub_EndCalibrate(kComNo);
}

// A board that stops reporting while fingers touch: its pen-left timer (80 ms
// after the last pen-down) ends its cursors with a frame whose alive set no
// longer holds them; and a thread that ends (stop, silence, unplug) ends the
// cursors still alive.
TEST_P(MultiTouchTuio, PenLeftTimerAndTheThreadsEndEndTheBoardsCursors) {
  ASSERT_NO_FATAL_FAILURE(connect(BOARD_IR_MULTI, 0x20120731));
  board_->setLayout(GetParam());
  ASSERT_NO_FATAL_FAILURE(startTuio());
  using F = MultiTouchSim::Finger;
  OscDatagram d = frame({F{0, 20000, 30000, true}, F{1, 40000, 50000, true}});
  ASSERT_EQ(d.alive().size(), 2u);
  settle();
  advance(79);
  settle();
  EXPECT_EQ(cursorFramesWithin(50), 0u) << "ended before 80 ms";
  advance(1);
  ASSERT_TRUE(nextCursorFrame(d)) << "no frame at the pen-left timer";
  EXPECT_TRUE(d.alive().empty());

  d = frame({F{2, 30000, 10000, true}});
  ASSERT_EQ(d.alive().size(), 1u);
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(nextCursorFrame(d)) << "no frame at the thread's end";
  EXPECT_TRUE(d.alive().empty());
  ASSERT_TRUE(ended());
}

INSTANTIATE_TEST_SUITE_P(Layouts, MultiTouchTuio,
                         ::testing::Values(MultiTouchSim::Layout::Packed, MultiTouchSim::Layout::AtIdSlot));

}  // namespace
