// The OEM multi-touch frame through the real scan and receive thread: an
// OemSim on the virtual HID backend, OEM_Scan connecting it (the other HID
// boards' scan finds nothing there), a clock that moves only when the test
// (or, where a test lets it, a pause) moves it, and the calibration save
// carried out between reads.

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
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/Oem/OemScan.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "sim/OemSim.h"
#include "sim/ReceiveRounds.h"
#include "sim/ReceiveTrace.h"
#include "support/BoardClock.h"
#include "support/HidLayer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessaly::sim::OemSim;
using tessaly::test::waitUntil;

constexpr int kComNo = 601;

std::atomic<int> g_offset{0};
int frozenClock() { return 60000000 + g_offset.load(); }
// Pauses take at most 20 ms of real time; where a test lets them they move
// the clock on by their length, so that the exchanges' windows run out.
std::atomic<bool> g_sleepMovesClock{false};
// Each pause is traced with the pipeline's slow-movement smoothing as it stands.
void clockSleep(int ms) {
  LogToDebugFile(DBG_COM, "trace", 6, "pause %d (smoothing %d)", ms, g_nSlowSmoothLMD);
  if (g_sleepMovesClock) g_offset += std::max(ms, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20)));
}

using tessaly::test::statusOf;

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

Bytes padded(Bytes b, std::size_t len = 64) {
  b.resize(len, 0);
  return b;
}

class OemBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    recorder_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    g_offset = 0;
    g_sleepMovesClock = false;
    tessaly::setClockForTesting(frozenClock);
    tessaly::setSleepForTesting(clockSleep);
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
    board_ = std::make_shared<OemSim>();
  }
  void TearDown() override {
    const int seq = g_cPool.GetSeq(kComNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; });
    board_->setHeartbeat(false);
    if (board_->isPlugged()) tessaly::sim::unplug(*backend_, id_, *board_);
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(pipetest::testClock);
  }

  void plug() {
    id_ = tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  }
  // Plugs the board in and connects it through its scan; its thread runs.
  void connect() {
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_EQ(OEM_Scan(0), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; })) << "thread did not start";
    seq_ = g_cPool.GetSeq(kComNo);
    settle();
  }
  bool ended() { return waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; }); }
  void stop() { __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].nStatus, 1, __ATOMIC_RELEASE); }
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
  tessaly::sim::ReceiveTrace trace_;
  tessaly::platform::RecordingDesktopInput* recorder_ = nullptr;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<OemSim> board_;
  tessaly::platform::HidDeviceId id_ = 0;
  int seq_ = -1;
};

// The other HID boards' scan finds nothing on the node; OEM_Scan registers
// the board with the values of its handshake and flash, and its thread puts
// it into driver mode.
TEST_F(OemBoard, IsFoundByItsOwnScanAndRegisteredFromItsFlash) {
  ASSERT_NO_FATAL_FAILURE(plug());
  EXPECT_EQ(HID_Scan(0), 1);
  EXPECT_EQ(g_cPool.GetSeq(kComNo), -1);
  ASSERT_EQ(OEM_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; }));
  seq_ = g_cPool.GetSeq(kComNo);
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq_];
  EXPECT_EQ(c.comNo, 601);
  EXPECT_EQ(c.baudrate, 254);
  EXPECT_EQ(c.boardType, BOARD_IR_MULTI);
  EXPECT_EQ(c.connectType, WIRE_HID);
  EXPECT_EQ(Bytes(c.firmwareVersion, c.firmwareVersion + 8), (Bytes{0x31, 0x75, 0x20, 0x13, 0x08, 0x01, 0x00, 0x01}));
  EXPECT_EQ(c.CalibratePoints, 50);
  EXPECT_EQ(c.CalibrateOffset, 500);
  EXPECT_EQ(c.CalibrateJump, 1200);
  EXPECT_EQ(c.hDevice, 1);
  EXPECT_STREQ(c.sDeviceName, "0");
  EXPECT_EQ(c.subType, 3175);
  EXPECT_EQ(c.MaxPoints, 10);
  EXPECT_STREQ(c.SN, "3175-OEM12345");
  EXPECT_EQ(std::string(c.BomNo, strnlen(c.BomNo, sizeof c.BomNo)), "BOM-OEM-0001");
  EXPECT_EQ(c.FlashUsedTimes, 1);
  tagHotKeyInfo keys;
  ASSERT_EQ(g_cPool.GetHotkeyInfo(seq_, keys), 0);
  EXPECT_EQ(keys.nHasLeftKey, 1);
  EXPECT_EQ(keys.nHasRightKey, 2);
  EXPECT_EQ(keys.nHasLevelKey, 3);
  // Package 37's points, big-endian; points 15 and 16 are (0, 0).
  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(seq_, cal), 0);
  const int skew[9][2] = {{33000, 32000}, {3000, 2500},   {33000, 2500}, {62000, 2500}, {62000, 32000},
                          {62000, 61000}, {33000, 61000}, {3000, 61000}, {3000, 32000}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(cal.CalPoints[i].x, skew[i][0]) << i;
    EXPECT_EQ(cal.CalPoints[i].y, skew[i][1]) << i;
  }
  for (int i = 9; i < 17; ++i) EXPECT_EQ(cal.CalPoints[i].x | cal.CalPoints[i].y, 0) << i;
  EXPECT_EQ(board_->workModes(), std::vector<int>{1});
  EXPECT_EQ(g_nSlowSmoothLMD, 0) << "the thread turns the slow-movement smoothing off";
}

