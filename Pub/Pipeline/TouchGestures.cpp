/*
 * Turns mapped points into mouse, key and pen signals. ProcessIRData sorts each point by pen type:
 * the working pen's contacts pass a hold test that separates tap, right click and drag, other
 * pens' contacts go out as pen signals, and rover points become scrolls, swipes or drags. An up
 * report leads to Pub_PenLeftBoard, which finishes the stroke and decides clicks, double clicks
 * and swipe keys from what the contacts recorded. The slot's hold flags carry the decision from
 * contact to release. A pen is the working pen while its multi-touch id equals g_nWorkPenID, so
 * that id has to stay assigned until its release is finished.
 */
#include "Pub/Pipeline/TouchGestures.h"

#include <cstdlib>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/DesktopEvents.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Pub/PubSignals.h"

namespace {

// Board units per pixel of the board's screen rectangle. A rectangle without
// width or height has no pixels: the scale is 0, which leaves no right-click
// window and no click or double-click distance (nothing is closer than 0).
int unitsPerPixel(int units, int pixels) { return pixels > 0 ? units / pixels : 0; }

// Widened before subtracting, so that distant values of opposite sign cannot overflow int.
long long absDiff(int a, int b) { return std::llabs(static_cast<long long>(a) - b); }

// Replays the positions passed while the working pen held still: a press at
// the first one (while the pen's button is released), moves for the others.
void replayHold(const PointContext& ctx, int penID, int absX, int absY, int wx, int wy, int firstX, int firstY,
                bool firstPressesOnly) {
  const int seq = ctx.seq;
  for (int k = 0; k < g_nHoldNum && k < PUB_HOLD_POINTS_MAX; ++k) {
    const tagPoint p = g_pHoldPoints[k];
    // With firstPressesOnly the replay is triggered by another pen's point, and the button state
    // looked up here would be that pen's, so the position in the list decides instead. The window
    // and first-point arguments go to the log alone.
    const bool press = firstPressesOnly ? k == 0 : g_nPenState[seq][penID] == PEN_STATE_RELEASED;
    if (press) {
      LogToDebugFile(DBG_PUB, "ProcessIRData", 6,
                     firstPressesOnly ? "    RightClick out 2!!! (%d, %d)(%d, %d)(%d, %d)"
                                      : "    RightClick out!!! (%d, %d)(%d, %d)(%d, %d)",
                     firstX, firstY, absX, absY, wx, wy);
      SimulateMouseDown(1, ctx, p.x, p.y);
    } else {
      SimulateMouseMove(ctx, p.x, p.y);
    }
  }
  // Emptied so that the next contact of the stroke does not draw the same positions again.
  g_nHoldNum = 0;
}

void releaseOnePen(const PointContext& ctx, int penID, int leftType, int position);

void releaseAllPens(const PointContext& ctx, int position) {
  const int seq = ctx.seq;
  const int comNo = ctx.comNo;
  tagCalMapInfo cal{};
  g_cPool.GetCalInfo(seq, cal);
  LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6,
                 "用户停止操作,Pub_PenLeftBoard(penID=0, comNo=%d) IsCalibrateOK=%d, g_nWorkPenID=%d, position=%d",
                 comNo, cal.IsCalibrateOK, g_nWorkPenID, position);

  // A hotkey held long enough while the pens were down toggles touch input.
  if (g_nSwitchFlag == 1) {
    g_nEnableTouch = g_nEnableTouch == 0 ? 1 : 0;
    g_nPreButtonNo = -1;
    g_nSwitchFlag = 0;
    PUB_SS.PostRefreshMenu();
  }
  g_nTotalWritePoints = 0;
  if (g_nAppState == 8) g_nLastRoverTime = Pub_GetCurrentTimeClick();

  // Pen 0 stands for all pens in calls, so the loop starts at 1; pens already marked as left
  // return at once. This has to run before g_nAppState goes back to 3 below, because releaseOnePen
  // recognises the client's rover drag by state 8.
  for (int pen = 1; pen < PUB_MAX_PEN_NUM; ++pen) releaseOnePen(ctx, pen, 0, PENLEFT_ALL_PENS);

  for (int& f : g_nIRStartFlag) f = 0;
  g_nEMIRFlag = -1;
  g_nEMIRPenFlag = -1;
  g_nFilterFlag = 1;
  l_preAbsX = 0;
  l_preAbsY = 0;
  l_totalRoverPoints = 0;
  g_nEMStartFlag = 0;

