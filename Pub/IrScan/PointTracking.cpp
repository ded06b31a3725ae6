// The detection pass of CPrePoints and the tracking that follows it: tracked
// points with stable ids, their search windows and predictions, the single-
// point mode of two-point frames, and the output to the touch pipeline.

#include "Base/DebugLog.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Pub/PubSignals.h"

namespace {

// Pen types written to the output list. A tracked id reports kPenMoving in every pass that moves
// it and kPenLifted once, in the pass that frees it.
constexpr int kPenMoving = 1;
constexpr int kPenLifted = 3;
// The single-point mode has its own pair of pen types. They go straight to sendPoint under id 1
// and never pass through m_stOutPoint.
constexpr int kSinglePoint = 8;
constexpr int kSinglePointEnds = 9;
constexpr int kLeftByIrScan = 20;

// Takes a 64-bit difference, so subtracting two int coordinates cannot overflow before the sign is
// dropped. The result is narrowed back to int.
int absInt(long long v) { return static_cast<int>(v < 0 ? -v : v); }

}  // namespace

// Indexes the pool without a range check, so callers must have passed validSeq() first, as
// PostProcess, PostProcess2 and RefreshAll do.
int CPrePoints::comNo() const { return g_cPool.m_stConnectInfo[seqNo].comNo; }

// Counts the reports of the last pass, lifts included, not the tracked ids. An unconfirmed point
// is therefore missing from it.
int CPrePoints::GetActPointsNum() { return m_nOutNum; }

// State 2 marks a free slot, so points still waiting for confirmation (state 0) count as tracked.
// With fromOne set, slot 0 is left out.
int CPrePoints::countTracked(bool fromOne) {
  int n = 0;
  for (int id = fromOne ? 1 : 0; id < IR_MAX_TRACKED_POINTS; ++id)
    if (m_stActPoint[id].state != 2) ++n;
  return n;
}

// When the table is full the report is dropped without notice. PostProcess and PostProcess2 empty
// the table at the start of each pass.
void CPrePoints::addOutput(int id, int penType, tagPoint pos) {
  if (m_nOutNum < 0 || m_nOutNum >= IR_MAX_TRACKED_POINTS) return;
  m_stOutPoint[m_nOutNum++] = tagOutPoint{id, penType, pos};
}

void CPrePoints::sendPoint(int id, int penType, tagPoint pos) {
  Pub_ProcessCursorData(comNo(), id, penType, pos.x, pos.y, 0, 0, 0, 0);
}

