// Fuzz bytes as IR HID board reports: the decoder and the touch pipeline
// behind it (recording desktop input and launcher, a fake clock, no sleeps).
//
// The input is a run of pieces: one control byte, then the piece. The control
// byte's low 6 bits give the piece length (0..63, so short and long reports
// both occur); its top 2 bits pick what receives it: the report decoder, the
// single- or dual-pen decoder on a 16-byte copy, or the screen-key and
// pen-colour parsers, with a pen-left of the board as the receive thread's
// timer would give.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Platform/DesktopInput.h"
#include "Platform/Launcher.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/BoardConnection.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

namespace p = tessaly::platform;

int g_now = 10000000;
int fakeClock() { return g_now; }
void noSleep(int) {}

p::RecordingDesktopInput* g_recorder = nullptr;
constexpr int kComNo = 601;

void setUpOnce() {
  static bool done = [] {
    g_nDebugLevel = 0;
    tessaly::setClockForTesting(fakeClock);
    tessaly::setSleepForTesting(noSleep);
    auto input = std::make_unique<p::RecordingDesktopInput>();
    g_recorder = input.get();
    p::installDesktopInput(std::move(input));
    p::installLauncher(std::make_unique<p::RecordingLauncher>());
    g_nMainScreenX = 1280;
    g_nMainScreenY = 1024;
    g_nScreenResolutionNum = 3;
    g_stScreenResolution[0] = {1024, 768};
    g_stScreenResolution[1] = {1280, 1024};
    g_stScreenResolution[2] = {1920, 1080};
    const tagPoint nine[9] = {{32768, 32768}, {2048, 2048},   {32768, 2048}, {63488, 2048}, {63488, 32768},
                              {63488, 63488}, {32768, 63488}, {2048, 63488}, {2048, 32768}};
    for (auto& set : g_pCalibratePoints) {
      std::memset(set, 0, sizeof set);
      for (int i = 0; i < 9; ++i) set[i] = nine[i];
    }
    PubInit();
    tagConnectInfo c;
    std::memset(&c, 0, sizeof c);
    c.comNo = kComNo;
    c.boardType = 0;
    c.FlashUsedTimes = -1;
    c.nStatus = 2;
    std::snprintf(c.SN, sizeof c.SN, "FUZZ");
    tagHotKeyInfo h;
    std::memset(&h, 0, sizeof h);
    tagFreqInfo f;
    std::memset(&f, 0, sizeof f);
    Pub_BoardConnected(c, h, f);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpOnce();
  // Each input plays its own stretch of time: a clock that ran on across
  // millions of inputs would overflow the int milliseconds.
  g_now = 10000000;
  IRHID_ResetDecoderState(kComNo);
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    std::size_t len = control & 0x3F;
    if (len > size - at) len = size - at;
    // The piece in a buffer of exactly its length, so that a read past it is
    // seen by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[len ? len : 1]);
    if (len) std::memcpy(piece.get(), data + at, len);
    at += len;
    g_now += 1 + (control & 0x0F) * 7;

    double x = 0, y = 0;
    int ignored = 0;
    std::uint8_t rover = 0;
    switch (control >> 6) {
      case 0:
      case 1:
        IRHID_PressXYPos(kComNo, piece.get(), static_cast<int>(len), &x, &y, &ignored, &rover);
        break;
      case 2: {
        // The pen decoders read a 16-byte piece as the receive thread gives it.
        std::uint8_t r[16] = {0};
        std::memcpy(r, piece.get(), len < sizeof r ? len : sizeof r);
        if (control & 0x20)
          IRHID_DualPenXYPos(kComNo, r, &x, &y);
        else
          IRHID_SinglePenXYPos(kComNo, r, &x, &y, (control & 0x10) ? IRHID_ROVER_ON : 0);
        break;
      }
      default: {
        std::uint8_t r[16] = {0};
        std::memcpy(r, piece.get(), len < sizeof r ? len : sizeof r);
        int colour = 0, key = 0;
        ParsePenSelectedColor(r, colour, key);
        if (control & 0x20) ScreenRemoteControlProcess(r);
        Pub_PenLeftBoard(kComNo, 0, 0, 0);
        break;
      }
    }
  }
  Pub_PenLeftBoard(kComNo, 0, 0, 0);
  g_recorder->clear();
  return 0;
}