  // All slots are searched because the working pen's id is shared between boards: a pen still down
  // on another board keeps it in force.
  bool working = false;
  for (int s = 0; s < MAX_CONNECT_NUM && !working; ++s) {
    for (int pen = 0; pen < PUB_MAX_PEN_NUM; ++pen) {
      if (g_nPenLeftBoard[s][pen] == 0) {
        LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "   (seqNo=%d, PenId=%d) is Working!!!!", s, pen);
        working = true;
        break;
      }
    }
  }
  if (!working) {
    LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "   g_nWorkPenID(%d) Released!!!!", g_nWorkPenID);
    g_nWorkPenID = 0;
  }

  // The end of a rover gesture: a horizontal swipe presses a key.
  if (g_nNeedSimulateKey[seq] > 2) {
    const int sx = g_nStartPositionX[seq], sy = g_nStartPositionY[seq];
    const int ex = g_nEndPositionX[seq], ey = g_nEndPositionY[seq];
    const long long dx = absDiff(ex, sx), dy = absDiff(ey, sy);
    // Equal distances count as horizontal. From (30000, 30000) to (26000, 31000) dx is 4000 and dy
    // 1000: horizontal, over 1000 and leftward, so key 1 is pressed.
    const int vertical = dy > dx ? 1 : 0;
    const long long diff = vertical ? dy : dx;
    LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "End Rover, (%d)(%d, %d) ->> (%d, %d), dir=%d, diff=%lld",
                   g_nNeedSimulateKey[seq], sx, sy, ex, ey, vertical, diff);
    // With this setting the gesture was a drag with the middle button, so its end releases that
    // button and presses no key.
    if (g_nRoverFlag == 2) {
      if (g_nIsMouseMiddleClicked) {
        SimulateMiddleUp(1);
        g_nIsMouseMiddleClicked = 0;
        LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "mouse middle click is up");
      }
    } else if (!vertical && diff > 1000) {
      SimulateKeyPress(comNo, ex < sx ? 1 : 2);
    }
    // Zero coordinates mean that no start is recorded; the next rover point then begins a new
    // gesture.
    g_nStartPositionX[seq] = g_nStartPositionY[seq] = 0;
    g_nEndPositionX[seq] = g_nEndPositionY[seq] = 0;
    g_nNeedSimulateKey[seq] = 0;
    g_nAppState = 3;
    for (int& n : g_nIRDataNum) n = 0;
    g_nIRDataSeq = 0;
  } else if (g_nAppState == 8 && g_nRoverProcessMode == 1) {
    // A rover gesture of the service's own too short for a swipe ends here
    // too: left in rover, every later contact would count as rover and taps
    // would do nothing.
    LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "End Rover, (%d) too short for a swipe", g_nNeedSimulateKey[seq]);
    // The first rover point may have pressed the middle button; without a release here it would
    // stay down after a short gesture.
    if (g_nIsMouseMiddleClicked) {
      SimulateMiddleUp(1);
      g_nIsMouseMiddleClicked = 0;
    }
    g_nStartPositionX[seq] = g_nStartPositionY[seq] = 0;
    g_nEndPositionX[seq] = g_nEndPositionY[seq] = 0;
    g_nNeedSimulateKey[seq] = 0;
    g_nAppState = 3;
  }
}

