// The touch pipeline with the recording desktop-input backend: EM pens,
// composite boards in both modes, the point filters and the pen-id tables,
// and pen ids that would index past a table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Base/DebugLog.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

// Each test drives points through connected boards and compares what the recording backend
// captured, as short event strings: M for a move, P and R for the left press and release, PR and
// RR for the right.
class PipelineRecorded : public ::testing::Test {
 protected:
  PipelineRecorded() {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    // The raw pointer has to be taken before the move on the next line, which leaves input empty.
    // The installed backend then belongs to the pipeline, and input_ is just a view of it for
    // reading events.
    input_ = input.get();
    p::installDesktopInput(std::move(input));
  }
  // The destructor body runs before any member is destroyed, so the receive threads go while the
  // settings and the temporary root still exist.
  ~PipelineRecorded() override { boards_.clear(); }

  // Connects a board from a scan-like thread and starts its receive thread.
  ReceiveThread& board(int comNo, int boardType) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function must return a reference.
    EXPECT_EQ(connectFromScanThread(boardRecord(comNo, boardType)), 0);
    // Boards are held by pointer, so a reference returned earlier stays valid when the vector
    // grows. It dangles after boards_.clear(), which is why tests that clear fetch a new one.
    boards_.push_back(std::make_unique<ReceiveThread>(comNo));
    return *boards_.back();
  }

  // Hands over the events since the previous call. Tests therefore also call it with the result
  // unused, to discard the events of a setup step.
  Events take() { return describe(input_->take()); }
  // Counts over the whole log, not since the last call. Tests that repeat a message take a count
  // beforehand and compare the difference, or expect a running total. The flush brings buffered
  // lines into the file before it is read.
  int logCount(const char* text) const {
    FlushDebugFile();
    return tessaly::test::timesLogged(root_.readFile("log/debug_pub.txt"), text);
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::vector<std::unique_ptr<ReceiveThread>> boards_;
};

// EM pens report a frequency in parm1 and 1 in parm2.
void em(ReceiveThread& b, int pen, int type, int px, int py) {
  // Consecutive points are 10 ms apart on the test clock. Tests that need an exact gap call
  // advance() and point() themselves.
  advance(10);
  b.point(pen, type, rawX(px), rawY(py), 500, 1);
}
// IR frame points (composite boards: parm2 0).
void ir(ReceiveThread& b, int pen, int type, int px, int py) {
  advance(10);
  b.point(pen, type, rawX(px), rawY(py), 0, 0);
}

}  // namespace

// ---- EM pens ----------------------------------------------------------------

TEST_F(PipelineRecorded, EmPenWritesReleasesAfterTwoUpReportsThenHovers) {
  ReceiveThread& b = board(3, 1);
  em(b, 1, kContact, 100, 100);
  EXPECT_EQ(take(), (Events{M(100, 100), "P"}));
  em(b, 1, kContact, 110, 104);
  EXPECT_EQ(take(), (Events{M(110, 104)})) << "a drag with the button held";
  em(b, 1, kUp, 110, 104);
  EXPECT_EQ(take(), Events{}) << "one up report keeps the button pressed";
  em(b, 1, kUp, 110, 104);
  const Events released = take();
  EXPECT_EQ(count(released, "R"), 1) << "the second up report releases";
  EXPECT_EQ(count(released, "P"), 0);

  // In range without touching: the pointer follows, nothing is pressed.
  em(b, 1, kUp, 300, 200);
  em(b, 1, kUp, 310, 210);
  em(b, 1, kUp, 320, 220);
  EXPECT_EQ(take(), (Events{M(300, 200), M(310, 210), M(320, 220)}));
}

