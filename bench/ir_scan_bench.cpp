// Cost of one IR scan frame from the packet buffer to the touch pipeline:
// PutOneBulkData and StartNewRound per frame, logging off, on the frame of
// the end-to-end tests (1340 x 1020 mm, 60 receivers, 452 senders) with 1, 2,
// 5, 8 and 10 touches of 5 mm. Frames are made beforehand by the IR frame
// model.
//
// The figure is one of detection only when the frames are tracked: a frame
// that changes more beams than the scan allows sends it back to acquiring
// its baseline, and such a frame costs next to nothing and puts out no point.
// So the touches are small enough for every case to stay under that limit,
// and the counters say how many frames put points out (framesWithPoints, a
// share of the frames fed) and how many points a frame put out on average.
//
// Where the touches that put out no point go: before the timed run, two
// rounds of the frames are fed, and per frame the touches beyond the points
// put out are counted (missingPerFrame) and split: touches hidden by the
// others (hiddenPerFrame: every beam that one darkens another touch darkens
// too, so no beam tells it apart), touches no candidate point lay near
// (lostInDetectionPerFrame: the crossings never found them) and the rest,
// found as candidates and dropped by the tracking and output steps
// (lostAfterCandidatePerFrame).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "BenchBoard.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"
#include "sim/IrFrameModel.h"

namespace {

using tessaly::sim::IrFrameModel;
using tessaly::sim::IrTouch;

constexpr int kComNo = 5;
constexpr double kTouchMm = 5;
constexpr double kFoundMm = 10;

void feed(int seq, std::vector<unsigned char>& frame) {
  g_cBulkBuffer[seq].PutOneBulkData(seq, static_cast<int>(frame.size()), frame.data());
  g_cBaseInfo[seq].StartNewRound();
}

bool near(const IrFrameModel& model, const IrTouch& t, const tagPoint& p) {
  const tagPoint at = model.Logical(t);
  const double dx = model.MmX(p.x - at.x), dy = model.MmY(p.y - at.y);
  return dx * dx + dy * dy <= kFoundMm * kFoundMm;
}

// Per frame fed: touches beyond the points put out, and how they split.
struct MissingTouches {
  double missing = 0, hidden = 0, lostInDetection = 0, lostAfterCandidate = 0;
};

MissingTouches countMissing(int seq, IrFrameModel& model, const std::vector<std::vector<IrTouch>>& touches,
                            std::vector<std::vector<unsigned char>>& frames) {
  MissingTouches m;
  constexpr int kRounds = 2;
  const CPrePoints& points = g_cPrePoints[seq];
  for (int round = 0; round < kRounds; ++round) {
    for (size_t f = 0; f < frames.size(); ++f) {
      feed(seq, frames[f]);
      const int missing = static_cast<int>(touches[f].size()) - points.m_nOutNum;
      if (missing <= 0) continue;
      const std::vector<bool> hidden = model.Hidden(touches[f]);
      int hiddenNow = 0, undetected = 0;
      for (size_t i = 0; i < touches[f].size(); ++i) {
        if (hidden[i]) {
          ++hiddenNow;
          continue;
        }
        bool candidate = false;
        for (int c = 0; c < points.m_nPrePointNum && !candidate; ++c)
          candidate = near(model, touches[f][i], points.m_stPrePoint[c].pos);
        if (!candidate) ++undetected;
      }
      m.missing += missing;
      const int hiddenPart = std::min(missing, hiddenNow);
      const int undetectedPart = std::min(missing - hiddenPart, undetected);
      m.hidden += hiddenPart;
      m.lostInDetection += undetectedPart;
      m.lostAfterCandidate += missing - hiddenPart - undetectedPart;
    }
  }
  const double fed = static_cast<double>(kRounds * frames.size());
  m.missing /= fed, m.hidden /= fed, m.lostInDetection /= fed, m.lostAfterCandidate /= fed;
  return m;
}

void BM_IrScanFrame(benchmark::State& state) {
  const int touches = static_cast<int>(state.range(0));
  bench::connectBoard(kComNo, 0);
  const int seq = g_cPool.GetSeq(kComNo);
  IrFrameModel model(tessaly::sim::FourSidedDesign(1300, 980, 20, 17, 13, 129, 97, 2, 2), 17);
  model.LoadInto(g_cBaseInfo[seq]);
  if (g_cBaseInfo[seq].FinishSet(seq) != 1) {
    state.SkipWithError("set-up refused");
    return;
  }
  // Baseline frames, then the driver-side acquisition, until tracking.
  bool movedOn = false;
  for (int i = 0; i < 100; ++i) {
    std::vector<unsigned char> quiet = model.Frame({});
    feed(seq, quiet);
    if (!movedOn && g_cBaseInfo[seq].baseParam.getBaseOK == 1) {
      movedOn = true;
      g_cBulkBuffer[seq].SetStatus(1);
    }
  }
  // Touches moving slowly along a diagonal, 64 frames cycled.
  std::vector<std::vector<unsigned char>> frames;
  std::vector<std::vector<IrTouch>> frameTouches;
  for (int f = 0; f < 64; ++f) {
    std::vector<IrTouch> t;
    for (int i = 0; i < touches; ++i)
      t.push_back(IrTouch{150.0 + 110 * i + (f % 32), 120.0 + 75 * i + (f % 32), kTouchMm});
    frames.push_back(model.Frame(t));
    frameTouches.push_back(t);
  }
  const MissingTouches missing = countMissing(seq, model, frameTouches, frames);
  size_t n = 0;
  long long withPoints = 0, points = 0;
  for (auto _ : state) {
    feed(seq, frames[n++ % frames.size()]);
    const int out = g_cPrePoints[seq].GetActPointsNum();
    withPoints += out > 0 ? 1 : 0;
    points += out;
    if ((n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["framesWithPoints"] = benchmark::Counter(static_cast<double>(withPoints));
  state.counters["shareWithPoints"] =
      benchmark::Counter(state.iterations() > 0 ? static_cast<double>(withPoints) / state.iterations() : 0);
  state.counters["pointsPerFrame"] =
      benchmark::Counter(state.iterations() > 0 ? static_cast<double>(points) / state.iterations() : 0);
  state.counters["missingPerFrame"] = missing.missing;
  state.counters["hiddenPerFrame"] = missing.hidden;
  state.counters["lostInDetectionPerFrame"] = missing.lostInDetection;
  state.counters["lostAfterCandidatePerFrame"] = missing.lostAfterCandidate;
  Pub_BoardDisconnected(kComNo);
  bench::recorder()->clear();
}

}  // namespace

BENCHMARK(BM_IrScanFrame)->Arg(1)->Arg(2)->Arg(5)->Arg(8)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
