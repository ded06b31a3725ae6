// The candidate builders of CPrePoints: merging into the candidate list, the
// line-pair builder, nearest red-green pairs, the default-mode builder with
// ghost removal, the crossing clusters of method 1 and the four-colour
// crossing groups of work mode 2.

#include "Pub/IrScan/PrePoints.h"

#include <cmath>
#include <cstring>

#include "Base/DebugLog.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/LinesInfo.h"

// The coordinates are widened before subtracting, so distant points cannot overflow int.
double IrPointDistance(tagPoint a, tagPoint b) {
  return IrDistance(static_cast<long long>(a.x) - b.x, static_cast<long long>(a.y) - b.y);
}

namespace {

// Sums in 64 bits, so the addition cannot overflow. Halves are cut toward zero.
tagPoint midpoint(tagPoint a, tagPoint b) {
  return tagPoint{static_cast<int>((static_cast<long long>(a.x) + b.x) / 2),
                  static_cast<int>((static_cast<long long>(a.y) + b.y) / 2)};
}

// Folds v into the mean m of n values.
int runningMean(int m, int n, int v) {
  // For m = 100, n = 3 and v = 140 this gives (30 + 14) * 10 / 4 = 110. With n = 0 the old mean
  // has no weight and the result is v.
  const double r = (m * 0.1 * n + v * 0.1) * 10 / (n + 1);
  return static_cast<int>(r);
}

long long absLL(long long v) { return v < 0 ? -v : v; }

// Keeps a computed crossing inside the logical coordinate range 0 to 32767.
int clampLogical(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

// A full list keeps its first entries and ignores further ones, so the count never passes
// IR_MAX_PREPOINT_ENTRIES here.
void appendEntry(int32_t* list, int32_t& count, int value) {
  if (count >= 0 && count < IR_MAX_PREPOINT_ENTRIES) list[count++] = value;
}

// The memset leaves both index lists and their counts at zero, so a builder that starts with
// members has to set the counts itself. Pass -1 for a crossing that does not exist, since 0 is a
// real index.
tagPrePointInfo newCandidate(tagPoint pos, int cross1, int cross2, int score) {
  tagPrePointInfo c;
  memset(&c, 0, sizeof c);
  c.valid = 1;
  c.cross1 = cross1;
  c.cross2 = cross2;
  c.score = score;
  c.pos = pos;
  return c;
}

}  // namespace

CPrePoints::CPrePoints() {
  m_nPrePointNum = 0;
  m_nActNum = 0;
  seqNo = -1;
  m_nOutNum = 0;
  m_nLastOutNum = 0;
  // Every slot starts free, with -1 as the mark for no history. The constructor sets no other slot
  // fields; they are filled when an id is handed out.
  for (int i = 0; i < IR_MAX_TRACKED_POINTS; ++i) {
    m_stPrevPos[i] = tagPoint{-1, -1};
    m_stPrevPos2[i] = tagPoint{-1, -1};
    m_stActPoint[i].state = 2;
  }
  m_nSingleMode = 0;
  m_nManyPassNum = 0;
  m_nNoCrossNum = 0;
  m_nNewHoldNum = 0;
}

// Succeeds for a free slot too, so the caller has to look at the state (2 is free). On a bad index
// it returns 0 and out is left alone.
int CPrePoints::GetActPointInfo(int i, tagPointInfo& out) {
  if (i < 0 || i >= IR_MAX_TRACKED_POINTS) return 0;
  out = m_stActPoint[i];
  return 1;
}

// Gives no sign of a bad index: out simply keeps its old value.
void CPrePoints::GetNextPoint(int i, tagPoint& out) {
  if (i < 0 || i >= IR_MAX_TRACKED_POINTS) return;
  out = m_stNextPos[i];
}

int CPrePoints::GetPrePointsNum() { return m_nPrePointNum; }

// Bounded by the candidates in use, not by the array size. An index is good only until the list
// changes, because insertion shifts entries.
int CPrePoints::GetPrePointInfo(int i, tagPrePointInfo& out) {
  if (i < 0 || i >= m_nPrePointNum) return 0;
  out = m_stPrePoint[i];
  return 1;
}

// Merges cand into the first entry closer than mergeDist, or else inserts it in order of rising
// score, so the best candidates come first. Once IR_MAX_PREPOINTS - 1 entries are in use the call
// does nothing, not even a merge.
void CPrePoints::AddToPreList(tagPrePointInfo cand) {
  if (m_nPrePointNum >= IR_MAX_PREPOINTS - 1) return;
  const bool mode2 = baseParam.workMode == 2;
  for (int i = 0; i < m_nPrePointNum; ++i) {
    tagPrePointInfo& o = m_stPrePoint[i];
    if (!(IrPointDistance(cand.pos, o.pos) < baseParam.mergeDist)) continue;
    // Work mode 2 averages the two positions regardless of score: (100, 100) and (120, 140) become
    // (110, 120). Crossing lists are not kept in this mode.
    if (mode2) {
      o.pos = midpoint(o.pos, cand.pos);
      // GBK text: full-width exclamation marks.
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Merge PrePonit (%d)\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1", i);
      return;
    }
    // The lower score decides the position, while the crossings of both candidates are collected
    // below.
    if (cand.score < o.score) {
      o.pos = cand.pos;
      o.score = cand.score;
    }
    if (cand.cross1 >= 0) appendEntry(o.crossIdx, o.crossCnt, cand.cross1);
    if (cand.cross2 >= 0) appendEntry(o.crossIdx, o.crossCnt, cand.cross2);
    return;
  }
  int at = m_nPrePointNum;
  // Goes in before the first entry with a higher score, so equal scores stay in order of arrival.
  // With scores 10 and 40 present, a new 40 lands at the end.
  for (int i = 0; i < m_nPrePointNum; ++i) {
    if (m_stPrePoint[i].score > cand.score) {
      at = i;
      break;
    }
  }
  // Shifts from the back, so that no entry is overwritten before it has been copied.
  for (int i = m_nPrePointNum; i > at; --i) m_stPrePoint[i] = m_stPrePoint[i - 1];
  m_stPrePoint[at] = cand;
  ++m_nPrePointNum;
  if (mode2) return;
  tagPrePointInfo& s = m_stPrePoint[at];
  // The list is rebuilt from the candidate's own two crossings, whatever count it was passed with.
  s.crossCnt = 0;
  if (s.cross1 >= 0) appendEntry(s.crossIdx, s.crossCnt, s.cross1);
  if (s.cross2 >= 0) appendEntry(s.crossIdx, s.crossCnt, s.cross2);
}

// Folds the crossing of lineA and lineB into cluster i and moves the cluster forward by size.
// Clusters below from belong to earlier rounds and are never moved.
void CPrePoints::AddToGrp(int from, int i, int lineA, int lineB, tagPoint pt) {
  if (i < 0 || i >= m_nPrePointNum) return;
  tagPrePointInfo& c = m_stPrePoint[i];
  const int n = c.crossCnt < 0 ? 0 : c.crossCnt;
  c.pos.x = runningMean(c.pos.x, n, pt.x);
  c.pos.y = runningMean(c.pos.y, n, pt.y);
  // Raised only after both means, which need the number of points before this one as their weight.
  c.crossCnt = n + 1;
  for (const int line : {lineA, lineB}) {
    bool listed = false;
    const int cnt = c.lineCnt < 0 ? 0 : (c.lineCnt > IR_MAX_PREPOINT_ENTRIES ? IR_MAX_PREPOINT_ENTRIES : c.lineCnt);
    // A line can cross several others in the same cluster but is listed once, so lineCnt counts
    // distinct lines.
    for (int k = 0; k < cnt; ++k) listed = listed || c.lineIdx[k] == line;
    if (!listed) appendEntry(c.lineIdx, c.lineCnt, line);
  }
  // Keeps the clusters in falling order of crossings, which puts the largest at from, where
  // PointGrpMethod picks it up. Equal sizes do not swap: in 3, 2, 2 the last one, raised to 3,
  // passes the 2 and stops behind the first 3.
  for (int k = i; k > from && k > 0 && m_stPrePoint[k - 1].crossCnt < m_stPrePoint[k].crossCnt; --k) {
    const tagPrePointInfo t = m_stPrePoint[k - 1];
    m_stPrePoint[k - 1] = m_stPrePoint[k];
    m_stPrePoint[k] = t;
  }
}

// Builds candidates straight from pairs of interrupted lines. Each round clusters the crossings of
// all usable lines, keeps the largest cluster and marks its lines as used. Returns 1 when the
// list, including entries from before the call, holds actNum candidates, and 0 when a round finds
// no cluster.
int CPrePoints::PointGrpMethod(int step, int actNum, int lineNum) {
  if (!validSeq()) return 0;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  // Step sets how close line ends must be to count as the same place: 10 gives 2000 and 6 gives
  // 1200. It also decides below whether the segments themselves must cross.
  const long long tol = static_cast<long long>(step) * 200;
  if (lineNum > lines.GetLineNum()) lineNum = lines.GetLineNum();
  for (;;) {
    const int from = m_nPrePointNum;
    int usable = 0;
    for (int i = 0; i < lineNum; ++i) usable += lines.IfCanBeChoosed(i);
    // GBK text: full-width exclamation marks.
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "  Begin PointGrpMethod, m_nPrePointNum=%d canBeUsed=%d\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1",
                   m_nPrePointNum, usable);
    for (int i = 0; i < lineNum; ++i) {
      if (!lines.IfCanBeChoosed(i)) continue;
      const tagLineInfo& a = lines.m_stLines[i];
      for (int j = i + 1; j < lineNum; ++j) {
        if (!lines.IfCanBeChoosed(j)) continue;
        const tagLineInfo& b = lines.m_stLines[j];
        // Skips two lines that run between nearly the same two places in opposite directions. They
        // almost coincide, so their crossing could lie anywhere along them.
        if (absLL(static_cast<long long>(a.rcvPos.x) - b.sndPos.x) < tol &&
            absLL(static_cast<long long>(a.rcvPos.y) - b.sndPos.y) < tol &&
            absLL(static_cast<long long>(b.rcvPos.x) - a.sndPos.x) < tol &&
            absLL(static_cast<long long>(b.rcvPos.y) - a.sndPos.y) < tol)
          continue;
        // From step 10 on this test is left out, and a pair counts as soon as Pub_GetCrossPoint
        // gives a point.
        if (step <= 9 && Pub_IsLineSegmentCross(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos) != 1) continue;
        tagPoint pt;
        if (!Pub_GetCrossPoint(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos, pt)) continue;
        pt.x = clampLogical(pt.x);
        pt.y = clampLogical(pt.y);
        int joined = -1;
        // Starts at from, so that a crossing cannot join a candidate settled in an earlier round.
        for (int k = from; k < m_nPrePointNum; ++k) {
          if (IrPointDistance(m_stPrePoint[k].pos, pt) < baseParam.mergeDist) {
            joined = k;
            break;
          }
        }
        if (joined >= 0) {
          AddToGrp(from, joined, i, j, pt);
          continue;
        }
        if (m_nPrePointNum > IR_MAX_PREPOINTS - 2) continue;
        // With several touches that are all tracked already, a new cluster may open only within
        // 1000 of the window centre of a tracked point. This keeps out chance crossings of lines
        // that belong to different touches.
        bool open = actNum < 2 || m_nTrackNum < actNum;
        for (int id = 0; !open && id < IR_MAX_TRACKED_POINTS; ++id) {
          const tagPointInfo& p = m_stActPoint[id];
          if (p.state == 2) continue;
          const tagPoint centre = midpoint(tagPoint{p.box[0], p.box[1]}, tagPoint{p.box[2], p.box[3]});
          open = IrPointDistance(centre, pt) <= 1000;
        }
        if (!open) continue;
        tagPrePointInfo c = newCandidate(pt, -1, -1, 0);
        // A new cluster stands for one crossing of two lines, the counts that AddToGrp goes on
        // from.
        c.crossCnt = 1;
        c.lineCnt = 2;
        c.lineIdx[0] = i;
        c.lineIdx[1] = j;
        m_stPrePoint[m_nPrePointNum++] = c;
      }
    }
    if (m_nPrePointNum == from) return 0;
    const tagPrePointInfo& kept = m_stPrePoint[from];
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "  PointGrpMethod, get one point(%d, %d), lines=%d, points=%d\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1",
                   kept.pos.x, kept.pos.y, kept.lineCnt, kept.crossCnt);
    // Drops every cluster of this round but the largest. They are built anew in the next round,
    // without the lines used up below.
    m_nPrePointNum = from + 1;
    if (m_nPrePointNum >= actNum) return 1;
    const int cnt = kept.lineCnt > IR_MAX_PREPOINT_ENTRIES ? IR_MAX_PREPOINT_ENTRIES : kept.lineCnt;
    // Without this the next round would find the same cluster again.
    for (int k = 0; k < cnt; ++k) lines.UseThisLine(kept.lineIdx[k]);
  }
}

