// Alternative routines of CPrePoints beside the ones the detection pass
// uses: a group search that grows four-colour groups crossing by crossing, a
// swap test for group members, two points from the crossings of one colour,
// and an assignment of tracked points to candidates through a sorted table
// of proposals.

#include <cstring>

#include "Base/DebugLog.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"

namespace {

constexpr int kGroupSlots = 30;  // slots of the group table this search uses

tagPoint midpointOf(tagPoint a, tagPoint b) {
  return tagPoint{static_cast<int>((static_cast<long long>(a.x) + b.x) / 2),
                  static_cast<int>((static_cast<long long>(a.y) + b.y) / 2)};
}

tagPoint boxCentre(const tagPointInfo& p) { return midpointOf({p.box[0], p.box[1]}, {p.box[2], p.box[3]}); }

// The 20 combinations of three candidates out of 0..5, in lexicographic order.
struct Triple {
  // The entries of a row ascend, so once c[n - 1] lies inside the candidate list, the entries
  // before it do too. FindTheMostPosible relies on this with its single range test.
  int c[3];
};
const Triple kTriples[20] = {{{0, 1, 2}}, {{0, 1, 3}}, {{0, 1, 4}}, {{0, 1, 5}}, {{0, 2, 3}}, {{0, 2, 4}}, {{0, 2, 5}},
                             {{0, 3, 4}}, {{0, 3, 5}}, {{0, 4, 5}}, {{1, 2, 3}}, {{1, 2, 4}}, {{1, 2, 5}}, {{1, 3, 4}},
                             {{1, 3, 5}}, {{1, 4, 5}}, {{2, 3, 4}}, {{2, 3, 5}}, {{2, 4, 5}}, {{3, 4, 5}}};

}  // namespace

// Goes once through the crossings in table order; a group has one place for each of the colours 0
// to 3. Crossings taken are marked by GrpUseThisCross, which leaves the use counts of the lines
// alone, so crossings that share a line can end up in different groups.
int CPrePoints::GetOneMostCloseGrp(int actNum) {
  if (!validSeq()) return 0;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  m_nPointGrpNum = 0;
  for (int g = 0; g < kGroupSlots; ++g) {
    m_stPointGrp[g].count = 0;
    for (int32_t& c : m_stPointGrp[g].cross) c = -1;
  }
  const int total = cross.GetCrossNum();
  for (int c = 0; c < total && m_nPointGrpNum <= kGroupSlots - 1; ++c) {
    if (!cross.IfCanBeChoosed(c)) continue;
    const tagCrossInfo& ci = cross.m_stCross[c];
    const int k = ci.color;
    if (k < 0 || k > 3) continue;
    bool placed = false;
    // Far from every tracked point while all are tracked: the groups are
    // offered a crossing of this colour first. A crossing near a tracked
    // point opens its own group.
    if (m_nTrackNum == actNum && actNum > 1 && ci.pointDist > 1500) {
      for (int g = 0; g < m_nPointGrpNum && !placed; ++g) {
        if (m_stPointGrp[g].cross[k] != -1) continue;
        double best = 900.0;
        int pick = -1;
        for (int o = 0; o < total; ++o) {
          if (cross.m_stCross[o].color != k || !cross.IfCanBeChoosed(o)) continue;
          const double d = IrPointDistance(cross.m_stCross[o].crossPos, m_stPointGrp[g].pos);
          if (d <= 300 && d < best) {
            best = d;
            pick = o;
          }
        }
        if (pick < 0) continue;
        m_stPointGrp[g].cross[k] = pick;
        // The count must grow before GrpReSeq, which divides by it and sorts on it. That call may
        // move the group to a lower index, so g no longer names it afterwards; placed ends the
        // loop.
        ++m_stPointGrp[g].count;
        cross.GrpUseThisCross(pick);
        GrpReSeq(g);
        placed = true;
      }
    }
    if (placed) continue;
    tagPointGrp& g = m_stPointGrp[m_nPointGrpNum];
    g.cross[k] = c;
    g.count = 1;
    g.pos = ci.crossPos;
    cross.GrpUseThisCross(c);
    ++m_nPointGrpNum;
  }
  for (int g = 0; g < m_nPointGrpNum; ++g)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   PointGrp(%5d, %5d), totalNum=%d, avgDist=%d", m_stPointGrp[g].pos.x,
                   m_stPointGrp[g].pos.y, m_stPointGrp[g].count, m_stPointGrp[g].avgDist);
  return m_nPointGrpNum;
}