// Moves a tracked id to p and clears its miss count. A state 0 point only gains a confirmation and
// returns without output, history or a new window. Once confirmed, the point is reported, and its
// prediction and search window are rebuilt from the latest displacement.
int CPrePoints::movePoint(int id, tagPoint p) {
  tagPointInfo& pt = m_stActPoint[id];
  pt.missNum = 0;
  pt.pos = p;
  if (pt.state == 0) {
    ++pt.confirmNum;
    // The sighting that created the point already counted as 1. With confirmCount 3 the third
    // sighting confirms it, and the code below reports it in the same pass.
    if (pt.confirmNum >= baseParam.confirmCount) {
      pt.state = 1;
      pt.delta[0] = pt.delta[1] = 0;
      m_stNextPos[id] = p;
    }
  }
  // An x of -1 means no recorded position, so a freshly confirmed point starts with displacement 0
  // instead of a false jump from (-1, -1).
  const tagPoint prev = m_stPrevPos[id];
  const long long d = prev.x == -1 ? 0 : static_cast<long long>(p.x) - prev.x;
  const long long e = prev.x == -1 ? 0 : static_cast<long long>(p.y) - prev.y;
  if (pt.state == 0) return 1;
  // A sudden change of displacement is only logged. The position is still accepted and reported.
  if (absInt(pt.delta[0] - d) > 500 || absInt(pt.delta[1] - e) > 500)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "     Jump (%5d, %5d) Pre(%5d, %5d), diff(%5d, %5d)", static_cast<int>(d),
                   static_cast<int>(e), pt.delta[0], pt.delta[1], static_cast<int>(pt.delta[0] - d),
                   static_cast<int>(pt.delta[1] - e));
  pt.delta[0] = static_cast<int>(d);
  pt.delta[1] = static_cast<int>(e);
  addOutput(id, kPenMoving, p);
  // The window half-size is 1.5 times the displacement but at least the configured half-size.
  // Moving from x 1000 to 1100 gives d = 100, a predicted x of 1160 and a half-width of 150, or
  // winHalfX if that is larger.
  int hx = static_cast<int>(absInt(d) * 1.5);
  int hy = static_cast<int>(absInt(e) * 1.5);
  if (hx < baseParam.winHalfX) hx = baseParam.winHalfX;
  if (hy < baseParam.winHalfY) hy = baseParam.winHalfY;
  tagPoint& next = m_stNextPos[id];
  next.x = static_cast<int>(p.x + d * 0.6);
  next.y = static_cast<int>(p.y + e * 0.6);
  pt.box[0] = next.x - hx;
  pt.box[1] = next.y - hy;
  pt.box[2] = next.x + hx;
  pt.box[3] = next.y + hy;
  // The first recorded position pushes the -1 placeholder into m_stPrevPos2. Both entries are real
  // only after a second recorded move, and PostProcess relies on that before it extrapolates a
  // missing point.
  if (p.x != prev.x && p.y != prev.y) {
    m_stPrevPos2[id] = prev;
    m_stPrevPos[id] = p;
  }
  return 1;
}

// Gives candidate preSeq to an existing id, or starts a new point when id is 0 or negative.
// Returns 1 if a point was moved or created, and 0 if the index is out of range, maxNode is
// reached or no slot is free.
int CPrePoints::AddCurPoint(int id, int preSeq, int dist) {
  if (preSeq < 0 || preSeq >= m_nPrePointNum) return 0;
  const tagPoint p = m_stPrePoint[preSeq].pos;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  AddCurPoint, ID=%d, preSeq=%d, dist=%d, (%5d, %5d)", id, preSeq, dist,
                 p.x, p.y);
  // A match more than 2000 away is taken as a new touch. The old id is not moved, so it keeps its
  // miss and may still be matched to another candidate in the same pass.
  if (id > 0 && dist > 2000) id = 0;
  if (id < 0) id = 0;
  if (id == 0) {
    if (m_nTrackNum >= baseParam.maxNode) return 0;
    // The search starts at 1 because id 0 is the request for a new point, and slot 0 holds the
    // position of the single-point mode.
    for (int k = 1; k < IR_MAX_TRACKED_POINTS; ++k) {
      tagPointInfo& pt = m_stActPoint[k];
      if (pt.state != 2) continue;
      pt.id = k;
      pt.missNum = 0;
      pt.state = 0;
      pt.confirmNum = 1;
      pt.pos = p;
      pt.box[0] = p.x - baseParam.winHalfX;
      pt.box[1] = p.y - baseParam.winHalfY;
      pt.box[2] = p.x + baseParam.winHalfX;
      pt.box[3] = p.y + baseParam.winHalfY;
      m_stNextPos[k] = p;
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "      AddCurPoint, ID=%d, (%5d, %5d)", k, p.x, p.y);
      return 1;
    }
    return 0;
  }
  if (id >= IR_MAX_TRACKED_POINTS) return 0;
  return movePoint(id, p);
}

