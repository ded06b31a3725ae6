// Gesture paths of the touch pipeline with the recording desktop-input
// backend: the rover gesture (swipe keys, its end at the release of all pens,
// the hand-off to the client application), two fingers on a PS board, a
// second finger during a hold, the refusals of the double click, the EM
// eraser, rover and second side button, the linear test and the statistics
// of the test page.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

#include "PipelineTestSupport.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/EmPen.h"
#include "Pub/Pipeline/PointFilters.h"
#include "Pub/PubSignals.h"
#include "support/TempAppRoot.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

class PipelinePaths : public ::testing::Test {
 protected:
  PipelinePaths() {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
  }
  ~PipelinePaths() override {
    boards_.clear();
    g_nAppRunning = 0;
    while (GetSendBufferCount() > 0) FreeSendBuffer();
  }

  ReceiveThread& board(int comNo, int boardType) {
    EXPECT_EQ(connectFromScanThread(boardRecord(comNo, boardType)), 0);
    boards_.push_back(std::make_unique<ReceiveThread>(comNo));
    return *boards_.back();
  }

  Events take() { return describe(input_->take()); }
  std::vector<p::DesktopEvent> takeRaw() { return input_->take(); }
  int logCount(const char* text) const { return root_.readFile("log/debug_pub.txt").count(text); }

  // Frames queued for the client application (taken), as byte strings.
  std::vector<std::vector<unsigned char>> takeFrames() {
    std::vector<std::vector<unsigned char>> out;
    char buf[SOCKET_MAX_FRAME_LEN];
    int len = 0;
    while (GetSendBuffer(buf, len) == 1) {
      out.emplace_back(buf, buf + len);
      FreeSendBuffer();
    }
    return out;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::vector<std::unique_ptr<ReceiveThread>> boards_;
};

// Three fingers 1000 units apart, `rounds` rounds of one point each.
void threeFingers(ReceiveThread& b, int rounds, int x0, int y0, int dx, int dy) {
  for (int round = 0; round < rounds; ++round) {
    advance(10);
    for (int pen = 1; pen <= 3; ++pen) b.point(pen, kContact, x0 + 1000 * (pen - 1) + dx * round, y0 + dy * round);
  }
}

void tap(ReceiveThread& b, int px, int py) {
  for (int i = 0; i < 3; ++i) {
    advance(10);
    b.point(1, kContact, rawX(px), rawY(py));
  }
  advance(10);
  b.point(1, kUp, rawX(px), rawY(py));
}

}  // namespace

// ---- rover ------------------------------------------------------------------

TEST_F(PipelinePaths, AShortRoverTouchEndsAtTheReleaseOfAllPensAndTapsClickAgain) {
  g_nRoverFlag = 1;
  ReceiveThread& b = board(3, 0);
  threeFingers(b, 2, 30000, 30000, 0, 0);  // one rover point reaches the gesture step
  ASSERT_EQ(g_nAppState.load(), 8) << "three fingers close together are a rover gesture";
  b.allPensUp();
  EXPECT_EQ(g_nAppState.load(), 3) << "the release of all pens leaves rover";
  take();

  advance(1000);
  tap(b, 300, 200);
  const Events e = take();
  EXPECT_EQ(count(e, "P"), 1) << "a tap after the gesture clicks";
  EXPECT_EQ(count(e, "R"), 1);
}
