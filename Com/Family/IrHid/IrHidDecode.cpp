#include "Com/Family/IrHid/IrHidDecode.h"

#include <mutex>

#include <QString>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/PubSignals.h"
#include "Settings/Localisation.h"

namespace {

// Pipeline states of a decoded point.
constexpr int kStateDown = 1;
constexpr int kStateUp = 3;
constexpr int kStateRover = 8;

constexpr std::uint8_t kPenDown = 0x07;
constexpr std::uint8_t kKeyFirst = 0x00;
constexpr std::uint8_t kKeySecond = 0x01;

bool isPenUpState(std::uint8_t s) { return s == 0x02 || s == 0x04; }

constexpr IrHidDecoderState kInitialState{0, 1, 0};

// Per-board decoder state. A handful of IR HID boards at most are connected
// (8 registry slots); a few spare entries cover boards that reconnect under a
// new port number before their old entry is reset.
constexpr int kMaxBoards = 16;
struct Entry {
  int comNo = -1;
  unsigned lastUse = 0;
  IrHidDecoderState state = kInitialState;
};
Entry g_entries[kMaxBoards];
unsigned g_useCounter = 0;
// Serialises the decoders of all boards and guards the table.
std::mutex g_decodeMutex;

// The entry of comNo, claimed (least recently used one) when unknown.
// Called with g_decodeMutex held.
IrHidDecoderState& stateOf(int comNo) {
  Entry* victim = nullptr;
  for (Entry& e : g_entries) {
    if (e.comNo == comNo) {
      e.lastUse = ++g_useCounter;
      return e.state;
    }
  }
  for (Entry& e : g_entries) {
    if (e.comNo == -1) {
      victim = &e;
      break;
    }
  }
  if (victim == nullptr) {
    victim = &g_entries[0];
    for (Entry& e : g_entries)
      if (e.lastUse < victim->lastUse) victim = &e;
  }
  victim->comNo = comNo;
  victim->lastUse = ++g_useCounter;
  victim->state = kInitialState;
  return victim->state;
}

int readU16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

void sendPoint(int comNo, int pen, int state, const std::uint8_t* rec, double* x, double* y) {
  int px = readU16(rec + 3);
  int py = readU16(rec + 5);
  *x = px;
  *y = py;
  Pub_ProcessCursorData(comNo, pen, state, px, py, 0, 0, 0, 0);
}

int dualPen(IrHidDecoderState& st, int comNo, const std::uint8_t* r, double* x, double* y) {
  LogToDebugFile(DBG_COM, "IRHID_DualPenXYPos", 6, "[%d] enter mainPenNo[%d], DoublePen[%d].", comNo, st.mainPenNo,
                 st.doublePen);
  if (r[0] != 0x01 || r[1] != kPenDown || r[2] != kKeyFirst) return -1;
  sendPoint(comNo, 1, kStateDown, r, x, y);
  if (r[7] == kPenDown && r[8] == kKeySecond) sendPoint(comNo, 2, kStateDown, r + 6, x, y);
  return IRHID_RESULT_PEN_DOWN;
}

int singlePen(IrHidDecoderState& st, int comNo, const std::uint8_t* r, double* x, double* y, std::uint8_t rover) {
  LogToDebugFile(DBG_COM, "IRHID_SinglePenXYPos", 6, "[%d] enter mainPenNo[%d], DoublePen[%d].", comNo,
                 st.mainPenNo, st.doublePen);
  const bool roverOn = rover == IRHID_ROVER_ON;
  int offset = 0;
  std::uint8_t mainKey = kKeyFirst, otherKey = kKeyFirst;
  int pen = 1;
  if (st.mainPenNo == 1) {
    otherKey = kKeySecond;
  } else if (st.mainPenNo == 2) {
    offset = 6;
    mainKey = kKeySecond;
    pen = 2;
  }
  const std::uint8_t* rec = r + offset;
  const std::uint8_t state = rec[1];
  const std::uint8_t key = rec[2];

  int partial = 0;
  if (st.doublePen == 2 && key == otherKey) {
    if (state == kPenDown) {
      sendPoint(comNo, roverOn ? 1 : 2, roverOn ? kStateRover : kStateDown, rec, x, y);
      partial = roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_DOWN;
    } else if (isPenUpState(state)) {
      sendPoint(comNo, roverOn ? 1 : 2, roverOn ? kStateRover : kStateUp, rec, x, y);
      partial = roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_UP;
    }
  }
  if (key != mainKey) return partial;

  if (state == kPenDown) {
    sendPoint(comNo, pen, roverOn ? kStateRover : kStateDown, rec, x, y);
    return roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_DOWN;
  }
  if (isPenUpState(state)) {
    sendPoint(comNo, pen, roverOn ? kStateRover : kStateUp, rec, x, y);
    st.mainPenNo = 0;
    return roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_UP;
  }
  return -1;
}

// Screen-key state: the current index into the resolution table and the
// number of next-resolution keys seen (the first one looks the screen up).
int g_nScreenCurrResolutionIndex = 0;
int g_nResolutionKeyCount = 0;
std::mutex g_screenKeyMutex;

}  // namespace

