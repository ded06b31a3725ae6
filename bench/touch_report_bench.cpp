// Cost of one touch-board input report as the touch receive thread hands it
// on: the standard touch module's decoder plus the touch pipeline down to the
// desktop-input layer (the recording backend), TUIO off, logging off. A frame
// of ten contacts comes as two reports (six slots, then four); the contacts
// move across the board in small steps. Items are reports.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "BenchBoard.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kComNo = 601;

void putSlot(std::uint8_t* report, int slot, int id, int x, int y) {
  std::uint8_t* s = report + 1 + 10 * slot;
  s[0] = 7;
  s[1] = static_cast<std::uint8_t>(id);
  s[2] = x & 0xFF;
  s[3] = (x >> 8) & 0xFF;
  s[4] = y & 0xFF;
  s[5] = (y >> 8) & 0xFF;
}

void BM_TouchBoardTenContactFrameReport(benchmark::State& state) {
  g_stTUIOParam.enabletuio = 0;
  bench::connectBoard(kComNo, 13);
  const int seq = g_cPool.GetSeq(kComNo);
  std::uint8_t first[64], second[64];
  int x = 10000, step = 30;
  long n = 0;
  for (auto _ : state) {
    unsigned char* report = (n & 1) == 0 ? first : second;
    std::memset(report, 0, 64);
    report[0] = 0x01;
    if ((n & 1) == 0) {
      for (int i = 0; i < 6; ++i) putSlot(report, i, i, x + 3000 * i, 20000 + 1000 * i);
      report[63] = 10;
    } else {
      for (int i = 0; i < 4; ++i) putSlot(report, i, 6 + i, x + 3000 * i, 40000 + 1000 * i);
    }
    int r = IRStdModuleHID_PressXYPos(kComNo, seq, report);
    benchmark::DoNotOptimize(r);
    if ((n & 1) == 1) {
      x += step;
      if (x > 30000 || x < 10000) step = -step;
    }
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  Pub_PenLeftBoard(kComNo, 0, 0, 0);
  Pub_BoardDisconnected(kComNo);
  bench::recorder()->clear();
}

}  // namespace

BENCHMARK(BM_TouchBoardTenContactFrameReport);
BENCHMARK_MAIN();
