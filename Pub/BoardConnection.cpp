/*
 * Sets up the shared board state and handles a board's arrival and departure. PubInit marks which
 * stored calibration entries hold data and clears the shared pen slots. Pub_BoardConnected then
 * completes the board's records, adds them to g_cPool and, under PipelineLock, finds the slot by
 * comNo, picks calibration points, clears the slot's pen state and chooses its screen.
 * Pub_BoardDisconnected undoes the link between slot and calibration entry and removes the board.
 * Both post their signal to PUB_SS after the lock is released, and a departure also calls one
 * registered observer.
 */
#include "Pub/BoardConnection.h"

#include <cstring>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Pub/PubSignals.h"

namespace {

// Guards only g_disconnectObserver; pipeline state has its own lock, PipelineLock.
std::mutex g_observerMutex;
std::function<void(int)> g_disconnectObserver;

// Returns a copy, so the caller runs the observer with g_observerMutex free, and an observer may
// itself call Pub_SetDisconnectObserver without deadlock.
std::function<void(int)> disconnectObserver() {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  return g_disconnectObserver;
}

constexpr const char* kConnected = "Pub_BoardConnected";

// A fixed-size text field as a terminated string (the field need not be
// terminated when it is full).
template <size_t N>
struct Text {
  // One byte more than the field, so that a field filled to its last byte still gets a terminator.
  char s[N + 1];
  explicit Text(const char (&field)[N]) {
    memcpy(s, field, N);
    s[N] = '\0';
  }
};

// The board's serial number begins with the remembered one (longer than 5
// characters).
bool snPrefixMatches(const char (&remembered)[BOARD_SN_LEN], const char* boardSN) {
  const Text<BOARD_SN_LEN> r(remembered);
  const size_t len = strlen(r.s);
  // The length test comes first because strncmp over zero characters reports equality: an empty
  // remembered serial would match every board. "ABC123" matches "ABC12345", while the five
  // characters "ABC12" match nothing.
  return len > 5 && strncmp(boardSN, r.s, len) == 0;
}

// Unlinks the entry from any slot (seq -1) and derives used from its points. Only x is looked at:
// points (0,500) and (0,0) leave used at 0, while one point (120,0) sets it to 1.
void markUsed(tagBoardCalInfo& entry) {
  entry.seq = -1;
  entry.used = 0;
  for (const tagPoint& p : entry.points) {
    if (p.x != 0) {
      entry.used = 1;
      break;
    }
  }
}

// Logs the three records as they stand at the call, so changes made later in Pub_BoardConnected
// don't show. Text fields go through Text because %s needs a terminator.
void logRecords(const tagConnectInfo& info, const tagHotKeyInfo& hotkey, const tagFreqInfo& freq) {
  const char* f = kConnected;
  LogToDebugFile(DBG_PUB, f, 6, "  CONNECTINFO:");
  LogToDebugFile(DBG_PUB, f, 6, "      comNo:%d", info.comNo);
  LogToDebugFile(DBG_PUB, f, 6, "      baudrate:%d", info.baudrate);
  LogToDebugFile(DBG_PUB, f, 6, "      boardType:%d", info.boardType);
  LogToDebugFile(DBG_PUB, f, 6, "      connectType:%d", info.connectType);
  LogToDebugFile(DBG_PUB, f, 6, "      subType:%d", info.subType);
  LogToDebugFile(DBG_PUB, f, 6, "      calibrateFlag:%d", info.calibrateFlag);
  LogToDebugFile(DBG_PUB, f, 6, "      comStatus:%d", info.comStatus);
  LogToDebugFile(DBG_PUB, f, 6, "      firmwareType:%d.%d.%d.%d", info.firmwareType[0], info.firmwareType[1],
                 info.firmwareType[2], info.firmwareType[3]);
  const uint8_t* v = info.firmwareVersion;
  LogToDebugFile(DBG_PUB, f, 6, "      firmwareVersion:%02X.%02X.%02X.%02X.%02X.%02X.%02X.%02X", v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6], v[7]);
  LogToDebugFile(DBG_PUB, f, 6, "      SN:[%s]", Text<sizeof info.SN>(info.SN).s);
  LogToDebugFile(DBG_PUB, f, 6, "      CalibratePoints:%d", info.CalibratePoints);
  LogToDebugFile(DBG_PUB, f, 6, "      CalibrateOffset:%d", info.CalibrateOffset);
  LogToDebugFile(DBG_PUB, f, 6, "      CalibrateJump:%d", info.CalibrateJump);
  LogToDebugFile(DBG_PUB, f, 6, "      ActScreenX:%d, ActScreenY:%d", info.ActScreenX, info.ActScreenY);
  LogToDebugFile(DBG_PUB, f, 6, "      ActScreenStartX:%d, ActScreenStartY:%d", info.ActScreenStartX,
                 info.ActScreenStartY);
  LogToDebugFile(DBG_PUB, f, 6, "      hThread:%ld, hDevice:%d, nStatus:%d", static_cast<long>(info.hThread),
                 info.hDevice, info.nStatus);
  LogToDebugFile(DBG_PUB, f, 6, "      sDeviceName:%s", Text<sizeof info.sDeviceName>(info.sDeviceName).s);
  LogToDebugFile(DBG_PUB, f, 6, "      nPara1:%d, nPara2:%d, nPara3:%d, nPara4:%d", info.nPara1, info.nPara2,
                 info.nPara3, info.nPara4);
  LogToDebugFile(DBG_PUB, f, 6, "      FlashUsedTimes:%d", info.FlashUsedTimes);
  LogToDebugFile(DBG_PUB, f, 6, "      touchprotocol:%d", info.touchprotocol);
  LogToDebugFile(DBG_PUB, f, 6, "  HOTKEYINFO:");
  LogToDebugFile(DBG_PUB, f, 6, "      expressKey:%d", hotkey.expressKey);
  LogToDebugFile(DBG_PUB, f, 6, "      CheckKey:%d", hotkey.CheckKey);
  LogToDebugFile(DBG_PUB, f, 6, "      nKeyType:%d", hotkey.nKeyType);
  LogToDebugFile(DBG_PUB, f, 6, "      nKeyNum:%d", hotkey.nKeyNum);
  LogToDebugFile(DBG_PUB, f, 6, "      nHasLeftKey:%d", hotkey.nHasLeftKey);
  LogToDebugFile(DBG_PUB, f, 6, "      nHasRightKey:%d", hotkey.nHasRightKey);
  LogToDebugFile(DBG_PUB, f, 6, "      nHasLevelKey:%d", hotkey.nHasLevelKey);
  LogToDebugFile(DBG_PUB, f, 6, "      nHeight:%d", hotkey.nHeight);
  LogToDebugFile(DBG_PUB, f, 6, "      nWidth:%d", hotkey.nWidth);
  LogToDebugFile(DBG_PUB, f, 6, "      nInterval:%d", hotkey.nInterval);
  LogToDebugFile(DBG_PUB, f, 6, "  FREQINFO:");
// The label is made from the field name itself, so the logged name and the value read cannot drift
// apart.
#define TESSALY_LOG_FREQ(name) LogToDebugFile(DBG_PUB, f, 6, "      " #name ":%d", freq.name)
  TESSALY_LOG_FREQ(nFREQ_PENUP_MIN);
  TESSALY_LOG_FREQ(nFREQ_PENUP_MAX);
  TESSALY_LOG_FREQ(nFREQ_PENDOWN_MIN);
  TESSALY_LOG_FREQ(nFREQ_PENDOWN_MAX);
  TESSALY_LOG_FREQ(nFREQ_PENRIGHT_MIN);
  TESSALY_LOG_FREQ(nFREQ_PENRIGHT_MAX);
  TESSALY_LOG_FREQ(nFREQ_RESERVED_MIN);
  TESSALY_LOG_FREQ(nFREQ_ERASER_MIN);
  TESSALY_LOG_FREQ(nFREQ_ERASER_MAX);
  TESSALY_LOG_FREQ(nFREQ_PAIBIL_MIN);
  TESSALY_LOG_FREQ(nFREQ_PAIBIL_MAX);
  TESSALY_LOG_FREQ(nFREQ_PAIBIH_MIN);
  TESSALY_LOG_FREQ(nFREQ_PAIBIH_MAX);
  TESSALY_LOG_FREQ(nFREQ_PAIBIUP_MIN);
  TESSALY_LOG_FREQ(nFREQ_PAIBIUP_MAX);
  TESSALY_LOG_FREQ(nFREQ_PENUP_MIN2);
  TESSALY_LOG_FREQ(nFREQ_PENUP_MAX2);
  TESSALY_LOG_FREQ(nFREQ_PENDOWN_MIN2);
  TESSALY_LOG_FREQ(nFREQ_PENDOWN_MAX2);
  TESSALY_LOG_FREQ(nFREQ_PENRIGHT_MIN2);
  TESSALY_LOG_FREQ(nFREQ_PENRIGHT_MAX2);
  TESSALY_LOG_FREQ(nFREQ_RESERVED_MIN2);
#undef TESSALY_LOG_FREQ
}

