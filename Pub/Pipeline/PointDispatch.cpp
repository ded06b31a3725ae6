#include "Pub/Pipeline/PointDispatch.h"

#include <cmath>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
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

int pixelOnMainScreen(int size, int v) {
  const double p = size / 65535.0 * v;
  if (!(p > -2147483649.0 && p < 2147483648.0)) return 0;
  return static_cast<int>(p);
}

// Statics of the entry, all under the pipeline mutex.
int startTime = 0;
bool startTimeSet = false;
int keyTime = 0;
int l_nRightTimes = 0;

// Touch input is off: holding any hotkey for more than 3000 ms arms the
// switch that the next release of all pens acts on.
void hotkeyHoldWhileTouchOff(int comNo, int X, int Y) {
  int keyNo = 0, side = 3, offX = 0, offY = 0, posX = 0, posY = 0;
  Pub_GetExpressKeyNo(comNo, X, Y, keyNo, side, offX, offY, posX, posY);
  if (side == 3) {
    g_nSwitchFlag = 0;
    keyTime = 0;
    return;
  }
  const int now = Pub_GetCurrentTimeClick();
  if (keyTime == 0) {
    keyTime = now;
  } else if (g_nSwitchFlag == 0 && now - keyTime > 3000) {
    g_nSwitchFlag = 1;
  }
}

void calibrationPoint(int comNo, int seq, int penID, int penType, int X, int Y, int parm1, int boardType,
                      int effectiveType) {
  if (penType == PEN_SIDE_BUTTON) {
    ++l_nRightTimes;
    if (l_nRightTimes > 4) PUB_SS.PostQuitCalibrate(comNo);
    LogToDebugFile(DBG_PUB, kFn, 6, "  RightDown!!! Quit Calibrate!!!!");
    return;
  }
  l_nRightTimes = 0;
  if (penType != PEN_CONTACT) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 5");
    return;
  }
  if (g_nCurrentSeqNo == -1) {
    g_nCurrentSeqNo = seq;
  } else if (g_nCurrentSeqNo != seq) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 6");
    return;
  }
  PUB_SS.PostGetCalibratePoint(effectiveType, X, Y);
  if (effectiveType == BOARD_PS) g_nPSTotalValue += parm1;
  ++g_nPSTotolPoints;
  LogToDebugFile(DBG_PUB, kFn, 6,
                 "Pub_ProcessCursorData(comNo=%d, penID=%d) Normal End!! Calibrate Mode!! boardType=%d, "
                 "g_nCurrentSeqNo=%d\n",
                 comNo, penID, boardType, g_nCurrentSeqNo);
}

void testPoint(int comNo, int seq, int penID, int mtID, int penType, int X, int Y, int parm1, int parm2, int parm3,
               int parm4, int boardType, int effectiveType) {
  tagPoint mapped{0, 0};
  const int r = Pub_MapWBToAbsulate(comNo, penID, penType, tagPoint{X, Y}, mapped);
  if (r != 0 && r != 2) mapped = tagPoint{0, 0};
  const int inHotkey = r == 3 ? 1 : 0;
  const int pixX = pixelOnMainScreen(g_nMainScreenX, mapped.x);
  const int pixY = pixelOnMainScreen(g_nMainScreenY, mapped.y);
  PS_IsDualFinger(seq, penType, parm1, mapped.x, mapped.y);
  if (penType == PEN_UP) {
    if (penID < PUB_UPTIMES_NUM)
      ++g_nUpTimes[penID];
    else
      LogToDebugFile(DBG_PUB, kFn, 3, "pen id %d has no up-count entry (0..%d), not counted", penID,
                     PUB_UPTIMES_NUM - 1);
    if (g_nPenDownFlag[seq][penID] == 1) Pub_PenLeftBoard(comNo, penID, 1, PENLEFT_TEST_UP);
  } else if (penID < PUB_UPTIMES_NUM) {
    g_nUpTimes[penID] = 0;
  }
  LogToDebugFile(DBG_PUB, kFn, 6,
                 "  Send to Test program(comNo=%d, boardType=%d, penID=%d, (OrgX=%d ,OrgY=%d) (pixX=%d, pixY=%d), "
                 "penType=%d, parm1=%d)",
                 comNo, boardType, penID, X, Y, pixX, pixY, penType, parm1);
  const tagTestPointInfo info{penID, mtID, X, Y, pixX, pixY, penType, inHotkey, parm1, parm2, parm3, parm4};
  PUB_SS.PostGetTestPoint(comNo, effectiveType, info);
}

