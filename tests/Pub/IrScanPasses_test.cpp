// Whole detection passes of the scan-data algorithm (CPrePoints::RefreshAll)
// in a default work mode, which the frame model cannot make (its set-up only
// gives work modes 1 to 3): the beams are put into the device as the baseline
// stage leaves them, on a grid frame whose bottom receivers look straight up
// (colour 0) and whose left receivers look straight across (colour 2), so a
// touch at (x, y) is one vertical and one horizontal line crossing there.
// The points each pass sends reach the touch pipeline of a board in test
// state and are read off its test page.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../Com/TestPageView.h"
#include "Base/DebugLog.h"
#include "IrScanFeeder.h"
#include "PipelineTestSupport.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"

using namespace irtest;
using namespace pipetest;

namespace {

constexpr int kSeq = 0;
constexpr int kComNo = 7;
constexpr int kPitch = 300;  // grid pitch, logical units
constexpr int kColumns = 90;

class IrScanPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIrDevice(kSeq);
    ASSERT_EQ(connectFromScanThread(boardRecord(kComNo, BOARD_IR, "IR-FRAME")), 0);
    ASSERT_EQ(g_cPool.GetSeq(kComNo), kSeq);
    board_ = std::make_unique<ReceiveThread>(kComNo);
    tessaly::test::testMode(kComNo);
    view_ = std::make_unique<tessaly::test::TestPageView>(kComNo);
    CBaseInfo& b = g_cBaseInfo[kSeq];
    tagLEDInfo info{};
    // Receivers are taken in order, two per touch.
    info.tbrcvnum = 4;
    info.rlrcvnum = 4;
    info.tbsndnum = kColumns;
    info.rlsndnum = kColumns;
    ASSERT_EQ(b.SetLEDInfo(info), 1);
    // Senders 0.. on the top side, kColumns.. on the right side.
    for (int k = 0; k < kColumns; ++k) {
      b.SetSndPosition(k, tagPoint{at(k), 32000});
      b.SetSndPosition(kColumns + k, tagPoint{32000, at(k)});
    }
    bp_ = DefaultModeParam();
    bp_.dataSeq = 3;
    bp_.maxChgNum = 300;
    apply();
  }
  void TearDown() override {
    view_.reset();
    board_.reset();
    ResetIrDevice(kSeq);
  }
  void apply() {
    g_cBaseInfo[kSeq].baseParam = bp_;
    g_cBaseInfo[kSeq].FanOutBaseParam();
  }
  static int at(int k) { return kPitch * (k + 1); }

  // One pass over the touches, each a grid place (column, row): the bottom
  // receiver of the column and the left receiver of the row see their
  // straight beam drop. The pass's result.
  int pass(const std::vector<std::pair<int, int>>& touches) {
    CBaseInfo& b = g_cBaseInfo[kSeq];
    for (int r = 0; r < b.rcvNum; ++r) b.rcvInfo[r].rcvChanged = 0;
    int r = 0;
    for (const auto& t : touches) {
      beam(r++, t.first, 0, at(t.first), 0);
      beam(r++, kColumns + t.second, 2, 0, at(t.second));
    }
    int result = 0;
    board_->run([&] { result = g_cPrePoints[kSeq].RefreshAll(); });
    return result;
  }
  // Receiver r at (x, y) with sender s in the middle of its three, dropped.
  static void beam(int r, int s, int colour, int x, int y) {
    tagRcvLEDInfo rec;
    memset(&rec, 0, sizeof rec);
    rec.seq = r;
    rec.submin = s - 1;
    rec.submax = s + 1;
    rec.sub1min = rec.sub1max = rec.sub2min = rec.sub2max = -1;
    rec.side = colour == 0 ? 3 : 0;
    rec.x = x;
    rec.y = y;
    rec.ledgrp = colour;
    rec.rcvChanged = 1;
    rec.chngPercent[1] = 60;
    g_cBaseInfo[kSeq].SetRcvPosInfo(rec);
  }
  // The test page's points of the pass ("P<type> <x>,<y>"), lifts dropped.
  std::vector<std::string> points() {
    std::vector<std::string> out;
    for (const std::string& s : view_->seen())
      if (s[0] == 'P') out.push_back(s);
    view_->clear();
    return out;
  }
  static std::string P(int type, int column, int row) {
    return "P" + std::to_string(type) + " " + std::to_string(at(column)) + "," + std::to_string(at(row));
  }
  static int tracked() {
    int n = 0;
    for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) n += g_cPrePoints[kSeq].m_stActPoint[id].state != 2;
    return n;
  }
  int held() const {
    FlushDebugFile();
    return tessaly::test::timesLogged(root_.readFile("log/debug_pub.txt"), " New Points Down!!!!!");
  }

  tessaly::test::TempAppRoot root_{6};
  PipelineSettings settings_;
  std::unique_ptr<ReceiveThread> board_;
  std::unique_ptr<tessaly::test::TestPageView> view_;
  tagBaseParam bp_{};
};

