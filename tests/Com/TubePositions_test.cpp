// Logical tube positions: the numbering of the tubes by start corner and
// direction, the sender positions along each side and the receivers handed
// to a device's IR state, checked against the IR frame model's own layout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Com/Hid/TubePositions.h"
#include "sim/IrFrameModel.h"

namespace {

// The slot of g_cBaseInfo these tests work in. It is global state, so the fixture clears it on
// both sides of each test.
constexpr int kSeq = 6;

// Clears the receiver and sender tables with their counts and nothing else; other fields of the
// slot keep what the last test set.
void resetDevice() {
  CBaseInfo& b = g_cBaseInfo[kSeq];
  memset(b.rcvInfo, 0, sizeof b.rcvInfo);
  memset(b.sndPos, 0, sizeof b.sndPos);
  b.rcvNum = 0;
  b.totalSndNum = 0;
}

class TubePositions : public ::testing::Test {
 protected:
  void SetUp() override { resetDevice(); }
  void TearDown() override { resetDevice(); }
};

TEST_F(TubePositions, BaseNumbersByStartCornerAndDirection) {
  // With 20 tubes along the bottom and top and 15 along the right and left, corner 0
  // counter-clockwise numbers the bottom 0 to 19, right 20 to 34, top 35 to 54 and left 55 to 69.
  // Clockwise it goes left 0, top 15, right 35, bottom 50. An unknown corner or direction gives 0
  // for every side, which cannot be told from a side that really starts at 0.
  struct Case {
    int corner, direction;
    int b, r, t, l;
  } cases[] = {
      {0, 0, 0, 20, 35, 55}, {0, 1, 50, 35, 15, 0}, {1, 0, 50, 0, 15, 35}, {1, 1, 0, 55, 35, 20},
      {2, 0, 35, 55, 0, 20}, {2, 1, 15, 0, 50, 35}, {3, 0, 15, 35, 50, 0}, {3, 1, 35, 20, 0, 55},
      {4, 0, 0, 0, 0, 0},    {0, 2, 0, 0, 0, 0},    {-1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "corner " << c.corner << ", direction " << c.direction);
    EXPECT_EQ(GetBIRTubeBaseNum(c.corner, c.direction, 20, 15), c.b);
    EXPECT_EQ(GetRIRTubeBaseNum(c.corner, c.direction, 20, 15), c.r);
    EXPECT_EQ(GetTIRTubeBaseNum(c.corner, c.direction, 20, 15), c.t);
    EXPECT_EQ(GetLIRTubeBaseNum(c.corner, c.direction, 20, 15), c.l);
  }
}

TEST_F(TubePositions, SenderAlongItsSide) {
  tagLEDInfo info{};
  info.maxX = 1000;
  info.maxY = 800;
  info.offsetX = 10;
  info.offsetY = 8;
  // The first sender's coordinate along its side, in the order bottom x, right y, top x, left y.
  info.offsetfirst[0] = 10;
  info.offsetfirst[1] = 790;
  info.offsetfirst[2] = 990;
  info.offsetfirst[3] = 10;
  tagPoint p;
  // 10 + 4 * 10 = 50 of 1000 is 1638.35, cut to 1638. Across the side the position is pinned to
  // the frame's edge.
  GetBLogicXYByFirstPos(0, info, 4, p);
  EXPECT_EQ(p.x, 1638);
  EXPECT_EQ(p.y, 32767);
  // Direction 1 steps the other way: 10 - 1 * 10 = 0.
  GetBLogicXYByFirstPos(1, info, 1, p);
  EXPECT_EQ(p.x, 0);
  // Up the right side y falls: 790 - 10 * 8 = 710 of 800.
  GetRLogicXYByFirstPos(0, info, 10, p);
  EXPECT_EQ(p.x, 32767);
  EXPECT_EQ(p.y, static_cast<int>(32767.0f * 710.0f / 800.0f));
  GetTLogicXYByFirstPos(0, info, 0, p);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(p.x, static_cast<int>(32767.0f * 990.0f / 1000.0f));
  GetLLogicXYByFirstPos(2, info, 7, p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0) << "an unknown direction puts every sender at 0 along its side";
}

// The frame model numbers its tubes from the bottom-left corner counter-
// clockwise; the positions computed from its first senders and pitches agree
// with its own along every side, within one unit.
TEST_F(TubePositions, SendersOfStartCorner0AgreeWithTheFrameModel) {
  const tessaly::sim::IrFrameDesign d = tessaly::sim::FourSidedDesign(1300, 980, 20, 17, 13, 129, 97, 2, 2);
  tessaly::sim::IrFrameModel model(d, 1);
  tagLEDInfo info{};
  info.tbsndnum = d.tbsndnum;
  info.rlsndnum = d.rlsndnum;
  info.tbrcvnum = d.tbrcvnum;
  info.rlrcvnum = d.rlrcvnum;
  info.maxX = static_cast<float>(d.maxX);
  info.maxY = static_cast<float>(d.maxY);
  // Pitches are taken from the first two senders of the bottom and of the right side; the y one is
  // first minus second to be positive, as y falls going up.
  info.offsetX = static_cast<float>(d.senders[1].x - d.senders[0].x);
  info.offsetY = static_cast<float>(d.senders[d.tbsndnum].y - d.senders[d.tbsndnum + 1].y);
  info.offsetfirst[0] = static_cast<float>(d.senders[0].x);
  info.offsetfirst[1] = static_cast<float>(d.senders[d.tbsndnum].y);
  info.offsetfirst[2] = static_cast<float>(d.senders[d.tbsndnum + d.rlsndnum].x);
  info.offsetfirst[3] = static_cast<float>(d.senders[2 * d.tbsndnum + d.rlsndnum].y);
  ASSERT_EQ(g_cBaseInfo[kSeq].SetLEDInfo(info), 1);
  EXPECT_EQ(HID_CalcIRTubSnderLogicPosNew(kSeq, 0, 0, info), 0);
  for (size_t s = 0; s < d.senders.size(); ++s) {
    tagPoint got{};
    ASSERT_EQ(g_cBaseInfo[kSeq].GetSndPos(static_cast<int>(s), got), 1);
    const tagPoint want = model.Logical(d.senders[s].x, d.senders[s].y);
    // Sides 1 and 3 are the top and bottom, where tubes are spread along x. Only the coordinate
    // along the side is compared, since the computed one across it is pinned to the edge.
    const bool horizontal = d.senders[s].side == 1 || d.senders[s].side == 3;
    EXPECT_LE(std::abs(horizontal ? got.x - want.x : got.y - want.y), 1) << "sender " << s;
  }
}

TEST_F(TubePositions, ReceiversTakeSideGroupAndFanAndNeverSentOnesAreSkipped) {
  tagLEDInfo info{};
  // Ten receivers: 0 to 2 on the bottom, 3 and 4 right, 5 to 7 on top, 8 and 9 left.
  info.tbrcvnum = 3;
  info.rlrcvnum = 2;
  info.tbsndnum = 10;
  info.rlsndnum = 5;
  info.maxX = 1000;
  info.maxY = 500;
  ASSERT_EQ(g_cBaseInfo[kSeq].SetLEDInfo(info), 1);
  std::vector<tagRcvLEDInfo> rec(10);
  std::vector<float> x(10), y(10);
  bool present[10];
  for (int i = 0; i < 10; ++i) {
    memset(&rec[i], 0, sizeof rec[i]);
    rec[i].seq = i;
    rec[i].submin = 2 * i;
    rec[i].submax = 2 * i + 4;
    x[i] = 100.0f * i;
    y[i] = 50.0f * i;
    // Receiver 7 is the one the board did not send. Its record, numbered 0 below, would land on
    // receiver 0 if the flag were not looked at.
    present[i] = i != 7;
  }
  rec[7].seq = 0;  // a record the board never sent: cleared, numbered 0
  rec[7].submin = rec[7].submax = 0;
  EXPECT_EQ(HID_CalcIRTubRcverLogicPos(kSeq, 0, 0, info, rec.data(), x.data(), y.data(), present), 0);
  const CBaseInfo& b = g_cBaseInfo[kSeq];
  EXPECT_EQ(b.rcvInfo[0].side, 3);
  EXPECT_EQ(b.rcvInfo[0].submin, 0) << "receiver 0 kept, not replaced by the missing one";
  // The fan counts both ends, 0 to 4 being five senders. The cleared record's fan, 0 to 0, would
  // not give 5.
  EXPECT_EQ(b.rcvInfo[0].sndNum, 5);
  EXPECT_EQ(b.rcvInfo[1].ledgrp, 3);
  EXPECT_EQ(b.rcvInfo[1].x, static_cast<int>(32767.0f * 100.0f / 1000.0f));
  // The record says y 50, but a bottom receiver is put on the edge; only x is scaled, 3276.7 cut
  // to 3276.
  EXPECT_EQ(b.rcvInfo[1].y, 32767);
  EXPECT_EQ(b.rcvInfo[3].side, 2);
  EXPECT_EQ(b.rcvInfo[3].ledgrp, 0);
  EXPECT_EQ(b.rcvInfo[3].x, 32767);
  EXPECT_EQ(b.rcvInfo[5].side, 1);
  EXPECT_EQ(b.rcvInfo[5].y, 0);
  EXPECT_EQ(b.rcvInfo[8].side, 0);
  EXPECT_EQ(b.rcvInfo[8].y, static_cast<int>(32767.0f * 400.0f / 500.0f));
}

TEST_F(TubePositions, TwoSidedFrameGroupsCycleInFours) {
  tagLEDInfo info{};
  // No receivers on the right and left: the twelve are six on the bottom, then six on top.
  info.tbrcvnum = 6;
  info.tbsndnum = 40;
  info.maxX = 1200;
  info.maxY = 600;
  ASSERT_EQ(g_cBaseInfo[kSeq].SetLEDInfo(info), 1);
  std::vector<tagRcvLEDInfo> rec(12);
  std::vector<float> x(12);
  for (int i = 0; i < 12; ++i) {
    memset(&rec[i], 0, sizeof rec[i]);
    rec[i].seq = i;
    rec[i].submin = i;
    rec[i].submax = i + 3;
    x[i] = 100.0f * i;
  }
  // Without a present table every record is taken. No y is passed either, as both sides lie on a
  // horizontal edge.
  EXPECT_EQ(HID_CalcIR2TubRcverLogicPos(kSeq, info, rec.data(), x.data(), nullptr), 0);
  // Groups count upwards along the bottom, 0 1 2 3 0 1, and downwards along the top, 2 1 0 3 2 1,
  // wrapping after four.
  const int want[12] = {0, 1, 2, 3, 0, 1, 2, 1, 0, 3, 2, 1};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(g_cBaseInfo[kSeq].rcvInfo[i].ledgrp, want[i]) << "receiver " << i;
    EXPECT_EQ(g_cBaseInfo[kSeq].rcvInfo[i].side, i < 6 ? 3 : 1);
  }
}

}  // namespace
