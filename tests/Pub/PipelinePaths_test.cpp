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
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/EmPen.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Pub/PubSignals.h"
#include "Base/DebugLog.h"
#include "support/LogLines.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

using tessaly::test::takeQueuedFrames;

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
  int logCount(const char* text) const {
    FlushDebugFile();
    return tessaly::test::timesLogged(root_.readFile("log/debug_pub.txt"), text);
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
  const auto rover = framesOf(takeQueuedFrames(), APP_FRAME_ROVER);
  EXPECT_EQ(rover, (std::vector<Frame>{{0xF3, 0x05, 0x20, 0x01, 0xF4}, {0xF3, 0x05, 0x20, 0x00, 0xF4}}));
  EXPECT_EQ(g_nAppState.load(), 3);
}

// A finger held still becomes a right click after 600 ms, unless a second
// finger touches meanwhile: then the stroke writes. The second finger may
// write itself, or rest on a hotkey, whose points never reach the gesture
// step: the held finger's next point ends the hold then.
TEST_F(PipelinePaths, ASecondFingerCancelsAHold) {
  tagHotKeyInfo keys = noHotkeys();
  keys.expressKey = 2;
  keys.nHasLevelKey = 2;  // a bottom bar of two keys, key 0 at 10000..12000, 62000..64000
  keys.nLevelL = 10000, keys.nLevelT = 62000, keys.nLevelR = 12000, keys.nLevelB = 64000;
  keys.nLevelWidth = 2000, keys.nLevelInterval = 1000;
  struct Case {
    const char* what;
    int secondX, secondY;  // raw; 0: no second finger
    int rightClicks, leftPresses;
    HoldState after;
  };
  const Case cases[] = {
      {"alone", 0, 0, 1, 0, HoldState::RightClicked},
      {"a second finger writes", rawX(900), rawY(700), 0, 1, HoldState::Off},
      {"a second finger on a hotkey", 11000, 63000, 0, 1, HoldState::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(connectFromScanThread(boardRecord(3, 0), keys), 0);
    boards_.push_back(std::make_unique<ReceiveThread>(3));
    ReceiveThread& b = *boards_.back();
    for (int i = 0; i < 8; ++i) {
      advance(100);
      b.point(1, kContact, rawX(400), rawY(400));
      if (c.secondX != 0 && i == 2) b.point(2, kContact, c.secondX, c.secondY);
    }
    const Events e = take();
    EXPECT_EQ(count(e, "PR"), c.rightClicks);
    EXPECT_EQ(count(e, "P"), c.leftPresses);
    EXPECT_EQ(Pub_HoldState(g_cPool.GetSeq(3)), c.after);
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

// EM pens: the eraser and the rover report switch the client application's
// mode after the sixth report in a row and then press and drag; the second
// side button tells the client once (after six reports) until the pen
// reports normally again.
TEST_F(PipelinePaths, EmEraserRoverAndSecondSideButton) {
  g_nAppRunning = 1;
  struct Case {
    const char* what;
    int penType;
    int reports;
    std::vector<Frame> frames;
    int presses;
  };
  const Case cases[] = {
      {"eraser", 6, 6, {{0xF3, 0x05, 0x21, 0x01, 0xF4}}, 1},
      {"eraser, five reports", 6, 5, {}, 0},
      {"rover", 8, 7, {{0xF3, 0x05, 0x20, 0x01, 0xF4}}, 1},
      {"second side button", 5, 6, {{0xF3, 0x04, 0x22, 0xF4}}, 0},
      {"second side button held on", 5, 14, {{0xF3, 0x04, 0x22, 0xF4}}, 0},
      {"second side button, five reports", 5, 5, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nAppState = 3;
    ReceiveThread& b = board(3, 1);
    // The pen writes once and is lifted: it is the working pen.
    advance(10);
    b.point(1, kContact, rawX(100), rawY(100), 500, 1);
    for (int i = 0; i < 2; ++i) {
      advance(10);
      b.point(1, kUp, rawX(100), rawY(100), 500, 1);
    }
    take();
    takeQueuedFrames();
    for (int i = 0; i < c.reports; ++i) {
      advance(10);
      b.point(1, c.penType, rawX(200 + i), rawY(300), 500, 1);
    }
    const auto all = takeQueuedFrames();
    std::vector<Frame> modes;
    for (unsigned char cmd : {APP_FRAME_ERASER, APP_FRAME_ROVER, APP_FRAME_STATE5})
      for (const Frame& f : framesOf(all, cmd)) modes.push_back(f);
    EXPECT_EQ(modes, c.frames);
    EXPECT_EQ(count(take(), "P"), c.presses);
    boards_.clear();
  }
}

// In the linear test the board's raw points go to the GUI as they are; the
// desktop sees nothing. The test ends back in the normal state.
TEST_F(PipelinePaths, LinearTestModeSendsRawPointsToTheGui) {
  struct Seen {
    int type, x, y;
  };
  std::vector<Seen> seen;
  std::mutex m;
  const QMetaObject::Connection conn =
      QObject::connect(&PUB_SS, &PUBComClass::GetOriginData, [&](int type, int x, int y) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back({type, x, y});
      });
  struct Case {
    int boardType;
    int penType;
  };
  for (const Case& c : {Case{0, kContact}, Case{0, kUp}, Case{1, kContact}, Case{3, kContact}}) {
    SCOPED_TRACE(testing::Message() << "board type " << c.boardType << " pen type " << c.penType);
    ReceiveThread& b = board(3, c.boardType);
    ASSERT_EQ(Pub_StartLinearTest(3), 0);
    advance(10);
    if (c.penType == kUp) b.point(1, kContact, 1000, 2000, 500, 1);  // an up report needs a pen on the board
    seen.clear();
    b.point(1, c.penType, 12345, 23456, 500, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, c.boardType);
    EXPECT_EQ(seen[0].x, 12345);
    EXPECT_EQ(seen[0].y, 23456);
    EXPECT_TRUE(take().empty());
    Pub_EndLinearTest(3);
    EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(3)].comStatus, BOARD_STATUS_NORMAL);
    boards_.clear();
  }
  EXPECT_EQ(Pub_StartLinearTest(99), 1) << "an unregistered board";
  QObject::disconnect(conn);
}

// Two fingers on a calibrated PS board (type 2) show as a pressure below the
// threshold: the fifth such point in a row is shown on the test page as pen
// type 15. Near the corners the margin is 20 units wider; the rover setting
// off or a normal pressure leave the points as they are.
TEST_F(PipelinePaths, TwoFingersOnAPsBoardAreDetectedByTheirPressure) {
  g_nThreshold = 200;
  std::vector<int> types;
  std::mutex m;
  const QMetaObject::Connection conn =
      QObject::connect(&PUB_SS, &PUBComClass::GetTestPoint, [&](int, int, TESTPOINTINFO info) {
        std::lock_guard<std::mutex> lock(m);
        types.push_back(info.penType);
      });
  struct Case {
    const char* what;
    int rover;
    int pressure;
    int x, y;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"low pressure", 1, 100, 30000, 30000, {1, 1, 1, 1, 15, 15}},
      {"normal pressure", 1, 170, 30000, 30000, {1, 1, 1, 1, 1, 1}},
      {"rover off", 0, 100, 30000, 30000, {1, 1, 1, 1, 1, 1}},
      {"near a corner within the margin", 1, 150, 8000, 8000, {1, 1, 1, 1, 1, 1}},
      {"near a corner below it", 1, 130, 8000, 8000, {1, 1, 1, 1, 15, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nRoverFlag = c.rover;
    g_nPSCount = 0;
    ReceiveThread& b = board(3, 2);
    Pub_StartTestMode(0);
    types.clear();
    for (size_t i = 0; i < c.expected.size(); ++i) {
      advance(10);
      b.point(1, kContact, c.x, c.y, c.pressure, 0);
    }
    EXPECT_EQ(types, c.expected);
    Pub_EndTestMode(0);
    boards_.clear();
  }
  QObject::disconnect(conn);
}

// The test page's statistics: points per second of a multi-touch id between
// its first and last contact, and a pen's mean drift from its first point.
TEST(PipelineStatistics, PenDownSpeedAndTrackingDrift) {
  tessaly::setClockForTesting([] { return clockNow().load(); });
  struct SpeedCase {
    const char* what;
    int points, stepMs;
    bool upBeforeEnd;
    int expected;
  };
  const SpeedCase speeds[] = {
      {"11 points in 100 ms", 11, 10, false, 110},
      {"5 points in 200 ms", 5, 50, false, 25},
      {"one point has no duration", 1, 10, false, -1},
      {"an up report starts over", 11, 10, true, -1},
  };
  for (const SpeedCase& c : speeds) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.points; ++i) {
      if (i > 0) advance(c.stepMs);
      EXPECT_EQ(Pub_CalcPenDownSpeed(4, kContact, 0), -1);
    }
    if (c.upBeforeEnd) Pub_CalcPenDownSpeed(4, kUp, 0);
    EXPECT_EQ(Pub_CalcPenDownSpeed(4, kContact, 1), c.expected);
    EXPECT_EQ(Pub_CalcPenDownSpeed(4, kContact, 1), -1) << "the count started over";
    advance(1000);
  }
  EXPECT_EQ(Pub_CalcPenDownSpeed(12, kContact, 0), -1) << "ids 0..11 only";
  tessaly::setClockForTesting(nullptr);

  struct DriftCase {
    const char* what;
    std::vector<tagPoint> pixels;
    tagPoint expected;
  };
  const DriftCase drifts[] = {
      {"drifting right and down", {{100, 100}, {102, 101}, {104, 102}}, {2, 1}},
      {"standing still", {{50, 60}, {50, 60}}, {0, 0}},
      {"drifting left", {{100, 100}, {96, 100}}, {-2, 0}},
  };
  for (const DriftCase& c : drifts) {
    SCOPED_TRACE(c.what);
    tagPoint out[12] = {};
    out[3] = {777, 777};
    for (const tagPoint& px : c.pixels) {
      const TESTPOINTINFO info{1, 3, 0, 0, px.x, px.y, kContact, 0, 0, 0, 0, 0};
      EXPECT_EQ(Pub_CalcPointTrackingSpeed(&info, out), 0);
    }
    EXPECT_EQ(out[3].x, 777) << "nothing stored before the up report";
    const TESTPOINTINFO up{1, 3, 0, 0, 0, 0, kUp, 0, 0, 0, 0, 0};
    EXPECT_EQ(Pub_CalcPointTrackingSpeed(&up, out), 0);
    EXPECT_EQ(out[3].x, c.expected.x);
    EXPECT_EQ(out[3].y, c.expected.y);
  }
  const TESTPOINTINFO bad{1, 12, 0, 0, 0, 0, kContact, 0, 0, 0, 0, 0};
  tagPoint out[12] = {};
  EXPECT_EQ(Pub_CalcPointTrackingSpeed(&bad, out), -1);
  EXPECT_EQ(Pub_CalcPointTrackingSpeed(nullptr, out), -1);
}

