#include "Pub/Output/ClientLink.h"

#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Platform/Launcher.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/PipelineState.h"

std::atomic<int> g_nAppState{3};
std::atomic<int> g_nLeftClick{1};
std::atomic<int> g_nRoverProcessMode{1};
int g_nIsMTOK = 0;
int g_nMTSupport = 0;

namespace {

// The last pen sent for a pen-tray pick (status 10); -1 none yet.
std::atomic<int> g_nLastPenPick{-1};

// Pixel values travel as 16-bit two's complement.
constexpr int kPixelMin = -32768;
constexpr int kPixelMax = 32767;

int clampPixel(double v) {
  if (!std::isfinite(v)) return 0;
  if (v <= kPixelMin) return kPixelMin;
  if (v >= kPixelMax) return kPixelMax;
  return static_cast<int>(v);  // truncates toward zero
}

int clampPixel(int v) { return v < kPixelMin ? kPixelMin : (v > kPixelMax ? kPixelMax : v); }

// High byte first, two's complement.
void put16(unsigned char* out, int value) {
  const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(clampPixel(value)));
  out[0] = static_cast<unsigned char>(u >> 8);
  out[1] = static_cast<unsigned char>(u & 0xFF);
}

unsigned char lowByte(int v) { return static_cast<unsigned char>(v & 0xFF); }

bool queue(unsigned char* frame, int len) { return PutToSendBuffer(reinterpret_cast<char*>(frame), len); }

// Pixel position of a calibrated point (0..65535 over the board's screen
// rectangle) of registry slot seq.
void pixelOf(int seq, int absX, int absY, int& x, int& y) {
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  x = clampPixel(absX / 65535.0 * c.ActScreenX + c.ActScreenStartX);
  y = clampPixel(absY / 65535.0 * c.ActScreenY + c.ActScreenStartY);
}

// Special-state frames pace the client: it takes them one at a time.
void pauseAfterStateFrame() { MySleep(g_nIsMavericks == 1 ? 1 : 20); }

// --- received frames ---

// The values a setting command may carry.
struct ClientValueRange {
  int low, high;
};

const ClientValueRange& clientValueRange(unsigned char command) {
  // Language numbers 1..24; click switches off/on; two-finger scrolling off,
  // on, or on as the wheel; rover gestures carried out by the client or by
  // the service.
  static const ClientValueRange kLanguage{1, 24}, kSwitch{0, 1}, kRover{0, 2};
  if (command == APP_CMD_LANGUAGE) return kLanguage;
  if (command == APP_CMD_ROVER_CONTROL) return kRover;
  return kSwitch;
}

void reply(const unsigned char* bytes, int len) {
  unsigned char frame[8];
  memcpy(frame, bytes, static_cast<size_t>(len));
  queue(frame, len);
}

