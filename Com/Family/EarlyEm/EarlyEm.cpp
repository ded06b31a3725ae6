#include "Com/Family/EarlyEm/EarlyEm.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

std::atomic<unsigned char> g_com_ucRand{0};
const char* const kEarlyEmModels[6] = {"TR-A1", "TR-A2", "TR-B1", "TR-B2", "TR-C1", "TR-C2"};

namespace {

constexpr int kBaud = 19200;
constexpr int kPenTimerMs = 39;
constexpr int kPenUpMs = 79;
constexpr int kSilenceMs = 7999;

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// Each board's byte, by port number; set by the scan before the thread starts.
std::mutex g_randMutex;
std::map<int, unsigned char> g_boardRand;

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  return len < 5 ? -1 : EarlyEm_Decode(comNo, report, sink);
}

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.EMCOM_TrelScan = [](int port, const char* path, int) { return EMCOM_TrelScan(port, path, 0); };
  return entries;
}

void setHotkeys(tagConnectInfo* info, tagHotKeyInfo* keys) { EMCOM_SetHotkeyInfo(info, keys); }
void setBands(tagConnectInfo* info, tagFreqInfo* bands) { EMCOM_SetFREQInfo(info, bands); }

}  // namespace

// Its boards register as EM boards (type 1) on serial lines, a pair that
// belongs to the EM serial family: this family is reached through its scan
// entry, which starts its own thread, and claims no board type.
const BoardFamily g_EarlyEmFamily = {
    "EarlyEm",  WIRE_COM,  nullptr, 0, scanEntries(),
    EMCOM_TrelThreadEntry, decodeForFamily, setHotkeys, setBands, EMCOM_SetSnInfo,
};

int EarlyEm_SubTypeOfModel(const char* name) {
  static const int kSubTypes[6] = {0x312, 0, 0x112, 0, 0x312, 0};
  if (name == nullptr) return -1;
  for (int i = 0; i < 6; ++i)
    if (std::strncmp(name, kEarlyEmModels[i], 5) == 0) return kSubTypes[i];
  return -1;
}

unsigned char EarlyEm_DrawRandom() {
  // Seeded with the time in seconds, read from the runtime's clock.
  std::srand(static_cast<unsigned>(Pub_GetCurrentTimeClick() / 1000));
  const auto excluded = [](unsigned char r) {
    if (r == 0xFF) return true;
    for (std::uint8_t w : EARLYEM_ID_WORD)
      if (r == w || r == static_cast<unsigned char>(~w)) return true;
    return r == static_cast<unsigned char>(~static_cast<unsigned char>(kEarlyEmModels[0][0]));
  };
  unsigned char r;
  do {
    r = static_cast<unsigned char>(std::rand() & 0xFF);
  } while (excluded(r));
  return r;
}

int EarlyEm_Decode(int comNo, const std::uint8_t* b, DecodeSink& sink) {
  if (comNo < 0 || b == nullptr) return -1;
  for (int i = 1; i <= 4; ++i)
    if (b[i] >= 0x80) return -1;
  int type = 0;
  switch (b[0]) {
    case 0x81: type = PEN_UP; break;
    case 0x83: type = PEN_CONTACT; break;
    case 0x85: type = PEN_SIDE_BUTTON; break;
    case 0x87: type = PEN_SIDE_BUTTON2; break;
    default: break;
  }
  const int x = b[2] * 128 + b[1];
  const int y = b[4] * 128 + b[3];
  sink.point(DecodedPoint{comNo, 1, type, x, y, 0, 0, 0, 0});
  LogToDebugFile(DBG_COM, "EMCOM_TrelPressXYPos", 6, "pentype[%d], x[%d], y[%d]", type, x, y);
  return type;
}

int EMCOM_TrelPressXYPos(int comNo, unsigned char* report) {
  PipelineSink sink;
  return EarlyEm_Decode(comNo, report, sink);
}

int EMCOM_TrelHandShake(COMDevice* dev, tagConnectInfo* info, unsigned char* rand) {
  static const char* f = "EMCOM_TrelHandShake";
  if (dev == nullptr || info == nullptr || rand == nullptr) return -1;
  const unsigned char R = EarlyEm_DrawRandom();
  g_com_ucRand.store(R);
  std::uint8_t q[7] = {0xFF, R};
  for (int i = 0; i < 4; ++i) q[2 + i] = EARLYEM_ID_WORD[i] ^ R;
  q[6] = 0x00;
  if (dev->WriteCom(q, 7) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write (%s) failed", COM_HexForLog(q, 7));
    return 1;
  }
  // Give the board its time to answer before the one read.
  MySleep(100);
  std::uint8_t a[5] = {0};
  if (dev->ReadCom(a, 5) < 5) {
    LogToDebugFile(DBG_COM, f, 3, "read failed");
    return 1;
  }
  char name[6] = {0};
  for (int i = 0; i < 5; ++i) {
    a[i] ^= R;
    name[i] = static_cast<char>(a[i]);
  }
  LogToDebugFile(DBG_COM, f, 6, "get (%s)", COM_HexForLog(a, 5));
  const int subType = EarlyEm_SubTypeOfModel(name);
  if (subType < 0) {
    LogToDebugFile(DBG_COM, f, 6, "trel handshake failed");
    return 1;
  }
  info->boardType = BOARD_EM;
  info->baudrate = kBaud;
  info->connectType = 0;
  info->calibrateFlag = 1;
  info->nHardwareInfo = 1024;
  info->CalibratePoints = 50;
  info->CalibrateOffset = 50;
  info->CalibrateJump = 500;
  info->subType = subType;
  *rand = R;
  return 0;
}

