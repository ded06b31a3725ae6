/*
 * Finds, identifies and serves EM pen boards on 115200-baud serial lines. EMCOM_Scan hands the
 * line to the shared serial scan with kForm, whose identify step is the handshake: the hardware
 * type picks the new or the old sub-type query, and the answer fills the board's record.
 * EMCOM_ThreadFn runs the shared receive loop with kTable, whose decode sends frames to the EM pen
 * decoder and answers heartbeats. An NFC module found on the way leaves its path and kind in
 * g_stNFCIDParm for its own thread and is never reported as a board.
 */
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
#include "Com/Family/EmSerial/EmSerialFamily.h"
#include "Com/Family/SerialEmForms.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/ExchangeWrites.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Pub/PubSignals.h"

namespace {

constexpr int kBaud = 115200;
// Whole frame lengths, head and tail included. The read must return exactly this count, or the
// answer is refused.
constexpr int kAnswerLen = 11;
constexpr int kNewAnswerLen = 13;

// Null until EMCOM_SetNfcModuleThread stores an entry. The handshake loads it once into a local,
// so the test and the thread start see the same pointer.
std::atomic<NfcModuleThread> g_nfcThread{nullptr};
// Set once the notice that no NFC module answers has gone out; cleared when a
// module answers or the access point is switched off.
std::atomic<bool> g_nfcNoticePosted{false};

// Returns 0 without touching the line when the write is held back, so callers testing for more
// than 0 treat that like a failed write.
int send(COMDevice* dev, const std::uint8_t* bytes, int n) {
  if (!tessaly::exchangeWriteGoesOut(n, "EMCOM_Send")) return 0;
  return dev->WriteCom(bytes, n);
}

// One request tried at most twice; true when an 11-byte answer passed `ok`.
// A stop ends the tries.
template <typename Check>
bool askTwice(COMDevice* dev, const std::uint8_t (&request)[9], std::uint8_t* answer, Check ok) {
  // The write's result is not tested: after a failed write the read finds no valid answer and the
  // next try follows. The pause also comes after the second failure, so giving up costs two
  // pauses.
  for (int attempt = 0; attempt < 2; ++attempt) {
    send(dev, request, sizeof request);
    std::memset(answer, 0, kAnswerLen);
    if (dev->GetData(answer, kAnswerLen, 0x7E, 1) == kAnswerLen && ok(answer)) return true;
    if (tessaly::platform::exchangePause(250)) return false;
  }
  return false;
}

// Larger than both answers (11 and 13 bytes). The log prints all 32 bytes, so callers pass the
// buffer in zeroed.
constexpr int kQueryAnswerBuffer = 32;

// A sub-type query: 7Eh, L, 00h, 7Ah, cmd, R, the identification word XORed
// with R, CEh; true when a frame of answerLen bytes came back (logged).
template <std::size_t N>
bool askSubType(COMDevice* dev, const char* f, std::uint8_t cmd, unsigned char R, const std::uint8_t (&word)[N],
                const char* sentLog, int answerLen, std::uint8_t (&a)[kQueryAnswerBuffer]) {
  // Byte 1 counts what follows it: 00h, 7Ah, cmd, R, the word and CEh, which is N + 5. The
  // five-byte word gives 12 bytes with L = 10, the four-byte word 11 bytes with L = 9.
  std::uint8_t q[N + 7] = {0x7E, static_cast<std::uint8_t>(N + 5), 0x00, 0x7A, cmd, R};
  // With R = 0Fh the word byte 54h goes out as 5Bh.
  for (std::size_t i = 0; i < N; ++i) q[6 + i] = word[i] ^ R;
  q[N + 6] = 0xCE;
  send(dev, q, sizeof q);
  LogToDebugFile(DBG_COM, f, 6, "%s", sentLog);
  if (dev->GetData(a, answerLen, 0x7E, 3) != answerLen || a[0] != 0x7E || a[1] < 2) return false;
  LogToDebugFile(DBG_COM, f, 6, "return(%s)", COM_HexForLog(a, kQueryAnswerBuffer));
  return true;
}

}  // namespace

void EMCOM_SetNfcModuleThread(NfcModuleThread entry) { g_nfcThread.store(entry); }

