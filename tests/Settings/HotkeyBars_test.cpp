// Hotkey bar geometry from measured bar ends.

#include "Settings/HotkeyBars.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The board is zeroed on each call, so a count left at 0 stands for a bar the board lacks. It is
// returned by value, so a later call does not alter a board handed out earlier, as the case table
// below needs.
tagBoardInfo Board(int left, int right, int bottom, int width, int height, int interval) {
  static tagBoardInfo board;
  memset(&board, 0, sizeof board);
  board.nLeftHotkeyNum = left;
  board.nRightHotkeyNum = right;
  board.nBottomHotkeyNum = bottom;
  board.hotkeywidth = width;
  board.hotkeyheight = height;
  board.hotkeyinterval = interval;
  return board;
}

// Fills the struct as 21 32-bit words, so the bound must follow the struct's size. A value like
// 777 then shows which fields a call left alone.
tagRealHotKeyInfo Filled(int value) {
  tagRealHotKeyInfo info;
  int32_t* words = reinterpret_cast<int32_t*>(&info);
  for (int i = 0; i < 21; ++i) words[i] = value;
  return info;
}

TEST(HotkeyBarsTest, LeftBarDownwardsNearTheEdge) {
  // Five keys, layout pitch 120, measured pitch 48: rate 0.4.
  tagPoint points[6] = {{10, 1000}, {10, 1192}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  tagPoint copy[6] = {};
  tagRealHotKeyInfo info = Filled(777);
  SaveHotkeyCalibrateParm(6, points, info, Board(5, 0, 0, 100, 100, 20), copy);
  // The end points lie 192 apart over 4 gaps, so the measured pitch is 48 against 100 + 20 in the
  // layout. At 0.4 a key is 40 and a gap 8, and the edges lie 20 either side of the first point.
  EXPECT_EQ(info.nHeight, 40);
  EXPECT_EQ(info.nWidth, 40);
  EXPECT_EQ(info.nInterval, 8);
  EXPECT_EQ(info.nX0L, 10);  // |10 - 20|: the near edge as its absolute value
  EXPECT_EQ(info.nX1L, 30);
  EXPECT_EQ(info.nY0L, 980);
  EXPECT_EQ(info.nY1L, 1020);
  EXPECT_EQ(info.nHeightR, 777);  // no right bar: kept
  EXPECT_EQ(info.nX0B, 777);
  EXPECT_EQ(copy[1].y, 1192);

  tagKeyBoardInfo keys;
  memset(&keys, 0, sizeof keys);
  keys.nSeqNo[0] = 1;
  keys.nSeqNo[3] = 4;
  keys.X0[1] = 555;  // an empty slot is left alone
  EXPECT_EQ(SetHotkeyBoundInfo(keys, info, points), 0);
  EXPECT_EQ(keys.X0[0], 10);
  EXPECT_EQ(keys.Y0[0], 980);
  EXPECT_EQ(keys.Y1[0], 1020);
  // The fourth key sits three pitches past the first: 980 + 144 = 1124.
  EXPECT_EQ(keys.Y0[3], 980 + 3 * 48);
  EXPECT_EQ(keys.Y1[3], 1020 + 3 * 48);
  EXPECT_EQ(keys.X1[3], 30);
  EXPECT_EQ(keys.X0[1], 555);
}

TEST(HotkeyBarsTest, RightBarUpwardsStacksDownInValue) {
  // Points go in pairs, first and last key: 0 and 1 left, 2 and 3 right, 4 and 5 bottom. Here y
  // falls by 192 over 4 gaps, a pitch of -48.
  tagPoint points[6] = {{0, 0}, {0, 0}, {60000, 5000}, {60000, 4808}, {0, 0}, {0, 0}};
  tagRealHotKeyInfo info = Filled(0);
  tagPoint copy[6];
  SaveHotkeyCalibrateParm(6, points, info, Board(0, 5, 0, 100, 100, 20), copy);
  EXPECT_EQ(info.nX0R, 60020);
  EXPECT_EQ(info.nX1R, 59980);
  // With the negative pitch the half key changes sign too, so the 0 edge is the larger one: 5000 +
  // 20 against 5000 - 20.
  EXPECT_EQ(info.nY0R, 5020);
  EXPECT_EQ(info.nY1R, 4980);
  tagKeyBoardInfo keys;
  memset(&keys, 0, sizeof keys);
  keys.nSeqNo[52] = 3;
  SetHotkeyBoundInfo(keys, info, points);
  EXPECT_EQ(keys.Y0[52], 5020 - 2 * 48);
  EXPECT_EQ(keys.Y1[52], 4980 - 2 * 48);
}

TEST(HotkeyBarsTest, BottomBarRunsAlongX) {
  tagPoint points[6] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1000, 60000}, {1180, 60000}};
  tagRealHotKeyInfo info = Filled(0);
  tagPoint copy[6];
  SaveHotkeyCalibrateParm(6, points, info, Board(0, 0, 4, 100, 100, 20), copy);
  // 180 over 3 gaps is a pitch of 60, half the layout's 120, so the key is 50 and the gap 10.
  EXPECT_EQ(info.nWidthB, 50);
  EXPECT_EQ(info.nIntervalB, 10);
  EXPECT_EQ(info.nX0B, 975);
  EXPECT_EQ(info.nX1B, 1025);
  EXPECT_EQ(info.nY0B, 59975);
  tagKeyBoardInfo keys;
  memset(&keys, 0, sizeof keys);
  keys.nSeqNo[102] = 1;
  SetHotkeyBoundInfo(keys, info, points);
  // The offset is two pitches of 60 although nSeqNo is 1: on this bar the slot's distance from 100
  // sets the place, and nSeqNo only has to be nonzero.
  EXPECT_EQ(keys.X0[102], 975 + 120);
  EXPECT_EQ(keys.X1[102], 1025 + 120);
  EXPECT_EQ(keys.Y1[102], 60025);
}