int IRHID_PressXYPos(int comNo, std::uint8_t* r, int len, double* x, double* y, int* /*ignored*/,
                     std::uint8_t* roverOut) {
  if (r == nullptr || x == nullptr || y == nullptr || roverOut == nullptr) return -1;
  if (len < IRHID_MIN_REPORT_LEN) {
    LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 3, "[%d]short report refused, len(%d).", comNo, len);
    return -1;
  }
  if (g_nDebugLevel >= 6) {
    const char* hex = COM_ConvertHexToStr(r, static_cast<unsigned>(len));
    LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "[%d]len(%d):(%s).", comNo, len, hex ? hex : "");
  }

  std::lock_guard<std::mutex> lock(g_decodeMutex);
  IrHidDecoderState& st = stateOf(comNo);
  switch (r[0]) {
    case 0x01:
      if (r[1] == kPenDown && r[2] == kKeyFirst) {
        st.mainPenNo = 1;
        st.doublePen = 1;
        if (r[7] == kPenDown && r[8] == kKeySecond) st.doublePen = 2;
      } else if (r[7] == kPenDown && r[8] == kKeySecond) {
        st.mainPenNo = 2;
        st.doublePen = 1;
      }
      if (st.doublePen == 2) return dualPen(st, comNo, r, x, y);
      return singlePen(st, comNo, r, x, y, st.roverFlag);
    case 0x02:
      if (r[1] != 0x03) return IRHID_RESULT_OTHER;
      return r[2] == 0x01 ? IRHID_RESULT_BOARD_HB : IRHID_RESULT_HB_ANSWER;
    case 0x03:
      if (r[1] == 0x09) {
        LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "len(%d).", len);
        if (r[2] == 0x01) {
          *roverOut = st.roverFlag = IRHID_ROVER_ON;
          LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "rover begin.");
        } else if (r[2] == 0x02) {
          *roverOut = st.roverFlag = 0;
          LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "rover end");
        }
        return IRHID_RESULT_ROVER;
      }
      if (r[1] == 0x0E) {
        IR_ProcessPenTray(comNo, static_cast<char>(r[2]));
        return IRHID_RESULT_ROVER;
      }
      return IRHID_RESULT_OTHER;
    default:
      return IRHID_RESULT_OTHER;
  }
}