void releaseOnePen(const PointContext& ctx, int penID, int leftType, int position) {
  const int seq = ctx.seq;
  const int comNo = ctx.comNo;
  if (!Pub_PenIndexOk("Pub_PenLeftBoard", penID)) return;
  // A pen is finished once. If its own up report came first, the later release of all pens sends
  // no second button-up or signal for it.
  if (g_nPenLeftBoard[seq][penID] == 1) return;
  const tagConnectInfo& ci = *ctx.board;
  const int boardType = ci.boardType;
  g_nPenLeftBoard[seq][penID] = 1;
  if (penID < PUB_IRDATA_PENS) g_nIRDataNum[penID] = 0;
  g_nIRDataSeq = 0;
  // The start flags of a composite board are offset by two: pen 3 uses entry 1.
  if (Board_IsComposite(boardType) && penID > 2) g_nIRStartFlag[penID - 2] = 0;
  const int mtID = g_nMTPenID[seq][penID];
  // Restarts the smoothing history, so the next stroke given this id is not averaged with the end
  // of this one. It needs the id, hence before ReleaseMTPenID.
  if (mtID >= 0 && mtID < PUB_MAX_PEN_NUM) g_nCurrentSmoothNum[mtID] = 0;
  const bool isWorking = mtID == g_nWorkPenID;

  // A quick tap whose points were all held by the multi-finger detection.
  if (isWorking && g_nRoverHoldNum[seq][penID] != 0) {
    // Marking the slot as holding makes the hold branch below produce the click. That click
    // happens at the pointer, so the pointer is first moved to the first held point.
    Pub_SetHoldFlags(seq, -1, 1, -1, "tap held by the multi-finger detection");
    const tagPoint p = g_pRoverHoldPoints[seq][penID][0];
    SimulateMouseMove(ctx, p.x, p.y);
  }
  g_nRoverHoldNum[seq][penID] = 0;

  const tagPoint pos = g_pPenPos[seq][penID];
  LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6,
                 "Pub_PenLeftBoard(leftType=%d, comNo=%d, penID=%d, g_nWorkPenID=%d, MTPenID=%d, position=%d) "
                 "g_pPenPos(%d, %d) g_nPenState=%d, g_nHoldForRightKey=%d, g_nAppState=%d, g_nNeedARightKey=%d, "
                 "g_nPreButtonNo=%d, g_nPenDownFlag = %d",
                 leftType, comNo, penID, g_nWorkPenID, mtID, position, pos.x, pos.y, g_nPenState[seq][penID],
                 g_nHoldForRightKey[seq], g_nAppState.load(), g_nNeedARightKey[seq], g_nPreButtonNo,
                 g_nPenDownFlag[seq][penID]);

  // Whole units per pixel: a rectangle 1920 by 1080 gives 34 and 60. The click distances below are
  // multiples of these.
  const int p = unitsPerPixel(65535, ci.ActScreenX);
  const int q = unitsPerPixel(65535, ci.ActScreenY);
  const int now = Pub_GetCurrentTimeClick();

  if (isWorking) {
    if (g_nHoldForRightKey[seq] == 1) {
      // Lifted during the hold: a tap, clicked at the pointer.
      g_nIsClick0 = g_nIsClick1;
      SimulateMouseDown(0, ctx, 0, 0);
      MySleep(1);
      SimulateMouseUp(0, ctx, 0, 0);
      Pub_SetHoldFlags(seq, -1, 0, -1, "lifted while holding: a tap");
      g_nIsClick1 = 1;
    } else if (g_nPenDownFlag[seq][penID] == 1) {
      // The stroke lies on a hotkey: the key is sent on lifting, and the stroke is not counted as
      // a click, so it cannot become half of a double click.
      if (g_nPreButtonNo != -1) {
        g_nIsClick1 = 0;
        DoKeyPress(comNo, g_nPreButtonNo);
      } else {
        // The two flags hold the verdicts on the previous and the current stroke. The old one has
        // to move over before the new one is computed, since a double click needs both.
        g_nIsClick0 = g_nIsClick1;
        const tagPoint first = g_nFirstDownPos[seq][penID];
        const long long offX = absDiff(first.x, pos.x), offY = absDiff(first.y, pos.y);
        // A click ends less than ten pixels from its first point, within 1999 ms. At 34 and 60
        // units per pixel that is under 340 across and under 600 down.
        g_nIsClick1 = (offX < 10LL * p && offY < 10LL * q && now - g_nFirstDownTime[seq][penID] <= 1999) ? 1 : 0;
        LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "   FirstD(%d, %d, %d), LastU(%d, %d), Flag=%d, off(%lld, %lld)",
                       first.x, first.y, g_nFirstDownTime[seq][penID], pos.x, pos.y, g_nIsClick1, offX, offY);
      }
    }
    // The right button was pressed by workingPenHolds and is released here. Clearing g_nIsClick1
    // keeps the right click from pairing with a later tap.
    if (g_nNeedARightKey[seq] == 1) {
      g_nNeedARightKey[seq] = 0;
      SimulateMouseRight(0, ctx, 0, 0);
      g_nIsClick1 = 0;
    }
    g_nPreButtomTime = 0;
    g_nPreButtonNo = -1;
    // Arms the hold test again for the next stroke and drops the right-click mark.
    Pub_SetHoldFlags(seq, 1, -1, 0, "working pen lifted");
  }
  g_nHoldNum = 0;
  g_nMouseRate = 0;
  g_nEnbaleReserved = 1;

  const int status = ci.comStatus;
  if (status >= 1 && status <= 3) PUB_SS.PostPenLeftBoard(comNo);
  if (status == 0) {
    // A pen beside the working one sent its contacts as pen signals, so it ends with signal 3.
    // Returning here leaves the mouse button and the double-click history of the working pen
    // alone.
    if (g_nWorkPenID != 0 && mtID > 0 && mtID != g_nWorkPenID) {
      LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "APP_SendPenSignal, penID=%d, MTPenID=%d, LEFTUP, (%d, %d)", penID,
                     mtID, pos.x, pos.y);
      APP_SendPenSignal(ctx, penID, 3, pos.x, pos.y, 0, 0);
      ReleaseMTPenID(seq, penID);
      g_nPenDownFlag[seq][penID] = 0;
      return;
    }
    const int appState = g_nAppState;
    if (appState == 6) {
      SimulateMouseUp(0, ctx, 0, 0);
      APP_EnterSpecialStatus(seq, 7, 0);
    } else if (appState == 8 && g_nRoverProcessMode == 0) {
      SimulateMouseUp(0, ctx, 0, 0);
      APP_EnterSpecialStatus(seq, 9, 0);
    } else if (appState == 11) {
      APP_SendPenSignal(ctx, penID, 13, pos.x, pos.y, 0, 0);
    }
    if (g_nPenState[seq][penID] == PEN_STATE_PRESSED) SimulateMouseUp(0, ctx, 0, 0);
    // Ends a two-finger decision of PS_IsDualFinger, which otherwise would hold for the next
    // stroke as well.
    g_nPSState = 0;
    g_nPSCount = 0;
    LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6,
                   "  DClick, t0=%d, t1=%d, x0=%d, x1=%d, y0=%d, y1=%d, g_nIsClick0=%d, g_nIsClick1=%d, "
                   "g_nPenDownFlag=%d",
                   now, g_nLastTime[seq][penID], pos.x, g_pLastPos[seq][penID].x, pos.y, g_pLastPos[seq][penID].y,
                   g_nIsClick0, g_nIsClick1, g_nPenDownFlag[seq][penID]);
    if (isWorking && g_nPenDownFlag[seq][penID] == 1) {
      if (g_nDoubleClick == 1 && g_nIsClick0 == 1 && g_nIsClick1 == 1) {
        const int dt = now - g_nLastTime[seq][penID];
        const long long dx = absDiff(pos.x, g_pLastPos[seq][penID].x);
        const long long dy = absDiff(pos.y, g_pLastPos[seq][penID].y);
        LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6,
                       "    pixOffX=%d, pixOffY=%d, diffT=%d, diffX=%lld, diffY=%lld, g_DclickTime=%d, "
                       "g_DclickOffset=%d",
                       p, q, dt, dx, dy, g_DclickTime, g_DclickOffset);
        const int boardType2 = boardType;
        const int limit = (boardType2 <= 7 || boardType2 == 12) ? 2000 : 800;
        // Two taps this close in time and place are already recognised by the system as a double
        // click; simulating one too would double it.
        if (dt < g_DclickTime && dx <= static_cast<long long>(g_DclickOffset) * p &&
            dy <= static_cast<long long>(g_DclickOffset) * q) {
          LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "Let System to Do Dclick!");
        } else if (dt < limit && dx <= 6LL * p && dy <= 6LL * q) {
          // Covers taps too slow for the system. With g_DclickTime 500 and board type 0, a second
          // tap after 900 ms is under the limit of 2000 and counts if it lies within six pixels,
          // 204 units across at 34 per pixel.
          SimulateMouseDClick(1, ctx, pos.x, pos.y);
          g_pLastPos[seq][penID] = tagPoint{0, 0};
          g_nFirstDownPos[seq][penID] = tagPoint{0, 0};
          g_nFirstDownTime[seq][penID] = 0;
          g_nLastTime[seq][penID] = 0;
          g_nPenDownFlag[seq][penID] = 0;
          // With both verdicts cleared, a third quick tap starts a new pair instead of making
          // another double click.
          g_nIsClick0 = 0;
          g_nIsClick1 = 0;
          LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "    After SimulateMouseDClick, t0=%d, x0=%d, y0=%d", now,
                         pos.x, pos.y);
          ReleaseMTPenID(seq, penID);
          return;
        }
        LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "    Too Far or Too close, don't SimulateMouseDClick!");
      } else {
        LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "    Not click, don't SimulateMouseDClick!");
      }
      g_nPenDownFlag[seq][penID] = 0;
      // Kept for comparison with the next tap of the same pen id. The time is the pen's
      // g_nPenTime, not the moment of this release.
      g_pLastPos[seq][penID] = pos;
      g_nLastTime[seq][penID] = g_nPenTime[seq][penID];
      LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "    After PenLeftBoard, t0=%d, x0=%d, y0=%d",
                     g_nLastTime[seq][penID], pos.x, pos.y);
    } else {
      LogToDebugFile(DBG_PUB, "Pub_PenLeftBoard", 6, "    After PenLeftBoard, t0=%d, x0=%d, y0=%d, g_nIsClick0=%d",
                     g_nLastTime[seq][penID], pos.x, pos.y, g_nIsClick0);
    }
  }
  g_nPenDownFlag[seq][penID] = 0;
  // Comes last because the id can be given to another pen from here on.
  ReleaseMTPenID(seq, penID);
}

}  // namespace

