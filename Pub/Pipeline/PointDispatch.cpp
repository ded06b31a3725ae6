/*
 * Carries each raw point of a board from arrival to its output. Pub_ProcessCursorData enters by
 * try-lock, resolves the slot, settles the pen id and multi-touch id, and then lets the board's
 * state word choose between calibration, linear test, test page and desktop. The desktop step maps
 * the point, picks the working pen, releases pens gone silent, merges close fingers into a rover
 * gesture and passes the result to the IR or EM gesture code. The mode operations at the end write
 * those state words and wait for the same mutex, so a state does not change while a point is
 * processed.
 */
#include "Pub/Pipeline/PointDispatch.h"

#include <cmath>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/ScanPacketBuffer.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/CompositeArbitration.h"
#include "Pub/Pipeline/EmPen.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Pub/PubSignals.h"

namespace {

constexpr const char* kFn = "Pub_ProcessCursorData";

bool isIRType(int t) { return Board_IsIr(t); }

bool isEMType(int t) { return Board_IsEm(t); }

// Scales a mapped coordinate, where 65535 spans the screen, to pixels: size 1920 and v 32768 give
// 960. Converting a double outside the int range is undefined, so such a value gives 0; the
// negated test catches NaN as well.
int pixelOnMainScreen(int size, int v) {
  const double p = size / 65535.0 * v;
  if (!(p > -2147483649.0 && p < 2147483648.0)) return 0;
  return static_cast<int>(p);
}

// Statics of the entry, all under the pipeline mutex.
int startTime = 0;
// Kept apart from startTime because 0 could be a genuine clock value.
bool startTimeSet = false;
// Clock at which the present hotkey hold began, 0 for none.
int keyTime = 0;
// Side-button points in a row during calibration, counted over all boards.
int l_nRightTimes = 0;

// Touch input is off: holding any hotkey for more than 3000 ms arms the
// switch that the next release of all pens acts on.
void hotkeyHoldWhileTouchOff(const PointContext& ctx) {
  const HotkeyHit hit = Pub_HotkeyAt(ctx, ctx.x, ctx.y);
  // Leaving the keys cancels the hold, so the 3000 ms start again at the next touch. Sliding from
  // one key to another does not, as the key number is not compared.
  if (hit.side == 3) {
    g_nSwitchFlag = 0;
    keyTime = 0;
    return;
  }
  // Read here because the dispatcher fills ctx.now only after its touch-off branch.
  const int now = Pub_GetCurrentTimeClick();
  if (keyTime == 0) {
    keyTime = now;
  } else if (g_nSwitchFlag == 0 && now - keyTime > 3000) {
    // The time is tested only when a point arrives. A hold first seen at 10000 does nothing at
    // 13000 and sets the flag at 13001.
    g_nSwitchFlag = 1;
  }
}

void calibrationPoint(const PointContext& ctx) {
  if (ctx.penType == PEN_SIDE_BUTTON) {
    ++l_nRightTimes;
    // The fifth side-button point in a row asks to quit; a point of another pen type in between
    // starts the count again.
    if (l_nRightTimes > 4) PUB_SS.PostQuitCalibrate(ctx.comNo);
    LogToDebugFile(DBG_PUB, kFn, 6, "  RightDown!!! Quit Calibrate!!!!");
    return;
  }
  l_nRightTimes = 0;
  if (ctx.penType != PEN_CONTACT) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 5");
    return;
  }
  // The first board touched claims the calibration, and contacts from other boards are ignored
  // until Pub_StartCalibrate sets the slot back to -1. This matters in dual mode 3, where all
  // boards calibrate at once.
  if (g_nCurrentSeqNo == -1) {
    g_nCurrentSeqNo = ctx.seq;
  } else if (g_nCurrentSeqNo != ctx.seq) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 6");
    return;
  }
  PUB_SS.PostGetCalibratePoint(ctx.effectiveType, ctx.x, ctx.y);
  // Pressure is summed for PS boards alone, while points are counted for every type;
  // Pub_EndCalibrate divides the two only for a PS board.
  if (ctx.effectiveType == BOARD_PS) g_nPSTotalValue += ctx.parm1;
  ++g_nPSTotolPoints;
  LogToDebugFile(DBG_PUB, kFn, 6,
                 "Pub_ProcessCursorData(comNo=%d, penID=%d) Normal End!! Calibrate Mode!! boardType=%d, "
                 "g_nCurrentSeqNo=%d\n",
                 ctx.comNo, ctx.penID, ctx.board->boardType, g_nCurrentSeqNo);
}

