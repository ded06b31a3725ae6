#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Platform/DesktopInput.h"
#include "Platform/KeyMap.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/ScreenResolution.h"
#include "Platform/XTestDesktopInput.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/XScreen.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace p = tessaly::platform;
using p::MouseButton;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

using Seen = tessaly::test::XSeen;

class XTestDesktopInputTest : public ::testing::Test {
 public:
  static constexpr int kMultiClickMs = 250;

 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    observer_ = std::make_unique<XObserver>(xvfb_.display());
    ASSERT_TRUE(observer_->ok());
    input_ = p::createXTestDesktopInput(xvfb_.display(), kMultiClickMs);
  }

  void click(int count) {
    ASSERT_EQ(input_->pressButton(MouseButton::Left, count), 0);
    ASSERT_EQ(input_->releaseButton(MouseButton::Left, count), 0);
  }

  Xvfb xvfb_;
  std::unique_ptr<XObserver> observer_;
  std::unique_ptr<p::DesktopInput> input_;
};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A toolkit's click counter: a press of the same button within the interval
// and a few pixels of the previous press is the next click of a series.
std::vector<int> toolkitCounts(const std::vector<Seen>& events, int intervalMs) {
  std::vector<int> counts;
  const Seen* last = nullptr;
  for (const Seen& e : events) {
    if (e.type != ButtonPress) continue;
    int count = 1;
    if (last != nullptr && last->detail == e.detail && e.time - last->time < static_cast<unsigned long>(intervalMs) &&
        std::abs(e.x - last->x) <= 5 && std::abs(e.y - last->y) <= 5) {
      count = counts.back() + 1;
    }
    counts.push_back(count);
    last = &e;
  }
  return counts;
}

// Each press is followed by the release of the same button.
void expectPairs(const std::vector<Seen>& events) {
  ASSERT_EQ(events.size() % 2, 0u);
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].type, ButtonPress) << i;
    EXPECT_EQ(events[i + 1].type, ButtonRelease) << i;
    EXPECT_EQ(events[i].detail, events[i + 1].detail) << i;
  }
}

}  // namespace

TEST_F(XTestDesktopInputTest, MovesAreSeenByAnotherClient) {
  struct MoveCase {
    int x, y, expectX, expectY;
  };
  // Positions beyond the screen stop at its edge rather than wrapping round.
  const MoveCase cases[] = {{321, 654, 321, 654}, {0, 0, 0, 0}, {1279, 1023, 1279, 1023},
                            {70000, -20, 1279, 0}, {-70000, 66000, 0, 1023}};
  for (const MoveCase& c : cases) {
    ASSERT_EQ(input_->movePointer(c.x, c.y), 0);
    ASSERT_TRUE(input_->waitUntilPosted(2000));
    // Posted, not waited for: the server may apply it a moment later.
    int px = -1, py = -1;
    waitUntil([&] { return observer_->pointer(px, py) && px == c.expectX && py == c.expectY; });
    ASSERT_TRUE(observer_->pointer(px, py));
    EXPECT_EQ(px, c.expectX) << c.x << "," << c.y;
    EXPECT_EQ(py, c.expectY) << c.x << "," << c.y;
  }
}