TEST(HotkeyBarsTest, UnmeasurableBarsKeepTheirFields) {
  struct Case {
    const char* name;
    tagBoardInfo board;
    tagPoint p0;
  } cases[] = {
      {"first point at x 0", Board(5, 0, 0, 100, 100, 20), {0, 1000}},
      {"one key: no pitch to measure", Board(1, 0, 0, 100, 100, 20), {10, 1000}},
      {"key size plus gap 0", Board(5, 0, 0, 0, 0, 0), {10, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second point stays that of the first test, so each case differs from a measurable bar in
    // one thing only.
    tagPoint points[6] = {c.p0, {10, 1192}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    tagPoint copy[6];
    tagRealHotKeyInfo info = Filled(777);
    SaveHotkeyCalibrateParm(6, points, info, c.board, copy);
    EXPECT_EQ(info.nHeight, 777);
    EXPECT_EQ(info.nX0L, 777);
  }
}

TEST(HotkeyBarsTest, LayoutSixteenHasThreeFixedBottomKeys) {
  tagKeyBoardInfo keys;
  memset(&keys, 0, sizeof keys);
  keys.expresskey = 16;
  tagPoint points[6] = {};
  // Sequence numbers, points and measured fields are all 0, so the expected edges can come only
  // from the layout number.
  SetHotkeyBoundInfo(keys, Filled(0), points);
  EXPECT_EQ(keys.X0[100], 588);
  EXPECT_EQ(keys.Y1[101], 32474);
  EXPECT_EQ(keys.X1[102], 17426);
  EXPECT_EQ(keys.X0[103], 0);
}

TEST(HotkeyBarsTest, NoDriverCountsFollowTheBoardsBars) {
  tagKeyBoardInfo keys;
  memset(&keys, 0, sizeof keys);
  keys.nLeftKeyNum = 6;
  keys.nRightKeyNum = 7;
  keys.nBottomKeyNum = 8;
  // Every slot starts nonzero, so a cleared one shows.
  for (int i = 0; i < 150; ++i) keys.nSeqNo[i] = i + 1;
  SetNoDriverRealKeyInfo(keys, Board(6, 0, 8, 1, 1, 1));
  // 6 + 8: the right bar's 7 is not counted, since the board has no right keys, yet its own field
  // stays. Only slots 50 to 99 are cleared, with 49 and 100 checked as the neighbours.
  EXPECT_EQ(keys.nTotalKeyNum, 14);
  EXPECT_EQ(keys.nRightKeyNum, 7);
  EXPECT_EQ(keys.nSeqNo[49], 50);
  for (int i = 50; i < 100; ++i) EXPECT_EQ(keys.nSeqNo[i], 0) << i;
  EXPECT_EQ(keys.nSeqNo[100], 101);
}

}  // namespace
