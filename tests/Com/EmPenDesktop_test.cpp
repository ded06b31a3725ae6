// An EM pen on the desktop of a real X server, seen by an independent X
// client: a serial EM board and an EM HID board play the pen's states
// through their receive threads and the touch pipeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Hid/HidScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "sim/EmHidSim.h"
#include "sim/EmSerialSim.h"
#include "sim/SimulatedBoards.h"
#include "support/BoardClock.h"
#include "support/HidLayer.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using namespace pipetest;
using tessaly::sim::EmHidSim;
using tessaly::sim::EmSerialSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::XSeen;
using tessaly::test::Xvfb;

namespace {

void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }
using tessaly::test::statusOf;
int presses(const std::vector<XSeen>& seen, unsigned button) {
  return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                        [&](const XSeen& e) { return e.type == ButtonPress && e.detail == button; }));
}
int releases(const std::vector<XSeen>& seen, unsigned button) {
  return static_cast<int>(std::count_if(
      seen.begin(), seen.end(), [&](const XSeen& e) { return e.type == ButtonRelease && e.detail == button; }));
}

// The pen as a board plays it: counts of hardware type 35's bands.
struct Pen {
  std::function<bool(std::vector<std::uint8_t>)> send;
  std::uint8_t head;
  // Reports that reach the service at once (a serial line's in one write):
  // what a reader the machine made late finds waiting.
  std::function<bool(const std::vector<std::vector<std::uint8_t>>&)> sendTogether;
  std::vector<std::uint8_t> frame(int x, int y, int count) const {
    return {head, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(x >> 8),
            static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8),
            static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE};
  }
  bool report(int x, int y, int count) { return send(frame(x, y, count)); }
};
constexpr int kDown = 22000, kUp = 24000, kSide = 26000, kEraser = 19000;

class EmPenDesktop : public ::testing::TestWithParam<bool> {  // true: HID, false: serial
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    observer_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::Buttons);
    ASSERT_TRUE(observer_->ok());
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    tessaly::setSleepForTesting(cappedSleep);
    if (GetParam()) {
      ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
      // The generic table's EM HID board: its flash holds a calibration whose
      // raw and calibrated units agree.
      for (const auto& kind : tessaly::sim::SimulatedBoards())
        if (std::string(kind.name) == "EmHidBoard") hid_ = std::static_pointer_cast<EmHidSim>(kind.make());
      ASSERT_NE(hid_, nullptr);
      tessaly::sim::plugIn(*backend_, hid_);
      ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
      comNo_ = 601;
      ASSERT_EQ(HID_Scan(0), 0);
      pen_ = Pen{[this](std::vector<std::uint8_t> b) { return hid_->frame(b); }, 0x80,
                 [this](const std::vector<std::vector<std::uint8_t>>& frames) {
                   for (const auto& f : frames)
                     if (!hid_->frame(f)) return false;
                   return true;
                 }};
    } else {
      serial_ = std::make_unique<EmSerialSim>();
      ASSERT_TRUE(serial_->ok());
      comNo_ = 1;
      ASSERT_EQ(EMCOM_Scan(0, serial_->slavePath().c_str(), WIRE_COM, 0), 0);
      pen_ = Pen{[this](std::vector<std::uint8_t> b) { return serial_->sendRaw(b); }, 0x7E,
                 [this](const std::vector<std::vector<std::uint8_t>>& frames) {
                   std::vector<std::uint8_t> all;
                   for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
                   return serial_->sendRaw(all);
                 }};
    }
    const int comNo = comNo_;
    ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }));
  }
  void TearDown() override {
    if (HasFailure() && getenv("DUMP_LOG")) fprintf(stderr, "%s\n", root_.readFile("log/debug_pub.txt").right(20000).constData());
    const int comNo = comNo_;
    const int seq = g_cPool.GetSeq(comNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; });
    if (GetParam()) {
      QXHID_Close();
      tessaly::platform::installHidBackend(nullptr);
    }
    tessaly::setSleepForTesting(nullptr);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    observer_.reset();
  }
  // Several reports in a row, a little apart, as a board sends them.
  void play(int px, int py, int count, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(pen_.report(rawX(px), rawY(py), count));
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
  bool pointerNear(int px, int py) {
    int x = -1, y = -1;
    return waitUntil([&] {
      observer_->pointer(x, y);
      return std::abs(x - px) <= 2 && std::abs(y - py) <= 2;
    });
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  Xvfb xvfb_{"1280x1024x24"};
  std::unique_ptr<XObserver> observer_;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<EmHidSim> hid_;
  std::unique_ptr<EmSerialSim> serial_;
  Pen pen_;
  int comNo_ = 0;
};

TEST_P(EmPenDesktop, TipDownDragsAndTheSecondUpReportReleases) {
  play(300, 200, kDown, 3);
  play(320, 210, kDown, 3);
  EXPECT_TRUE(pointerNear(320, 210));
  ASSERT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 1) == 1; }));
  play(320, 210, kUp, 1);
  observer_->settle(60);
  EXPECT_EQ(releases(observer_->drain(30), 1), 0) << "released on the first up report";
  play(320, 210, kUp, 1);
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return releases(s, 1) == 1; }));
  // Hovering after the stroke moves the pointer, pressing nothing.
  play(500, 400, kUp, 3);
  EXPECT_TRUE(pointerNear(500, 400));
  EXPECT_EQ(presses(observer_->drain(60), 1), 0);
}

