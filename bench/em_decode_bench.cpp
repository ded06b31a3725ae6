// Cost of one EM pen report: the shared EM pen decoder plus the touch pipeline
// down to the desktop-input layer (the recording backend), with logging off,
// for a serial board, an EM HID board and the combined board (type 7). The
// pen drags back and forth in small steps with its tip down.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchBoard.h"
#include "Base/BoardTraits.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Hid/EmBoardTables.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

void run(benchmark::State& state, int comNo, int boardType, std::uint8_t head) {
  bench::connectBoard(comNo, boardType);
  EMCOM_ResetDecoderState(comNo);
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  EMCOM_SetFREQInfo(&info, &bands);
  std::uint8_t frame[13] = {head, 0x0B, 0x00, 0xFA, 0x11, 0, 0, 0x30, 0x75, 22000 & 0xFF, 22000 >> 8, 0x00, 0xCE};
  int x = 10000, step = 40;
  long n = 0;
  for (auto _ : state) {
    frame[5] = x & 0xFF;
    frame[6] = (x >> 8) & 0xFF;
    int r = EMCOM_PressXYPos(comNo, frame, sizeof frame, &bands, boardType);
    benchmark::DoNotOptimize(r);
    x += step;
    if (x > 50000 || x < 10000) step = -step;
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  Pub_PenLeftBoard(comNo, 0, 0, 0);
  Pub_BoardDisconnected(comNo);
  EMCOM_ResetDecoderState(comNo);
  bench::recorder()->clear();
}

void BM_EmSerialPenReport(benchmark::State& state) { run(state, 1, BOARD_EM, 0x7E); }
void BM_EmHidPenReport(benchmark::State& state) { run(state, 601, BOARD_EM, 0x80); }
void BM_EmIrHidPenReport(benchmark::State& state) { run(state, 601, BOARD_EMIR, 0x80); }

}  // namespace

BENCHMARK(BM_EmSerialPenReport);
BENCHMARK(BM_EmHidPenReport);
BENCHMARK(BM_EmIrHidPenReport);
BENCHMARK_MAIN();
