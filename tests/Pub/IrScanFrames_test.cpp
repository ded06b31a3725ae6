// The scan-data algorithm end to end on frames of the IR frame model: from
// scan frames through baseline, lines, crossings and candidates to tracked
// touch points, observed through the real touch pipeline on the recording
// desktop-input backend. The frame's board sits in registry slot 1 (a board
// of another kind holds slot 0), so the device's objects are element 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IrScanFeeder.h"
#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "support/TempAppRoot.h"

using tessaly::sim::IrFrameModel;
using tessaly::sim::IrTouch;
using namespace irtest;
using namespace pipetest;
namespace p = tessaly::platform;

namespace {

constexpr int kIrComNo = 7;
constexpr int kOtherComNo = 3;
constexpr int kScreenW = 1280;
constexpr int kScreenH = 1024;

// Calibration targets that map logical 0..32767 onto the whole screen.
void logicalCalibration(tagPoint (&pts)[CALIBRATE_POINT_NUM]) {
  identityCalibration(pts);
  for (int i = 0; i < 9; ++i) {
    pts[i].x /= 2;
    pts[i].y /= 2;
  }
}

struct Moves {
  std::vector<std::pair<int, int>> points;
  int presses = 0;
  int releases = 0;
};

class IrScanFrames : public ::testing::Test {
 protected:
  IrScanFrames() {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
    for (int s = 0; s < CALIBRATE_SET_NUM; ++s) logicalCalibration(g_pCalibratePoints[s]);
  }
  void SetUp() override {
    ResetIrDevice(kSeq);
    EXPECT_EQ(connectFromScanThread(boardRecord(kOtherComNo, 1, "OTHER")), 0);
    other_ = std::make_unique<ReceiveThread>(kOtherComNo);
    EXPECT_EQ(connectFromScanThread(boardRecord(kIrComNo, 0, "IR-FRAME")), 0);
    ASSERT_EQ(g_cPool.GetSeq(kIrComNo), kSeq);
    board_ = std::make_unique<ReceiveThread>(kIrComNo);
  }
  void TearDown() override {
    board_.reset();
    other_.reset();
    ResetIrDevice(kSeq);
  }

  // One frame fed on the board's receive-like thread, as a scan thread would.
  void feed(IrFeeder& f, const std::vector<IrTouch>& touches) {
    advance(5);
    board_->run([&] { f.Feed(touches); });
  }
  Moves take() {
    Moves m;
    for (const p::DesktopEvent& e : input_->take()) {
      if (e.kind == p::DesktopEvent::Kind::Move) m.points.push_back({e.x, e.y});
      if (e.kind == p::DesktopEvent::Kind::Press) ++m.presses;
      if (e.kind == p::DesktopEvent::Kind::Release) ++m.releases;
    }
    return m;
  }
  // Distance in mm between a screen pixel and a touch of the model.
  static double mmOff(const IrFrameModel& model, std::pair<int, int> px, const IrTouch& t) {
    const double lx = (px.first + 0.5) * 32768.0 / kScreenW, ly = (px.second + 0.5) * 32768.0 / kScreenH;
    const tagPoint want = model.Logical(t);
    return std::hypot(model.MmX(lx - want.x), model.MmY(ly - want.y));
  }

