#include "Com/Accessory/NfcLink.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/DeviceGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Pipeline/PipelineState.h"

std::atomic<int> g_com_nSaveToNfc{-1};
std::atomic<int> g_com_nSavePjtInfoStatus{-1};
tagNFCProjectorParam g_com_stProjectorInfo = {};

namespace {

constexpr unsigned char kHead = 0x7E;
constexpr unsigned char kToModule = 0x7A;
constexpr unsigned char kFromModule = 0xFA;
constexpr unsigned char kTail = 0xCE;
constexpr unsigned char kEndOfTag = 111;
constexpr unsigned char kDevTypeRecord = 0x60;
constexpr unsigned char kCardIdRecord = 0x61;
constexpr int kDevTypeLen = 7;
constexpr int kCardIdLen = 38;
constexpr int kCardIdBytes = 32;
constexpr int kFrameHeader = 5;  // 7Eh, L low, L high, 7Ah, command
constexpr int kTries = 2;

// The projector model is written by the GUI thread and read by the NFC
// thread: both under this lock, and the thread works on its own copy.
std::mutex g_projectorLock;

bool carriesPassword(unsigned char command) { return command == 102 || command == 105; }

// Builds 7E, L, L>>8, 7A, command, data, CE into frame; the frame's length.
int buildFrame(unsigned char* frame, unsigned char command, const unsigned char* data, int n) {
  const int L = n + 4;
  frame[0] = kHead;
  frame[1] = static_cast<unsigned char>(L & 0xFF);
  frame[2] = static_cast<unsigned char>(L >> 8);
  frame[3] = kToModule;
  frame[4] = command;
  if (n > 0) std::memcpy(frame + kFrameHeader, data, static_cast<size_t>(n));
  frame[kFrameHeader + n] = kTail;
  return n + 6;
}

// Sends one built frame with up to two echo checks (see NFCCOM_Write).
int sendFrame(COMDevice* dev, const unsigned char* frame, int len, unsigned char command) {
  static const char* f = "NFCCOM_Write";
  const int shown = carriesPassword(command) ? kFrameHeader : len;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // A stopped link writes no more: the tag is then not what was asked.
    if (tessaly::platform::exchangeStopped()) break;
    const int written = dev->WriteCom(frame, len, shown);
    if (written != len) {
      LogToDebugFile(DBG_COM, f, 3, "write ssid failed");
      return 1;
    }
    LogToDebugFile(DBG_COM, f, 6, "write (%s) OK", COM_HexForLog(frame, shown));
    if (NFCCOM_CheckRspData(dev, command) == 0) return 0;
  }
  // The module never confirmed the command: the tag is not what was asked.
  return 2;
}

// The texts of frame 103 fit its 42 bytes.
bool apTextFits(const tagAPParam& ap) {
  const size_t total = strnlen(ap.localip, sizeof ap.localip) + strnlen(ap.ndef, sizeof ap.ndef);
  if (total <= NFC_AP_TEXT_LEN) return true;
  LogToDebugFile(DBG_COM, "NFCCOM_WriteAP", 3, "local ip and ndef take %d bytes, more than %d; not written",
                 static_cast<int>(total), NFC_AP_TEXT_LEN);
  return false;
}

// One Wi-Fi tag frame from the record ap.
int writeAPFrame(COMDevice* dev, unsigned char command, const tagAPParam& ap) {
  unsigned char payload[2 + NFC_AP_TEXT_LEN] = {0};
  int n = 2 + AP_FIELD_LEN;
  const char* field = nullptr;
  switch (command) {
    case 101: field = ap.SSID; payload[0] = '0'; break;
    case 102: field = ap.pwd; payload[0] = '1'; break;
    case 104: field = ap.SSID_5G; payload[0] = '7'; break;
    case 105: field = ap.pwd_5G; payload[0] = '8'; break;
    case 103: {
      if (!apTextFits(ap)) return 3;
      const size_t ipLen = strnlen(ap.localip, sizeof ap.localip);
      const size_t ndefLen = strnlen(ap.ndef, sizeof ap.ndef);
      payload[0] = '2';
      std::memcpy(payload + 2, ap.localip, ipLen);
      std::memcpy(payload + 2 + ipLen, ap.ndef, ndefLen);
      n = 2 + NFC_AP_TEXT_LEN;
      break;
    }
    case kEndOfTag: n = 0; break;
    default: return 1;
  }
  payload[1] = ':';
  // A 32-byte field goes as the record holds it: text and zeros, or 32
  // characters without terminator.
  if (field != nullptr) std::memcpy(payload + 2, field, AP_FIELD_LEN);
  unsigned char frame[NFC_MAX_PAYLOAD + 6] = {0};
  const int len = buildFrame(frame, command, payload, n);
  const int r = sendFrame(dev, frame, len, command);
  std::memset(frame, 0, sizeof frame);
  std::memset(payload, 0, sizeof payload);
  return r;
}