// Pairs ids with candidates greedily: each round takes the smallest distance between any predicted
// position and any unused candidate. Returns 1 once m_nActNum candidates are consumed, and 0 when
// nothing is left to pair. Each completed round invalidates one candidate, so the loop ends.
int CPrePoints::FindActPoints() {
  for (;;) {
    double best = 90000.0;
    int bestId = -1, bestCand = -1;
    for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
      const tagPointInfo& pt = m_stActPoint[id];
      // PostProcess raised every miss count before this search, so an unconfirmed point with
      // missNum 0 was created or moved in this very pass. Confirmed points that were already moved
      // are recognised by their entry in the output list.
      if (pt.state == 2 || (pt.state == 0 && pt.missNum == 0)) continue;
      bool reported = false;
      for (int o = 0; o < m_nOutNum; ++o) reported = reported || m_stOutPoint[o].id == id;
      if (reported) continue;
      for (int c = 0; c < m_nPrePointNum; ++c) {
        if (!m_stPrePoint[c].valid) continue;
        const double d = IrPointDistance(m_stNextPos[id], m_stPrePoint[c].pos);
        if (d < best) {
          best = d;
          bestId = id;
          bestCand = c;
        }
      }
    }
    // No id can be paired any more. Only if more touches are active than were tracked at the start
    // of the pass does the first unused candidate become a new point, through id 0.
    if (bestId < 0) {
      if (m_nActNum <= m_nTrackNum) return 0;
      bestId = 0;
      best = 0;
      for (int c = 0; c < m_nPrePointNum && bestCand < 0; ++c)
        if (m_stPrePoint[c].valid) bestCand = c;
      // No candidate is left for the new point: none is made.
      if (bestCand < 0) return 0;
    }
    AddCurPoint(bestId, bestCand, static_cast<int>(best));
    m_stPrePoint[bestCand].valid = 0;
    ++m_nFindNum;
    if (m_nFindNum >= m_nActNum) return 1;
  }
}

// Logs every report, then delivers them according to the GUI mode, which is read once so that one
// pass cannot mix two modes. Mode 0 feeds the touch pipeline, mode 1 only asks for a redraw, and
// other values stop at the log.
void CPrePoints::sendOutput(bool workMode2) {
  const int gui = g_nIRGuiMode.load();
  for (int o = 0; o < m_nOutNum; ++o) {
    const tagOutPoint& r = m_stOutPoint[o];
    // GBK text: a full-width colon after "Act Points".
    if (workMode2) {
      const tagPoint prev = m_stPrevPos[r.id];
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Act Points\xa3\xbaID=%d, (%5d, %5d) type=%d, jump=(%d, %d)", r.id,
                     r.pos.x, r.pos.y, r.penType, prev.x - r.pos.x, prev.y - r.pos.y);
    } else {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Act Points\xa3\xbaID=%d, (%5d, %5d) type=%d", r.id, r.pos.x,
                     r.pos.y, r.penType);
    }
  }
  if (gui == 0) {
    for (int o = 0; o < m_nOutNum; ++o) sendPoint(m_stOutPoint[o].id, m_stOutPoint[o].penType, m_stOutPoint[o].pos);
    // The board-left signal is sent only on the change from some reports to none, because
    // m_nLastOutNum is updated right after it.
    if (m_nOutNum == 0 && m_nLastOutNum > 0) Pub_PenLeftBoard(comNo(), 0, 0, kLeftByIrScan);
    m_nLastOutNum = m_nOutNum;
  } else if (gui == 1) {
    PUB_SS.PostRefreshIRGui();
  }
}