// Serial numbers end before the first FFh, the last byte before it being the
// terminator; subtype and BOM texts stay within their fields.
TEST_F(OemBoard, SerialNumberAndTextsFromTheirPackages) {
  struct Case {
    const char* name;
    Bytes sn;
    const char* expectedSN;
  };
  Bytes full(30, 'S');
  const Case cases[] = {
      {"ABC, zero, FF", {0x41, 0x42, 0x43, 0x00, 0xFF, 0xFF}, "3175-ABC"},
      {"starts with FF", {0xFF, 0x41}, "3175-"},
      {"no FF in 30 bytes: 29 characters, cut to the SN's room", full, "3175-SSSSSSSSSSSSSSSSSSSSSSSS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sn = c.sn;
    sn.resize(61, 0xFF);
    board_->setPackage(0x21, sn);
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_STREQ(g_cPool.m_stConnectInfo[seq_].SN, c.expectedSN);
    stop();
    ASSERT_TRUE(ended());
    tessaly::sim::unplug(*backend_, id_, *board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
  }

  // Texts without a terminator: 12 subtype and 15 BOM characters at most.
  ASSERT_NO_FATAL_FAILURE(plug());
  board_->setPackage(0x20, Bytes(61, '7'));
  HIDDevice dev;
  ASSERT_GE(dev.OpenHID("0"), 0);
  dev.SetReportLength(OEM_REPORT_LEN);
  static tagBoardInfo board;
  static tagKeyBoardInfo keys;
  std::memset(&board, 'x', sizeof board);
  ASSERT_EQ(OEM_GetFlashInfo(&dev, &board, &keys), 0);
  EXPECT_EQ(std::string(board.acSubType), std::string(12, '7'));
  EXPECT_EQ(std::string(board.bomno), std::string(15, '7'));
  EXPECT_STREQ(board.serialnum, "SSSSSSSSSSSSSSSSSSSSSSSSSSSSS");
  EXPECT_EQ(board.parmnum, 10);
  EXPECT_EQ(board.keytype, 8);
  EXPECT_EQ(board.hardkeynum, 4);
  dev.CloseHID();
}

// The first hotkey comes only from an answer for package 36; its key count
// is clamped to the key table.
TEST_F(OemBoard, FirstHotkeyOnlyFromItsAnswerAndKeyCountClamped) {
  ASSERT_NO_FATAL_FAILURE(plug());
  HIDDevice dev;
  ASSERT_GE(dev.OpenHID("0"), 0);
  dev.SetReportLength(OEM_REPORT_LEN);
  static tagKeyBoardInfo keys;
  std::memset(&keys, 0, sizeof keys);
  ASSERT_EQ(OEM_GetHotkeyInfo(&dev, &keys), 0);
  EXPECT_EQ(keys.nSeqNo[0], 1);
  EXPECT_EQ(keys.X0[0], 0x0102);
  EXPECT_EQ(keys.Y0[0], 0x0304);
  EXPECT_EQ(keys.X1[0], 0x0506);
  EXPECT_EQ(keys.Y1[0], 0x0708);
  EXPECT_EQ(keys.K0[0], 11);
  EXPECT_EQ(keys.K1[0], 12);
  EXPECT_EQ(keys.K3[0], 13);
  EXPECT_EQ(keys.nTotalKeyNum, 3);

  // A touch report read first is no hotkey.
  std::memset(&keys, 0, sizeof keys);
  ASSERT_TRUE(board_->touch({{0, 0x2410, 0x0203, true}}));
  ASSERT_TRUE(waitUntil([&] { return dev.WaitForData(frozenClock() + 1); }));
  EXPECT_EQ(OEM_GetHotkeyInfo(&dev, &keys), 1);
  EXPECT_EQ(keys.nTotalKeyNum, 0);
  EXPECT_EQ(keys.X0[0], 0);

  // 200 keys announced: 150 taken.
  Bytes hotkey = board_->package(0x24);
  hotkey[13] = 200;
  board_->setPackage(0x24, hotkey);
  ASSERT_TRUE(waitUntil([&] { return dev.WaitForData(frozenClock() + 1); }));
  std::uint8_t drain[64];  // the answer left behind
  while (dev.ReadHID(drain, 64) > 0) {
  }
  ASSERT_EQ(OEM_GetHotkeyInfo(&dev, &keys), 0);
  EXPECT_EQ(keys.nTotalKeyNum, MAX_KEYBOARD_KEYS);
  dev.CloseHID();
}

// A flash without the marker: registered with SN "none", no calibration and
// no further package read.
TEST_F(OemBoard, UninitialisedFlashGivesSnNone) {
  board_->setPackage(0x10, {'N', 'O', 'P', 'E'});
  ASSERT_NO_FATAL_FAILURE(connect());
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq_];
  EXPECT_STREQ(c.SN, "none");
  EXPECT_EQ(c.FlashUsedTimes, 0);
  tagCalMapInfo cal;
  g_cPool.GetCalInfo(seq_, cal);
  EXPECT_NE(cal.IsCalibrateOK, 1);
  for (const Bytes& q : board_->received()) {
    if (q.size() > 2 && q[0] == 0xFE && q[1] == 0xB2) {
      EXPECT_EQ(q[2], 0x10) << "read package " << int(q[2]);
    }
  }
}

// Wrong handshake answers: the fifth is the last one read, so a right answer
// after four wrong ones connects and one after five does not; a failed flash
// read leaves the node free too.
TEST_F(OemBoard, FailuresBeforeRegistrationLeaveTheNodeFree) {
  board_->setWrongHandshake(5);
  ASSERT_NO_FATAL_FAILURE(plug());
  EXPECT_EQ(OEM_Scan(0), 1);
  EXPECT_EQ(board_->handshakes(), 1);
  EXPECT_TRUE(logged("get data wrong."));
  EXPECT_TRUE(logged("hid handshake failed."));
  EXPECT_EQ(g_cPool.GetSeq(kComNo), -1);

  board_->setWrongHandshake(4);
  ASSERT_EQ(OEM_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; }));
  seq_ = g_cPool.GetSeq(kComNo);
  stop();
  ASSERT_TRUE(ended());

  board_->setWrongHandshake(0);
  board_->erasePackage(0x23);
  EXPECT_EQ(OEM_Scan(0), 1);
  EXPECT_TRUE(logged("read private parameters failed."));
  EXPECT_TRUE(logged("HID_GetFlashInfo failed."));
  EXPECT_EQ(g_cPool.GetSeq(kComNo), -1);

  // A board with no calibration package is registered without one.
  board_->setPackage(0x23, {10});
  board_->erasePackage(0x25);
  ASSERT_EQ(OEM_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; }));
  seq_ = g_cPool.GetSeq(kComNo);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].FlashUsedTimes, -1);
  EXPECT_TRUE(logged("set calibrate info to pool failed"));
}