void testPoint(PointContext& ctx) {
  const int seq = ctx.seq, penID = ctx.penID;
  tagPoint mapped{0, 0};
  const int r = Pub_MapWBToAbsulate(ctx, tagPoint{ctx.x, ctx.y}, mapped);
  // Results other than 0 and 2 leave no usable position, so the test page gets pixel (0, 0). For
  // result 3 the inHotkey field tells it why.
  if (r != 0 && r != 2) mapped = tagPoint{0, 0};
  const int inHotkey = r == 3 ? 1 : 0;
  const int pixX = pixelOnMainScreen(g_nMainScreenX, mapped.x);
  const int pixY = pixelOnMainScreen(g_nMainScreenY, mapped.y);
  PS_IsDualFinger(seq, ctx.penType, ctx.parm1, mapped.x, mapped.y);
  if (ctx.penType == PEN_UP) {
    if (penID < PUB_UPTIMES_NUM)
      ++g_nUpTimes[penID];
    else
      LogToDebugFile(DBG_PUB, kFn, 3, "pen id %d has no up-count entry (0..%d), not counted", penID,
                     PUB_UPTIMES_NUM - 1);
    // Only a pen with a recorded contact is released; an up from a pen that merely hovered is just
    // counted.
    if (g_nPenDownFlag[seq][penID] == 1) Pub_PenLeftBoard(ctx, penID, 1, PENLEFT_TEST_UP);
  } else if (penID < PUB_UPTIMES_NUM) {
    // Any other report ends the run, so the entry counts consecutive ups.
    g_nUpTimes[penID] = 0;
  }
  LogToDebugFile(DBG_PUB, kFn, 6,
                 "  Send to Test program(comNo=%d, boardType=%d, penID=%d, (OrgX=%d ,OrgY=%d) (pixX=%d, pixY=%d), "
                 "penType=%d, parm1=%d)",
                 ctx.comNo, ctx.board->boardType, penID, ctx.x, ctx.y, pixX, pixY, ctx.penType, ctx.parm1);
  const tagTestPointInfo info{penID,      ctx.mtID,  ctx.x,     ctx.y,     pixX,      pixY,
                              ctx.penType, inHotkey, ctx.parm1, ctx.parm2, ctx.parm3, ctx.parm4};
  PUB_SS.PostGetTestPoint(ctx.comNo, ctx.effectiveType, info);
}