TEST_P(EmPenDesktop, SixSideButtonReportsThenUpMakeOneRightClick) {
  play(400, 300, kUp, 2);
  play(400, 300, kSide, 6);
  play(400, 300, kUp, 1);
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 3) == 1 && releases(s, 3) == 1; }));
  EXPECT_EQ(presses(observer_->drain(60), 1), 0);
}

TEST_P(EmPenDesktop, TheSixthEraserReportInARowPressesAndTheSecondUpReportReleases) {
  play(400, 300, kUp, 2);
  // Five eraser reports only count; the sixth switches to the eraser and
  // presses where it is.
  play(400, 300, kEraser, 5);
  observer_->settle(80);
  EXPECT_EQ(presses(observer_->drain(30), 1), 0) << "pressed before the sixth eraser report";
  play(400, 300, kEraser, 1);
  ASSERT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 1) == 1; }));
  EXPECT_TRUE(pointerNear(400, 300));
  // Lifted: the second up report releases.
  play(400, 300, kUp, 2);
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return releases(s, 1) == 1; }));
}

// A reader the machine made late finds the board's reports piled up (on a
// serial line, more than 50 bytes behind the first): each one counts as the
// pen made it, none is passed over to catch up. Six side-button reports
// then up make the right click; six eraser reports press, two up reports
// release.
TEST_P(EmPenDesktop, ReportsALateReaderFindsWaitingAllCount) {
  const int x = rawX(400), y = rawY(300);
  auto times = [&](int count, int n) { return std::vector<std::vector<std::uint8_t>>(n, pen_.frame(x, y, count)); };
  auto joined = [](std::initializer_list<std::vector<std::vector<std::uint8_t>>> parts) {
    std::vector<std::vector<std::uint8_t>> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  ASSERT_TRUE(pen_.sendTogether(joined({times(kUp, 2), times(kSide, 6), times(kUp, 1)})));
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 3) == 1 && releases(s, 3) == 1; }))
      << "no right click";
  observer_->drain(60);
  ASSERT_TRUE(pen_.sendTogether(joined({times(kUp, 2), times(kEraser, 6), times(kUp, 2)})));
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 1) == 1 && releases(s, 1) == 1; }))
      << "the eraser did not press and release";
}

