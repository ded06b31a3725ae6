#include "Com/Family/Touch/TouchThread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Family/MultiTouch/MultiTouchReports.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/TouchBurns.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kReportLen = 64;
constexpr int kPenUpMs = 80;
constexpr int kSilenceMs = 6000;
constexpr int kResultTouch = 1;
constexpr int kResultHeartbeat = 10;

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// The calibration save of slot seq: 1 carried out (also when nothing was to
// be done), 0 none pending.
int serveCalibrationSave(HIDDevice& dev, int seq) {
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];
  if (loadWord(slot.nCalSaveState) != 1) return 0;
  int rc = 0;
  tagCalMapInfo cal;
  const int protocol = slot.touchprotocol;
  if (protocol == 1 || protocol == 2) {
    if (g_cPool.GetCalInfo(seq, cal) != 0) {
      rc = -1;
    } else if (protocol == 1) {
      rc = FW_SetFlashCalibrateInfo(&dev, cal.CalPoints);
    } else {
      // This board's own record, at this board's own address.
      TouchSlotRecord& record = g_touchSlotRecords[seq];
      for (int i = 0; i < 17; ++i) {
        record.comm.CalPoints[i][0] = cal.CalPoints[i].x;
        record.comm.CalPoints[i][1] = cal.CalPoints[i].y;
      }
      rc = FU_WriteGeneralConfigToDevice(&dev, record.comm, record.commAddr);
    }
  }
  storeWord(slot.nCalSaveState, rc == 0 ? 0 : -1);
  return 1;
}

}  // namespace

int NEWTOUCHHID_ServeRequests(HIDDevice& dev, int seq) {
  static const char* f = "NEWTOUCHHID_ThreadFn";
  int renewed = 0;
  renewed += serveCalibrationSave(dev, seq);
  const unsigned flashed = HID_ServeFlashRequests(&dev, seq, FLASH_REQ_AUTO_CALI | FLASH_REQ_SLEEP_PARMS);
  renewed += (flashed & FLASH_REQ_AUTO_CALI ? 1 : 0) + (flashed & FLASH_REQ_SLEEP_PARMS ? 1 : 0);
  {
    DeviceRequestTake take(DeviceRequestKind::SideGains);
    if (take && g_com_nBulkSendIncrCmd.load(std::memory_order_acquire) == 1)
      g_com_nBulkSendIncrCmd.store(IRMULTHID_BulkSetIncrInfo(&dev), std::memory_order_release);
  }
  {
    DeviceRequestTake take(DeviceRequestKind::CapSensitivity);
    const int cmd = g_com_nCapSetLMDStatus.load(std::memory_order_acquire);
    if (take && cmd != 0) {
      const int value = g_com_nCapSetLMDValue.load();
      LogToDebugFile(DBG_COM, f, 6, " g_com_nCapSetLMDStatus:%d, g_com_nCapSetLMDValue:%d", cmd, value);
      const int rc = FW_WriteFlashCapLMD(&dev, seq, cmd, value);
      if (rc != 0) LogToDebugFile(DBG_COM, f, 3, " FW_WriteFlashCapLMD failed(%d)", rc);
      uint8_t params[60] = {0};
      params[0] = 1;
      if (FW_HID_DataWrite(&dev, 0xE1, params, FW_REPORT_LEN) != 0)
        LogToDebugFile(DBG_COM, f, 3, " Bootloader disconnect failed");
      // The dialog waits for 0 and reads the value itself.
      g_com_nCapSetLMDStatus.store(0, std::memory_order_release);
      ++renewed;
    }
  }
  {
    DeviceRequestTake take(DeviceRequestKind::IrGain);
    if (take && g_com_nIrSetGainStatus.load(std::memory_order_acquire) == 1) {
      const int value = g_com_nIrSetGainValue.load();
      LogToDebugFile(DBG_COM, f, 6, "  g_com_nIrSetGainValue:%d", value);
      if (FW_WriteFlashIRGain(&dev, seq, value) == 0) {
        g_nIRGainValue.store(value);
        g_com_nIrSetGainStatus.store(0, std::memory_order_release);
      } else {
        g_com_nIrSetGainStatus.store(2, std::memory_order_release);
      }
      ++renewed;
    }
  }
  {
    DeviceRequestTake take(DeviceRequestKind::GainBurn);
    if (take && g_com_nBurnGainStatus.load(std::memory_order_acquire) == 1) {
      int gains[8];
      for (int i = 0; i < 8; ++i) gains[i] = g_com_anGain[i];
      const int rc = FU_BurnGainToFlash(&dev, gains, g_touchSlotRecords[seq].privAddr);
      g_com_nBurnGainStatus.store(rc == 0 ? 0 : -1, std::memory_order_release);
      ++renewed;
    }
  }
  return renewed;
}