// The desktop output of one point. Returns having done everything but the
// final log line.
void desktopPoint(PointContext& ctx) {
  const int seq = ctx.seq;
  const int now = ctx.now;
  const tagConnectInfo& ci = *ctx.board;
  // Stamped before the mapping result is known, so a pen moving outside the picture still counts
  // as reporting and is not released as silent.
  g_nPenWorkTime[seq][ctx.penID] = now;
  tagPoint mapped{0, 0};
  const int r = Pub_MapWBToAbsulate(ctx, tagPoint{ctx.x, ctx.y}, mapped);
  // An up report cannot claim the role of working pen, since its stroke is already over.
  if (g_nWorkPenID == 0 && ctx.penType != PEN_UP) {
    g_nWorkPenID = ctx.mtID;
    LogToDebugFile(DBG_PUB, kFn, 6, "  Set as MainID:%d", g_nWorkPenID);
    APP_SwitchToPen(seq, mapped.x, mapped.y);
  }
  LogToDebugFile(DBG_PUB, kFn, 6, "  Pub_MapWBToAbsulate ret=%d(%d, %d), boardType=%d", r, mapped.x, mapped.y,
                 ctx.effectiveType);
  if (r != 0) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 11");
    return;
  }

  // Pens that stopped reporting while another pen goes on are released.
  int timeout = 120;
  if (ctx.effectiveType == BOARD_CCD) timeout = 60;
  // Comes after the CCD test and overrides it: a CCD board with connectType 3 gets 100 ms, not 60.
  if (Board_IsComposite(ci.boardType) || ctx.effectiveType == BOARD_IR_MULTI || ci.connectType == 3) timeout = 100;
  // Starts at 1 because the dispatcher lets no id below 1 through. The scan runs only when a point
  // gets this far, so a lone pen that falls silent is not released here.
  for (int i = 1; i < PUB_MAX_PEN_NUM; ++i) {
    if (i == ctx.penID || g_nPenLeftBoard[seq][i] != 0 || g_nAppState == 8) continue;
    if (now - g_nPenWorkTime[seq][i] > timeout) Pub_PenLeftBoard(ctx, i, 0, PENLEFT_SILENT);
  }

  if (g_nEMIRTogether == 1) {
    // An EM position of pen 1 or 2 counts as recent up to 59 ms: at clock 1000 a stamp of 941
    // still does, 940 does not.
    const bool emRecent = Board_IsComposite(ci.boardType) &&
                          (now - g_nEMDataTime[1] <= 59 || now - g_nEMDataTime[2] <= 59);
    g_nEMStartFlag = emRecent ? 1 : 0;
  }

  if (ctx.penType != PEN_UP) g_pPenPos[seq][ctx.penID] = mapped;
  // The start is noted only while the synthesised button is up, so contacts made during a pressed
  // stroke do not move its beginning.
  if (ctx.penType == PEN_CONTACT && ctx.mtID == g_nWorkPenID && g_nPenState[seq][ctx.penID] == PEN_STATE_RELEASED) {
    g_nFirstDownPos[seq][ctx.penID] = mapped;
    g_nFirstDownTime[seq][ctx.penID] = now;
  }

  // Several fingers close together on an IR board make one rover gesture.
  const int effectiveType = ctx.effectiveType;
  if (ctx.penType == PEN_CONTACT &&
      (effectiveType == BOARD_IR || effectiveType == BOARD_IR_MULTI || effectiveType == BOARD_IR_MULTI2)) {
    // Result 1 makes the point part of a rover gesture, 2 swallows it for now, and any other lets
    // it through as an ordinary contact after the points held back.
    const int s = Pub_IsVeryClose(seq, ctx.penID, mapped.x, mapped.y);
    if (s == 1) {
      ctx.penType = 8;
      LogToDebugFile(DBG_PUB, kFn, 6, "    MultiPen very close, set to ROVER!!!, penID=%d, l_preAbsX=%d, l_preAbsY=%d",
                     ctx.penID, l_preAbsX, l_preAbsY);
      // The merged gesture goes out under the working pen, whichever finger delivered this point.
      if (ctx.mtID != g_nWorkPenID) ctx.penID = GetPenID(g_nWorkPenID);
      // (0, 0) stands for no average yet, so the first point is taken as it is.
      if (l_preAbsX == 0 && l_preAbsY == 0) {
        l_preAbsX = mapped.x;
        l_preAbsY = mapped.y;
      } else {
        // A running average that favours recent points: 1000 followed by 1200 gives 1100, then
        // 1300 gives 1200. The sum is made in 64 bits because two ints could overflow.
        l_preAbsX = static_cast<int>((static_cast<long long>(mapped.x) + l_preAbsX) / 2);
        l_preAbsY = static_cast<int>((static_cast<long long>(mapped.y) + l_preAbsY) / 2);
      }
      ++l_totalRoverPoints;
      // Three points only feed the average; the fourth goes on with the averaged position and
      // restarts the count.
      if (l_totalRoverPoints <= 3) return;
      mapped = tagPoint{l_preAbsX, l_preAbsY};
      l_totalRoverPoints = 0;
    } else if (s == 2) {
      return;
    } else {
      // No gesture came of it, so the points held for pens 1 to 3 are sent before the current one,
      // which keeps their strokes in order.
      for (int pen = 1; pen <= 3; ++pen) {
        const int held = g_nRoverHoldNum[seq][pen];
        // The second bound keeps the read inside the array even if the count exceeds the room.
        for (int k = 0; k < held && k < PUB_ROVER_HOLD_MAX; ++k) {
          // Works on a copy, so the current point keeps its own pen, type and position. The held
          // points go straight to ProcessIRData and are not mapped again.
          PointContext replay = ctx;
          replay.penID = pen;
          replay.mtID = g_nMTPenID[seq][pen];
          replay.penType = 1;
          replay.x = g_pRoverHoldPoints[seq][pen][k].x;
          replay.y = g_pRoverHoldPoints[seq][pen][k].y;
          ProcessIRData(replay);
        }
        // Emptied so that the next point does not replay them a second time.
        g_nRoverHoldNum[seq][pen] = 0;
      }
    }
  }

  // From here on the context carries mapped coordinates instead of raw ones.
  ctx.x = mapped.x;
  ctx.y = mapped.y;
  // The rover step may have changed the pen id, so the multi-touch id is read again; the check
  // guards the index against what GetPenID returned.
  if (ctx.penID >= 0 && ctx.penID < PUB_MAX_PEN_NUM) ctx.mtID = g_nMTPenID[seq][ctx.penID];
  if (isIRType(effectiveType))
    ProcessIRData(ctx);
  else if (isEMType(effectiveType))
    ProcessEMData(ctx);
}

}  // namespace