TEST_F(PipelineRecorded, EmSideButtonHeldSixReportsArmsOneRightClickAtTheNextUpReport) {
  for (int level : {1, 0}) {  // a level of 0 in the settings behaves as 1
    SCOPED_TRACE(level);
    g_nEMKeyLMLevel = level;
    ReceiveThread& b = board(3, 1);
    // The contact and the two up reports leave the left button released, so the events checked
    // later stem from the side button alone.
    em(b, 1, kContact, 50, 50);  // the pen becomes the working pen
    em(b, 1, kUp, 50, 50);
    em(b, 1, kUp, 50, 50);
    take();
    // Six is the smallest count that arms the click at level 1; the last part of the test sends
    // five and gets a plain move.
    for (int i = 0; i < 6; ++i) em(b, 1, kSideButton, 200, 300);
    EXPECT_EQ(take(), Events{}) << "the side button itself posts nothing";
    em(b, 1, kUp, 200, 300);
    EXPECT_EQ(take(), (Events{M(200, 300), "PR", "RR"}));
    em(b, 1, kUp, 205, 300);
    EXPECT_EQ(take(), (Events{M(205, 300)})) << "one right click only";
    // Disconnecting lets the next round connect port 3 again and start with fresh pen state.
    boards_.clear();
  }
  // Five reports are not enough.
  g_nEMKeyLMLevel = 1;
  ReceiveThread& b = board(3, 1);
  em(b, 1, kContact, 50, 50);
  em(b, 1, kUp, 50, 50);
  em(b, 1, kUp, 50, 50);
  take();
  for (int i = 0; i < 5; ++i) em(b, 1, kSideButton, 200, 300);
  em(b, 1, kUp, 200, 300);
  EXPECT_EQ(take(), (Events{M(200, 300)}));
}

TEST_F(PipelineRecorded, BrushReportWithoutClientApplicationWritesLikeAPen) {
  ReceiveThread& b = board(3, 1);
  em(b, 1, kBrushDown, 400, 400);
  const Events e = take();
  EXPECT_EQ(count(e, "P"), 1);
  // The press must come last, so that the pointer is already at the brush position when the button
  // goes down.
  EXPECT_EQ(e.back(), "P");
}

// ---- Composite boards ---------------------------------------------------------

TEST_F(PipelineRecorded, SeparateModeHoldsALoneIrFingerUntilItsFifthPointThenReplaysInOrder) {
  ReceiveThread& b = board(5, 7);
  // x runs 100, 110, 120, 130. These four points are queued, and the one at 140 below is the fifth
  // that settles the choice for IR.
  for (int i = 0; i < 4; ++i) ir(b, 1, kContact, 100 + 10 * i, 100);
  EXPECT_EQ(take(), Events{}) << "held while the board is undecided";
  ir(b, 1, kContact, 140, 100);
  // The five points come back in order: a hold at the first, then the move
  // away presses there and drags.
  EXPECT_EQ(take(), (Events{M(100, 100), M(100, 100), "P", M(110, 100), M(120, 100), M(130, 100), M(140, 100)}));
  ir(b, 1, kContact, 150, 100);
  EXPECT_EQ(take(), (Events{M(150, 100)})) << "IR chosen: later points pass at once";
  // 0 in this table means the pen is on the board, 1 that it has left. The row is the board's
  // slot, looked up from its port number.
  EXPECT_EQ(g_nPenLeftBoard[g_cPool.GetSeq(5)][3], 0) << "IR pen 1 works as pen 3";
}

TEST_F(PipelineRecorded, SeparateModePenTakesOverFromIrAndIrIsRefusedUntilAllIsLifted) {
  ReceiveThread& b = board(5, 7);
  // The last of these points is at x = 140, which is where the forced release below takes place.
  for (int i = 0; i < 5; ++i) ir(b, 1, kContact, 100 + 10 * i, 100);
  ASSERT_EQ(count(take(), "P"), 1);
  em(b, 1, kContact, 600, 400);
  EXPECT_EQ(take(), (Events{M(140, 100), "R", M(600, 400), "P"})) << "IR lifted first, then the pen writes";
  EXPECT_EQ(logCount("FORCE Switch !!!!!!!!!, IR -->>> EM"), 1);

  // IR near the pen within 499 ms: "Return 3"; from 500 ms on it falls to the
  // next rule, which refuses IR while the pen is chosen ("Return 4").
  advance(499);  // 499 ms after the pen's report
  // point() is called directly because ir() would add another 10 ms and miss the 499 ms boundary.
  // The offset of 999 is in raw board units, not pixels.
  b.point(1, kContact, rawX(600) + 999, rawY(400), 0, 0);
  EXPECT_EQ(logCount("Return 3"), 1);
  advance(1);
  b.point(1, kContact, rawX(600) + 999, rawY(400), 0, 0);
  // The total stays at 1: this point, 500 ms after the pen, was not caught by the nearness rule
  // again.
  EXPECT_EQ(logCount("Return 3"), 1);
  EXPECT_EQ(logCount("Return 4"), 1);
  // A second finger, far from the pen, is refused as well, so this rule does not depend on
  // distance.
  ir(b, 2, kContact, 900, 900);
  EXPECT_EQ(logCount("Return 4"), 2);
  EXPECT_EQ(take(), Events{}) << "IR refused while the pen is the chosen part";

  // Everything lifted: undecided again, an IR finger is taken after five points.
  b.allPensUp();
  take();
  // All five points share one position, so the replay gives five equal moves, without the extra
  // one that moving away from the first point caused in the previous test.
  for (int i = 0; i < 5; ++i) ir(b, 1, kContact, 300, 300);
  EXPECT_EQ(count(take(), M(300, 300)), 5);
}