// Acts on one whole frame (len bytes from f, head and end checked). Returns
// false when the rest of the chunk must not be parsed.
bool handleFrame(const unsigned char* f, int len) {
  const unsigned char command = f[2];
  const int payload = len - 4;
  switch (command) {
    case APP_CMD_HEARTBEAT: {
      const unsigned char r[] = {APP_FRAME_HEAD, 0x04, APP_CMD_HEARTBEAT, APP_FRAME_END};
      reply(r, sizeof r);
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: heat-beat, return 4 bytes");
      return true;
    }
    case APP_CMD_CONNECT_STATUS: {
      const unsigned char r[] = {APP_FRAME_HEAD, 0x05, APP_CMD_CONNECT_STATUS_REPLY, lowByte(g_cPool.m_nTotalNum.load()),
                                 APP_FRAME_END};
      reply(r, sizeof r);
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: connect status request, return 5 bytes");
      return true;
    }
    case APP_CMD_BOARD_TYPE: {
      int type = 0;
      int expressKey = 0;
      {
        // The first connected slot answers: slot 0 may be free while a board
        // sits in another one. Boards connect and leave under the pipeline lock.
        PipelineLock lock(PipelineLock::Wait);
        const int seq = g_cPool.GetValidSeq(0);
        if (g_cPool.m_nTotalNum.load() == 0 || seq < 0) {
          LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3, "Got Client: board-type request, no board connected");
          return false;
        }
        type = g_cPool.m_stConnectInfo[seq].boardType;
        expressKey = g_cPool.m_stHotKeyInfo[seq].expressKey;
      }
      if (type == 1 || type == 7 || type == 10 || type == 12) type = 1;
      const unsigned char r[] = {APP_FRAME_HEAD, 0x06, APP_CMD_BOARD_TYPE_REPLY, lowByte(type), lowByte(expressKey),
                                 APP_FRAME_END};
      reply(r, sizeof r);
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: board-type request, return 6 bytes");
      return true;
    }
    case APP_CMD_LANGUAGE:
    case APP_CMD_ROVER_CONTROL:
    case APP_CMD_ROVER_MODE:
    case APP_CMD_MOUSE_CONTROL: {
      const int needed = command == APP_CMD_MOUSE_CONTROL ? 3 : 1;
      if (payload < needed) {
        // Reading on would take the end byte or the next frame as a value.
        LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3, "Got Client: short pack(%02X), len %d, ignored", command, len);
        return true;
      }
      const unsigned char* p = f + 3;
      // Most of these are settings saved at quit: a value the service does not
      // know is refused, never stored.
      const ClientValueRange& range = clientValueRange(command);
      for (int i = 0; i < needed; ++i) {
        if (p[i] < range.low || p[i] > range.high) {
          LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3,
                         "Got Client: pack(%02X) value %d out of range %d..%d, ignored", command, p[i], range.low,
                         range.high);
          return true;
        }
      }
      // The pipeline reads these switches while it processes points.
      PipelineLock lock(PipelineLock::Wait);
      if (command == APP_CMD_LANGUAGE) {
        // A client's choice is kept at quit, as a choice in the settings window is.
        g_nLanguage = p[0];
        g_nLangtype = p[0];
        LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: set language to %d, no return", g_nLanguage);
      } else if (command == APP_CMD_MOUSE_CONTROL) {
        g_nLeftClick = p[0];
        g_nRightClick = p[1];
        g_nDoubleClick = p[2];
        LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: mouse control, no return");
      } else if (command == APP_CMD_ROVER_CONTROL) {
        g_nRoverFlag = p[0];
        LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: Rover control, no return");
      } else {
        g_nRoverProcessMode = p[0];
        LogToDebugFile(DBG_PUB, "ProcessReceivedData", 6, "Got Client: Rover-Mode control, no return");
      }
      return true;
    }
    default:
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3, "Got Client: invalid pack(%02X), no return", command);
      return true;
  }
}

}  // namespace

void InstallClientLinkHandler() {
  SetSocketReceiveHandler(ProcessReceivedData);
  SetSocketSessionHandler(ResetReceivedData);
}

namespace {

// The service hands received chunks to the link as soon as the program runs.
const bool g_handlerInstalled = [] {
  InstallClientLinkHandler();
  return true;
}();

}  // namespace

namespace {

// The unfinished frame at the end of the last chunk. TCP keeps no message
// boundaries: a frame may arrive split over two reads. A frame's length is
// one byte, so what is kept is always shorter than a frame (bounded).
unsigned char g_rxTail[255];
int g_rxTailLen = 0;

// Parses whole frames of buf; returns where an unfinished frame starts (n when
// none), or -1 when the rest must not be parsed.
int parseFrames(const unsigned char* buf, int n) {
  int pos = 0;
  while (pos < n) {
    const int remaining = n - pos;
    if (buf[pos] != APP_FRAME_HEAD) {
      // A run of bytes that start no frame is passed over in one step, up to
      // the next head byte, with one line for the whole run.
      const void* head = memchr(buf + pos, APP_FRAME_HEAD, static_cast<size_t>(remaining));
      const int run = head != nullptr ? static_cast<int>(static_cast<const unsigned char*>(head) - (buf + pos)) : remaining;
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3, "Got Client: Invalid header(%02X), %d bytes skipped", buf[pos],
                     run);
      pos += run;
      continue;
    }
    // A head byte without its length, or a frame longer than what is left:
    // the rest comes with the next read.
    if (remaining < 2) return pos;
    const int frameLen = buf[pos + 1];
    if (frameLen > remaining) return pos;
    if (frameLen == 0 || buf[pos + frameLen - 1] != APP_FRAME_END) {
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3, "Got Client: Invalid ender(%02X)",
                     frameLen == 0 ? buf[pos + 1] : buf[pos + frameLen - 1]);
      ++pos;
      continue;
    }
    if (frameLen < 4) {
      // Too short to hold a command before its end byte.
      LogToDebugFile(DBG_PUB, "ProcessReceivedData", 3, "Got Client: invalid pack(len %d), no return", frameLen);
      pos += frameLen;
      continue;
    }
    if (!handleFrame(buf + pos, frameLen)) return -1;
    pos += frameLen;
  }
  return n;
}

}  // namespace