// The pipeline state of a slot (and what all boards share) back to "no pen".
void resetSlotState(int seq) {
  // seq is used as an index unchecked, so the caller must have found it valid, and must hold
  // PipelineLock because the points of other boards use part of this state.
  for (int j = 0; j < PUB_MAX_PEN_NUM; ++j) {
    g_nPenWorkTime[seq][j] = 0;
    g_pPenPos[seq][j] = tagPoint{0, 0};
    g_nPenTime[seq][j] = 0;
    g_nPenDownFlag[seq][j] = 0;
    g_nPenDownPos[seq][j] = tagPoint{0, 0};
    g_pLastPos[seq][j] = tagPoint{0, 0};
    g_nLastTime[seq][j] = 0;
    g_nFirstDownPos[seq][j] = tagPoint{0, 0};
    g_nFirstDownTime[seq][j] = 0;
    g_nMTPenID[seq][j] = 0;
    g_nRoverHoldNum[seq][j] = 0;
    g_nPenLeftBoard[seq][j] = 1;
    g_nPenState[seq][j] = PEN_STATE_RELEASED;
    // Indexed by pen alone, with no slot: connecting one board clears this flag for all boards.
    g_nIRStartFlag[j] = 0;
  }
  g_nEMStartFlag = 0;
  g_nWorkPenID = 0;
  Pub_SetHoldFlags(seq, 1, 0, 0, "board connected");
  g_nNeedARightKey[seq] = 0;
  g_nCalibrateTime[seq] = 0;
  g_nHoldNum = 0;
  g_nNeedSimulateKey[seq] = 0;
  g_nStartPositionX[seq] = 0;
  g_nEndPositionX[seq] = 0;
  g_nStartPositionY[seq] = 0;
  g_nEndPositionY[seq] = 0;
  // The two sample buffers are sized by their own constants, not by PUB_MAX_PEN_NUM, and so need
  // loops of their own.
  for (int i = 0; i < PUB_IRDATA_PENS; ++i) g_nIRDataNum[i] = 0;
  for (int i = 0; i < PUB_EMDATA_PENS; ++i) {
    g_nEMDataTime[i] = 0;
    g_nEMDataX[i] = 0;
    g_nEMDataY[i] = 0;
  }
  g_nIRDataSeq = 0;
}

}  // namespace