INSTANTIATE_TEST_SUITE_P(Wires, EmPenDesktop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Hid" : "Serial"; });

// The combined EM and IR board (type 7) on the desktop: its EM pen and its IR
// frame arrive on one interface and the arbitration between them is seen on
// X. The runtime clock stands still unless the test moves it, so the
// thread's pen-left timer fires only when asked to.
class CombinedBoardDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    observer_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::Buttons);
    ASSERT_TRUE(observer_->ok());
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    tessaly::setSleepForTesting(cappedSleep);
    // The identification's answer windows run on the real clock.
    tessaly::setClockForTesting(nullptr);
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
    board_ = std::make_shared<EmHidSim>(BOARD_EMIR, 0x29);
    // The generic EM HID board's calibration: raw and calibrated units agree.
    for (const auto& kind : tessaly::sim::SimulatedBoards()) {
      if (std::string(kind.name) != "EmHidBoard") continue;
      auto donor = std::static_pointer_cast<EmHidSim>(kind.make());
      for (int pkg = 64; pkg <= 66; ++pkg) board_->flash().setPackage(pkg, donor->flash().package(pkg));
    }
    tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    ASSERT_EQ(HID_Scan(0), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(601) == 2; }));
    clockNow() = Pub_GetCurrentTimeClick();
    tessaly::setClockForTesting(testClock);
  }
  void TearDown() override {
    if (HasFailure() && getenv("DUMP_LOG")) fprintf(stderr, "%s\n", log().right(30000).constData());
    tessaly::setClockForTesting(nullptr);
    const int seq = g_cPool.GetSeq(601);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([] { return g_cPool.GetSeq(601) < 0; });
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    observer_.reset();
  }
  static std::vector<std::uint8_t> irReport(std::uint8_t state, int x, int y) {
    return {0x01, state, 0x00, static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(x >> 8),
            static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8)};
  }
  // A finger on the IR frame at raw units, lifted (04) where it last was.
  void irAt(int x, int y) {
    ASSERT_TRUE(board_->frame(irReport(0x07, x, y)));
    ++sent_;
    lastIrX_ = x;
    lastIrY_ = y;
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  void irLift() {
    ASSERT_TRUE(board_->frame(irReport(0x04, lastIrX_, lastIrY_)));
    ++sent_;
  }
  void penAt(int x, int y, int count) {
    ASSERT_TRUE(pen_.report(x, y, count));
    ++sent_;
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  // Every report sent so far has been through the thread, so that moving the
  // clock cannot fall between a report's arrival and its time stamp.
  void processed() {
    ASSERT_TRUE(waitUntil([&] {
      const QByteArray com = root_.readFile("log/debug_com.txt");
      return timesLogged(com, "[601]IRMULTHID_PressXYPos return(") + timesLogged(com, "[601]EMCOM_PressXYPos return(") ==
             sent_;
    }));
  }
  // Everything lifted: the thread's pen-left timer runs out.
  void allLifted() {
    processed();
    // The thread's own log line of its pen-left timer.
    const int before = timesLogged(log(), "]Pub_PenLeftBoard, ");
    advance(100);
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "]Pub_PenLeftBoard, ") > before; }));
    observer_->settle(60);
    observer_->drain(10);
  }
  bool pointerNear(int px, int py, int ms = 3000) {
    int x = -1, y = -1;
    return waitUntil(
        [&] {
          observer_->pointer(x, y);
          return std::abs(x - px) <= 2 && std::abs(y - py) <= 2;
        },
        ms);
  }
  QByteArray log() const { return root_.readFile("log/debug_pub.txt") + root_.readFile("log/debug_com.txt"); }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  Xvfb xvfb_{"1280x1024x24"};
  std::unique_ptr<XObserver> observer_;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<EmHidSim> board_;
  Pen pen_{[this](std::vector<std::uint8_t> b) { return board_->frame(b); }, 0x80, {}};
  int lastIrX_ = 0, lastIrY_ = 0;
  int sent_ = 0;
};

