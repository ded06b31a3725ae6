// Fuzz bytes as EM board frames: the shared EM pen decoder (its state kept
// across the frames of one input, each input starting from a fresh state), the
// early EM and HL EM decoders. The first byte picks the board type and the
// port number's wire; then frames follow, each a length byte and its bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Base/BoardTraits.h"
#include "Com/Family/EarlyEm/EarlyEm.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/HlEm/HlEm.h"
#include "Com/Hid/EmBoardTables.h"

namespace {

struct NullSink : DecodeSink {
  void point(const DecodedPoint&) override {}
  void penTray(int, int, int) override {}
  void button(int, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  static const int kTypes[4] = {BOARD_EM, BOARD_EMIR, BOARD_NEW_EMIR, BOARD_NEW_EMIR_EM};
  const int boardType = kTypes[pick & 3];
  const int comNo = (pick & 4) ? 605 : 3;
  tagConnectInfo info{};
  info.firmwareType[1] = (pick & 8) ? 37 : 17;
  tagFreqInfo bands{};
  EMCOM_SetFREQInfo(&info, &bands);
  EmPenDecoder decoder;
  NullSink sink;
  std::size_t at = 1;
  int now = 1000;
  while (at < size) {
    const std::size_t len = data[at++];
    const std::size_t n = len < size - at ? len : size - at;
    // An exact copy: the sanitizer sees a read past the frame's end.
    std::vector<std::uint8_t> frame(data + at, data + at + n);
    decoder.decode(comNo, frame.data(), static_cast<int>(n), &bands, boardType, sink, now, pick >> 7);
    if (n >= 5) EarlyEm_Decode(comNo, frame.data(), sink);
    if (n >= 6) HlEm_Decode(comNo, frame.data(), sink);  // the reader's 6-byte packet buffer
    now += 300;
    at += n;
  }
  return 0;
}
