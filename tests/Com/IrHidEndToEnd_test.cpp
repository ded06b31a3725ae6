// IR whiteboards on HID end to end: the simulated whiteboard plugged into the
// virtual HID backend, the real HID monitor thread, the real device scan (HID
// only) and the board's receive thread, with the desktop input on a private
// Xvfb. Also the receive thread alone (started the way the scan starts it)
// for its heartbeat, pen-left, pen-mode and ending rules.
//
// Time: the clock is the real monotonic clock plus an offset that a test
// moves on to play long windows (the 6 s silence) at once; sleeps are real but
// capped, so the scan's 8 s pause and the 250 ms settling waits stay short.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>

#include "../Pub/PipelineTestSupport.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/ReceiveRounds.h"
#include "sim/ReceiveTrace.h"
#include "sim/SimulatedDevice.h"
#include "support/BoardClock.h"
#include "support/EndingThread.h"
#include "support/HidLayer.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using namespace pipetest;
using tessaly::platform::VirtualHidBackend;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::test::TempAppRoot;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kComNo = 601;  // HID node 0

std::atomic<int> g_offset{0};
// Non-zero: the reading the clock stands at while a player's gesture is on its
// way (a player starved between two reports must not be taken for a pen that left).
std::atomic<int> g_heldAt{0};
int e2eClock() {
  using namespace std::chrono;
  const int held = g_heldAt.load();
  if (held != 0) return held;
  return 10000000 + static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() %
                                     100000000) +
         g_offset.load();
}
void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }

using tessaly::test::waitUntil;

using tessaly::test::statusOf;

bool starts(const Bytes& r, std::initializer_list<int> head) {
  if (r.size() < head.size()) return false;
  int i = 0;
  for (int b : head)
    if (r[i++] != b) return false;
  return true;
}
int countStarting(const std::vector<Bytes>& all, std::initializer_list<int> head) {
  int n = 0;
  for (const Bytes& r : all)
    if (starts(r, head)) ++n;
  return n;
}

// Calibration packages 64..66 whose standard points fall on 2048 and 63488:
// raw and calibrated units agree, so a raw point maps onto the pixel it names.
void storeIdentityCalibration(tessaly::sim::SimulatedFlash& flash) {
  tagPoint pts[CALIBRATE_POINT_NUM];
  identityCalibration(pts);
  Bytes c0(60, 0), c1(60, 0), c2(60, 0);
  c0[0] = 5;
  auto put = [](Bytes& b, std::size_t at, const tagPoint& p) {
    b[at] = static_cast<std::uint8_t>(p.x / 256);
    b[at + 1] = static_cast<std::uint8_t>(p.x % 256);
    b[at + 2] = static_cast<std::uint8_t>(p.y / 256);
    b[at + 3] = static_cast<std::uint8_t>(p.y % 256);
  };
  for (int i = 0; i < 5; ++i) put(c0, 1 + 4 * i, pts[i]);
  for (int i = 0; i < 6; ++i) put(c1, 4 * i, pts[5 + i]);
  for (int i = 0; i < 6; ++i) put(c2, 4 * i, pts[11 + i]);
  flash.setPackage(64, c0);
  flash.setPackage(65, c1);
  flash.setPackage(66, c2);
}

