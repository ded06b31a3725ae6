#include "Com/Family/IrSerial/IrSerial.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/BoardEndOwed.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Transport/ExchangeWrites.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Settings/FrameHotkeyFile.h"

std::atomic<int> g_nIRCOMReadXCount{0};
std::atomic<int> g_nIRCOMReadYCount{0};

namespace {

// The handshake's reply buffer and windows.
constexpr int kReplyBuffer = 32;
constexpr int kStartWindowMs = 2000;
constexpr int kReplyWindowMs = 100;
// The end's two stop commands apart, the second a retry the board takes only
// after the gap, and the line open a gap longer.
constexpr int kStopGapMs = 200;

std::mutex g_countsMutex;
std::map<int, std::pair<int, int>> g_beamCounts;

bool registryFull() { return g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum; }

enum class Cmd { Stop, Detect, Start, GetVer };

// The command's bytes for the wire: bare, or wrapped for the node behind the dongle.
int buildCommand(Cmd cmd, int wire, int node, std::uint8_t* out) {
  std::uint8_t bare[4];
  int n = 0;
  switch (cmd) {
    case Cmd::Stop: bare[n++] = 0x15; break;
    case Cmd::Detect: bare[n++] = 0x10; break;
    case Cmd::Start: bare[0] = 0xFF, bare[1] = 0x16, bare[2] = 0, bare[3] = 0, n = 4; break;
    case Cmd::GetVer: bare[0] = 0xFF, bare[1] = 0x17, bare[2] = 0, bare[3] = 0, n = 4; break;
  }
  if (wire != WIRE_WCOM) {
    std::memcpy(out, bare, static_cast<size_t>(n));
    return n;
  }
  out[0] = 0x7E;
  out[1] = static_cast<std::uint8_t>(n + 3);
  out[2] = static_cast<std::uint8_t>(node);
  out[3] = 0x7B;
  std::memcpy(out + 4, bare, static_cast<size_t>(n));
  out[4 + n] = 0xCE;
  return n + 5;
}

bool accepted(Cmd cmd, const std::uint8_t* p) {
  if (p[0] != 0xFF) return false;
  switch (cmd) {
    case Cmd::Stop: return (p[1] == 0x15 || p[1] == 0xD5) && p[2] == 0x20;
    case Cmd::Detect: return (p[1] == 0x10 || p[1] == 0xD0) && p[2] == 0x20;
    case Cmd::Start: return (p[1] == 0x16 || p[1] == 0xD6) && p[2] == 0x20;
    case Cmd::GetVer: return p[1] == 0x17 || p[1] == 0xD7;
  }
  return false;
}

void fillVersion(const std::uint8_t* p, tagConnectInfo* info) {
  if (p[1] == 0x17) {
    info->subType = (p[2] - 0x30) * 0x1000 + (p[3] - 0x30) * 0x100 + (p[4] - 0x30) * 0x10 + (p[5] - 0x30);
    for (int i = 0; i < 4; ++i) info->firmwareVersion[i] = static_cast<std::uint8_t>(p[2 + i] - 0x30);
  } else {
    info->subType = p[2] * 256 + p[3];
    for (int i = 0; i < 4; ++i) info->firmwareType[i] = p[7 - i];
    for (int i = 0; i < 6; ++i) info->firmwareVersion[i] = p[2 + i];
  }
}

// A command written byte by byte: how many of its bytes the line took. A
// stop that comes during the pacing before the first byte keeps the whole
// command off the line (the caller's look at the stop came before that
// pause); once begun, a stop ends only the pacing: the board never sees
// half a command, and a thread's last words (the stop commands at its end,
// never stopped) go out under the quit. A byte the line did not take ends
// the command (a byte the quit dropped is told by the line, once): the
// rest would be no command to the board.
int sendCommand(COMDevice* dev, const unsigned char* cmd, int len) {
  unsigned char copy[32];
  const int n = len < 32 ? len : 32;
  std::memcpy(copy, cmd, static_cast<size_t>(n));
  tessaly::platform::exchangePause(25);
  if (!tessaly::exchangeWriteGoesOut(n, "IRCOM_SendCmd")) return 0;
  for (int i = 0; i < n; ++i) {
    if (dev->WriteCom(copy + i, 1) != 1) return i;
    tessaly::platform::exchangePause(25);
  }
  LogToDebugFile(DBG_COM, "IRCOM_SendCmd", 6, "send cmd OK.");
  return n;
}

// One command and its reply window. The reply of the board behind the dongle
// carries five more bytes and its payload from the fifth on. No command of
// the handshake goes out under a stop (a thread's last words are none of
// them: their stop commands go out); sent, when given, tells whether the
// board got any of it.
int command(Cmd cmd, const char* f, COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node,
            int* xCount, int* yCount, bool* sent = nullptr) {
  const bool stop = cmd == Cmd::Stop;
  const int n = readLen + (wire == WIRE_WCOM ? IRCOM_WRAP_EXTRA : 0);
  if (n > kReplyBuffer) return 1;
  if (tessaly::platform::exchangeStopped()) {
    tessaly::platform::logExchangeGivenUp(f);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, stop ? "Begin" : "Begin.");
  std::uint8_t bytes[16];
  const int len = buildCommand(cmd, wire, node, bytes);
  const int written = sendCommand(dev, bytes, len);
  if (sent != nullptr) *sent = written > 0;
  if (written < len) return 1;
  LogToDebugFile(DBG_COM, f, 6,
                 stop ? "send (%s) to device." : cmd == Cmd::GetVer ? "Send (%s)" : "send (%s) to device",
                 COM_HexForLog(bytes, len));
  const int window = cmd == Cmd::Start ? kStartWindowMs : kReplyWindowMs;
  const int t0 = Pub_GetCurrentTimeClick();
  while (Pub_GetCurrentTimeClick() - t0 <= window) {
    // A scan being stopped waits for no reply.
    if (tessaly::platform::exchangePauseOrGiveUp(25, f)) return 1;
    std::uint8_t reply[kReplyBuffer] = {0};
    dev->ReadCom(reply, n);
    LogToDebugFile(DBG_COM, f, stop ? 6 : 3, "get (%s)", COM_HexForLog(reply, n));
    const std::uint8_t* p = wire == WIRE_WCOM ? reply + 4 : reply;
    if (!accepted(cmd, p)) continue;
    if (cmd == Cmd::Detect) {
      const int x = p[3] * 256 + p[4], y = p[5] * 256 + p[6];
      g_nIRCOMReadXCount.store(x);
      g_nIRCOMReadYCount.store(y);
      if (xCount != nullptr) *xCount = x;
      if (yCount != nullptr) *yCount = y;
    } else if (cmd == Cmd::GetVer) {
      fillVersion(p, info);
    }
    return 0;
  }
  LogToDebugFile(DBG_COM, f, stop ? 3 : 6, "waiting too long, give in to it.");
  return 1;
}

void setCounts(int comNo, int x, int y) {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  g_beamCounts[comNo] = {x, y};
}

}  // namespace