// The desktop switched through XRandR to sizes larger and smaller than the
// one the backend opened on, and turned: once the backend is given each new
// desktop, a move lands anywhere on it, and a move beyond it stops at its
// edge (Xlib's own figure of the screen's size stays what it was at the
// open). Xvfb cannot grow its framebuffer past its start: it starts at the
// largest size and is switched to the smallest first.
TEST(XTestDesktopInputFollowing, TheDesktopsEveryNewSizeIsReachedAndBoundsThePointer) {
  Xvfb xvfb("1920x1280x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  struct Size {
    int width, height;
  };
  const Size start{1024, 768};
  const Size steps[] = {{1920, 1200}, {1280, 1024}, {1024, 1280}, {1024, 768}, {1920, 1280}};
  // The server offers the size it started with; the others are added.
  for (const Size& s : {Size{1920, 1200}, Size{1280, 1024}, Size{1024, 1280}, start})
    ASSERT_TRUE(tessaly::test::addOutputMode(xvfb.display(), s.width, s.height));
  const auto screen = p::createXRandrScreenResolution(xvfb.display());
  ASSERT_EQ(screen->change(start.width, start.height), p::ResolutionChange::Changed);
  XObserver observer(xvfb.display(), 0u);  // no window: it only reads the pointer
  ASSERT_TRUE(observer.ok());
  // The process's backend, so that the owner's call reaches it.
  p::installDesktopInput(p::createXTestDesktopInput(xvfb.display()));
  for (const Size& s : steps) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    ASSERT_EQ(screen->change(s.width, s.height), p::ResolutionChange::Changed);
    p::followDesktop(0, 0, s.width, s.height);
    struct Move {
      int x, y, expectX, expectY;
    };
    for (const Move& m : {Move{s.width - 3, s.height - 2, s.width - 3, s.height - 2},
                          Move{70000, 70000, s.width - 1, s.height - 1}, Move{5, 5, 5, 5}}) {
      ASSERT_EQ(p::desktopInput().movePointer(m.x, m.y), 0);
      ASSERT_TRUE(p::desktopInput().waitUntilPosted(2000));
      int px = -1, py = -1;
      waitUntil([&] { return observer.pointer(px, py) && px == m.expectX && py == m.expectY; });
      EXPECT_EQ(px, m.expectX) << m.x;
      EXPECT_EQ(py, m.expectY) << m.y;
    }
  }
  p::installDesktopInput(nullptr);
}

// A desktop without a screen (every screen gone for a moment, or a size that
// is no size) tells the backend nothing about where the pointer may go: the
// last desktop keeps bounding it, never a point at its origin.
TEST_F(XTestDesktopInputTest, ADesktopWithoutAScreenKeepsTheLastDesktop) {
  struct Empty {
    const char* what;
    int left, top, width, height;
  };
  const Empty empties[] = {{"nothing at all", 0, 0, 0, 0},
                           {"no width", 0, 0, 0, 768},
                           {"no height", 0, 0, 1024, 0},
                           {"nothing, away from the origin", 1280, 200, 0, 0},
                           {"a negative size", 100, 100, -1024, -768}};
  // The last desktop is smaller than the server's screen, so that its edge
  // is the backend's, not the server's.
  input_->followDesktop(0, 0, 1024, 768);
  for (const Empty& e : empties) {
    SCOPED_TRACE(e.what);
    input_->followDesktop(e.left, e.top, e.width, e.height);
    struct Move {
      int x, y, expectX, expectY;
    };
    for (const Move& m : {Move{1000, 700, 1000, 700}, Move{70000, 70000, 1023, 767}, Move{5, 6, 5, 6}}) {
      ASSERT_EQ(input_->movePointer(m.x, m.y), 0);
      ASSERT_TRUE(input_->waitUntilPosted(2000));
      int px = -1, py = -1;
      waitUntil([&] { return observer_->pointer(px, py) && px == m.expectX && py == m.expectY; });
      EXPECT_EQ(px, m.expectX) << m.x;
      EXPECT_EQ(py, m.expectY) << m.y;
    }
  }
}

TEST_F(XTestDesktopInputTest, ButtonsReachTheClientAtThePointer) {
  struct ButtonCase {
    MouseButton button;
    unsigned int xbutton;
  };
  const ButtonCase cases[] = {{MouseButton::Left, 1}, {MouseButton::Right, 3}, {MouseButton::Middle, 2}};
  int x = 100;
  for (const ButtonCase& c : cases) {
    x += 100;  // a new spot each time: no click series
    ASSERT_EQ(input_->movePointer(x, 200), 0);
    ASSERT_EQ(input_->pressButton(c.button, 1), 0);
    ASSERT_EQ(input_->releaseButton(c.button, 1), 0);
    const std::vector<Seen> seen = observer_->collect(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, ButtonPress);
    EXPECT_EQ(seen[1].type, ButtonRelease);
    EXPECT_EQ(seen[0].detail, c.xbutton);
    EXPECT_EQ(seen[1].detail, c.xbutton);
    EXPECT_EQ(seen[0].x, x);
    EXPECT_EQ(seen[0].y, 200);
  }
}