// The virtual HID backend with the real monitor thread, a whiteboard plugged
// into node 0, the test clock and capped sleeps.
class IrHidBoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offset = 0;
    g_heldAt = 0;
    tessaly::setClockForTesting(e2eClock);
    tessaly::setSleepForTesting(cappedSleep);
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
    board_ = std::make_shared<IrHidWhiteboardSim>();
    storeIdentityCalibration(board_->flash());
    id_ = tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    g_ncomIRHIDPenStatus = -1;
  }
  void TearDown() override {
    // Whatever a test left running ends before its objects go.
    const int seq = g_cPool.GetSeq(kComNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    thread_.end();
    waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; });
    board_->setHeartbeat(false);
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);  // the pipeline settings restore theirs
    g_ncomIRHIDPenStatus = -1;
  }

  // Registers the board as the scan does and starts its receive thread.
  void startThread() {
    tagConnectInfo c = boardRecord(kComNo, 0, "IRHID-E2E");
    c.nStatus = 0;
    snprintf(c.sDeviceName, sizeof c.sDeviceName, "0");
    ASSERT_EQ(connectFromScanThread(c), 0);
    const int seq = g_cPool.GetSeq(kComNo);
    ASSERT_GE(seq, 0);
    tagConnectInfo* record = &g_cPool.m_stConnectInfo[seq];
    thread_.start([this, record] { result_ = IRHID_ThreadFn(record); });
    ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; })) << "thread did not start";
  }
  bool threadEnded(int timeoutMs = 3000) {
    if (!waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; }, timeoutMs)) return false;
    thread_.join();
    return true;
  }

  std::string comLog() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }
  // The thread's closing line names the board's subtype in hex.
  static std::string silenceLine(int subType) {
    char text[64];
    snprintf(text, sizeof text, "[601] End(%04x), long time no data!!", subType);
    return text;
  }
  static int subTypeOf(int comNo) {
    const int seq = g_cPool.GetSeq(comNo);
    return seq < 0 ? -1 : g_cPool.m_stConnectInfo[seq].subType;
  }
  static int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<IrHidWhiteboardSim> board_;
  tessaly::platform::HidDeviceId id_ = 0;
  int result_ = -1;
  // The board's receive thread, ended by its stop request. A thread whose
  // driver mode is refused runs its whole exchange (its reply windows, some
  // 10 s) before it ends: long work's bound.
  tessaly::test::EndingThread thread_{"the receive thread",
                                      [] {
                                        const int seq = g_cPool.GetSeq(kComNo);
                                        if (seq >= 0)
                                          __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
                                      },
                                      tessaly::test::kLongWaitMs};
};

// ---- The receive thread alone (recording desktop input) -------------------

class IrHidThread : public IrHidBoardFixture {
 protected:
  void SetUp() override {
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    recorder_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    IrHidBoardFixture::SetUp();
  }
  int count(tessaly::platform::DesktopEvent::Kind kind) const {
    int n = 0;
    for (const auto& e : recorder_->events())
      if (e.kind == kind && e.button == tessaly::platform::MouseButton::Left) ++n;
    return n;
  }
  int presses() const { return count(tessaly::platform::DesktopEvent::Kind::Press); }
  int releases() const { return count(tessaly::platform::DesktopEvent::Kind::Release); }

  tessaly::platform::RecordingDesktopInput* recorder_ = nullptr;
};

// A stop asked for before the thread opens its board is not overwritten by
// the thread marking itself running, and the board is never put in driver
// mode only to be taken out of it again: nothing is said to it.
TEST_F(IrHidThread, StopRequestedDuringStartIsHonoured) {
  tagConnectInfo c = boardRecord(kComNo, 0, "IRHID-E2E");
  c.nStatus = 0;
  snprintf(c.sDeviceName, sizeof c.sDeviceName, "0");
  ASSERT_EQ(connectFromScanThread(c), 0);
  const int seq = g_cPool.GetSeq(kComNo);
  ASSERT_GE(seq, 0);
  tagConnectInfo* record = &g_cPool.m_stConnectInfo[seq];
  __atomic_store_n(&record->nStatus, 1, __ATOMIC_RELEASE);
  thread_.start([this, record] { result_ = IRHID_ThreadFn(record); });
  ASSERT_TRUE(threadEnded());
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(__atomic_load_n(&record->nStatus, __ATOMIC_ACQUIRE), 0);
  EXPECT_TRUE(board_->workModes().empty()) << "the board was switched: last mode " << board_->workMode();
  EXPECT_TRUE(board_->received().empty()) << "the stopped thread spoke to the board";
}

TEST_F(IrHidThread, StopRequestEndsTheThreadInNoDriverModeAndUnregisters) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  EXPECT_EQ(board_->workMode(), 3);  // driver mode while it runs
  const int seq = g_cPool.GetSeq(kComNo);
  tagConnectInfo* record = &g_cPool.m_stConnectInfo[seq];
  __atomic_store_n(&record->nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(threadEnded());
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(board_->workMode(), 2);
  EXPECT_EQ(__atomic_load_n(&record->nStatus, __ATOMIC_ACQUIRE), 0);
  EXPECT_EQ(occurrences(comLog(), "[601] Status changed, thread exit( "), 1);
}

