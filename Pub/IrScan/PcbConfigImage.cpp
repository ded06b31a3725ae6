// The compact byte image of the current frame design for a board, in board
// units (0..32767 over the frame): header, receivers, PCB starts, sections
// and, when extData is set, every sender's position.

#include <cstring>

#include "Base/DebugLog.h"
#include "Pub/IrScan/PcbDesign.h"

namespace {

// The image is 64 + 88 * 16 + 88 * 2 + 88 * 12 = 2704 bytes long, and 2704 + 5098 = 7802 with the
// extended block.
constexpr int kHeader = 64;
constexpr int kSlots = 88;
constexpr int kRcvSlot = 16;
constexpr int kSecSlot = 12;
constexpr int kExtended = 5098;

// v % 256 then v / 256, each as its low 8 bits.
void put16(unsigned char* p, int v) {
  // 300 becomes 44, 1: the low byte comes first.
  p[0] = static_cast<unsigned char>(v % 256);
  p[1] = static_cast<unsigned char>(v / 256);
}

// Goes through a 16-bit short, so negative values keep their two's complement form: -1 becomes
// 255, 255, where put16 would write 255, 0.
void putSigned16(unsigned char* p, int v) {
  const auto u = static_cast<unsigned short>(static_cast<short>(v));
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

int scaled(double value, double scale) { return static_cast<int>(value * scale); }

}  // namespace

// Returns the number of bytes written, or 0 without touching out when there is no buffer, no valid
// design or no valid common type. No length is passed in, so the caller must provide room for the
// extended image whenever extData is set.
int CPCBDesign::GetConfigData(unsigned char* out) {
  tagCommonPCB type;
  if (out == nullptr || valid == 0 || g_cCommonPCB.GetCurParm(type) == 0) return 0;
  const tagPCBDesign& d = cur;
  const double P = type.pitch, W = type.tubeW;
  const double sx = 32767 / d.maxX, sy = 32767 / d.maxY;
  // A total span of 8 or more forces 2, whatever the method says. The value goes into the header
  // and also decides the receiver codes and the section receivers below.
  const int k = d.spanL + d.spanR >= 8 ? 2 : (d.algMethod & 0xFF);
  int at = 0;

  unsigned char header[kHeader] = {0};
  put16(header + 0, d.rcvNum);
  put16(header + 2, d.sndNum);
  put16(header + 4, d.sndX);
  put16(header + 6, d.sndY);
  header[8] = static_cast<unsigned char>(d.rcvX);
  header[9] = static_cast<unsigned char>(d.rcvY);
  header[10] = static_cast<unsigned char>(d.pcbNum);
  header[11] = static_cast<unsigned char>(d.secNum);
  put16(header + 12, scaled(P, sx));
  put16(header + 14, scaled(P, sy));
  put16(header + 16, scaled(2 * W, sx));
  put16(header + 18, scaled(2 * W, sy));
  header[20] = static_cast<unsigned char>(k);
  header[21] = static_cast<unsigned char>(d.optFlag);
  header[22] = static_cast<unsigned char>(d.scandir);
  header[60] = 0x0A;
  header[61] = 0x0B;
  header[62] = 0x0C;
  header[63] = 0x0D;
  std::memcpy(out + at, header, sizeof header);
  at += sizeof header;

  // Blocks have a fixed size and start zeroed, so unused slots read as 0 and offsets don't depend
  // on the design: receivers at 64, PCB starts at 1472, sections at 1648, extended data at 2704.
  unsigned char receivers[kSlots * kRcvSlot] = {0};
  for (int i = 0; i < d.rcvNum && i < kSlots; ++i) {
    const tagPcbRcvInfo& r = d.rcv[i];
    unsigned char* p = receivers + i * kRcvSlot;
    put16(p + 0, scaled(r.x, sx));
    put16(p + 2, scaled(r.y, sy));
    // A negative first sender means that the receiver has no such range; its four bytes stay 0.
    if (r.upFirst >= 0) {
      put16(p + 4, r.upFirst);
      put16(p + 6, r.upLast);
    }
    if (r.downFirst >= 0) {
      put16(p + 8, r.downFirst);
      put16(p + 10, r.downLast);
    }
    p[12] = static_cast<unsigned char>(r.oppRcv);
    p[13] = static_cast<unsigned char>(3 - r.side);
    p[14] = static_cast<unsigned char>(r.AD);
    // 3 means both ranges, 2 only the down range, 1 no down range. The order matters, since the
    // later test wins, and with k at 0 or 1 the code is 0 regardless.
    int code = 3;
    if (r.upFirst < 0) code = 2;
    if (r.downFirst < 0) code = 1;
    if (k == 0 || k == 1) code = 0;
    p[15] = static_cast<unsigned char>(code);
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   " rcvInfo, seq=%4d, minSnd=%4d, maxSnd=%4d, LRcv=%2d, RRcv=%2d (%5d - %5d) (%5d - %5d)", i, r.minSnd,
                   r.maxSnd, r.LRcv, r.RRcv, r.upFirst, r.upLast, r.downFirst, r.downLast);
  }
  std::memcpy(out + at, receivers, sizeof receivers);
  at += sizeof receivers;