// " New Points Down": the first pass that sees more points than are tracked
// (and more than one) is skipped, the next goes ahead; the hold lasts one
// pass and is armed again by the next arrival.
TEST_F(IrScanPasses, APassSeeingMorePointsThanTrackedIsSkippedOnce) {
  struct Step {
    std::vector<std::pair<int, int>> touches;
    int result;
    int holds;    // " New Points Down!!!!!" lines so far
    int tracked;  // tracked points after the pass
    std::vector<std::string> points;
  };
  const std::pair<int, int> a{10, 10}, b{40, 50}, c{70, 25};
  const Step steps[] = {
      {{a}, 1, 0, 1, {}},                             // one point: never held
      {{a}, 1, 0, 1, {P(1, 10, 10)}},                 // confirmed
      {{a, b}, 0, 1, 1, {}},                          // tracked 1 < 2: skipped, nothing sent
      {{a, b}, 1, 1, 2, {P(1, 10, 10)}},              // the next goes ahead
      {{a, b}, 1, 1, 2, {P(1, 10, 10), P(1, 40, 50)}},
      {{a, b, c}, 0, 2, 2, {}},                       // held again
      {{a, b, c}, 1, 2, 3, {P(1, 10, 10), P(1, 40, 50)}},
      {{a, b, c}, 1, 2, 3, {P(1, 10, 10), P(1, 40, 50), P(1, 70, 25)}},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "pass " << i++);
    EXPECT_EQ(pass(s.touches), s.result);
    EXPECT_EQ(held(), s.holds);
    EXPECT_EQ(tracked(), s.tracked);
    EXPECT_EQ(points(), s.points);
  }
}

// Two points arriving at once on an empty frame: held for one pass as well.
TEST_F(IrScanPasses, TwoPointsArrivingAtOnceAreHeldOnePass) {
  EXPECT_EQ(pass({{10, 10}, {40, 50}}), 0);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(tracked(), 0);
  EXPECT_EQ(pass({{10, 10}, {40, 50}}), 1);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(tracked(), 2);
}

// Single-point mode: a frame of at most two points that sees three for
// confirmCount passes lifts its confirmed points and reports crossing 0 as
// pen 1 of type 8 instead; missLimit passes in a row without a crossing end
// it with type 9 at the last position, and tracking takes over again. The
// new-point hold still comes first: with three points seen and none tracked
// every other pass is held.
TEST_F(IrScanPasses, SinglePointModeFromThreePointsOnATwoPointFrame) {
  bp_.maxNode = 2;
  apply();
  struct Step {
    std::vector<std::pair<int, int>> touches;
    std::vector<std::string> points;
    int single;  // m_nSingleMode after the pass
  };
  const std::pair<int, int> a{10, 10}, b{40, 50}, c{70, 25};
  const std::vector<std::pair<int, int>> three{a, b, c};
  const Step steps[] = {
      {{a}, {}, 0},
      {{a}, {P(1, 10, 10)}, 0},
      {three, {}, 0},              // held: one tracked, three seen
      {three, {}, 0},              // the first pass of three
      {three, {}, 0},              // held
      {three, {P(3, 10, 10)}, 1},  // the second: the confirmed point is lifted
      {three, {}, 1},              // held: none tracked now
      {three, {P(8, 10, 10)}, 1},  // crossing 0
      {{b}, {P(8, 40, 50)}, 1},    // one point is never held
      {{}, {}, 1},
      {{}, {}, 1},
      {{b}, {P(8, 40, 50)}, 1},  // a crossing starts the count again
      {{}, {}, 1},
      {{}, {}, 1},
      {{}, {P(9, 40, 50)}, 0},  // the third pass in a row without one
      {{b}, {}, 0},             // tracked again: made,
      {{b}, {P(1, 40, 50)}, 0},  // confirmed
      {three, {}, 0},              // held
      {three, {}, 0},              // the count of passes starts again
      {three, {}, 0},              // held
      {three, {P(3, 40, 50)}, 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "pass " << i++);
    pass(s.touches);
    EXPECT_EQ(points(), s.points);
    EXPECT_EQ(g_cPrePoints[kSeq].m_nSingleMode, s.single);
  }
}

// Only a frame of at most two points enters single-point mode, and only when
// it sees more than two.
TEST_F(IrScanPasses, NoSinglePointModeOnALargerFrameOrWithTwoPoints) {
  struct Row {
    int maxNode;
    std::vector<std::pair<int, int>> touches;
  };
  const Row rows[] = {{3, {{10, 10}, {40, 50}, {70, 25}}}, {2, {{10, 10}, {40, 50}}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "maxNode " << row.maxNode << ", " << row.touches.size() << " points");
    TearDown();
    SetUp();
    bp_.maxNode = row.maxNode;
    apply();
    pass({row.touches[0]});
    pass({row.touches[0]});
    for (int k = 0; k < 6; ++k) pass(row.touches);
    EXPECT_EQ(g_cPrePoints[kSeq].m_nSingleMode, 0);
    for (const std::string& p : points()) EXPECT_EQ(p[1], '1') << p;
    EXPECT_EQ(tracked(), static_cast<int>(row.touches.size()));
  }
}

}  // namespace