void ResetReceivedData() { g_rxTailLen = 0; }

void ProcessReceivedData(unsigned char* data, int len) {
  (void)g_handlerInstalled;
  if (data == nullptr || len <= 0) return;
  const unsigned char* buf = data;
  int n = len;
  std::vector<unsigned char> joined;
  if (g_rxTailLen > 0) {
    joined.reserve(static_cast<size_t>(g_rxTailLen) + static_cast<size_t>(len));
    joined.insert(joined.end(), g_rxTail, g_rxTail + g_rxTailLen);
    joined.insert(joined.end(), data, data + len);
    buf = joined.data();
    n = static_cast<int>(joined.size());
  }
  const int rest = parseFrames(buf, n);
  g_rxTailLen = 0;
  if (rest < 0 || rest >= n) return;
  const int keep = n - rest;
  if (keep > static_cast<int>(sizeof g_rxTail)) return;  // cannot happen: a frame is at most 255 bytes
  memcpy(g_rxTail, buf + rest, static_cast<size_t>(keep));
  g_rxTailLen = keep;
}

int IsAppRuning() { return g_nAppRunning.load(); }

int IsCloudAppRuning() { return 0; }

void CloudApp_Notify(const char*) {}

void NFCStartApp(const char*) {}

void APP_SwitchToPen(int seq, int absX, int absY) {
  (void)seq;
  if (IsAppRuning() == 0) return;
  const int workPen = g_nWorkPenID;
  if (workPen == 0) return;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "APP_SwitchToPen(penID=%d, AbsX=%d, AbsY=%d)", workPen, absX, absY);
  unsigned char f[5] = {APP_FRAME_HEAD, 0x05, APP_FRAME_WORK_PEN, lowByte(workPen), APP_FRAME_END};
  queue(f, sizeof f);
}

namespace {

void sendPenSignal(int seq, int penID, int penType, int absX, int absY, int parm1) {
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return;
  // The pen number comes from the board and indexes the per-pen tables.
  if (penID < 0 || penID >= PUB_MAX_PEN_NUM) {
    LogToDebugFile(DBG_PUB, "APP_SendPenSignal", 3, "APP_SendPenSignal: pen %d out of range, refused", penID);
    return;
  }
  int x = 0, y = 0;
  pixelOf(seq, absX, absY, x, y);
  LogToDebugFile(DBG_PUB, "APP_SendPenSignal", 6,
                 "APP_SendPenSignal(penID=%d, MTPenID=%d, penType=%d)g_nEnableMT=%d, g_nIsMTOK=%d, g_nMTSupport=%d", penID,
                 g_nMTPenID[seq][penID], penType, g_nEnableMT, g_nIsMTOK, g_nMTSupport);
  if (IsAppRuning() == 0) return;

  if (penType == PEN_BRUSH || penType == PEN_BRUSH_UP) {
    unsigned char t = 0;
    if (penType == PEN_BRUSH) {
      t = g_nAppState.exchange(11) == 11 ? 2 : 0;
    } else {
      // A lift counts only while the application is in brush mode.
      int brush = 11;
      if (!g_nAppState.compare_exchange_strong(brush, 3)) return;
      t = 1;
    }
    unsigned char f[11] = {APP_FRAME_HEAD, 0x0B, APP_FRAME_BRUSH, t};
    put16(f + 4, x);
    put16(f + 6, y);
    put16(f + 8, parm1);
    f[10] = APP_FRAME_END;
    queue(f, sizeof f);
    return;
  }
  if (penType != PEN_CONTACT && penType != PEN_UP) return;

  int& state = g_nPenState[seq][penID];
  unsigned char t = 0;
  if (penType == PEN_CONTACT) {
    if (state == 1) {
      t = 2;
    } else {
      state = 1;
      t = 0;
    }
  } else {
    // An up without a down is not reported.
    if (state != 1) return;
    state = 3;
    t = 1;
  }
  unsigned char f[10] = {APP_FRAME_HEAD, 0x0A, APP_FRAME_PEN, lowByte(penID), t};
  put16(f + 5, x);
  put16(f + 7, y);
  f[9] = APP_FRAME_END;
  queue(f, sizeof f);
}

}  // namespace