// Repeatedly pairs the two closest usable crossings of different colours and adds their midpoint,
// with the distance as score. Returns 1 when the list holds actNum candidates, and 0 when no pair
// is left. A midpoint may merge into an existing candidate, so a round does not always lengthen
// the list.
int CPrePoints::FindTheMostClose(int crossNum, int actNum) {
  if (!validSeq()) return 0;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  if (crossNum > cross.GetCrossNum()) crossNum = cross.GetCrossNum();
  for (;;) {
    double best = 500.0;
    int bi = -1, bj = -1;
    for (int i = 0; i < crossNum; ++i) {
      const tagCrossInfo& a = cross.m_stCross[i];
      if (a.color == 0 || !cross.IfCanBeChoosed(i) || a.nearDist > 300) continue;
      // Once all touches are tracked, a crossing has to lie within 900 of a tracked point, going
      // by its pointDist.
      if (m_nTrackNum >= actNum && a.pointDist > 900) continue;
      for (int j = 0; j < crossNum; ++j) {
        const tagCrossInfo& b = cross.m_stCross[j];
        if (j == i || b.color == 1 || !cross.IfCanBeChoosed(j) || b.nearDist > 300) continue;
        if (m_nTrackNum >= actNum && b.pointDist > 900) continue;
        const double d = IrPointDistance(a.crossPos, b.crossPos);
        // The limit is 200; the starting value of 500 only lets the first pair through.
        if (d <= 200 && d < best) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    }
    if (bi < 0) return 0;
    const tagPoint mid = midpoint(cross.m_stCross[bi].crossPos, cross.m_stCross[bj].crossPos);
    // The crossing that is not colour 1 goes first, which matches the red-then-green order of
    // addPair.
    AddToPreList(newCandidate(mid, bj, bi, static_cast<int>(best)));
    // Both are marked as used, so each crossing serves one pair at most and the outer loop comes
    // to an end.
    cross.UseThisCross(bi);
    cross.UseThisCross(bj);
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "  First Step, i=%d, j=%d, Get (%d, %d), dist=%7.2f, m_nPrePointNum=%d, actNum=%d", bi, bj, mid.x,
                   mid.y, best, m_nPrePointNum, actNum);
    if (m_nPrePointNum >= actNum) return 1;
  }
}