// The desktop output of one point. Returns having done everything but the
// final log line.
void desktopPoint(int comNo, int seq, int penID, int mtID, int penType, int X, int Y, int parm1, int parm2,
                  int parm3, int parm4, const tagConnectInfo& ci, int effectiveType, int now) {
  g_nPenWorkTime[seq][penID] = now;
  tagPoint mapped{0, 0};
  const int r = Pub_MapWBToAbsulate(comNo, penID, penType, tagPoint{X, Y}, mapped);
  if (g_nWorkPenID == 0 && penType != PEN_UP) {
    g_nWorkPenID = mtID;
    LogToDebugFile(DBG_PUB, kFn, 6, "  Set as MainID:%d", g_nWorkPenID);
    APP_SwitchToPen(seq, mapped.x, mapped.y);
  }
  LogToDebugFile(DBG_PUB, kFn, 6, "  Pub_MapWBToAbsulate ret=%d(%d, %d), boardType=%d", r, mapped.x, mapped.y,
                 effectiveType);
  if (r != 0) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 11");
    return;
  }

  // Pens that stopped reporting while another pen goes on are released.
  int timeout = 120;
  if (effectiveType == BOARD_CCD) timeout = 60;
  if (Board_IsComposite(ci.boardType) || effectiveType == BOARD_IR_MULTI || ci.connectType == 3) timeout = 100;
  for (int i = 1; i < PUB_MAX_PEN_NUM; ++i) {
    if (i == penID || g_nPenLeftBoard[seq][i] != 0 || g_nAppState == 8) continue;
    if (now - g_nPenWorkTime[seq][i] > timeout) Pub_PenLeftBoard(comNo, i, 0, PENLEFT_SILENT);
  }

  if (g_nEMIRTogether == 1) {
    const bool emRecent = Board_IsComposite(ci.boardType) &&
                          (now - g_nEMDataTime[1] <= 59 || now - g_nEMDataTime[2] <= 59);
    g_nEMStartFlag = emRecent ? 1 : 0;
  }

  if (penType != PEN_UP) g_pPenPos[seq][penID] = mapped;
  if (penType == PEN_CONTACT && mtID == g_nWorkPenID && g_nPenState[seq][penID] == PEN_STATE_RELEASED) {
    g_nFirstDownPos[seq][penID] = mapped;
    g_nFirstDownTime[seq][penID] = now;
  }

  // Several fingers close together on an IR board make one rover gesture.
  if (penType == PEN_CONTACT && (effectiveType == BOARD_IR || effectiveType == BOARD_IR_MULTI || effectiveType == BOARD_IR_MULTI2)) {
    const int s = Pub_IsVeryClose(seq, penID, mapped.x, mapped.y);
    if (s == 1) {
      penType = 8;
      LogToDebugFile(DBG_PUB, kFn, 6, "    MultiPen very close, set to ROVER!!!, penID=%d, l_preAbsX=%d, l_preAbsY=%d",
                     penID, l_preAbsX, l_preAbsY);
      if (mtID != g_nWorkPenID) penID = GetPenID(g_nWorkPenID);
      if (l_preAbsX == 0 && l_preAbsY == 0) {
        l_preAbsX = mapped.x;
        l_preAbsY = mapped.y;
      } else {
        l_preAbsX = static_cast<int>((static_cast<long long>(mapped.x) + l_preAbsX) / 2);
        l_preAbsY = static_cast<int>((static_cast<long long>(mapped.y) + l_preAbsY) / 2);
      }
      ++l_totalRoverPoints;
      if (l_totalRoverPoints <= 3) return;
      mapped = tagPoint{l_preAbsX, l_preAbsY};
      l_totalRoverPoints = 0;
    } else if (s == 2) {
      return;
    } else {
      for (int pen = 1; pen <= 3; ++pen) {
        const int held = g_nRoverHoldNum[seq][pen];
        for (int k = 0; k < held && k < PUB_ROVER_HOLD_MAX; ++k) {
          const tagPoint p = g_pRoverHoldPoints[seq][pen][k];
          ProcessIRData(comNo, pen, 1, p.x, p.y, parm1, parm2, parm3, parm4);
        }
        g_nRoverHoldNum[seq][pen] = 0;
      }
    }
  }

  if (isIRType(effectiveType))
    ProcessIRData(comNo, penID, penType, mapped.x, mapped.y, parm1, parm2, parm3, parm4);
  else if (isEMType(effectiveType))
    ProcessEMData(comNo, penID, penType, mapped.x, mapped.y, parm1, parm2, parm3, parm4);
}

}  // namespace

