#pragma once
// Plane geometry on board coordinates, used to decide whether blocked beams cross.

#include <QPointF>

struct tagPoint {
  int x;
  int y;
};

int Pub_IsLineSegmentCross(tagPoint p1, tagPoint p2, tagPoint q1, tagPoint q2);
int Pub_IsLineCircleCross(QPointF a, QPointF b, QPointF c, float r);
// Writes the intersection of line p1p2 and line p3p4 into out and returns 1.
// Parallel or coincident lines have no intersection: out is left unchanged and
// 0 is returned.
int Pub_GetCrossPoint(tagPoint p1, tagPoint p2, tagPoint p3, tagPoint p4, tagPoint& out);