void Pub_ProcessCursorData(int comNo, int penID, int penType, int X, int Y, int parm1, int parm2, int parm3,
                           int parm4) {
  PipelineLock lock(PipelineLock::TryOnce);
  if (!lock.held()) return;  // busy: the point is lost

  PointContext ctx;
  if (!Pub_ResolveSlot(comNo, ctx)) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 1");
    return;
  }
  if (penID <= 0) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 2");
    return;
  }
  const int seq = ctx.seq;
  const tagConnectInfo& ci = *ctx.board;
  const int boardType = ci.boardType;
  // Keeps the pens of two EM boards apart: pen 1 of the board off the main screen becomes 3. It
  // must precede the index check, since 28 becomes 30, which has no entry.
  if (g_nDualMode == 1 && (boardType == BOARD_EM || boardType == BOARD_EM2) && !Pub_OnMainScreen(ci)) penID += 2;
  if (!Pub_PenIndexOk(kFn, penID)) return;
  ctx.penID = penID;
  ctx.penType = penType;
  ctx.x = X;
  ctx.y = Y;
  ctx.parm1 = parm1;
  ctx.parm2 = parm2;
  ctx.parm3 = parm3;
  ctx.parm4 = parm4;

  const tagCalMapInfo* cal = g_cPool.CalInfoView(seq);
  const int calibrateOK = cal != nullptr ? cal->IsCalibrateOK : 0;
  LogToDebugFile(DBG_PUB, kFn, 6,
                 "Pub_ProcessCursorData(seq=%d, comNo=%d, penID=%d, penType=%d, Xpos=%d, Ypos=%d, parm1=%d, parm2=%d) "
                 "status=%d, CalibrateOK=%d, g_nWorkPenID=%d, g_nEMIRPenFlag=%d, g_nEMIRFlag=%d, g_nEnableTouch=%d, "
                 "g_nIRDataNum=%d",
                 seq, comNo, penID, penType, X, Y, parm1, parm2, ci.comStatus, calibrateOK, g_nWorkPenID,
                 g_nEMIRPenFlag, g_nEMIRFlag, g_nEnableTouch.load(), penID < PUB_IRDATA_PENS ? g_nIRDataNum[penID] : 0);

  // Placed before any pen state changes: with touch off, a point can do nothing but time a hotkey
  // hold.
  if (g_nEnableTouch == 0) {
    hotkeyHoldWhileTouchOff(ctx);
    return;
  }

  // A point with touch input on ends any hold timed while it was off.
  keyTime = 0;
  ctx.now = Pub_GetCurrentTimeClick();
  ++g_nPointCount[seq];
  if (!startTimeSet) {
    startTime = ctx.now;
    startTimeSet = true;
  }
  // Tested only when a point arrives, so after a pause the window can be much longer than two
  // seconds.
  if (ctx.now - startTime > 1999) {
    LogToDebugFile(DBG_PUB, kFn, 4, "  Points in 2 seconds = (%d, %d, %d, %d, %d)", g_nPointCount[0],
                   g_nPointCount[1], g_nPointCount[2], g_nPointCount[3], g_nPointCount[4]);
    for (int& n : g_nPointCount) n = 0;
    startTime = ctx.now;
  }

  if ((penType == PEN_ERASER || penType == PEN_ROVER || penType == PEN_TRAY) && ctx.penID != 1) ctx.penID = 1;

  ctx.effectiveType = boardType;
  if (Board_IsComposite(boardType)) {
    // Gets the lock as well as the context because it may give the mutex up for replays. After End
    // the point is finished and no pipeline state may be touched here.
    if (Pub_ArbitrateCompositePoint(lock, ctx) == CompositeStep::End) return;
    // Arbitration can rewrite the pen id, so it is checked again before it indexes a table.
    if (!Pub_PenIndexOk(kFn, ctx.penID)) return;
    ctx.now = Pub_GetCurrentTimeClick();
  }

  // Judged on the raw position, and before the pen is marked present, so a rejected point does not
  // bring a released pen back.
  if (ctx.effectiveType != BOARD_IR && IsDataJump(seq, ctx.penID, penType, X, Y) == 1) {
    LogToDebugFile(DBG_PUB, kFn, 6, "  DATA JUMP!!!!!!!!!   ABANDON！！！！！");
    return;
  }
  // A repeated up from a pen already off the board must stop here, or the assignment below would
  // mark that pen as reporting again.
  if (ctx.effectiveType == BOARD_IR && penType == PEN_UP && g_nPenLeftBoard[seq][ctx.penID] == 1) return;

  // Swaps the ids for this one configuration: 1 becomes 2, and any other id becomes 1.
  if (g_nManufacture == 10 && g_nSupportOEMSoftware == 1 && boardType == BOARD_EM &&
      (ci.baudrate == 115200 || ci.baudrate == 0))
    ctx.penID = ctx.penID == 1 ? 2 : 1;

  g_nPenLeftBoard[seq][ctx.penID] = 0;
  // Must follow every change of the pen id above, because the multi-touch id is stored under the
  // final one.
  GiveMTPenID(seq, ctx.effectiveType, ctx.penID);
  ctx.mtID = g_nMTPenID[seq][ctx.penID];

  const int status = ci.comStatus;
  // Calibration and linear test branch off before smoothing and rate filter, so they receive
  // unsmoothed board coordinates and no contact is thinned out.
  if (status == BOARD_STATUS_CALIBRATING) {
    calibrationPoint(ctx);
    return;
  }
  if (status == BOARD_STATUS_LINEAR_TEST) {
    PUB_SS.PostGetOriginData(ctx.effectiveType, X, Y);
    return;
  }

  // Steps common to the test page and the desktop.
  if (penType == PEN_CONTACT && boardType != BOARD_EM && boardType != BOARD_PS && boardType != BOARD_EMIR && boardType != BOARD_EM2 && boardType != BOARD_NEW_EMIR) {
    tagPoint pt{X, Y};
    Pub_SmoothPoints(ctx.effectiveType, ctx.mtID, pt);
    ctx.x = pt.x;
    ctx.y = pt.y;
    LogToDebugFile(DBG_PUB, kFn, 6, "  After Smooth(MTID=%d, g_nPHDLevel=(%d, %d)(%d, %d) )", ctx.mtID, g_nPHDLevel,
                   g_nCurrentSmoothNum[ctx.mtID], ctx.x, ctx.y);
    // A smoothed position with neither coordinate above 0 is dropped; one positive coordinate is
    // enough to go on.
    if (ctx.x <= 0 && ctx.y <= 0) return;
  }
  // The flag runs 1, 2, 0: the point that finds 1 passes, the one that finds 2 passes, and the one
  // that finds 0 is dropped and sets it back to 1.
  if (penType == PEN_CONTACT && g_nFilterRate == 1) {
    // One contact point in three is dropped, counted over all pens and boards.
    if (g_nFilterFlag == 1) {
      g_nFilterFlag = 2;
    } else if (g_nFilterFlag == 2) {
      g_nFilterFlag = 0;
    } else {
      g_nFilterFlag = 1;
      return;
    }
  }
  // Only contacts write these entries, so after an up report they still describe the last contact.
  if (penType == PEN_CONTACT) {
    g_nPenTime[seq][ctx.penID] = ctx.now;
    g_nPenDownFlag[seq][ctx.penID] = 1;
    g_nPenDownPos[seq][ctx.penID] = tagPoint{ctx.x, ctx.y};
  }

  if (status == BOARD_STATUS_TESTING) {
    testPoint(ctx);
    return;
  }
  // The test page above works without a calibration; the desktop needs one. A missing calibration
  // record was read as 0 and ends here too.
  if (calibrateOK == 0) return;
  const int dispatchedPen = ctx.penID;  // the rover step may hand the point to the working pen
  desktopPoint(ctx);
  // Given up before the last log line, so that writing it does not make points from other threads
  // find the pipeline busy.
  lock.unlock();
  LogToDebugFile(DBG_PUB, kFn, 6, "Pub_ProcessCursorData(comNo=%d, penID=%d) Normal End!!\n", comNo, dispatchedPen);
}