void PubInit(PubInitRun run) {
  GetOSVersion();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "%s", g_strCurOsInfo.toLocal8Bit().constData());
  tagResolution maxResolution{0, 0};
  Pub_GetMaxResolution(maxResolution);
  Pub_ConfigWin8CloneMode();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "max resolution: width[%d], height[%d]", maxResolution.width,
                 maxResolution.height);
  g_nCanWriteFlash = 0;
  char version[20] = {0};
  char built[64] = {0};
  Pub_GetDriverVersion(built);
  // Cuts a longer version text to 19 characters plus the terminator.
  snprintf(version, sizeof version, "%s", built);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Driver version:%s", version);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "g_nManufacture=%d, g_nLanguage=%d, g_nSupportOEMBoard=%d, g_nSupportOEMSoftware=%d, g_nHotKeyFlag=%d",
                 g_nManufacture, g_nLanguage, g_nSupportOEMBoard, g_nSupportOEMSoftware, g_strForceKey.hotkeyFlag);
  {
    PipelineLock lock(PipelineLock::Wait);
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
      // Every pen starts as away from the board, the same value that resetSlotState gives a slot
      // on connection.
      for (int j = 0; j < PUB_MAX_PEN_NUM; ++j) g_nPenLeftBoard[i][j] = 1;
      markUsed(g_stBoardCalInfo[i]);
      markUsed(g_stAutoCalInfo[i]);
    }
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
      if (g_stBoardCalInfo[i].used == 1)
        LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Seq %d, (%s) has Cal Info!", i,
                       Text<BOARD_SN_LEN>(g_stBoardCalInfo[i].SN).s);
      if (g_stAutoCalInfo[i].used == 1)
        LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Seq %d, (%s) has Cal Info!", i,
                       Text<BOARD_SN_LEN>(g_stAutoCalInfo[i].SN).s);
    }
    // Only the startup run resets the whole thread table; any other run takes the narrower call.
    if (run == PubInitRun::Startup) {
      VOS_ResetThreadTable();
    } else {
      VOS_ClearFreeThreadEntries();
    }
    for (int& slot : g_nMTPenSlot) slot = 0;
    g_DclickTime = 0;
    g_DclickOffset = 0;
  }
  // The total matters beyond the log: at 2, Pub_BoardConnected accepts a 14-character serial for
  // the calibration lookup, where it otherwise asks for 15.
  if (g_nDualMode == 3) g_nTotalConnectNum = 2;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "g_nDualMode=%d, g_nTotalConnectNum=%d", g_nDualMode, g_nTotalConnectNum);
}