// Recomputes the centre and average distance of group g and moves it up among the groups before
// it. Groups with one crossing fewer, or with at most as many and a larger average, slide down a
// slot. If g has 2 crossings and average 80, groups with 1 crossing, or with 2 and average 120,
// slide down, and a group with 3 stops the move.
int CPrePoints::GrpReSeq(int g) {
  if (!validSeq() || g < 0 || g >= IR_MAX_POINT_GRPS) return 0;
  tagPointGrp grp = m_stPointGrp[g];
  const int n = grp.count;
  // An empty group has no centre: it stays as it is.
  if (n <= 0) return grp.avgDist;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  long long sx = 0, sy = 0;
  for (const int32_t c : grp.cross) {
    tagCrossInfo ci;
    if (c >= 0 && cross.GetCrossInfo(c, ci)) {
      sx += ci.crossPos.x;
      sy += ci.crossPos.y;
    }
  }
  grp.pos = tagPoint{static_cast<int>(sx / n), static_cast<int>(sy / n)};
  double sum = 0;
  for (const int32_t c : grp.cross) {
    tagCrossInfo ci;
    if (c >= 0 && cross.GetCrossInfo(c, ci)) sum += IrPointDistance(ci.crossPos, grp.pos);
  }
  const double m = sum / n;
  grp.avgDist = static_cast<int>(m);
  int h = g - 1;
  for (; h >= 0; --h) {
    const tagPointGrp& above = m_stPointGrp[h];
    if (above.count == n - 1 || (above.count <= n && m < above.avgDist))
      m_stPointGrp[h + 1] = above;
    else
      break;
  }
  m_stPointGrp[h + 1] = grp;
  return static_cast<int>(m);
}

// Swaps b in for member c of the same colour when b lies within maxDist of every other member and
// its distances to them add up to less. Members at 100 and 200 from b and at 150 and 250 from c
// give 300 against 400, so b goes in. A tie keeps c.
int CPrePoints::CheckIfThisCrossMoreSuitable(int g, int b, int c, int maxDist) {
  if (!validSeq() || g < 0 || g >= IR_MAX_POINT_GRPS || b < 0 || c < 0 || b == c) return 0;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  tagCrossInfo cb, cc;
  if (!cross.GetCrossInfo(b, cb) || !cross.GetCrossInfo(c, cc) || cb.color != cc.color) return 0;
  const int k = cb.color;
  if (k < 0 || k > 3 || m_stPointGrp[g].cross[k] != c) return 0;
  double sumB = 0, sumC = 0;
  for (int o = 0; o < 4; ++o) {
    const int member = m_stPointGrp[g].cross[o];
    tagCrossInfo cm;
    if (o == k || member == -1 || !cross.GetCrossInfo(member, cm)) continue;
    const double db = IrPointDistance(cb.crossPos, cm.crossPos);
    if (db > maxDist) return 0;
    sumB += db;
    sumC += IrPointDistance(cc.crossPos, cm.crossPos);
  }
  if (!(sumB < sumC)) return 0;
  // Only the index changes: the group's centre, its average distance and the used marks of both
  // crossings stay as they were.
  m_stPointGrp[g].cross[k] = b;
  return 1;
}