// ---- Mode operations ------------------------------------------------------
// They run on the GUI thread and change the state words under the pipeline
// mutex, so a point in flight sees the old state or the new one, whole.

void Pub_StartTestMode(int) {
  PipelineLock lock(PipelineLock::Wait);
  // GetValidSeq is asked for entry 0, 1, 2 and so on until it returns a negative value, so all
  // registered boards switch, whatever the argument.
  for (int n = 0;; ++n) {
    const int seq = g_cPool.GetValidSeq(n);
    if (seq < 0) break;
    g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_TESTING;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_StartTestMode(seq=%d, ComNo=%d)!!!!", seq,
                   g_cPool.m_stConnectInfo[seq].comNo);
  }
}

void Pub_EndTestMode(int) {
  PipelineLock lock(PipelineLock::Wait);
  for (int n = 0;; ++n) {
    const int seq = g_cPool.GetValidSeq(n);
    if (seq < 0) break;
    const int comNo = g_cPool.m_stConnectInfo[seq].comNo;
    // Pens still down on the test page are released while the board is still in test state, under
    // the mutex this thread already holds.
    Pub_PenLeftBoard(comNo, 0, 0, PENLEFT_END_TEST);
    g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_NORMAL;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_EndTestMode(seq=%d, ComNo=%d)!!!!", seq, comNo);
  }
}

