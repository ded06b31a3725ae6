#include "Pub/Pipeline/CompositeArbitration.h"

#include <cstdlib>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

// Points taken out of the queue for a replay, in arrival order.
struct Replay {
  struct Point {
    int pen, x, y;
  };
  Point points[PUB_IRDATA_SEQ_MAX];
  int count = 0;
};

bool near(int x1, int y1, int x2, int y2) {
  const long long dx = static_cast<long long>(x1) - x2;
  const long long dy = static_cast<long long>(y1) - y2;
  return dx >= -999 && dx <= 999 && dy >= -999 && dy <= 999;
}

// EM pen 1 or 2 reported at most `ms` ago near (x, y). stampRequired: only
// pens that reported at all count.
bool penNear(int now, int ms, int x, int y, bool stampRequired) {
  for (int pen = 1; pen <= 2; ++pen) {
    if (stampRequired && g_nEMDataTime[pen] == 0) continue;
    if (now - g_nEMDataTime[pen] <= ms && near(x, y, g_nEMDataX[pen], g_nEMDataY[pen])) return true;
  }
  return false;
}

// Holds an IR contact point. False (logged) when the pen has no queue row or
// the queue is full: the point is then refused.
bool hold(int penID, int x, int y) {
  if (penID < 0 || penID >= PUB_IRDATA_PENS) {
    LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 3, "IR pen id %d has no queue row (0..%d), refused", penID,
                   PUB_IRDATA_PENS - 1);
    return false;
  }
  const int index = g_nIRDataNum[penID];
  if (index < 0 || index >= PUB_IRDATA_POINTS || g_nIRDataSeq < 0 || g_nIRDataSeq >= PUB_IRDATA_SEQ_MAX) {
    LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 3, "IR queue full (pen %d holds %d, %d in all), refused",
                   penID, index, g_nIRDataSeq);
    return false;
  }
  g_nIRDataX[penID][index] = x;
  g_nIRDataY[penID][index] = y;
  g_strIRDataSeq[g_nIRDataSeq] = tagIRDataSeq{penID, index};
  LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "Put into queue, g_nIRDataSeq=%d(%d, %d)!!!", g_nIRDataSeq,
                 penID, index);
  ++g_nIRDataSeq;
  ++g_nIRDataNum[penID];
  return true;
}

int pensHolding() {
  int n = 0;
  for (int count : g_nIRDataNum)
    if (count > 0) ++n;
  return n;
}

void clearQueue() {
  g_nIRDataSeq = 0;
  for (int& n : g_nIRDataNum) n = 0;
}

// Every held point in arrival order; the queue is emptied. Entries left over
// from a pen whose row was cleared by its release are skipped.
void takeAll(Replay& r) {
  r.count = 0;
  for (int i = 0; i < g_nIRDataSeq && i < PUB_IRDATA_SEQ_MAX; ++i) {
    const tagIRDataSeq e = g_strIRDataSeq[i];
    if (e.penID < 0 || e.penID >= PUB_IRDATA_PENS || e.index < 0 || e.index >= g_nIRDataNum[e.penID]) continue;
    r.points[r.count++] = {e.penID, g_nIRDataX[e.penID][e.index], g_nIRDataY[e.penID][e.index]};
  }
  clearQueue();
}

// The held points of one pen, in order; its row is emptied.
void takePen(int penID, Replay& r) {
  r.count = 0;
  if (penID < 0 || penID >= PUB_IRDATA_PENS) return;
  for (int i = 0; i < g_nIRDataNum[penID] && i < PUB_IRDATA_POINTS; ++i)
    r.points[r.count++] = {penID, g_nIRDataX[penID][i], g_nIRDataY[penID][i]};
  g_nIRDataNum[penID] = 0;
}

// The held points come back through the pipeline's entry, with the values the
// current point carried.
void replay(const Replay& r, const PointContext& ctx) {
  for (int i = 0; i < r.count; ++i)
    Pub_ProcessCursorData(ctx.comNo, r.points[i].pen, 1, r.points[i].x, r.points[i].y, ctx.parm1, ctx.parm2,
                          ctx.parm3, ctx.parm4);
}

void setHeldCount(int penID, int value) {
  if (penID >= 0 && penID < PUB_IRDATA_PENS) g_nIRDataNum[penID] = value;
}

// Stores the last EM position of pen penID; false (logged) for a pen id
// without an entry.
bool storeEMData(int penID, int x, int y, int now, bool withTime) {
  if (penID < 0 || penID >= PUB_EMDATA_PENS) {
    LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 3, "pen id %d has no EM position entry (0..%d)", penID,
                   PUB_EMDATA_PENS - 1);
    return false;
  }
  g_nEMDataX[penID] = x;
  g_nEMDataY[penID] = y;
  if (withTime) g_nEMDataTime[penID] = now;
  return true;
}