// Returns 0 only when both answers passed. The type query sets firmwareType[1], which the
// handshake uses to choose the sub-type query; the version query sets firmwareVersion[2] and [3].
// If only the second query fails, firmwareType[1] has already been changed.
int EMCOM_GetHardwareInfo(COMDevice* dev, tagConnectInfo* info) {
  static const char* f = "EMCOM_GetHardwareInfo";
  if (dev == nullptr || info == nullptr) return 1;
  LogToDebugFile(DBG_COM, f, 6, "Begin.");
  std::memset(info->firmwareVersion, 0, sizeof info->firmwareVersion);
  std::uint8_t a[kAnswerLen];
  // The two requests differ only in byte 6: 03h asks for the hardware type, 02h for the version.
  static const std::uint8_t kHardware[9] = {0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x03, 0x0A, 0xCE};
  static const std::uint8_t kVersion[9] = {0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x02, 0x0A, 0xCE};
  if (!askTwice(dev, kHardware, a, [](const std::uint8_t* b) {
        return b[0] == 0x7E && b[3] == 0xFA && b[4] == 0xFF && b[5] == 0x03 && b[9] == 0x0C && b[10] == 0xCE;
      }))
    return 1;
  info->firmwareType[1] = a[8];
  LogToDebugFile(DBG_COM, f, 6, "firmwareversion(%d, %d)", a[7], a[8]);
  // Byte 6 must repeat the 02h of the request, so an answer carrying another value there is
  // refused and the question is asked again.
  if (!askTwice(dev, kVersion, a, [](const std::uint8_t* b) {
        return b[0] == 0x7E && b[3] == 0xFA && b[5] == 0x03 && b[6] == 0x02 && b[9] == 0x0C && b[10] == 0xCE;
      }))
    return 1;
  info->firmwareVersion[2] = a[7];
  info->firmwareVersion[3] = a[8];
  LogToDebugFile(DBG_COM, f, 6, "firmwareversion(%d, %d)", a[7], a[8]);
  return 0;
}

// Returns 0 only for a pen board whose record has been filled. A valid answer from an NFC module
// also returns 1, which makes the handshake fail and keeps the module from being registered as a
// board.
int EMCOM_GetSubTypeNew(COMDevice* dev, char* path, tagConnectInfo* info, unsigned char R) {
  static const char* f = "EMCOM_GetSubTypeNew";
  if (dev == nullptr || path == nullptr || info == nullptr) return 1;
  std::uint8_t a[kQueryAnswerBuffer] = {0};
  if (!askSubType(dev, f, 0x10, R, EMCOM_NEW_ID_WORD, "Send new handshake protocol(12 Bytes)", kNewAnswerLen, a))
    return 1;
  if (a[3] != 0xFA || a[4] != 0x10) return 1;
  // The sum runs over the bytes as received, before R is taken off, and only its low byte counts:
  // six bytes of 30h add up to 120h, so byte 11 must be 20h.
  unsigned sum = 0;
  for (int i = 5; i <= 10; ++i) sum += a[i];
  if ((sum & 0xFF) != a[11]) {
    LogToDebugFile(DBG_COM, f, 3, "Failed, check sum error(%02X:%02X)!!", a[11], sum & 0xFF);
    return 1;
  }
  // With R = 5Ah a received 6Ah gives 30h, the first NFC code.
  const int t = a[5] ^ R;
  if (t == EMCOM_NFC_WIFI_TAG || t == EMCOM_NFC_PROJECTOR_TAG) {
    // A module answered: a later stretch without one is told again.
    g_nfcNoticePosted.store(false);
    // A kind other than 0 means a module is already taken on, so a repeated answer starts no
    // second thread.
    if (g_stNFCIDParm.nModuleKind == 0) {
      g_stNFCIDParm.nModuleKind = t == EMCOM_NFC_WIFI_TAG ? 1 : 2;
      if (t == EMCOM_NFC_PROJECTOR_TAG) PUB_SS.PostRefreshMenu();
      // The thread gets no argument, so kind and path must be in g_stNFCIDParm, and this line
      // closed, before it starts.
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
      tessaly::platform::exchangePause(20);
    }
    return 1;
  }
  info->boardType = t;
  // One answer byte fills both fields. In access-point mode it replaces the 21h that the handshake
  // had put into firmwareType[1] to get here.
  info->firmwareVersion[1] = info->firmwareType[1] = static_cast<std::uint8_t>(a[6] ^ R);
  info->firmwareVersion[2] = static_cast<std::uint8_t>(a[8] ^ R);
  info->firmwareVersion[3] = static_cast<std::uint8_t>(a[9] ^ R);
  const int code = a[7] ^ R;
  LogToDebugFile(DBG_COM, f, 6, "from hardware subType is [%02x].", code);
  // Cleared first because the next step is skipped when g_nManufacture is 2; the sub-type then
  // stays 0.
  info->subType = 0;
  if (g_nManufacture != 2) EM_SetHotkeySubType(info, code);
  return 0;
}

