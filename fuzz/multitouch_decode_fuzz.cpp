// Fuzz bytes as multi-touch frame reports through the two pure decoders
// alone (runtime only, no pipeline), into a sink that checks what it gets.
//
// The input is a run of chunks: one control byte, then the chunk. The control
// byte's low 6 bits give the chunk length (0..63); bit 6 picks the decoder
// (IR multi-touch or standard module), bit 7 the port number (two boards, so
// per-board frame state is exercised), and for the IR decoder bit 5 picks
// board type 9 (two contact slots). Every contact must carry a known pen type,
// a pen id from 1 and coordinates within 0..65535; every frame at most ten
// touching contacts with pen ids 1..10, each once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"
#include "fuzz/FuzzChunks.h"

namespace {

constexpr int kComA = 601;
constexpr int kComB = 602;

bool inRange(int v) { return v >= 0 && v <= 65535; }

class CheckingSink : public MultiTouchSink {
 public:
  void point(const DecodedPoint& p) override {
    if ((p.comNo != kComA && p.comNo != kComB) || p.penType != PEN_ROVER || p.penID != 1 || !inRange(p.x) ||
        !inRange(p.y))
      std::abort();
  }
  void penTray(int, int penSelected, int parm1) override {
    if (penSelected < 0 || penSelected > 4 || (penSelected != 0 && parm1 != 9 + penSelected)) std::abort();
  }
  void contact(const DecodedPoint& p) override {
    if ((p.penType != PEN_CONTACT && p.penType != PEN_UP) || p.penID < 1 || p.penID > 64 || !inRange(p.x) ||
        !inRange(p.y))
      std::abort();
  }
  void frameEnd(int, const DecodedPoint* touching, int n) override {
    if (n < 0 || n > MT_MAX_FRAME_CONTACTS || (n > 0 && touching == nullptr)) std::abort();
    bool seen[MT_MAX_FRAME_CONTACTS + 1] = {};
    for (int i = 0; i < n; ++i) {
      const int id = touching[i].penID;
      if (id < 1 || id > MT_MAX_FRAME_CONTACTS || seen[id] || touching[i].penType != PEN_CONTACT) std::abort();
      seen[id] = true;
    }
  }
  void remoteControl(int, const std::uint8_t* report) override {
    if (report == nullptr || report[0] != 0x03 || report[1] != 0x0A) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  MultiTouch_ResetDecoderState(kComA);
  MultiTouch_ResetDecoderState(kComB);
  CheckingSink sink;
  fuzzchunks::forEachChunk(data, size, [&](std::uint8_t control, const std::uint8_t* chunk, std::size_t len) {
    const int comNo = (control & 0x80) ? kComB : kComA;
    int r;
    if (control & 0x40)
      r = IRStdModuleHID_Decode(comNo, chunk, static_cast<int>(len), sink);
    else
      r = IRMULTHID_Decode(comNo, chunk, static_cast<int>(len), (control & 0x20) ? BOARD_LXCCD : BOARD_IR_MULTI,
                           sink);
    if (r != -1 && r != 0 && r != 1 && r != 3 && r != 10) std::abort();
    const MultiTouchDecoderState st = MultiTouch_GetDecoderState(comNo);
    if (st.curPkgIndex < -1 || st.curPkgIndex > st.totalPkgNum) std::abort();
  });
  return 0;
}