// The records are passed by value, so the edits below leave the caller's copies alone. Returns 0
// on success, or -1 when the pool refuses the board or its slot is already gone.
int Pub_BoardConnected(tagConnectInfo info, tagHotKeyInfo hotkey, tagFreqInfo freq) {
  LogToDebugFile(DBG_PUB, kConnected, 6,
                 "Pub_BoardConnected!!!! g_nEnableMT=%d, g_nHotKeyFlag=%d, g_nShowTouchMenu=%d, g_nEnableTouch=%d",
                 g_nEnableMT, g_strForceKey.hotkeyFlag, g_nShowTouchMenu, g_nEnableTouch.load());
  // Gets a pointer to the local record, and runs before logging and pooling so that both see
  // whatever it sets.
  SetForceHotkeyInfo(&hotkey, info.boardType);
  info.nNewCalibrate = 0;
  {
    // The serial field need not be terminated: trimmed as a bounded copy.
    Text<sizeof info.SN> sn(info.SN);
    trim(sn.s);
    // Clearing first removes the tail of the old text: if trimming takes a serial from 14
    // characters to 12, the last two bytes become zero. Later comparisons then see only the
    // trimmed serial.
    memset(info.SN, 0, sizeof info.SN);
    memcpy(info.SN, sn.s, strlen(sn.s));
  }
  logRecords(info, hotkey, freq);

  // Both flags start from zero whatever the caller passed. The two tests below are independent, so
  // one board type may set both.
  info.nIsEMIR = 0;
  info.nCheckPPT = 0;
  {
    PipelineLock lock(PipelineLock::Wait);
    g_nEMIRPenFlag = -1;
  }
  if (Board_IsComposite(info.boardType)) info.nIsEMIR = 1;
  if (info.boardType == BOARD_IR || info.boardType == BOARD_PS || info.boardType == BOARD_EMIR || info.boardType == BOARD_IR_MULTI ||
      info.boardType == BOARD_NEW_EMIR)
    info.nCheckPPT = 1;
  // Applied after logRecords, so the log shows the key values from before this override, while the
  // pool gets the overridden ones.
  if (hotkey.expressKey == 16) {
    hotkey.CheckKey = 0;
    hotkey.nKeyType = 1;
  }
  if (g_cPool.AddToPool(info, hotkey, freq) == -1) return -1;

  const Text<sizeof info.SN> boardSN(info.SN);
  const size_t snLen = strlen(boardSN.s);
  int seq = -1;
  int needSaveAndSet = 1;
  {
    // Runs on the scan thread while other boards' points are processed: the
    // slot's state and the state all boards share are reset under the
    // pipeline mutex, waiting for it.
    PipelineLock lock(PipelineLock::Wait);
    // Looked up under the same lock that Pub_BoardDisconnected holds to remove a board, so seq
    // stays this board's slot until the block ends.
    seq = g_cPool.GetSeq(info.comNo);
    if (seq < 0) return -1;  // left again at once
    // Starts as all zeros, and zeros are what SetCalInfo receives when no stored calibration is
    // found.
    tagPoint points[CALIBRATE_POINT_NUM] = {};
    g_nPointCount[seq] = 0;

    // Both conditions are needed: comNo 600 with FlashUsedTimes 0 takes this branch, but with
    // FlashUsedTimes -1 it goes on to the serial number test.
    if (info.comNo > 599 && info.FlashUsedTimes >= 0) {
      // The board keeps its calibration in its flash; the HID connection
      // applies it after this returns.
      needSaveAndSet = info.boardType == BOARD_NEW_EMIR_EM ? 1 : 0;
    } else if ((g_nTotalConnectNum == 2 && snLen >= 14 && strcmp(boardSN.s, "00000000000000") != 0) ||
               snLen >= 15) {
      // Set even when no entry matches below; the points then stay zero, without falling back to
      // g_pCalibratePoints.
      needSaveAndSet = 0;
      for (int i = 0; i < CALIBRATE_PRESET_NUM; ++i) {
        const Text<BOARD_SN_LEN> entrySN(g_stAutoCalInfo[i].SN);
        // The whole serial must match here, unlike the prefix rule used for screens and positions.
        if (strcmp(entrySN.s, boardSN.s) != 0) continue;
        // Ties the entry to the slot; Pub_BoardDisconnected finds it by this number and sets it
        // back to -1.
        g_stAutoCalInfo[i].seq = seq;
        memcpy(points, g_stAutoCalInfo[i].points, sizeof points);
        LogToDebugFile(DBG_PUB, kConnected, 6, "   Found Cal Info(seq=%d, SN=%s)", i, entrySN.s);
        break;
      }
    }
    g_cPool.m_stConnectInfo[seq].needSaveAndSet = needSaveAndSet;
    if (needSaveAndSet == 1) {
      const int set = GetCalibrateSeq(g_cPool.m_stConnectInfo[seq]);
      // A set number out of range leaves the points at zero instead of reading past the table.
      if (set >= 0 && set < CALIBRATE_SET_NUM) memcpy(points, g_pCalibratePoints[set], sizeof points);
    }

    resetSlotState(seq);

    // The main screen is the default; the sub-screen branch below may replace it when a remembered
    // serial matches.
    Pub_SetMainScreenParm(info.comNo);
    if (g_nDualMode == 3) {
      for (int i = 0; i < 2; ++i) {
        if (snPrefixMatches(g_stBoardPos[i].SN, boardSN.s)) {
          // The first matching entry wins. Without a match, mapType keeps the value it had in the
          // pool.
          g_cPool.m_stConnectInfo[seq].mapType = g_stBoardPos[i].position;
          break;
        }
      }
    } else if (g_nSubScreenX != 0 || g_nSubScreenY != 0) {
      for (int i = 0; i < 2; ++i) {
        if (!snPrefixMatches(g_stBoardScr[i].SN, boardSN.s)) continue;
        if (g_stBoardScr[i].position == 1)
          Pub_SetMainScreenParm(info.comNo);
        else
          Pub_SetScreenParm(info.comNo, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);
        break;
      }
    }
    g_cPool.SetCalInfo(seq, CALIBRATE_POINT_NUM, points);
  }

  PUB_SS.PostConnected(info.comNo);

  tagCalMapInfo cal{};
  g_cPool.GetCalInfo(seq, cal);
  int mt[10];
  {
    // The ids are copied under a short lock so that the log call runs without holding up the
    // pipeline.
    PipelineLock lock(PipelineLock::Wait);
    for (int j = 0; j < 10; ++j) mt[j] = g_nMTPenID[seq][j];
  }
  LogToDebugFile(DBG_PUB, kConnected, 6,
                 "At the end, IsCalibrateOK:%d, needSaveAndSet=%d, g_nMTPenID=(%d, %d, %d, %d, %d, %d, %d, %d, %d, %d)",
                 cal.IsCalibrateOK, needSaveAndSet, mt[0], mt[1], mt[2], mt[3], mt[4], mt[5], mt[6], mt[7], mt[8],
                 mt[9]);
  return 0;
}