TEST_F(PipelineRecorded, CombinedModeLetsAnIrTouchThroughAfterTenPointsAsPenThree) {
  g_nEMIRTogether = 1;
  ReceiveThread& b = board(5, 7);
  const int seq = g_cPool.GetSeq(5);
  for (int i = 0; i < 9; ++i) ir(b, 1, kContact, 200, 200);
  EXPECT_EQ(take(), Events{});
  EXPECT_EQ(g_nPenLeftBoard[seq][3], 1);
  ir(b, 1, kContact, 200, 200);
  EXPECT_EQ(count(take(), M(200, 200)), 10) << "all ten points replayed";
  EXPECT_EQ(g_nPenLeftBoard[seq][3], 0) << "IR pen 1 works as pen 3";
  // Pen 1 still counts as lifted, since the IR touch was renumbered to 3 and did not occupy the
  // entry of EM pen 1.
  EXPECT_EQ(g_nPenLeftBoard[seq][1], 1);
  ir(b, 1, kContact, 200, 200);
  EXPECT_EQ(take(), (Events{M(200, 200)}));
}

TEST_F(PipelineRecorded, CombinedModeDropsIrTouchesNearAPenThatJustWrote) {
  g_nEMIRTogether = 1;
  ReceiveThread& b = board(5, 7);
  struct Case {
    int dx, ms;
    bool dropped;
  };
  // Both limits are exclusive: a touch is dropped when it is less than 1000 units away and less
  // than 200 ms after the pen. The third case reaches just the distance limit, the fourth just the
  // time limit.
  const Case cases[] = {{999, 199, true}, {-999, 199, true}, {1000, 199, false}, {999, 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + " units, " + std::to_string(c.ms) + " ms");
    b.allPensUp();
    // Together with lifting all pens, a full second puts the previous case's pen report well
    // outside the 200 ms window.
    advance(1000);
    b.point(1, kContact, 20000, 20000, 500, 1);  // the pen writes
    const int before = logCount("复合白板，红外干扰数据");
    advance(c.ms);
    b.point(1, kContact, 20000 + c.dx, 20000, 0, 0);
    EXPECT_EQ(logCount("复合白板，红外干扰数据") - before, c.dropped ? 1 : 0);
  }
}

// ---- Filters and pen ids --------------------------------------------------------

TEST_F(PipelineRecorded, JumpFilterDropsAContactPointBeyondTheBoardTypesLimit) {
  struct Case {
    int boardType, limit;
  };
  for (const Case& c : {Case{1, 6000}, Case{2, 2500}}) {
    for (int extra : {0, 1}) {
      SCOPED_TRACE("board type " + std::to_string(c.boardType) + ", limit + " + std::to_string(extra));
      ReceiveThread& b = board(3, c.boardType);
      // A second raw point whose calibrated distance is exactly limit + extra.
      const tagPoint first{10000, 10000};
      tagPoint a{0, 0};
      // The filter measures calibrated distance, and mapping can shift a raw distance by some
      // units. The loop below therefore tries the 11 raw x values around the limit until one maps
      // to exactly limit + extra.
      Pub_PureMap(3, first, a);
      int secondX = -1;
      for (int x = first.x + c.limit - 5; x <= first.x + c.limit + 5; ++x) {
        tagPoint m{0, 0};
        Pub_PureMap(3, tagPoint{x, first.y}, m);
        if (m.x - a.x == c.limit + extra) {
          secondX = x;
          break;
        }
      }
      // Without a match the test stops here, rather than sending x = -1 and seeing a drop for the
      // wrong reason.
      ASSERT_GT(secondX, 0);
      advance(10);
      b.point(1, kContact, first.x, first.y, 500, 1);
      take();
      advance(10);
      b.point(1, kContact, secondX, first.y, 500, 1);
      const Events e = take();
      if (extra == 0) {
        EXPECT_FALSE(e.empty()) << "a point at the limit passes";
      } else {
        EXPECT_EQ(e, Events{}) << "beyond the limit the point is dropped";
        EXPECT_GE(logCount("DATA JUMP"), 1);
      }
      boards_.clear();
    }
  }
}