// Builds the candidates of the default method. One touch is averaged from its crossings or taken
// from line clusters. For several touches it tries a direct match of groups, then a search over
// all group pairs, and last the closest pairs together with line clusters. The first stage that
// succeeds ends the call.
void CPrePoints::GetOneSuitablePrepoint(int redNum, int grnNum, int redGrpNum, int grnGrpNum, int pairOK02,
                                        int pairOK13) {
  if (!validSeq()) return;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  const int actNum = lines.GetActPointNum();
  const int total = redNum + grnNum;
  const int lineNum = lines.GetLineNum();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  totalCross = %d, actNum = %d", total, actNum);
  m_nTrackNum = countTracked(false);

  if (actNum == 1) {
    // Crossings of both colours, or exactly one crossing, are enough to average.
    if ((redNum != 0 && grnNum != 0) || total == 1) {
      long long sx = 0, sy = 0;
      int n = 0;
      for (int c = 0; c < total; ++c) {
        tagCrossInfo ci;
        if (!cross.GetCrossInfo(c, ci)) continue;
        // A crossing with no partner within 300 is left out as a stray, but only when there are
        // more than two, so that one or two crossings are not thrown away. If none remains, no
        // candidate is made.
        if (total > 2 && ci.nearDist > 300) {
          LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Dis-used point (%d/%d), dist=%7.2f", c, total, ci.nearDist);
          continue;
        }
        sx += ci.crossPos.x;
        sy += ci.crossPos.y;
        ++n;
      }
      if (n > 0) AddToPreList(newCandidate(tagPoint{static_cast<int>(sx / n), static_cast<int>(sy / n)}, 0, -1, 0));
      return;
    }
    // Several crossings of one colour, or none at all, are not averaged, so the position comes
    // from the lines themselves. With actNum 1 this yields one candidate at most.
    PointGrpMethod(10, actNum, lineNum);
    int a = 0, b = 0, c = 0, d = 0;
    lines.GetColorNum(a, b, c, d);
    if (m_nPrePointNum <= 0) return;
    tagPoint& p = m_stPrePoint[0].pos;
    auto near = [](int v, int edge) { return absLL(static_cast<long long>(v) - edge) <= 1499; };
    // When the first two colour counts are zero, y is not trusted unless it is near an edge:
    // within 1499 it snaps to that edge, and at 1500 from both edges the candidate is discarded.
    // The branch below does the same for x when the other two counts are zero.
    if (a == 0 && b == 0) {
      if (near(p.y, baseParam.edgeY1))
        p.y = baseParam.edgeY1;
      else if (near(p.y, baseParam.edgeY0))
        p.y = baseParam.edgeY0;
      else
        m_nPrePointNum = 0;
    } else if (c == 0 && d == 0) {
      if (near(p.x, baseParam.edgeX0))
        p.x = baseParam.edgeX0;
      else if (near(p.x, baseParam.edgeX1))
        p.x = baseParam.edgeX1;
      else
        m_nPrePointNum = 0;
    }
    return;
  }

  // The number of members to read from each group. It stays actNum for real groups and becomes the
  // pool size when a substitute group is filled below.
  int waitRed = actNum, waitGrn = actNum;
  if (pairOK02 > 0 || pairOK13 > 0 || (redGrpNum > 1 && grnGrpNum > 1)) {
    // There is no red group, so all crossings that are not green are pooled in group 0. The pair
    // search can then choose among them, up to IR_GROUP_MEMBERS.
    if (redGrpNum == 0) {
      int k = 0;
      for (int c = 0; c < total && k < IR_GROUP_MEMBERS; ++c) {
        tagCrossInfo ci;
        if (cross.GetCrossInfo(c, ci) && ci.color != 1) cross.SetCrossSeq(0, 0, k++, c);
      }
      waitRed = k;
      redGrpNum = 1;
    }
    if (grnGrpNum == 0) {
      int k = 0;
      for (int c = 0; c < total && k < IR_GROUP_MEMBERS; ++c) {
        tagCrossInfo ci;
        if (cross.GetCrossInfo(c, ci) && ci.color != 0) cross.SetCrossSeq(1, 0, k++, c);
      }
      waitGrn = k;
      grnGrpNum = 1;
    }
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   redGrpNum=%d, waitNumRed=%d, grnGrpNum=%d, waitNumGrn=%d", redGrpNum,
                   waitRed, grnGrpNum, waitGrn);
  }

  // Adds the midpoint of a red and a green crossing with score 0. If either cannot be read,
  // nothing is added.
  auto addPair = [&](int red, int green) {
    tagCrossInfo r, g;
    if (!cross.GetCrossInfo(red, r) || !cross.GetCrossInfo(green, g)) return;
    const tagPoint mid = midpoint(r.crossPos, g.crossPos);
    AddToPreList(newCandidate(mid, red, green, 0));
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   AddtoPrelist (%d, %d) (%5d, %5d)", red, green, mid.x, mid.y);
  };

  // Direct match: a red group whose nearest green partners form a green group.
  if (waitRed == actNum && waitGrn == actNum && actNum <= IR_GROUP_MEMBERS &&
      (actNum > 2 || (pairOK02 > 0 && pairOK13 > 0))) {
    // The smallest total distance wins, and a red group has to stay under 20000 to be considered
    // at all.
    double best = 20000.0;
    int bestL = -1, bestM = -1;
    for (int l = 0; l < redGrpNum && l < IR_GROUP_SLOTS; ++l) {
      double sum = 0;
      int list[IR_GROUP_MEMBERS];
      int taken = 0;
      for (int k = 0; k < actNum; ++k) {
        tagCrossInfo ci;
        if (!cross.GetCrossInfo(cross.GetCrossSeq(0, l, k), ci)) break;
        // Collects the nearest partner of each red member. IsTheGrpOK then has to find a green
        // group for this list, and a negative answer rejects the red group.
        list[k] = ci.nearCross;
        sum += ci.nearDist;
        // With one or two touches that are already tracked, the distance to the tracked points
        // joins the sum, so the group that continues the known positions is preferred. A member
        // more than 1200 away rejects the whole group.
        if (m_nTrackNum >= actNum && actNum <= 2) {
          if (ci.pointDist > 1200) break;
          sum += ci.pointDist;
        }
        ++taken;
      }
      // A member that was unreadable or too far away left the list incomplete.
      if (taken != actNum) continue;
      const int m = cross.IsTheGrpOK(1, actNum, list, grnGrpNum);
      if (m >= 0 && sum < best) {
        best = sum;
        bestL = l;
        bestM = m;
      }
    }
    if (bestL >= 0) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Get one suitable grp directly m=%d, l=%d minDistSum=%7.2f!!!", bestM,
                     bestL, best);
      for (int k = 0; k < actNum; ++k) {
        const int red = cross.GetCrossSeq(0, bestL, k);
        tagCrossInfo ci;
        if (cross.GetCrossInfo(red, ci)) addPair(red, ci.nearCross);
      }
      return;
    }
  }

  // Pair search over every red and green group.
  lines.ResetUesdNum();
  double best = 20000.0;
  int bestPairs[IR_MAX_PAIRS][2];
  int bestCount = 0;
  // For each red and green group, every red member in turn takes the nearest green member still
  // free. The combination with at least actNum pairs and the smallest sum is kept.
  for (int i = 0; i < redGrpNum && i < IR_GROUP_SLOTS; ++i) {
    for (int j = 0; j < grnGrpNum && j < IR_GROUP_SLOTS; ++j) {
      double sum = 0;
      int pairs[IR_MAX_PAIRS][2];
      int pairNum = 0;
      for (int k = 0; k < waitRed; ++k) {
        const int r = cross.GetCrossSeq(0, i, k);
        tagCrossInfo rc;
        if (r < 0 || !cross.GetCrossInfo(r, rc)) {
          LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   GetCrossSeq Wrong!!! (0, %d, %d)", i, k);
          // A group entry that cannot be read ends the whole call without candidates, not just
          // this combination.
          return;
        }
        bool listed = false;
        for (int p = 0; p < pairNum; ++p) listed = listed || pairs[p][0] == r;
        // A repeated or isolated red crossing is passed over without ending the walk, unlike one
        // that finds no partner.
        if (listed || rc.nearDist > 300) continue;
        double bestD = 5000.0;
        int partner = -1;
        for (int q = 0; q < waitGrn; ++q) {
          const int g = cross.GetCrossSeq(1, j, q);
          tagCrossInfo gc;
          if (g < 0 || !cross.GetCrossInfo(g, gc)) {
            LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   GetCrossSeq Wrong!!! (1, %d, %d)", j, q);
            return;
          }
          bool gListed = false;
          for (int p = 0; p < pairNum; ++p) gListed = gListed || pairs[p][1] == g;
          if (gListed || gc.nearDist > 300) continue;
          // A cheap check on each axis that spares the distance calculation for crossings far
          // apart.
          if (absLL(static_cast<long long>(gc.crossPos.x) - rc.crossPos.x) > 400 ||
              absLL(static_cast<long long>(gc.crossPos.y) - rc.crossPos.y) > 400)
            continue;
          double d = IrPointDistance(rc.crossPos, gc.crossPos);
          if (d > 200) continue;
          if (m_nTrackNum >= actNum) {
            if (rc.pointDist > 900 || gc.pointDist > 900) continue;
            // With two touches the distance to the tracked points is added after the 200 limit was
            // checked. The result is at most 200 + 900 + 900 = 2000, so it stays below the
            // starting value of 5000.
            if (actNum <= 2) d += rc.pointDist + gc.pointDist;
          }
          if (d < bestD) {
            bestD = d;
            partner = g;
          }
        }
        // The pair table is full, or r found no partner: the walk ends.
        if (partner < 0 || pairNum >= IR_MAX_PAIRS) break;
        pairs[pairNum][0] = r;
        pairs[pairNum][1] = partner;
        ++pairNum;
        sum += bestD;
      }
      if (pairNum >= actNum && actNum > 0 && sum < best) {
        best = sum;
        LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                       "  Get one suitable grp, distSum=%7.2f (%d %d %d) (%d, %d, %d)\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1",
                       sum, pairs[0][0], pairNum > 1 ? pairs[1][0] : -1, pairNum > 2 ? pairs[2][0] : -1, pairs[0][1],
                       pairNum > 1 ? pairs[1][1] : -1, pairNum > 2 ? pairs[2][1] : -1);
        // Only the first actNum pairs are kept, though the sum covers every pair found. The walk
        // stops at IR_MAX_PAIRS, so the copy fits bestPairs.
        bestCount = actNum;
        for (int p = 0; p < bestCount; ++p) {
          bestPairs[p][0] = pairs[p][0];
          bestPairs[p][1] = pairs[p][1];
        }
      }
    }
  }
  if (bestCount > 0) {
    for (int p = 0; p < bestCount; ++p) addPair(bestPairs[p][0], bestPairs[p][1]);
    return;
  }

  // No group combination matched. Close red-green pairs are tried first, then line clusters with
  // step 6, where the segments must really cross.
  lines.ResetUesdNum();
  FindTheMostClose(total, actNum);
  PointGrpMethod(6, actNum, lineNum);
}