int EMCOM_TrelHandShake(COMDevice* dev, tagConnectInfo* info) {
  unsigned char r = 0;
  return EMCOM_TrelHandShake(dev, info, &r);
}

int EMCOM_TrelScan(int portIndex, const char* deviceName, int idBase) {
  static const char* f = "EMCOM_TrelScan";
  if (portIndex < 0 || idBase < 0 || deviceName == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "invalid input parameters");
    return -1;
  }
  if (g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum) {
    LogToDebugFile(DBG_COM, f, 3, "reach max connect num [%d]", g_nTotalConnectNum);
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
  if (dev.OpenCom(path, kBaud, 8, '1', 'N') < 0) {
    const int e = errno;
    LogToDebugFile(DBG_COM, f, 3, "Open COM %s failled (%d)(%s)!", path, e, std::strerror(e));
    dev.CloseCom();
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 5, "Open COM (%s) OK, baud=%d", path, kBaud);
  unsigned char R = 0;
  if (EMCOM_TrelHandShake(&dev, &info, &R) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "handshake failed.");
    dev.CloseCom();
    return 1;
  }
  dev.CloseCom();
  LogToDebugFile(DBG_COM, f, 5, "handshake OK");
  info.comNo = idBase + portIndex + 1;
  info.baudrate = kBaud;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", path);
  info.hDevice = 1;
  info.nStatus = 0;
  info.FlashUsedTimes = -1;
  EMCOM_SetFREQInfo(&info, &bands);
  EMCOM_SetHotkeyInfo(&info, &hotkeys);
  EMCOM_SetSnInfo(&info);
  {
    std::lock_guard<std::mutex> lock(g_randMutex);
    g_boardRand[info.comNo] = R;
  }
  if (Pub_BoardConnected(info, hotkeys, bands) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "put to connect pool failed");
    return 1;
  }
  tagConnectInfo* record = Family_RegisteredRecord(info.comNo, f, "connect pool return invalid number(%d)");
  if (record == nullptr || Family_StartReceiveThread(record, EMCOM_TrelThreadEntry, f, "thread create failed.") != 0) return 1;
  LogToDebugFile(DBG_COM, f, 5, "create thread success");
  return 0;
}

int EMCOM_TrelThreadFn(void* arg) {
  static const char* f = "EMCOM_TrelThreadFn";
  if (arg == nullptr) return 0;
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return 0;
  unsigned char R;
  {
    std::lock_guard<std::mutex> lock(g_randMutex);
    const auto it = g_boardRand.find(comNo);
    R = it != g_boardRand.end() ? it->second : g_com_ucRand.load();
  }
  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(250);
  COMDevice dev;
  if (dev.OpenCom(info->sDeviceName, kBaud, 8, '1', 'N') < 0) {
    LogToDebugFile(DBG_COM, f, 3, "open com (%s) failed", info->sDeviceName);
    dev.CloseCom();
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    return 0;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]OpenCom(%s) OK, subType(%04x).", comNo, info->sDeviceName, subType);
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastData = Pub_GetCurrentTimeClick();
  int lastPen = 0;
  bool pending = false;
  PipelineSink sink;
  while (loadWord(info->nStatus) > 1) {
    if (pending && COM_GetTimeInterval(lastPen) > kPenTimerMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, lastpendownTime:%d", lastPen);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      lastPen = Pub_GetCurrentTimeClick();
      pending = false;
    }
    std::uint8_t b[5] = {0};
    if (dev.GetIRData(b, 5, 100) != 5) {
      if (pending && COM_GetTimeInterval(lastData) > kPenUpMs) {
        LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d, curTime:%d", lastData, Pub_GetCurrentTimeClick());
        Pub_PenLeftBoard(comNo, 0, 0, 0);
        pending = false;
      }
      if (COM_GetTimeInterval(lastData) > kSilenceMs) {
        LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no receive!!", comNo, subType);
        break;
      }
      MySleep(1);
      continue;
    }
    for (auto& c : b) c ^= R;
    LogToDebugFile(DBG_COM, f, 6, "[%d] return (%d), get (%s)", comNo, 5, COM_HexForLog(b, 5));
    lastData = Pub_GetCurrentTimeClick();
    if (std::memcmp(b, "IDLE ", 5) == 0) {
      MySleep(1);
      LogToDebugFile(DBG_COM, f, 6, "get heart beat");
      continue;
    }
    if (!(b[0] & 0x80) || b[0] > 0x90) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Data type error(%02X)", comNo, b[0]);
      continue;
    }
    const int r = EarlyEm_Decode(comNo, b, sink);
    LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
    // Every report leaves a pen-up armed, and a pen report restarts its 40 ms:
    // a pen taken away while pressed (no in-range report after its last
    // tip-down) must still be released.
    if (r == PEN_CONTACT || r == PEN_UP || r == PEN_SIDE_BUTTON) lastPen = Pub_GetCurrentTimeClick();
    pending = true;
    LogToDebugFile(DBG_COM, f, 6, "[%d]end one data process circle.", comNo);
  }
  if (loadWord(info->nStatus) <= 1)
    LogToDebugFile(DBG_COM, f, 6, "[%d] Status changed, thread exit( %04x )", comNo, subType);
  MySleep(250);
  dev.CloseCom();
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d]End(%04x)", comNo, subType);
  return 0;
}

void* EMCOM_TrelThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  EMCOM_TrelThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
