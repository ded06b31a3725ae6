#include "Com/Family/EmSerial/EmSerial.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Com/DeviceGlobals.h"
#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Pub/PubSignals.h"

namespace {

constexpr int kBaud = 115200;
constexpr int kSilenceMs = 7999;
constexpr int kAnswerLen = 11;
constexpr int kNewAnswerLen = 13;

std::atomic<NfcModuleThread> g_nfcThread{nullptr};

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

int send(COMDevice* dev, const std::uint8_t* bytes, int n) { return dev->WriteCom(bytes, n); }

// One request tried at most twice; true when an 11-byte answer passed `ok`.
template <typename Check>
bool askTwice(COMDevice* dev, const std::uint8_t (&request)[9], std::uint8_t* answer, Check ok) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    send(dev, request, sizeof request);
    std::memset(answer, 0, kAnswerLen);
    if (dev->GetData(answer, kAnswerLen, 0x7E, 1) == kAnswerLen && ok(answer)) return true;
    MySleep(250);
  }
  return false;
}

}  // namespace

void EMCOM_SetNfcModuleThread(NfcModuleThread entry) { g_nfcThread.store(entry); }

int EMCOM_GetHardwareInfo(COMDevice* dev, tagConnectInfo* info) {
  static const char* f = "EMCOM_GetHardwareInfo";
  if (dev == nullptr || info == nullptr) return 1;
  LogToDebugFile(DBG_COM, f, 6, "Begin.");
  std::memset(info->firmwareVersion, 0, sizeof info->firmwareVersion);
  std::uint8_t a[kAnswerLen];
  static const std::uint8_t kHardware[9] = {0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x03, 0x0A, 0xCE};
  static const std::uint8_t kVersion[9] = {0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x02, 0x0A, 0xCE};
  if (!askTwice(dev, kHardware, a, [](const std::uint8_t* b) {
        return b[0] == 0x7E && b[3] == 0xFA && b[4] == 0xFF && b[5] == 0x03 && b[9] == 0x0C && b[10] == 0xCE;
      }))
    return 1;
  info->firmwareType[1] = a[8];
  LogToDebugFile(DBG_COM, f, 6, "firmwareversion(%d, %d)", a[7], a[8]);
  if (!askTwice(dev, kVersion, a, [](const std::uint8_t* b) {
        return b[0] == 0x7E && b[3] == 0xFA && b[5] == 0x03 && b[6] == 0x02 && b[9] == 0x0C && b[10] == 0xCE;
      }))
    return 1;
  info->firmwareVersion[2] = a[7];
  info->firmwareVersion[3] = a[8];
  LogToDebugFile(DBG_COM, f, 6, "firmwareversion(%d, %d)", a[7], a[8]);
  return 0;
}

int EMCOM_GetSubTypeNew(COMDevice* dev, char* path, tagConnectInfo* info, unsigned char R) {
  static const char* f = "EMCOM_GetSubTypeNew";
  if (dev == nullptr || path == nullptr || info == nullptr) return 1;
  std::uint8_t q[12] = {0x7E, 0x0A, 0x00, 0x7A, 0x10, R};
  for (int i = 0; i < 5; ++i) q[6 + i] = EMCOM_NEW_ID_WORD[i] ^ R;
  q[11] = 0xCE;
  send(dev, q, sizeof q);
  LogToDebugFile(DBG_COM, f, 6, "Send new handshake protocol(12 Bytes)");
  std::uint8_t a[32] = {0};
  if (dev->GetData(a, kNewAnswerLen, 0x7E, 3) != kNewAnswerLen || a[0] != 0x7E || a[1] < 2) return 1;
  LogToDebugFile(DBG_COM, f, 6, "return(%s)", COM_HexForLog(a, 32));
  if (a[3] != 0xFA || a[4] != 0x10) return 1;
  unsigned sum = 0;
  for (int i = 5; i <= 10; ++i) sum += a[i];
  if ((sum & 0xFF) != a[11]) {
    LogToDebugFile(DBG_COM, f, 3, "Failed, check sum error(%02X:%02X)!!", a[11], sum & 0xFF);
    return 1;
  }
  const int t = a[5] ^ R;
  if (t == EMCOM_NFC_WIFI_TAG || t == EMCOM_NFC_PROJECTOR_TAG) {
    if (g_stNFCIDParm.nModuleKind == 0) {
      g_stNFCIDParm.nModuleKind = t == EMCOM_NFC_WIFI_TAG ? 1 : 2;
      if (t == EMCOM_NFC_PROJECTOR_TAG) PUB_SS.PostRefreshMenu();
      std::snprintf(g_stNFCIDParm.szDevPath, sizeof g_stNFCIDParm.szDevPath, "%.255s", path);
      dev->CloseCom();
      int started = 1;
      if (NfcModuleThread entry = g_nfcThread.load()) {
        pthread_t handle{};
        started = VOS_CreateThread(&handle, entry, nullptr);
      } else {
        LogToDebugFile(DBG_COM, f, 3, "the NFC module link is not in this build; module on (%s) not served", path);
        g_stNFCIDParm.nModuleKind = 0;
      }
      LogToDebugFile(DBG_COM, f, 6, "create nfc thread %d", started);
      MySleep(20);
    }
    return 1;
  }
  info->boardType = t;
  info->firmwareVersion[1] = info->firmwareType[1] = static_cast<std::uint8_t>(a[6] ^ R);
  info->firmwareVersion[2] = static_cast<std::uint8_t>(a[8] ^ R);
  info->firmwareVersion[3] = static_cast<std::uint8_t>(a[9] ^ R);
  const int code = a[7] ^ R;
  LogToDebugFile(DBG_COM, f, 6, "from hardware subType is [%02x].", code);
  info->subType = 0;
  if (g_nManufacture != 2) EM_SetHotkeySubType(info, code);
  return 0;
}