// Groups the crossings of method 1 by position: each joins the first cluster closer than crossDist
// or opens a new one. Clusters stay sorted by falling size, and those with a single crossing are
// dropped at the end.
void CPrePoints::CrossClusters(int crossNum) {
  if (!validSeq()) return;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  for (int c = 0; c < crossNum && m_nPrePointNum <= IR_MAX_PREPOINTS - 1; ++c) {
    tagPoint pt;
    if (!cross.GetCrossInfo2(c, pt)) break;
    bool placed = false;
    for (int j = 0; j < m_nPrePointNum; ++j) {
      tagPrePointInfo& cand = m_stPrePoint[j];
      if (!(IrPointDistance(pt, cand.pos) < baseParam.crossDist)) continue;
      cand.pos.x = runningMean(cand.pos.x, cand.crossCnt, pt.x);
      cand.pos.y = runningMean(cand.pos.y, cand.crossCnt, pt.y);
      // The index is stored only while there is room, but the count goes on, because it is the
      // weight of the mean and the sort key.
      if (cand.crossCnt >= 0 && cand.crossCnt < IR_MAX_PREPOINT_ENTRIES) cand.crossIdx[cand.crossCnt] = c;
      ++cand.crossCnt;
      // Moving the grown cluster forward also means that later crossings are compared with the
      // larger clusters first.
      for (int k = j; k > 0 && m_stPrePoint[k - 1].crossCnt < m_stPrePoint[k].crossCnt; --k) {
        const tagPrePointInfo t = m_stPrePoint[k - 1];
        m_stPrePoint[k - 1] = m_stPrePoint[k];
        m_stPrePoint[k] = t;
      }
      placed = true;
      break;
    }
    if (placed) continue;
    tagPrePointInfo cand = newCandidate(pt, -1, -1, 0);
    cand.crossIdx[0] = c;
    cand.crossCnt = 1;
    m_stPrePoint[m_nPrePointNum++] = cand;
  }
  for (int k = 0; k < m_nPrePointNum; ++k) {
    // Sizes fall along the list, so the first cluster with one crossing marks the start of a tail
    // that can be cut off whole.
    if (m_stPrePoint[k].crossCnt <= 1) {
      m_nPrePointNum = k;
      break;
    }
  }
  for (int k = 0; k < m_nPrePointNum; ++k)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Seq:%d, num=%d, (%5d, %5d)", k, m_stPrePoint[k].crossCnt,
                   m_stPrePoint[k].pos.x, m_stPrePoint[k].pos.y);
}