TEST_F(IrHidThread, HostHeartbeatsUntilTheBoardSendsItsOwn) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  // The host drives the heartbeat (about every 126 ms): let the clock run on.
  for (int i = 0; i < 4; ++i) {
    g_offset += 130;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_TRUE(waitUntil([&] { return countStarting(board_->received(), {0x02, 0x03, 0x00}) >= 3; }));
  // Now the board beats on its own: each beat is answered with 02 03 01 and
  // the host's own heartbeats stop.
  board_->setHeartbeat(true, 40);
  ASSERT_TRUE(waitUntil([&] { return countStarting(board_->received(), {0x02, 0x03, 0x01}) >= 2; }));
  // (clearReceived would also forget the work mode and stop the board's beat.)
  const int hostBeats = countStarting(board_->received(), {0x02, 0x03, 0x00});
  const int replies = countStarting(board_->received(), {0x02, 0x03, 0x01});
  for (int i = 0; i < 4; ++i) {
    g_offset += 130;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(waitUntil([&] { return countStarting(board_->received(), {0x02, 0x03, 0x01}) >= replies + 2; }));
  EXPECT_EQ(countStarting(board_->received(), {0x02, 0x03, 0x00}), hostBeats);
}

// On the real clock, with nothing but the bell and the board able to end
// the loop's sleep: an idle board hears the host's heartbeat every 126 ms,
// because the loop's own wait ends when the beat is due. A wait that did not
// count the beat among its timers would sleep until the silence's 6 s.
// The bound: the beats' own period, twice over for each wake-up, widened by
// what the machine withheld (at most 3 s), all below the silence's sleep.
TEST_F(IrHidThread, AnIdleBoardIsWokenForEachHostHeartbeatOnTheRealClock) {
  tessaly::setClockForTesting(nullptr);  // no clock that makes the wait look again on its own
  ASSERT_NO_FATAL_FAILURE(startThread());
  constexpr int kBeats = 4;
  constexpr int kBeatMs = 126;
  const auto hostBeats = [&] { return countStarting(board_->received(), {0x02, 0x03, 0x00}); };
  tessaly::test::StallWatch watch;
  const auto begun = std::chrono::steady_clock::now();
  const int before = hostBeats();
  const bool heard = waitUntil([&] { return hostBeats() >= before + kBeats; }, 5900, 1);
  const int tookMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
  EXPECT_TRUE(heard) << "the idle board heard " << hostBeats() - before << " host heartbeats in " << tookMs << " ms";
  EXPECT_LT(tookMs, watch.boundMs(kBeats * kBeatMs * 2)) << "the host's heartbeats came late";
  EXPECT_EQ(statusOf(kComNo), 2);
}

TEST_F(IrHidThread, PenDownThenSilenceLiftsThePenOnce) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  ASSERT_TRUE(board_->touch(rawX(100), rawY(100)));
  ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), "IRHID_PressXYPos return(1)") >= 1; }));
  g_offset += 45;
  ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), "Pub_PenLeftBoard, ") >= 1; }));
  g_offset += 200;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string log = comLog();
  EXPECT_EQ(occurrences(log, "Pub_PenLeftBoard, preTime:") + occurrences(log, "Pub_PenLeftBoard, activetime["), 1);
}

// Passes of the board's thread, and those that began with a report unread.
std::atomic<int> g_passes{0};
std::atomic<int> g_passesWithAReportWaiting{0};
void notePass(const ReceiveRun& run, bool looping) {
  if (!looping || run.comNo != kComNo) return;
  ++g_passes;
  if (run.device.m_nRingRead.load() != run.device.m_nRingWrite.load()) ++g_passesWithAReportWaiting;
}

