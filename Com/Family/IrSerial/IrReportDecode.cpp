/*
 * Turns 8-byte and 16-byte reports that start with FF into a status plus, depending on that
 * status, a position, a key or pen-tray code, or a flag. The 8-byte decoders build beam numbers
 * and refine them from two intensities, while the 16-byte one checks a sum and takes weighted
 * means. The module keeps no state of its own: the caller holds oldPen between calls, which is how
 * a pen-tray change is told from a repeat. Outputs that a status does not concern may be left
 * unwritten, so callers must look at the status first.
 */
#include "Com/Family/IrSerial/IrReportDecode.h"

#include <algorithm>
#include <iterator>

#include "Base/DebugLog.h"

namespace {

constexpr std::uint8_t kMarker = 0xFF;
// Just past the 0..127 that seven low bits can hold. Both axes must carry it before a report
// counts as released.
constexpr std::uint8_t kNothing = 0x80;

// Beam index from the low byte and two high bits.
int beam(int highBits, std::uint8_t low) { return highBits * 128 + low; }

// A fine position between beam b and its neighbour from the two intensities:
// r and the beam offsets in single precision, products, sums and the division
// in double, as the boards' own arithmetic.
double fine(int b, std::uint8_t wa, std::uint8_t wb, float offsetA, float offsetB) {
  // r tops the two weights up to a total of 256, so the division below yields a true mean. With b
  // = 10, wa = 100 and wb = 60, r is 48, the weights become 148 and 108, and fine1 gives 2708 /
  // 256, about 10.58.
  const float r = (256.0f - static_cast<float>(wa + wb)) / 2.0f;
  const double a = static_cast<double>(static_cast<float>(wa) + r);
  const double c = static_cast<double>(static_cast<float>(wb) + r);
  const double ba = static_cast<double>(static_cast<float>(b) + offsetA);
  const double bb = static_cast<double>(static_cast<float>(b) + offsetB);
  return (a * ba + c * bb) / 256.0;
}
// Equal intensities give b + 0.5 here and b + 1 in fine2, whose range lies half a beam higher.
double fine1(int b, std::uint8_t wa, std::uint8_t wb) { return fine(b, wa, wb, 1.0f, 0.0f); }
double fine2(int b, std::uint8_t wa, std::uint8_t wb) { return fine(b, wa, wb, 1.5f, 0.5f); }

// Key byte and pen-tray byte of a key report into `code`; always status 5.
int keyReport(std::uint8_t& oldPen, std::uint8_t keys, std::uint8_t tray, int& code) {
  // Later tests overwrite earlier ones, so with several bits set the last match wins: keys 0Ch
  // gives 3, then 4.
  code = 0;
  if (keys & 0x01) code = 1;
  if (keys & 0x02) code = 2;
  if (keys & 0x08) code = 3;
  if (keys & 0x04) code = 4;
  if (keys & 0x10) code = 5;
  // A pressed key hides the tray byte and leaves oldPen alone, so a tray change made meanwhile is
  // still reported by the next report without a key.
  if (code != 0) return IRREPORT_KEY;
  if (tray == oldPen) return IRREPORT_KEY;
  // Stored even when none of the four tray bits is set: the trays 08, 00, 08 give codes 10, 0, 10,
  // whereas a repeated 08 gives 0.
  oldPen = tray;
  if (tray & 0x08) code = 10;
  if (tray & 0x04) code = 11;
  if (tray & 0x02) code = 12;
  if (tray & 0x01) code = 13;
  return IRREPORT_KEY;
}

// x and y of the 8-byte position types 0h..Ah: the high two bits of the
// type choose X, fine1 or fine2 on X, the low two bits the same on Y; types
// 3h and 7h carry the coarse beams.
void position8(int t, const std::uint8_t* r, double* x, double* y) {
  // The low bytes are not masked. For r[1] = 16h, r[2] = 5 and r[5] = 10, X is 1 * 128 + 5 = 133
  // and Y is 2 * 128 + 10 = 266.
  const int X = beam((r[1] >> 2) & 3, r[2]);
  const int Y = beam(r[1] & 3, r[5]);
  // Without this, type 7h would refine X, because its high two bits are 1.
  const bool coarse = (t & 3) == 3;
  const int tx = coarse ? 0 : t >> 2, ty = coarse ? 0 : t & 3;
  *x = tx == 1 ? fine1(X, r[3], r[4]) : tx == 2 ? fine2(X, r[3], r[4]) : X;
  *y = ty == 1 ? fine1(Y, r[6], r[7]) : ty == 2 ? fine2(Y, r[6], r[7]) : Y;
}

// Weighted mean of two positions: each weighted by the byte before the other.
bool weighted(std::uint8_t wa, int p1, std::uint8_t wb, int p2, double* out) {
  // The larger byte pulls towards the position that follows the other one: wa = 1, p1 = 10, wb =
  // 3, p2 = 20 gives (20 + 30) / 4 = 12.5. A zero sum leaves *out unchanged.
  const int sum = wa + wb;
  if (sum == 0) return false;
  *out = static_cast<double>(wa * p2 + wb * p1) / static_cast<double>(sum);
  return true;
}

}  // namespace