  unsigned char starts[kSlots * 2] = {0};
  for (int i = 0; i < d.pcbNum && i < DESIGN_MAX_PCB; ++i) put16(starts + 2 * i, d.pcb[i].firstSnd);
  std::memcpy(out + at, starts, sizeof starts);
  at += sizeof starts;

  // The last receiver index of each side in chain order bounds a section's
  // facing receiver so that three more stay on its side.
  const int e1 = d.rcvX - 1, e2 = e1 + d.rcvY, e3 = e2 + d.rcvX, e4 = e3 + d.rcvY;
  unsigned char sections[kSlots * kSecSlot] = {0};
  for (int i = 0; i < d.secNum && i < DESIGN_MAX_SEC && i < kSlots; ++i) {
    const tagPcbSecInfo& s = d.sec[i];
    unsigned char* p = sections + i * kSecSlot;
    put16(p + 0, s.sndFirst);
    put16(p + 2, s.sndLast);
    if (s.sndFirst >= 0 && s.sndFirst < DESIGN_MAX_SND) {
      put16(p + 4, scaled(d.sndXPos[s.sndFirst], sx));
      put16(p + 6, scaled(d.sndYPos[s.sndFirst], sy));
    }
    p[8] = static_cast<unsigned char>(s.interFlag);
    if (k == 2) {
      int mid = s.rcvMid;
      const int limit = s.side == 3 ? e3 : s.side == 1 ? e1 : s.side == 2 ? e4 : e2;
      // With rcvX = 10 and rcvY = 6 the limits are 9, 15, 25 and 31. A section on side 1 with
      // rcvMid 8 would reach 11, so it is pulled back to 6.
      if (mid + 3 > limit) mid = limit - 3;
      p[9] = static_cast<unsigned char>(mid);
      p[10] = static_cast<unsigned char>(s.rcvEnd2);
    } else {
      // Outside k = 2 both bytes carry the lower end, in whichever order the section stores its
      // ends.
      const int low = s.rcvEnd1 < s.rcvEnd2 ? s.rcvEnd1 : s.rcvEnd2;
      p[9] = p[10] = static_cast<unsigned char>(low);
    }
  }
  std::memcpy(out + at, sections, sizeof sections);
  at += sizeof sections;

  if (d.extData != 0) {
    unsigned char ext[kExtended] = {0};
    for (int i = 0; i < d.sndNum && i < DESIGN_MAX_SND; ++i) {
      putSigned16(ext + 4 * i, scaled(d.sndXPos[i], sx));
      putSigned16(ext + 4 * i + 2, scaled(d.sndYPos[i], sy));
    }
    // One ten-byte record per side, in the reversed numbering 3 - side. Senders come from the
    // side's own sections and receivers from those of the opposite side: record 0 takes senders
    // from side 3 and receivers from side 1. A side without sections keeps 2000 as low and 0 as
    // high, an empty range.
    for (int c = 0; c < 4; ++c) {
      int code = 0, group = 0, sndLow = 2000, sndHigh = 0, rcvLow = 2000, rcvHigh = 0;
      for (int i = 0; i < d.secNum && i < DESIGN_MAX_SEC; ++i) {
        const tagPcbSecInfo& s = d.sec[i];
        const int sc = 3 - s.side;
        if (sc == c) {
          code = c;
          group = s.group;
          if (s.sndFirst < sndLow) sndLow = s.sndFirst;
          if (s.sndLast > sndHigh) sndHigh = s.sndLast;
        }
        if (sc == (c + 2) % 4) {
          const int lo = s.rcvEnd1 < s.rcvEnd2 ? s.rcvEnd1 : s.rcvEnd2;
          const int hi = s.rcvEnd1 < s.rcvEnd2 ? s.rcvEnd2 : s.rcvEnd1;
          if (lo < rcvLow) rcvLow = lo;
          if (hi > rcvHigh) rcvHigh = hi;
        }
      }
      // The records fill bytes 4800..4839, behind the four bytes per sender, and the total span
      // follows at 4840.
      unsigned char* p = ext + 4800 + 10 * c;
      p[0] = static_cast<unsigned char>(code);
      p[1] = static_cast<unsigned char>(group);
      putSigned16(p + 2, sndLow);
      putSigned16(p + 4, sndHigh);
      putSigned16(p + 6, rcvLow);
      putSigned16(p + 8, rcvHigh);
    }
    putSigned16(ext + 4840, d.spanL + d.spanR);
    std::memcpy(out + at, ext, sizeof ext);
    at += sizeof ext;
  }
  return at;
}
