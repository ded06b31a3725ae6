// Fuzz bytes as IR HID board reports through the pure decoder alone: it links
// the decoder and the runtime (log, clock, settings globals), no pipeline.
//
// The input is a run of chunks: one control byte, then the chunk. The control
// byte's low 6 bits give the chunk length (0..63, so short and long reports
// both occur); its top 2 bits pick what receives it: the report decoder, the
// single- or dual-pen decoder on a 16-byte copy, or the pen-tray, screen-key
// and pen-colour parsers. Every record handed out must carry a pen type the
// pipeline knows and coordinates within 0..65535.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "fuzz/FuzzChunks.h"

namespace {

constexpr int kComNo = 601;

class CheckingSink : public DecodeSink {
 public:
  void point(const DecodedPoint& p) override {
    const bool knownType = p.penType == PEN_CONTACT || p.penType == PEN_UP || p.penType == PEN_ROVER;
    if (p.comNo != kComNo || !knownType || p.x < 0 || p.x > 65535 || p.y < 0 || p.y > 65535 || p.penID < 1 ||
        p.penID > 2)
      std::abort();
  }
  void penTray(int comNo, int penSelected, int parm1) override {
    if (comNo != kComNo || penSelected < 1 || penSelected > 4 || parm1 != 9 + penSelected) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  IRHID_ResetDecoderState(kComNo);
  CheckingSink sink;
  fuzzchunks::forEachChunk(data, size, [&](std::uint8_t control, const std::uint8_t* chunk, std::size_t len) {
    double x = 0, y = 0;
    std::uint8_t rover = 0;
    std::uint8_t r[16] = {0};
    std::memcpy(r, chunk, len < sizeof r ? len : sizeof r);
    switch (control >> 6) {
      case 0:
      case 1:
        IRHID_Decode(kComNo, chunk, static_cast<int>(len), sink, &x, &y, &rover);
        break;
      case 2:
        // The pen decoders read a 16-byte chunk as the receive thread gives it.
        if (control & 0x20)
          IRHID_DecodeDualPen(kComNo, r, sink, &x, &y);
        else
          IRHID_DecodeSinglePen(kComNo, r, sink, &x, &y, (control & 0x10) ? IRHID_ROVER_ON : 0);
        break;
      default: {
        int colour = 0, key = 0;
        ParsePenSelectedColor(r, colour, key);
        IRHID_DecodePenTray(kComNo, static_cast<char>(r[0]), sink);
        ScreenKey_Classify(r);
        break;
      }
    }
  });
  return 0;
}