namespace {

// Hold-test positions of the working pen's stroke.
int g_holdFirstTime = 0;
// One set serves all slots. It is rewritten by the first contact of each armed stroke and read by
// the later ones.
int g_holdFirstX = 0;
int g_holdFirstY = 0;

// The working pen's contact while its hold test applies (Armed or Holding,
// rightclick on, still inside the hold window): held long enough it becomes
// a right click, otherwise the position is kept and the pointer follows.
void workingPenHolds(const PointContext& ctx, int now) {
  const int seq = ctx.seq;
  // There is no timer: the right click comes with the first report after the 600 ms. Starting at
  // 1000, a point at 1600 still holds and one at 1601 clicks.
  if (now - g_holdFirstTime > 600) {
    SimulateMouseRight(1, ctx, ctx.x, ctx.y);
    // The slot now counts as right-clicked: workingPenContact ignores the rest of the stroke, and
    // releaseOnePen lets the right button go.
    Pub_SetHoldFlags(seq, -1, 0, 1, "held still for 600 ms: right click");
  } else {
    Pub_SetHoldFlags(seq, -1, 1, -1, "holding still");
    // Once the list is full, further positions are not kept, but the pointer still follows the
    // pen.
    if (g_nHoldNum < 199) g_pHoldPoints[g_nHoldNum++] = tagPoint{ctx.x, ctx.y};
    SimulateMouseMove(ctx, ctx.x, ctx.y);
  }
}

// The working pen's contact once it writes: the kept hold positions are
// replayed, then a press (button released) or a drag.
void workingPenWrites(const PointContext& ctx, int wx, int wy) {
  const int seq = ctx.seq;
  // Replayed before the current point, so the line begins where the pen landed and not at the edge
  // of the hold window.
  replayHold(ctx, ctx.penID, ctx.x, ctx.y, wx, wy, g_holdFirstX, g_holdFirstY, false);
  // Ends the hold test for the whole stroke: a pen that returns to its starting place goes on
  // writing.
  Pub_SetHoldFlags(seq, 0, 0, -1, "moved out of the hold window: writing");
  if (g_nPenState[seq][ctx.penID] == PEN_STATE_RELEASED)
    SimulateMouseDown(1, ctx, ctx.x, ctx.y);
  else
    SimulateMouseMove(ctx, ctx.x, ctx.y);
}

// A contact of the working pen, by the slot's hold state.
void workingPenContact(const PointContext& ctx, int wx, int wy, int now) {
  const int seq = ctx.seq;
  switch (Pub_HoldState(seq)) {
    case HoldState::RightClicked:
      return;  // the stroke already made its right click
    case HoldState::Armed:
      // The stroke's first point: the hold window is centred here.
      g_holdFirstTime = now;
      g_holdFirstX = ctx.x;
      g_holdFirstY = ctx.y;
      break;
    case HoldState::Holding:
    case HoldState::Off:
      break;
  }
  // Holding with the test ended (a PS board's two fingers) and Off write; the
  // window may also be empty (a rectangle without pixels).
  const bool inWindow = absDiff(g_holdFirstX, ctx.x) < wx && absDiff(g_holdFirstY, ctx.y) < wy;
  // A stroke's first point has distance 0 and so lies inside unless the window is empty. If right
  // clicks are switched off, the stroke writes from its first point.
  if (g_nRightClick == 1 && g_nNeedCheckRightKey[seq] == 1 && inWindow)
    workingPenHolds(ctx, now);
  else
    workingPenWrites(ctx, wx, wy);
}

}  // namespace

