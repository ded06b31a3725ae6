#include "Com/Family/MultiTouch/MultiTouchThread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Family/MultiTouch/MultiTouchReports.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kSilenceMs = 5999;  // no data for longer ends the thread
constexpr int kPieceLen = 32;
constexpr int kDecoderBoardType = BOARD_IR_MULTI;
// Firmware dates (BCD) from which a board takes part in an exchange.
constexpr int kHeartbeatAnswerAfter = 0x20120730;
constexpr int kCcdDriverModeAfter = 0x20120815;

// clang-format off
const MultiTouchThreadRow kIrMulti{
    "IRMULTHID_ThreadFn", 250, true, 0, true, false, 80, false, "[%d]get data[%d]:(%s)", 64,
    false, 64, kHeartbeatAnswerAfter, false, false, true, "Pub_PenLeftBoard, lastpendownTime:%d", false};
const MultiTouchThreadRow kCcd{
    "LXCCDHID_ThreadFn", 25, false, kCcdDriverModeAfter, false, false, 40, true, "[%d]Get data len[%d](%s)", 32,
    true, 32, 0, true, true, false, "Pub_PenLeftBoard, activetime[%d], lastpendownTime:%d", true};
const MultiTouchThreadRow kCap{
    "CAPHID_ThreadFn", 250, true, 0, false, true, 80, true, "[%d]get data[%d]:(%s)", 64,
    false, 64, 0, false, false, true, "Pub_PenLeftBoard, lastpendownTime:%d", false};
// clang-format on

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// The side-gain request is process-wide: the first thread to get there sends it.
std::mutex g_sideGainServe;

// Sends the queued side gains when asked: true when a request was served.
bool serveSideGains(HIDDevice& dev) {
  std::unique_lock<std::mutex> lock(g_sideGainServe, std::try_to_lock);
  if (!lock.owns_lock() || g_com_nBulkSendIncrCmd.load(std::memory_order_acquire) != 1) return false;
  g_com_nBulkSendIncrCmd.store(IRMULTHID_BulkSetIncrInfo(&dev), std::memory_order_release);
  return true;
}

// A firmware date condition of a row: 0 holds always, else a later date.
bool dateAllows(int after, int firmwareDate) { return after == 0 || firmwareDate > after; }