// Unmasks the five-character model name in bytes 5 to 9 and maps it to a sub-type. It leaves
// boardType alone; the handshake sets that after this returns 0.
int EMCOM_GetSubTypeOld(COMDevice* dev, tagConnectInfo* info, unsigned char R) {
  static const char* f = "EMCOM_GetSubTypeOld";
  if (dev == nullptr || info == nullptr) return 1;
  std::uint8_t a[kQueryAnswerBuffer] = {0};
  if (!askSubType(dev, f, 0x51, R, EMCOM_OLD_ID_WORD, "Send old handshake protocol(11 Bytes)", kAnswerLen, a))
    return 1;
  // Six bytes for five characters: the last stays 0 and ends the string.
  char name[6] = {0};
  for (int i = 0; i < 5; ++i) name[i] = static_cast<char>(a[5 + i] ^ R);
  LogToDebugFile(DBG_COM, f, 6, "board name (%s)", name);
  info->subType = EM_SubTypeFromModelName(name, g_nDualMode, g_nManufacture);
  return 0;
}

// Accepts 300 to 3000, both included; anything else is logged and nothing is sent. No answer is
// awaited, so OK in the log means only that the write succeeded.
void PS_SetThreshold(COMDevice* dev, int T) {
  static const char* f = "PS_SetThreshold";
  if (dev == nullptr || T < 300 || T > 3000) {
    LogToDebugFile(DBG_COM, f, 3, "invalid parameter (%d)", T);
    return;
  }
  // Low byte first: 1000 is 3E8h and goes out as E8h, 03h.
  const std::uint8_t lo = T & 0xFF, hi = (T >> 8) & 0xFF;
  const std::uint8_t q[14] = {0x7E, 0x0C, 0x00, 0x7A, 0x53, lo, hi, 0, 0, 0, 0, 0, 0, 0xCE};
  if (send(dev, q, sizeof q) > 0)
    LogToDebugFile(DBG_COM, f, 6, "Set ps threshold[%d](%x %x) OK.", T, lo, hi);
  else
    LogToDebugFile(DBG_COM, f, 3, "set ps threshold failed!");
}

// S is the heartbeat frame's own byte 2, handed back in the same place so that the reply matches
// its heartbeat.
void EMCOM_SendReplyHB(COMDevice* dev, int comNo, int S) {
  static const char* f = "EMCOM_SendReplyHB";
  if (dev == nullptr || comNo < 0 || S < 0) return;
  const std::uint8_t q[6] = {0x7E, 0x04, static_cast<std::uint8_t>(S), 0x7A, 0x52, 0xCE};
  if (send(dev, q, sizeof q) <= 0) LogToDebugFile(DBG_COM, f, 3, "wirte (%s) failed", COM_HexForLog(q, 6));
  LogToDebugFile(DBG_COM, f, 6, "[%d]SendBackIdle (%s)", comNo, COM_HexForLog(q, 6));
}

void EMCOM_SetPenBoardRecord(tagConnectInfo* info, int wire) {
  info->connectType = wire;
  info->calibrateFlag = 1;
  info->nHardwareInfo = 1024;
  info->CalibratePoints = 50;
  info->CalibrateOffset = 50;
  info->CalibrateJump = 500;
}

int EMCOM_HandShake(COMDevice* dev, char* path, tagConnectInfo* info) {
  static const char* f = "EMCOM_HandShake";
  if (dev == nullptr || info == nullptr) return 1;
  LogToDebugFile(DBG_COM, f, 6, "Begin.");
  if (tessaly::platform::exchangePause(250)) return 1;
  // One random byte serves the whole exchange: the query is masked with it and the answer must be
  // unmasked with the same value.
  const unsigned char R = static_cast<unsigned char>(Pub_GetRand() & 0xFF);
  // The access point switched off: the next stretch without a module is told again.
  if (g_nIsAPNFC == 0) g_nfcNoticePosted.store(false);
  if (g_nIsAPNFC != 0) {
    // The smallest value above 20h: it selects the new query, the only one that recognises an NFC
    // module, without asking for the hardware type.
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
      // Once per stretch without a module: every scan pass would bring it back.
      if (g_nIsAPNFC != 0 && g_stNFCIDParm.nModuleKind == 0 && !g_nfcNoticePosted.exchange(true))
        PUB_SS.PostDeviceEvent(DEVICE_EVENT_NFC_NOT_WORKING, 0, 0);
      return 1;
    }
  } else {
    if (EMCOM_GetSubTypeOld(dev, info, R) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "EMCOM_GetSubTypeOld failed.");
      return 1;
    }
    // The old answer holds only a model name, so the board type is fixed here.
    info->boardType = BOARD_EM;
  }
  EMCOM_SetPenBoardRecord(info, WIRE_COM);
  // Must come after EMCOM_SetPenBoardRecord, which would otherwise put the common values 1024, 50,
  // 50 and 500 back over these.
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