int EMCOM_GetSubTypeOld(COMDevice* dev, tagConnectInfo* info, unsigned char R) {
  static const char* f = "EMCOM_GetSubTypeOld";
  if (dev == nullptr || info == nullptr) return 1;
  std::uint8_t q[11] = {0x7E, 0x09, 0x00, 0x7A, 0x51, R};
  for (int i = 0; i < 4; ++i) q[6 + i] = EMCOM_OLD_ID_WORD[i] ^ R;
  q[10] = 0xCE;
  send(dev, q, sizeof q);
  LogToDebugFile(DBG_COM, f, 6, "Send old handshake protocol(11 Bytes)");
  std::uint8_t a[32] = {0};
  if (dev->GetData(a, kAnswerLen, 0x7E, 3) != kAnswerLen || a[0] != 0x7E || a[1] < 2) return 1;
  LogToDebugFile(DBG_COM, f, 6, "return(%s)", COM_HexForLog(a, 32));
  char name[6] = {0};
  for (int i = 0; i < 5; ++i) name[i] = static_cast<char>(a[5 + i] ^ R);
  LogToDebugFile(DBG_COM, f, 6, "board name (%s)", name);
  info->subType = EM_SubTypeFromModelName(name, g_nDualMode, g_nManufacture);
  return 0;
}

void PS_SetThreshold(COMDevice* dev, int T) {
  static const char* f = "PS_SetThreshold";
  if (dev == nullptr || T < 300 || T > 3000) {
    LogToDebugFile(DBG_COM, f, 3, "invalid parameter (%d)", T);
    return;
  }
  const std::uint8_t lo = T & 0xFF, hi = (T >> 8) & 0xFF;
  const std::uint8_t q[14] = {0x7E, 0x0C, 0x00, 0x7A, 0x53, lo, hi, 0, 0, 0, 0, 0, 0, 0xCE};
  if (send(dev, q, sizeof q) > 0)
    LogToDebugFile(DBG_COM, f, 6, "Set ps threshold[%d](%x %x) OK.", T, lo, hi);
  else
    LogToDebugFile(DBG_COM, f, 3, "set ps threshold failed!");
}

void EMCOM_SendReplyHB(COMDevice* dev, int comNo, int S) {
  static const char* f = "EMCOM_SendReplyHB";
  if (dev == nullptr || comNo < 0 || S < 0) return;
  const std::uint8_t q[6] = {0x7E, 0x04, static_cast<std::uint8_t>(S), 0x7A, 0x52, 0xCE};
  if (send(dev, q, sizeof q) <= 0) LogToDebugFile(DBG_COM, f, 3, "wirte (%s) failed", COM_HexForLog(q, 6));
  LogToDebugFile(DBG_COM, f, 6, "[%d]SendBackIdle (%s)", comNo, COM_HexForLog(q, 6));
}

int EMCOM_HandShake(COMDevice* dev, char* path, tagConnectInfo* info) {
  static const char* f = "EMCOM_HandShake";
  if (dev == nullptr || info == nullptr) return 1;
  LogToDebugFile(DBG_COM, f, 6, "Begin.");
  MySleep(250);
  const unsigned char R = static_cast<unsigned char>(Pub_GetRand() & 0xFF);
  if (g_nIsAPNFC != 0) {
    info->firmwareType[1] = 0x21;
  } else {
    const int r = EMCOM_GetHardwareInfo(dev, info);
    if (r != 0) {
      LogToDebugFile(DBG_COM, f, 3, "EMCOM_GetHardwareInfo failed, return (%u).", static_cast<unsigned>(r));
      return 1;
    }
  }
  if (info->firmwareType[1] > 0x20) {
    if (EMCOM_GetSubTypeNew(dev, path, info, R) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "[EMCOM_HandShake]EMCOM_GetSubTypeNew failed.");
      if (g_nIsAPNFC != 0 && g_stNFCIDParm.nModuleKind == 0)
        PUB_SS.PostMessageWidget(QStringLiteral("Warning"), QStringLiteral("NFC Is Not Working!"));
      return 1;
    }
  } else {
    if (EMCOM_GetSubTypeOld(dev, info, R) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "EMCOM_GetSubTypeOld failed.");
      return 1;
    }
    info->boardType = BOARD_EM;
  }
  info->connectType = 0;
  info->calibrateFlag = 1;
  info->nHardwareInfo = 1024;
  info->CalibratePoints = 50;
  info->CalibrateOffset = 50;
  info->CalibrateJump = 500;
  if (info->boardType == BOARD_PS) {
    PS_SetThreshold(dev, g_com_nPSThreshold.load());
    info->nHardwareInfo = 0;
    info->CalibratePoints = 60;
    info->CalibrateOffset = 10;
    info->CalibrateJump = 100;
  }
  g_stPreConInfo.boardType = info->boardType;
  LogToDebugFile(DBG_COM, f, 6, "EMCOM_HandShake OK!!(firmver:%d, boardType:%d, subType:%d, sn[%.30s])",
                 info->firmwareType[1], info->boardType, info->subType, info->SN);
  return 0;
}

