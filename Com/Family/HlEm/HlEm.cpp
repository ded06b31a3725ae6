#include "Com/Family/HlEm/HlEm.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kRequestLen = 32;
constexpr int kHeartbeatMs = 1500;
constexpr int kPenUpMs = 79;
constexpr int kSilenceMs = 7999;
constexpr std::uint8_t kBoardHeartbeat[5] = {0x57, 0x61, 0x26, 0x6C, 0x24};

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

int sendRequest(COMDevice* dev, const char* text, int textLen) {
  std::uint8_t q[kRequestLen] = {0};
  std::memcpy(q, text, static_cast<std::size_t>(textLen));
  return dev->WriteCom(q, kRequestLen);
}

// One read of what the line holds, after the board's time to answer.
int readAnswer(COMDevice* dev, std::uint8_t* out, int n) {
  MySleep(100);
  return dev->ReadCom(out, n);
}

int decodeForFamily(int comNo, const std::uint8_t* packet, int len, DecodeSink& sink) {
  return len < 5 ? 0 : HlEm_Decode(comNo, packet, sink);
}

void setHotkeys(tagConnectInfo* info, tagHotKeyInfo* keys) { HLEMCOM_SetHotkeyInfo(info, keys); }
void setBands(tagConnectInfo* info, tagFreqInfo* bands) { HLEMCOM_SetFREQInfo(info, bands); }

}  // namespace

// No scan step calls this family's scan: its scan entry stays empty. Its
// boards register as EM boards (type 1) on serial lines, a pair that belongs
// to the EM serial family, so it claims no board type.
const BoardFamily g_HlEmFamily = {
    "HlEm", WIRE_COM, nullptr, 0, DeviceScanFamilies{},
    HLEMCOM_ThreadEntry, decodeForFamily, setHotkeys, setBands, nullptr,
};

int HLEMCOM_HandShake(COMDevice* dev, tagConnectInfo* info) {
  static const char* f = "HLEMCOM_HandShake";
  if (dev == nullptr || info == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input parameters invalid.");
    return 1;
  }
  const char hello[] = "ATRFH\r\n";
  if (sendRequest(dev, hello, 7) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write (%s) failed.", COM_HexForLog(reinterpret_cast<const unsigned char*>(hello), 7));
    return 1;
  }
  std::uint8_t a[5] = {0};
  if (readAnswer(dev, a, 5) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed");
    return 1;
  }
  if (std::memcmp(a, HLEM_ID_WORD, 5) == 0) return 0;
  LogToDebugFile(DBG_COM, f, 3, "get data error(%s)", COM_HexForLog(a, 5));
  return 1;
}

namespace {
int query(COMDevice* dev, unsigned char* answer, const char* request, int shown, const char* f) {
  if (dev == nullptr || answer == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input parameters invalid.");
    return 1;
  }
  if (sendRequest(dev, request, 1) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write com (%s) failed",
                   COM_HexForLog(reinterpret_cast<const unsigned char*>(request), shown));
    return 1;
  }
  if (readAnswer(dev, answer, 2) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read com failed");
    return 1;
  }
  return 0;
}
}  // namespace

int HLEMCOM_GetVer(COMDevice* dev, unsigned char* answer) { return query(dev, answer, "V", 1, "HLEMCOM_GetVer"); }
int HLEMCOM_GetPenType(COMDevice* dev, unsigned char* answer) {
  return query(dev, answer, "M\0", 2, "HLEMCOM_GetPenType");
}

int HLEMCOM_SendActiveHB(COMDevice* dev) {
  static const char* f = "HLEMCOM_SendActiveHB";
  if (dev == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input parameters invalid");
    return 1;
  }
  if (sendRequest(dev, "C", 1) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write com (%s) failed", "43 ");
    return 1;
  }
  return 0;
}

int HLEMCOM_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* bands) { return info == nullptr || bands == nullptr; }

int HLEMCOM_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys) {
  if (info == nullptr || keys == nullptr) return 1;
  const int v[10] = {9, 1, 0, 13, 0, 0, 13, 250, 400, 100};
  HID_SetHotkeyLayout(keys, v);
  return 0;
}