// Heartbeats are answered FE A4; another FE report is not.
TEST_F(OemBoard, HeartbeatIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(connect());
  board_->clearReceived();
  ASSERT_TRUE(board_->send({0xFE, 0xA7}));
  ASSERT_TRUE(logged("[601]PressXYPos return(0)"));
  ASSERT_TRUE(board_->heartbeat());
  ASSERT_TRUE(logged("[601]PressXYPos return(10)"));
  ASSERT_TRUE(waitUntil([&] { return board_->heartbeatReplies() == 1; }));
  settle();
  EXPECT_EQ(board_->received(), std::vector<Bytes>{padded({0xFE, 0xA4})});
}

// Touches reach the pipeline, which moves the pointer; 80 ms without a pen
// report lift the pen, not earlier.
TEST_F(OemBoard, TouchesReachThePipelineAndQuietPensAreLifted) {
  ASSERT_NO_FATAL_FAILURE(connect());
  recorder_->clear();
  const int before = occurrences(comLog(), "Pub_PenLeftBoard, ");
  for (int i = 0; i < 4; ++i) {
    if (i > 0) advance(10);
    ASSERT_TRUE(board_->touch({{0, 33000, 32000, true}}));
    ASSERT_TRUE(logged("[601]PressXYPos return(1)", i + 1));
  }
  using tessaly::platform::DesktopEvent;
  EXPECT_TRUE(waitUntil([&] {
    for (const DesktopEvent& e : recorder_->events())
      if (e.kind == DesktopEvent::Kind::Move) return true;
    return false;
  })) << "the pointer did not move";
  settle();
  advance(79);
  settle();
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), before) << "lifted before 80 ms";
  // The pen-down timer's lift (the last data fell due at the same tick).
  advanceAtAPass(1);
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, lastpendownTime:"), 1);
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), before + 1);
}

