#include "Com/Family/NewEmIrHid/NewEmIrHid.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/EmHid/EmHid.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/IrHid/IrHidThread.h"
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
constexpr int kSideSilenceMs = 5999;
constexpr int kSubThreadWaitMs = 119999;

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

std::mutex g_namesMutex;
std::map<int, std::string> g_com_mapNewEMIRDevName;

// The copy of the board's record the sub-threads read: shared, so it lives
// as long as the last of them, whatever the main thread does.
using NewEmIrShared = std::shared_ptr<const tagConnectInfo>;

int types[255];
const std::size_t kTypeCount = EmHid_TypesServedBy(static_cast<int>(ReceiveThreadKind::NewEmIrHid), types);

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.HID_Scan = HID_Scan;
  return entries;
}

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.boardType = BOARD_NEW_EMIR_EM;
  tagFreqInfo bands{};
  HID_SetFreqInfo(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, report, len, &bands, BOARD_NEW_EMIR_EM, sink, Pub_GetCurrentTimeClick(), 1);
}

bool penDown(int r) { return r == PEN_CONTACT || r == PEN_ROVER || r == PEN_UP; }

void notePenDown() {
  g_com_nEMIRPenLeftBoard.store(0);
  g_com_nEMIRPenLastDownTime.store(Pub_GetCurrentTimeClick());
}

void* irEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  NEWEMIR_IRThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
void* emEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  NEWEMIR_EMThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}

// Starts a sub-thread with its own reference to the copy; false on failure.
bool startSide(void* (*entry)(void*), const NewEmIrShared& copy) {
  auto* ref = new NewEmIrShared(copy);
  pthread_t handle{};
  if (VOS_CreateThread(&handle, entry, ref) != 0) {
    delete ref;
    return false;
  }
  return true;
}

// Opens a named interface; an empty name is never opened (it would name
// node 0, another device).
bool openNamed(HIDDevice& dev, const std::string& name) { return !name.empty() && dev.OpenHID(name.c_str()) >= 0; }

}  // namespace

const BoardFamily g_NewEmIrHidFamily = {
    "NewEmIrHid", WIRE_HID, types, kTypeCount, scanEntries(), NEWEMIRHID_ThreadEntry, decodeForFamily,
    HID_SetHotkeyInfo, HID_SetFreqInfo, HID_SetHardwareInfo,
};

void NEWEMIR_SetDevName(int key, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_namesMutex);
  g_com_mapNewEMIRDevName[key] = name;
}

std::string NEWEMIR_GetDevName(int key) {
  std::lock_guard<std::mutex> lock(g_namesMutex);
  const auto it = g_com_mapNewEMIRDevName.find(key);
  return it != g_com_mapNewEMIRDevName.end() ? it->second : std::string();
}

void NEWEMIR_ClearDevNames() {
  std::lock_guard<std::mutex> lock(g_namesMutex);
  g_com_mapNewEMIRDevName.clear();
}