// A report that ends the thread's wait is decoded and posted first: the pass
// (its requests, timers and clock reads) begins after it, never with it
// still waiting in the ring.
TEST_F(IrHidThread, AReportThatEndsTheWaitIsPostedBeforeThePass) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  g_passes = 0;
  g_passesWithAReportWaiting = 0;
  tessaly::setReceivePassObserverForTesting(notePass);
  constexpr int kReports = 10;
  for (int i = 0; i < kReports; ++i) {
    ASSERT_TRUE(board_->touch(rawX(100 + 20 * i), rawY(100)));
    ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), "IRHID_PressXYPos return(1)") >= i + 1; }));
  }
  tessaly::setReceivePassObserverForTesting(nullptr);
  EXPECT_GE(g_passes.load(), kReports);
  EXPECT_EQ(g_passesWithAReportWaiting.load(), 0);
}

// Both pens lifted in one report: the dual-pen decoder places no point (-1),
// and that must not cancel the pen-left that the pens' last report armed: the
// pen is lifted 40 ms later, so every press has its release.
TEST_F(IrHidThread, BothPensLiftedTogetherAreReleased) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  // Both pens down, then moved on beyond the hold window: the left button is
  // pressed.
  ASSERT_TRUE(board_->dualTouch(rawX(100), rawY(100), true, rawX(900), rawY(700), true));
  ASSERT_TRUE(board_->dualTouch(rawX(200), rawY(200), true, rawX(900), rawY(700), true));
  ASSERT_TRUE(waitUntil([&] { return presses() >= 1; })) << "the pen never pressed the button";
  ASSERT_TRUE(board_->dualTouch(rawX(200), rawY(200), false, rawX(900), rawY(700), false));
  ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), "IRHID_PressXYPos return(-1)") >= 1; }));
  g_offset += 45;
  ASSERT_TRUE(waitUntil([&] { return releases() >= 1; })) << "the left button stays down";
  EXPECT_EQ(presses(), releases());
}

TEST_F(IrHidThread, PenModeRequestIsSentOnceAndCleared) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  board_->clearReceived();
  g_ncomIRHIDPenStatus = 1;
  ASSERT_TRUE(waitUntil([] { return g_ncomIRHIDPenStatus.load() == -1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(countStarting(board_->received(), {0x03, 0x0D, 0x01}), 1);
  EXPECT_EQ(countStarting(board_->received(), {0x03, 0x0D}), 1);
  // An invalid mode is cleared without a report.
  g_ncomIRHIDPenStatus = 7;
  ASSERT_TRUE(waitUntil([] { return g_ncomIRHIDPenStatus.load() == -1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(countStarting(board_->received(), {0x03, 0x0D}), 1);
}

TEST_F(IrHidThread, SilenceEndsTheThread) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  // The board's own heartbeat stops the host's; then the board falls silent.
  const int subType = subTypeOf(kComNo);
  board_->setHeartbeat(true, 40);
  ASSERT_TRUE(waitUntil([&] { return countStarting(board_->received(), {0x02, 0x03, 0x01}) >= 1; }));
  board_->setHeartbeat(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  g_offset += 3000;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(statusOf(kComNo), 2) << "3 s of silence are not enough";
  g_offset += 3100;
  ASSERT_TRUE(threadEnded());
  EXPECT_EQ(occurrences(comLog(), silenceLine(subType)), 1);
  EXPECT_EQ(board_->workMode(), 2);
}

// A report of another length between touches is dropped and counted; the
// reports after it are read whole, so the next touch lands.
TEST_F(IrHidThread, AnOddReportBetweenTouchesIsDroppedAndTheNextTouchLands) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  const std::string landed = "IRHID_PressXYPos return(1)";
  int touches = 0;
  for (const Bytes& odd : {Bytes{0x55}, Bytes(33, 0x55)}) {
    ASSERT_TRUE(board_->touch(rawX(100), rawY(100)));
    ++touches;
    ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), landed) >= touches; }));
    ASSERT_TRUE(board_->sendInput(odd));
    ASSERT_TRUE(board_->touch(rawX(300), rawY(200)));
    ++touches;
    ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), landed) >= touches; }))
        << "the touch after a " << odd.size() << "-byte report was lost";
  }
  const std::string log = comLog();
  EXPECT_EQ(occurrences(log, "report of 1 bytes (not 32) dropped, 1 dropped so far"), 1);
  EXPECT_EQ(occurrences(log, "report of 33 bytes (not 32) dropped"), 0) << "logged at the first and every 100th";
  EXPECT_EQ(statusOf(kComNo), 2);
}

