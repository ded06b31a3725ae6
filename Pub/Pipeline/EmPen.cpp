#include "Pub/Pipeline/EmPen.h"

#include <cmath>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/DesktopEvents.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Pub/Pipeline/TouchGestures.h"

double g_dRateX = 0.0;
double g_dRateY = 0.0;

namespace {

// Consecutive reports counted by the eraser, rover and button rules; one
// counter for all pens and boards.
int countTime = 0;

// The eraser (6) and rover (8) reports switch the client application into
// that mode after the sixth report in a row, then press and drag.
void modeReport(const PointContext& ctx, int penID, int mode, int absX, int absY) {
  const int seq = ctx.seq;
  if (g_nAppState != mode) {
    if (countTime <= 4) {
      ++countTime;
      return;
    }
    countTime = 0;
  }
  if (g_nPenState[seq][penID] == PEN_STATE_RELEASED) {
    APP_EnterSpecialStatus(seq, mode, 0);
    MySleep(5);
    SimulateMouseDown(1, ctx, absX, absY);
  } else {
    SimulateMouseMove(ctx, absX, absY);
  }
}

// Up reports count to 10 at most.
void countUp(int penID) {
  if (g_nUpTimes[penID] < 10) ++g_nUpTimes[penID];
}

int truncOr(double v, int fallback) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return fallback;
  return static_cast<int>(v);
}

}  // namespace

void ProcessEMData(int comNo, int penID, int penType, int absX, int absY, int parm1, int parm2, int parm3,
                   int parm4) {
  PointContext ctx;
  if (!Pub_ResolveSlot(comNo, ctx)) return;
  ctx.penID = penID;
  ctx.penType = penType;
  ctx.x = absX;
  ctx.y = absY;
  ctx.parm1 = parm1;
  ctx.parm2 = parm2;
  ctx.parm3 = parm3;
  ctx.parm4 = parm4;
  ProcessEMData(ctx);
}