// Matches the candidate list to the tracked ids, then ages, extrapolates or lifts the ids that got
// none, and delivers the result. The list must already be built, and an empty one is valid: it is
// what lets released touches run out.
int CPrePoints::PostProcess() {
  if (!validSeq()) return 1;
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  m_nActNum = lines.GetActPointNum();
  m_nTrackNum = 0;
  for (tagPointInfo& pt : m_stActPoint) {
    if (pt.state == 2) continue;
    ++m_nTrackNum;
    // Every id is counted as missed in advance, and movePoint resets the count on a match.
    // Whatever is above 0 after matching was not seen.
    ++pt.missNum;
  }
  m_nOutNum = 0;
  if (m_nPrePointNum == 0) {
    // More than two lines are still interrupted although no candidate came out, so the first
    // confirmed point is held at its predicted position. The break limits this to one id, and the
    // others go on to the miss handling below.
    if (lines.GetLineNum() > 2 && m_nTrackNum > 0) {
      for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
        if (m_stActPoint[id].state != 1) continue;
        // Copied first because movePoint overwrites m_stNextPos, and the log should show the
        // position that was used.
        const tagPoint held = m_stNextPos[id];
        movePoint(id, held);
        LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Repair !!!!!!!!!!!!!!!!!! (%5d, %5d)", held.x, held.y);
        break;
      }
    }
  } else if (m_nTrackNum == 0) {
    // Nothing is tracked yet, so candidates need no matching. They are taken from the front of the
    // list, at most as many as there are active touches.
    const int n = m_nPrePointNum < m_nActNum ? m_nPrePointNum : m_nActNum;
    for (int i = 0; i < n; ++i) AddCurPoint(0, i, 0);
  } else {
    m_nFindNum = 0;
    FindActPoints();
  }
  for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
    tagPointInfo& pt = m_stActPoint[id];
    if (pt.state == 2) continue;
    // A lift is reported only for a confirmed id, since an unconfirmed one was never sent.
    // Clearing the history keeps the next touch on this id from inheriting a displacement.
    if (pt.missNum >= baseParam.missLimit) {
      if (pt.state == 1) addOutput(id, kPenLifted, pt.pos);
      pt.state = 2;
      m_stPrevPos[id] = m_stPrevPos2[id] = tagPoint{-1, -1};
    } else if (pt.missNum > 0 && m_stPrevPos[id].x != -1 && m_stPrevPos2[id].x != -1) {
      const tagPoint next = m_stNextPos[id];
      tagPrePointInfo cand{};
      cand.valid = 1;
      cand.cross1 = cand.cross2 = -1;
      cand.score = 0;
      cand.pos = next;
      AddToPreList(cand);
      // movePoint zeroes the miss count, so it is saved and put back. Otherwise an extrapolated
      // point would never reach missLimit and never be lifted.
      const int missed = pt.missNum;
      const tagPoint prev2 = m_stPrevPos2[id], prev = m_stPrevPos[id];
      // Each repair measures its displacement from the last recorded position, so the steps
      // shrink. When each step is recorded, a displacement of 100 is followed by 60 and then 36.
      movePoint(id, next);
      pt.missNum = missed;
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Repair ID=%d (%5d, %5d) (%5d %5d)  ->>> (%5d, %5d)!!!!!!", id,
                     prev2.x, prev2.y, prev.x, prev.y, next.x, next.y);
    }
  }
  sendOutput(false);
  return 1;
}