TEST_F(IrHidThread, RemovedDeviceEndsTheThreadAtTheNextHeartbeat) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  tessaly::sim::unplug(*backend_, id_, *board_);
  g_offset += 200;
  ASSERT_TRUE(threadEnded());
  EXPECT_EQ(occurrences(comLog(), "send active heartbeat failed"), 1);
}

// ---- The receive thread's timers on a clock that moves only when told -----

std::atomic<int> g_fakeOffset{0};
int frozenClock() { return 20000000 + g_fakeOffset.load(); }

// The clock stands still unless the test moves it, so each interval is met
// exactly at its boundary: one millisecond short changes nothing, the
// boundary acts.
class IrHidThreadTimers : public IrHidThread {
 protected:
  void SetUp() override {
    IrHidThread::SetUp();
    g_fakeOffset = 0;
    tessaly::setClockForTesting(frozenClock);
  }
  void advance(int ms) { g_fakeOffset += ms; }
  // The thread has gone round on the clock's new value, still running.
  void settle() { EXPECT_TRUE(tessaly::sim::ReceiveRounds::wentRound(kComNo)) << "the thread did not go round"; }
  int hostBeats() const { return countStarting(board_->received(), {0x02, 0x03, 0x00}); }

  tessaly::sim::ReceiveRounds rounds_;
};

TEST_F(IrHidThreadTimers, APenIsLiftedFortyMillisecondsAfterItsLastReport) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  ASSERT_TRUE(board_->touch(rawX(100), rawY(100)));
  ASSERT_TRUE(waitUntil([&] { return occurrences(comLog(), "IRHID_PressXYPos return(1)") >= 1; }));
  settle();
  advance(39);
  settle();
  EXPECT_EQ(occurrences(comLog(), "Pub_PenLeftBoard, "), 0) << "lifted before 40 ms";
  advance(1);
  EXPECT_TRUE(waitUntil([&] { return occurrences(comLog(), "Pub_PenLeftBoard, ") == 1; }));
}

TEST_F(IrHidThreadTimers, TheHostBeatsEveryHundredAndTwentySixMilliseconds) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  settle();
  const int before = hostBeats();
  for (int beat = 1; beat <= 2; ++beat) {
    SCOPED_TRACE(beat);
    advance(125);
    settle();
    EXPECT_EQ(hostBeats(), before + beat - 1) << "a beat at 125 ms";
    advance(1);
    EXPECT_TRUE(waitUntil([&] { return hostBeats() >= before + beat; }));
    settle();
    EXPECT_EQ(hostBeats(), before + beat);
  }
}

// A pass in which the host's heartbeat and a pen-mode request are both due
// sends the heartbeat first. The pass itself makes both due as it begins, so
// no other pass can take one of them alone.
std::atomic<bool> g_bothDueArmed{false};
void makeBothDue(const ReceiveRun&, bool looping) {
  if (!looping || !g_bothDueArmed.exchange(false)) return;
  g_fakeOffset += 126;
  g_ncomIRHIDPenStatus = 1;
}

TEST_F(IrHidThreadTimers, TheHostHeartbeatGoesBeforeAPenModeRequestOfTheSamePass) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  settle();
  const std::size_t from = board_->received().size();
  g_bothDueArmed = true;
  tessaly::setReceivePassObserverForTesting(makeBothDue);
  ASSERT_TRUE(waitUntil([] {
    tessaly::platform::wakePauses();
    return !g_bothDueArmed.load() && g_ncomIRHIDPenStatus.load() == -1;
  })) << "the request was not served";
  tessaly::setReceivePassObserverForTesting(nullptr);
  const std::vector<Bytes> all = board_->received();
  std::vector<Bytes> sent;
  for (std::size_t i = from; i < all.size(); ++i) {
    if (starts(all[i], {0x02, 0x03, 0x00}) || starts(all[i], {0x03, 0x0D})) sent.push_back(Bytes(all[i].begin(), all[i].begin() + 3));
  }
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x02, 0x03, 0x00}, {0x03, 0x0D, 0x01}}));
}

