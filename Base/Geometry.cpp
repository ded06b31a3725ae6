/*
 * Tests whether two segments cross, stands a circle in by two diagonals for the same test, and
 * computes where two lines meet. The circle test scales its floating point input to whole numbers
 * and passes it to the segment test, which reduces its own copies. The meeting point is worked out
 * separately in double, for lines without ends.
 */
#include "Base/Geometry.h"

#include <cmath>

namespace {

// Zero counts as non-negative, so straddles(0, -5) is true and straddles(0, 5) is false.
bool negative(int v) { return v < 0; }

// Both ends on the line (0, 0), or ends on opposite sides by sign bit.
bool straddles(int a, int b) { return negative(a) != negative(b) || (a == 0 && b == 0); }

}  // namespace

int Pub_IsLineSegmentCross(tagPoint p1, tagPoint p2, tagPoint q1, tagPoint q2) {
  // Reduced by 10 so that the products stay within 32 bits for 0..65535.
  for (tagPoint* p : {&p1, &p2, &q1, &q2}) {
    p->x /= 10;
    p->y /= 10;
  }
  // The sign of h1 tells on which side of line p1p2 q1 lies, h2 the same for q2; k1 and k2 swap
  // the segments' roles.
  const int h1 = p1.x * (q1.y - p2.y) + p2.x * (p1.y - q1.y) + q1.x * (p2.y - p1.y);
  const int h2 = p1.x * (q2.y - p2.y) + p2.x * (p1.y - q2.y) + q2.x * (p2.y - p1.y);
  if (!straddles(h1, h2)) return 0;
  const int k1 = q1.x * (p1.y - q2.y) + q2.x * (q1.y - p1.y) + p1.x * (q2.y - q1.y);
  const int k2 = q1.x * (p2.y - q2.y) + q2.x * (q1.y - p2.y) + p2.x * (q2.y - q1.y);
  return straddles(k1, k2) ? 1 : 0;
}

int Pub_IsLineCircleCross(QPointF a, QPointF b, QPointF c, float r) {
  const double d = 0.9 * static_cast<double>(r);
  // Times 100 here and divided by 10 in the segment test keeps tenths: 1.25 becomes 125, then 12.
  auto scaled = [](double x, double y) {
    return tagPoint{static_cast<int>(x * 100), static_cast<int>(y * 100)};
  };
  const tagPoint pa = scaled(a.x(), a.y());
  const tagPoint pb = scaled(b.x(), b.y());
  const tagPoint d1a = scaled(c.x() + d, c.y() + d);
  const tagPoint d1b = scaled(c.x() - d, c.y() - d);
  const tagPoint d2a = scaled(c.x() + d, c.y() - d);
  const tagPoint d2b = scaled(c.x() - d, c.y() + d);
  if (Pub_IsLineSegmentCross(pa, pb, d1a, d1b)) return 1;
  return Pub_IsLineSegmentCross(pa, pb, d2a, d2b);
}

int Pub_GetCrossPoint(tagPoint p1, tagPoint p2, tagPoint p3, tagPoint p4, tagPoint& out) {
  const double dx12 = p2.x - p1.x, dy12 = p2.y - p1.y;
  const double dx34 = p4.x - p3.x, dy34 = p4.y - p3.y;
  // The denominators differ only in sign. For (0,0)-(10,10) and (0,10)-(10,0) they are -2 and 2,
  // the numerators -10 and 10, so the point is (5, 5).
  const double denomX = dx34 * 0.01 * (p1.y - p2.y) - dx12 * 0.01 * (p3.y - p4.y);
  const double denomY = (p1.x - p2.x) * 0.01 * dy34 - dy12 * 0.01 * (p3.x - p4.x);
  if (denomX == 0.0 || denomY == 0.0) return 0;  // parallel or coincident: no single point
  const double x = ((p1.y - p3.y) * 0.01 * dx12 * dx34 + p3.x * 0.01 * dy34 * dx12 -
                    p1.x * 0.01 * dy12 * dx34) / denomX;
  const double y = (p2.y * 0.01 * (p1.x - p2.x) * dy34 + (p4.x - p2.x) * 0.01 * dy34 * (p1.y - p2.y) -
                    p4.y * 0.01 * (p3.x - p4.x) * dy12) / denomY;
  // Nearly parallel lines can meet beyond the int range, where the casts below would be undefined.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 2e9 || std::fabs(y) > 2e9) return 0;
  out.x = static_cast<int>(x);
  out.y = static_cast<int>(y);
  return 1;
}
