/*
 * Checks the width and height that COM_IRGetRealScreenXY reports for a board in the connection
 * pool. Each test registers a board through the fixture, stores 17 made-up calibration points
 * under the sequence number it got back, then asks by com number. The calibration must be stored
 * before the question, and the board leaves the pool afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Com/Transport/ConvertHelpers.h"
#include "Pub/ConnectPool.h"

namespace {

constexpr int kComNo = 641;

// Targets 1/32 in from the edges of a screen that spans board units
// 2000..63440: the standard points land on 2000 and 63440. `right` and
// `bottom` move the top-right and bottom-left corners (standard points 3 and
// 7) to other board units.
std::vector<tagPoint> calibration(bool mirrorX, int right = 63440, int bottom = 63440) {
  const int lo = 3920, mid = 32720, hi = 61520;
  std::vector<tagPoint> p(17, tagPoint{0, 0});
  p[0] = {mid, mid};
  p[1] = {lo, lo};
  p[2] = {mid, lo};
  // S3.x = p3.x + (p3.x - p2.x) / 15, so p3.x = (15 * S3.x + p2.x) / 16.
  p[3] = {(15 * right + mid) / 16, lo};
  p[4] = {hi, mid};
  p[5] = {hi, hi};
  p[6] = {mid, hi};
  p[7] = {lo, (15 * bottom + mid) / 16};
  p[8] = {lo, mid};
  if (mirrorX) {
    // 65440 is lo + hi, so the left and right targets swap while mid stays 32720.
    for (tagPoint& q : p) q.x = 65440 - q.x;
  }
  return p;
}

class RealScreenXY : public ::testing::Test {
 protected:
  void TearDown() override {
    while (g_cPool.GetSeq(kComNo) >= 0) g_cPool.RemoveFromPool(kComNo);
  }
  int connect() {
    tagConnectInfo c;
    memset(&c, 0, sizeof c);
    c.comNo = kComNo;
    c.FlashUsedTimes = -1;
    EXPECT_EQ(g_cPool.AddToPool(c, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    return g_cPool.GetSeq(kComNo);
  }
};

}  // namespace

TEST_F(RealScreenXY, ExtentOfTheCalibratedAreaInBoardUnits) {
  struct Case {
    const char* what;
    std::vector<tagPoint> points;
    int width, height;
  };
  const Case cases[] = {
      {"square frame", calibration(false), 61440, 61440},
      {"mirrored frame: the extent stays positive", calibration(true), 61440, 61440},
      {"top-right and bottom-left corners moved in", calibration(false, 60000, 58000), 58000, 56000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int seq = connect();
    std::vector<tagPoint> p = c.points;
    ASSERT_EQ(g_cPool.SetCalInfo(seq, 17, p.data()), 0);
    int w = -1, h = -1;
    EXPECT_EQ(COM_IRGetRealScreenXY(kComNo, &w, &h), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    g_cPool.RemoveFromPool(kComNo);
  }
}

TEST_F(RealScreenXY, RefusesMissingOutputsAndUnknownBoards) {
  const int seq = connect();
  std::vector<tagPoint> p = calibration(false);
  ASSERT_EQ(g_cPool.SetCalInfo(seq, 17, p.data()), 0);
  // Both calls with one null pointer must leave the other output at -7 too.
  int w = -7, h = -7;
  EXPECT_EQ(COM_IRGetRealScreenXY(kComNo, nullptr, &h), -1);
  EXPECT_EQ(COM_IRGetRealScreenXY(kComNo, &w, nullptr), -1);
  EXPECT_EQ(COM_IRGetRealScreenXY(kComNo + 1, &w, &h), -1);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
}