// Bytes up to r[7] are read whatever positive len is given, so the caller must supply eight. *flag
// is not written here.
int IRCOM_PressXYPos8(std::uint8_t& oldPen, const std::uint8_t* r, int len, double* x, double* y, int* code,
                      std::uint8_t* flag) {
  if (r == nullptr || x == nullptr || y == nullptr || code == nullptr || flag == nullptr || len <= 0) return 0;
  if (r[0] != kMarker) return IRREPORT_NONE;
  // Tested before the type, so x and y keep their values on a release; the USB decoder below tests
  // the type first.
  if (r[2] == kNothing && r[5] == kNothing) return IRREPORT_RELEASED;
  const int t = r[1] >> 4;
  if (t == 0x0F) return keyReport(oldPen, r[6], r[7], *code);
  if (t > 0x0A) return IRREPORT_OTHER;
  position8(t, r, x, y);
  if (t == 0x03) return IRREPORT_HOVER;
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "%02x(x=%07d,y=%07d)", t * 0x10, static_cast<int>(*x * 100),
                 static_cast<int>(*y * 100));
  return IRREPORT_TOUCH;
}

int IRUSB_PressXYPos8(std::uint8_t& oldPen, const std::uint8_t* r, int len, double* x, double* y, int* code,
                      std::uint8_t* flag) {
  if (r == nullptr || x == nullptr || y == nullptr || code == nullptr || flag == nullptr || len <= 0)
    return IRREPORT_DAMAGED;
  if (r[0] != kMarker) return IRREPORT_DAMAGED;
  const int t = r[1] >> 4;
  *flag = static_cast<std::uint8_t>(r[1] & 0xF0);
  if (t == 0x0F) return keyReport(oldPen, r[6], r[7], *code);
  if (t > 0x0A) return IRREPORT_USB_OTHER;
  position8(t, r, x, y);
  // The coarse position is already stored, but the status is not a touch; IRCOM_PressXYPos8
  // returns a touch for the same type.
  if (t == 0x07) return IRREPORT_OTHER;
  // By now x and y have been overwritten from the 80h bytes, so they mean nothing on a release.
  if (r[2] == kNothing && r[5] == kNothing) return IRREPORT_USB_RELEASED;
  return t == 0x03 ? IRREPORT_HOVER : IRREPORT_TOUCH;
}

int IRUSB_PressOldXYPos8(std::uint8_t& oldPen, const std::uint8_t* r, int len, double* x, double* y, int* code,
                         std::uint8_t* flag) {
  if (r == nullptr || x == nullptr || y == nullptr || code == nullptr || flag == nullptr || len <= 0)
    return IRREPORT_DAMAGED;
  if (r[0] != kMarker) return IRREPORT_DAMAGED;
  // Only the top two bits form the type here; bits 20h and 10h separately switch fine1 on for X
  // and Y.
  const std::uint8_t type = r[1] & 0xC0;
  *flag = type;
  const int X = beam((r[1] >> 2) & 3, r[2]);
  const int Y = beam(r[1] & 3, r[5]);
  switch (type) {
    case 0x00:
      *x = (r[1] & 0x20) ? fine1(X, r[3], r[4]) : X;
      *y = (r[1] & 0x10) ? fine1(Y, r[6], r[7]) : Y;
      return r[2] == kNothing && r[5] == kNothing ? IRREPORT_NONE : IRREPORT_TOUCH;
    case 0x40:
      *x = X;
      *y = Y;
      return IRREPORT_HOVER;
    case 0x80:
      return IRREPORT_OTHER;
    // Only C0h is left, since the mask allows just four values.
    default:
      return keyReport(oldPen, r[6], r[7], *code);
  }
}