// The diagonal correction of EM points: a point on the line through the
// calibration's corners 1 and 5 stays; one beside it moves by the rates times
// its distance from the line, towards the line's side given by the sign.
TEST_F(PipelinePaths, PreProcessEMDataMovesPointsByTheirDistanceFromTheDiagonal) {
  ReceiveThread& b = board(3, 1);
  (void)b;
  const int seq = g_cPool.GetSeq(3);
  tagCalMapInfo cal{};
  ASSERT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
  ASSERT_EQ(cal.IsCalibrateOK, 1);
  const tagPoint A = cal.StdPoints[1], B = cal.StdPoints[5];
  struct Case {
    const char* what;
    double rateX, rateY;
    int x, y;
  };
  const Case cases[] = {
      {"rates 0: unchanged", 0.0, 0.0, 20000, 40000},
      {"left of the diagonal", 0.1, -0.05, 20000, 40000},
      {"right of the diagonal", 0.1, -0.05, 40000, 20000},
      {"on the diagonal", 0.1, 0.1, (A.x + B.x) / 2, (A.y + B.y) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_dRateX = c.rateX;
    g_dRateY = c.rateY;
    const double d = GetDist(A.x, A.y, B.x, B.y, c.x, c.y);
    const bool left = c.x < A.x + (c.y - A.y) * static_cast<double>(B.x - A.x) / (B.y - A.y);
    const int sign = left ? 1 : -1;
    int x = c.x, y = c.y;
    PreProcessEMData(seq, x, y);
    EXPECT_EQ(x, static_cast<int>(c.x + sign * c.rateX * d));
    EXPECT_EQ(y, static_cast<int>(c.y + sign * c.rateY * d));
    if (c.rateX == 0.0 || d < 1.0) {
      EXPECT_EQ(x, c.x);
    }
  }
  g_dRateX = g_dRateY = 0.0;
}