int IRHID_SinglePenXYPos(int comNo, std::uint8_t* r, double* x, double* y, std::uint8_t rover) {
  if (r == nullptr || x == nullptr || y == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  return singlePen(stateOf(comNo), comNo, r, x, y, rover);
}

int IRHID_DualPenXYPos(int comNo, std::uint8_t* r, double* x, double* y) {
  if (r == nullptr || x == nullptr || y == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  return dualPen(stateOf(comNo), comNo, r, x, y);
}

IrHidDecoderState IRHID_GetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  for (const Entry& e : g_entries)
    if (e.comNo == comNo) return e.state;
  return kInitialState;
}

void IRHID_ResetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  for (Entry& e : g_entries) {
    if (e.comNo == comNo) {
      e.comNo = -1;
      e.state = kInitialState;
    }
  }
}

void IR_ProcessPenTray(int comNo, char trayCode) {
  switch (trayCode) {
    case 1: Pub_ProcessPentrayData(comNo, 4, 13); break;
    case 2: Pub_ProcessPentrayData(comNo, 3, 12); break;
    case 3: Pub_ProcessPentrayData(comNo, 2, 11); break;
    case 4: Pub_ProcessPentrayData(comNo, 1, 10); break;
    default: break;
  }
}

int ScreenRemoteControlProcess(std::uint8_t* r) {
  if (r == nullptr) return -1;
  if (r[2] != 0x30 || r[3] != 0x00) return 0;
  switch (r[6]) {
    case 0x01: {
      int width = 0, height = 0, index = 0;
      {
        std::lock_guard<std::mutex> lock(g_screenKeyMutex);
        // The table size comes from the settings file: clamp it to the table.
        int count = g_nScreenResolutionNum;
        if (count > SCREEN_RESOLUTION_MAX) count = SCREEN_RESOLUTION_MAX;
        if (g_nResolutionKeyCount == 0) {
          for (int i = 0; i < count; ++i) {
            if (g_stScreenResolution[i].width == g_nMainScreenX && g_stScreenResolution[i].height == g_nMainScreenY) {
              g_nScreenCurrResolutionIndex = i;
              break;
            }
          }
        }
        ++g_nResolutionKeyCount;
        if (count <= 0) {
          LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 3,
                         "   Resolution Index(%d) error, max resolution num allowed:%d", g_nScreenCurrResolutionIndex,
                         count);
          return -1;
        }
        int next = (g_nScreenCurrResolutionIndex + 1) % count;
        if (next < 0) next += count;
        // Kept within the table (the same cycle as counting upwards).
        g_nScreenCurrResolutionIndex = next;
        if (next >= SCREEN_RESOLUTION_MAX) {
          LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 3,
                         "   Resolution Index(%d) error, max resolution num allowed:%d", next, SCREEN_RESOLUTION_MAX);
          return -1;
        }
        width = g_stScreenResolution[next].width;
        height = g_stScreenResolution[next].height;
        index = next;
      }
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "  Set screen resolution to %d*%d, Index:%d", width,
                     height, index);
      int ret = Pub_ChangeDesktopResolution(width, height);
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "      ChangeDesktopResolution return :%d", ret);
      QString tip = GetLocalStr(503) + QString::number(width) + "*" + QString::number(height) +
                    GetLocalStr(ret != 0 ? 611 : 591);
      PUB_SS.PostTipsWidget(tip, 3000, nullptr);
      break;
    }
    case 0x02:
      APP_Start(0);
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "  APP_Start(0)");
      break;
    case 0x03:
      g_nIsAPNFC = (g_nIsAPNFC + 1) % 2;
      LogToDebugFile(DBG_COM, "ScreenRemoteControlProcess", 6, "  wifi switch g_nIsAPNFC:%d", g_nIsAPNFC);
      break;
    default:
      break;
  }
  return 0;
}

void ParsePenSelectedColor(std::uint8_t* r, int& colour, int& key) {
  colour = 0;
  key = 0;
  if (r == nullptr) return;
  const std::uint8_t b = r[2];
  if (b & 0x01) {
    colour = 4;
    key = 13;
  } else if (b & 0x02) {
    colour = 3;
    key = 12;
  } else if (b & 0x04) {
    colour = 2;
    key = 11;
  } else if (b & 0x08) {
    colour = 1;
    key = 10;
  }
}