int EMCOM_Scan(int portIndex, const char* deviceName, int wire, int idBase) {
  static const char* f = "EMCOM_Scan";
  if (deviceName == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "get device name null.");
    return 1;
  }
  if (g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum && g_nIsAPNFC == 0) {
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
    LogToDebugFile(DBG_COM, f, 3, "Open COM (%s) failled (%d)(%s)!", path, e, std::strerror(e));
    dev.CloseCom();
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 3, "Open COM OK %s, baud=115200", path);
  if (EMCOM_HandShake(&dev, path, &info) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "EMCOM_HandShake failed.");
    dev.CloseCom();
    return 1;
  }
  dev.CloseCom();
  LogToDebugFile(DBG_COM, f, 5, "EMCOM_HandShake OK");

  info.comNo = idBase + portIndex + 1;
  info.baudrate = kBaud;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", path);
  info.hDevice = 1;
  info.nStatus = 0;
  info.connectType = wire;
  info.FlashUsedTimes = -1;
  EMCOM_SetFREQInfo(&info, &bands);
  EMCOM_SetHotkeyInfo(&info, &hotkeys);
  EMCOM_SetSnInfo(&info);

  if (Pub_BoardConnected(info, hotkeys, bands) != 0) return 0;
  tagConnectInfo* record = Family_RegisteredRecord(info.comNo, f, "connect pool return invalid number(%d)");
  if (record == nullptr || Family_StartReceiveThread(record, EMCOM_ThreadEntry, f, "EMCOM_ThreadFn create failed.") != 0) return 1;
  return 0;
}

int EMCOM_ThreadFn(void* arg) {
  static const char* f = "EMCOM_ThreadFn";
  if (arg == nullptr) return 0;
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int boardType = info->boardType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return 0;
  tagFreqInfo* bands = &g_cPool.m_stFreqInfo[seq];
  const int penUpMs = info->connectType == WIRE_WCOM ? 100 : 80;

  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(250);
  COMDevice dev;
  if (dev.OpenCom(info->sDeviceName, kBaud, 8, '1', 'N') < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]open (%s) failed", comNo, info->sDeviceName);
    dev.CloseCom();
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]OpenCom(%s) OK, subType(%04x).", comNo, info->sDeviceName, subType);
  EMCOM_ResetDecoderState(comNo);
  // Running, unless a stop was asked for while the thread was starting.
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastData = Pub_GetCurrentTimeClick();
  bool penUpPending = false;
  std::uint8_t frame[COMDevice::kLargestFrame + 1];

  while (loadWord(info->nStatus) > 1) {
    // The threshold request is meant for the boards with the sensor: only
    // their threads take it, so a board without one cannot swallow it.
    int request = 1;
    if (boardType == BOARD_PS && g_com_nSetPSThreshold.compare_exchange_strong(request, 0))
      PS_SetThreshold(&dev, g_com_nPSThreshold.load());

    std::memset(frame, 0, sizeof frame);
    int rate = 0;
    const int n = dev.GetOnePack(frame, rate);
    g_nMouseRate.store(rate);
    if (n <= 0) {
      if (penUpPending && COM_GetTimeInterval(lastData) >= penUpMs) {
        LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", lastData);
        Pub_PenLeftBoard(comNo, 0, 0, 0);
        lastData = Pub_GetCurrentTimeClick();
        penUpPending = false;
      }
      if (COM_GetTimeInterval(lastData) > kSilenceMs) {
        LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no receive!!", comNo, subType);
        break;
      }
      MySleep(1);
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "[%d] Get data(%d):%02X %02X, g_nMouseRate = %d", comNo, n, frame[3], frame[4],
                   rate);
    if (frame[3] != 0xFA) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Data type error(%02X:%02X)", comNo, frame[3], 0xFA);
      continue;
    }
    const int r = EMCOM_PressXYPos(comNo, frame, n, bands, boardType);
    LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
    if (r != EMPEN_RESULT_HOLD_OFF) lastData = Pub_GetCurrentTimeClick();
    if (r == EMPEN_RESULT_HEARTBEAT)
      EMCOM_SendReplyHB(&dev, comNo, frame[2]);
    else
      penUpPending = true;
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

void* EMCOM_ThreadEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  EMCOM_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
