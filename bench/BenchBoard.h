#pragma once
// Shared set-up of the pipeline benchmarks: logging off, a 1920x1080 main
// screen, the recording desktop-input backend, and a board registered with a
// calibration whose raw and calibrated units agree.

#include <cstdio>
#include <cstring>
#include <memory>

#include "Settings/SettingsGlobals.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/BoardConnection.h"
#include "Pub/Output/ScreenGeometry.h"

namespace bench {

inline tessaly::platform::RecordingDesktopInput*& recorder() {
  static tessaly::platform::RecordingDesktopInput* r = nullptr;
  return r;
}

inline void connectBoard(int comNo, int boardType) {
  static bool once = [] {
    g_nDebugLevel = 0;
    g_nRoverFlag = 0;
    g_nFilterRate = 0;
    g_nMainScreenX = 1920;
    g_nMainScreenY = 1080;
    const tagPoint nine[9] = {{32768, 32768}, {2048, 2048},   {32768, 2048}, {63488, 2048}, {63488, 32768},
                              {63488, 63488}, {32768, 63488}, {2048, 63488}, {2048, 32768}};
    for (auto& set : g_pCalibratePoints) {
      memset(set, 0, sizeof set);
      for (int i = 0; i < 9; ++i) set[i] = nine[i];
    }
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    recorder() = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    PubInit();
    return true;
  }();
  (void)once;
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.boardType = boardType;
  c.FlashUsedTimes = -1;
  snprintf(c.SN, sizeof c.SN, "BENCH");
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  tagFreqInfo f;
  memset(&f, 0, sizeof f);
  Pub_BoardConnected(c, h, f);
}

}  // namespace bench