// Finds the best group of neighbouring crossings, at most one per colour, and leaves it in
// m_stPointGrp[0]. Returns the number of groups built, or 0 if there is none. Near a border the
// position comes from the lines instead.
int CPrePoints::GetOneMostCloseGrp2(int actNum) {
  if (!validSeq()) return 0;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  m_nPointGrpNum = 0;
  for (tagPointGrp& g : m_stPointGrp) {
    g.count = 0;
    // -1 means no crossing of that colour. The border branch leaves all four that way, so
    // ExtractGroups then has no crossing to mark as used.
    for (int32_t& c : g.cross) c = -1;
  }
  const int border = lines.GetIfNearTheBorder();
  if (border != 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "     Near the border:%d", border);
    bool seen[8] = {false, false, false, false, false, false, false, false};
    long long sx = 0, sy = 0;
    int n = 0;
    const int lineNum = lines.GetLineNum();
    for (int i = 0; i < lineNum; ++i) {
      const tagLineInfo& a = lines.m_stLines[i];
      if (a.type == IR_LINE_DEAD || a.color < 0 || a.color > 7 || seen[a.color]) continue;
      // Each colour is used once. With lines of colours 0, 1, 2 and 3 in that order, the first
      // line is crossed with the other three, and the average is taken over those crossings.
      seen[a.color] = true;
      for (int j = i + 1; j < lineNum; ++j) {
        const tagLineInfo& b = lines.m_stLines[j];
        if (b.type == IR_LINE_DEAD || b.color < 0 || b.color > 7 || seen[b.color]) continue;
        // Set before the crossing is calculated, so a pair without a crossing point still uses up
        // the colour.
        seen[b.color] = true;
        tagPoint p;
        if (!Pub_GetCrossPoint(a.rcvPos, a.sndPos, b.rcvPos, b.sndPos, p)) continue;
        sx += p.x;
        sy += p.y;
        ++n;
      }
    }
    if (n == 0) return 0;
    tagPoint centre{static_cast<int>(sx / n), static_cast<int>(sy / n)};
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "     totalCross:%d, (%5d, %5d)", n, centre.x, centre.y);
    auto near = [](int v, int edge) { return absLL(static_cast<long long>(v) - edge) <= 1499; };
    // Border value 1 snaps x to an edge, any other non-zero value snaps y. A centre farther than
    // 1499 from both edges gives no group.
    if (border == 1) {
      if (near(centre.x, baseParam.edgeX0))
        centre.x = baseParam.edgeX0;
      else if (near(centre.x, baseParam.edgeX1))
        centre.x = baseParam.edgeX1;
      else
        return 0;
    } else {
      if (near(centre.y, baseParam.edgeY1))
        centre.y = baseParam.edgeY1;
      else if (near(centre.y, baseParam.edgeY0))
        centre.y = baseParam.edgeY0;
      else
        return 0;
    }
    m_nPointGrpNum = 1;
    m_stPointGrp[0].pos = centre;
    return 1;
  }

  const int total = cross.GetCrossNum() < IR_MAX_CROSSES ? cross.GetCrossNum() : IR_MAX_CROSSES;
  int colour = lines.GetRightColor();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  actNum=%d, totalCross=%d, rightColor=%d", actNum, total, colour);
  // The crossings that may be chosen, in table order: nothing in this search
  // uses one, so the list holds throughout (it is the search's cost with
  // many touches).
  int choosable[IR_MAX_CROSSES];
  int choosableNum = 0;
  for (int c = 0; c < total; ++c)
    if (cross.IfCanBeChoosed(c)) choosable[choosableNum++] = c;
  // Every choosable crossing of the starting colour opens a group of its own.
  for (int k = 0; k < choosableNum && m_nPointGrpNum < IR_MAX_POINT_GRPS; ++k) {
    const int c = choosable[k];
    const tagCrossInfo& ci = cross.m_stCross[c];
    if (ci.color != colour) continue;
    tagPointGrp& g = m_stPointGrp[m_nPointGrpNum++];
    g.count = 1;
    g.cross[colour] = c;
    g.pos = ci.crossPos;
  }
  int maxNum = 1;
  for (int step = 0; step < 3; ++step) {
    // Goes round the other three colours: starting from 2, the steps look for 3, 0 and 1.
    colour = (colour + 1) % 4;
    // Groups grow independently, so the same crossing may be picked by several of them. That is
    // harmless because only one group is kept.
    for (int gi = 0; gi < m_nPointGrpNum; ++gi) {
      tagPointGrp& g = m_stPointGrp[gi];
      double best = 0;
      int pick = -1;
      for (int k = 0; k < choosableNum; ++k) {
        const int c = choosable[k];
        const tagCrossInfo& ci = cross.m_stCross[c];
        if (ci.color != colour) continue;
        // Farther than 200 along either axis is farther than 200: no root taken.
        if (absLL(static_cast<long long>(ci.crossPos.x) - g.pos.x) > 200 ||
            absLL(static_cast<long long>(ci.crossPos.y) - g.pos.y) > 200)
          continue;
        const double d = IrPointDistance(ci.crossPos, g.pos);
        if (d <= 200 && (pick < 0 || d < best)) {
          best = d;
          pick = c;
        }
      }
      if (pick < 0) continue;
      g.cross[colour] = pick;
      const tagPoint p = cross.m_stCross[pick].crossPos;
      // The centre moves with each member, and the next colour is searched from there. A group at
      // x 100 that takes 140 moves to 120, and with 150 next to (120 * 2 + 150) / 3 = 130.
      g.pos.x = static_cast<int>((static_cast<long long>(g.pos.x) * g.count + p.x) / (g.count + 1));
      g.pos.y = static_cast<int>((static_cast<long long>(g.pos.y) * g.count + p.y) / (g.count + 1));
      ++g.count;
      if (g.count > maxNum) maxNum = g.count;
    }
  }
  if (m_nPointGrpNum == 0) return 0;
  int chosen = -1;
  for (int gi = 0; gi < m_nPointGrpNum; ++gi) {
    tagPointGrp& g = m_stPointGrp[gi];
    // Once some group has three or more members, only groups at most one short of the largest
    // compete: with a maximum of 4, those with 3 or 4.
    if (maxNum > 2 && g.count < maxNum - 1) continue;
    double sum = 0;
    int n = 0;
    for (const int32_t c : g.cross) {
      if (c < 0) continue;
      // Measured from the final centre, since the centre moved while the group grew.
      sum += IrPointDistance(cross.m_stCross[c].crossPos, g.pos);
      ++n;
    }
    g.avgDist = n > 0 ? static_cast<int>(sum / n) : 0;
    if (chosen < 0 || g.avgDist < m_stPointGrp[chosen].avgDist) chosen = gi;
  }
  if (chosen > 0) m_stPointGrp[0] = m_stPointGrp[chosen];
  const tagPointGrp& g0 = m_stPointGrp[0];
  // GBK text: a full-width comma after GrpNum.
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "   GrpNum=%d\xa3\xacPointGrp(%5d, %5d), totalNum=%d, avgDist=%d, maxNum=%d", m_nPointGrpNum,
                 g0.pos.x, g0.pos.y, g0.count, g0.avgDist, maxNum);
  return m_nPointGrpNum;
}

// Takes up to actNum groups one after another and adds each centre as a candidate, stopping early
// when no group can be formed.
void CPrePoints::ExtractGroups(int actNum) {
  if (!validSeq()) return;
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  for (int i = 0; i < actNum; ++i) {
    if (GetOneMostCloseGrp2(actNum) == 0) break;
    AddToPreList(newCandidate(m_stPointGrp[0].pos, -1, -1, 0));
    for (int c = 0; c < cross.GetCrossNum(); ++c) cross.GrpUnUseThisCross(c);
    // Marks the crossings of the accepted group, after the reset above, so that the next search
    // has to build its group from others.
    for (const int32_t c : m_stPointGrp[0].cross)
      if (c >= 0) cross.UseThisCross(c);
  }
}