void APP_SendPenSignal(int comNo, int penID, int penType, int absX, int absY, int parm1, int /*parm2*/) {
  sendPenSignal(g_cPool.GetSeq(comNo), penID, penType, absX, absY, parm1);
}

void APP_SendPenSignal(const PointContext& ctx, int penID, int penType, int absX, int absY, int parm1, int /*parm2*/) {
  sendPenSignal(ctx.seq, penID, penType, absX, absY, parm1);
}

bool APP_SendButtonToApp(int comNo, int penID, int penType, int solutionID, int keyNo, int posFlag, int x, int y) {
  (void)comNo;
  if (IsAppRuning() == 0) return false;
  // Only presses go to the client.
  if (penType != PEN_CONTACT) return false;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "APP_SendButtonToApp(penID=%d, penType=%d, solutionID=%d, KeyNo=%d, posFlag=%d)",
                 penID, penType, solutionID, keyNo, posFlag);
  unsigned char f[11] = {APP_FRAME_HEAD, 0x0B, APP_FRAME_BUTTON, lowByte(keyNo), lowByte(solutionID), 0x00};
  put16(f + 6, x);
  put16(f + 8, y);
  f[10] = APP_FRAME_END;
  return queue(f, sizeof f);
}

void APP_EnterSpecialStatus(int seq, int status, int value) {
  (void)seq;
  const int pen = value / 65536;
  if (IsAppRuning() == 0) {
    // A pen picked on the pen tray starts the application with that pen.
    if (status == 10 && g_nHowToStartApp == 1 && pen != 0) APP_Start(pen);
    return;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "APP_EnterSpecialStatus(%d, %d) preParm=%d", status, value,
                 g_nLastPenPick.load());
  unsigned char f[5] = {APP_FRAME_HEAD, 0x05, 0, 0, APP_FRAME_END};
  switch (status) {
    case 5: {
      unsigned char s[4] = {APP_FRAME_HEAD, 0x04, APP_FRAME_STATE5, APP_FRAME_END};
      queue(s, sizeof s);
      pauseAfterStateFrame();
      return;
    }
    case 6:
      g_nAppState = 6;
      f[2] = APP_FRAME_ERASER;
      f[3] = 0x01;
      break;
    case 7:
      if (g_nAppState.exchange(3) == 3) return;
      f[2] = APP_FRAME_ERASER;
      f[3] = 0x00;
      break;
    case 8:
    case 14:
    case 15:
      if (g_nAppState.exchange(status) == status) return;
      f[2] = APP_FRAME_ROVER;
      f[3] = 0x01;
      break;
    case 9:
      if (g_nAppState.exchange(3) == 3) return;
      f[2] = APP_FRAME_ROVER;
      f[3] = 0x00;
      break;
    case 10:
      if (g_nLastPenPick.exchange(pen) == pen) return;
      f[2] = APP_FRAME_PEN_PICK;
      f[3] = lowByte(pen);
      break;
    default:
      return;
  }
  queue(f, sizeof f);
  pauseAfterStateFrame();
}

void APP_Start(int kind) {
  const size_t pathLen = strnlen(g_szAppPath, sizeof g_szAppPath);
  if (pathLen == 0 || g_nHowToStartApp == 0 || g_nSupportOEMSoftware == 1) return;
  // The settings keep the path in the system codec.
  const QString program = QString::fromLocal8Bit(g_szAppPath, static_cast<int>(pathLen));
  static const char* const kOptions[] = {"-maxwhitepage", "-redpen", "-blackpen", "-bluepen", "-rubber"};
  QStringList arguments;
  if (kind >= 0 && kind < static_cast<int>(sizeof kOptions / sizeof kOptions[0])) arguments << kOptions[kind];
  const QString fullPath = arguments.isEmpty() ? program : program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "fullpath[%s]", fullPath.toLocal8Bit().constData());
  // The path is the program itself and the option its one argument; no shell
  // sees either, so blanks and quotes in the path stay part of it.
  const int result = tessaly::platform::launcher().startProgram(program, arguments);
  if (result != 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "APP_Start(%d): start failed (%d)", kind, result);
    return;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "APP_Start(%d) started", kind);
}

void WinApp_ConnectedChanged(int connected) {
  if (g_nHowToStartApp == 3 && IsAppRuning() == 0) {
    if (connected == 1) APP_Start(0);
    return;
  }
  if (IsAppRuning() != 0) LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "WinApp_ConnectedChanged(%d)", connected);
}