int NEWEMIRHID_ThreadFn(void* arg) {
  static const char* f = "NEWEMIRHID_ThreadFn";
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
  LogToDebugFile(DBG_COM, f, 6, "emir main thread Begin");
  MySleep(250);
  LogToDebugFile(DBG_COM, f, 6, "current board type[%d]", boardType);
  std::string irName, emName;
  HIDDevice irDev, emDev;
  bool firstOpen = false;
  const std::string own(info->sDeviceName, strnlen(info->sDeviceName, sizeof info->sDeviceName));
  if (boardType == BOARD_NEW_EMIR) {
    irName = own;
    emName = NEWEMIR_GetDevName(1);
    firstOpen = openNamed(irDev, irName);
  } else if (boardType == BOARD_NEW_EMIR_EM) {
    emName = own;
    irName = NEWEMIR_GetDevName(0);
    firstOpen = openNamed(emDev, emName);
  }
  auto closeBoth = [&] {
    irDev.CloseHID();
    emDev.CloseHID();
  };
  if (!firstOpen) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open first hid failed.", comNo);
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    g_com_nNewEMIRSum.store(0);
    closeBoth();
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]Open first board(%04x)OK.", comNo, subType);
  if (boardType == BOARD_NEW_EMIR) {
    g_com_nIRConnStatus.store(1);
    if (openNamed(emDev, emName)) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Open second board(em) OK.", comNo);
      g_com_nEMConnStatus.store(1);
    } else {
      LogToDebugFile(DBG_COM, f, 3, "[%d]Open second hid(em) failed.", comNo);
    }
    emDev.CloseHID();
  } else {
    g_com_nEMConnStatus.store(1);
    if (openNamed(irDev, irName)) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Open second board(ir) OK.", comNo);
      g_com_nIRConnStatus.store(1);
    } else {
      LogToDebugFile(DBG_COM, f, 3, "[%d]Open second hid(ir) failed.", comNo);
    }
    irDev.CloseHID();
  }
  // The first interface stays open here until its sub-thread opens it; this
  // transport closes before the main thread ends in every case.
  const NewEmIrShared copy = std::make_shared<const tagConnectInfo>(*info);
  if (g_com_nIRConnStatus.load() == 1) {
    if (startSide(irEntry, copy)) {
      LogToDebugFile(DBG_COM, f, 6, "ir thread create success.");
    } else {
      LogToDebugFile(DBG_COM, f, 3, "ir thread create failed.");
      g_com_nIRConnStatus.store(0);
    }
  }
  if (g_com_nEMConnStatus.load() == 1) {
    if (startSide(emEntry, copy)) {
      LogToDebugFile(DBG_COM, f, 6, "em thread create success.");
    } else {
      LogToDebugFile(DBG_COM, f, 3, "em thread create failed.");
      g_com_nEMConnStatus.store(0);
    }
  }
  if (g_com_nIRConnStatus.load() != 1 && g_com_nEMConnStatus.load() != 1) {
    storeWord(info->nStatus, 0);
    g_com_nNewEMIRMainThdStatus.store(0);
    Pub_BoardDisconnected(comNo);
    g_com_nNewEMIRSum.store(0);
    closeBoth();
    return 1;
  }
  if (boardType == BOARD_NEW_EMIR) {
    if (g_com_nEMConnStatus.load() == 0)
      g_nNewEMIRCurConnBrdType.store(0);
    else if (g_com_nIRConnStatus.load() == 0)
      g_nNewEMIRCurConnBrdType.store(1);
  }
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  g_com_nNewEMIRMainThdStatus.store(2);
  g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
  g_com_nEMIRPenLastDownTime.store(Pub_GetCurrentTimeClick());
  g_com_nEMIRPenLeftBoard.store(1);

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      g_com_nNewEMIRMainThdStatus.store(1);
      LogToDebugFile(DBG_COM, f, 6, "[%d] status changed, thread exit( %04x )", comNo, subType);
      break;
    }
    if (g_com_nEMIRPenLeftBoard.load() == 0 && COM_GetTimeInterval(g_com_nEMIRPenLastDownTime.load()) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, emtime[%d], lastpenTime:%d", g_com_nEMIRActiveTime.load(),
                     g_com_nEMIRPenLastDownTime.load());
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      g_com_nEMIRPenLastDownTime.store(Pub_GetCurrentTimeClick());
      g_com_nEMIRPenLeftBoard.store(1);
    }
    const int ir = g_com_nIRConnStatus.load(), em = g_com_nEMConnStatus.load();
    if (ir == 0 && em == 0) {
      LogToDebugFile(DBG_COM, f, 3, "em+ir disconnected");
      // The sides are gone: from here on the board is ending.
      g_com_nNewEMIRMainThdStatus.store(1);
      break;
    }
    if (ir == 0) {
      g_com_nNewEMIRSum.store(1);
      g_nNewEMIRCurConnBrdType.store(1);
      std::snprintf(g_cPool.m_stConnectInfo[seq].sDeviceName, sizeof info->sDeviceName, "%s", emName.c_str());
    } else if (em == 0) {
      g_com_nNewEMIRSum.store(1);
      g_nNewEMIRCurConnBrdType.store(0);
    }
    MySleep(5);
  }

  const int waitStart = Pub_GetCurrentTimeClick();
  while (g_com_nIRConnStatus.load() == 1 || g_com_nEMConnStatus.load() == 1) {
    MySleep(10);
    LogToDebugFile(DBG_COM, f, 6, "waiting for sub thread to quit");
    if (COM_GetTimeInterval(waitStart) > kSubThreadWaitMs) {
      LogToDebugFile(DBG_COM, f, 6, "waiting too long...quit");
      break;
    }
  }
  closeBoth();
  g_com_nNewEMIRSum.store(0);
  g_nNewEMIRCurConnBrdType.store(-1);
  MySleep(250);
  storeWord(info->nStatus, 0);
  g_com_nNewEMIRMainThdStatus.store(1);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x)", comNo, subType);
  return 0;
}