int HlEm_Decode(int comNo, const std::uint8_t* p, DecodeSink& sink) {
  if (comNo < 0 || p == nullptr) return 0;
  if (std::memcmp(p, kBoardHeartbeat, 5) == 0) return 10;
  if (p[0] != 0xF1 && p[0] != 0xF2) return 0;
  const int type = p[1] == 0x81 ? PEN_UP : p[1] == 0x83 ? PEN_CONTACT : p[1] == 0x85 ? PEN_SIDE_BUTTON : 0;
  if (type == 0) return 0;
  const int x = p[3] * 128 + p[2];
  const int y = p[5] * 128 + p[4];
  sink.point(DecodedPoint{comNo, p[0] == 0xF1 ? 1 : 2, type, x, y, 0, 0, 0, 0});
  return type;
}

int HLEMCOM_PressXYPos(int comNo, unsigned char* packet, tagFreqInfo* bands) {
  if (bands == nullptr) return 0;
  PipelineSink sink;
  return HlEm_Decode(comNo, packet, sink);
}

int HLEMCOM_Scan(int portIndex, const char* deviceName, int idBase, int baud) {
  static const char* f = "HLEMCOM_Scan";
  if (deviceName == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "input device name null");
    return 1;
  }
  if (g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum) {
    LogToDebugFile(DBG_COM, f, 3, "reach max connect num [%d]", g_nTotalConnectNum);
    return 1;
  }
  if (baud != 57600 && baud != 19200) {
    LogToDebugFile(DBG_COM, f, 3, "input baudrate invalid (%d)", baud);
    return 1;
  }
  tagConnectInfo info;
  tagHotKeyInfo hotkeys;
  tagFreqInfo bands;
  std::memset(&info, 0, sizeof info);
  std::memset(&hotkeys, 0, sizeof hotkeys);
  std::memset(&bands, 0, sizeof bands);
  char path[256] = {0};
  std::snprintf(path, sizeof path, "%.255s", deviceName);
  COMDevice dev;
  if (dev.OpenCom(path, baud, 8, '1', 'N') < 0) {
    LogToDebugFile(DBG_COM, f, 3, "open com(%s), baudrate(%d) failed", path, baud);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "open com(%s), baudrate(%d) success.", path, baud);
  auto fail = [&dev] {
    dev.CloseCom();
    return 1;
  };
  if (HLEMCOM_HandShake(&dev, &info) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "handshake failed");
    return fail();
  }
  std::uint8_t a[2] = {0};
  if (HLEMCOM_GetVer(&dev, a) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "get version failed (%s)", COM_HexForLog(a, 2));
    return fail();
  }
  if (a[0] == '0' && a[1] == 0x01) {
    LogToDebugFile(DBG_COM, f, 6, "new board version");
  } else if (a[0] == 'Y' && a[1] == 0x02) {
    LogToDebugFile(DBG_COM, f, 6, "old board version");
  } else {
    LogToDebugFile(DBG_COM, f, 3, "unknown version(%s)", COM_HexForLog(a, 2));
    return fail();
  }
  std::memset(a, 0, sizeof a);
  if (HLEMCOM_GetPenType(&dev, a) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "get pen type failed.");
    return fail();
  }
  if (a[0] == 'D' || a[0] == 'B') {
    const std::uint8_t dbl = a[0] == 'D' ? 'U' : 'Q';
    const std::uint8_t sgl = a[0] == 'D' ? 'f' : 'b';
    if (a[1] == dbl)
      LogToDebugFile(DBG_COM, f, 6, "double pen");
    else if (a[1] == sgl)
      LogToDebugFile(DBG_COM, f, 6, "single pen");
    else
      LogToDebugFile(DBG_COM, f, 3, "unknown pen");
  } else {
    LogToDebugFile(DBG_COM, f, 3, "unknown pen type(%s)", COM_HexForLog(a, 2));
    return fail();
  }
  dev.CloseCom();
  LogToDebugFile(DBG_COM, f, 6, "handshake success");
  info.comNo = idBase + portIndex + 1;
  info.baudrate = baud;
  info.boardType = BOARD_EM;
  info.subType = 0xE6;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", path);
  info.CalibratePoints = 50;
  info.CalibrateOffset = 500;
  info.CalibrateJump = 1200;
  info.nStatus = 0;
  info.hDevice = 1;
  info.FlashUsedTimes = -1;
  HLEMCOM_SetFREQInfo(&info, &bands);
  HLEMCOM_SetHotkeyInfo(&info, &hotkeys);
  if (Pub_BoardConnected(info, hotkeys, bands) != 0) return 0;
  tagConnectInfo* record = Family_RegisteredRecord(info.comNo, f, "connect pool return invalid number(%d)");
  if (record == nullptr || Family_StartReceiveThread(record, HLEMCOM_ThreadEntry, f, "create work thread failed") != 0) return 1;
  return 0;
}

