#include "Pub/IrScan/PrePoints.h"

CPrePoints::CPrePoints() {
  for (tagPointInfo& p : m_stActPoint) p.state = 2;
}

int CPrePoints::GetActPointInfo(int i, tagPointInfo& out) {
  if (i < 0 || i >= IR_MAX_TRACKED_POINTS) return 0;
  out = m_stActPoint[i];
  return 1;
}

void CPrePoints::GetNextPoint(int i, tagPoint& out) {
  if (i < 0 || i >= IR_MAX_TRACKED_POINTS) return;
  out = m_stNextPos[i];
}