bool IRCOM_BeamCounts(int comNo, int* xCount, int* yCount) {
  std::lock_guard<std::mutex> lock(g_countsMutex);
  auto it = g_beamCounts.find(comNo);
  if (it == g_beamCounts.end()) return false;
  if (xCount) *xCount = it->second.first;
  if (yCount) *yCount = it->second.second;
  return true;
}

int IR_TakeRateRequest(std::atomic<int>& request) { return request.exchange(-1); }

void IRCOM_SendCmd(COMDevice* dev, const unsigned char* cmd, int len) {
  if (dev == nullptr || cmd == nullptr || len <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get invalid input parameter.");
    return;
  }
  sendCommand(dev, cmd, len);
}

int IRCOM_Stop(COMDevice* dev, int readLen, int wire, int node) {
  if (dev == nullptr || readLen < 0 || wire < 0) return 1;
  return command(Cmd::Stop, __FUNCTION__, dev, nullptr, readLen, wire, node, nullptr, nullptr);
}

int IRCOM_Detect(COMDevice* dev, int readLen, int wire, int node, int* xCount, int* yCount) {
  if (dev == nullptr || readLen < 0) return 1;
  return command(Cmd::Detect, __FUNCTION__, dev, nullptr, readLen, wire, node, xCount, yCount);
}

