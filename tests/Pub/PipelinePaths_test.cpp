// Gesture paths of the touch pipeline with the recording desktop-input
// backend: the rover gesture (swipe keys, its end at the release of all pens,
// the hand-off to the client application), two fingers on a PS board, a
// second finger during a hold, the refusals of the double click, the EM
// eraser, rover and second side button, the linear test and the statistics
// of the test page.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

#include "PipelineTestSupport.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/EmPen.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Pub/PubSignals.h"
#include "support/TempAppRoot.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

class PipelinePaths : public ::testing::Test {
 protected:
  PipelinePaths() {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
  }
  ~PipelinePaths() override {
    boards_.clear();
    g_nAppRunning = 0;
    while (GetSendBufferCount() > 0) FreeSendBuffer();
  }

  ReceiveThread& board(int comNo, int boardType) {
    EXPECT_EQ(connectFromScanThread(boardRecord(comNo, boardType)), 0);
    boards_.push_back(std::make_unique<ReceiveThread>(comNo));
    return *boards_.back();
  }

  Events take() { return describe(input_->take()); }
  std::vector<p::DesktopEvent> takeRaw() { return input_->take(); }
  int logCount(const char* text) const { return root_.readFile("log/debug_pub.txt").count(text); }

  // Frames queued for the client application (taken), as byte strings.
  std::vector<std::vector<unsigned char>> takeFrames() {
    std::vector<std::vector<unsigned char>> out;
    char buf[SOCKET_MAX_FRAME_LEN];
    int len = 0;
    while (GetSendBuffer(buf, len) == 1) {
      out.emplace_back(buf, buf + len);
      FreeSendBuffer();
    }
    return out;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::vector<std::unique_ptr<ReceiveThread>> boards_;
};

// Three fingers 1000 units apart, `rounds` rounds of one point each.
void threeFingers(ReceiveThread& b, int rounds, int x0, int y0, int dx, int dy) {
  for (int round = 0; round < rounds; ++round) {
    advance(10);
    for (int pen = 1; pen <= 3; ++pen) b.point(pen, kContact, x0 + 1000 * (pen - 1) + dx * round, y0 + dy * round);
  }
}

void tap(ReceiveThread& b, int px, int py) {
  for (int i = 0; i < 3; ++i) {
    advance(10);
    b.point(1, kContact, rawX(px), rawY(py));
  }
  advance(10);
  b.point(1, kUp, rawX(px), rawY(py));
}

}  // namespace

// ---- rover ------------------------------------------------------------------

TEST_F(PipelinePaths, AShortRoverTouchEndsAtTheReleaseOfAllPensAndTapsClickAgain) {
  g_nRoverFlag = 1;
  ReceiveThread& b = board(3, 0);
  threeFingers(b, 2, 30000, 30000, 0, 0);  // one rover point reaches the gesture step
  ASSERT_EQ(g_nAppState.load(), 8) << "three fingers close together are a rover gesture";
  b.allPensUp();
  EXPECT_EQ(g_nAppState.load(), 3) << "the release of all pens leaves rover";
  take();

  advance(1000);
  tap(b, 300, 200);
  const Events e = take();
  EXPECT_EQ(count(e, "P"), 1) << "a tap after the gesture clicks";
  EXPECT_EQ(count(e, "R"), 1);
}

namespace {

bool hasChord(const std::vector<p::DesktopEvent>& events, p::KeySym key) {
  for (const p::DesktopEvent& e : events)
    if (e.kind == p::DesktopEvent::Kind::KeyChord && e.keys == std::vector<p::KeySym>{key}) return true;
  return false;
}

int chords(const std::vector<p::DesktopEvent>& events) {
  int n = 0;
  for (const p::DesktopEvent& e : events)
    if (e.kind == p::DesktopEvent::Kind::KeyChord) ++n;
  return n;
}

// The client-application frames of one command among those queued.
std::vector<std::vector<unsigned char>> framesOf(const std::vector<std::vector<unsigned char>>& frames,
                                                 unsigned char command) {
  std::vector<std::vector<unsigned char>> out;
  for (const auto& f : frames)
    if (f.size() > 2 && f[2] == command) out.push_back(f);
  return out;
}

using Frame = std::vector<unsigned char>;

}  // namespace

