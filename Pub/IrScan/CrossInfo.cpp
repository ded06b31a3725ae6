/*
 * RefreshAll turns a device's lines into crossings: it clears the counts, has the line table
 * refreshed and lets one pass cross the lines. The passes read the lines and tracked points stored
 * under the same seqNo, so SetSeqNo and SetBaseParam must come first. The default pass then
 * measures distances and may run preGrpCross, which tries out crossings through their used marks
 * and the use counts kept by the lines. Those marks are shared state, which the routines of
 * CPrePoints change too.
 */
#include "Pub/IrScan/CrossInfo.h"

#include <cmath>
#include <cstdlib>

#include "Base/DebugLog.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"

// The factors 0.01 and 10 cancel out, leaving the plain distance: 300 and 400 give 900 + 1600 =
// 2500, root 50, result 500. The squares are formed in double, so large differences do not
// overflow.
double IrDistance(long long dx, long long dy) {
  const double x = static_cast<double>(dx), y = static_cast<double>(dy);
  return 10.0 * std::sqrt(0.01 * x * x + 0.01 * y * y);
}

namespace {

long long absLL(long long v) { return v < 0 ? -v : v; }

}  // namespace

CCrossInfo::CCrossInfo() {
  m_nCrossNum = 0;
  seqNo = -1;
}

int CCrossInfo::GetCrossNum() { return m_nCrossNum; }

int CCrossInfo::GetCrossInfo(int i, tagCrossInfo& out) {
  if (!validCross(i)) return 0;
  out = m_stCross[i];
  return 1;
}

int CCrossInfo::GetCrossNum2() { return m_nCrossNum2; }

int CCrossInfo::GetCrossInfo2(int i, tagPoint& out) {
  if (i < 0 || i >= m_nCrossNum2) return 0;
  out = m_ptCross2[i];
  return 1;
}

int CCrossInfo::GetCrossGrpNum(int& type0Num, int& type1Num, int& grpNum0, int& grpNum1, int& pairOK0,
                               int& pairOK1) {
  type0Num = type1Num = 0;
  // Counted from the table because only the default pass fills m_nTypeCrossNum. Types 2 and 3,
  // which work mode 2 can produce, go into neither count.
  for (int i = 0; i < m_nCrossNum; ++i) {
    if (m_stCross[i].color == 0) ++type0Num;
    if (m_stCross[i].color == 1) ++type1Num;
  }
  grpNum0 = m_grp[0].m_nGrpNum;
  grpNum1 = m_grp[1].m_nGrpNum;
  pairOK0 = m_grp[0].m_nPairOK;
  pairOK1 = m_grp[1].m_nPairOK;
  return pairOK1;
}

// A crossing is open only while both its lines are, so a line at its limit closes every crossing
// on it.
int CCrossInfo::IfCanBeChoosed(int i) {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM || !validCross(i) || m_stCross[i].used) return 0;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  return lines.IfCanBeChoosed(m_stCross[i].line1) && lines.IfCanBeChoosed(m_stCross[i].line2) ? 1 : 0;
}

int CCrossInfo::UseThisCross(int i) {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM || !validCross(i)) return 0;
  m_stCross[i].used = 1;
  g_cLinesInfo[seqNo].UseThisLine(m_stCross[i].line1);
  g_cLinesInfo[seqNo].UseThisLine(m_stCross[i].line2);
  return 1;
}

int CCrossInfo::UnUseThisCross(int i) {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM || !validCross(i)) return 0;
  m_stCross[i].used = 0;
  g_cLinesInfo[seqNo].UnUseThisLine(m_stCross[i].line1);
  g_cLinesInfo[seqNo].UnUseThisLine(m_stCross[i].line2);
  return 1;
}

// Marks the crossing alone, unlike UseThisCross, so other crossings on the same two lines stay
// open to a group search.
int CCrossInfo::GrpUseThisCross(int i) {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM || !validCross(i)) return 0;
  m_stCross[i].used = 1;
  return 1;
}

int CCrossInfo::GrpUnUseThisCross(int i) {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM || !validCross(i)) return 0;
  m_stCross[i].used = 0;
  return 1;
}

int CCrossInfo::GetCrossSeq(int t, int g, int k) {
  if (t != 0 && t != 1) return -1;
  if (g < 0 || g >= m_grp[t].m_nGrpNum || g >= IR_GROUP_SLOTS || k < 0 || k >= IR_GROUP_MEMBERS) return -1;
  return m_grp[t].m_nGrp[g][k];
}