int IRCOM_Start(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node, bool* sent) {
  if (sent != nullptr) *sent = false;
  if (dev == nullptr || info == nullptr || readLen < 0) return 1;
  return command(Cmd::Start, __FUNCTION__, dev, info, readLen, wire, node, nullptr, nullptr, sent);
}

int IRCOM_GetVer(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node) {
  if (dev == nullptr || info == nullptr || readLen < 0) return 1;
  return command(Cmd::GetVer, __FUNCTION__, dev, info, readLen, wire, node, nullptr, nullptr);
}

void IRCOM_SendEnd(COMDevice* dev, int readLen, int wire, int node) {
  IRCOM_Stop(dev, readLen, wire, node);
  tessaly::platform::lastWordsSpacing(kStopGapMs);
  IRCOM_Stop(dev, readLen, wire, node);
  tessaly::platform::lastWordsSpacing(kStopGapMs);
}

namespace {

// The handshake with the beam counts of the detect step. From the start
// command on, owed (when given) holds the board's end: a failure settles it
// before the line closes, a stop leaves that to the caller, which closes.
int handShake(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node, int* xCount, int* yCount,
              BoardEndOwed* owed) {
  static const char* f = "IRCOM_HandShake";
  if (dev == nullptr || info == nullptr) return 1;
  LogToDebugFile(DBG_COM, f, 6, "Begin");
  auto quit = [&] {
    if (g_nDeviceScanStatus.load() != 2 && !registryFull()) return false;
    LogToDebugFile(DBG_COM, f, 6, "get noticed to quit.");
    return true;
  };
  auto fail = [&](const char* text) {
    LogToDebugFile(DBG_COM, f, 3, "%s", text);
    if (owed != nullptr) owed->settle();
    dev->CloseCom();
    return 1;
  };
  // The pause before a step, which a stop ends (the handshake with it).
  auto pauseOrQuit = [&](int ms) { return tessaly::platform::exchangePause(ms) || quit(); };
  if (quit()) return 1;
  if (pauseOrQuit(25)) return 1;
  if (IRCOM_Stop(dev, readLen, wire, node) != 0) {
    if (pauseOrQuit(25)) return 1;
    if (IRCOM_Stop(dev, readLen, wire, node) != 0) return fail("stop Error!");
  }
  LogToDebugFile(DBG_COM, f, 6, "stop OK.");
  if (pauseOrQuit(25)) return 1;
  if (IRCOM_GetVer(dev, info, readLen, wire, node) != 0) {
    if (pauseOrQuit(25)) return 1;
    if (IRCOM_GetVer(dev, info, readLen, wire, node) != 0) return fail("get version Error!");
  }
  LogToDebugFile(DBG_COM, f, 6, "get version OK.");
  if (quit()) return 1;
  bool detected = false;
  for (int attempt = 0; attempt < 11 && !detected; ++attempt) {
    if (pauseOrQuit(50)) return 1;
    detected = IRCOM_Detect(dev, readLen, wire, node, xCount, yCount) == 0;
  }
  if (!detected) return fail("detect Error!");
  LogToDebugFile(DBG_COM, f, 6, "detect OK.");
  if (pauseOrQuit(25)) return 1;
  // The start changes the board's mode: its end is owed from the first byte
  // the board got. Under a stop it is not tried again.
  auto start = [&] {
    bool sent = false;
    const int r = IRCOM_Start(dev, info, readLen, wire, node, &sent);
    if (sent && owed != nullptr) owed->modeChanged();
    return r;
  };
  if (start() != 0) {
    if (tessaly::platform::exchangeStopped()) return 1;
    if (start() != 0) return fail("start Error!");
  }
  LogToDebugFile(DBG_COM, f, 6, "start OK.");
  if (quit()) return 1;
  LogToDebugFile(DBG_COM, f, 3, "handshake OK.");
  return 0;
}

}  // namespace