// Offers at most two candidates: the midpoint of the first pair within crossDist, which need not
// be the closest, and then one more crossing of the given colour that passes the line check
// together with the first.
void CPrePoints::ProcessCrossPoint(int color, int crossNum) {
  if (!validSeq()) return;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  if (crossNum > cross.GetCrossNum()) crossNum = cross.GetCrossNum();
  int pairJ = -1;
  for (int i = 0; i < crossNum && pairJ < 0; ++i) {
    const tagCrossInfo& a = cross.m_stCross[i];
    if (a.color == color) continue;
    for (int j = 0; j < crossNum; ++j) {
      const tagCrossInfo& b = cross.m_stCross[j];
      if (b.color != color) continue;
      const double d = IrPointDistance(a.crossPos, b.crossPos);
      if (d > baseParam.crossDist) continue;
      tagPrePointInfo cand{};
      cand.valid = 1;
      cand.cross1 = j;
      cand.cross2 = i;
      cand.score = static_cast<int>(d);
      cand.pos = midpointOf(a.crossPos, b.crossPos);
      AddToPreList(cand);
      pairJ = j;
      break;
    }
  }
  // Without a first pair there is no crossing to weigh the others against.
  if (pairJ < 0) return;
  for (int k = 0; k < crossNum; ++k) {
    if (k == pairJ || cross.m_stCross[k].color != color) continue;
    lines.ResetUesdNum();
    cross.UseThisCross(pairJ);
    cross.UseThisCross(k);
    if (lines.CheckIfAllUsed(color)) {
      tagPrePointInfo cand{};
      cand.valid = 1;
      cand.cross1 = k;
      cand.cross2 = -1;
      cand.score = 0;
      cand.pos = cross.m_stCross[k].crossPos;
      AddToPreList(cand);
      return;
    }
  }
}

// Inserts in ascending order of distance, behind equal ones, so the earlier proposal wins a tie:
// 120 put into 50, 120, 300 lands at index 2. GetTheCurrentMin depends on this order. With the
// buffer full, even a nearer proposal is dropped.
int CPrePoints::PutToDistBuffer(int id, int preSeq, int dist, int inside) {
  if (m_nDistNum >= IR_MAX_DIST_ENTRIES - 1) return m_nDistNum;
  int at = m_nDistNum;
  for (int i = 0; i < m_nDistNum; ++i) {
    if (m_stDist[i].dist > dist) {
      at = i;
      break;
    }
  }
  for (int i = m_nDistNum; i > at; --i) m_stDist[i] = m_stDist[i - 1];
  m_stDist[at] = tagDistInfo{1, id, preSeq, dist, inside};
  return ++m_nDistNum;
}

void CPrePoints::GetTheCurrentMin(int relation) {
  int taken = -1;
  for (int i = 0; i < m_nDistNum && taken < 0; ++i)
    if (m_stDist[i].valid) taken = i;
  if (taken < 0) return;
  const tagDistInfo t = m_stDist[taken];
  AddCurPoint(t.id, t.preSeq, t.dist);
  for (int i = 0; i < m_nDistNum; ++i) {
    tagDistInfo& d = m_stDist[i];
    if (t.id != 0 && d.id == t.id) {
      // With relation 0 a candidate more than 399 away stays open under id 0, tied to no tracked
      // point. Once point 2 has been served, its proposal at 350 is struck out, and the one at 700
      // remains.
      if (relation != 0 || d.dist <= 399)
        d.valid = 0;
      else
        d.id = 0;
    }
    if (d.preSeq == t.preSeq) d.valid = 0;
  }
}