int CCrossInfo::SetCrossSeq(int t, int g, int k, int v) {
  if (t != 0 && t != 1) return 1;
  if (g < 0 || g >= IR_GROUP_SLOTS || k < 0 || k >= IR_GROUP_MEMBERS) return -1;
  m_grp[t].m_nGrp[g][k] = v;
  m_grp[t].m_nGrpNum = 1;
  return 1;
}

// Returns the index of a stored group with the same members in any order, so -1 from a proper list
// means the group is new: 3, 7 matches a slot holding 7, 3. Members must be distinct, since only
// hits are counted.
int CCrossInfo::IsTheGrpOK(int t, int n, const int* members, int count) {
  if ((t != 0 && t != 1) || members == nullptr) return -1;
  if (n > IR_GROUP_MEMBERS) n = IR_GROUP_MEMBERS;
  if (count > IR_GROUP_SLOTS) count = IR_GROUP_SLOTS;
  for (int g = 0; g < count; ++g) {
    const int32_t* slot = m_grp[t].m_nGrp[g];
    int found = 0;
    for (int m = 0; m < n; ++m) {
      if (members[m] == -1) return -1;
      for (int s = 0; s < n; ++s) {
        if (slot[s] == members[m]) {
          ++found;
          break;
        }
      }
    }
    if (found == n) return g;
  }
  return -1;
}

// The group already stands in slot m_nGrpNum. Accepting it only moves the count past that slot; a
// duplicate leaves the count as it is, and the next group built overwrites it.
void CCrossInfo::AddOneSuitableGrp(int t, int n) {
  const int b = t == 0 ? 0 : 1;
  tagCrossGrpBlock& block = m_grp[b];
  if (block.m_nGrpNum < 0 || block.m_nGrpNum >= IR_GROUP_SLOTS) return;
  if (IsTheGrpOK(b, n, block.m_nGrp[block.m_nGrpNum], block.m_nGrpNum) < 0) ++block.m_nGrpNum;
}

int CCrossInfo::preGrpCross(int t, int depth, int n) {
  if ((t != 0 && t != 1) || seqNo < 0 || seqNo >= IR_DEVICE_NUM) return 0;
  // A deeper search than the partial-group table stops here.
  if (depth < 0 || depth > IR_MAX_PARTIAL_GROUP) return 0;
  tagCrossGrpBlock& block = m_grp[t];
  // A full block has no slot to build in: the search ends.
  if (block.m_nGrpNum < 0 || block.m_nGrpNum >= IR_GROUP_SLOTS) return 0;
  // The partial group is copied because an accepted group moves m_nGrpNum on: the next slot does
  // not hold these members, so the loop below writes them again from here.
  int partial[IR_MAX_PARTIAL_GROUP];
  for (int m = 0; m < depth; ++m) partial[m] = block.m_nGrp[block.m_nGrpNum][m];

  int candidates[IR_MAX_GROUP_CANDIDATES];
  int count = 0;
  for (int k = 0; k < m_nCrossNum && count < IR_MAX_GROUP_CANDIDATES; ++k) {
    if (m_stCross[k].color != t || !IfCanBeChoosed(k)) continue;
    bool member = false;
    for (int m = 0; m < depth; ++m) member = member || partial[m] == k;
    if (!member) candidates[count++] = k;
  }
  if (count == 0) return 0;

  CLinesInfo& lines = g_cLinesInfo[seqNo];
  for (int i = 0; i < count; ++i) {
    if (block.m_nGrpNum >= IR_GROUP_SLOTS) return 0;
    int32_t* slot = block.m_nGrp[block.m_nGrpNum];
    // Deeper levels and earlier candidates have left their own uses behind, so each candidate
    // starts from reset line counts with only the partial group applied.
    lines.ResetUesdNum();
    for (int m = 0; m < depth; ++m) {
      UseThisCross(partial[m]);
      slot[m] = partial[m];
    }
    slot[depth] = candidates[i];
    UseThisCross(candidates[i]);
    if (depth + 1 == n) {
      // The last level takes its first candidate and returns, so one partial group yields one
      // group at most; further groups come from the candidates of the levels above.
      AddOneSuitableGrp(t, n);
      return 1;
    }
    preGrpCross(t, depth + 1, n);
  }
  return 0;
}