int HLEMCOM_ThreadFn(void* arg) {
  static const char* f = "HLEMCOM_ThreadFn";
  if (arg == nullptr) return 0;
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return 0;
  tagFreqInfo* bands = &g_cPool.m_stFreqInfo[seq];
  LogToDebugFile(DBG_COM, f, 6, "Begin");
  COMDevice dev;
  // The speed the board answered at in the scan.
  if (dev.OpenCom(info->sDeviceName, info->baudrate, 8, '1', 'N') < 0) {
    dev.CloseCom();
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    LogToDebugFile(DBG_COM, f, 6, "open com(%s) failed", info->sDeviceName);
    return 0;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]OpenHLCom(%s) OK, subType(%04x).", comNo, info->sDeviceName, subType);
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastData = Pub_GetCurrentTimeClick();
  int lastHb = lastData;
  bool pending = false;
  while (loadWord(info->nStatus) > 1) {
    if (COM_GetTimeInterval(lastHb) > kHeartbeatMs) {
      if (HLEMCOM_SendActiveHB(&dev) != 0) {
        LogToDebugFile(DBG_COM, f, 3, "send active heartbeat failed");
        break;
      }
      LogToDebugFile(DBG_COM, f, 6, "send active heartbeat success");
      lastHb = Pub_GetCurrentTimeClick();
    }
    std::uint8_t p[6] = {0};
    int rate = 0;
    const int n = dev.GetHLOnePack(p, rate);
    g_nMouseRate.store(rate);
    if (n <= 0) {
      if (pending && COM_GetTimeInterval(lastData) > kPenUpMs) {
        LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", lastData);
        Pub_PenLeftBoard(comNo, 0, 0, 0);
        pending = false;
      }
      if (COM_GetTimeInterval(lastData) > kSilenceMs) {
        LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no receive!!", comNo, subType);
        break;
      }
      // Nothing to read: wait a little rather than spin on the line.
      MySleep(1);
      continue;
    }
    LogToDebugFile(DBG_COM, f, 7, "[%d] Get datalen(%d)(%s)", comNo, n, COM_HexForLog(p, 6));
    lastData = Pub_GetCurrentTimeClick();
    const int r = HLEMCOM_PressXYPos(comNo, p, bands);
    LogToDebugFile(DBG_COM, f, 7, "[%d]HLEMCOM_PressXYPos return(%d)X[%d]Y[%d]", comNo, r, p[3] * 128 + p[2],
                   p[5] * 128 + p[4]);
    // Every pen packet, tip down included, leaves a pen-up armed: a pen taken
    // away while pressed must still be released.
    if (r != 10) pending = true;
    LogToDebugFile(DBG_COM, f, 7, "[%d]end one data process circle.", comNo);
  }
  if (loadWord(info->nStatus) <= 1)
    LogToDebugFile(DBG_COM, f, 6, "[%d] status changed, thread exit(%04x)", comNo, subType);
  MySleep(200);
  dev.CloseCom();
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d]End(%04x)", comNo, subType);
  return 0;
}

void* HLEMCOM_ThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  HLEMCOM_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