void Pub_ProcessCursorData(int comNo, int penID, int penType, int X, int Y, int parm1, int parm2, int parm3,
                           int parm4) {
  PipelineLock lock(PipelineLock::TryOnce);
  if (!lock.held()) return;  // busy: the point is lost

  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 1");
    return;
  }
  if (penID <= 0) {
    LogToDebugFile(DBG_PUB, kFn, 6, "Return 2");
    return;
  }
  const tagConnectInfo& ci = g_cPool.m_stConnectInfo[seq];
  const int boardType = ci.boardType;
  if (g_nDualMode == 1 && (boardType == BOARD_EM || boardType == BOARD_EM2) && (ci.ActScreenStartX != 0 || ci.ActScreenStartY != 0))
    penID += 2;
  if (!Pub_PenIndexOk(kFn, penID)) return;

  tagCalMapInfo cal{};
  g_cPool.GetCalInfo(seq, cal);
  LogToDebugFile(DBG_PUB, kFn, 6,
                 "Pub_ProcessCursorData(seq=%d, comNo=%d, penID=%d, penType=%d, Xpos=%d, Ypos=%d, parm1=%d, parm2=%d) "
                 "status=%d, CalibrateOK=%d, g_nWorkPenID=%d, g_nEMIRPenFlag=%d, g_nEMIRFlag=%d, g_nEnableTouch=%d, "
                 "g_nIRDataNum=%d",
                 seq, comNo, penID, penType, X, Y, parm1, parm2, ci.comStatus, cal.IsCalibrateOK, g_nWorkPenID,
                 g_nEMIRPenFlag, g_nEMIRFlag, g_nEnableTouch.load(), penID < PUB_IRDATA_PENS ? g_nIRDataNum[penID] : 0);

  if (g_nEnableTouch == 0) {
    hotkeyHoldWhileTouchOff(comNo, X, Y);
    return;
  }

  keyTime = 0;
  int now = Pub_GetCurrentTimeClick();
  ++g_nPointCount[seq];
  if (!startTimeSet) {
    startTime = now;
    startTimeSet = true;
  }
  if (now - startTime > 1999) {
    LogToDebugFile(DBG_PUB, kFn, 4, "  Points in 2 seconds = (%d, %d, %d, %d, %d)", g_nPointCount[0],
                   g_nPointCount[1], g_nPointCount[2], g_nPointCount[3], g_nPointCount[4]);
    for (int& n : g_nPointCount) n = 0;
    startTime = now;
  }

  if ((penType == PEN_ERASER || penType == PEN_ROVER || penType == PEN_TRAY) && penID != 1) penID = 1;

  int effectiveType = boardType;
  if (Board_IsComposite(boardType)) {
    if (Pub_ArbitrateCompositePoint(lock, seq, comNo, penID, penType, X, Y, parm1, parm2, parm3, parm4,
                                    effectiveType) == CompositeStep::End)
      return;
    if (!Pub_PenIndexOk(kFn, penID)) return;
    now = Pub_GetCurrentTimeClick();
  }

  if (effectiveType != BOARD_IR && IsDataJump(seq, penID, penType, X, Y) == 1) {
    LogToDebugFile(DBG_PUB, kFn, 6, "  DATA JUMP!!!!!!!!!   ABANDON！！！！！");
    return;
  }
  if (effectiveType == BOARD_IR && penType == PEN_UP && g_nPenLeftBoard[seq][penID] == 1) return;

  if (g_nManufacture == 10 && g_nSupportOEMSoftware == 1 && boardType == BOARD_EM &&
      (ci.baudrate == 115200 || ci.baudrate == 0))
    penID = penID == 1 ? 2 : 1;

  g_nPenLeftBoard[seq][penID] = 0;
  GiveMTPenID(seq, effectiveType, penID);
  const int mtID = g_nMTPenID[seq][penID];

  const int status = ci.comStatus;
  if (status == BOARD_STATUS_CALIBRATING) {
    calibrationPoint(comNo, seq, penID, penType, X, Y, parm1, boardType, effectiveType);
    return;
  }
  if (status == BOARD_STATUS_LINEAR_TEST) {
    PUB_SS.PostGetOriginData(effectiveType, X, Y);
    return;
  }

  // Steps common to the test page and the desktop.
  if (penType == PEN_CONTACT && boardType != BOARD_EM && boardType != BOARD_PS && boardType != BOARD_EMIR && boardType != BOARD_EM2 && boardType != BOARD_NEW_EMIR) {
    tagPoint pt{X, Y};
    Pub_SmoothPoints(effectiveType, mtID, pt);
    X = pt.x;
    Y = pt.y;
    LogToDebugFile(DBG_PUB, kFn, 6, "  After Smooth(MTID=%d, g_nPHDLevel=(%d, %d)(%d, %d) )", mtID, g_nPHDLevel,
                   g_nCurrentSmoothNum[mtID], X, Y);
    if (X <= 0 && Y <= 0) return;
  }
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
  if (penType == PEN_CONTACT) {
    g_nPenTime[seq][penID] = now;
    g_nPenDownFlag[seq][penID] = 1;
    g_nPenDownPos[seq][penID] = tagPoint{X, Y};
  }

  if (status == BOARD_STATUS_TESTING) {
    testPoint(comNo, seq, penID, mtID, penType, X, Y, parm1, parm2, parm3, parm4, boardType, effectiveType);
    return;
  }
  if (cal.IsCalibrateOK == 0) return;
  desktopPoint(comNo, seq, penID, mtID, penType, X, Y, parm1, parm2, parm3, parm4, ci, effectiveType, now);
  lock.unlock();
  LogToDebugFile(DBG_PUB, kFn, 6, "Pub_ProcessCursorData(comNo=%d, penID=%d) Normal End!!\n", comNo, penID);
}

// ---- Mode operations ------------------------------------------------------
// They run on the GUI thread and change the state words under the pipeline
// mutex, so a point in flight sees the old state or the new one, whole.

void Pub_StartTestMode(int) {
  PipelineLock lock(PipelineLock::Wait);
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
    Pub_PenLeftBoard(comNo, 0, 0, PENLEFT_END_TEST);
    g_cPool.m_stConnectInfo[seq].comStatus = BOARD_STATUS_NORMAL;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_EndTestMode(seq=%d, ComNo=%d)!!!!", seq, comNo);
  }
}

int Pub_StartCalibrate(int comNo) {
  PipelineLock lock(PipelineLock::Wait);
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
  if (g_cPool.m_stConnectInfo[seq].boardType == BOARD_PS && g_nPSTotolPoints > 100) {
    g_nThreshold = g_nPSTotalValue / g_nPSTotolPoints;
    g_nPSTotalValue = 0;
    g_nPSTotolPoints = 0;
  }
}

int Pub_StartLinearTest(int comNo) {
  PipelineLock lock(PipelineLock::Wait);
  const int seq = g_cPool.GetSeq(comNo);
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