int IRCOM_HandShake(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node) {
  // A caller of its own closes the line, the end with it.
  return handShake(dev, info, readLen, wire, node, nullptr, nullptr, nullptr);
}

int IR_SetParamRate(const IrRateLine& line, void* dev, int kind, int value) {
  if (dev == nullptr) return 1;
  // Under the quit (or the board's stop) no exchange begins: a board whose
  // rate answer the quit found awaited gets its end next, not the other rate.
  if (tessaly::platform::exchangeStopped()) return 1;
  std::uint8_t code = 0, replyCode = 0;
  if (kind == 1 && value >= line.lowest && value <= 254) {
    code = 0x18, replyCode = 0xD8;
  } else if (kind == 0 && value >= line.lowest && value <= 100) {
    code = 0x19, replyCode = 0xD9;
  } else {
    return 1;
  }
  const std::uint8_t cmd[4] = {code, static_cast<std::uint8_t>(value), 0,
                               static_cast<std::uint8_t>((code + value) & 0xFF)};
  if (!tessaly::exchangeWriteGoesOut(static_cast<int>(sizeof cmd), line.name)) return 1;
  if (line.write(dev, cmd, 4) <= 0) {
    LogToDebugFile(DBG_COM, line.name, 3, "write response rate failed");
    return 1;
  }
  if (tessaly::platform::exchangePause(25)) return 1;
  std::uint8_t reply[8] = {0};
  if (!line.read(dev, reply, 8)) {
    LogToDebugFile(DBG_COM, line.name, 3, "read response rate failed");
    return 1;
  }
  if (reply[0] == 0xFF && reply[1] == replyCode && reply[2] == value) {
    LogToDebugFile(DBG_COM, line.name, 6, "set response rate success");
    return 0;
  }
  LogToDebugFile(DBG_COM, line.name, 3, "get (%s)", COM_HexForLog(reply, 8));
  return 1;
}

namespace {

// The rate command over the line: rates from 0; a read of nothing counts as
// read (the reply's check refuses it).
int writeRate(void* dev, const std::uint8_t* bytes, int len) {
  return static_cast<COMDevice*>(dev)->WriteCom(bytes, len);
}
bool readRate(void* dev, std::uint8_t* reply, int len) { return static_cast<COMDevice*>(dev)->ReadCom(reply, len) >= 0; }
const IrRateLine kComRates = {"IRCOM_SetParamRate", 0, writeRate, readRate};

}  // namespace

int IRCOM_SetParamRate(COMDevice* dev, int kind, int value) { return IR_SetParamRate(kComRates, dev, kind, value); }

void IR_SetHardwareInfo(tagConnectInfo* info, int wire) {
  if (info == nullptr || wire < 0) return;
  info->boardType = BOARD_IR;
  info->connectType = wire;
  info->calibrateFlag = 1;
  info->nHardwareInfo = 256;
}

void IR_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys) {
  if (info == nullptr || keys == nullptr) return;
  keys->CheckKey = 0;
  keys->nKeyType = 0;
  std::memset(&keys->nLeftL, 0, 60);
  keys->expressKey = keys->nHasLeftKey = keys->nHasRightKey = keys->nHasLevelKey = 0;
  keys->nWidth = keys->nHeight = keys->nInterval = 0;
  for (const tagUSBHotkey& entry : g_strUSBHotkey) {
    if (entry.type != info->subType) continue;
    const tagHotKeyInfo& h = entry.hotkey;
    keys->expressKey = h.expressKey;
    keys->nHasLeftKey = h.nHasLeftKey;
    keys->nHasRightKey = h.nHasRightKey;
    keys->nHasLevelKey = h.nHasLevelKey;
    keys->CheckKey = (h.nHasLeftKey > 0 || h.nHasRightKey > 0 || h.nHasLevelKey > 0) ? 1 : 0;
    keys->nWidth = h.nWidth;
    keys->nHeight = h.nHeight;
    keys->nInterval = h.nInterval;
    return;
  }
}

