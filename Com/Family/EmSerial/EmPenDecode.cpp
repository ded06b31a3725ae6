/*
 * Decodes EM pen frames into points, tray selections and button events, which go out through a
 * DecodeSink. A frame is checked for head, marker and end byte, may be dropped by the brush
 * hold-off, and is then handled by its kind byte; measured frequencies are matched against the
 * board's bands to find the pen type. Each decoder remembers the last brush or second-pen type,
 * brush position, angle and time, so frames of one board must arrive in order at the same decoder.
 * EMCOM_PressXYPos keeps one decoder per comNo for this.
 */
#include "Com/Family/EmSerial/EmPenDecode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Transport/ConvertHelpers.h"

namespace {

constexpr std::uint8_t kHeadSerial = 0x7E;
constexpr std::uint8_t kHeadHid = 0x80;
constexpr std::uint8_t kHeadOther = 0xFE;
constexpr std::uint8_t kMarker = 0xFA;
constexpr std::uint8_t kEnd = 0xCE;
constexpr int kHoldOffMs = 1000;

// Words are little-endian: the bytes 34h 12h give 1234h.
int word(const std::uint8_t* f, int at) { return f[at] | (f[at + 1] << 8); }

bool in(int c, int lo, int hi) { return lo <= c && c <= hi; }

// Limits are held as member pointers, so one table works with the bands of whichever board is
// passed in.
struct Band {
  int type;
  int tagFreqInfo::*min;
  int tagFreqInfo::*max;
};

// The first band holding c, in the order given; 0 when none.
template <std::size_t N>
int firstBand(const tagFreqInfo& b, int c, const Band (&bands)[N]) {
  // Where bands overlap, the earlier entry wins, so the order of the tables matters. Both limits
  // are inclusive.
  for (const Band& band : bands)
    if (in(c, b.*band.min, b.*band.max)) return band.type;
  return 0;
}

const Band kFirstPen[] = {
    {PEN_UP, &tagFreqInfo::nFREQ_PENUP_MIN, &tagFreqInfo::nFREQ_PENUP_MAX},
    {PEN_CONTACT, &tagFreqInfo::nFREQ_PENDOWN_MIN, &tagFreqInfo::nFREQ_PENDOWN_MAX},
    {PEN_SIDE_BUTTON, &tagFreqInfo::nFREQ_PENRIGHT_MIN, &tagFreqInfo::nFREQ_PENRIGHT_MAX},
    {PEN_SIDE_BUTTON2, &tagFreqInfo::nFREQ_RESERVED_MIN, &tagFreqInfo::nFREQ_RESERVED_MAX},
    {PEN_ERASER, &tagFreqInfo::nFREQ_ERASER_MIN, &tagFreqInfo::nFREQ_ERASER_MAX},
};
// The two-coil frame's first coil: PENDOWN is not tested there.
const Band kFirstCoil[] = {
    {PEN_UP, &tagFreqInfo::nFREQ_PENUP_MIN, &tagFreqInfo::nFREQ_PENUP_MAX},
    {PEN_SIDE_BUTTON, &tagFreqInfo::nFREQ_PENRIGHT_MIN, &tagFreqInfo::nFREQ_PENRIGHT_MAX},
    {PEN_SIDE_BUTTON2, &tagFreqInfo::nFREQ_RESERVED_MIN, &tagFreqInfo::nFREQ_RESERVED_MAX},
    {PEN_ERASER, &tagFreqInfo::nFREQ_ERASER_MIN, &tagFreqInfo::nFREQ_ERASER_MAX},
};
// The second pen has its own limits and no eraser band, so an eraser is not recognised for it.
const Band kSecondPen[] = {
    {PEN_UP, &tagFreqInfo::nFREQ_PENUP_MIN2, &tagFreqInfo::nFREQ_PENUP_MAX2},
    {PEN_CONTACT, &tagFreqInfo::nFREQ_PENDOWN_MIN2, &tagFreqInfo::nFREQ_PENDOWN_MAX2},
    {PEN_SIDE_BUTTON, &tagFreqInfo::nFREQ_PENRIGHT_MIN2, &tagFreqInfo::nFREQ_PENRIGHT_MAX2},
    {PEN_SIDE_BUTTON2, &tagFreqInfo::nFREQ_RESERVED_MIN2, &tagFreqInfo::nFREQ_RESERVED_MAX2},
};

void emit(DecodeSink& sink, int comNo, int pen, int type, int x, int y, int p1, int p2, int p3, int p4) {
  sink.point(DecodedPoint{comNo, pen, type, x, y, p1, p2, p3, p4});
}

// The tray selection from the tray bits: 4, 3, 2, 1 for bits 0..3, else 0.
int traySelection(std::uint8_t bits) {
  // The lowest set bit wins: 06h has bits 1 and 2 set and gives 3.
  if (bits & 0x01) return 4;
  if (bits & 0x02) return 3;
  if (bits & 0x04) return 2;
  if (bits & 0x08) return 1;
  return 0;
}

}  // namespace

