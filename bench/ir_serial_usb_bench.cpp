// Cost of one report of the IR boards on serial lines and USB bulk, and of
// the LAN board's pen frame: the pure decoder plus the touch pipeline down to
// the desktop-input layer (the recording backend), with logging off. The
// touch drags back and forth over the frame's beams.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "BenchBoard.h"
#include "Base/BoardTraits.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/PipelineSink.h"
#include "Com/Hid/EmBoardTables.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

using Decoder = int (*)(std::uint8_t&, const std::uint8_t*, int, double*, double*, int*, std::uint8_t*);

// Splits each coordinate into 7 low bits and 2 high bits, which share byte 1, so 0 to 511 fits.
// For x = 200, y = 100: r[1] = 0x54, r[2] = 72, r[5] = 100.
void fill8(std::uint8_t* r, int x, int y) {
  r[0] = 0xFF;
  r[1] = static_cast<std::uint8_t>(0x50 | (((x >> 7) & 3) << 2) | ((y >> 7) & 3));
  r[2] = x & 0x7F, r[3] = 0x20, r[4] = 0x60, r[5] = y & 0x7F, r[6] = 0x40, r[7] = 0x40;
}

// Each coordinate goes out twice, the second 2 higher, as a quotient and remainder of 128: x = 200
// gives 1, 72 and then 1, 74.
void fill16(std::uint8_t* r, int x, int y) {
  const int v[14] = {0xFF, 0x7F, 10, x / 128, x % 128, 30, (x + 2) / 128, (x + 2) % 128,
                     20, y / 128, y % 128, 20, (y + 2) / 128, (y + 2) % 128};
  unsigned sum = 0;
  // Adds up the bytes as stored, after the cast; the low 8 bits of the sum become byte 14.
  for (int i = 0; i < 14; ++i) sum += r[i] = static_cast<std::uint8_t>(v[i]);
  r[14] = static_cast<std::uint8_t>(sum), r[15] = 0;
}

void runIr(benchmark::State& state, int comNo, Decoder decode, int len) {
  bench::connectBoard(comNo, BOARD_IR);
  PipelineSink sink;
  std::uint8_t report[16] = {0};
  // Outlives the loop because the decoder takes it by reference, carrying pen state from one
  // report to the next.
  std::uint8_t oldPen = 0;
  int x = 20, step = 1;
  long n = 0;
  for (auto _ : state) {
    if (len == 16)
      fill16(report, x, 300 - x);
    else
      fill8(report, x, 300 - x);
    double px = 0, py = 0;
    int code = 0;
    std::uint8_t flag = 0;
    const int status = decode(oldPen, report, len, &px, &py, &code, &flag);
    // Other statuses skip the pipeline. Coordinates are scaled by 100 and cut to whole numbers, so
    // 123.456 becomes 12345.
    if (status == IRREPORT_TOUCH)
      sink.point({comNo, 1, PEN_CONTACT, static_cast<int>(std::trunc(px * 100)), static_cast<int>(std::trunc(py * 100)),
                  0, 0, 0, 0});
    benchmark::DoNotOptimize(status);
    x += step;
    // x turns at 281 and 19, so 300 - x stays within 19 to 281 too.
    if (x > 280 || x < 20) step = -step;
    // Empties the recorder every 1024 reports, or its events would pile up for the whole run.
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  // The library may call a benchmark several times, and both serial ones use port 1, so each run
  // disconnects its board.
  Pub_PenLeftBoard(comNo, 0, 0, 0);
  Pub_BoardDisconnected(comNo);
  bench::recorder()->clear();
}

void BM_IrSerial8Report(benchmark::State& state) { runIr(state, 1, IRCOM_PressXYPos8, 8); }
void BM_IrSerial16Report(benchmark::State& state) { runIr(state, 1, IRCOM_PressXYPos16, 16); }
void BM_IrUsbReport(benchmark::State& state) { runIr(state, 301, IRUSB_PressXYPos8, 8); }

// The LAN board's pen frame through the EM pen decoder on port 101.
void BM_LanPenFrame(benchmark::State& state) {
  const int comNo = 101;
  bench::connectBoard(comNo, BOARD_EM);
  EMCOM_ResetDecoderState(comNo);
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  // Runs before the loop, which hands bands to every decode.
  EMCOM_SetFREQInfo(&info, &bands);
  std::uint8_t frame[13] = {0x7E, 0x0B, 0x00, 0xFA, 0x11, 0, 0, 0x30, 0x75, 22000 & 0xFF, 22000 >> 8, 0x00, 0xCE};
  int x = 10000, step = 40;
  long n = 0;
  for (auto _ : state) {
    // Low byte first: 10000 is sent as 0x10, 0x27.
    frame[5] = x & 0xFF;
    frame[6] = (x >> 8) & 0xFF;
    int r = EMCOM_PressXYPos(comNo, frame, sizeof frame, &bands, BOARD_EM);
    benchmark::DoNotOptimize(r);
    x += step;
    // x peaks at 50040, which still fits the two bytes.
    if (x > 50000 || x < 10000) step = -step;
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  Pub_PenLeftBoard(comNo, 0, 0, 0);
  Pub_BoardDisconnected(comNo);
  EMCOM_ResetDecoderState(comNo);
  bench::recorder()->clear();
}

}  // namespace

BENCHMARK(BM_IrSerial8Report);
BENCHMARK(BM_IrSerial16Report);
BENCHMARK(BM_IrUsbReport);
BENCHMARK(BM_LanPenFrame);
BENCHMARK_MAIN();