TEST_F(IrHidThreadTimers, SilenceEndsTheThreadAfterMoreThan5999Milliseconds) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  const int subType = subTypeOf(kComNo);
  // The board's own heartbeat stops the host's; then the board falls silent.
  board_->setHeartbeat(true, 20);
  ASSERT_TRUE(waitUntil([&] { return countStarting(board_->received(), {0x02, 0x03, 0x01}) >= 1; }));
  board_->setHeartbeat(false);
  settle();
  advance(5999);
  settle();
  EXPECT_EQ(statusOf(kComNo), 2) << "ended at 5999 ms of silence";
  advance(1);
  ASSERT_TRUE(threadEnded());
  EXPECT_EQ(occurrences(comLog(), silenceLine(subType)), 1);
}

// A calibration save asked for through SaveHIDCalibrateInfoToFlash_Start is
// carried out by the receive thread between two reads: the whole transaction
// reaches the whiteboard's flash (which takes packages only inside one), and
// the board is back in its driver mode.
TEST_F(IrHidThreadTimers, ACalibrationSaveIsServedBetweenReads) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  const int seq = g_cPool.GetSeq(kComNo);
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];
  slot.connectType = WIRE_HID;
  slot.FlashUsedTimes = 4;
  __atomic_store_n(&slot.nNewCalibrate, 1, __ATOMIC_RELEASE);
  board_->flash().clearLog();
  ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Start(seq), 0);
  ASSERT_TRUE(waitUntil([&] { return SaveHIDCalibrateInfoToFlash_Status(seq) != 1; }));
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq), 0);
  EXPECT_EQ(board_->flash().writes(), (std::vector<int>{0x51, 64, 65, 66, 0x50}));
  EXPECT_EQ(board_->flash().package(64)[0], 5);  // the save count, one more
  EXPECT_EQ(board_->workMode(), 3);
  // The thread goes on reading: a touch still arrives.
  ASSERT_TRUE(board_->touch(rawX(100), rawY(100)));
  EXPECT_TRUE(waitUntil([&] { return occurrences(comLog(), "IRHID_PressXYPos return(1)") >= 1; }));
}

// A save asked for just as the silence has run out is still pending when the
// thread checks the silence (the thread serves saves at the top of its loop).
// The clock stages it: the receive thread's first read of the clock after the
// silence has elapsed (its silence check) asks for the save before returning.
std::atomic<bool> g_saveOnSilence{false};
std::atomic<int> g_saveSeq{-1};
constexpr int kSilenceOverMs = 6000;
std::atomic<std::thread::id> g_receiveThread{};
int savingClock() {
  const int now = frozenClock();
  if (std::this_thread::get_id() == g_receiveThread.load() && g_fakeOffset.load() >= kSilenceOverMs &&
      g_saveOnSilence.exchange(false)) {
    SaveHIDCalibrateInfoToFlash_Start(g_saveSeq.load());
  }
  return now;
}

TEST_F(IrHidThreadTimers, ASaveAskedForAtTheSilenceCheckKeepsTheThreadUntilItIsServed) {
  ASSERT_NO_FATAL_FAILURE(startThread());
  const int subType = subTypeOf(kComNo);
  const int seq = g_cPool.GetSeq(kComNo);
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];
  slot.connectType = WIRE_HID;
  slot.FlashUsedTimes = 4;
  __atomic_store_n(&slot.nNewCalibrate, 1, __ATOMIC_RELEASE);
  // The board's own heartbeat stops the host's, so an idle pass reads the
  // clock first for its silence check; then the board falls silent.
  board_->setHeartbeat(true, 20);
  ASSERT_TRUE(waitUntil([&] { return countStarting(board_->received(), {0x02, 0x03, 0x01}) >= 1; }));
  board_->setHeartbeat(false);
  settle();
  board_->flash().clearLog();
  g_saveSeq = seq;
  g_receiveThread = thread_.id();
  tessaly::setClockForTesting(savingClock);
  // The thread waits in WaitForData (its clock read already made); the armed
  // read is the one after the wait, in the silence check.
  g_saveOnSilence = true;
  advance(kSilenceOverMs);
  ASSERT_TRUE(waitUntil([&] { return !g_saveOnSilence.load(); })) << "the thread never read the clock";
  ASSERT_TRUE(waitUntil([&] { return SaveHIDCalibrateInfoToFlash_Status(seq) == 0; }))
      << "the pending save was never served";
  EXPECT_EQ(board_->flash().writes(), (std::vector<int>{0x51, 64, 65, 66, 0x50}));
  EXPECT_EQ(board_->flash().package(64)[0], 5);
  settle();
  EXPECT_EQ(statusOf(kComNo), 2) << "the thread ended with the save pending";
  EXPECT_EQ(occurrences(comLog(), silenceLine(subType)), 0);
  // The save restarted the silence: a later pass with nothing pending ends
  // the thread once the whole silence has passed again.
  advance(5999);
  settle();
  EXPECT_EQ(statusOf(kComNo), 2) << "ended before a whole silence after the save";
  advance(1);
  ASSERT_TRUE(threadEnded());
  EXPECT_EQ(occurrences(comLog(), silenceLine(subType)), 1);
}