TEST_F(PipelineRecorded, RateFilterDropsEveryThirdContactPoint) {
  g_nFilterRate = 1;
  ReceiveThread& b = board(3, 1);  // an EM board: no smoothing, every point a move
  // x runs from 101 to 109; the third, sixth and ninth points (103, 106, 109) are missing from the
  // expected moves.
  for (int i = 1; i <= 9; ++i) em(b, 1, kContact, 100 + i, 100);
  Events moves;
  for (const std::string& s : take())
    if (s[0] == 'M') moves.push_back(s);
  EXPECT_EQ(moves, (Events{M(101, 100), M(102, 100), M(104, 100), M(105, 100), M(107, 100), M(108, 100)}));
}

TEST_F(PipelineRecorded, SmoothingWeighsTheNewPointTwiceAgainstRecentPointsWithinTheRadius) {
  const int id = 7;
  // Clearing the count makes the next point the first of a stroke. Pub_SmoothPoints changes the
  // point in place, and its smoothed result, not the raw input, enters the history: p2 is averaged
  // as 3000 from then on.
  g_nCurrentSmoothNum[id] = 0;
  tagPoint p1{1000, 1000};
  Pub_SmoothPoints(0, id, p1);
  EXPECT_EQ(p1.x, 1000) << "the first point of a stroke comes out unchanged";
  tagPoint p2{4000, 1600};
  Pub_SmoothPoints(0, id, p2);
  EXPECT_EQ(p2.x, 3000) << "(1000 + 2 x 4000) / 3, whatever the distance";
  EXPECT_EQ(p2.y, 1400);
  tagPoint p3{3030, 1400};
  Pub_SmoothPoints(0, id, p3);
  EXPECT_EQ(p3.x, 3020) << "(3000 + 2 x 3030) / 3: the first point lies outside the radius";
  tagPoint p4{3015, 1400};
  Pub_SmoothPoints(0, id, p4);
  // (3020 + 3000 + 6030) / 4 = 12050 / 4, which integer division cuts to 3012.
  EXPECT_EQ(p4.x, (3020 + 3000 + 2 * 3015) / 4) << "both recent points lie within 130 of the reference";

  g_nSlowSmoothLMD = 5;  // every radius 0: only points equal to the reference count
  g_nCurrentSmoothNum[id] = 0;
  tagPoint q1{2000, 2000}, q2{2000, 2000}, q3{2090, 2000};
  Pub_SmoothPoints(0, id, q1);
  Pub_SmoothPoints(0, id, q2);
  Pub_SmoothPoints(0, id, q3);
  // Both earlier points are 2000, equal to the reference, so they count even at radius 0: 8180 / 4
  // = 2045.
  EXPECT_EQ(q3.x, (2000 + 2000 + 2 * 2090) / 4);
  tagPoint q4{2300, 2000};
  Pub_SmoothPoints(0, id, q4);
  // Only the latest result, 2045, still counts: (2045 + 4600) / 3 = 2215.
  EXPECT_EQ(q4.x, static_cast<int>((q3.x + 2.0 * 2300) / 3)) << "older points differ from the reference";
  EXPECT_EQ(Pub_SmoothPoints(0, 30, q4), -1) << "no history for an id past the table";
}

