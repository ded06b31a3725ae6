/*
 * Turns raw multi-touch reports into sink calls and a result code. Both decoders copy the report
 * into a zero-filled buffer and, for touch reports, look up the board's state by comNo under one
 * mutex and pass the slots through takeSlot, which informs the sink and collects the touching
 * contacts in the state's Frame. The IR decoder finishes a frame with each touch report outside
 * rover mode. The standard one carries package counters from report to report and finishes after
 * the last package, so its reports must arrive in order.
 */
#include "Com/Family/MultiTouch/MultiTouchDecode.h"

#include <cstring>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/Family/BoardStateCache.h"
#include "Com/Family/IrHid/IrHidDecode.h"

namespace {

constexpr std::uint8_t kStatePresent = 0x07;
constexpr std::uint8_t kStateLifted = 0x04;
constexpr std::uint8_t kRoverOn = 0x30;

constexpr int kIrSlots = 10;
constexpr int kIrSlotsTwoContact = 2;
constexpr int kIrSlotLen = 6;
constexpr int kStdSlots = 6;
constexpr int kStdSlotLen = 10;
constexpr int kStdMaxId = 63;
constexpr int kStdTotalByte = 63;

// The touching contacts of the frame being collected.
struct Frame {
  DecodedPoint touching[MT_MAX_FRAME_CONTACTS];
  int n = 0;

  void clear() { n = 0; }
  // A pen id already in the frame keeps its first position.
  void add(const DecodedPoint& p) {
    // Contacts beyond pen id 10 still reach the sink's contact(), but are left out of the frame.
    if (p.penID < 1 || p.penID > MT_MAX_FRAME_CONTACTS) return;
    for (int i = 0; i < n; ++i)
      if (touching[i].penID == p.penID) return;
    if (n < MT_MAX_FRAME_CONTACTS) touching[n++] = p;
  }
};

struct BoardState {
  // Index -1 with 0 packages means that no frame is known yet, so a first report with byte 63 at 0
  // is a frame of its own.
  MultiTouchDecoderState words{0, 0, 0, -1};
  Frame frame;
};

// Per-board decoder state.
BoardStateCache<BoardState> g_states;
// Serialises the decoders of all boards and guards the table.
std::mutex g_decodeMutex;

int readU16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// A 64-byte copy of the report: shorter reports read as zero-filled, as the
// receive threads' cleared buffers do.
void copyReport(const std::uint8_t* report, int len, std::uint8_t (&out)[MT_REPORT_LEN]) {
  // The zeros matter: state 0 is an empty slot and a 0 in byte 63 opens no frame, so a short
  // report adds no contacts from leftover bytes.
  std::memset(out, 0, sizeof(out));
  if (len > MT_REPORT_LEN) len = MT_REPORT_LEN;
  if (len > 0) std::memcpy(out, report, static_cast<std::size_t>(len));
}

// One contact slot (state byte first): adds to the balance, gives the contact
// to the sink and the frame. False for an empty slot.
bool takeSlot(int comNo, const std::uint8_t* slot, MultiTouchSink& sink, Frame& frame, int& balance) {
  int penType;
  if (slot[0] == kStatePresent) {
    penType = PEN_CONTACT;
    ++balance;
  } else if (slot[0] == kStateLifted) {
    penType = PEN_UP;
    --balance;
  } else {
    return false;
  }
  // Coordinates are low byte first: 34 12 reads as 1234h, 4660. Contact id 0 becomes pen id 1.
  const DecodedPoint p{comNo, slot[1] + 1, penType, readU16(slot + 2), readU16(slot + 4), 0, 0, 0, 0};
  sink.contact(p);
  if (penType == PEN_CONTACT) frame.add(p);
  return true;
}

// One contact lifted alone gives -1 and MT_RESULT_LIFTED; one lifted while another touches gives 0
// and MT_RESULT_TOUCH, as does a report with empty slots only.
int touchResult(int balance) { return balance < 0 ? MT_RESULT_LIFTED : MT_RESULT_TOUCH; }

// The command reports both decoders share (first byte 3, except rover).
int commandReport(const char* fn, int comNo, const std::uint8_t* r, MultiTouchSink& sink) {
  if (r[1] == 0x0E) {
    int colour = 0, key = 0;
    ParsePenSelectedColor(r, colour, key);
    sink.penTray(comNo, colour, key);
    LogToDebugFile(DBG_COM, fn, 6, "select pen[%d], color[%d]", colour, key);
  } else if (r[1] == 0x0A) {
    LogToDebugFile(DBG_COM, fn, 6, "  receive remote control command");
    sink.remoteControl(comNo, r);
  }
  return MT_RESULT_OTHER;
}

}  // namespace