TEST_F(XTestDesktopInputTest, WheelStepsAreButtonsFourUpAndFiveDown) {
  ASSERT_EQ(input_->movePointer(640, 512), 0);
  ASSERT_EQ(input_->scrollWheel(1), 0);
  ASSERT_EQ(input_->scrollWheel(0), 0);
  ASSERT_EQ(input_->scrollWheel(-2), 0);
  const std::vector<Seen> seen = observer_->drain();
  ASSERT_EQ(seen.size(), 6u);
  expectPairs(seen);
  EXPECT_EQ(seen[0].detail, 4u);
  EXPECT_EQ(seen[2].detail, 5u);
  EXPECT_EQ(seen[4].detail, 5u);
}

TEST_F(XTestDesktopInputTest, KeyChordIsPressedInOrderAndReleasedInReverse) {
  ASSERT_EQ(input_->sendKeyChord({XK_Control_L, XK_c}), 0);
  std::vector<Seen> seen = observer_->collect(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, KeyPress);
  EXPECT_EQ(seen[0].detail, static_cast<unsigned>(XK_Control_L));
  EXPECT_EQ(seen[1].type, KeyPress);
  EXPECT_EQ(seen[1].detail, static_cast<unsigned>(XK_c));
  EXPECT_TRUE(seen[1].state & ControlMask) << "c arrives with Control held";
  EXPECT_EQ(seen[2].type, KeyRelease);
  EXPECT_EQ(seen[2].detail, static_cast<unsigned>(XK_c));
  EXPECT_EQ(seen[3].type, KeyRelease);
  EXPECT_EQ(seen[3].detail, static_cast<unsigned>(XK_Control_L));

  // A key named twice is pressed once; the chord still ends with nothing held.
  ASSERT_EQ(input_->sendKeyChord({XK_Control_L, XK_Shift_L, XK_Control_L, XK_1}), 0);
  seen = observer_->drain();
  const unsigned expect[6][2] = {{KeyPress, XK_Control_L}, {KeyPress, XK_Shift_L},   {KeyPress, XK_1},
                                 {KeyRelease, XK_1},       {KeyRelease, XK_Shift_L}, {KeyRelease, XK_Control_L}};
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<unsigned>(seen[i].type), expect[i][0]) << i;
    EXPECT_EQ(seen[i].detail, expect[i][1]) << i;
  }
}

TEST_F(XTestDesktopInputTest, ChordsThatCannotBeTypedSendNothing) {
  EXPECT_NE(input_->sendKeyChord({XK_Control_L, 0x0FFFFFFu}), 0);  // no key has this symbol
  EXPECT_NE(input_->sendKeyChord({}), 0);
  std::vector<p::KeySym> tooLong(p::kMaxChordKeys + 1);
  const p::KeySym letters[] = {XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j};
  for (size_t i = 0; i < tooLong.size(); ++i) tooLong[i] = letters[i];
  EXPECT_NE(input_->sendKeyChord(tooLong), 0);
  EXPECT_TRUE(observer_->drain().empty());
}

TEST_F(XTestDesktopInputTest, EveryKeyOfTheKeyTableCanBeTyped) {
  for (int code = 0; code < 0x80; ++code) {
    const p::KeySym sym = p::keysymForVirtualKey(code);
    if (sym == 0) continue;
    EXPECT_NE(XKeysymToKeycode(observer_->display(), sym), 0) << "code 0x" << std::hex << code;
  }
}

// A double tap reaches a client as exactly one double click, whatever the time
// between the taps, and never as a triple click.
struct DoubleClickCase {
  const char* name;
  std::vector<int> steps;  // 1, 2: a click of that count; -N: sleep N ms; 101 press 1; 102 release 1
  std::vector<int> counts; // the toolkit's counts of the presses seen
};

void PrintTo(const DoubleClickCase& c, std::ostream* os) { *os << c.name; }

class DoubleClickTest : public XTestDesktopInputTest, public ::testing::WithParamInterface<DoubleClickCase> {};