void ProcessEMData(const PointContext& ctx) {
  const int seq = ctx.seq;
  if (seq < 0) return;
  const int penID = ctx.penID;
  int penType = ctx.penType;
  const int absX = ctx.x, absY = ctx.y;
  const int parm1 = ctx.parm1, parm2 = ctx.parm2;
  if (g_nEMKeyLMLevel < 1) g_nEMKeyLMLevel = 1;
  LogToDebugFile(DBG_PUB, "ProcessEMData", 6,
                 "    ProcessEMData(penID=%d, penType=%d, AbsX=%d, AbsY=%d, parm1=%d, parm2=%d), g_nWorkPenID:%d, "
                 "g_nRightKeyMode=%d, g_nHoldForRightKey=%d, g_nNeedCheckRightKey=%d",
                 penID, penType, absX, absY, parm1, parm2, g_nWorkPenID, g_nRightKeyMode[seq], g_nHoldForRightKey[seq],
                 g_nNeedCheckRightKey[seq]);
  // The up count decides an EM pen's release; a pen without an entry cannot
  // be released that way, so its reports are refused.
  if (penID < 0 || penID >= PUB_UPTIMES_NUM) {
    LogToDebugFile(DBG_PUB, "ProcessEMData", 3, "EM pen id %d has no up-count entry (0..%d), refused", penID,
                   PUB_UPTIMES_NUM - 1);
    return;
  }
  const tagConnectInfo& ci = *ctx.board;

  // A brush pen starts: everything else is lifted and the brush drives.
  if (penType == PEN_BRUSH && g_nAppState != 11) {
    Pub_PenLeftBoard(ctx, 0, 0, PENLEFT_BRUSH);
    MySleep(20);
    GiveMTPenID(seq, 1, penID);
    g_nPenDownFlag[seq][penID] = 1;
    g_nWorkPenID = penID;
  }
  const bool isWorking = g_nMTPenID[seq][penID] == g_nWorkPenID;
  if (!isWorking && penType != PEN_CONTACT && penType != PEN_UP) return;

  const int holdReports = 5 * g_nEMKeyLMLevel;
  switch (penType) {
    case PEN_ERASER:
    case PEN_ROVER:
      modeReport(ctx, penID, penType, absX, absY);
      return;
    case PEN_SIDE_BUTTON:  // side button held: arms a right click
      if (g_nNeedARightKey[seq] == 1) return;
      if (countTime < holdReports) {
        ++countTime;
        return;
      }
      g_nUpTimes[penID] = 0;
      countTime = 0;
      g_nNeedARightKey[seq] = 1;
      return;
    case PEN_BRUSH:
    case PEN_BRUSH_UP:
      if (IsAppRuning()) {
        APP_SendPenSignal(ctx, 1, penType, absX, absY, parm1, parm2);
        return;
      }
      penType = penType == PEN_BRUSH ? PEN_CONTACT : PEN_UP;  // without the application: a pen
      break;
    case PEN_SIDE_BUTTON2:  // second side button
      if (g_nEnbaleReserved == 0) return;
      if (countTime < holdReports) {
        ++countTime;
        return;
      }
      countTime = 0;
      g_nEnbaleReserved = 0;
      if (IsAppRuning()) APP_EnterSpecialStatus(seq, 5, 0);
      return;
    default:
      break;
  }

  if (penType == PEN_CONTACT && g_nPenState[seq][penID] == PEN_STATE_RELEASED && Board_IsComposite(ci.boardType) &&
      g_nEMIRTogether == 1 && ci.comStatus == 0 && IsAppRuning()) {
    APP_SendPenSignal(ctx, penID, 17, absX, absY, parm1, parm2);
  }
  countTime = 0;
  g_nEnbaleReserved = 1;

  if (!isWorking) {
    if (penType == PEN_UP) {
      countUp(penID);
      if (g_nUpTimes[penID] > 1 && g_nPenDownFlag[seq][penID] == 1)
        Pub_PenLeftBoard(ctx, penID, 1, PENLEFT_EM_OTHER_UP);
    } else {
      g_nUpTimes[penID] = 0;
      APP_SendPenSignal(ctx, penID, penType, absX, absY, parm1, parm2);
    }
    return;
  }
  if (penType == PEN_CONTACT) {
    if (g_nPenState[seq][penID] == PEN_STATE_PRESSED)
      SimulateMouseMove(ctx, absX, absY);
    else
      SimulateMouseDown(1, ctx, absX, absY);
    g_nNeedARightKey[seq] = 0;
    g_nUpTimes[penID] = 0;
    return;
  }
  if (penType == PEN_UP) {
    if (g_nNeedARightKey[seq] == 1) {
      g_nNeedARightKey[seq] = 0;
      SimulateMouseRight(1, ctx, absX, absY);
      return;
    }
    if (g_nPenState[seq][penID] == PEN_STATE_RELEASED) SimulateMouseMove(ctx, absX, absY);  // hovering
    countUp(penID);
    // A press of the eraser or rover end has no contact behind it (no
    // pen-down flag); it is released the same way, or the button would stay
    // held while the pen hovers and the next touch would drag from there.
    const bool pressed = g_nPenDownFlag[seq][penID] == 1 || g_nPenState[seq][penID] == PEN_STATE_PRESSED;
    if (g_nUpTimes[penID] > 1 && pressed) Pub_PenLeftBoard(ctx, penID, 1, PENLEFT_EM_UP);
  }
}

void PreProcessEMData(int seq, int& x, int& y) {
  tagCalMapInfo cal{};
  if (g_cPool.GetCalInfo(seq, cal) != 0 || cal.IsCalibrateOK == 0) return;
  const tagPoint A = cal.StdPoints[1];
  const tagPoint B = cal.StdPoints[5];
  const tagPoint C = cal.StdPoints[7];
  struct Line {
    double dmax;
    double r;
  };
  // Taken from the first calibrated board that comes here, once per run.
  static const Line line = [&] {
    Line l;
    l.dmax = GetDist(A.x, A.y, B.x, B.y, C.x, C.y);
    // A diagonal without height has no slope: taken as vertical.
    l.r = B.y != A.y ? static_cast<double>(B.x - A.x) / static_cast<double>(B.y - A.y) : 0.0;
    return l;
  }();
  const double d = GetDist(A.x, A.y, B.x, B.y, x, y);
  const int lx = truncOr(A.x + (static_cast<double>(y) - A.y) * line.r, A.x);
  int nx, ny;
  if (x < lx) {
    nx = truncOr(x + g_dRateX * d, x);
    ny = truncOr(y + g_dRateY * d, y);
  } else {
    nx = truncOr(x - g_dRateX * d, x);
    ny = truncOr(y - g_dRateY * d, y);
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "  PreProcessEMData(%d, %d)(%d, %d), dist=%8.2f, dist_max=%8.2f, rateX=%8.4f, rateY=%8.4f", x, y, nx,
                 ny, d, line.dmax, g_dRateX, g_dRateY);
  x = nx;
  y = ny;
}