void CCrossInfo::GetPointDist() {
  const bool haveTracks = seqNo >= 0 && seqNo < IR_DEVICE_NUM;
  for (int i = 0; i < m_nCrossNum; ++i) {
    tagCrossInfo& c = m_stCross[i];
    c.nearDist = 400;
    c.nearCross = -1;
    for (int j = 0; j < m_nCrossNum; ++j) {
      const tagCrossInfo& o = m_stCross[j];
      if (o.color == c.color) continue;
      const long long dx = static_cast<long long>(c.crossPos.x) - o.crossPos.x;
      const long long dy = (c.flat || o.flat) ? 0 : static_cast<long long>(c.crossPos.y) - o.crossPos.y;
      if (absLL(dx) > 400 || absLL(dy) > 400) continue;
      const double d = IrDistance(dx, dy);
      if (d < c.nearDist) {
        c.nearDist = d;
        c.nearCross = j;
      }
    }
    c.pointDist = 9000;
    if (!haveTracks) continue;
    for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
      tagPointInfo p;
      if (!g_cPrePoints[seqNo].GetActPointInfo(id, p) || p.state == 2) continue;
      const long long qx = (static_cast<long long>(p.box[0]) + p.box[2]) / 2;
      const long long qy = (static_cast<long long>(p.box[1]) + p.box[3]) / 2;
      const long long dx = c.crossPos.x - qx;
      const long long dy = c.flat ? 0 : c.crossPos.y - qy;
      // The limit holds for each axis, so pointDist can exceed 1500: offsets of 1400 and 1400 give
      // about 1980. With no tracked point inside the square it stays 9000.
      if (absLL(dx) > 1500 || absLL(dy) > 1500) continue;
      const double d = IrDistance(dx, dy);
      if (d < c.pointDist) c.pointDist = d;
    }
  }
}

void CCrossInfo::appendCross(const tagCrossInfo& c) {
  if (m_nCrossNum < IR_MAX_CROSSES) m_stCross[m_nCrossNum++] = c;
}

void CCrossInfo::passWorkMode2() {
  for (int32_t& n : m_nColorCrossNum) n = 0;
  int best = 0;
  m_nMaxColor = -1;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  CPrePoints& points = g_cPrePoints[seqNo];
  const int lineNum = lines.GetLineNum();
  for (int i = 0; i < lineNum; ++i) {
    const tagLineInfo& a = lines.m_stLines[i];
    if (a.type == IR_LINE_DEAD || a.color < 0 || a.color > 3) continue;
    for (int j = 0; j < lineNum; ++j) {
      const tagLineInfo& b = lines.m_stLines[j];
      if (b.type == IR_LINE_DEAD || b.color <= 3 || b.color != a.color + 4) continue;
      tagCrossInfo c{};
      // Parallel lines have no crossing point: the pair makes no crossing.
      if (!Pub_GetCrossPoint(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos, c.crossPos)) continue;
      c.pointDist = 9000;
      for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) {
        tagPointInfo p;
        if (!points.GetActPointInfo(id, p) || p.state == 2) continue;
        tagPoint next{0, 0};
        // Work mode 2 measures to the point GetNextPoint supplies, whereas GetPointDist measures
        // to the centre of the tracked point's box.
        points.GetNextPoint(id, next);
        const long long dx = static_cast<long long>(c.crossPos.x) - next.x;
        const long long dy = static_cast<long long>(c.crossPos.y) - next.y;
        if (absLL(dx) > 1500 || absLL(dy) > 1500) continue;
        const double d = IrDistance(dx, dy);
        if (d < c.pointDist) c.pointDist = d;
      }
      // Work mode 2 measures no neighbours: the values of "none nearer".
      c.nearDist = 400;
      c.nearCross = -1;
      c.line1 = i;
      c.line2 = j;
      c.color = a.color;
      c.flat = 0;
      c.used = 0;
      appendCross(c);
      // The comparison is strict, so of two colours with equal counts the one that got there first
      // stays m_nMaxColor.
      if (++m_nColorCrossNum[c.color] > best) {
        best = m_nColorCrossNum[c.color];
        m_nMaxColor = c.color;
      }
      if (m_nCrossNum > IR_CROSS_PASS_LIMIT - 1) break;
    }
    if (m_nCrossNum > IR_CROSS_PASS_LIMIT - 1) break;
  }
  if (m_nCrossNum > 0)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, " CrossNum:%d(%d, %d, %d, %d), maxColor:%d", m_nCrossNum,
                   m_nColorCrossNum[0], m_nColorCrossNum[1], m_nColorCrossNum[2], m_nColorCrossNum[3], m_nMaxColor);
}

