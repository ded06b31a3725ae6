// Cost of one point through the touch pipeline: Pub_ProcessCursorData down to
// the desktop-input layer (the recording backend), with logging off.

#include <benchmark/benchmark.h>

#include "BenchBoard.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

// One stroke that goes on for the whole run, back and forth across the board
// in small steps: every point is a drag of the working pen.
void strokeOnBoard(benchmark::State& state, int boardType, int parm2) {
  const int comNo = 3;
  bench::connectBoard(comNo, boardType);
  int x = 10000;
  int step = 40;
  long n = 0;
  for (auto _ : state) {
    Pub_ProcessCursorData(comNo, 1, 1, x, 30000, 500, parm2, 0, 0);
    x += step;
    if (x > 50000 || x < 10000) step = -step;
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  Pub_BoardDisconnected(comNo);
  bench::recorder()->clear();
}

void BM_IrBoardPoint(benchmark::State& state) { strokeOnBoard(state, 0, 0); }
void BM_EmBoardPoint(benchmark::State& state) { strokeOnBoard(state, 1, 1); }

}  // namespace

BENCHMARK(BM_IrBoardPoint);
BENCHMARK(BM_EmBoardPoint);
BENCHMARK_MAIN();