// A board that refuses driver mode is closed and leaves the registry; the
// refusal's line comes after that.
TEST_F(IrHidThread, ARefusedDriverModeUnregistersTheBoardThenLogsIt) {
  tessaly::sim::ReceiveTrace trace;
  board_->setRefusedWorkModes({3});
  tagConnectInfo c = boardRecord(kComNo, 0, "IRHID-E2E");
  c.nStatus = 0;
  snprintf(c.sDeviceName, sizeof c.sDeviceName, "0");
  ASSERT_EQ(connectFromScanThread(c), 0);
  tagConnectInfo* record = &g_cPool.m_stConnectInfo[g_cPool.GetSeq(kComNo)];
  thread_.start([this, record] { result_ = IRHID_ThreadFn(record); });
  thread_.join();
  EXPECT_EQ(result_, 0);
  EXPECT_LT(g_cPool.GetSeq(kComNo), 0);
  const std::vector<std::string> steps = {"[601]Open hid (type:", "disconnected 601", "[601]HID_SetWorkMode T0=3 failed."};
  EXPECT_EQ(tessaly::sim::ReceiveTrace::stepsFrom(QByteArray::fromStdString(comLog()), steps[0], steps), steps);
  // The driver-mode request reached the board: it is switched back, though
  // it never answered.
  EXPECT_EQ(board_->workMode(), 2) << "the board the driver-mode request reached was left without its end";
}

TEST(IrHidThreadStart, RefusesBadArguments) {
  TempAppRoot root(6);
  EXPECT_EQ(IRHID_ThreadFn(nullptr), 1);
  tagConnectInfo unregistered = boardRecord(699, 0);
  EXPECT_EQ(IRHID_ThreadFn(&unregistered), 1);
  EXPECT_EQ(IRHID_SendActiveHB(nullptr, nullptr, 32), 1);
  EXPECT_EQ(IRHID_SendReplyHB(nullptr, 1, 32), 1);
  EXPECT_EQ(IRHID_SwitchPenStatus(nullptr, 1, 32), 1);
  EXPECT_EQ(HID_GetIRXYCount(nullptr, &unregistered), 1);
}

// ---- Through the scan onto a real X server --------------------------------