int Pub_StartCalibrate(int comNo) {
  PipelineLock lock(PipelineLock::Wait);
  // Frees the claim of an earlier calibration, so the next contact decides the board.
  g_nCurrentSeqNo = -1;
  if (g_nDualMode == 3) {
    for (int n = 0;; ++n) {
      const int seq = g_cPool.GetValidSeq(n);
      if (seq < 0) break;
      g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_CALIBRATING;
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_StartCalibrate(seq=%d, comNo=%d, DualMode!!)!!!!", seq,
                     g_cPool.m_stConnectInfo[seq].comNo);
    }
  } else {
    const int seq = g_cPool.GetSeq(comNo);
    // Returns 1 for a board that is not registered, with no state word changed.
    if (seq < 0) return 1;
    g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_CALIBRATING;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_StartCalibrate(seq=%d, comNo=%d)!!!!", seq, comNo);
  }
  g_nPSTotalValue = 0;
  g_nPSTotolPoints = 0;
  return 0;
}

void Pub_EndCalibrate(int comNo) {
  PipelineLock lock(PipelineLock::Wait);
  const int now = Pub_GetCurrentTimeClick();
  if (g_nDualMode == 3) {
    for (int n = 0;; ++n) {
      const int seq = g_cPool.GetValidSeq(n);
      if (seq < 0) break;
      g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_NORMAL;
      g_nCalibrateTime[seq] = now;
    }
    return;
  }
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return;
  Pub_PenLeftBoard(comNo, 0, 0, PENLEFT_END_CALIBRATE);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_EndCalibrate(seq=%d, comNo=%d)!!!! totalCalPoints=%d", seq, comNo,
                 g_nPSTotolPoints);
  g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_NORMAL;
  g_nCalibrateTime[seq] = Pub_GetCurrentTimeClick();
  // The new threshold is the mean pressure by integer division: a sum of 24240 over 101 points
  // gives 240. Requiring more than 100 points rejects short samples and rules out a division by
  // zero.
  if (g_cPool.m_stConnectInfo[seq].boardType == BOARD_PS && g_nPSTotolPoints > 100) {
    g_nThreshold = g_nPSTotalValue / g_nPSTotolPoints;
    g_nPSTotalValue = 0;
    g_nPSTotolPoints = 0;
  }
}

int Pub_StartLinearTest(int comNo) {
  PipelineLock lock(PipelineLock::Wait);
  const int seq = g_cPool.GetSeq(comNo);
  // An unregistered board gives 1 and stays out of the test; 0 means the state was set.
  if (seq < 0) return 1;
  g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_LINEAR_TEST;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_StartLinearTest(seq=%d, comNo=%d)!!!!", seq, comNo);
  return 0;
}

void Pub_EndLinearTest(int comNo) {
  PipelineLock lock(PipelineLock::Wait);
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_EndLinearTest(seq=%d, comNo=%d)!!!!", seq, comNo);
  g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_NORMAL;
}

void Pub_StartIRGuiMode(int mode) { g_nIRGuiMode = mode; }

void Pub_EndIRGuiMode() { g_nIRGuiMode = 0; }

void Pub_SetGainMode(int mode) {
  g_nAutoGainFlag = mode;
  g_cBulkBuffer[0].SetStatus(1);  // a new baseline under the new gain
}