tagAPParam copyOfAPParam() {
  std::lock_guard<std::mutex> lock(AP_ParamLock());
  return g_stAPParm;
}

// Each request is numbered: a write that ends after a newer request was made
// does not answer it, which then stays pending and is carried out next.
std::mutex g_requestLock;
unsigned g_apRequests = 0;
unsigned g_projectorRequests = 0;

void makeRequest(std::atomic<int>& state, unsigned& serial) {
  std::lock_guard<std::mutex> lock(g_requestLock);
  ++serial;
  state.store(1);
}

unsigned servedRequest(const unsigned& serial) {
  std::lock_guard<std::mutex> lock(g_requestLock);
  return serial;
}

void finishRequest(std::atomic<int>& state, const unsigned& serial, unsigned served, int result) {
  std::lock_guard<std::mutex> lock(g_requestLock);
  if (serial == served) state.store(result == 0 ? 0 : 2);
}

// A request still pending when the thread ends can never be carried out:
// the polling dialog must see it fail. Anything else goes back to idle.
void endRequest(std::atomic<int>& state) {
  int pending = 1;
  if (!state.compare_exchange_strong(pending, 2)) state.store(-1);
}

// A request to the module's thread while a module is recorded: 0. Without a
// module it fails at once (state 2): 1.
int requestOfModule(std::atomic<int>& state, unsigned& serial) {
  if (__atomic_load_n(&g_stNFCIDParm.nModuleKind, __ATOMIC_ACQUIRE) != 0) {
    makeRequest(state, serial);
    return 0;
  }
  state.store(2);
  return 1;
}

}  // namespace

int SetAPParamToNFC_Start(tagAPParam* /*rec*/) { return requestOfModule(g_com_nSaveToNfc, g_apRequests); }

int SetAPParamToNFC_Status() { return g_com_nSaveToNfc.load(); }

int SetProjectorParamToNFC_Start(tagNFCProjectorParam* model) {
  if (model == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(g_projectorLock);
    g_com_stProjectorInfo = *model;
  }
  return requestOfModule(g_com_nSavePjtInfoStatus, g_projectorRequests);
}

int SetProjectorParamToNFC_Status() { return g_com_nSavePjtInfoStatus.load(); }

int NFCCOM_CheckRspData(COMDevice* dev, unsigned char command) {
  if (dev == nullptr) return -1;
  unsigned char answer[16] = {0};
  if (dev->GetData(answer, NFC_ECHO_LEN, kHead, 1) <= 0) {
    LogToDebugFile(DBG_COM, "NFCCOM_CheckRspData", 3, "read response data failed");
    return 1;
  }
  return answer[4] == command ? 0 : 1;
}

int NFCCOM_Write(COMDevice* dev, unsigned char command, const unsigned char* data, int n) {
  if (dev == nullptr || data == nullptr || n < 0 || n > NFC_MAX_PAYLOAD) return -1;
  unsigned char frame[NFC_MAX_PAYLOAD + 6] = {0};
  const int len = buildFrame(frame, command, data, n);
  return sendFrame(dev, frame, len, command);
}

