// The traits table answers what the board types are, as the device and
// pipeline code relied on when the numbers were written out.
#include <gtest/gtest.h>

#include <set>

#include "Base/BoardTraits.h"

namespace {

TEST(BoardTraitsTest, ReportLengthIs64ForTheWideTypesAnd32ForTheRest) {
  // Only the wide types below 15 are listed, since every number from 15 up also expects 64: 14
  // gives 32, 15 gives 64, and a negative such as -3 gives 32.
  const std::set<int> wide = {3, 7, 8, 10, 11, 12, 13};
  for (int t = -3; t <= 40; ++t) {
    const int expected = (wide.count(t) != 0 || t >= 15) ? 64 : 32;
    EXPECT_EQ(Board_ReportLen(t), expected) << "board type " << t;
  }
}

TEST(BoardTraitsTest, EachTypeHasItsReceiveThread) {
  struct Row {
    int type;
    ReceiveThreadKind thread;
  };
  // The rows for -1 and 16 lie just outside 0 to 15 and pin the fallback: a number without a
  // thread of its own gets EmHid, as types 1, 2 and 10 do.
  const Row rows[] = {
      {0, ReceiveThreadKind::IrHid},       {7, ReceiveThreadKind::EmIrHid},   {11, ReceiveThreadKind::NewEmIrHid},
      {12, ReceiveThreadKind::NewEmIrHid}, {8, ReceiveThreadKind::IrMultHid}, {13, ReceiveThreadKind::IrMultHid},
      {9, ReceiveThreadKind::LxCcdHid},    {14, ReceiveThreadKind::LxCcdHid}, {15, ReceiveThreadKind::CapHid},
      {1, ReceiveThreadKind::EmHid},       {2, ReceiveThreadKind::EmHid},     {10, ReceiveThreadKind::EmHid},
      {-1, ReceiveThreadKind::EmHid},      {16, ReceiveThreadKind::EmHid},
  };
  for (const Row& r : rows) EXPECT_EQ(Board_ReceiveThread(r.type), r.thread) << "board type " << r.type;
}

TEST(BoardTraitsTest, KindsOfBoard) {
  // The kinds are not a partition: 8 is both IR and TUIO, 7 and 11 are composite but neither IR
  // nor EM, and 12 must answer false to all five questions.
  const std::set<int> ir = {0, 2, 3, 6, 8, 9, 13, 14, 15};
  const std::set<int> em = {1, 4, 5, 10};
  const std::set<int> composite = {7, 11};
  const std::set<int> tuio = {8, 9, 13, 14, 15};
  for (int t = -2; t <= 20; ++t) {
    EXPECT_EQ(Board_IsIr(t), ir.count(t) == 1) << t;
    EXPECT_EQ(Board_IsEm(t), em.count(t) == 1) << t;
    EXPECT_EQ(Board_IsComposite(t), composite.count(t) == 1) << t;
    EXPECT_EQ(Board_HandsOffToTuio(t), tuio.count(t) == 1) << t;
    // Shares the set of the line above, so a type that is multi-touch without handing off to TUIO,
    // or the reverse, fails here.
    EXPECT_EQ(Board_IsMultiTouch(t), tuio.count(t) == 1) << t;
  }
  EXPECT_EQ(Board_HotkeySource(BOARD_IR), HotkeyLayoutSource::IrSubTypeTable);
  EXPECT_EQ(Board_HotkeySource(BOARD_EM), HotkeyLayoutSource::EmTable);
  EXPECT_EQ(Board_HotkeySource(BOARD_LXCCD), HotkeyLayoutSource::LxCcdFixed);
  EXPECT_EQ(Board_HotkeySource(BOARD_EM2), HotkeyLayoutSource::None);
  // Checked while compiling: losing constexpr breaks the build, not just this test.
  static_assert(Board_IsComposite(BOARD_EMIR), "usable in constant expressions");
}

}  // namespace