void* NEWEMIRHID_ThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  NEWEMIRHID_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}

int NEWEMIR_IRThreadFn(void* arg) {
  static const char* f = "NEWEMIR_IRThreadFn";
  if (arg == nullptr) {
    LogToDebugFile(DBG_COM, f, 0, "invalid input parameter.");
    return 1;
  }
  std::unique_ptr<NewEmIrShared> ref(static_cast<NewEmIrShared*>(arg));
  const NewEmIrShared copy = *ref;
  const int comNo = copy->comNo;
  const int subType = copy->subType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    LogToDebugFile(DBG_COM, f, 0, "GetSeq return [%d] error.", seq);
    g_com_nIRConnStatus.store(0);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "IR Begin");
  const std::string name = copy->boardType == BOARD_NEW_EMIR
                               ? std::string(copy->sDeviceName, strnlen(copy->sDeviceName, sizeof copy->sDeviceName))
                               : NEWEMIR_GetDevName(0);
  HIDDevice dev;
  if (!openNamed(dev, name)) {
    LogToDebugFile(DBG_COM, f, 0, "failed to open(%s)", name.c_str());
    g_com_nIRConnStatus.store(0);
    return 1;
  }
  dev.SetReportLength(kReportLen);
  if (HID_WB_SetWorkMode(&dev, name.c_str(), HID_MODE_DRIVER) != 0) {
    dev.CloseHID();
    LogToDebugFile(DBG_COM, f, 3, "[%d]set ir to driver mode failed", comNo);
    g_com_nIRConnStatus.store(0);
    return 1;
  }
  g_com_nNewEMIRSum.fetch_add(1);
  int dataTime = Pub_GetCurrentTimeClick();
  std::uint8_t report[kReportLen];
  for (;;) {
    if (g_com_nNewEMIRMainThdStatus.load() <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] status changed, thread exit( %04x )", comNo, subType);
      break;
    }
    if (HID_ServeCalibrationSave(&dev, seq) != 0) {
      g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
      dataTime = Pub_GetCurrentTimeClick();
    }
    std::memset(report, 0, sizeof report);
    if (dev.GetIRData(report, kReportLen, 100) <= 0) {
      if (COM_GetTimeInterval(dataTime) > kSideSilenceMs) {
        g_com_nIRConnStatus.store(0);
        LogToDebugFile(DBG_COM, f, 3, "[%d]ir long time no data", comNo);
        break;
      }
      dev.WaitForData(dataTime + kSideSilenceMs + 1);
      continue;
    }
    if (report[0] == 0 && report[1] == 0) continue;
    LogToDebugFile(DBG_COM, f, 6, "got [%s]", COM_HexForLog(report, kReportLen));
    const int r = IRMULTHID_PressXYPos(comNo, seq, report, BOARD_IR_MULTI);
    LogToDebugFile(DBG_COM, f, 6, "[%d]IRMULTHID_PressXYPos return(%d)", comNo, r);
    g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
    dataTime = Pub_GetCurrentTimeClick();
    if (r == MT_RESULT_HEARTBEAT)
      IRHID_SendReplyHB(&dev, 0, kReportLen);
    else if (penDown(r))
      notePenDown();
  }
  if (g_com_nIRConnStatus.load() == 1 && HID_WB_SetWorkMode(&dev, name.c_str(), HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]set ir to no driver mode failed.", comNo);
  dev.CloseHID();
  g_com_nIRConnStatus.store(0);
  LogToDebugFile(DBG_COM, f, 6, "IR end");
  return 0;
}