int IRMULTHID_Decode(int comNo, const std::uint8_t* report, int len, int boardType, MultiTouchSink& sink) {
  static const char* fn = "IRMULTHID_PressXYPos";
  if (report == nullptr || comNo < 0 || boardType < 0) return MT_RESULT_NOT_MINE;
  std::uint8_t r[MT_REPORT_LEN];
  copyReport(report, len, r);
  // Held during the sink calls too, so a sink must not call MultiTouch_GetDecoderState or
  // MultiTouch_ResetDecoderState: std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  BoardState& st = g_states.of(comNo);
  switch (r[0]) {
    case 0x01: {
      if (st.words.roverFlag == kRoverOn) {
        // The position lies where slot 0 keeps its x and y. No slot is taken and no frameEnd
        // follows while rover mode is on.
        sink.point(DecodedPoint{comNo, 1, PEN_ROVER, readU16(r + 3), readU16(r + 5), 0, 0, 0, 0});
        return r[1] == kStateLifted ? MT_RESULT_LIFTED : MT_RESULT_TOUCH;
      }
      const int slots = boardType == BOARD_LXCCD ? kIrSlotsTwoContact : kIrSlots;
      int balance = 0;
      st.frame.clear();
      for (int i = 0; i < slots; ++i) {
        const std::uint8_t* slot = r + 1 + kIrSlotLen * i;
        const int id = slot[1];
        // Slot i may hold no contact id below i - 1: slot 3 is skipped with id 1 but examined with
        // id 2.
        if (id >= slots || i > id + 1) continue;
        takeSlot(comNo, slot, sink, st.frame, balance);
      }
      sink.frameEnd(comNo, st.frame.touching, st.frame.n);
      st.frame.clear();
      return touchResult(balance);
    }
    case 0x02:
      return r[1] == 0x03 ? MT_RESULT_HEARTBEAT : MT_RESULT_OTHER;
    case 0x03:
      if (r[1] == 0x09) {
        if (r[2] == 0x01) {
          st.words.roverFlag = kRoverOn;
          LogToDebugFile(DBG_COM, fn, 6, "rover begin");
        } else if (r[2] == 0x02) {
          st.words.roverFlag = 0;
          LogToDebugFile(DBG_COM, fn, 6, "rover end");
        }
        return MT_RESULT_OTHER;
      }
      return commandReport(fn, comNo, r, sink);
    default:
      return MT_RESULT_NOT_MINE;
  }
}

int IRStdModuleHID_Decode(int comNo, const std::uint8_t* report, int len, MultiTouchSink& sink) {
  static const char* fn = "IRStdModuleHID_PressXYPos";
  if (report == nullptr || comNo < 0) return MT_RESULT_NOT_MINE;
  std::uint8_t r[MT_REPORT_LEN];
  copyReport(report, len, r);
  // Heartbeats and commands return before the package counters are touched, so they may come
  // between two packages of a frame.
  if (r[0] == 0x02) return r[1] == 0x03 ? MT_RESULT_HEARTBEAT : MT_RESULT_OTHER;
  if (r[0] == 0x03) return commandReport(fn, comNo, r, sink);
  if (r[0] != 0x01) return MT_RESULT_NOT_MINE;

  std::lock_guard<std::mutex> lock(g_decodeMutex);
  BoardState& st = g_states.of(comNo);
  MultiTouchDecoderState& w = st.words;
  // True while packages are still due: with 3 packages, at index 0 and 1 but not at 2.
  const bool inFrame = w.curPkgIndex >= 0 && w.curPkgIndex < w.totalPkgNum - 1;
  if (r[kStdTotalByte] != 0) {
    if (inFrame) {
      // The new frame supersedes the one still missing packages; its
      // contacts are stale and are not handed on as a frame.
      LogToDebugFile(DBG_COM, fn, 7, "[%d]frame cut short at package %d of %d, dropped", comNo, w.curPkgIndex + 1,
                     w.totalPkgNum);
    }
    w.totalTouchNum = r[kStdTotalByte];
    // Rounds up: 13 contacts need (13 + 5) / 6 = 3 packages, and the last one holds 13 - 12 = 1.
    w.totalPkgNum = (w.totalTouchNum + kStdSlots - 1) / kStdSlots;
    w.curPkgIndex = 0;
    st.frame.clear();
  } else if (inFrame) {
    ++w.curPkgIndex;
  } else {
    // Outside a known frame: this report is a frame of its own.
    if (w.curPkgIndex < w.totalPkgNum) ++w.curPkgIndex;
    st.frame.clear();
  }
  // After a complete frame of 3 packages the index moves from 2 to 3 and stays there, so known
  // turns false and all six slots are examined.
  const bool known = w.curPkgIndex < w.totalPkgNum;
  const bool last = known && w.curPkgIndex == w.totalPkgNum - 1;
  const int examined = last ? w.totalTouchNum - kStdSlots * (w.totalPkgNum - 1) : kStdSlots;

  int balance = 0;
  for (int i = 0; i < examined; ++i) {
    const std::uint8_t* slot = r + 1 + kStdSlotLen * i;
    if (slot[1] > kStdMaxId) continue;
    takeSlot(comNo, slot, sink, st.frame, balance);
  }
  if (last || !known) {
    sink.frameEnd(comNo, st.frame.touching, st.frame.n);
    st.frame.clear();
  }
  return touchResult(balance);
}

bool IRMULTHID_TakeSecondHalf(std::uint8_t (&r)[MT_REPORT_LEN]) {
  constexpr int half = MT_REPORT_LEN / 2;
  if (r[0] != 0 || r[1] != 0 || r[half] == 0 || r[half + 1] == 0) return false;
  std::memcpy(r, r + half, half);
  // Otherwise the moved bytes would be read again, since the ten slots reach up to byte 60.
  std::memset(r + half, 0, half);
  return true;
}

MultiTouchDecoderState MultiTouch_GetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  return g_states.peek(comNo).words;
}

void MultiTouch_ResetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodeMutex);
  g_states.forget(comNo);
}