// True when the taps reached the server as the case means them: those a
// pause shorter than the interval separates within the interval of each
// other, those a longer pause separates beyond it. A busy machine can stretch
// a 40 ms pause, or hold the server and then hand it two taps together, and
// then the case played is not the case named. Up to the first request each
// plain click is one press, so the taps can be found among the presses.
bool playedAsMeant(const DoubleClickCase& c, const std::vector<Seen>& seen, int intervalMs) {
  std::vector<unsigned long> presses;
  for (const Seen& e : seen) {
    if (e.type == ButtonPress) presses.push_back(e.time);
  }
  size_t press = 0;
  int pauseMs = 0;
  for (int step : c.steps) {
    if (step == 2) break;
    if (step < 0) {
      pauseMs = -step;
      continue;
    }
    if (step != 1) return true;  // a held press: the presses no longer map one to one
    if (press >= presses.size()) return true;
    if (pauseMs > 0 && press > 0) {
      const bool meantQuick = pauseMs < intervalMs;
      const bool seenQuick = presses[press] - presses[press - 1] < static_cast<unsigned long>(intervalMs);
      if (meantQuick != seenQuick) return false;
    }
    pauseMs = 0;
    ++press;
  }
  return true;
}

TEST_P(DoubleClickTest, ReachesTheClientAsOneDoubleClick) {
  const DoubleClickCase& c = GetParam();
  std::vector<Seen> seen;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) sleepMs(kMultiClickMs + 100);  // the next play starts a new click run
    ASSERT_EQ(input_->movePointer(500, 400), 0);
    for (int step : c.steps) {
      if (step < 0) {
        sleepMs(-step);
      } else if (step == 101) {
        ASSERT_EQ(input_->pressButton(MouseButton::Left, 1), 0);
      } else if (step == 102) {
        ASSERT_EQ(input_->releaseButton(MouseButton::Left, 1), 0);
      } else {
        click(step);
      }
    }
    seen = observer_->drain(kMultiClickMs + 200);
    if (playedAsMeant(c, seen, kMultiClickMs)) break;
  }
  ASSERT_TRUE(playedAsMeant(c, seen, kMultiClickMs)) << "in five plays the taps never reached the server as the case means them";
  expectPairs(seen);
  EXPECT_EQ(toolkitCounts(seen, kMultiClickMs), c.counts);
  // A toolkit with a slightly longer interval sees no triple click either.
  for (int count : toolkitCounts(seen, kMultiClickMs + 15)) EXPECT_LE(count, 2);
}

constexpr int kApart = XTestDesktopInputTest::kMultiClickMs + 150;

INSTANTIATE_TEST_SUITE_P(
    XTestDesktopInputTest, DoubleClickTest,
    ::testing::Values(
        // The toolkit counted the quick taps itself: the request adds nothing.
        DoubleClickCase{"QuickTaps", {1, -40, 1, 2}, {1, 2}},
        // Taps further apart than the interval: the request pairs with the second tap.
        DoubleClickCase{"SlowTaps", {1, -kApart, 1, 2}, {1, 1, 2}},
        // A second tap held longer than the interval: the request is a whole pair.
        DoubleClickCase{"LongSecondTap", {1, -kApart, 101, -kApart, 102, 2}, {1, 1, 1, 2}},
        // A request with no click before it.
        DoubleClickCase{"RequestAlone", {2}, {1, 2}},
        // A single click right after a double click stays single.
        DoubleClickCase{"ClickAfterSynthesised", {1, -kApart, 1, 2, 1}, {1, 1, 2, 1}},
        DoubleClickCase{"ClickAfterQuickTaps", {1, -40, 1, 2, -40, 1}, {1, 2, 1}},
        // Two double taps in a row are two double clicks.
        DoubleClickCase{"TwoDoubleTaps", {1, -40, 1, 2, -40, 1, -40, 1, 2}, {1, 2, 1, 2}}),
    [](const ::testing::TestParamInfo<DoubleClickCase>& info) { return std::string(info.param.name); });

TEST(XTestDesktopInput, WithoutADisplayEveryCallLogsAndPostsNothing) {
  tessaly::test::TempAppRoot root(3);
  // A display number no server uses (the fixture's range ends below it).
  auto input = p::createXTestDesktopInput(":987");
  EXPECT_NE(input->movePointer(1, 2), 0);
  EXPECT_NE(input->pressButton(MouseButton::Left, 2), 0);
  EXPECT_NE(input->releaseButton(MouseButton::Left, 2), 0);
  EXPECT_NE(input->scrollWheel(1), 0);
  EXPECT_NE(input->sendKeyChord({XK_Control_L, XK_c}), 0);
  const QString log = QString::fromUtf8(root.readFile("log/debug_pub.txt"));
  for (const char* fn : {"movePointer", "pressButton", "releaseButton", "scrollWheel", "sendKeyChord"}) {
    EXPECT_TRUE(log.contains(QStringLiteral("[%1()]no X display").arg(fn))) << fn << "\n" << log.toStdString();
  }
}

