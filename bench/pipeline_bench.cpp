// Cost of one point through the touch pipeline: Pub_ProcessCursorData down to
// the desktop-input layer (the recording backend), with logging off.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Gui/Settings/SettingsGlobals.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/BoardConnection.h"
#include "Pub/PointDispatch.h"
#include "Pub/ScreenGeometry.h"
#include "Pub/TouchGestures.h"

namespace {

namespace p = tessaly::platform;

p::RecordingDesktopInput* g_recorder = nullptr;

// A board registered with a calibration whose raw and calibrated units agree.
void connectBoard(int comNo, int boardType) {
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
    auto input = std::make_unique<p::RecordingDesktopInput>();
    g_recorder = input.get();
    p::installDesktopInput(std::move(input));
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

// One stroke that goes on for the whole run, back and forth across the board
// in small steps: every point is a drag of the working pen.
void strokeOnBoard(benchmark::State& state, int boardType, int parm2) {
  const int comNo = 3;
  connectBoard(comNo, boardType);
  int x = 10000;
  int step = 40;
  long n = 0;
  for (auto _ : state) {
    Pub_ProcessCursorData(comNo, 1, 1, x, 30000, 500, parm2, 0, 0);
    x += step;
    if (x > 50000 || x < 10000) step = -step;
    if ((++n & 1023) == 0) g_recorder->clear();
  }
  state.SetItemsProcessed(state.iterations());
  Pub_BoardDisconnected(comNo);
  g_recorder->clear();
}

void BM_IrBoardPoint(benchmark::State& state) { strokeOnBoard(state, 0, 0); }
void BM_EmBoardPoint(benchmark::State& state) { strokeOnBoard(state, 1, 1); }

}  // namespace

BENCHMARK(BM_IrBoardPoint);
BENCHMARK(BM_EmBoardPoint);
BENCHMARK_MAIN();