TEST_F(CombinedBoardDesktop, SeparateModeAFingerWaitsForItsFifthPointAndThePenForcesTheSwitch) {
  int startX = 0, startY = 0;
  ASSERT_TRUE(observer_->pointer(startX, startY));
  // A finger alone: four points move and press nothing.
  for (int i = 0; i < 4; ++i) irAt(rawX(200 + 10 * i), rawY(200));
  observer_->settle(80);
  EXPECT_EQ(presses(observer_->drain(10), 1), 0);
  int x = 0, y = 0;
  ASSERT_TRUE(observer_->pointer(x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(startX, startY)) << "the frame moved the pointer before its fifth point";
  // The fifth: the held points come back, pressed at the first, dragged on.
  irAt(rawX(240), rawY(200));
  ASSERT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 1) == 1; }));
  EXPECT_TRUE(pointerNear(240, 200));

  // The pen comes down elsewhere: the finger is lifted and the pen writes.
  penAt(rawX(700), rawY(500), kDown);
  penAt(rawX(700), rawY(500), kDown);
  EXPECT_TRUE(observer_->waitFor(
      [](const std::vector<XSeen>& s) { return releases(s, 1) == 1 && presses(s, 1) == 2; }));
  EXPECT_TRUE(pointerNear(700, 500));
  EXPECT_GE(timesLogged(log(), "FORCE Switch !!!!!!!!!, IR -->>> EM"), 1);
  observer_->drain(30);

  // While the pen is the chosen part the finger is refused, near the pen or far.
  irAt(rawX(300), rawY(800));
  irAt(rawX(705), rawY(500));
  penAt(rawX(720), rawY(510), kDown);
  EXPECT_TRUE(pointerNear(720, 510));
  irAt(rawX(300), rawY(800));
  observer_->settle(80);
  ASSERT_TRUE(observer_->pointer(x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(720, 510)) << "a refused IR point moved the pointer";
  const std::vector<XSeen> during = observer_->drain(10);
  EXPECT_EQ(presses(during, 1), 0);
  EXPECT_EQ(releases(during, 1), 0);

  // Everything lifted: undecided again, and a finger is taken after its fifth point.
  penAt(rawX(720), rawY(510), kUp);
  penAt(rawX(720), rawY(510), kUp);
  irLift();
  allLifted();
  for (int i = 0; i < 5; ++i) irAt(rawX(300 + 10 * i), rawY(600));
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 1) == 3; }));
  EXPECT_TRUE(pointerNear(340, 600));
}

TEST_F(CombinedBoardDesktop, CombinedModeDropsAFingerNearAPenThatJustWrote) {
  g_nEMIRTogether = 1;
  struct Row {
    int units;  // from the pen, in X
    int ms;     // after the pen's last report
    bool dropped;
  };
  const Row rows[] = {{999, 199, true}, {-999, 199, true}, {1000, 199, false}, {999, 200, false}};
  int px = 500;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.units) + " units, " + std::to_string(row.ms) + " ms");
    // Each row's dot apart in place and time from the last, so that no two
    // make a double click.
    px += 100;
    advance(3000);
    const int before = presses(observer_->seen(), 1);
    penAt(rawX(px), rawY(400), kDown);
    penAt(rawX(px), rawY(400), kUp);
    penAt(rawX(px), rawY(400), kUp);
    ASSERT_TRUE(observer_->waitFor([&](const std::vector<XSeen>& s) {
      return presses(s, 1) == before + 1 && releases(s, 1) == before + 1;
    }));
    processed();
    advance(row.ms);
    // Ten points of a finger moving down past the pen (all within 999 units
    // of it in Y), then its lift: a finger that is taken presses and drags; a
    // dropped one makes nothing.
    for (int i = 0; i < 10; ++i) irAt(rawX(px) + row.units, rawY(400) - 900 + 200 * i);
    irLift();
    allLifted();
    EXPECT_EQ(presses(observer_->seen(), 1), before + (row.dropped ? 1 : 2));
    ASSERT_EQ(releases(observer_->seen(), 1), presses(observer_->seen(), 1));
  }
}

}  // namespace