void IR_SetSnInfo(tagConnectInfo* info, tagHotKeyInfo* keys) {
  if (info == nullptr || keys == nullptr || info->boardType != BOARD_IR) return;
  const char letter = info->connectType == WIRE_COM ? 'C' : info->connectType == WIRE_USB ? 'U' : 0;
  if (letter == 0) return;
  // The wire's letter and at most seven hex digits of the sub-type.
  char text[32];
  std::snprintf(text, sizeof text, "ZDI-%c%x", letter, static_cast<unsigned>(info->subType) & 0xFFFFFFFu);
  const int L = keys->nHasLeftKey, R = keys->nHasRightKey, B = keys->nHasLevelKey;
  char part[16];
  if (L && !R && !B)
    std::snprintf(part, sizeof part, "-V1%d", L);
  else if (!L && R && !B)
    std::snprintf(part, sizeof part, "-V2%d", R);
  else if (!L && !R && B)
    std::snprintf(part, sizeof part, "-V0%d", B);
  else if (L && R && !B)
    std::snprintf(part, sizeof part, "-V3%d", L);
  else if (L && R && B)
    std::snprintf(part, sizeof part, "-V4%d", L);
  else
    std::snprintf(part, sizeof part, "-V5xx");
  std::strncat(text, part, 22 - std::strlen(text));
  std::memset(info->SN, 0, sizeof info->SN);
  std::memcpy(info->SN, text, std::strlen(text));
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set sn[%s]", text);
}

void IR_FillRecord(tagConnectInfo& info, tagHotKeyInfo& keys, int wire, int calibrateOffset, const char* deviceName) {
  IR_SetHardwareInfo(&info, wire);
  info.CalibratePoints = 50;
  info.CalibrateOffset = calibrateOffset;
  info.CalibrateJump = 3200;
  info.hDevice = 1;
  info.nStatus = 0;
  info.FlashUsedTimes = -1;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", deviceName);
  IR_SetHotkeyInfo(&info, &keys);
  IR_SetSnInfo(&info, &keys);
}