TEST(XTestDesktopInput, ALostServerFailsCallsWithoutEndingTheProcess) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  auto input = p::createXTestDesktopInput(xvfb.display());
  ASSERT_EQ(input->movePointer(10, 10), 0);
  ASSERT_TRUE(input->waitUntilPosted(2000));
  xvfb.stop();
  // Writes may still be taken by the socket at first; once the queue's
  // thread has seen the loss, every call fails.
  for (int i = 0; i < 3; ++i) {
    input->movePointer(20 + i, 20);
    input->pressButton(MouseButton::Left, 1);
    input->releaseButton(MouseButton::Left, 1);
    ASSERT_TRUE(input->waitUntilPosted(2000));
  }
  int failures = 0;
  for (int i = 0; i < 3; ++i) {
    if (input->movePointer(20 + i, 20) != 0) ++failures;
    if (input->pressButton(MouseButton::Left, 1) != 0) ++failures;
    if (input->releaseButton(MouseButton::Left, 1) != 0) ++failures;
    if (input->sendKeyChord({XK_Escape}) != 0) ++failures;
  }
  EXPECT_EQ(failures, 12);
  EXPECT_NE(input->scrollWheel(1), 0);
}

// The clock and the sleep of the runtime, as injected by the test below: the
// sleep notes which thread slept.
std::mutex g_sleepersMutex;
std::vector<std::thread::id> g_sleepers;
int realClock() {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & 0x7FFFFFFF);
}
void notingSleep(int ms) {
  {
    std::lock_guard<std::mutex> lock(g_sleepersMutex);
    g_sleepers.push_back(std::this_thread::get_id());
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Three quick taps as the pipeline renders them (a click, a click with the
// double-click request, a click): the caller is never made to wait, the
// rendering's wait happens elsewhere, and the client still sees one double
// click and then one single click.
TEST_F(XTestDesktopInputTest, ClickWaitsNeverHoldUpTheCaller) {
  {
    std::lock_guard<std::mutex> lock(g_sleepersMutex);
    g_sleepers.clear();
  }
  tessaly::setClockForTesting(realClock);
  tessaly::setSleepForTesting(notingSleep);
  const std::thread::id caller = std::this_thread::get_id();
  auto timed = [](auto call) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(), 0);
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  long longest = 0;
  auto tap = [&](int count) {
    longest = std::max(longest, timed([&] { return input_->movePointer(300, 300); }));
    longest = std::max(longest, timed([&] { return input_->pressButton(MouseButton::Left, count); }));
    longest = std::max(longest, timed([&] { return input_->releaseButton(MouseButton::Left, count); }));
  };
  tap(1);
  sleepMs(30);
  tap(1);
  tap(2);
  sleepMs(30);
  tap(1);
  const std::vector<Seen> seen = observer_->collect(6, 2000);
  tessaly::setSleepForTesting(nullptr);
  tessaly::setClockForTesting(nullptr);

  std::vector<std::thread::id> sleepers;
  {
    std::lock_guard<std::mutex> lock(g_sleepersMutex);
    sleepers = g_sleepers;
  }
  EXPECT_EQ(std::count(sleepers.begin(), sleepers.end(), caller), 0) << "the caller slept in a desktop call";
  EXPECT_GE(sleepers.size(), 1u) << "the single click did not wait out the double click";
  // Far below the multi-click interval that the rendering waits out.
  EXPECT_LT(longest, kMultiClickMs / 2);
  expectPairs(seen);
  EXPECT_EQ(toolkitCounts(seen, kMultiClickMs), (std::vector<int>{1, 2, 1}));
  EXPECT_TRUE(observer_->drain().empty());
}

// What the service pressed is let go on request (the quit), and again by the
// shutdown, after which every request is refused.
TEST_F(XTestDesktopInputTest, HeldButtonsAreReleasedOnRequestAndAtShutdown) {
  ASSERT_EQ(input_->movePointer(200, 200), 0);
  ASSERT_EQ(input_->pressButton(MouseButton::Left, 1), 0);
  ASSERT_EQ(input_->pressButton(MouseButton::Right, 1), 0);
  ASSERT_EQ(input_->releaseButton(MouseButton::Right, 1), 0);
  EXPECT_EQ(input_->releaseAllPressed(), 0);
  std::vector<Seen> seen = observer_->drain();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].type, ButtonRelease);
  EXPECT_EQ(seen[3].detail, 1u);
  // Nothing is held now: a second request posts nothing.
  EXPECT_EQ(input_->releaseAllPressed(), 0);
  EXPECT_TRUE(observer_->drain().empty());

  ASSERT_EQ(input_->movePointer(400, 200), 0);
  ASSERT_EQ(input_->pressButton(MouseButton::Middle, 1), 0);
  input_->shutdown();
  seen = observer_->drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, ButtonPress);
  EXPECT_EQ(seen[1].type, ButtonRelease);
  EXPECT_EQ(seen[1].detail, 2u);
  EXPECT_NE(input_->movePointer(1, 1), 0);
  EXPECT_NE(input_->pressButton(MouseButton::Left, 1), 0);
  input_->shutdown();  // a second time does nothing
}