int IRCOM_PressXYPos16(std::uint8_t& oldPen, const std::uint8_t* r, int len, double* x, double* y, int* code,
                       std::uint8_t* flag) {
  if (r == nullptr || x == nullptr || y == nullptr || code == nullptr || flag == nullptr || len <= 0) return 0;
  *code = 0;
  if (r[0] != kMarker) return IRREPORT_NONE;
  unsigned sum = 0;
  // The sum includes the marker, and its low byte must equal r[14]: FF 80 followed by twelve zeros
  // adds up to 17Fh, so r[14] must be 7Fh. Fifteen bytes must be readable.
  for (int i = 0; i < 14; ++i) sum += r[i];
  if ((sum & 0xFF) != r[14]) return IRREPORT_DAMAGED;
  switch (r[1]) {
    case 0x80:
      return IRREPORT_RELEASED;
    case 0x7A:
    case 0x7F: {
      // Kept local until both axes succeed, so a damaged report never changes just one of *x and
      // *y.
      double px = 0, py = 0;
      // Both weights of an axis 0: no position is defined, the report is damaged.
      if (!weighted(r[2], r[3] * 128 + r[4], r[5], r[6] * 128 + r[7], &px) ||
          !weighted(r[8], r[9] * 128 + r[10], r[11], r[12] * 128 + r[13], &py))
        return IRREPORT_DAMAGED;
      *x = px;
      *y = py;
      LogToDebugFile(DBG_COM, __FUNCTION__, 0, "(x=%07d,y=%07d)\n", static_cast<int>(px * 100),
                     static_cast<int>(py * 100));
      if (r[1] == 0x7A) {
        *flag = 0x30;
        return IRREPORT_HOVER;
      }
      *flag = 0;
      return IRREPORT_TOUCH;
    }
    case 0x9F: {
      // The key or tray code leaves through *flag in this format, while *code stays 0.
      int k = 0;
      const int status = keyReport(oldPen, r[12], r[13], k);
      *flag = static_cast<std::uint8_t>(k);
      return status;
    }
    default:
      return IRREPORT_OTHER;
  }
}

bool IRCOM_IsLongReportSubType(int subType) {
  static const int kLong[] = {0x1202, 0x1206, 0x2202, 0x4165, 0x4201, 0x4202, 0x4205, 0x4206, 0x4207, 0x4210,
                              0x4211, 0x4216, 0x4226, 0x4247, 0x4290, 0x4301, 0x4302, 0x4305, 0x4310, 0x4311,
                              0x4312, 0x4316, 0x4320, 0x4321, 0x4322, 0x4401, 0x4416, 0x4501, 0x4502, 0x4516,
                              0x4567, 0x4575, 0x4603, 0x4901, 0x4902, 0x4916, 0x5101, 0x5142, 0x5155, 0x5201,
                              0x5202, 0x5205, 0x5206, 0x5207, 0x5208, 0x5209, 0x5210, 0x5211, 0x5216, 0x5220,
                              0x5301, 0x5311, 0x5313, 0x5314, 0x5320, 0x5321, 0x5322, 0x5501, 0x5601, 0x5610};
  // Stops an entry from being added or lost unnoticed; it does not catch a duplicate or a mistyped
  // value.
  static_assert(std::size(kLong) == 60, "sixty subtypes");
  return std::find(std::begin(kLong), std::end(kLong), subType) != std::end(kLong);
}

// Completes keyReport's tray mapping: bit 08h becomes code 10 and slot 1, bit 01h becomes code 13
// and slot 4. Key codes 1..5 and 0 give slot 0, meaning no tray event.
int IR_PenTraySlot(int code) {
  switch (code) {
    case 13: return 4;
    case 12: return 3;
    case 11: return 2;
    case 10: return 1;
    default: return 0;
  }
}
