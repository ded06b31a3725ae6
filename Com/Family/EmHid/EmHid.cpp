#include "Com/Family/EmHid/EmHid.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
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

constexpr int kPenLeftMs = 80;
constexpr int kSilenceMs = 7999;
constexpr int kHandshakeTypes = 255;

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

void endEarly(HIDDevice& dev, tagConnectInfo* info, int comNo) {
  dev.CloseHID();
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
}

struct TypeList {
  int types[kHandshakeTypes];
  std::size_t count;
};
TypeList emHidTypes() {
  TypeList l{};
  l.count = EmHid_TypesServedBy(static_cast<int>(ReceiveThreadKind::EmHid), l.types);
  return l;
}
const TypeList kTypes = emHidTypes();

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.HID_Scan = HID_Scan;
  return entries;
}

int decodeForFamily(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  EMHID_SetFREQInfo(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, frame, len, &bands, BOARD_EM, sink, Pub_GetCurrentTimeClick(), 0);
}

}  // namespace

std::size_t EmHid_TypesServedBy(int kind, int* out) {
  std::size_t n = 0;
  for (int t = 0; t < kHandshakeTypes; ++t)
    if (static_cast<int>(Board_ReceiveThread(t)) == kind) out[n++] = t;
  return n;
}

const BoardFamily g_EmHidFamily = {
    "EmHid",
    WIRE_HID,
    kTypes.types,
    kTypes.count,
    scanEntries(),
    EMHID_ThreadEntry,
    decodeForFamily,
    HID_SetHotkeyInfo,
    HID_SetFreqInfo,
    HID_SetHardwareInfo,
};

void EMHID_SendReplyHB(HIDDevice* dev, int comNo, int len) {
  static const char* f = "EMHID_SendReplyHB";
  if (dev == nullptr || len <= 0) return;
  std::uint8_t report[64] = {0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE};
  if (len > static_cast<int>(sizeof report)) len = sizeof report;
  if (dev->WriteHID(report, len) > 0)
    LogToDebugFile(DBG_COM, f, 6, "[%d]SendBackIdle (%s)", comNo, COM_HexForLog(report, 6));
  else
    LogToDebugFile(DBG_COM, f, 3, "wirte (%s) failed", COM_HexForLog(report, 6));
}

int EMHID_ThreadFn(void* arg) {
  static const char* f = "EMHID_ThreadFn";
  if (arg == nullptr) return 0;
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int boardType = info->boardType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return 0;
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];
  tagFreqInfo* bands = &g_cPool.m_stFreqInfo[seq];
  const int reportLen = HID_GetCmdLen(boardType);

  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(250);
  HIDDevice dev;
  char name[256];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), info->sDeviceName);
  if (dev.OpenHID(name) < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open (%s) failed.", comNo, name);
    endEarly(dev, info, comNo);
    return 0;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]open (%s) OK.", comNo, name);
  dev.SetReportLength(reportLen);

  const int modes[2] = {HID_MODE_NODRIVER, HID_MODE_EM_DRIVER};
  for (int i = boardType == BOARD_EM ? 0 : 1; i < 2; ++i) {
    if (HID_WB_SetWorkMode(&dev, name, static_cast<std::uint8_t>(modes[i])) != 0) {
      endEarly(dev, info, comNo);
      LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, modes[i]);
      return 0;
    }
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]HID_SetWorkMode T0=%d OK", comNo, HID_MODE_EM_DRIVER);

  EMCOM_ResetDecoderState(comNo);
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int dataTime = Pub_GetCurrentTimeClick();
  int penTime = dataTime;
  bool penLeft = true;
  std::uint8_t frame[EMPEN_MAX_FRAME];

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Status changed, thread exit(%04x)", comNo, subType);
      break;
    }
    if (HID_ServeCalibrationSave(&dev, seq) != 0) {
      if (boardType == BOARD_EM2) {
        LogToDebugFile(DBG_COM, f, 3, "emir2, need to re-connect after saving calibration");
        MySleep(200);
        break;
      }
      dataTime = penTime = Pub_GetCurrentTimeClick();
    }
    if (!penLeft && COM_GetTimeInterval(penTime) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, activetime[%d], penlastdownTime:%d", Pub_GetCurrentTimeClick(),
                     penTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penTime = Pub_GetCurrentTimeClick();
      penLeft = true;
    }
    std::memset(frame, 0, sizeof frame);
    int rate = 0;
    const int n = dev.GetOnePack(frame, rate);
    g_nMouseRate.store(rate);
    if (n <= 0) {
      // A board that was unplugged sends nothing more: no need to wait out
      // its silence with the slot taken.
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
          LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no receive!!", comNo, subType);
          break;
        }
      } else {
        // Sleep until the board sends or the nearest timer is due.
        int due = dataTime + kSilenceMs + 1;
        if (!penLeft) {
          const int pen = (penTime - dataTime < 0 ? penTime : dataTime) + kPenLeftMs;
          if (pen - due < 0) due = pen;
        }
        dev.WaitForData(due);
      }
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "[%d] Get data(%d):%02X %02X, g_nMouseRate = %d", comNo, n, frame[3], frame[4], rate);
    if (frame[3] != 0xFA) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] Data type error(%02X[%02X])", comNo, frame[3], 0xFA);
      continue;
    }
    const int r = EMCOM_PressXYPos(comNo, frame, n, bands, boardType);
    LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
    if (r != EMPEN_RESULT_HOLD_OFF) dataTime = Pub_GetCurrentTimeClick();
    if (r == EMPEN_RESULT_HEARTBEAT) {
      EMHID_SendReplyHB(&dev, comNo, reportLen);
    } else if (r == PEN_UP && boardType == BOARD_CCD) {
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard55555");
      penLeft = false;
    } else if (r == PEN_CONTACT || r == PEN_ERASER) {
      penLeft = false;
      penTime = Pub_GetCurrentTimeClick();
    }
    LogToDebugFile(DBG_COM, f, 6, "[%d] end one process data circle.", comNo);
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

void* EMHID_ThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  EMHID_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