int EMCOM_CalcAngleByXY(float dx, float dy) {
  constexpr double kPi = 3.1415;  // the boards' firmware uses this value
  // The axes are answered first, so the divisions below have non-zero operands; two equal points
  // give 0. The angle grows from 0 at +y through 90 at -x and 180 at -y to 270 at +x. For example,
  // (-3, 4) gives atan(0.75), about 36.87 degrees, cut to 36.
  if (dx == 0) return dy >= 0 ? 0 : 180;
  if (dy == 0) return dx > 0 ? 270 : 90;
  double a;
  if (dx < 0 && dy > 0)
    a = std::atan(-dx / dy) / kPi * 180;
  else if (dx < 0 && dy < 0)
    a = std::atan(dy / dx) / kPi * 180 + 90;
  else if (dx > 0 && dy < 0)
    a = std::atan(-dx / dy) / kPi * 180 + 180;
  else
    a = std::atan(dy / dx) / kPi * 180 + 270;
  return static_cast<int>(a);
}

// Returns the type of the last point handled or an EMPEN_RESULT code, while the points themselves
// go to sink. One frame can send two points but returns a single type. now must come from the same
// millisecond clock on each call, because the hold-off subtracts stored times from it.
int EmPenDecoder::decode(int comNo, const std::uint8_t* frame, int length, const tagFreqInfo* bands, int boardType,
                         DecodeSink& sink, int now, int doubleMod) {
  static const char* fn = "EMCOM_PressXYPos";
  if (frame == nullptr || length <= 0 || bands == nullptr) return EMPEN_RESULT_NONE;
  // The checks look at fixed bytes whatever the length: they read a
  // zero-padded copy, never past what was given.
  std::uint8_t f[EMPEN_MAX_FRAME] = {0};
  // Longer input is cut to the buffer. EMPEN_MAX_FRAME must stay above 18, the highest fixed index
  // read below.
  const int n = length < EMPEN_MAX_FRAME ? length : EMPEN_MAX_FRAME;
  std::memcpy(f, frame, static_cast<std::size_t>(n));

  // Ports 601 to 799 expect the HID head and others the serial one; FEh is accepted on both.
  const std::uint8_t head = (comNo > 600 && comNo <= 799) ? kHeadHid : kHeadSerial;
  // A padded HID report seldom ends in the end byte itself, so the places where the known frame
  // sizes end are tested as well. The length test keeps the index inside the copy.
  const bool endFound = (length - 1 < EMPEN_MAX_FRAME && f[length - 1] == kEnd) || f[16] == kEnd ||
                        f[5] == kEnd || f[12] == kEnd || f[18] == kEnd;
  if ((f[0] != head && f[0] != kHeadOther) || f[3] != kMarker || !endFound) return EMPEN_RESULT_NONE;
  const int D = (boardType == BOARD_NEW_EMIR || boardType == BOARD_NEW_EMIR_EM) ? 460 : 260;
  LogToDebugFile(DBG_COM, fn, 6, "(%s)", COM_HexForLog(f, n));

  const std::uint8_t kind = f[4];
  // Sent before the hold-off tests, so a button press gets through even while a brush blocks other
  // frames.
  if (kind == 0x15 && f[1] == 5) sink.button(comNo, f[5]);

  // For 1000 ms after the last brush point, only two-coil 33h frames and heartbeats pass, so stray
  // single-pen frames do not break up a brush stroke. With a brush point at 5000, a 31h frame at
  // 6000 is dropped and one at 6001 is decoded.
  if (nSpecType == PEN_BRUSH && kind != 0x33 && kind != 0x52 && now - nSpreadPenDownTime <= kHoldOffMs) {
    LogToDebugFile(DBG_COM, fn, 6, "invalid data in 2 seconds, abandon...");
    return EMPEN_RESULT_HOLD_OFF;
  }
  // After the brush lifts, the time still counts from its last down point, not from the lift. Kind
  // 51h passes here instead of 52h.
  if (nSpecType == PEN_BRUSH_UP && kind != 0x33 && kind != 0x51 && now - nSpreadPenDownTime <= kHoldOffMs) {
    LogToDebugFile(DBG_COM, fn, 6, "maybe invalid data in 2 seconds, abandon....");
    return EMPEN_RESULT_HOLD_OFF;
  }

  const bool convert = doubleMod == 0 && (boardType == BOARD_NEW_EMIR || boardType == BOARD_NEW_EMIR_EM);
  auto position = [&](int x, int y) {
    // p starts with the raw position, which is what comes back when no conversion applies.
    tagPoint p{x, y};
    if (convert) COM_EM2IRPos(x, y, &p);
    return p;
  };

  // One pen's point, typed by that pen's bands: the type, or 0 for none.
  auto onePen = [&](int pen, const auto& penBands) {
    // The frequency word alone decides the type; outside the bands, nothing is sent and the caller
    // falls through to the last step.
    const int c = word(f, 9);
    const int type = firstBand(*bands, c, penBands);
    if (type == 0) return 0;
    const tagPoint p = position(word(f, 5), word(f, 7));
    emit(sink, comNo, pen, type, p.x, p.y, c, 1, 0, 0);
    return type;
  };

  switch (kind) {
    case 0x11:
    case 0x31:
      if (const int type = onePen(1, kFirstPen)) return type;
      break;
    case 0x91:
    case 0x32:
      if (const int type = onePen(2, kSecondPen)) return type;
      break;
    case 0x92:
    case 0x33: {
      const int x1 = word(f, 5), y1 = word(f, 7), c1 = word(f, 9);
      const int x2 = word(f, 11), y2 = word(f, 13), c2 = word(f, 15);
      // Uses raw coordinates, before any conversion, while the sum test further down uses
      // converted ones.
      const bool far = std::abs(x2 - x1) > D || std::abs(y2 - y1) > D;
      // Coils far apart count as a brush only if one is already down; close coils do unless the
      // last type was contact or a side button. Two pens that approach each other while writing
      // thus stay two pens. With D = 260, x values of 1000 and 1300 are far apart.
      const bool brush = far ? nSpecType == PEN_BRUSH
                             : (nSpecType != PEN_CONTACT && nSpecType != PEN_SIDE_BUTTON &&
                                nSpecType != PEN_SIDE_BUTTON2);
      const tagPoint p1 = position(x1, y1);
      LogToDebugFile(DBG_COM, fn, 7, "dx[%d], dy[%d], freq[%d], min[%d], max[%d]", p1.x, p1.y, c1,
                     bands->nFREQ_PAIBIL_MIN, bands->nFREQ_PAIBIL_MAX);
      if (!brush) {
        const int type = firstBand(*bands, c1, kFirstCoil);
        if (type != 0) emit(sink, comNo, 1, type, p1.x, p1.y, c1, 1, 0, 0);
      } else if (in(c1, bands->nFREQ_PAIBIUP_MIN, bands->nFREQ_PAIBIUP_MAX) && nSpecType == PEN_BRUSH) {
        // Changing the type first makes the lift a single event: the next frame no longer meets
        // the PEN_BRUSH condition. The angle is the one from the last brush frame.
        nSpecType = PEN_BRUSH_UP;
        emit(sink, comNo, 1, PEN_BRUSH_UP, p1.x, p1.y, nAngle, 1, c1, c2);
        return PEN_BRUSH_UP;
      }
      const tagPoint p2 = position(x2, y2);
      LogToDebugFile(DBG_COM, fn, 7, "dxx[%d], dyy[%d], freq[%d], min[%d], max[%d]", p2.x, p2.y, c2,
                     bands->nFREQ_PAIBIH_MIN, bands->nFREQ_PAIBIH_MAX);
      const float relx = static_cast<float>(p2.x - p1.x);
      const float rely = static_cast<float>(p2.y - p1.y);
      // The sum can reject coils that each axis test let through: offsets of 150 and 120 add up to
      // 270, which is not below 260.
      const int sumxy = std::abs(static_cast<int>(relx)) + std::abs(static_cast<int>(rely));
      nAngle = EMCOM_CalcAngleByXY(relx, rely);
      LogToDebugFile(DBG_COM, fn, 7, "relx[%f], rely[%f], rate[%d], sumxy[%d]", relx, rely, nAngle, sumxy);
      if (brush) {
        if (in(c1, bands->nFREQ_PAIBIL_MIN, bands->nFREQ_PAIBIL_MAX) &&
            in(c2, bands->nFREQ_PAIBIH_MIN, bands->nFREQ_PAIBIH_MAX) && sumxy < D) {
          // The brush is placed midway between the coils. Without conversion, (1000, 2000) and
          // (1100, 2060) give (1050, 2030), a sum of 160 and an angle of 300.
          nSpecX = (p1.x + p2.x) / 2;
          nSpecY = (p1.y + p2.y) / 2;
          nSpecType = PEN_BRUSH;
          emit(sink, comNo, 1, PEN_BRUSH, nSpecX, nSpecY, nAngle, 1, c1, c2);
          // Restarts the hold-off, so it lasts as long as brush points keep coming.
          nSpreadPenDownTime = now;
          return PEN_BRUSH;
        }
        // Leaves for the last step, which can repeat the stored point if the brush is still down.
        break;
      }
      const int type = firstBand(*bands, c2, kSecondPen);
      if (type == 0) break;
      // The first pen's contact was left out of its band table, so it is sent here, once the
      // second pen is known to be up or in contact.
      if ((type == PEN_UP || type == PEN_CONTACT) && in(c1, bands->nFREQ_PENDOWN_MIN, bands->nFREQ_PENDOWN_MAX))
        emit(sink, comNo, 1, PEN_CONTACT, p1.x, p1.y, c1, 1, 0, 0);
      emit(sink, comNo, 2, type, p2.x, p2.y, c2, 1, 0, 0);
      // Remembered so that the next close pair is still read as two pens after contact or a side
      // button; after PEN_UP a brush may start again.
      nSpecType = type;
      return type;
    }
    case 0x13: {
      const int x = word(f, 5), y = word(f, 7);
      // A non-zero position is sent as a contact point, yet the caller gets PEN_ERASER. At 0,0 the
      // frame carries tray bits instead, and selection 0 is passed on too.
      if (x != 0 || y != 0) {
        emit(sink, comNo, 1, PEN_CONTACT, x, y, f[10], 1, 0, 0);
        return PEN_ERASER;
      }
      sink.penTray(comNo, traySelection(f[9]), f[9]);
      return EMPEN_RESULT_NONE;
    }
    case 0x41: {
      // Bytes 9 and 14 are the two pens' status bytes. With both zero the frame is about the tray,
      // and here selection 0 is not passed on.
      if (f[9] == 0 && f[14] == 0) {
        const int selection = traySelection(f[15]);
        if (selection != 0) sink.penTray(comNo, selection, f[15]);
        return EMPEN_RESULT_NONE;
      }
      int last = EMPEN_RESULT_NONE;
      for (int i = 0; i < 2; ++i) {
        // Each pen takes five bytes: x, y and status, starting at 5 and at 10.
        const int base = 5 + 5 * i;
        const int status = f[base + 4];
        int type;
        if (status == 7)
          type = PEN_CONTACT;
        else if (status == 2)
          type = PEN_UP;
        else if (nPrePenFlag[i] == 7)
          type = PEN_CONTACT;
        else
          continue;
        const int x = word(f, base), y = word(f, base + 2);
        emit(sink, comNo, i + 1, type, x, y, 0, 0, 0, 0);
        LogToDebugFile(DBG_COM, fn, 7, "[%d]pen id[%d]type[%d]x[%d]y[%d]preflag[%d]curflag[%d]", comNo, i + 1, type, x,
                       y, nPrePenFlag[i], status);
        // Storing the new status limits the repeat to one frame: statuses 7, 3, 3 give contact,
        // contact and then nothing.
        nPrePenFlag[i] = status;
        last = type;
      }
      return last;
    }
    case 0x52:
      return EMPEN_RESULT_HEARTBEAT;
    default:
      break;
  }
  // Last step: a brush that stays down repeats its last point.
  if (nSpecType == PEN_BRUSH && kind == 0x33) {
    // The zeros in the last two values mark no fresh frequencies; position and angle are the
    // stored ones.
    emit(sink, comNo, 1, PEN_BRUSH, nSpecX, nSpecY, nAngle, 1, 0, 0);
    nSpreadPenDownTime = now;
    return PEN_BRUSH;
  }
  return EMPEN_RESULT_NONE;
}

namespace {

std::mutex g_decodersMutex;
std::map<int, EmPenDecoder>& decoders() {
  static std::map<int, EmPenDecoder> table;
  return table;
}

}  // namespace

int EMCOM_PressXYPos(int comNo, unsigned char* frame, int length, tagFreqInfo* bands, int boardType) {
  // One board's state is used by its own receive thread only; the lock guards
  // the table, and nodes of a std::map stay where they are.
  EmPenDecoder* state;
  {
    std::lock_guard<std::mutex> lock(g_decodersMutex);
    // The first frame from a comNo creates its decoder in the default state.
    state = &decoders()[comNo];
  }
  PipelineSink sink;
  return state->decode(comNo, frame, length, bands, boardType, sink, Pub_GetCurrentTimeClick(),
                       g_com_nEMIRHIDBurnDoubleMod.load());
}

void EMCOM_ResetDecoderState(int comNo) {
  std::lock_guard<std::mutex> lock(g_decodersMutex);
  // Overwrites the state in place, so a pointer held by EMCOM_PressXYPos stays valid. Decoding
  // runs outside this lock, so call it only while the board's receive thread is not decoding.
  decoders()[comNo] = EmPenDecoder{};
}