int IRCOM_Scan(int port, const char* path, int wire, int idBase, int node) {
  static const char* f = "IRCOM_Scan";
  if (path == nullptr) {
    LogToDebugFile(DBG_COM, f, 3, "get device name null.");
    return 1;
  }
  if (registryFull()) {
    LogToDebugFile(DBG_COM, f, 3, "reach max connect num [%d]", g_nTotalConnectNum);
    return 1;
  }
  tagConnectInfo info{};
  tagHotKeyInfo keys{};
  tagFreqInfo freq{};
  const int speed = wire == WIRE_WCOM ? IRCOM_DONGLE_BAUD : IRCOM_BAUD;

  COMDevice dev;
  if (dev.OpenCom(path, speed, 8, '1', 'N') < 0) {
    const int e = errno;
    LogToDebugFile(DBG_COM, f, 3, "Open COM (%s) failled with errno(%d), error(%s)!", path, e, std::strerror(e));
    dev.CloseCom();
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 3, "OpenCom(%s) OK, baud=%d", path, speed);
  const int readLen = speed == IRCOM_DONGLE_BAUD ? 16 : 8;
  int xCount = 0, yCount = 0;
  // The end goes out on the scan's line, opened again for it once given up.
  BoardEndOwed owed([&] {
    if (dev.IsOpenCom() == 0 && dev.OpenCom(path, speed, 8, '1', 'N') < 0) return;
    IRCOM_SendEnd(&dev, readLen, wire, node);
  });
  if (handShake(&dev, &info, readLen, wire, node, &xCount, &yCount, &owed) != 0) {
    owed.settle();
    dev.CloseCom();
    LogToDebugFile(DBG_COM, f, 3, "IRCOM_HandShake failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 3, "IRCOM_HandShake OK");

  info.comNo = idBase + port + 1;
  info.baudrate = speed;
  IR_FillRecord(info, keys, wire, 1200, path);
  setCounts(info.comNo, xCount, yCount);

  // Until its thread runs, every way the board is given up ends it.
  if (Family_ConnectStopped(f, path)) {
    owed.settle();
    dev.CloseCom();
    return 1;
  }
  if (Pub_BoardConnected(info, keys, freq) != 0) {
    owed.settle();
    dev.CloseCom();
    return 0;
  }
  tagConnectInfo* record = Family_RegisteredRecord(info.comNo, f, "connect pool return invalid number(%d)");
  if (record == nullptr) {
    owed.settle();
    dev.CloseCom();
    return 1;
  }
  // The line closes before the thread opens it again.
  dev.CloseCom();
  if (Family_StartReceiveThread(record, IRCOM_ThreadFn, f, "IRCOM_ThreadFn create failed.") != 0) {
    owed.settle();
    dev.CloseCom();
    return 1;
  }
  owed.handOver();
  return 0;
}

void IR_ServeRates(bool& storedSent, bool storedOnlyWhenSet, const IrRateLine& line, void* dev) {
  if (!storedSent) {
    storedSent = true;
    const tagIRParmSet p = g_stIRParmSet;
    if (p.showsetmenu == 1 && (!storedOnlyWhenSet || p.LMD != 0 || p.WDD != 0)) {
      IR_SetParamRate(line, dev, 1, p.LMD);
      IR_SetParamRate(line, dev, 0, p.WDD);
    }
  }
  const int response = IR_TakeRateRequest(g_com_nIRResponseRate);
  if (response != -1) IR_SetParamRate(line, dev, 1, response);
  const int equable = IR_TakeRateRequest(g_com_nIREquableRate);
  if (equable != -1) IR_SetParamRate(line, dev, 0, equable);
}

void IR_GiveUpOnErrors(ReceiveRun& run, int errors, int most, int level, const char* text, bool& stopBoard) {
  if (errors <= most) return;
  Pub_PenLeftBoard(run.comNo, 0, 0, PENLEFT_RECEIVE_THREAD);
  LogToDebugFile(DBG_COM, run.family.name, level, text, run.comNo);
  stopBoard = false;
  run.ended = true;
}

ReceiveFamily IR_ReceiveTable(const char* name, const IrReceiveHooks& hooks) {
  ReceiveFamily f;
  f.name = name;
  f.overTransport(hooks.open, hooks.close, hooks.read, hooks.decode);
  f.pass = hooks.pass;
  f.quiet = hooks.quiet;
  f.beginSleepMs = 25;
  f.endSleepMs = 0;
  f.statusLog = nullptr;
  f.silenceWaitsForSave = false;
  f.silenceLog = nullptr;
  f.penLeftDataLog = nullptr;
  f.failedCheckResult = 0;
  f.failedOpenResult = 0;
  f.finish = hooks.finish;
  f.boardArrivesSwitched = true;  // the scan's handshake started the board
  return f;
}

namespace {

const char* const kThreadName = "IRCOM_ThreadFn";
constexpr int kReportWaitMs = 100;
constexpr int kPenUpMs = 40;
constexpr int kMaxErrors = 15;
constexpr int kErrorPauseMs = 10;

// The thread's own objects, on its stack (the engine's transport).
struct IrComRun {
  COMDevice dev;
  PipelineSink sink;
  bool longReports = false;
  int reportLen = 0;
  int offset = 0;   // where the report starts in a wrapped block
  int readLen = 0;  // the block: the report, wrapped behind the dongle
  int xCount = 0, yCount = 0;
  std::uint8_t block[32] = {0};
  int have = 0;      // bytes of block read so far
  int shifts = 0;    // realignments of the block so far
  int errors = 0;
  bool stopBoard = true;
  bool ratesSent = false;
  int traySlot = 0;
  std::uint8_t oldPen = 0;
  int lastW = 0, lastH = 0;
};

IrComRun& irOf(ReceiveRun& run) { return *static_cast<IrComRun*>(run.transport); }

bool openIrCom(ReceiveRun& run) {
  IrComRun& ir = irOf(run);
  ir.longReports = IRCOM_IsLongReportSubType(run.subType);
  ir.reportLen = ir.longReports ? IRREPORT_LONG_LEN : IRREPORT_SHORT_LEN;
  const bool wrapped = run.info.connectType == WIRE_WCOM;
  ir.offset = wrapped ? 4 : 0;
  ir.readLen = ir.reportLen + (wrapped ? IRCOM_WRAP_EXTRA : 0);
  IRCOM_BeamCounts(run.comNo, &ir.xCount, &ir.yCount);
  if (ir.dev.OpenCom(run.name, run.info.baudrate, 8, '1', 'N') < 0) {
    ir.stopBoard = false;  // no line to send the stop commands on
    return false;
  }
  LogToDebugFile(DBG_COM, kThreadName, 3, "m_Com_OpenCom OK( %04x )", run.subType);
  run.descriptor = ir.dev.m_nFd;
  return true;
}

void closeIrCom(ReceiveRun& run) { irOf(run).dev.CloseCom(); }

// A read without a report (a window of the report time passed, or a block
// dropped for want of its marker): counted, as damaged reports are; the pass
// after the sixteenth error in a row ends the thread.
void countError(IrComRun& ir) {
  ++ir.errors;
  tessaly::platform::exchangePause(kErrorPauseMs);
  LogToDebugFile(DBG_COM, kThreadName, 3, "IRCOM_Data Error (%03d)", ir.errors);
}

// One block that starts with the FFh marker, out of what the line holds. A
// block that does not is dropped up to its next FFh and filled up again, so
// one lost byte does not shift every later report: readLen, 0 while the
// block is not whole yet, -1 when it was dropped.
int takeAlignedBlock(IrComRun& ir) {
  for (;;) {
    const int need = ir.readLen - ir.have;
    if (need > 0) {
      if (ir.dev.GetIRData(ir.block + ir.have, need, 0) != need) return 0;
      ir.have = ir.readLen;
    }
    if (ir.block[ir.offset] == 0xFF) break;
    int k = 1;
    while (ir.offset + k < ir.readLen && ir.block[ir.offset + k] != 0xFF) ++k;
    if (ir.offset + k >= ir.readLen || ++ir.shifts > 4) {  // no marker, or no footing found
      ir.have = ir.shifts = 0;
      return -1;
    }
    // Keep the bytes from the marker on and fill the block up.
    std::memmove(ir.block + ir.offset, ir.block + ir.offset + k, static_cast<size_t>(ir.readLen - ir.offset - k));
    ir.have = ir.readLen - k;
  }
  ir.have = ir.shifts = 0;
  return ir.readLen;
}

void passIrCom(ReceiveRun& run, bool running) {
  IrComRun& ir = irOf(run);
  LogToDebugFile(DBG_COM, kThreadName, 6, "[%d] Status nStatus[%d],nErr[%04d]", run.comNo,
                 __atomic_load_n(&run.info.nStatus, __ATOMIC_ACQUIRE), ir.errors);
  if (running) IR_GiveUpOnErrors(run, ir.errors, kMaxErrors, 6, "[%d]have no patient on so much error data.", ir.stopBoard);
}

int readIrCom(ReceiveRun& run, ReceivePiece& piece) {
  IrComRun& ir = irOf(run);
  IR_ServeRates(ir.ratesSent, true, kComRates, &ir.dev);
  const int n = takeAlignedBlock(ir);
  if (n < 0) countError(ir);
  if (n <= 0) return 0;
  std::memcpy(piece, ir.block, static_cast<size_t>(n));
  return n;
}

PieceResult decodeIrCom(ReceiveRun& run, ReceivePiece& block, int n) {
  IrComRun& ir = irOf(run);
  const char* f = kThreadName;
  const int comNo = run.comNo;
  const std::uint8_t* report = block + ir.offset;
  double x = 0, y = 0;
  int code = 0;
  std::uint8_t flag = 0;
  const int status = ir.longReports ? IRCOM_PressXYPos16(ir.oldPen, report, ir.reportLen, &x, &y, &code, &flag)
                                    : IRCOM_PressXYPos8(ir.oldPen, report, ir.reportLen, &x, &y, &code, &flag);
  LogToDebugFile(DBG_COM, f, 6, "[%d]get len[%d], penstatus[%d](%s)", comNo, n, status,
                 COM_HexForLog(report, IRREPORT_LONG_LEN));
  PieceResult result;
  if (status < 0) {
    ++ir.errors;
    result.data = false;
    return result;
  }
  ir.errors = 0;
  if (status == IRREPORT_TOUCH) {
    const int dx = static_cast<int>(std::trunc(x * 100)), dy = static_cast<int>(std::trunc(y * 100));
    ir.sink.point({comNo, 1, PEN_CONTACT, dx, dy, 0, 0, 0, 0});
    result.pen = PenEffect::Down;
    LogToDebugFile(DBG_COM, f, 6, "[%d]IRCOM_Data PenDown (dx=%05d,dy=%05d)", comNo, dx, dy);
  } else if (status == IRREPORT_HOVER) {
    int w = 0, h = 0;
    if (COM_IRGetRealScreenXY(comNo, &w, &h) == 0) {
      ir.lastW = w, ir.lastH = h;
    } else {
      LogToDebugFile(DBG_COM, f, 3, "[%d]COM_IRGetRealScreenXY failed.", comNo);
    }
    // A board that reported no beams on an axis has no scale for a hover.
    if (ir.xCount == 0 || ir.yCount == 0) return result;
    const int hx = static_cast<int>(std::trunc(ir.lastW * x / ir.xCount));
    const int hy = static_cast<int>(std::trunc(ir.lastH * y / ir.yCount));
    // The hover's point kind is the pipeline's type 8.
    ir.sink.point({comNo, 1, PEN_ROVER, hx, hy, 0, 0, 0, 0});
    LogToDebugFile(DBG_COM, f, 6, "[%d]IRCOM_Data Hover (dx=%05d,dy=%05d)", comNo, hx, hy);
    result.pen = PenEffect::Down;
  } else if (status == IRREPORT_KEY) {
    const int key = ir.longReports ? flag : code;
    LogToDebugFile(DBG_COM, f, 6, "[%d]IRCOM_Data heart-beat (%s)", comNo, COM_HexForLog(report, 3));
    LogToDebugFile(DBG_COM, f, 6, "pen[%d], flag[%d]", ir.traySlot, key);
    if (IR_PenTraySlot(key) != 0) ir.traySlot = IR_PenTraySlot(key);
    if (key == 0) return result;
    ir.sink.penTray(comNo, ir.traySlot, key);
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one data process circle.", comNo);
  return result;
}

// A window of the report time without a report.
bool quietIrCom(ReceiveRun& run) {
  countError(irOf(run));
  return false;
}

// Unless the errors ended it, the board is stopped (IRCOM_SendEnd). At the
// quit the gaps still hold (the waits for the replies do not), within the
// last words' due time.
void finishIrCom(ReceiveRun& run) {
  IrComRun& ir = irOf(run);
  if (!ir.stopBoard) return;
  const int n = run.subType == 0x4210 || run.subType == 0x4302 ? 16 : 8;
  IRCOM_SendEnd(&ir.dev, n, run.info.connectType, -1);
}

ReceiveFamily irComTable() {
  ReceiveFamily f =
      IR_ReceiveTable(kThreadName, {passIrCom, openIrCom, closeIrCom, readIrCom, decodeIrCom, quietIrCom, finishIrCom});
  f.penLeftMs = kPenUpMs;
  // A report is awaited kReportWaitMs of the clock.
  f.silenceMs = kReportWaitMs - 1;
  f.endLogLevel = 3;
  f.failedOpenEnds = true;
  return f;
}

const ReceiveFamily kIrCom = irComTable();

}  // namespace

void* IRCOM_ThreadFn(void* arg) { return ReceiveEngine_EntryOver<IrComRun>(kIrCom, arg); }