int NEWTOUCHHID_ThreadFn(void* arg) {
  static const char* f = "NEWTOUCHHID_ThreadFn";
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

  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(250);
  HIDDevice device;
  char name[256];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), info->sDeviceName);
  if (device.OpenHID(name) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open hid(%s) failed.", comNo, name);
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]Open hid (type:%04x)OK.", comNo, subType);
  device.SetReportLength(kReportLen);
  // Every later work-mode exchange with this board, also those of the flash
  // operations, takes 64-byte reports.
  char marker[256] = {0};
  std::snprintf(marker, sizeof marker, "%s", HID_LongReportMarker().c_str());
  std::memcpy(info->sDeviceName, marker, sizeof info->sDeviceName);
  if (HID_WB_SetWorkMode(&device, marker, HID_MODE_DRIVER) != 0) {
    device.CloseHID();
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 3);
    return 0;
  }
  // Running, unless a stop was asked for while the thread was starting.
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastData = Pub_GetCurrentTimeClick();
  int lastPenDown = lastData;
  bool penUp = true;
  uint8_t report[kReportLen];

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] Status changed, thread exit( %04x )", comNo, subType);
      break;
    }
    // A board that was unplugged is ended at once, not after its silence.
    if (device.IsOpenHID() == 0) {
      LogToDebugFile(DBG_COM, f, 3, "[%d] device removed, thread exit( %04x )", comNo, subType);
      break;
    }
    // Time spent writing counts neither as silence nor as a held pen.
    if (NEWTOUCHHID_ServeRequests(device, seq) > 0) lastData = lastPenDown = Pub_GetCurrentTimeClick();

    if (!penUp && COM_GetTimeInterval(lastPenDown) >= kPenUpMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, lastpendownTime:%d", lastPenDown);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      lastPenDown = Pub_GetCurrentTimeClick();
      penUp = true;
    }

    std::memset(report, 0, sizeof report);
    const int n = device.ReadHID(report, kReportLen);
    if (n > 0) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]get data[%d]:(%s)", comNo, n, COM_HexForLog(report, kReportLen));
      const int r = IRStdModuleHID_PressXYPos(comNo, seq, report);
      LogToDebugFile(DBG_COM, f, 6, "[%d]IRStdModuleHID_PressXYPos return(%d)", comNo, r);
      lastData = Pub_GetCurrentTimeClick();
      if (r == kResultHeartbeat) {
        if (IRHID_SendReplyHB(&device, 0, kReportLen) != 0) LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
      } else if (r == kResultTouch) {
        penUp = false;
        lastPenDown = Pub_GetCurrentTimeClick();
      } else {
        penUp = false;
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
      continue;
    }
    if (!penUp && COM_GetTimeInterval(lastData) >= kPenUpMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", lastData);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penUp = true;
    }
    if (COM_GetTimeInterval(lastData) < kSilenceMs) {
      // Sleep until a report comes or the nearest timer is due.
      const int now = Pub_GetCurrentTimeClick();
      int due = lastData + kSilenceMs;
      if (!penUp) {
        const int penDue = (lastPenDown - now < lastData - now ? lastPenDown : lastData) + kPenUpMs;
        if (penDue - now < due - now) due = penDue;
      }
      device.WaitForData(due);
      continue;
    }
    if (loadWord(slot.nCalSaveState) == 1) {
      lastData = Pub_GetCurrentTimeClick();  // a pending save keeps the connection
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no data!!", comNo, subType);
    break;
  }

  MySleep(60);
  if (HID_WB_SetWorkMode(&device, marker, HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 2);
  device.CloseHID();
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x)", comNo, subType);
  return 0;
}

void* NEWTOUCHHID_ThreadEntry(void* arg) {
  // Nobody joins a receive thread: it releases itself and its table entry.
  pthread_t self = pthread_self();
  pthread_detach(self);
  NEWTOUCHHID_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