// The end of a rover gesture the service carries out: a horizontal swipe of
// more than 1000 units presses Page Down (to the left) or Page Up (to the
// right); a shorter one or a vertical one presses nothing.
TEST_F(PipelinePaths, RoverSwipesPressThePageKeys) {
  g_nRoverFlag = 1;
  struct Case {
    const char* what;
    int dx, dy;
    p::KeySym key;  // 0: none
  };
  const Case cases[] = {
      {"to the left", -400, 0, XK_Page_Down},
      {"to the right", 400, 0, XK_Page_Up},
      {"too short", 60, 0, 0},
      {"vertical", 0, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveThread& b = board(3, 0);
    threeFingers(b, 12, 30000, 20000, c.dx, c.dy);
    b.allPensUp();
    const std::vector<p::DesktopEvent> events = takeRaw();
    if (c.key == 0) {
      EXPECT_EQ(chords(events), 0);
    } else {
      EXPECT_EQ(chords(events), 1);
      EXPECT_TRUE(hasChord(events, c.key));
    }
    EXPECT_EQ(g_nAppState.load(), 3);
    boards_.clear();
    advance(1000);
  }
}

// With the client's rover mode the gesture goes to the client: rover on, a
// drag of the left button, and at the release the button up and rover off.
TEST_F(PipelinePaths, RoverIsHandedToTheClientApplicationAsADrag) {
  g_nRoverFlag = 1;
  g_nRoverProcessMode = 0;
  g_nAppRunning = 1;
  ReceiveThread& b = board(3, 0);
  threeFingers(b, 8, 30000, 20000, 200, 0);
  const Events during = take();
  EXPECT_EQ(count(during, "P"), 1) << "one press, then a drag";
  EXPECT_EQ(count(during, "R"), 0);
  b.allPensUp();
  const Events after = take();
  EXPECT_EQ(count(after, "R"), 1);
  const auto rover = framesOf(takeFrames(), APP_FRAME_ROVER);
  EXPECT_EQ(rover, (std::vector<Frame>{{0xF3, 0x05, 0x20, 0x01, 0xF4}, {0xF3, 0x05, 0x20, 0x00, 0xF4}}));
  EXPECT_EQ(g_nAppState.load(), 3);
}

// A finger held still becomes a right click after 600 ms, unless a second
// finger touches meanwhile: then the stroke writes.
TEST_F(PipelinePaths, ASecondFingerCancelsAHold) {
  struct Case {
    bool secondFinger;
    int rightClicks, leftPresses;
  };
  for (const Case& c : {Case{false, 1, 0}, Case{true, 0, 1}}) {
    SCOPED_TRACE(c.secondFinger ? "with a second finger" : "alone");
    ReceiveThread& b = board(3, 0);
    for (int i = 0; i < 8; ++i) {
      advance(100);
      b.point(1, kContact, rawX(400), rawY(400));
      if (c.secondFinger && i == 2) b.point(2, kContact, rawX(900), rawY(700));
    }
    const Events e = take();
    EXPECT_EQ(count(e, "PR"), c.rightClicks);
    EXPECT_EQ(count(e, "P"), c.leftPresses);
    EXPECT_EQ(Pub_HoldState(g_cPool.GetSeq(3)), c.secondFinger ? HoldState::Off : HoldState::RightClicked);
    boards_.clear();
    advance(1000);
  }
}

// The second of two taps is a double click only when both were clicks, the
// setting is on, the window system would not count it itself, and it came
// soon enough and close enough (2000 ms on board types up to 7 and 12, 800 ms
// on the others; six pixels).
TEST_F(PipelinePaths, EachRefusalOfTheDoubleClick) {
  struct Case {
    const char* what;
    int boardType;
    int doubleClick;
    int systemTime, systemOffset;  // the window system's double-click window
    int firstMovePx;               // the first stroke moves this far
    int gapMs;
    int secondPx;                  // the second tap's distance from the first
    const char* line;              // the decision's log line
    int synthesised;
  };
  const Case cases[] = {
      {"a double click", 0, 1, 0, 0, 0, 100, 2, "After SimulateMouseDClick", 1},
      {"the setting is off", 0, 0, 0, 0, 0, 100, 0, "Not click, don't SimulateMouseDClick!", 0},
      {"the first stroke was no click", 0, 1, 0, 0, 40, 100, 0, "Not click, don't SimulateMouseDClick!", 0},
      {"the window system counts it", 0, 1, 300, 2, 0, 100, 0, "Let System to Do Dclick!", 0},
      {"too far", 0, 1, 0, 0, 0, 100, 20, "Too Far or Too close", 0},
      {"too late", 0, 1, 0, 0, 0, 2100, 0, "Too Far or Too close", 0},
      {"too late for board type 8", 8, 1, 0, 0, 0, 900, 0, "Too Far or Too close", 0},
      {"in time for board type 0", 0, 1, 0, 0, 0, 900, 0, "After SimulateMouseDClick", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nDoubleClick = c.doubleClick;
    g_DclickTime = c.systemTime;
    g_DclickOffset = c.systemOffset;
    ReceiveThread& b = board(3, c.boardType);
    g_nIsClick0 = g_nIsClick1 = 0;
    // The first stroke: three points, moving by firstMovePx.
    for (int i = 0; i < 3; ++i) {
      advance(10);
      b.point(1, kContact, rawX(600 + c.firstMovePx * i / 2), rawY(500));
    }
    advance(10);
    b.point(1, kUp, rawX(600 + c.firstMovePx), rawY(500));
    advance(c.gapMs);
    const int before = logCount(c.line);
    tap(b, 600 + c.firstMovePx + c.secondPx, 500);
    EXPECT_EQ(logCount(c.line), before + 1);
    int doubles = 0;
    for (const p::DesktopEvent& e : takeRaw())
      if (e.kind == p::DesktopEvent::Kind::Press && e.clickCount == 2) ++doubles;
    EXPECT_EQ(doubles, c.synthesised);
    boards_.clear();
    advance(3000);
  }
  g_DclickTime = 0;
  g_DclickOffset = 0;
}