// The process's backend is ended by the quit, never by a static destructor:
// a process that posted pointer events and then exits (static destructors
// run) ends normally, with or without the quit's shutdown.
TEST(DesktopInputServiceDeathTest, ExitAfterPointerEventsIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  for (bool quit : {false, true}) {
    EXPECT_EXIT(
        {
          p::installDesktopInput(p::createXTestDesktopInput(xvfb.display()));
          p::desktopInput().movePointer(5, 5);
          p::desktopInput().pressButton(MouseButton::Left, 1);
          p::desktopInput().waitUntilPosted(2000);
          if (quit) {
            p::releasePressedDesktopInput();
            p::shutdownDesktopInput();
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << (quit ? "with" : "without") << " the quit's shutdown";
  }
}

// The click rendering, step by step on a clock of its own.
TEST(ClickSequencer, RendersClickCountsForAToolkitThatCountsItself) {
  const MouseButton L = MouseButton::Left;
  const p::ClickAction P{true, L}, R{false, L};
  const int M = 400, W = p::ClickSequencer::kWaitMarginMs;
  struct Step {
    int now;
    int count;  // 0: release
    int wait;
    std::vector<p::ClickAction> actions;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"quick taps, then the request is dropped with its release",
       {{0, 1, 0, {P}}, {10, 0, 0, {R}}, {100, 1, 0, {P}}, {110, 0, 0, {R}}, {120, 2, 0, {}}, {130, 0, 0, {}}}},
      {"slow taps: the request is the second press",
       {{0, 1, 0, {P}}, {10, 0, 0, {R}}, {1000, 1, 0, {P}}, {1100, 0, 0, {R}}, {1110, 2, 0, {P}},
        {1120, 0, 0, {R}}}},
      {"the previous press long ago: a whole pair",
       {{0, 1, 0, {P}}, {1000, 0, 0, {R}}, {1000 + M, 2, 0, {P, R, P}}, {1000 + M, 0, 0, {R}}}},
      {"a click right after a double click waits out the interval",
       {{0, 1, 0, {P}}, {10, 0, 0, {R}}, {100, 1, 0, {P}}, {110, 0, 0, {R}}, {200, 1, 100 + M + W - 200, {}},
        {100 + M + W, 1, 0, {P}}}},
      {"a click after the interval needs no wait",
       {{0, 2, 0, {P, R, P}}, {5, 0, 0, {R}}, {M, 1, 0, {P}}}},
  };
  for (const Case& c : cases) {
    p::ClickSequencer seq(M);
    seq.pointerAt(100, 100);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const p::ClickPlan plan = s.count == 0 ? seq.release(L) : seq.press(L, s.count, s.now);
      EXPECT_EQ(plan.waitMs, s.wait) << c.name << ", step " << i;
      EXPECT_EQ(plan.actions, s.actions) << c.name << ", step " << i;
    }
  }
}

TEST(ClickSequencer, OtherButtonsAndSpotsStartAFreshSeries) {
  const MouseButton L = MouseButton::Left;
  const p::ClickAction P{true, L}, R{false, L};
  {
    // A right click between: the request is a whole pair at once.
    p::ClickSequencer seq(400);
    seq.press(L, 1, 0);
    seq.release(L);
    seq.press(MouseButton::Right, 1, 50);
    seq.release(MouseButton::Right);
    const p::ClickPlan plan = seq.press(L, 2, 100);
    EXPECT_EQ(plan.waitMs, 0);
    EXPECT_EQ(plan.actions, (std::vector<p::ClickAction>{P, R, P}));
  }
  {
    // The last press was recent but elsewhere: the pair waits until no
    // toolkit could pair its first press with that one.
    p::ClickSequencer seq(400);
    seq.pointerAt(0, 0);
    seq.press(L, 1, 0);
    seq.release(L);
    seq.pointerAt(50, 0);
    p::ClickPlan plan = seq.press(L, 2, 100);
    EXPECT_EQ(plan.waitMs, 400 + p::ClickSequencer::kWaitMarginMs - 100);
    EXPECT_TRUE(plan.actions.empty());
    plan = seq.press(L, 2, 100, /*noWait=*/true);
    EXPECT_EQ(plan.actions, (std::vector<p::ClickAction>{P, R, P}));
  }
  {
    // Within the distance the toolkits allow, the taps still pair.
    p::ClickSequencer seq(400);
    seq.pointerAt(10, 10);
    seq.press(L, 1, 1000);
    seq.release(L);
    seq.pointerAt(14, 6);
    EXPECT_EQ(seq.press(L, 2, 1100).actions, (std::vector<p::ClickAction>{P}));
  }
}

TEST(RecordingDesktopInput, KeepsEveryRequestFromEveryThread) {
  p::RecordingDesktopInput rec;
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::make_unique<tessaly::test::EndingThread>("requester " + std::to_string(t)));
    threads.back()->start([&rec, t] {
      for (int i = 0; i < 250; ++i) rec.movePointer(t, i);
    });
  }
  for (auto& t : threads) t->join();
  std::vector<p::DesktopEvent> events = rec.take();
  ASSERT_EQ(events.size(), 1000u);
  // Each thread's requests stay in its order.
  int next[4] = {0, 0, 0, 0};
  for (const p::DesktopEvent& e : events) {
    ASSERT_EQ(e.kind, p::DesktopEvent::Kind::Move);
    EXPECT_EQ(e.y, next[e.x]++);
  }
  EXPECT_TRUE(rec.events().empty());

  rec.setResult(1);
  EXPECT_EQ(rec.pressButton(MouseButton::Right, 1), 1);
  EXPECT_TRUE(rec.events().empty());
  rec.setResult(0);
  rec.pressButton(MouseButton::Left, 2);
  rec.sendKeyChord({XK_Control_L, XK_z});
  EXPECT_EQ(rec.events(), (std::vector<p::DesktopEvent>{p::DesktopEvent::press(MouseButton::Left, 2),
                                                        p::DesktopEvent::chord({XK_Control_L, XK_z})}));
}