TEST_F(PipelineRecorded, MultiTouchIdsRunFromOneTo29AndAreReusedLowestFirst) {
  ReceiveThread& a = board(3, 0);
  ReceiveThread& b = board(4, 0);
  (void)a;
  (void)b;
  const int s0 = g_cPool.GetSeq(3), s1 = g_cPool.GetSeq(4);
  for (int pen = 1; pen <= 20; ++pen) EXPECT_EQ(GiveMTPenID(s0, 0, pen), pen);
  // Ids are shared by all boards: the first board took 1 to 20, so pens 1 to 9 here get 21 to 29.
  for (int pen = 1; pen <= 9; ++pen) EXPECT_EQ(GiveMTPenID(s1, 0, pen), 20 + pen);
  EXPECT_EQ(GiveMTPenID(s1, 0, 10), -1) << "the 30th pen gets no id";
  EXPECT_EQ(g_nMTPenID[s1][10], 0);
  EXPECT_EQ(GiveMTPenID(s0, 0, 5), 5) << "a pen keeps its id";
  // Id 25 went to pen 5 of the second board (20 + 5); the lookup gives the board's own pen number,
  // not the id.
  EXPECT_EQ(GetPenID(25), 5);
  ReleaseMTPenID(s0, 7);
  EXPECT_EQ(GetPenID(7), 0) << "no pen holds a freed id";
  EXPECT_EQ(GiveMTPenID(s1, 0, 10), 7) << "the lowest free id comes back";
  EXPECT_EQ(GiveMTPenID(-1, 0, 1), -1);
  EXPECT_EQ(GiveMTPenID(s0, 0, 30), -1);
  // The id tables are global, so both slots are emptied for whatever runs next. The loop also
  // covers pens that hold no id.
  for (int pen = 0; pen < PUB_MAX_PEN_NUM; ++pen) {
    ReleaseMTPenID(s0, pen);
    ReleaseMTPenID(s1, pen);
  }
}

TEST_F(PipelineRecorded, PenIdsThatWouldIndexPastATableAreRefusedAndLogged) {
  struct Case {
    const char* what;
    int boardType;
    int penID;
    int parm2;
    bool accepted;
    // Null for accepted cases, so the loop must test it before counting log lines.
    const char* line;  // the refusal line
  };
  const Case cases[] = {
      {"IR pen 29, the last entry", 0, 29, 0, true, nullptr},
      {"IR pen 30", 0, 30, 0, false, "has no entry in the pen tables"},
      {"IR pen far out", 0, 1000000, 0, false, "has no entry in the pen tables"},
      {"EM pen 9", 1, 9, 1, true, nullptr},
      {"EM pen 12 has no up count", 1, 12, 1, false, "has no up-count entry"},
      {"composite IR pen 12 has no queue row", 7, 12, 0, false, "has no queue row"},
      {"composite EM pen 12 has no position entry", 7, 12, 1, false, "has no EM position entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveThread& b = board(3, c.boardType);
    const int before = c.line ? logCount(c.line) : 0;
    advance(200);
    b.point(c.penID, kContact, rawX(500), rawY(500), 500, c.parm2);
    const Events e = take();
    if (c.accepted) {
      EXPECT_FALSE(e.empty());
    } else {
      EXPECT_EQ(e, Events{});
      // The log line is the real proof for a composite IR pen: a first IR point on such a board is
      // held and posts nothing even when accepted.
      EXPECT_EQ(logCount(c.line) - before, 1);
    }
    boards_.clear();
    take();  // the board's release as it leaves
  }

  // Dual mode 1: an EM board on the sub screen numbers its pens from 3; pen 28
  // would become 30.
  g_nDualMode = 1;
  // Pens on the sub screen are shifted by 2 (1 becomes 3), so 28 turns into 30, one past the last
  // entry, 29. The check must therefore apply to the shifted number.
  ReceiveThread& b = board(3, 1);
  Pub_SetScreenParm(3, 1280, 1024, 1280, 0);
  const int before = logCount("has no entry in the pen tables");
  b.point(28, kContact, rawX(500), rawY(500), 500, 1);
  EXPECT_EQ(take(), Events{});
  EXPECT_EQ(logCount("has no entry in the pen tables") - before, 1);
}

TEST_F(PipelineRecorded, TestStateCountsUpReportsOnlyForPensWithAnEntry) {
  ReceiveThread& b = board(3, 0);
  Pub_StartTestMode(0);
  const int seq = g_cPool.GetSeq(3);
  for (int pen : {4, 15}) {
    SCOPED_TRACE(pen);
    b.point(pen, kContact, rawX(100), rawY(100));
    // Shows that the pen really went down, as otherwise the flag checked after the up report could
    // be 1 without any release.
    ASSERT_EQ(g_nPenDownFlag[seq][pen], 1);
    b.point(pen, kUp, rawX(100), rawY(100));
    EXPECT_EQ(g_nPenLeftBoard[seq][pen], 1) << "released by its up report";
  }
  // Pen 4 has an entry and its single up report is counted. Pen 15 has none: it is logged instead,
  // yet still released.
  EXPECT_EQ(g_nUpTimes[4], 1);
  EXPECT_EQ(logCount("pen id 15 has no up-count entry"), 1);
  EXPECT_EQ(take(), Events{}) << "the test state posts no desktop input";
  Pub_EndTestMode(0);
}
