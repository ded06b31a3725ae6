// The candidate builders of the scan-data algorithm on hand-built lines and
// crossings: the method-1 crossing points and their clusters, the nearest
// red-green pairs, the line-pair builder, the default-mode builder with its
// ghost removal, and a tracked point that coasts. Each table row is one case
// of the builder's rules; the expected candidates are worked out by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IrScanFeeder.h"
#include "support/TempAppRoot.h"

using namespace irtest;

namespace {

constexpr int kSeq = 5;

// A candidate in short: position, crossings and (line builder) counts.
struct Cand {
  int x, y, cross1, cross2, score;
  bool operator==(const Cand& o) const {
    return x == o.x && y == o.y && cross1 == o.cross1 && cross2 == o.cross2 && score == o.score;
  }
};
void PrintTo(const Cand& c, std::ostream* os) {
  *os << "(" << c.x << ", " << c.y << ") cross " << c.cross1 << "/" << c.cross2 << " score " << c.score;
}

class IrBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIrDevice(kSeq);
    bp_ = DefaultModeParam();
    bp_.crossDist = 20;
    apply();
    lines().m_nLineNum = 0;
    for (int c = 0; c < 8; ++c) lines().m_nMaxUse[c] = 1;
    cross().m_nCrossNum = 0;
    cross().m_nCrossNum2 = 0;
    pre().m_nPrePointNum = 0;
    pre().m_nTrackNum = 0;
  }
  void TearDown() override { ResetIrDevice(kSeq); }
  void apply() {
    pre().SetBaseParam(bp_);
    lines().SetBaseParam(bp_);
    cross().SetBaseParam(bp_);
  }
  static CLinesInfo& lines() { return g_cLinesInfo[kSeq]; }
  static CCrossInfo& cross() { return g_cCrossInfo[kSeq]; }
  static CPrePoints& pre() { return g_cPrePoints[kSeq]; }

  static int line(int colour, tagPoint rcv, tagPoint snd, int type = 4) {
    tagLineInfo l{};
    l.color = colour;
    l.type = type;
    l.rcvPos = rcv;
    l.sndPos = snd;
    lines().m_stLines[lines().m_nLineNum] = l;
    return lines().m_nLineNum++;
  }
  // A crossing of type `colour` at pos on lines of its own.
  static int crossing(int colour, tagPoint pos, double nearDist = 100, double pointDist = 9000, int nearCross = -1) {
    tagCrossInfo c{};
    c.color = colour;
    c.crossPos = pos;
    c.nearDist = nearDist;
    c.pointDist = pointDist;
    c.nearCross = nearCross;
    c.line1 = line(colour, {pos.x, 0}, {pos.x, 30000});
    c.line2 = line(colour + 2, {0, pos.y}, {30000, pos.y});
    cross().m_stCross[cross().m_nCrossNum] = c;
    return cross().m_nCrossNum++;
  }
  // A candidate as tracking is handed it: valid, of no crossing.
  static void candidateAt(tagPoint p) {
    tagPrePointInfo c{};
    c.valid = 1;
    c.cross1 = c.cross2 = -1;
    c.pos = p;
    pre().m_stPrePoint[pre().m_nPrePointNum++] = c;
  }
  static void estimate(int n) {
    for (int c = 0; c < 8; ++c) lines().m_nColorNum[c] = c < 2 ? n : 0;
    lines().m_nLastActPointNum = n;
  }
  static std::vector<Cand> candidates() {
    std::vector<Cand> out;
    for (int i = 0; i < pre().m_nPrePointNum; ++i) {
      const tagPrePointInfo& c = pre().m_stPrePoint[i];
      out.push_back({c.pos.x, c.pos.y, c.cross1, c.cross2, c.score});
    }
    return out;
  }

  tessaly::test::TempAppRoot root_{6};
  tagBaseParam bp_{};
};

// ---- method 1: crossing points and their clusters ----------------------------