TEST(DesktopInputService, TheInstalledBackendServesTheProcess) {
  auto owned = std::make_unique<p::RecordingDesktopInput>();
  p::RecordingDesktopInput* rec = owned.get();
  p::installDesktopInput(std::move(owned));
  p::desktopInput().scrollWheel(-1);
  EXPECT_EQ(rec->events(), (std::vector<p::DesktopEvent>{p::DesktopEvent::wheel(-1)}));
  rec->clear();
  // The quit: what was pressed and not released is released, then the
  // service refuses every request.
  p::desktopInput().pressButton(MouseButton::Left, 1);
  p::desktopInput().pressButton(MouseButton::Right, 1);
  p::desktopInput().releaseButton(MouseButton::Right, 1);
  EXPECT_EQ(p::releasePressedDesktopInput(), 0);
  p::shutdownDesktopInput();
  EXPECT_NE(p::desktopInput().movePointer(1, 1), 0);
  EXPECT_EQ(rec->events(), (std::vector<p::DesktopEvent>{p::DesktopEvent::press(MouseButton::Left, 1),
                                                        p::DesktopEvent::press(MouseButton::Right, 1),
                                                        p::DesktopEvent::release(MouseButton::Right, 1),
                                                        p::DesktopEvent::release(MouseButton::Left, 1)}));
  p::installDesktopInput(nullptr);
}