int Pub_BoardDisconnected(int comNo) {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_BoardDisconnected(%d)!!!!", comNo);
  // Called while the board is still in the pool and before this function takes the lock. It also
  // runs for a comNo that turns out to have no slot.
  Pub_PenLeftBoard(comNo, 0, 0, PENLEFT_DISCONNECTED);
  {
    PipelineLock lock(PipelineLock::Wait);
    const int seq = g_cPool.GetSeq(comNo);
    // An unknown comNo ends here, so neither the signal nor the observer is triggered for it.
    if (seq < 0) return -1;
    for (tagBoardCalInfo& entry : g_stAutoCalInfo)
      if (entry.seq == seq) entry.seq = -1;
    g_cPool.RemoveFromPool(comNo);
  }
  PUB_SS.PostDisonnected(comNo);
  const std::function<void(int)> observer = disconnectObserver();
  // The test is needed because calling an empty std::function throws. The observer runs on the
  // disconnecting thread, after the board has left the pool.
  if (observer) observer(comNo);
  return 0;
}

// Replaces the single observer; an empty function turns it off. A disconnection that has already
// taken its copy may still call the old observer after this returns, so what that one uses must
// live on.
void Pub_SetDisconnectObserver(std::function<void(int comNo)> observer) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  g_disconnectObserver = std::move(observer);
}