void CCrossInfo::passMethod1() {
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  const int lineNum = lines.GetLineNum();
  for (int i = 0; i < lineNum; ++i) {
    const tagLineInfo& a = lines.m_stLines[i];
    if (a.type == IR_LINE_DEAD) continue;
    for (int j = i + 1; j < lineNum; ++j) {
      const tagLineInfo& b = lines.m_stLines[j];
      if (b.type == IR_LINE_DEAD) continue;
      // One beam seen from both ends makes no point.
      if (absLL(static_cast<long long>(a.rcvPos.x) - b.sndPos.x) <= 999 &&
          absLL(static_cast<long long>(a.rcvPos.y) - b.sndPos.y) <= 999 &&
          absLL(static_cast<long long>(b.rcvPos.x) - a.sndPos.x) <= 999 &&
          absLL(static_cast<long long>(b.rcvPos.y) - a.sndPos.y) <= 999)
        continue;
      if (Pub_IsLineSegmentCross(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos) != 1) continue;
      tagPoint p;
      if (!Pub_GetCrossPoint(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos, p)) continue;
      // The point is stored before the limit is tested, so the count must be below 80 on entry;
      // RefreshAll has just cleared it.
      m_ptCross2[m_nCrossNum2++] = p;
      if (m_nCrossNum2 > IR_MAX_CROSS_POINTS - 1) return;
    }
  }
}

int CCrossInfo::passDefault() {
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  const int lineNum = lines.GetLineNum();
  bool full = false;
  for (int i = 0; i < lineNum && !full; ++i) {
    const tagLineInfo& a = lines.m_stLines[i];
    if (a.type == IR_LINE_DEAD || a.color == 2 || a.color == 3) continue;
    for (int j = 0; j < lineNum; ++j) {
      const tagLineInfo& b = lines.m_stLines[j];
      if (b.type == IR_LINE_DEAD || b.color == 0 || b.color == 1 || b.color != a.color + 2) continue;
      tagCrossInfo c{};
      if (!Pub_GetCrossPoint(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos, c.crossPos)) continue;
      if (c.crossPos.x <= 0 || c.crossPos.y <= 0) continue;
      // Tested in work mode 1 only. Offsets in x of 600 and 900 between opposite ends add up to
      // 1500, under 2000, so the crossing counts as flat and its y is left out of distances.
      c.flat = (baseParam.workMode == 1 &&
                absLL(static_cast<long long>(a.rcvPos.x) - b.sndPos.x) +
                        absLL(static_cast<long long>(a.sndPos.x) - b.rcvPos.x) <
                    2000)
                   ? 1
                   : 0;
      c.line1 = i;
      c.line2 = j;
      c.color = a.color;
      c.used = 0;
      c.nearDist = 400;
      c.nearCross = -1;
      c.pointDist = 9000;
      appendCross(c);
      ++m_nTypeCrossNum[c.color == 0 ? 0 : 1];
      if (m_nCrossNum > IR_CROSS_PASS_LIMIT - 1) {
        full = true;
        break;
      }
    }
  }
  m_grp[0].m_nGrpNum = m_grp[1].m_nGrpNum = 0;
  // For the moment m_nGrpNum carries the line table's answer for each pair, not a count of groups.
  // An answer of 1 starts the search below, which first needs it back at 0 to build from the first
  // slot.
  lines.GetIsRGOK(m_grp[0].m_nGrpNum, m_grp[1].m_nGrpNum, m_grp[0].m_nPairOK, m_grp[1].m_nPairOK);
  const int n = lines.GetActPointNum();
  GetPointDist();
  for (int t = 0; t < 2; ++t) {
    tagCrossGrpBlock& block = m_grp[t];
    if (block.m_nGrpNum == 1) {
      block.m_nGrpNum = 0;
      lines.ResetUesdNum();
      preGrpCross(t, 0, n);
    } else if (m_nTypeCrossNum[t] == n) {
      // As many crossings as touches leave no choice: with n 2 and two crossings of type 0, those
      // two form the single group without a search.
      block.m_nGrpNum = 1;
      int k = 0;
      for (int i = 0; i < m_nCrossNum && k < IR_GROUP_MEMBERS; ++i)
        if (m_stCross[i].color != 1 - t) block.m_nGrp[0][k++] = i;
    }
  }
  return m_nCrossNum > 0 ? 1 : 0;
}

int CCrossInfo::RefreshAll() {
  if (g_nIRGuiMode.load() == 2) return 0;
  // The passes index the device tables without a check of their own and rely on this one.
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM) return 0;
  m_nCrossNum = 0;
  m_nCrossNum2 = 0;
  m_nTypeCrossNum[0] = m_nTypeCrossNum[1] = 0;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  lines.RefreshAll();
  const int mode = baseParam.workMode;
  // The lines are refreshed but not crossed: the counts cleared above stay 0, and the result is
  // still 1.
  if ((mode == 1 && baseParam.dataSeq == 2) || mode == 3) return 1;
  lines.GetActPointNum();
  if (mode == 2) {
    passWorkMode2();
    return 1;
  }
  if (baseParam.method == 1) {
    passMethod1();
    return 1;
  }
  // Of the three passes only this one reports 0 when it finds no crossing; after the other two the
  // result is 1 either way.
  return passDefault();
}