class IrHidEndToEnd : public IrHidBoardFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    client_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::Buttons);
    ASSERT_TRUE(client_->ok());
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    scan_ = g_stScanType;
    pre_ = g_stPreConInfo;
    lan_ = g_stLANParm.enableLan;
    portable_ = g_nPortableRun;
    apnfc_ = g_nIsAPNFC;
    g_stScanType = tagScanType{0, 0, -1, 0, 1, 0};  // HID only
    g_stPreConInfo = tagPreConInfo{0, 0, 0, -1};
    g_stLANParm.enableLan = 0;
    g_nPortableRun = 0;
    g_nIsAPNFC = 0;
    g_nDeviceScanStatus = 0;
    IrHidBoardFixture::SetUp();
    DeviceScan_ClearFamilies();
    HID_RegisterScan();
  }
  void TearDown() override {
    DeviceScan_Stop();
    DeviceScan_ClearFamilies();
    IrHidBoardFixture::TearDown();
    // The X backend goes while its server still runs.
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    g_stScanType = scan_;
    g_stPreConInfo = pre_;
    g_stLANParm.enableLan = lan_;
    g_nPortableRun = portable_;
    g_nIsAPNFC = apnfc_;
  }

  bool pointerAt(int px, int py) {
    int x = -1, y = -1;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) {
      client_->pump(20);
      client_->pointer(x, y);
      if (x == px && y == py) return true;
    }
    ADD_FAILURE() << "pointer at " << x << ", " << y << " instead of " << px << ", " << py;
    return false;
  }
  // A tap at a pixel: the pen held still for a few reports, then lifted; the
  // tap is the releases-th click. The clock stands still from the first report
  // until the click's release is seen, so only the lift report ends the touch.
  void tap(int px, int py, int releases) {
    g_heldAt = e2eClock();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(board_->touch(rawX(px), rawY(py)));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(board_->release());
    const bool released = waitUntil(
        [&] {
          client_->pump(10);
          return client_->count(ButtonRelease, 1) >= releases;
        },
        tessaly::test::kWaitMs);
    g_heldAt = 0;
    ASSERT_TRUE(released) << "click " << releases << " not released";
  }

  Xvfb xvfb_{"1280x1024x24"};
  std::unique_ptr<XObserver> client_;
  tessaly::sim::ReceiveRounds rounds_;
  tagScanType scan_{};
  tagPreConInfo pre_{};
  int lan_ = 0, portable_ = 0, apnfc_ = 0;
};

TEST_F(IrHidEndToEnd, ScannedBoardMovesAndClicksThePointerStaysOnHeartbeatsAndLeavesOnSilence) {
  // The scan identifies the whiteboard on node 0 and starts its thread.
  ASSERT_EQ(DeviceScan_Start(), 1);
  ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; }, 5000)) << comLog();
  // Nothing may connect it again once it has gone.
  DeviceScan_Stop();
  const int seq = g_cPool.GetSeq(kComNo);
  ASSERT_GE(seq, 0);
  {
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
    EXPECT_EQ(c.boardType, 0);
    EXPECT_STREQ(c.sDeviceName, "0");
  }
  EXPECT_EQ(g_nIRHIDReadXCount.load(), 40);
  EXPECT_EQ(g_nIRHIDReadYCount.load(), 30);
  EXPECT_EQ(board_->workMode(), 3);

  // A tap moves the pointer onto the calibrated position and clicks there.
  tap(200, 300, 1);
  ASSERT_TRUE(pointerAt(200, 300));
  ASSERT_TRUE(waitUntil(
      [&] {
        client_->pump(10);
        return client_->count(ButtonRelease, 1) >= 1;
      },
      3000));
  ASSERT_EQ(client_->count(ButtonPress, 1), 1);
  EXPECT_EQ(client_->seen().front().x, 200);
  EXPECT_EQ(client_->seen().front().y, 300);

  // A second tap elsewhere (later than a double click could be).
  g_offset += 1000;
  tap(900, 700, 2);
  ASSERT_TRUE(pointerAt(900, 700));
  ASSERT_TRUE(waitUntil(
      [&] {
        client_->pump(10);
        return client_->count(ButtonRelease, 1) >= 2;
      },
      3000));

  // Its own heartbeats keep it connected across twice the silence window.
  board_->setHeartbeat(true, 30);
  for (int i = 0; i < 8; ++i) {
    g_offset += 1500;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_EQ(statusOf(kComNo), 2) << "after " << (i + 1) * 1500 << " ms";
  }
  EXPECT_GE(countStarting(board_->received(), {0x02, 0x03, 0x01}), 3);

  // Silence: the thread ends, the board goes to no-driver mode and leaves.
  const int subType = subTypeOf(kComNo);
  board_->setHeartbeat(false);
  // The last beat is in the thread's input; one whole pass reads it before
  // the clock jumps, so no beat can restart the silence after it.
  ASSERT_TRUE(tessaly::sim::ReceiveRounds::wentRound(kComNo)) << "the thread did not go round";
  g_offset += 6100;
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; }));
  EXPECT_EQ(board_->workMode(), 2);
  EXPECT_EQ(occurrences(comLog(), silenceLine(subType)), 1);
}

}  // namespace