// A calibration save filed through the request: F0, 37 with the slot's
// points, F1, byte for byte; a refusing board leaves -1 and driver mode.
TEST_F(OemBoard, CalibrationSaveReachesTheFlashAndARefusalIsReported) {
  g_sleepMovesClock = true;
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refusing" : "accepting");
    ASSERT_NO_FATAL_FAILURE(connect());
    tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq_];
    tagPoint pts[17] = {};
    for (int i = 0; i < 15; ++i) pts[i] = {1000 * i + 258, 60000 - 999 * i};
    ASSERT_EQ(g_cPool.SetCalInfo(seq_, 17, pts), 0);
    __atomic_store_n(&slot.nNewCalibrate, 1, __ATOMIC_RELEASE);
    board_->clearReceived();
    board_->setRefuseWrites(refuse);
    ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Start(seq_), 0);
    ASSERT_TRUE(waitUntil([&] { return SaveHIDCalibrateInfoToFlash_Status(seq_) != 1; }, tessaly::test::kLongWaitMs));
    const std::vector<OemSim::Write> writes = board_->writes();
    if (refuse) {
      EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq_), -1);
      ASSERT_EQ(writes.size(), 1u) << "nothing after a refused begin";
      EXPECT_EQ(writes[0].package, 0xF0);
      EXPECT_EQ(board_->workModes(), std::vector<int>{1}) << "back in driver mode";
    } else {
      EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq_), 0);
      ASSERT_EQ(writes.size(), 3u);
      EXPECT_EQ(writes[0].package, 0xF0);
      EXPECT_EQ(writes[0].payload, Bytes(61, 0));
      EXPECT_EQ(writes[2].package, 0xF1);
      EXPECT_EQ(writes[2].payload, Bytes(61, 0));
      EXPECT_EQ(writes[1].package, 0x25);
      Bytes expected(61, 0);
      for (int i = 0; i < 15; ++i) {
        expected[1 + 4 * i] = static_cast<std::uint8_t>(pts[i].x / 256);
        expected[2 + 4 * i] = static_cast<std::uint8_t>(pts[i].x % 256);
        expected[3 + 4 * i] = static_cast<std::uint8_t>(pts[i].y / 256);
        expected[4 + 4 * i] = static_cast<std::uint8_t>(pts[i].y % 256);
      }
      EXPECT_EQ(writes[1].payload, expected);
      EXPECT_EQ(board_->package(0x25), expected);
      EXPECT_TRUE(board_->workModes().empty());
    }
    EXPECT_EQ(statusOf(kComNo), 2) << "a save keeps the board";
    stop();
    ASSERT_TRUE(ended());
    tessaly::sim::unplug(*backend_, id_, *board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
    board_->setRefuseWrites(false);
  }
}

// Six seconds without a report end the thread, which returns the board to
// mode 0.
TEST_F(OemBoard, SilenceEndsTheThread) {
  ASSERT_NO_FATAL_FAILURE(connect());
  board_->clearReceived();
  advance(5999);
  settle();
  EXPECT_EQ(statusOf(kComNo), 2) << "ended at 5999 ms";
  advance(1);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(logged("[601] End(0c67), long time no data!!"));
  EXPECT_EQ(board_->workModes(), std::vector<int>{0});
}

// The thread turns the pipeline's slow-movement smoothing off first, before
// its "Begin" (the pause after it sees it off); a stop pauses 60 ms, then
// puts the board in mode 0, unregisters it and logs the end.
TEST_F(OemBoard, SmoothingOffBeforeBeginAndTheEndStepsInOrder) {
  g_nSlowSmoothLMD = 3;
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(g_nSlowSmoothLMD, 0);
  const std::vector<std::string> start = {"Begin", "pause 0 (smoothing 0)", "[601]Open hid (type:"};
  EXPECT_EQ(tessaly::sim::ReceiveTrace::stepsFrom(QByteArray::fromStdString(comLog()), "Begin", start), start);
  stop();
  ASSERT_TRUE(ended());
  ASSERT_TRUE(logged("[601] End(0c67)"));
  // The work-mode exchange pauses too: its own pauses come between.
  const std::vector<std::string> end = {"[601] Status changed, thread exit(", "pause 60 (", "begin.", "disconnected 601",
                                        "[601] End(0c67)"};
  const std::vector<std::string> steps =
      tessaly::sim::ReceiveTrace::stepsFrom(QByteArray::fromStdString(comLog()), end[0], end);
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 3), std::vector<std::string>(end.begin(), end.begin() + 3));
  EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()), std::vector<std::string>(end.end() - 2, end.end()));
}

// Unplugging ends the thread without waiting for the silence.
TEST_F(OemBoard, UnpluggingEndsTheThread) {
  ASSERT_NO_FATAL_FAILURE(connect());
  tessaly::sim::unplug(*backend_, id_, *board_);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(logged("device lost"));
}

}  // namespace