void ProcessIRData(PointContext& ctx) {
  const int seq = ctx.seq;
  const int comNo = ctx.comNo;
  const int penID = ctx.penID;
  const int penType = ctx.penType;
  const int absX = ctx.x, absY = ctx.y;
  if (seq < 0) return;
  if (!Pub_PenIndexOk("ProcessIRData", penID)) return;
  const tagConnectInfo& ci = *ctx.board;
  LogToDebugFile(DBG_PUB, "ProcessIRData", 6,
                 "    ProcessIRData(penID=%d, penType=%d, AbsX=%d, AbsY=%d, parm1=%d, parm2=%d), g_nWorkPenID:%d, "
                 "g_nRightKeyMode=%d, g_nHoldForRightKey=%d, g_nNeedCheckRightKey=%d, g_nHoldNum=%d, g_nAppState=%d, "
                 "Pub_GetPenNum=%d, g_nLastRoverTime=%d",
                 penID, penType, absX, absY, ctx.parm1, ctx.parm2, g_nWorkPenID, g_nRightKeyMode[seq],
                 g_nHoldForRightKey[seq], g_nNeedCheckRightKey[seq], g_nHoldNum, g_nAppState.load(), Pub_GetPenNum(seq),
                 g_nLastRoverTime);

  if (penType == PEN_UP) {
    // In state 8 one finger's up does not end the gesture; the release of all pens does, and it
    // evaluates the swipe there.
    if (g_nAppState != 8) Pub_PenLeftBoard(ctx, penID, 0, PENLEFT_IR_UP);
    if (Board_IsComposite(ci.boardType) && penID > 2) g_nIRStartFlag[penID - 2] = 0;
    return;
  }

  // A second finger cancels a hold.
  if (g_nHoldForRightKey[seq] == 1 && penType != PEN_ROVER && Pub_GetPenNum(seq) > 1) {
    LogToDebugFile(DBG_PUB, "ProcessIRData", 6, "    Begin double pen, don't simulate rightMouse!");
    // With the flags down, the working pen's next contact goes to workingPenWrites, which draws
    // the positions kept so far.
    Pub_SetHoldFlags(seq, 0, 0, 0, "a second finger");
  }

  // The hold window: three pixels (six on board type 9).
  int wx = 3 * unitsPerPixel(65536, ci.ActScreenX);
  int wy = 3 * unitsPerPixel(65536, ci.ActScreenY);
  // At 1920 by 1080 pixels the window reaches less than 102 units across and 180 down from the
  // first point, or 204 and 360 on this board type.
  if (ci.boardType == BOARD_LXCCD) {
    wx *= 2;
    wy *= 2;
  }
  const int now = Pub_GetCurrentTimeClick();
  const int mtID = g_nMTPenID[seq][penID];

  if (penType == PEN_CONTACT) {
    // A contact breaks the run of rover points, so earlier ones do not count towards a swipe.
    g_nNeedSimulateKey[seq] = 0;
    if (mtID == g_nWorkPenID) {
      workingPenContact(ctx, wx, wy, now);
      return;
    }
    // Another pen writes while the working pen's hold test is still open: the test is ended and
    // the kept positions are drawn before this pen's signal goes out.
    if (g_nNeedCheckRightKey[seq] == 1) {
      Pub_SetHoldFlags(seq, 0, 0, -1, "another pen writes");
      replayHold(ctx, penID, absX, absY, wx, wy, g_holdFirstX, g_holdFirstY, true);
    }
    APP_SendPenSignal(ctx, penID, 1, absX, absY, ctx.parm1, 0);
    return;
  }

  if (penType == PEN_ROVER) {
    // Positions kept during a hold belong to the gesture now and must not be drawn later.
    g_nHoldNum = 0;
    if (g_nRoverProcessMode == 1) {
      g_nAppState = 8;
      if (g_nRoverFlag == 2) {
        // The first rover point presses the middle button and the later ones drag with it, until
        // the release of all pens lets it go.
        if (!g_nIsMouseMiddleClicked) {
          SimulateMiddleClick(1);
          g_nIsMouseMiddleClicked = 1;
        } else {
          SimulateMouseMove(ctx, absX, absY);
        }
      } else if (g_nNeedSimulateKey[seq] != 0 && absDiff(absX, g_nStartPositionX[seq]) <= 999 &&
                 absDiff(absY, g_nStartPositionY[seq]) > 2500) {
        LogToDebugFile(DBG_PUB, "ProcessIRData", 6, "One-Scroll, (%d, %d) ->> (%d, %d)", g_nStartPositionX[seq],
                       g_nStartPositionY[seq], absX, absY);
        // From (30000, 30000) to (30500, 26000) the point moved 500 across and 4000 along y, to a
        // smaller y: wheel -1. Clearing the start makes this same point the next start below, so
        // one long drag scrolls repeatedly.
        SimulateMouseWheel(absY < g_nStartPositionY[seq] ? -1 : 1);
        g_nStartPositionX[seq] = g_nStartPositionY[seq] = 0;
        g_nEndPositionX[seq] = g_nEndPositionY[seq] = 0;
        g_nNeedSimulateKey[seq] = 0;
      }
      if (g_nStartPositionX[seq] == 0 && g_nStartPositionY[seq] == 0) {
        g_nStartPositionX[seq] = absX;
        g_nStartPositionY[seq] = absY;
        LogToDebugFile(DBG_PUB, "ProcessIRData", 6, "Begin Rover, (%d, %d)", absX, absY);
      } else {
        g_nEndPositionX[seq] = absX;
        g_nEndPositionY[seq] = absY;
      }
      // After a scroll the count restarts at 1 here, so a swipe needs at least two more points.
      ++g_nNeedSimulateKey[seq];
      return;
    }
    // The client application carries the gesture out as a drag in its rover mode.
    if (g_nPenState[seq][penID] == PEN_STATE_RELEASED) {
      // The client's status is changed before the press, so that the press already falls into its
      // rover mode.
      APP_EnterSpecialStatus(seq, 8, 0);
      MySleep(1);
      SimulateMouseDown(1, ctx, absX, absY);
    } else if (g_nAppState != 8) {
      // The pen was already drawing: all strokes are ended first, so the gesture does not continue
      // the line.
      Pub_PenLeftBoard(ctx, 0, 0, PENLEFT_ROVER_TO_APP);
      APP_EnterSpecialStatus(seq, 8, 0);
      MySleep(1);
      // The release above sets the working pen to 0 when no pen is left on a board, and the drag
      // needs one.
      g_nWorkPenID = 1;
      SimulateMouseDown(1, ctx, absX, absY);
    } else {
      SimulateMouseMove(ctx, absX, absY);
    }
  }
  (void)comNo;
}