CompositeStep separateMode(PipelineLock& lock, PointContext& ctx, int kind, int now) {
  const int seq = ctx.seq;
  int& penID = ctx.penID;
  const int penType = ctx.penType, X = ctx.x, Y = ctx.y;
  // 1. IR close to the chosen pen's recent position is the writing hand.
  if (kind == 0 && g_nEMIRPenFlag == 1 && penNear(now, 499, X, Y, true)) {
    LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "Return 3");
    return CompositeStep::End;
  }
  // 2. Undecided: the first part to show decides.
  if (g_nEMIRFlag == -1) {
    if (kind == 0) {
      if (penType == PEN_CONTACT) {
        if (!hold(penID, X, Y)) return CompositeStep::End;
        if (g_nIRDataNum[penID] > 4 || pensHolding() > 2) {
          g_nEMIRFlag = 0;
          g_nEMIRPenFlag = 0;
          Replay r;
          takeAll(r);
          lock.unlock();
          APP_EnterSpecialStatus(seq, 16, 0);
          MySleep(1);
          replay(r, ctx);
        }
        return CompositeStep::End;
      }
      if (penType == PEN_UP) {
        g_nEMIRFlag = 0;
        g_nEMIRPenFlag = 0;
        Replay r;
        takePen(penID, r);
        lock.unlock();
        replay(r, ctx);
        Pub_PenLeftBoard(ctx, 0, 0, PENLEFT_IR_CHOSEN_BY_UP);
        return CompositeStep::End;
      }
      g_nEMIRFlag = 0;
      g_nEMIRPenFlag = 0;
      setHeldCount(penID, 0);
    } else {
      clearQueue();
      g_nEMIRFlag = 1;
      g_nEMIRPenFlag = 1;
      APP_EnterSpecialStatus(seq, 17, 0);
      MySleep(1);
    }
  } else if (g_nEMIRFlag != kind && g_cPool.m_stConnectInfo[seq].comStatus != 1) {
    // 3. Decided for the other part: the pen takes over, IR is refused.
    if (kind == 0) {
      LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "Return 4");
      return CompositeStep::End;
    }
    LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "FORCE Switch !!!!!!!!!, IR -->>> EM");
    Pub_PenLeftBoard(ctx, 0, 0, PENLEFT_EM_TAKES_OVER);
    g_nEMIRFlag = 1;
    g_nEMIRPenFlag = 1;
    APP_EnterSpecialStatus(seq, 17, 0);
    MySleep(10);
  }
  // 4. The point goes on.
  if (kind == 1) {
    if (!storeEMData(penID, X, Y, now, true)) return CompositeStep::End;
  } else {
    penID += 2;
  }
  return CompositeStep::Continue;
}

CompositeStep combinedMode(PipelineLock& lock, PointContext& ctx, int kind, int now) {
  int& penID = ctx.penID;
  const int penType = ctx.penType, X = ctx.x, Y = ctx.y;
  LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "   复合白板，g_nEMStartFlag=%d, g_nIRStartFlag=%d",
                 g_nEMStartFlag, g_nIRStartFlag[penID]);
  if (kind == 0) {
    if (penNear(now, 199, X, Y, false)) {
      LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "      复合白板，红外干扰数据！！！");
      setHeldCount(penID, 0);
      return CompositeStep::End;
    }
    if (g_nEMStartFlag == 0 && g_nIRStartFlag[penID] == 0 && g_nAppState != 8) {
      if (penType == PEN_CONTACT) {
        if (!hold(penID, X, Y)) return CompositeStep::End;
        if (g_nIRDataNum[penID] > 9 || pensHolding() > 2) {
          Replay r;
          takeAll(r);
          // Every replayed pen is let through before its points come back.
          for (int i = 0; i < r.count; ++i) g_nIRStartFlag[r.points[i].pen] = 1;
          lock.unlock();
          replay(r, ctx);
        }
        return CompositeStep::End;
      }
      if (penType == PEN_UP) {
        if (penID < PUB_IRDATA_PENS && g_nIRDataNum[penID] > 0) {
          g_nIRStartFlag[penID] = 1;
          Replay r;
          takePen(penID, r);
          lock.unlock();
          replay(r, ctx);
          Pub_PenLeftBoard(ctx, 0, 0, PENLEFT_IR_CHOSEN_BY_UP);
        }
        return CompositeStep::End;
      }
    }
    g_nIRStartFlag[penID] = 1;
    penID += 2;
    // Only the shifted ids 3.. of the first IR pens have a position entry;
    // nothing reads those of later pens, so theirs is simply not kept.
    if (penID < PUB_EMDATA_PENS) storeEMData(penID, X, Y, now, false);
    return CompositeStep::Continue;
  }
  if (g_nIRStartFlag[1] == 1 && g_nWorkPenID == 3 && near(X, Y, g_nEMDataX[3], g_nEMDataY[3])) {
    LogToDebugFile(DBG_PUB, "Pub_ProcessCursorData", 6, "FORCE Switch2 !!!!!!!!!, IR -->>> EM");
    Pub_PenLeftBoard(ctx, 0, 0, PENLEFT_EM_TAKES_OVER);
    MySleep(1);
  }
  if (!storeEMData(penID, X, Y, now, true)) return CompositeStep::End;
  g_nTotalWritePoints = 20;
  g_nEMStartFlag = 1;
  return CompositeStep::Continue;
}

}  // namespace

CompositeStep Pub_ArbitrateCompositePoint(PipelineLock& lock, PointContext& ctx) {
  if (g_nEMIRSwitch != 2 && g_nEMIRSwitch != ctx.parm2) return CompositeStep::End;
  // parm2 1 is the pen; the frame's decoders pass 0 (anything else is taken
  // as the frame too).
  const int kind = ctx.parm2 == 1 ? 1 : 0;
  ctx.effectiveType = kind;
  if (!Pub_PenIndexOk("Pub_ProcessCursorData", ctx.penID)) return CompositeStep::End;
  const int now = Pub_GetCurrentTimeClick();
  if (g_nEMIRTogether == 0) return separateMode(lock, ctx, kind, now);
  return combinedMode(lock, ctx, kind, now);
}