int NFCCOM_WriteAP(COMDevice* dev, unsigned char command) {
  if (dev == nullptr) return -1;
  tagAPParam ap = copyOfAPParam();
  const int r = writeAPFrame(dev, command, ap);
  std::memset(&ap, 0, sizeof ap);
  return r;
}

int NFCCOM_SaveAPInfo(COMDevice* dev) {
  if (dev == nullptr) return -1;
  // One copy for the whole tag, so a set in the dialog meanwhile cannot mix
  // two records on one tag.
  tagAPParam ap = copyOfAPParam();
  const bool has5GName = ap.SSID_5G[0] != '\0';
  const bool has5GPwd = ap.pwd_5G[0] != '\0';
  // A tag cut short would hold half a network: refuse it before any frame.
  int r = apTextFits(ap) ? 0 : 3;
  for (unsigned char command : {101, 102, 103, 104, 105, 111}) {
    if (r != 0) break;
    if ((command == 104 && !has5GName) || (command == 105 && !has5GPwd)) continue;
    r = writeAPFrame(dev, command, ap);
    if (r != 0) break;
  }
  std::memset(&ap, 0, sizeof ap);
  if (r == 0) LogToDebugFile(DBG_COM, "NFCCOM_SaveAPInfo", 6, "  Save to AP info to NFC OK");
  return r;
}

int NFCCOM_SaveProjectorInfo(COMDevice* dev, const tagNFCProjectorParam* model) {
  if (dev == nullptr || model == nullptr) return -1;
  const struct {
    unsigned char command;
    const tagNFCProjectorRecord* record;
  } steps[] = {{145, &model->serial},        {146, &model->powerOn},       {147, &model->powerOff},
               {148, &model->rgbInput},      {149, &model->hdmInput},      {150, &model->standbyNormal},
               {151, &model->standbySaving}, {152, &model->ecoNormal},     {153, &model->ecoEco}};
  // A record that does not fit its 31 bytes holds no command list: refuse the
  // tag before any of it is written.
  for (const auto& step : steps) {
    if (step.record->len > NFC_PROJECTOR_DATA_LEN) {
      LogToDebugFile(DBG_COM, "NFCCOM_SaveProjectorInfo", 3, "record %d has length %d, more than %d; not written",
                     step.command, step.record->len, NFC_PROJECTOR_DATA_LEN);
      return 3;
    }
  }
  for (const auto& step : steps) {
    const int r = NFCCOM_Write(dev, step.command, step.record->data, step.record->len);
    if (r != 0) return r;
  }
  const unsigned char none = 0;
  const int r = NFCCOM_Write(dev, kEndOfTag, &none, 0);
  if (r != 0) return r;
  LogToDebugFile(DBG_COM, "NFCCOM_SaveProjectorInfo", 6, "  Save Projector info to NFC OK");
  return 0;
}

int NFCCOM_ProcessData(COMDevice* /*dev*/, const unsigned char* bytes, int count) {
  static const char* f = "NFCCOM_ProcessData";
  if (bytes == nullptr || count <= 4) return -1;
  int offset = 0;
  while (offset < count) {
    const unsigned char* r = bytes + offset;
    const int left = count - offset;
    if (left >= kDevTypeLen && r[0] == kHead && r[1] == 5 && r[4] == kDevTypeRecord) {
      g_stNFCIDParm.nDevType = r[5];
      LogToDebugFile(DBG_COM, f, 6, "nfc device type is %d", r[5]);
      offset += kDevTypeLen;
      LogToDebugFile(DBG_COM, f, 6, "len--=%d", count - offset);
      continue;
    }
    if (left >= kCardIdLen && r[0] == kHead && r[1] == 0x24 && r[4] == kCardIdRecord &&
        g_stNFCIDParm.nDevType != 1) {
      char id[sizeof g_stNFCIDParm.szCardId] = {0};
      for (int i = 0; i < kCardIdBytes - 1 && r[5 + i] != 0; ++i) id[i] = static_cast<char>(r[5 + i]);
      std::memcpy(g_stNFCIDParm.szCardId, id, sizeof id);
      LogToDebugFile(DBG_COM, f, 6, "id [%s]", id);
      LogToDebugFile(DBG_COM, f, 6, "nfc get id is (%s)", COM_HexForLog(r + 5, std::min(36, left - 5)));
      char copy[kCardIdBytes + 1] = {0};
      std::memcpy(copy, id, kCardIdBytes - 1);
      NFCStartApp(copy);
      offset += kCardIdLen;
    } else {
      // Anything else (and a card while the device type is 1) is skipped
      // whole by its length byte; the walk always moves on.
      offset += left >= 2 ? r[1] + 2 : 1;
    }
    LogToDebugFile(DBG_COM, f, 6, "len = %d", std::max(0, count - offset));
  }
  return 1;
}