  static constexpr int kSeq = 1;
  tessaly::test::TempAppRoot root_{0};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::unique_ptr<ReceiveThread> other_;
  std::unique_ptr<ReceiveThread> board_;
};

TEST_F(IrScanFrames, NoisyQuietFramesReportNothing) {
  IrFrameModel model(RealisticDesign(), 11);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  EXPECT_EQ(g_cBaseInfo[kSeq].baseParam.workMode, 2);
  ASSERT_TRUE(feeder.Settle());
  for (int i = 0; i < 40; ++i) feed(feeder, {});
  const Moves m = take();
  EXPECT_TRUE(m.points.empty());
  EXPECT_EQ(m.presses, 0);
}

TEST_F(IrScanFrames, OneTouchAcrossTheFrameIsReportedFromItsThirdFrameWithin10mmAndReleased) {
  IrFrameModel model(RealisticDesign(), 7);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  ASSERT_TRUE(feeder.Settle());
  const IrTouch table[] = {{670, 510, 8},  {100, 100, 8},  {1240, 100, 8}, {100, 920, 8},  {1240, 920, 8},
                           {400, 300, 6},  {900, 700, 10}, {670, 60, 8},   {60, 510, 8},   {1000, 250, 7}};
  for (const IrTouch& t : table) {
    SCOPED_TRACE(testing::Message() << "touch at (" << t.x << ", " << t.y << ") mm");
    take();
    // Frames are processed in pairs (a start packet is taken only once the
    // frame is queued): the third frame that sees the touch is processed
    // with the fourth.
    feed(feeder, {t});
    feed(feeder, {t});
    EXPECT_TRUE(take().points.empty()) << "nothing before the third frame";
    feed(feeder, {t});
    feed(feeder, {t});
    Moves m = take();
    ASSERT_EQ(m.points.size(), 2u) << "the third and fourth frames are reported";
    for (const auto& px : m.points) EXPECT_LT(mmOff(model, px, t), 10.0);
    for (int i = 0; i < 4; ++i) feed(feeder, {});
    m = take();
    // A touch held still and lifted is a tap: the pipeline clicks at the lift.
    EXPECT_EQ(m.presses, 1);
    EXPECT_EQ(m.releases, 1) << "lifted once the frames no longer see it";
    EXPECT_EQ(g_cPrePoints[kSeq].m_stActPoint[1].state, 2);
  }
}

TEST_F(IrScanFrames, AMovingTouchKeepsItsIdAndIsFollowed) {
  IrFrameModel model(RealisticDesign(), 5);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  ASSERT_TRUE(feeder.Settle());
  take();
  std::vector<IrTouch> path;
  for (int i = 0; i < 24; ++i) path.push_back(IrTouch{300.0 + 6 * i, 200.0 + 5 * i, 8});
  int id = -1;
  size_t reported = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    feed(feeder, {path[i]});
    const Moves m = take();
    // Each call reports the frames processed in it: this frame and the one before.
    for (const auto& px : m.points)
      EXPECT_LT(std::min(mmOff(model, px, path[i]), mmOff(model, px, path[i == 0 ? 0 : i - 1])), 10.0)
          << "frame " << i;
    reported += m.points.size();
    for (int pid = 1; pid < IR_MAX_TRACKED_POINTS; ++pid) {
      if (g_cPrePoints[kSeq].m_stActPoint[pid].state != 1) continue;
      if (id < 0) id = pid;
      EXPECT_EQ(pid, id) << "one id all the way";
    }
  }
  EXPECT_GE(reported, path.size() - 2) << "every frame from the third on";
  EXPECT_EQ(id, 1);
  for (int i = 0; i < 4; ++i) feed(feeder, {});
  const Moves m = take();
  EXPECT_EQ(m.releases, 1);
}

TEST_F(IrScanFrames, TwoTouchesFarApartGiveTwoPensAndNoGhosts) {
  IrFrameModel model(RealisticDesign(), 9);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  ASSERT_TRUE(feeder.Settle());
  const IrTouch a{300, 250, 8}, b{900, 700, 8};
  std::vector<tagOutPoint> outs;
  for (int i = 0; i < 8; ++i) {
    feed(feeder, {a, b});
    CPrePoints& pp = g_cPrePoints[kSeq];
    for (int k = 0; k < pp.m_nOutNum; ++k) outs.push_back(pp.m_stOutPoint[k]);
  }
  ASSERT_FALSE(outs.empty());
  int nearA = 0, nearB = 0;
  for (const tagOutPoint& o : outs) {
    const tagPoint la = model.Logical(a), lb = model.Logical(b);
    const double da = std::hypot(model.MmX(o.pos.x - la.x), model.MmY(o.pos.y - la.y));
    const double db = std::hypot(model.MmX(o.pos.x - lb.x), model.MmY(o.pos.y - lb.y));
    EXPECT_LT(std::min(da, db), 10.0) << "a report at (" << o.pos.x << ", " << o.pos.y << ") lies at no touch";
    if (da < 10.0) ++nearA;
    if (db < 10.0) ++nearB;
  }
  EXPECT_GT(nearA, 0);
  EXPECT_GT(nearB, 0);
  std::vector<int> ids;
  for (const tagOutPoint& o : outs)
    if (std::find(ids.begin(), ids.end(), o.id) == ids.end()) ids.push_back(o.id);
  EXPECT_EQ(ids.size(), 2u) << "two pens";
}

