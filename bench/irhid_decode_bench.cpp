// Cost of one IR HID input report: the decoder plus the touch pipeline down to
// the desktop-input layer (the recording backend), with logging off. A pen
// moves back and forth across the board in small steps (every report is a
// drag of the pen); a second run alternates one and two pens down.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchBoard.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kComNo = 601;

void connectBoard() {
  bench::connectBoard(kComNo, 0);
  IRHID_ResetDecoderState(kComNo);
}

void putRecord(std::uint8_t* rec, std::uint8_t state, std::uint8_t key, int x, int y) {
  rec[0] = state;
  rec[1] = key;
  rec[2] = x & 0xFF;
  rec[3] = (x >> 8) & 0xFF;
  rec[4] = y & 0xFF;
  rec[5] = (y >> 8) & 0xFF;
}

void run(benchmark::State& state, bool alternateTwoPens) {
  connectBoard();
  std::uint8_t report[16];
  int x = 10000, step = 40;
  long n = 0;
  double ox = 0, oy = 0;
  std::uint8_t rover = 0;
  for (auto _ : state) {
    std::memset(report, 0, sizeof report);
    report[0] = 0x01;
    putRecord(report + 1, 0x07, 0x00, x, 30000);
    if (alternateTwoPens && (n & 1)) putRecord(report + 7, 0x07, 0x01, 65535 - x, 20000);
    int r = IRHID_PressXYPos(kComNo, report, 16, &ox, &oy, nullptr, &rover);
    benchmark::DoNotOptimize(r);
    x += step;
    if (x > 50000 || x < 10000) step = -step;
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  Pub_PenLeftBoard(kComNo, 0, 0, 0);
  Pub_BoardDisconnected(kComNo);
  IRHID_ResetDecoderState(kComNo);
  bench::recorder()->clear();
}

void BM_IrHidOnePenReport(benchmark::State& state) { run(state, false); }
void BM_IrHidOneOrTwoPensReport(benchmark::State& state) { run(state, true); }

// The decoder alone on reports that reach no pipeline work (heartbeats).
void BM_IrHidHeartbeatReport(benchmark::State& state) {
  std::uint8_t report[16] = {0x02, 0x03, 0x01};
  double ox = 0, oy = 0;
  std::uint8_t rover = 0;
  g_nDebugLevel = 0;
  for (auto _ : state) {
    int r = IRHID_PressXYPos(kComNo, report, 16, &ox, &oy, nullptr, &rover);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_IrHidOnePenReport);
BENCHMARK(BM_IrHidOneOrTwoPensReport);
BENCHMARK(BM_IrHidHeartbeatReport);
BENCHMARK_MAIN();
