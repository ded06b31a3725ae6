/*
 * Pins the integer results of three plane-geometry helpers: a segment crossing test, a segment
 * test against a round target, and the crossing point of two lines. Inputs are literal points, and
 * the tests share no state, so they run in any order.
 */
#include "Base/Geometry.h"

#include <gtest/gtest.h>

// A result of 1 does not prove a shared point: the collinear row leaves a gap from x=100 to x=500
// and still expects 1. In the full range row 65535 * 65535 = 4294836225, beyond a signed 32-bit
// int.
TEST(Geometry, SegmentCrossing) {
  struct Case {
    const char* name;
    tagPoint p1, p2, q1, q2;
    int expected;
  } cases[] = {
      {"diagonals cross", {0, 0}, {1000, 1000}, {0, 1000}, {1000, 0}, 1},
      {"parallel apart", {0, 0}, {1000, 0}, {0, 500}, {1000, 500}, 0},
      {"short of the other line", {0, 0}, {100, 100}, {1000, 0}, {0, 1000}, 0},
      {"collinear without overlap", {0, 0}, {100, 0}, {500, 0}, {900, 0}, 1},
      // An end on the line counts with the positive side: touching ends are
      // accepted only when the other end lies strictly on the negative side.
      {"touching end, other end negative", {0, 0}, {100, 0}, {100, 0}, {100, 100}, 1},
      {"touching end, other end positive", {0, 0}, {100, 0}, {100, 0}, {100, -100}, 0},
      {"full board range stays in 32 bits", {0, 0}, {65535, 65535}, {0, 65535}, {65535, 0}, 1},
      {"shorter than ten units reduce to points", {1, 1}, {9, 9}, {1, 9}, {9, 1}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pub_IsLineSegmentCross(c.p1, c.p2, c.q1, c.q2), c.expected) << c.name;
  }
}

TEST(Geometry, SegmentAgainstCrossTarget) {
  EXPECT_EQ(Pub_IsLineCircleCross({0, 0}, {10, 10}, {5, 5}, 1.0f), 1);
  EXPECT_EQ(Pub_IsLineCircleCross({0, 5}, {10, 5}, {5, 5}, 1.0f), 1);
  EXPECT_EQ(Pub_IsLineCircleCross({0, 0}, {10, 0}, {5, 5}, 1.0f), 0);
  // This line passes 2 units from the centre, beyond the radius of 1.
  EXPECT_EQ(Pub_IsLineCircleCross({0, 7}, {10, 7}, {5, 5}, 1.0f), 0);
}

TEST(Geometry, CrossPointOfTwoLines) {
  struct Case {
    tagPoint p1, p2, p3, p4, expected;
  } cases[] = {
      {{0, 0}, {10, 10}, {0, 10}, {10, 0}, {5, 5}},
      {{1, 2}, {7, 5}, {3, 9}, {6, -3}, {4, 3}},  // (4.33, 3.67) truncated
      {{0, 0}, {40000, 20000}, {0, 20000}, {40000, 0}, {20000, 10000}},
  };
  for (const Case& c : cases) {
    // No row expects (-1, -1), so a call returning 1 without writing the point fails.
    tagPoint out{-1, -1};
    EXPECT_EQ(Pub_GetCrossPoint(c.p1, c.p2, c.p3, c.p4, out), 1);
    EXPECT_EQ(out.x, c.expected.x);
    EXPECT_EQ(out.y, c.expected.y);
  }
}

TEST(Geometry, ParallelAndCoincidentLinesHaveNoCrossPoint) {
  // Must survive all three refusals unchanged.
  tagPoint out{123, 456};
  EXPECT_EQ(Pub_GetCrossPoint({0, 0}, {10, 0}, {0, 5}, {10, 5}, out), 0);
  EXPECT_EQ(Pub_GetCrossPoint({0, 0}, {10, 10}, {20, 20}, {30, 30}, out), 0);
  // Equal ends give the first line no direction, even though (3, 3) lies on the second.
  EXPECT_EQ(Pub_GetCrossPoint({3, 3}, {3, 3}, {0, 0}, {10, 10}, out), 0);
  EXPECT_EQ(out.x, 123);
  EXPECT_EQ(out.y, 456);
}