TEST_F(IrScanFrames, AGainDriftPastTheThresholdRestartsAcquisitionAndTrackingResumes) {
  IrFrameModel model(RealisticDesign(), 3);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  ASSERT_TRUE(feeder.Settle());
  // A slow drift below the threshold changes nothing.
  for (int i = 0; i < 10; ++i) {
    model.SetGain(1.0 - 0.01 * i);
    feed(feeder, {});
  }
  EXPECT_EQ(g_cBaseInfo[kSeq].baseParam.getBaseOK, 1);
  // Past the threshold every beam reads as changed: back to acquisition.
  model.SetGain(0.6);
  feed(feeder, {});
  feed(feeder, {});
  EXPECT_EQ(g_cBaseInfo[kSeq].baseParam.getBaseOK, 0);
  EXPECT_EQ(g_cBulkBuffer[kSeq].GetStatus(), 0) << "the driver acquires the baseline again";
  int frames = 0;
  while (g_cBaseInfo[kSeq].baseParam.getBaseOK == 0 && frames < 80) {
    feed(feeder, {});
    ++frames;
  }
  EXPECT_EQ(g_cBaseInfo[kSeq].baseParam.getBaseOK, 1);
  EXPECT_GE(frames, 30) << "31 frames of acquisition";
  take();
  const IrTouch t{500, 600, 8};
  for (int i = 0; i < 4; ++i) feed(feeder, {t});
  const Moves m = take();
  ASSERT_EQ(m.points.size(), 2u);
  for (const auto& px : m.points) EXPECT_LT(mmOff(model, px, t), 10.0);
}

TEST_F(IrScanFrames, ALargeTouchDuringAcquisitionRestartsIt) {
  IrFrameModel model(RealisticDesign(), 4);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  // Baseline frames until the first baseline is accepted and the driver-side
  // acquisition has counted some frames.
  for (int i = 0; i < 20 && g_cBaseInfo[kSeq].baseRounds < 6; ++i) feed(feeder, {});
  ASSERT_GE(g_cBaseInfo[kSeq].baseRounds, 6);
  ASSERT_EQ(g_cBaseInfo[kSeq].baseParam.getBaseOK, 0);
  feed(feeder, {IrTouch{600, 500, 60}});
  feed(feeder, {IrTouch{600, 500, 60}});
  EXPECT_LE(g_cBaseInfo[kSeq].baseRounds, 1) << "acquisition started over";
  ASSERT_TRUE(feeder.Settle());
  EXPECT_TRUE(take().points.empty());
}