// Matching for work mode 2: nearest pairs first, measured from the last position rather than the
// prediction, and without extrapolating missing points. Ids start at 1.
int CPrePoints::PostProcess2() {
  if (!validSeq()) return 1;
  m_nActNum = g_cLinesInfo[seqNo].GetActPointNum();
  m_nTrackNum = 0;
  for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) {
    tagPointInfo& pt = m_stActPoint[id];
    if (pt.state == 2) continue;
    ++m_nTrackNum;
    ++pt.missNum;
    pt.matched = 0;
  }
  m_nOutNum = 0;
  for (;;) {
    double best = 1000.0;
    int bestCand = -1, bestId = -1;
    for (int c = 0; c < m_nPrePointNum; ++c) {
      if (!m_stPrePoint[c].valid) continue;
      for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) {
        const tagPointInfo& pt = m_stActPoint[id];
        if (pt.state == 2 || pt.matched) continue;
        const double d = IrPointDistance(m_stPrePoint[c].pos, pt.pos);
        // The effective limit is 800. The starting value of 1000 only ensures that the first pair
        // within reach is accepted.
        if (d <= 800 && d < best) {
          best = d;
          bestCand = c;
          bestId = id;
        }
      }
    }
    // No pair is within reach. Each candidate still unused takes the first free id as an
    // unconfirmed point, and is dropped if no id is free. This happens once, after matching, so a
    // new point cannot be matched in the pass that creates it.
    if (bestCand < 0) {
      for (int c = 0; c < m_nPrePointNum; ++c) {
        if (!m_stPrePoint[c].valid) continue;
        for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) {
          tagPointInfo& pt = m_stActPoint[id];
          if (pt.state != 2) continue;
          pt.id = id;
          pt.missNum = 0;
          pt.state = 0;
          pt.confirmNum = 1;
          pt.matched = 0;
          pt.pos = m_stPrePoint[c].pos;
          m_stNextPos[id] = pt.pos;
          break;
        }
      }
      break;
    }
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Match one, preSeq=%d, penID=%d, dist=%6.2f", bestCand, bestId, best);
    tagPointInfo& pt = m_stActPoint[bestId];
    const tagPoint old = pt.pos;
    const tagPoint now = m_stPrePoint[bestCand].pos;
    m_stPrePoint[bestCand].valid = 0;
    pt.matched = 1;
    m_stPrevPos[bestId] = old;
    pt.pos = now;
    const long long d = static_cast<long long>(now.x) - old.x;
    const long long e = static_cast<long long>(now.y) - old.y;
    m_stNextPos[bestId] = tagPoint{static_cast<int>(now.x + d * 0.6), static_cast<int>(now.y + e * 0.6)};
    if (pt.state == 0) {
      ++pt.confirmNum;
      // The comparison is strict, unlike in movePoint: with confirmCount 3 the point is confirmed
      // on its fourth sighting, not its third.
      if (pt.confirmNum > baseParam.confirmCount) pt.state = 1;
    }
    if (pt.state == 1) {
      // Only a confirmed point has its miss count cleared, so a new touch must be confirmed within
      // missLimit passes of its creation.
      pt.missNum = 0;
      addOutput(bestId, kPenMoving, now);
    }
  }
  for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
    tagPointInfo& pt = m_stActPoint[id];
    if (pt.state == 2 || pt.missNum < baseParam.missLimit) continue;
    if (pt.state == 1) addOutput(id, kPenLifted, pt.pos);
    pt.state = 2;
    m_stPrevPos[id] = m_stPrevPos2[id] = tagPoint{-1, -1};
  }
  sendOutput(true);
  return 1;
}