// For callers that know just the board number; an unresolved board drops the point. Unlike
// Pub_PenLeftBoard it takes no lock, so the caller has to hold the pipeline mutex.
void ProcessIRData(int comNo, int penID, int penType, int absX, int absY, int parm1, int parm2, int parm3,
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
  ProcessIRData(ctx);
}

void Pub_PenLeftBoard(int comNo, int penID, int leftType, int position) {
  // From outside the pipeline the state is taken under the mutex: a receive
  // thread's release (position 0) polls for it every millisecond, the others
  // (disconnection, mode changes, the scan-data algorithm) wait for it.
  PipelineLock lock(position == PENLEFT_RECEIVE_THREAD ? PipelineLock::PollEveryMs : PipelineLock::Wait);
  PointContext ctx;
  if (!Pub_ResolveSlot(comNo, ctx)) return;
  Pub_PenLeftBoard(ctx, penID, leftType, position);
}

void Pub_PenLeftBoard(const PointContext& ctx, int penID, int leftType, int position) {
  // The overload above already holds the lock when it calls this one, so the code relies on
  // PipelineLock nesting within a thread.
  PipelineLock lock(position == PENLEFT_RECEIVE_THREAD ? PipelineLock::PollEveryMs : PipelineLock::Wait);
  if (ctx.seq < 0) return;
  // Pen 0 means all pens. That path also ends a rover gesture and can give up the working pen,
  // which releasing a single pen does not.
  if (penID == 0)
    releaseAllPens(ctx, position);
  else
    releaseOnePen(ctx, penID, leftType, position);
}