// Several touches at once: no table overruns, and the closing note's counts
// (how many of the touches were reported, how many reports lay elsewhere).
TEST_F(IrScanFrames, FiveAndTenTouchesRunWithoutOverrun) {
  for (const int n : {5, 10}) {
    SCOPED_TRACE(n);
    ResetIrDevice(kSeq);
    IrFrameModel model(RealisticDesign(), 21 + n);
    IrFeeder feeder(model, kSeq);
    ASSERT_EQ(feeder.SetUp(), 1);
    ASSERT_TRUE(feeder.Settle());
    std::vector<IrTouch> touches;
    for (int i = 0; i < n; ++i) touches.push_back(IrTouch{150.0 + 110 * i, 120.0 + 75 * i, 8});
    std::vector<int> found(n, 0);
    int elsewhere = 0;
    for (int f = 0; f < 10; ++f) {
      feed(feeder, touches);
      const CPrePoints& pp = g_cPrePoints[kSeq];
      ASSERT_LE(pp.m_nOutNum, IR_MAX_TRACKED_POINTS);
      ASSERT_LE(pp.m_nPrePointNum, IR_MAX_PREPOINTS);
      ASSERT_LE(g_cLinesInfo[kSeq].GetLineNum(), 64);
      ASSERT_LE(g_cCrossInfo[kSeq].GetCrossNum(), IR_CROSS_PASS_LIMIT);
      for (int k = 0; k < pp.m_nOutNum; ++k) {
        bool near = false;
        for (int i = 0; i < n; ++i) {
          const tagPoint l = model.Logical(touches[i]);
          if (std::hypot(model.MmX(pp.m_stOutPoint[k].pos.x - l.x), model.MmY(pp.m_stOutPoint[k].pos.y - l.y)) <
              10.0) {
            ++found[i];
            near = true;
          }
        }
        if (!near) ++elsewhere;
      }
    }
    int reported = 0;
    for (int i = 0; i < n; ++i) reported += found[i] > 0;
    RecordProperty(("touches_found_of_" + std::to_string(n)).c_str(), reported);
    RecordProperty(("reports_elsewhere_with_" + std::to_string(n)).c_str(), elsewhere);
    printf("%d touches: %d reported, %d reports elsewhere, lines %d, crossings %d, estimate %d\n", n, reported,
           elsewhere, g_cLinesInfo[kSeq].GetLineNum(), g_cCrossInfo[kSeq].GetCrossNum(),
           g_cLinesInfo[kSeq].GetActPointNum());
    EXPECT_GT(reported, 0);
    // Today's result is the floor: five touches are all found with no report
    // elsewhere; of ten, six are found with 21 reports elsewhere.
    if (n == 5) {
      EXPECT_EQ(reported, 5);
      EXPECT_EQ(elsewhere, 0);
    } else {
      EXPECT_GE(reported, 6);
      EXPECT_LE(elsewhere, 21);
    }
    for (int i = 0; i < 4; ++i) feed(feeder, {});
  }
}

// The points ten moving touches of 5 mm give, frame by frame, pinned: the
// scan's speed-ups must not change a single point. The frames are those of
// the IR scan benchmark; the digest covers every point of every frame (id,
// pen type, x, y), the last frame's points are spelt out.
TEST_F(IrScanFrames, TenTouchesGiveTheirPinnedPointsFrameByFrame) {
  IrFrameModel model(RealisticDesign(), 17);
  IrFeeder feeder(model, kSeq);
  ASSERT_EQ(feeder.SetUp(), 1);
  ASSERT_TRUE(feeder.Settle());
  std::uint64_t digest = 1469598103934665603ull;
  auto mix = [&digest](int v) {
    for (int b = 0; b < 4; ++b) {
      digest ^= static_cast<std::uint8_t>(v >> (8 * b));
      digest *= 1099511628211ull;
    }
  };
  int framesWithPoints = 0;
  std::vector<std::string> last;
  for (int f = 0; f < 40; ++f) {
    std::vector<IrTouch> touches;
    for (int i = 0; i < 10; ++i) touches.push_back(IrTouch{150.0 + 110 * i + (f % 32), 120.0 + 75 * i + (f % 32), 5});
    feed(feeder, touches);
    const CPrePoints& pp = g_cPrePoints[kSeq];
    ASSERT_LE(pp.m_nOutNum, IR_MAX_TRACKED_POINTS);
    framesWithPoints += pp.m_nOutNum > 0;
    mix(pp.m_nOutNum);
    last.clear();
    for (int k = 0; k < pp.m_nOutNum; ++k) {
      const tagOutPoint& o = pp.m_stOutPoint[k];
      mix(o.id);
      mix(o.penType);
      mix(o.pos.x);
      mix(o.pos.y);
      last.push_back(std::to_string(o.id) + ":" + std::to_string(o.penType) + ":" + std::to_string(o.pos.x) + "," +
                     std::to_string(o.pos.y));
    }
  }
  EXPECT_EQ(framesWithPoints, 37);
  EXPECT_EQ(last, (std::vector<std::string>{"17:1:25348,23344", "18:1:27840,23453", "16:1:22531,23221",
                                            "6:1:17287,16111", "14:1:3805,4078", "9:1:6526,6479",
                                            "1:1:14592,13768", "15:1:7931,22581", "11:1:11909,11304"})) << ::testing::PrintToString(last);
  EXPECT_EQ(digest, 0x737e84db9882e741ull) << std::hex << digest;
}

}  // namespace
