#include "Com/Family/EmIrHid/EmIrHid.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/EmHid/EmHid.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kReportLen = 64;
constexpr int kPenLeftMs = 80;
constexpr int kSilenceMs = 5999;

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

int types[255];
const std::size_t kTypeCount = EmHid_TypesServedBy(static_cast<int>(ReceiveThreadKind::EmIrHid), types);

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.HID_Scan = HID_Scan;
  return entries;
}

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  if (len <= 0 || report == nullptr || report[0] != 0x80) return MT_RESULT_NOT_MINE;
  tagConnectInfo info{};
  info.boardType = BOARD_EMIR;
  tagFreqInfo bands{};
  HID_SetFreqInfo(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, report, len, &bands, BOARD_EMIR, sink, Pub_GetCurrentTimeClick(), 0);
}

bool penDown(int r) { return r == PEN_CONTACT || r == PEN_ROVER || r == PEN_UP; }

}  // namespace

const BoardFamily g_EmIrHidFamily = {
    "EmIrHid", WIRE_HID, types, kTypeCount, scanEntries(), EMIRHID_ThreadEntry, decodeForFamily,
    HID_SetHotkeyInfo, HID_SetFreqInfo, HID_SetHardwareInfo,
};

int EMIRHID_ThreadFn(void* arg) {
  static const char* f = "EMIRHID_ThreadFn";
  if (arg == nullptr) {
    LogToDebugFile(DBG_COM, f, 0, "invalid input parameter.");
    return 1;
  }
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int boardType = info->boardType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    LogToDebugFile(DBG_COM, f, 0, "GetSeq return [%d] error.", seq);
    return 1;
  }
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];
  tagFreqInfo* bands = &g_cPool.m_stFreqInfo[seq];

  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(250);
  HIDDevice dev;
  char name[256];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), info->sDeviceName);
  if (dev.OpenHID(name) < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open hid(%s) failed.", comNo, name);
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]Open hid (type:%04x)OK.", comNo, subType);
  dev.SetReportLength(kReportLen);
  if (HID_WB_SetWorkMode(&dev, name, HID_MODE_EM_DRIVER) != 0) {
    dev.CloseHID();
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    LogToDebugFile(DBG_COM, f, 3, "[%d]set work mode T0=%d failed", comNo, HID_MODE_EM_DRIVER);
    return 0;
  }

  EMCOM_ResetDecoderState(comNo);
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int dataTime = Pub_GetCurrentTimeClick();
  int penTime = dataTime;
  bool penLeft = true;
  std::uint8_t report[kReportLen];

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] status changed, thread exit( %04x )", comNo, subType);
      break;
    }
    if (HID_ServeCalibrationSave(&dev, seq) != 0) dataTime = penTime = Pub_GetCurrentTimeClick();
    if (g_com_nEMIRHIDBurnDoubleMod.load() != 0) {
      // Tried on every pass until the board takes it; no reads meanwhile.
      if (HID_WB_SetWorkMode(&dev, name, HID_MODE_DOUBLE) != 0) {
        LogToDebugFile(DBG_COM, f, 3, "[%d]set to double work mode T0=%d failed", comNo, HID_MODE_DOUBLE);
        if (!dev.IsOpenHID()) break;
        continue;
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d]set to double mode OK", comNo);
      g_com_nEMIRHIDBurnDoubleMod.store(0);
    }
    if (!penLeft && COM_GetTimeInterval(penTime) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, activetime[%d], lastpenTime:%d", Pub_GetCurrentTimeClick(),
                     penTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penTime = Pub_GetCurrentTimeClick();
      penLeft = true;
    }
    std::memset(report, 0, sizeof report);
    const int n = dev.GetIRData(report, kReportLen, 100);
    if (n > 0) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Get data(%d):%02X %02X, g_nMouseRate = %d", comNo, n, report[3], report[4],
                     g_nMouseRate.load());
      int r;
      if (report[0] == 0x80) {
        r = EMCOM_PressXYPos(comNo, report, n, bands, boardType);
        LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
      } else {
        r = IRMULTHID_PressXYPos(comNo, seq, report, BOARD_IR_MULTI);
        LogToDebugFile(DBG_COM, f, 6, "[%d]IRMULTHID_PressXYPos return(%d)", comNo, r);
      }
      dataTime = Pub_GetCurrentTimeClick();
      if (r == EMPEN_RESULT_HEARTBEAT) {
        EMHID_SendReplyHB(&dev, comNo, kReportLen);
      } else if (penDown(r)) {
        penLeft = false;
        penTime = Pub_GetCurrentTimeClick();
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
      continue;
    }
    if (!dev.IsOpenHID()) {
      LogToDebugFile(DBG_COM, f, 3, "[%d] device removed, End(%04x)", comNo, subType);
      break;
    }
    if (!penLeft && COM_GetTimeInterval(dataTime) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", dataTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penLeft = true;
    }
    if (COM_GetTimeInterval(dataTime) > kSilenceMs) {
      if (loadWord(slot.nCalSaveState) == 1) {
        dataTime = Pub_GetCurrentTimeClick();
      } else {
        LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no data!!", comNo, subType);
        break;
      }
    } else {
      int due = dataTime + kSilenceMs + 1;
      if (!penLeft) {
        const int pen = (penTime - dataTime < 0 ? penTime : dataTime) + kPenLeftMs;
        if (pen - due < 0) due = pen;
      }
      dev.WaitForData(due);
    }
  }

  MySleep(250);
  if (HID_WB_SetWorkMode(&dev, name, HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 2);
  dev.CloseHID();
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x)", comNo, subType);
  return 0;
}

void* EMIRHID_ThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  EMIRHID_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