int NEWEMIR_EMThreadFn(void* arg) {
  static const char* f = "NEWEMIR_EMThreadFn";
  if (arg == nullptr) {
    LogToDebugFile(DBG_COM, f, 0, "invalid input parameter.");
    return 1;
  }
  std::unique_ptr<NewEmIrShared> ref(static_cast<NewEmIrShared*>(arg));
  const NewEmIrShared copy = *ref;
  const int comNo = copy->comNo;
  const int subType = copy->subType;
  const int boardType = copy->boardType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    LogToDebugFile(DBG_COM, f, 0, "GetSeq return [%d] error.", seq);
    g_com_nEMConnStatus.store(0);
    return 1;
  }
  tagFreqInfo* bands = &g_cPool.m_stFreqInfo[seq];
  LogToDebugFile(DBG_COM, f, 6, "EM Begin");
  const std::string name = boardType == BOARD_NEW_EMIR_EM
                               ? std::string(copy->sDeviceName, strnlen(copy->sDeviceName, sizeof copy->sDeviceName))
                               : NEWEMIR_GetDevName(1);
  HIDDevice dev;
  if (!openNamed(dev, name)) {
    LogToDebugFile(DBG_COM, f, 0, "failed to open(%s)", name.c_str());
    g_com_nEMConnStatus.store(0);
    return 1;
  }
  dev.SetReportLength(kReportLen);
  if (HID_WB_SetWorkMode(&dev, name.c_str(), HID_MODE_EM_DRIVER) != 0) {
    dev.CloseHID();
    LogToDebugFile(DBG_COM, f, 3, "[%d]set em to driver mode failed", comNo);
    g_com_nEMConnStatus.store(0);
    return 1;
  }
  EMCOM_ResetDecoderState(comNo);
  g_com_nNewEMIRSum.fetch_add(1);
  int dataTime = Pub_GetCurrentTimeClick();
  std::uint8_t frame[kReportLen];
  for (;;) {
    if (g_com_nNewEMIRMainThdStatus.load() <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] status changed, thread exit( %04x )", comNo, subType);
      break;
    }
    std::memset(frame, 0, sizeof frame);
    int rate = 0;
    const int n = dev.GetOnePack(frame, rate);
    g_nMouseRate.store(rate);
    if (n <= 0) {
      if (COM_GetTimeInterval(dataTime) > kSideSilenceMs) {
        g_com_nEMConnStatus.store(0);
        LogToDebugFile(DBG_COM, f, 3, "[%d]em long time no data", comNo);
        break;
      }
      dev.WaitForData(dataTime + kSideSilenceMs + 1);
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "got [%s]", COM_HexForLog(frame, kReportLen));
    const int r = EMCOM_PressXYPos(comNo, frame, n, bands, boardType);
    LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
    if (r == EMPEN_RESULT_HOLD_OFF) {
      MySleep(1);
      continue;
    }
    g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
    dataTime = Pub_GetCurrentTimeClick();
    if (r == EMPEN_RESULT_HEARTBEAT)
      EMHID_SendReplyHB(&dev, comNo, kReportLen);
    else if (penDown(r))
      notePenDown();
  }
  if (g_com_nEMConnStatus.load() == 1 && HID_WB_SetWorkMode(&dev, name.c_str(), HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]set em to no driver mode failed.", comNo);
  dev.CloseHID();
  g_com_nEMConnStatus.store(0);
  LogToDebugFile(DBG_COM, f, 6, "EM end");
  return 0;
}