namespace {

// The module's requests and reports while the link lives: while a board is
// registered. Its reads and writes give up as soon as none is, or at the
// quit.
void serveLink(COMDevice& dev) {
  static const char* f = "NFCCOM_ProcThread";
  tessaly::platform::ExchangeStopScope link([] { return g_cPool.m_nTotalNum.load() == 0; });
  while (!tessaly::platform::exchangeStopped()) {
    if (g_com_nSaveToNfc.load() == 1) {
      const unsigned served = servedRequest(g_apRequests);
      finishRequest(g_com_nSaveToNfc, g_apRequests, served, NFCCOM_SaveAPInfo(&dev));
    }
    if (g_com_nSavePjtInfoStatus.load() == 1) {
      const unsigned served = servedRequest(g_projectorRequests);
      tagNFCProjectorParam model;
      {
        std::lock_guard<std::mutex> lock(g_projectorLock);
        model = g_com_stProjectorInfo;
      }
      finishRequest(g_com_nSavePjtInfoStatus, g_projectorRequests, served, NFCCOM_SaveProjectorInfo(&dev, &model));
    }
    unsigned char chunk[64] = {0};
    const int got = dev.GetData(chunk, NFC_REPORT_CHUNK, kHead, 1);
    if (got <= 0) {
      tessaly::platform::exchangePause(1);
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "[%d] Get data(%d):%02X %02X, g_nMouseRate = %d", 0, got, chunk[3], chunk[4],
                   g_nMouseRate.load());
    if (chunk[3] != kFromModule) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Data type error(%02X:%02X)", 0, chunk[3], kFromModule);
      continue;
    }
    LogToDebugFile(DBG_COM, f, 6, "NFCCOM_ProcessData return(%d)", NFCCOM_ProcessData(&dev, chunk, got));
    LogToDebugFile(DBG_COM, f, 6, "[%d]end one data process circle.", 0);
  }
}

}  // namespace

void* NFCCOM_ProcThread(void* /*unused*/) {
  static const char* f = "NFCCOM_ProcThread";
  LogToDebugFile(DBG_COM, f, 6, "Begin");
  COMDevice dev;
  char path[sizeof g_stNFCIDParm.szDevPath] = {0};
  std::memcpy(path, g_stNFCIDParm.szDevPath, sizeof path - 1);
  if (dev.OpenCom(path, 115200, 8, '1', 'N') < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]open (%s) failed", 0, path);
    dev.CloseCom();
    // Nothing will carry out a request now; a later scan pass may find the
    // module again.
    endRequest(g_com_nSaveToNfc);
    endRequest(g_com_nSavePjtInfoStatus);
    __atomic_store_n(&g_stNFCIDParm.nModuleKind, 0, __ATOMIC_RELEASE);
    return reinterpret_cast<void*>(1);
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]OpenCom(%s) OK.", 0, path);
  serveLink(dev);
  LogToDebugFile(DBG_COM, f, 6, "no connection now");
  tessaly::platform::exchangePause(250);
  dev.CloseCom();
  AP_Disconnect();
  endRequest(g_com_nSaveToNfc);
  endRequest(g_com_nSavePjtInfoStatus);
  __atomic_store_n(&g_stNFCIDParm.nModuleKind, 0, __ATOMIC_RELEASE);
  LogToDebugFile(DBG_COM, f, 6, "End");
  return nullptr;
}

void NFCCOM_Install() { EMCOM_SetNfcModuleThread(NFCCOM_ProcThread); }
