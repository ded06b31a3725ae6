/*
 * Decodes IR board reports from HID into pen points, rover changes, heartbeat results and tray
 * keys. IRHID_Decode branches on byte 0; for pen reports it first updates the board's main pen and
 * pen count, then calls dualPen or singlePen. That state outlives the report, because a pen-up is
 * matched with the pen that went down earlier. One mutex guards it for all boards, and the
 * internal helpers expect their caller to hold it. The tray, screen-key and colour functions at
 * the end use no stored state.
 */
#include "Com/Family/IrHid/IrHidDecode.h"

#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/Family/BoardStateCache.h"

namespace {

// Pen types of a decoded point.
constexpr int kStateDown = PEN_CONTACT;
constexpr int kStateUp = PEN_UP;
constexpr int kStateRover = PEN_ROVER;

constexpr std::uint8_t kPenDown = 0x07;
constexpr std::uint8_t kKeyFirst = 0x00;
constexpr std::uint8_t kKeySecond = 0x01;

bool isPenUpState(std::uint8_t s) { return s == 0x02 || s == 0x04; }

constexpr IrHidDecoderState kInitialState{0, 1, 0};

// Per-board decoder state.
BoardStateCache<IrHidDecoderState> g_states{kInitialState};
// Serialises the decoders of all boards and guards the table.
std::mutex g_decodeMutex;

// Low byte first: 34h, 12h give 1234h, which is 4660.
int readU16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// The decoders of one piece: the sink and the last point's position.
struct Out {
  DecodeSink& sink;
  double* x;
  double* y;
};

// A pen record holds its state in byte 1, key in byte 2, X in bytes 3 and 4 and Y in bytes 5 and
// 6. The second record starts six bytes on, so its state is r[7] and its Y ends at r[12]. After a
// two-pen report x and y hold the second pen's position.
void sendPoint(int comNo, int pen, int state, const std::uint8_t* rec, Out& out) {
  int px = readU16(rec + 3);
  int py = readU16(rec + 5);
  *out.x = px;
  *out.y = py;
  out.sink.point(DecodedPoint{comNo, pen, state, px, py, 0, 0, 0, 0});
}

// Handles reports with pen 1 down and adds pen 2 when its record is down as well. It ignores rover
// mode and returns -1 without a point when pen 1 is not down.
int dualPen(IrHidDecoderState& st, int comNo, const std::uint8_t* r, Out& out) {
  LogToDebugFile(DBG_COM, "IRHID_DualPenXYPos", 6, "[%d] enter mainPenNo[%d], DoublePen[%d].", comNo, st.mainPenNo,
                 st.doublePen);
  if (r[0] != 0x01 || r[1] != kPenDown || r[2] != kKeyFirst) return -1;
  sendPoint(comNo, 1, kStateDown, r, out);
  if (r[7] == kPenDown && r[8] == kKeySecond) sendPoint(comNo, 2, kStateDown, r + 6, out);
  return IRHID_RESULT_PEN_DOWN;
}

int singlePen(IrHidDecoderState& st, int comNo, const std::uint8_t* r, Out& out, std::uint8_t rover) {
  LogToDebugFile(DBG_COM, "IRHID_SinglePenXYPos", 6, "[%d] enter mainPenNo[%d], DoublePen[%d].", comNo,
                 st.mainPenNo, st.doublePen);
  const bool roverOn = rover == IRHID_ROVER_ON;
  // Main pen 2 is read from the second record with key 01h. Main pen 1, or none yet, is read from
  // the first with key 00h.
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
  // IRHID_Decode sends a pen count of 2 to dualPen, so only IRHID_DecodeSinglePen can reach this
  // branch.
  if (st.doublePen == 2 && key == otherKey) {
    if (state == kPenDown) {
      sendPoint(comNo, roverOn ? 1 : 2, roverOn ? kStateRover : kStateDown, rec, out);
      partial = roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_DOWN;
    } else if (isPenUpState(state)) {
      sendPoint(comNo, roverOn ? 1 : 2, roverOn ? kStateRover : kStateUp, rec, out);
      partial = roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_UP;
    }
  }
  // The record is not the main pen's: the result is that of the other pen, or 0 when nothing was
  // sent.
  if (key != mainKey) return partial;

  if (state == kPenDown) {
    sendPoint(comNo, pen, roverOn ? kStateRover : kStateDown, rec, out);
    return roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_DOWN;
  }
  // In rover mode a lift is passed on as another rover point, not as a pen-up, but the main pen is
  // forgotten either way. Until the next pen-down, reports are then read from the first record.
  if (isPenUpState(state)) {
    sendPoint(comNo, pen, roverOn ? kStateRover : kStateUp, rec, out);
    st.mainPenNo = 0;
    return roverOn ? IRHID_RESULT_ROVER : IRHID_RESULT_PEN_UP;
  }
  return -1;
}

}  // namespace

