#include "Com/Family/Oem/OemThread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kPenLeftMs = 80;
constexpr int kSilenceMs = 5999;  // no report for longer ends the thread
constexpr int kEndPauseMs = 60;

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// The save the window asked for (state word 1): 0 on success, -1 on failure.
// True when a save ran.
bool serveCalibrationSave(HIDDevice& dev, int seq) {
  tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  if (loadWord(c.nCalSaveState) != 1) return false;
  tagCalMapInfo cal;
  int rc = -1;
  if (g_cPool.GetCalInfo(seq, cal) == 0) rc = OEM_SaveCalibrateInfo(&dev, seq, cal.CalPoints);
  storeWord(c.nCalSaveState, rc == 0 ? 0 : -1);
  return true;
}

void endConnection(tagConnectInfo* info, int comNo) {
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
}

}  // namespace

int OEMIRM_Run(void* arg) {
  const char* f = "OEMIRM_ThreadFn";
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
  // The board's own filtering makes the pipeline's slow-movement smoothing
  // redundant; it stays off for the rest of the run.
  g_nSlowSmoothLMD = 0;
  LogToDebugFile(DBG_COM, f, 6, "Begin");

  char name[256];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), info->sDeviceName);
  HIDDevice device;
  if (device.OpenHID(name) < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open hid(%s) failed.", comNo, name);
    endConnection(info, comNo);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]Open hid (type:%04x)OK.", comNo, subType);
  device.SetReportLength(OEM_REPORT_LEN);
  if (OEM_SetWorkMode(&device, name, OEM_MODE_DRIVER) != 0) {
    device.CloseHID();
    endConnection(info, comNo);
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, OEM_MODE_DRIVER);
    return 1;
  }

  // Running, unless a stop was asked for while the thread was starting.
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastDataTime = Pub_GetCurrentTimeClick();
  int penTime = lastDataTime;
  bool penLeftDone = true;
  std::uint8_t report[OEM_REPORT_LEN];

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] Status changed, thread exit( %04x )", comNo, subType);
      break;
    }
    // A save stops reading for its duration: not silence, no lift.
    if (serveCalibrationSave(device, seq)) lastDataTime = penTime = Pub_GetCurrentTimeClick();

    if (!penLeftDone && COM_GetTimeInterval(penTime) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, lastpendownTime:%d", penTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penTime = Pub_GetCurrentTimeClick();
      penLeftDone = true;
    }

    std::memset(report, 0, sizeof report);
    const int n = device.ReadHID(report, OEM_REPORT_LEN);
    if (n > 0) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]get data[%d]:(%s)", comNo, n, COM_HexForLog(report, n));
      const int r = OEMIRM_TouchProc(comNo, report);
      LogToDebugFile(DBG_COM, f, 6, "[%d]PressXYPos return(%d)", comNo, r);
      lastDataTime = Pub_GetCurrentTimeClick();
      if (r == OEM_RESULT_HEARTBEAT) {
        if (OEM_ReplyHB(&device) != 0) LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
      } else if (r == OEM_RESULT_TOUCH) {
        penLeftDone = false;
        penTime = Pub_GetCurrentTimeClick();
      } else {
        penLeftDone = false;
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
      continue;
    }

    if (device.IsOpenHID() == 0) {
      // Unplugged: no report will come any more.
      LogToDebugFile(DBG_COM, f, 3, "[%d] End(%04x), device lost", comNo, subType);
      break;
    }
    if (!penLeftDone && COM_GetTimeInterval(lastDataTime) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", lastDataTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penLeftDone = true;
    }
    if (COM_GetTimeInterval(lastDataTime) > kSilenceMs) {
      if (loadWord(slot.nCalSaveState) == 1) {
        lastDataTime = Pub_GetCurrentTimeClick();
        continue;
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no data!!", comNo, subType);
      break;
    }
    // Nothing to read: sleep until the board sends, a request is announced
    // or the nearest timer (pen-left, silence) is due.
    const int now = Pub_GetCurrentTimeClick();
    int due = lastDataTime + kSilenceMs + 1;
    if (!penLeftDone) {
      const int lift = (penTime - now < lastDataTime - now ? penTime : lastDataTime) + kPenLeftMs;
      if (lift - now < due - now) due = lift;
    }
    device.WaitForData(due);
  }

  MySleep(kEndPauseMs);
  if (OEM_SetWorkMode(&device, name, OEM_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, OEM_MODE_NODRIVER);
  device.CloseHID();
  endConnection(info, comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x)", comNo, subType);
  return 0;
}

void* OEMIRM_ThreadFn(void* arg) {
  // Nobody joins a receive thread: it releases itself and its table entry.
  pthread_t self = pthread_self();
  pthread_detach(self);
  OEMIRM_Run(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