TEST_F(IrBuilders, MethodOnePointsAreCrossingSegmentsThatAreNotOneBeam) {
  struct Case {
    const char* name;
    std::vector<std::pair<tagPoint, tagPoint>> lines;  // receiver, sender
    std::vector<tagPoint> points;
  };
  const Case cases[] = {
      {"two crossing segments", {{{1000, 0}, {1000, 30000}}, {{0, 2000}, {30000, 2000}}}, {{1000, 2000}}},
      {"lines that meet beyond a segment's end", {{{1000, 0}, {1000, 10000}}, {{0, 20000}, {30000, 20000}}}, {}},
      // The ends 999 apart both ways: one beam seen from both ends.
      {"one beam seen from both ends", {{{1000, 0}, {3000, 30000}}, {{2001, 30000}, {1999, 0}}}, {}},
      // 1000 apart: two beams that cross.
      {"ends 1000 apart", {{{1000, 0}, {3000, 30000}}, {{2000, 30000}, {2000, 0}}}, {{2000, 15000}}},
      {"three through one spot, in pair order",
       {{{1000, 0}, {1000, 30000}}, {{0, 2000}, {30000, 2000}}, {{0, 0}, {4000, 8000}}},
       {{1000, 2000}, {1000, 2000}, {1000, 2000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines().m_nLineNum = 0;
    for (const auto& l : c.lines) line(0, l.first, l.second);
    cross().m_nCrossNum2 = 0;
    cross().passMethod1();
    std::vector<tagPoint> got(cross().m_ptCross2, cross().m_ptCross2 + cross().m_nCrossNum2);
    ASSERT_EQ(got.size(), c.points.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, c.points[i].x, 1) << i;
      EXPECT_NEAR(got[i].y, c.points[i].y, 1) << i;
    }
  }
  // Nine by nine crossing segments make 81 points: the list keeps 80.
  lines().m_nLineNum = 0;
  for (int i = 0; i < 9; ++i) line(0, {1000 + 1000 * i, 0}, {1000 + 1000 * i, 30000});
  for (int i = 0; i < 9; ++i) line(2, {0, 1000 + 1000 * i}, {30000, 1000 + 1000 * i});
  cross().m_nCrossNum2 = 0;
  cross().passMethod1();
  EXPECT_EQ(cross().m_nCrossNum2, 80);
}

TEST_F(IrBuilders, CrossingClustersGrowByRunningMeansAndLoneOnesAreCut) {
  struct Case {
    const char* name;
    std::vector<tagPoint> points;
    std::vector<std::vector<int>> want;  // x, y, then the member indices
  };
  const Case cases[] = {
      {"two points 10 apart, radius 20", {{1000, 1000}, {1010, 1000}}, {{1005, 1000, 0, 1}}},
      {"two points 20 apart are two lone ones", {{1000, 1000}, {1020, 1000}}, {}},
      {"a lone point is cut, the larger cluster rises",
       {{1000, 1000}, {5000, 5000}, {5010, 5000}, {5005, 5010}},
       {{5005, 5003, 1, 2, 3}}},
      {"clusters ordered by size, equal sizes in arrival order",
       {{1000, 1000}, {8000, 8000}, {1005, 1000}, {5000, 5000}, {8010, 8000}, {5010, 5000}, {5005, 5005}},
       {{5005, 5001, 3, 5, 6}, {1002, 1000, 0, 2}, {8005, 8000, 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pre().m_nPrePointNum = 0;
    cross().m_nCrossNum2 = 0;
    for (const tagPoint& p : c.points) cross().m_ptCross2[cross().m_nCrossNum2++] = p;
    pre().CrossClusters(cross().m_nCrossNum2);
    std::vector<std::vector<int>> got;
    for (int i = 0; i < pre().m_nPrePointNum; ++i) {
      const tagPrePointInfo& k = pre().m_stPrePoint[i];
      std::vector<int> row = {k.pos.x, k.pos.y};
      for (int m = 0; m < k.crossCnt; ++m) row.push_back(k.crossIdx[m]);
      got.push_back(row);
    }
    EXPECT_EQ(got, c.want);
  }
}

// ---- nearest red-green pairs -------------------------------------------------

TEST_F(IrBuilders, NearestRedGreenPairsWithinTwoHundred) {
  struct Crossing {
    int colour;
    tagPoint pos;
    double nearDist, pointDist;
  };
  struct Case {
    const char* name;
    std::vector<Crossing> crossings;
    int actNum, tracked;
    std::vector<Cand> want;
  };
  const Case cases[] = {
      {"one pair: red first, the distance as score", {{0, {1000, 1000}, 100, 9000}, {1, {1100, 1000}, 100, 9000}}, 1, 0,
       {{1050, 1000, 0, 1, 100}}},
      {"200 apart still pairs", {{0, {1000, 1000}, 100, 9000}, {1, {1000, 1200}, 100, 9000}}, 1, 0,
       {{1000, 1100, 0, 1, 200}}},
      {"201 apart does not", {{0, {1000, 1000}, 100, 9000}, {1, {1000, 1201}, 100, 9000}}, 1, 0, {}},
      {"two reds of one colour never pair", {{0, {1000, 1000}, 100, 9000}, {0, {1050, 1000}, 100, 9000}}, 1, 0, {}},
      {"a crossing far from every other type is left out",
       {{0, {1000, 1000}, 301, 9000}, {1, {1100, 1000}, 100, 9000}}, 1, 0, {}},
      {"the nearer green wins",
       {{0, {1000, 1000}, 100, 9000}, {1, {1150, 1000}, 100, 9000}, {1, {1000, 1080}, 100, 9000}}, 1, 0,
       {{1000, 1040, 0, 2, 80}}},
      {"two points: nearest pair first, then the next",
       {{0, {1000, 1000}, 100, 9000}, {1, {1150, 1000}, 100, 9000}, {0, {6000, 6000}, 100, 9000},
        {1, {6000, 6050}, 100, 9000}},
       2, 0, {{6000, 6025, 2, 3, 50}, {1075, 1000, 0, 1, 150}}},
      {"with every point tracked, one far from them is left out",
       {{0, {1000, 1000}, 100, 901}, {1, {1100, 1000}, 100, 100}}, 1, 1, {}},
      {"with fewer tracked than expected, distance to them does not count",
       {{0, {1000, 1000}, 100, 901}, {1, {1100, 1000}, 100, 100}}, 2, 1, {{1050, 1000, 0, 1, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const Crossing& k : c.crossings) crossing(k.colour, k.pos, k.nearDist, k.pointDist);
    pre().m_nTrackNum = c.tracked;
    pre().FindTheMostClose(cross().m_nCrossNum, c.actNum);
    EXPECT_EQ(candidates(), c.want);
    // Every crossing of a pair is used, with its lines.
    for (const Cand& w : c.want) {
      EXPECT_EQ(cross().m_stCross[w.cross1].used, 1);
      EXPECT_EQ(cross().m_stCross[w.cross2].used, 1);
      EXPECT_EQ(lines().m_stLines[cross().m_stCross[w.cross1].line1].usedNum, 1);
    }
  }
}

// ---- line pairs ----------------------------------------------------------------

TEST_F(IrBuilders, LinePairsMakeOneCandidatePerRound) {
  struct Case {
    const char* name;
    int step, actNum;
    std::vector<std::pair<tagPoint, tagPoint>> lines;
    std::vector<std::vector<int>> want;  // x, y, lineCnt, crossCnt
  };
  const std::vector<std::pair<tagPoint, tagPoint>> grid = {{{1000, 0}, {1000, 30000}},
                                                           {{0, 2000}, {30000, 2000}},
                                                           {{5000, 0}, {5000, 30000}},
                                                           {{0, 8000}, {30000, 8000}}};
  const Case cases[] = {
      {"two lines", 10, 1, {{{1000, 0}, {1000, 30000}}, {{0, 2000}, {30000, 2000}}}, {{1000, 2000, 2, 1}}},
      {"three lines through one spot", 10, 1,
       {{{1000, 0}, {1000, 30000}}, {{0, 2000}, {30000, 2000}}, {{0, 0}, {4000, 8000}}}, {{1000, 2000, 3, 3}}},
      {"one point of four kept: the first with most intersections", 10, 1, grid, {{1000, 2000, 2, 1}}},
      {"two points: the second round takes unused lines", 6, 2, grid, {{1000, 2000, 2, 1}, {5000, 8000, 2, 1}}},
      {"segments that do not cross, step 6", 6, 1, {{{1000, 0}, {1000, 1000}}, {{0, 2000}, {30000, 2000}}}, {}},
      {"the same with step 10: the lines' crossing", 10, 1, {{{1000, 0}, {1000, 1000}}, {{0, 2000}, {30000, 2000}}},
       {{1000, 2000, 2, 1}}},
      // The second beam's ends lie within 10 x 200 of the first's, swapped.
      {"one beam seen from both ends", 10, 1, {{{1000, 0}, {3000, 30000}}, {{4999, 30000}, {-999, 0}}}, {}},
      {"the crossing is clamped into the frame", 10, 1, {{{-100, -200}, {-100, 30000}}, {{0, -200}, {30000, -200}}},
       {{0, 0, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& l : c.lines) line(0, l.first, l.second);
    pre().PointGrpMethod(c.step, c.actNum, lines().m_nLineNum);
    std::vector<std::vector<int>> got;
    for (int i = 0; i < pre().m_nPrePointNum; ++i) {
      const tagPrePointInfo& k = pre().m_stPrePoint[i];
      got.push_back({k.pos.x, k.pos.y, k.lineCnt, k.crossCnt});
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(IrBuilders, WithEveryPointTrackedALinePairOpensOnlyNearOne) {
  const std::vector<std::pair<tagPoint, tagPoint>> grid = {
      {{1000, 0}, {1000, 30000}}, {{0, 2000}, {30000, 2000}}, {{5000, 0}, {5000, 30000}}, {{0, 8000}, {30000, 8000}}};
  for (const auto& l : grid) line(0, l.first, l.second);
  tagPointInfo& p = pre().m_stActPoint[3];
  p.state = 1;
  p.box[0] = 4500, p.box[1] = 7500, p.box[2] = 5700, p.box[3] = 8900;  // centre (5100, 8200)
  pre().m_nTrackNum = 2;
  pre().PointGrpMethod(10, 2, lines().m_nLineNum);
  ASSERT_EQ(pre().m_nPrePointNum, 1);
  EXPECT_EQ(pre().m_stPrePoint[0].pos.x, 5000);
  EXPECT_EQ(pre().m_stPrePoint[0].pos.y, 8000);
}

// ---- the default-mode builder ---------------------------------------------------

TEST_F(IrBuilders, OnePointIsTheMeanOfItsCrossingsWithoutFarOnes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> crossings;  // colour, nearDist; at (1000 + 100 i, 2000 + 60 i)
    std::vector<Cand> want;
  };
  const Case cases[] = {
      {"both types", {{0, 100}, {1, 100}}, {{1050, 2030, 0, -1, 0}}},
      {"two crossings keep a far one", {{0, 350}, {1, 100}}, {{1050, 2030, 0, -1, 0}}},
      {"three leave a far one out", {{0, 100}, {1, 350}, {1, 100}}, {{1100, 2060, 0, -1, 0}}},
      {"301 is far", {{0, 301}, {1, 100}, {1, 100}}, {{1150, 2090, 0, -1, 0}}},
      {"a single crossing", {{0, 100}}, {{1000, 2000, 0, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    estimate(1);
    int red = 0, green = 0;
    for (std::size_t i = 0; i < c.crossings.size(); ++i) {
      const int k = static_cast<int>(i);
      crossing(c.crossings[i].first, {1000 + 100 * k, 2000 + 60 * k}, c.crossings[i].second);
      (c.crossings[i].first == 0 ? red : green)++;
    }
    pre().GetOneSuitablePrepoint(red, green, 0, 0, 0, 0);
    EXPECT_EQ(candidates(), c.want);
  }
}

// Two touches: two red crossings near two green ones.
TEST_F(IrBuilders, TwoPointsPairRedWithGreenAtTheMidpoints) {
  struct Case {
    const char* name;
    int pairOK02, pairOK13;
    bool groups;  // the crossing pass grouped the crossings
    std::vector<Cand> want;
  };
  const std::vector<Cand> pairs = {{1050, 1000, 0, 2, 0}, {6000, 6040, 1, 3, 0}};
  const Case cases[] = {
      {"direct: the reds' nearest greens are a green group", 1, 1, true, pairs},
      {"pair search within the groups", 0, 0, true, pairs},
      {"groups made up from the crossings when a colour pair is complete", 1, 0, false, pairs},
      {"no groups: the nearest pairs", 0, 0, false, {{6000, 6040, 1, 3, 80}, {1050, 1000, 0, 2, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    estimate(2);
    crossing(0, {1000, 1000}, 100, 9000, 2);
    crossing(0, {6000, 6000}, 80, 9000, 3);
    crossing(1, {1100, 1000}, 100, 9000, 0);
    crossing(1, {6000, 6080}, 80, 9000, 1);
    int redGroups = 0, greenGroups = 0;
    if (c.groups) {
      cross().SetCrossSeq(0, 0, 0, 0);
      cross().SetCrossSeq(0, 0, 1, 1);
      cross().SetCrossSeq(1, 0, 0, 2);
      cross().SetCrossSeq(1, 0, 1, 3);
      redGroups = greenGroups = 1;
    } else {
      cross().m_grp[0].m_nGrpNum = cross().m_grp[1].m_nGrpNum = 0;
    }
    pre().GetOneSuitablePrepoint(2, 2, redGroups, greenGroups, c.pairOK02, c.pairOK13);
    EXPECT_EQ(candidates(), c.want);
  }
}

// One red crossing has no green one near it: the groups yield fewer pairs
// than points, so the builder falls back to the nearest pairs and then to the
// lines not yet used, which make the second candidate.
TEST_F(IrBuilders, TooFewPairsFallBackToNearestPairsThenToTheLines) {
  estimate(2);
  crossing(0, {1000, 1000}, 100, 9000, 2);
  crossing(0, {6000, 6000}, 400, 9000, -1);
  crossing(1, {1100, 1000}, 100, 9000, 0);
  crossing(1, {9000, 3000}, 400, 9000, -1);
  cross().SetCrossSeq(0, 0, 0, 0);
  cross().SetCrossSeq(0, 0, 1, 1);
  cross().SetCrossSeq(1, 0, 0, 2);
  cross().SetCrossSeq(1, 0, 1, 3);
  pre().GetOneSuitablePrepoint(2, 2, 1, 1, 0, 0);
  // The lines of crossing 1 (x 6000, y 6000) and 3 (x 9000, y 3000) cross
  // four times; the first of them is kept.
  EXPECT_EQ(candidates(), (std::vector<Cand>{{1050, 1000, 0, 2, 100}, {6000, 6000, -1, -1, 0}}));
}

// ---- the alternative routines --------------------------------------------------

// Two points from one colour: the first pair of another colour's crossing with
// one of this colour within crossDist, then a crossing of this colour whose
// lines, with the pair's, use every line of the colour's parity.
TEST_F(IrBuilders, TwoPointsFromOneColour) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, tagPoint>> crossings;  // colour, point
    std::vector<Cand> want;
  };
  const Case cases[] = {
      {"a pair and a second crossing that uses up the colour's lines",
       {{1, {1000, 1000}}, {0, {1100, 1000}}, {0, {5000, 5000}}},
       {{5000, 5000, 2, -1, 0}, {1050, 1000, 1, 0, 100}}},
      {"the pair's distance may equal crossDist",
       {{1, {1000, 1000}}, {0, {1150, 1000}}},
       {{1075, 1000, 1, 0, 150}}},
      {"beyond crossDist there is no pair, and nothing else", {{1, {1000, 1000}}, {0, {1151, 1000}}, {0, {5000, 5000}}},
       {}},
      {"a third crossing of the colour leaves lines unused either way",
       {{1, {1000, 1000}}, {0, {1100, 1000}}, {0, {5000, 5000}}, {0, {9000, 9000}}},
       {{1050, 1000, 1, 0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bp_.crossDist = 150;
    apply();
    for (const auto& k : c.crossings) crossing(k.first, k.second);
    pre().ProcessCrossPoint(0, cross().m_nCrossNum);
    EXPECT_EQ(candidates(), c.want);
  }
}

// Proposals: each tracked point against the selected candidates, nearest
// first; a candidate inside a point's window moves that point; with more
// points expected than reported, one outside every window starts a new point.
TEST_F(IrBuilders, ProposalsAssignTheSelectedCandidatesNearestFirst) {
  struct Case {
    const char* name;
    int mode, expected, reported;
    std::vector<std::vector<int>> outputs;  // id, type, x, y
    int newPoints;
  };
  const Case cases[] = {
      {"mode 2: the first two candidates", 2, 2, 2, {{1, 1, 1000, 1000}, {2, 1, 5000, 5000}}, 0},
      {"mode 1: the first candidate only", 1, 2, 2, {{1, 1, 1000, 1000}}, 0},
      // The third candidate lies in no window: its proposal moves no point
      // more than 2000, so it becomes a new one.
      {"mode 3: the first, then the third", 3, 2, 2, {{1, 1, 1000, 1000}}, 1},
      {"mode 4: all candidates, two taken", 4, 2, 2, {{1, 1, 1000, 1000}, {2, 1, 5000, 5000}}, 0},
      {"more expected than reported: a far candidate is a new point", 4, 3, 2,
       {{1, 1, 1000, 1000}, {2, 1, 5000, 5000}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const tagPoint at[] = {{1000, 1000}, {5000, 5000}, {20000, 20000}, {9000, 9000}};
    for (const tagPoint& p : at) candidateAt(p);
    // Points 1 and 2 confirmed, their windows around the first two candidates.
    const tagPoint centre[] = {{1000, 1100}, {5000, 4900}};
    for (int id = 1; id <= 2; ++id) {
      tagPointInfo& p = pre().m_stActPoint[id];
      p.id = id;
      p.state = 1;
      p.confirmNum = 2;
      p.pos = centre[id - 1];
      const tagPoint m = centre[id - 1];
      p.box[0] = m.x - 600, p.box[1] = m.y - 600, p.box[2] = m.x + 600, p.box[3] = m.y + 600;
      pre().m_stNextPos[id] = m;
    }
    pre().m_nTrackNum = 2;
    pre().m_nActNum = c.expected;
    pre().m_nOutNum = c.reported;
    pre().FindTheMostPosible(c.mode);
    std::vector<std::vector<int>> out;
    for (int i = 0; i < pre().m_nOutNum; ++i) {
      const tagOutPoint& o = pre().m_stOutPoint[i];
      out.push_back({o.id, o.penType, o.pos.x, o.pos.y});
    }
    EXPECT_EQ(out, c.outputs);
    int made = 0;
    for (int id = 3; id < IR_MAX_TRACKED_POINTS; ++id) made += pre().m_stActPoint[id].state == 0;
    EXPECT_EQ(made, c.newPoints);
  }
}

// ---- coasting ----------------------------------------------------------------------

// A confirmed point that misses its candidate while another is seen goes on
// at its predicted position, still ageing, and is lifted at the miss limit.
TEST_F(IrBuilders, AMissedPointCoastsAtItsPredictionAndStillAges) {
  auto step = [&](const std::vector<tagPoint>& at, int n) {
    estimate(n);
    lines().m_nLineNum = 0;
    pre().m_nPrePointNum = 0;
    for (const tagPoint& p : at) candidateAt(p);
    pre().PostProcess();
    std::vector<std::vector<int>> out;
    for (int i = 0; i < pre().m_nOutNum; ++i) {
      const tagOutPoint& o = pre().m_stOutPoint[i];
      out.push_back({o.id, o.penType, o.pos.x, o.pos.y});
    }
    return out;
  };
  auto of = [](const std::vector<std::vector<int>>& out, int id) {
    for (const auto& o : out)
      if (o[0] == id) return o;
    return std::vector<int>{};
  };
  step({{1000, 1000}}, 1);
  EXPECT_EQ(step({{1100, 1100}}, 1), (std::vector<std::vector<int>>{{1, 1, 1100, 1100}}));
  EXPECT_EQ(step({{1200, 1200}}, 1), (std::vector<std::vector<int>>{{1, 1, 1200, 1200}}));
  // Point 1 is missed while a new one is seen far away: it coasts on by 0.6
  // of its last move.
  EXPECT_EQ(step({{20000, 20000}}, 2), (std::vector<std::vector<int>>{{1, 1, 1260, 1260}}));
  EXPECT_EQ(pre().m_stActPoint[1].missNum, 1);
  auto out = step({{20000, 20000}}, 2);
  EXPECT_EQ(of(out, 1), (std::vector<int>{1, 1, 1296, 1296}));
  EXPECT_EQ(of(out, 2), (std::vector<int>{2, 1, 20000, 20000}));
  EXPECT_EQ(pre().m_stActPoint[1].missNum, 2);
  // The third miss reaches the limit: lifted where it last was.
  out = step({{20000, 20000}}, 2);
  EXPECT_EQ(of(out, 1), (std::vector<int>{1, 3, 1296, 1296}));
  EXPECT_EQ(pre().m_stActPoint[1].state, 2);
}

}  // namespace