int CPrePoints::FindTheMostPosible(int mode) {
  if (!validSeq()) return 0;
  const int n = m_nActNum;
  // Compares the estimate with the output count of the last run, so m_nOutNum may be cleared only
  // after this and the selection have read it. 0 means more points, 1 as many, 2 fewer.
  const int relation = n > m_nOutNum ? 0 : (n == m_nOutNum ? 1 : 2);
  m_nDistNum = 0;
  int sel[IR_MAX_PREPOINTS];
  int s = 0;
  if (n >= m_nPrePointNum) {
    for (int i = 0; i < m_nPrePointNum; ++i) sel[s++] = i;
  } else if (mode == 5 && n >= 1 && n <= 3) {
    CLinesInfo& lines = g_cLinesInfo[seqNo];
    CCrossInfo& cross = g_cCrossInfo[seqNo];
    const Triple* chosen = nullptr;
    for (const Triple& t : kTriples) {
      if (t.c[n - 1] >= m_nPrePointNum) continue;
      lines.ResetUesdNum();
      for (int e = 0; e < n; ++e) {
        const tagPrePointInfo& cand = m_stPrePoint[t.c[e]];
        const int cnt = cand.crossCnt < IR_MAX_PREPOINT_ENTRIES ? cand.crossCnt : IR_MAX_PREPOINT_ENTRIES;
        for (int k = 0; k < cnt; ++k) cross.UseThisCross(cand.crossIdx[k]);
      }
      if (lines.CheckIfAllUsed(9)) {
        chosen = &t;
        break;
      }
    }
    if (chosen == nullptr) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Still Not Find!!!!!!!!!!!");
      chosen = &kTriples[0];
    }
    // With n 1 and two points put out before, the second entry is proposed as well, though the
    // final loop still takes one. That entry was not range-tested: with two candidates and the row
    // 1, 2, 3 chosen, propose skips index 2.
    for (int e = 0; e < 3; ++e) sel[e] = chosen->c[e];
    s = (n == 1 && m_nOutNum == 2 && m_nPrePointNum > 1) ? 2 : n;
  } else if (mode == 1) {
    sel[0] = 0;
    s = 1;
  } else if (mode == 2 || mode == 3) {
    // With n 2, mode 2 selects candidates 0 and 1, mode 3 selects 0 and 2. Candidate n exists,
    // because the first branch handles lists of n or fewer.
    for (int i = 0; i < n && i < IR_MAX_PREPOINTS; ++i) sel[s++] = i;
    if (mode == 3 && s > 0) sel[s - 1] = n;
  } else if (mode == 4) {
    for (int i = 0; i < m_nPrePointNum; ++i) sel[s++] = i;
  }
  // Other modes, and mode 5 with an estimate above three, select nothing.

  auto propose = [&]() {
    for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) {
      const tagPointInfo& pt = m_stActPoint[id];
      if (pt.state == 2) continue;
      const tagPoint centre = boxCentre(pt);
      for (int i = 0; i < s; ++i) {
        const int c = sel[i];
        if (c < 0 || c >= m_nPrePointNum) continue;
        const tagPoint p = m_stPrePoint[c].pos;
        const int d = static_cast<int>(IrPointDistance(p, centre));
        if (p.x >= pt.box[0] && p.x <= pt.box[2] && p.y >= pt.box[1] && p.y <= pt.box[3])
          PutToDistBuffer(id, c, d, 1);
        else if (relation != 0)
          PutToDistBuffer(id, c, d, 0);
        else
          PutToDistBuffer(0, c, d, 0);
      }
    }
  };
  propose();
  // Of four candidates with two selected, the other two form the alternative pair. It takes over
  // when either of its members lies nearer to the tracked point of the best proposal than that
  // proposal does: with 0 and 1 selected, a best distance of 250 and candidate 3 at 90, the run is
  // repeated with 2 and 3.
  if (s == 2 && m_nPrePointNum == 4 && m_nDistNum > 0 && m_stDist[0].id > 0 &&
      m_stDist[0].id < IR_MAX_TRACKED_POINTS) {
    const tagPoint centre = boxCentre(m_stActPoint[m_stDist[0].id]);
    const int D = m_stDist[0].dist;
    int alt[2];
    int a = 0;
    for (int c = 0; c < 4 && a < 2; ++c)
      if (c != sel[0] && c != sel[1]) alt[a++] = c;
    bool ghosts = false;
    for (int i = 0; i < a; ++i)
      ghosts = ghosts || static_cast<int>(IrPointDistance(m_stPrePoint[alt[i]].pos, centre)) < D;
    if (a == 2 && ghosts) {
      // GBK text: judged to be ghost points, computing again.
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                     "\xc5\xd0\xb6\xcf\xca\xc7\xb9\xed\xb5\xe3\xa3\xac\xd6\xd8\xd0\xc2\xbc\xc6\xcb\xe3\xa3\xa1\xa3\xa1"
                     "\xa3\xa1\xa3\xa1(%d, %d) -> (%d, %d)",
                     sel[0], sel[1], alt[0], alt[1]);
      // The old proposals must go first, or both pairs would compete in the buffer. The lambda
      // captures sel by reference and so sees the new pair.
      m_nDistNum = 0;
      sel[0] = alt[0];
      sel[1] = alt[1];
      propose();
    }
  }
  m_nOutNum = 0;
  for (int i = 0; i < n; ++i) GetTheCurrentMin(relation);
  return m_nOutNum;
}