int IRHID_Decode(int comNo, const std::uint8_t* r, int len, DecodeSink& sink, double* x, double* y,
                 std::uint8_t* roverOut) {
  if (r == nullptr || x == nullptr || y == nullptr || roverOut == nullptr) return -1;
  if (len < IRHID_MIN_REPORT_LEN) {
    LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 3, "[%d]short report refused, len(%d).", comNo, len);
    return -1;
  }
  Out out{sink, x, y};
  // Held while the sink is called, so a sink must not call back into a function here that takes
  // this lock: std::mutex is not recursive, and the thread would block itself.
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  IrHidDecoderState& st = g_states.of(comNo);
  switch (r[0]) {
    case 0x01:
      // Only pen-down records change the main pen and the count. A pen-up report leaves both as
      // they were, which is how singlePen knows which record to read.
      if (r[1] == kPenDown && r[2] == kKeyFirst) {
        st.mainPenNo = 1;
        st.doublePen = 1;
        if (r[7] == kPenDown && r[8] == kKeySecond) st.doublePen = 2;
      } else if (r[7] == kPenDown && r[8] == kKeySecond) {
        st.mainPenNo = 2;
        st.doublePen = 1;
      }
      if (st.doublePen == 2) return dualPen(st, comNo, r, out);
      return singlePen(st, comNo, r, out, st.roverFlag);
    case 0x02:
      if (r[1] != 0x03) return IRHID_RESULT_OTHER;
      return r[2] == 0x01 ? IRHID_RESULT_BOARD_HB : IRHID_RESULT_HB_ANSWER;
    case 0x03:
      if (r[1] == 0x09) {
        LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "len(%d).", len);
        // Values other than 01h and 02h change neither the stored flag nor roverOut, yet still
        // return the rover result.
        if (r[2] == 0x01) {
          *roverOut = st.roverFlag = IRHID_ROVER_ON;
          LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "rover begin.");
        } else if (r[2] == 0x02) {
          *roverOut = st.roverFlag = 0;
          LogToDebugFile(DBG_COM, "IRHID_PressXYPos", 6, "rover end");
        }
        return IRHID_RESULT_ROVER;
      }
      // Tray events share the rover result, so the return value alone does not tell them apart.
      if (r[1] == 0x0E) {
        IRHID_DecodePenTray(comNo, static_cast<char>(r[2]), sink);
        return IRHID_RESULT_ROVER;
      }
      return IRHID_RESULT_OTHER;
    default:
      return IRHID_RESULT_OTHER;
  }
}

// Uses the rover value passed in, not the board's stored flag. No length is passed, so the caller
// must supply 13 readable bytes for the case that pen 2 is the main pen.
int IRHID_DecodeSinglePen(int comNo, const std::uint8_t* r, DecodeSink& sink, double* x, double* y,
                          std::uint8_t rover) {
  if (r == nullptr || x == nullptr || y == nullptr) return -1;
  Out out{sink, x, y};
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  return singlePen(g_states.of(comNo), comNo, r, out, rover);
}

// Leaves the main pen and pen count as they are; only IRHID_Decode sets them from pen-down
// records.
int IRHID_DecodeDualPen(int comNo, const std::uint8_t* r, DecodeSink& sink, double* x, double* y) {
  if (r == nullptr || x == nullptr || y == nullptr) return -1;
  Out out{sink, x, y};
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  return dualPen(g_states.of(comNo), comNo, r, out);
}

IrHidDecoderState IRHID_GetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  return g_states.peek(comNo);
}

void IRHID_ResetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  g_states.forget(comNo);
}

// Code n gives pen 5 - n and key 14 - n: code 1 sends 4 and 13, code 4 sends 1 and 10. Other codes
// send nothing.
void IRHID_DecodePenTray(int comNo, char trayCode, DecodeSink& sink) {
  switch (trayCode) {
    case 1: sink.penTray(comNo, 4, 13); break;
    case 2: sink.penTray(comNo, 3, 12); break;
    case 3: sink.penTray(comNo, 2, 11); break;
    case 4: sink.penTray(comNo, 1, 10); break;
    default: break;
  }
}

ScreenKey ScreenKey_Classify(const std::uint8_t* r) {
  if (r == nullptr) return ScreenKey::Invalid;
  if (r[2] != 0x30 || r[3] != 0x00) return ScreenKey::None;
  switch (r[6]) {
    case 0x01: return ScreenKey::NextResolution;
    case 0x02: return ScreenKey::StartApp;
    case 0x03: return ScreenKey::WifiSwitch;
    default: return ScreenKey::None;
  }
}

// The lowest set bit wins: 06h has bits 02h and 04h and gives colour 3, key 12. A null report or
// none of the four bits leaves both at 0.
void ParsePenSelectedColor(const std::uint8_t* r, int& colour, int& key) {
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