int runThread(const MultiTouchThreadRow& row, void* arg) {
  const char* f = row.name;
  if (arg == nullptr) {
    LogToDebugFile(DBG_COM, f, 0, "invalid input parameter.");
    return 1;
  }
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    LogToDebugFile(DBG_COM, f, 0, "GetSeq return [%d] error.", seq);
    return 1;
  }
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];
  const int firmwareDate = loadWord(slot.nFirmwareDate);
  const int boardType = info->boardType;

  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(row.beginSleepMs);
  HIDDevice device;
  char name[256];
  std::snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(name) - 1), info->sDeviceName);
  if (device.OpenHID(name) < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open hid(%s) failed.", comNo, name);
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]Open hid (type:%04x)OK.", comNo, subType);
  device.SetReportLength(HID_GetCmdLen(boardType));

  // The work-mode exchanges with this board, the flash operations' too, take
  // their report length from the name they are given.
  char modeName[256];
  if (row.longReportMarker) {
    std::snprintf(modeName, sizeof(modeName), "%s", HID_LongReportMarker().c_str());
    std::memcpy(slot.sDeviceName, modeName, sizeof(slot.sDeviceName));
  } else {
    std::memcpy(modeName, name, sizeof(modeName));
  }

  const bool switchesModes = dateAllows(row.driverModeAfterDate, firmwareDate);
  if (switchesModes && HID_WB_SetWorkMode(&device, modeName, HID_MODE_DRIVER) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 3);
    if (row.driverModeAfterDate == 0) {
      device.CloseHID();
      storeWord(info->nStatus, 0);
      Pub_BoardDisconnected(comNo);
      return 0;
    }
  }

  // Running, unless a stop was asked for while the thread was starting.
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastDataTime = Pub_GetCurrentTimeClick();
  int penTime = lastDataTime;
  bool penLeftDone = true;
  std::uint8_t report[MT_REPORT_LEN];

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] Status changed, thread exit( %04x )", comNo, subType);
      break;
    }

    bool flashed = HID_ServeCalibrationSave(&device, seq) != 0;
    if (row.sideGainsAndFlashParms) {
      flashed = HID_ServeAutoCaliRequest(&device, seq) != 0 || flashed;
      flashed = HID_ServeSleepParmRequest(&device, seq) != 0 || flashed;
      serveSideGains(device);
    }
    if (row.capSensitivity) {
      const int rc = HID_ServeCapLMDRequest(&device, seq);
      if (rc == -1) LogToDebugFile(DBG_COM, f, 3, "[%d]capacitive sensitivity write failed", comNo);
      flashed = rc != 0 || flashed;
    }
    // A flash operation stops reading for its duration: not silence, no lift.
    if (flashed) lastDataTime = penTime = Pub_GetCurrentTimeClick();

    if (!penLeftDone && COM_GetTimeInterval(penTime) >= row.penLeftMs) {
      if (row.penLeftLogShowsNow)
        LogToDebugFile(DBG_COM, f, 6, row.penLeftLog, Pub_GetCurrentTimeClick(), penTime);
      else
        LogToDebugFile(DBG_COM, f, 6, row.penLeftLog, penTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penTime = Pub_GetCurrentTimeClick();
      penLeftDone = true;
    }

    std::memset(report, 0, sizeof(report));
    const int n = row.pieces ? device.GetIRData(report, kPieceLen, 100) : device.ReadHID(report, MT_REPORT_LEN);
    if (n > 0 && row.pieces && report[0] == 0 && report[1] == 0) {
      MySleep(1);  // an empty half of a 64-byte report
      continue;
    }
    if (n > 0) {
      LogToDebugFile(DBG_COM, f, 6, row.dataLog, comNo, n, COM_ConvertHexToStr(report, row.dataLogLen));
      if (!row.pieces) IRMULTHID_TakeSecondHalf(report);
      const int decoderType = row.boardTypeFromSlot ? boardType : kDecoderBoardType;
      const int r = IRMULTHID_PressXYPos(comNo, seq, report, decoderType);
      LogToDebugFile(DBG_COM, f, 6, "[%d]IRMULTHID_PressXYPos return(%d)", comNo, r);
      lastDataTime = Pub_GetCurrentTimeClick();
      if (r == MT_RESULT_HEARTBEAT) {
        if (dateAllows(row.heartbeatAfterDate, firmwareDate) &&
            IRHID_SendReplyHB(&device, 0, row.heartbeatLen) != 0)
          LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
      } else if (r == MT_RESULT_TOUCH) {
        penLeftDone = false;
        penTime = Pub_GetCurrentTimeClick();
      } else if (r == MT_RESULT_LIFTED && row.liftAtOnce) {
        LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, get PEN_LEFTUP");
        Pub_PenLeftBoard(comNo, 0, 0, 0);
        penLeftDone = true;
      } else {
        penLeftDone = row.otherResultsDone;
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
      continue;
    }

    if (device.IsOpenHID() == 0) {
      // Unplugged: no report will come any more, and waiting for the silence
      // would only spin on a device that is gone.
      LogToDebugFile(DBG_COM, f, 3, "[%d] End(%04x), device lost", comNo, subType);
      break;
    }
    if (!penLeftDone && COM_GetTimeInterval(lastDataTime) >= row.penLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", lastDataTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penLeftDone = true;
    }
    if (COM_GetTimeInterval(lastDataTime) > kSilenceMs) {
      if (row.silenceWaitsForSave && loadWord(slot.nCalSaveState) == 1) {
        lastDataTime = Pub_GetCurrentTimeClick();
      } else {
        LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no data!!", comNo, subType);
        break;
      }
    } else {
      // Nothing to read: sleep until the board sends, a request is announced
      // or the nearest timer (pen-left, silence) is due.
      const int now = Pub_GetCurrentTimeClick();
      int due = lastDataTime + kSilenceMs + 1;
      if (!penLeftDone) {
        const int lift = (penTime - now < lastDataTime - now ? penTime : lastDataTime) + row.penLeftMs;
        if (lift - now < due - now) due = lift;
      }
      device.WaitForData(due);
    }
  }

  MySleep(250);
  if (switchesModes && HID_WB_SetWorkMode(&device, modeName, HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 2);
  device.CloseHID();
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x)", comNo, subType);
  return 0;
}

}  // namespace

const MultiTouchThreadRow* MultiTouch_ThreadRow(ReceiveThreadKind kind) {
  switch (kind) {
    case ReceiveThreadKind::IrMultHid: return &kIrMulti;
    case ReceiveThreadKind::LxCcdHid: return &kCcd;
    case ReceiveThreadKind::CapHid: return &kCap;
    default: return nullptr;
  }
}

int IRMULTHID_ThreadFn(void* arg) { return runThread(kIrMulti, arg); }
int LXCCDHID_ThreadFn(void* arg) { return runThread(kCcd, arg); }
int CAPHID_ThreadFn(void* arg) { return runThread(kCap, arg); }

void* MultiTouch_ThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  const tagConnectInfo* info = static_cast<const tagConnectInfo*>(arg);
  const MultiTouchThreadRow* row = info != nullptr ? MultiTouch_ThreadRow(Board_ReceiveThread(info->boardType)) : nullptr;
  runThread(row != nullptr ? *row : kIrMulti, arg);
  VOS_ThreadExit(self);
  return nullptr;
}