namespace {

int identify(COMDevice& line, SerialEmFound& found) { return EMCOM_HandShake(&line, found.path, &found.info); }

bool start(ReceiveRun& run) {
  EMCOM_ResetDecoderState(run.comNo);
  return true;
}

// The threshold request is meant for the boards with the sensor: only their
// threads take it, so a board without one cannot swallow it.
int serveThreshold(ReceiveRun& run) {
  // The exchange turns 1 into 0 in one step, so a single thread serves each request. It overwrites
  // pending when it fails, hence a fresh local on each call.
  int pending = 1;
  if (run.boardType == BOARD_PS && g_com_nSetPSThreshold.compare_exchange_strong(pending, 0))
    PS_SetThreshold(&SerialEm_LineOf(run).line, g_com_nPSThreshold.load());
  return kRequestNone;
}

int read(ReceiveRun& run, ReceivePiece& frame) { return SerialEm_ReadPack(run, frame, &COMDevice::GetOnePack); }

// Only frames with FAh in byte 3 reach the pen decoder; others count as no data and leave the pen
// effect at Keep. A frame dropped in the brush hold-off also counts as no data, yet still arms the
// pen-up.
PieceResult decode(ReceiveRun& run, ReceivePiece& frame, int n) {
  static const char* f = "EMCOM_ThreadFn";
  const int comNo = run.comNo;
  LogToDebugFile(DBG_COM, f, 6, "[%d] Get data(%d):%02X %02X, g_nMouseRate = %d", comNo, n, frame[3], frame[4],
                 SerialEm_LineOf(run).speedFlag);
  PieceResult result;
  result.pen = PenEffect::Keep;
  if (frame[3] != 0xFA) {
    LogToDebugFile(DBG_COM, f, 6, "[%d]Data type error(%02X:%02X)", comNo, frame[3], 0xFA);
    result.data = false;
    return result;
  }
  const int r = EMCOM_PressXYPos(comNo, frame, n, &g_cPool.m_stFreqInfo[run.seq], run.boardType);
  LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
  result.data = r != EMPEN_RESULT_HOLD_OFF;
  // A heartbeat says nothing about the pen, so it is answered and the effect stays Keep. Every
  // other result, EMPEN_RESULT_NONE included, arms the pen-up.
  if (r == EMPEN_RESULT_HEARTBEAT)
    EMCOM_SendReplyHB(&SerialEm_LineOf(run).line, comNo, frame[2]);
  else
    result.pen = PenEffect::Armed;
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one data process circle.", comNo);
  return result;
}

const SerialEmForm kForm = [] {
  SerialEmForm f(g_EmSerialFamily, "EMCOM_Scan", identify);
  f.log = {"Open COM (%s) failled (%d)(%s)!", "Open COM OK %s, baud=115200", "EMCOM_HandShake failed.",
           "EMCOM_HandShake OK", nullptr, "EMCOM_ThreadFn create failed.", nullptr};
  f.baud = kBaud;
  f.lineFailedLog = "[%d]open (%s) failed";
  f.lineFailedShowsComNo = true;
  return f;
}();

const ReceiveRequest kRequests[] = {{DeviceRequestKind::PsThreshold, serveThreshold}};

// The pen-up waits 100 ms behind the dongle, and counts as data: the
// silence runs from it.
const ReceiveFamily kTable = [] {
  // Reads kForm, which must stay defined above: objects of one source file are initialised in the
  // order they appear.
  ReceiveFamily f = SerialEm_ReceiveTable(kForm, "EMCOM_ThreadFn", read, decode);
  f.penLeftDataMsWireless = 100;
  f.penLeftDataRenewsData = true;
  f.failedOpenResult = 1;
  f.start = start;
  f.serve(kRequests);
  return f;
}();

}  // namespace

int EMCOM_Scan(int portIndex, const char* deviceName, int wire, int idBase) {
  static const char* f = "EMCOM_Scan";
  if (deviceName == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "get device name null.");
    return 1;
  }
  // An access point's NFC module is looked for even with every slot taken.
  if (g_nIsAPNFC == 0 && !SerialEm_Room(f)) return 1;
  // The last argument counts ports from one above idBase: idBase 10 and portIndex 2 give 13.
  return SerialEm_Scan(kForm, deviceName, kBaud, wire, idBase + portIndex + 1);
}

int EMCOM_ThreadFn(void* arg) { return SerialEm_Run(kTable, arg); }

void* EMCOM_ThreadEntry(void* arg) { return SerialEm_Entry(kTable, arg); }