// Runs one frame: checks the signal, refreshes the crossings, then takes the branch for the work
// mode, the single-point mode or normal tracking. A frame that returns before PostProcess neither
// ages nor reports any tracked id.
int CPrePoints::RefreshAll() {
  if (!validSeq()) return 0;
  CBaseInfo& base = g_cBaseInfo[seqNo];
  CCrossInfo& cross = g_cCrossInfo[seqNo];
  CLinesInfo& lines = g_cLinesInfo[seqNo];
  const int changed = base.GetTotalChgedNum();
  // Too many changed signals make the frame unusable for positions. The status of the bulk buffer
  // is set, and the frame ends before the crossings are refreshed.
  if (changed > baseParam.maxChgNum) {
    // GBK text: total signal changes: %d, starting the adaptive processing.
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "   \xd0\xc5\xba\xc5\xb1\xe4\xbb\xaf\xd7\xdc\xca\xfd\xc1\xbf\xa3\xba%d, \xc6\xf4\xb6\xaf\xd7\xd4"
                   "\xca\xca\xd3\xa6\xb4\xa6\xc0\xed \xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1",
                   changed);
    g_cBulkBuffer[seqNo].SetStatus(1);
    return 0;
  }
  cross.RefreshAll();
  const int mode = baseParam.workMode;
  // These modes stop at the refreshed crossings and leave the tracking state as it is.
  if (mode == 3 || (mode == 1 && baseParam.dataSeq == 2)) {
    if (g_nIRGuiMode.load() == 1) PUB_SS.PostRefreshIRGui();
    return 1;
  }
  int crossNum = cross.GetCrossNum();
  const int actNum = lines.GetActPointNum();
  m_nTrackNum = countTracked(false);
  // The builders append to the list, so it must be emptied before any of them runs.
  m_nPrePointNum = 0;
  if (mode == 2) {
    ExtractGroups(actNum);
    PostProcess2();
    return 0;
  }
  if (baseParam.method == 1) crossNum = cross.GetCrossNum2();
  // When more touches are active than tracked, one frame is skipped. The next one passes because
  // m_nNewHoldNum is then 1, and the reset below arms the hold again.
  if (m_nTrackNum < actNum && m_nNewHoldNum <= 0 && actNum > 1) {
    ++m_nNewHoldNum;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, " New Points Down!!!!!");
    return 0;
  }
  m_nNewHoldNum = 0;

  const int gui = g_nIRGuiMode.load();
  // Slot 0 only stores the position here; its state is not changed. The mode ends after missLimit
  // frames in a row without a crossing, with a closing report at the last stored position.
  if (m_nSingleMode == 1) {
    tagPointInfo& single = m_stActPoint[0];
    if (crossNum == 0) {
      if (++m_nNoCrossNum >= baseParam.missLimit) {
        if (gui == 0)
          sendPoint(1, kSinglePointEnds, single.pos);
        else if (gui == 1)
          PUB_SS.PostRefreshIRGui();
        m_nManyPassNum = 0;
        m_nSingleMode = 0;
      }
      return 0;
    }
    m_nNoCrossNum = 0;
    tagPoint p{0, 0};
    if (baseParam.method == 1) {
      cross.GetCrossInfo2(0, p);
    } else {
      tagCrossInfo c;
      if (cross.GetCrossInfo(0, c)) p = c.crossPos;
    }
    single.pos = p;
    if (gui == 0)
      sendPoint(1, kSinglePoint, p);
    else if (gui == 1)
      PUB_SS.PostRefreshIRGui();
    return 0;
  }

  // Set up for at most two points but more are active. After confirmCount such frames the
  // confirmed ids are lifted, all ids are freed, and the single-point mode takes over from the
  // next frame.
  if (baseParam.maxNode <= 2 && actNum > 2) {
    if (++m_nManyPassNum >= baseParam.confirmCount) {
      for (int id = 1; id < IR_MAX_TRACKED_POINTS; ++id) {
        tagPointInfo& pt = m_stActPoint[id];
        if (pt.state == 1 && gui == 0) sendPoint(id, kPenLifted, pt.pos);
        pt.state = 2;
        // A freed id starts its next life without history.
        m_stPrevPos[id] = m_stPrevPos2[id] = tagPoint{-1, -1};
      }
      m_nOutNum = 0;
      m_nTrackNum = 0;
      m_nSingleMode = 1;
      m_nNoCrossNum = 0;
    }
    return 0;
  }

  if (baseParam.method == 1) {
    CrossClusters(crossNum);
    PostProcess();
    return 1;
  }
  int n1 = 0, n2 = 0, n3 = 0, n4 = 0, n5 = 0, n6 = 0;
  cross.GetCrossGrpNum(n1, n2, n3, n4, n5, n6);
  if (actNum > 0)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  num1=%d, num2=%d, num3=%d, num4=%d, num5=%d, num6=%d", n1, n2, n3, n4,
                   n5, n6);
  // In the remaining case of mode 1 no candidates are built.
  if (actNum > 0 && mode != 1) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "GetOneSuitablePrepoint(%d, %d, %d, %d, %d, %d)", n1, n2, n3, n4, n5, n6);
    GetOneSuitablePrepoint(n1, n2, n3, n4, n5, n6);
  }
  // Also runs without active touches: the empty list makes the remaining ids miss until they are
  // lifted.
  PostProcess();
  return 1;
}
