// The touch pipeline end to end on a real X server: a board registered from a
// scan-like thread, points fed by a receive-like thread, and what an
// independent X client sees (its own full-screen window's button and motion
// events, and the pointer position it queries).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/PubSignals.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using namespace pipetest;
using tessaly::test::TempAppRoot;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

using Seen = tessaly::test::XSeen;

constexpr int kComNo = 3;  // a serial IR board

class PipelineDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    client_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::Buttons | XObserver::Motion);
    ASSERT_TRUE(client_->ok());
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    ASSERT_EQ(connectFromScanThread(boardRecord(kComNo, 0)), 0);
    board_ = std::make_unique<ReceiveThread>(kComNo);
  }
  void TearDown() override {
    board_.reset();
    // The X backend goes while its server still runs.
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
  }

  // A finger at pixel (px, py): one contact point, time moving on by stepMs.
  void touch(int pen, int px, int py, int stepMs = 10) {
    advance(stepMs);
    board_->point(pen, kContact, rawX(px), rawY(py));
  }
  void lift(int pen, int px, int py) {
    advance(10);
    board_->point(pen, kUp, rawX(px), rawY(py));
  }
  // Waits until the pointer stands still (two readings 100 ms apart agree)
  // within `tolerance` pixels of (px, py): smoothing may settle a pixel short
  // of a finger that moved. Events that came meanwhile are kept.
  bool pointerAt(int px, int py, int tolerance = 0) {
    int x = -1, y = -1;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) {
      int x1 = -1, y1 = -1;
      client_->pointer(x1, y1);
      client_->settle(100);
      client_->pointer(x, y);
      if (x == x1 && y == y1 && std::abs(x - px) <= tolerance && std::abs(y - py) <= tolerance) return true;
    }
    ADD_FAILURE() << "pointer at " << x << ", " << y << " instead of " << px << ", " << py;
    return false;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  Xvfb xvfb_{"1280x1024x24"};
  std::unique_ptr<XObserver> client_;
  std::unique_ptr<ReceiveThread> board_;
};

auto hasPress(unsigned int button) {
  return [button](const std::vector<Seen>& s) {
    for (const Seen& e : s)
      if (e.type == ButtonPress && e.detail == button) return true;
    return false;
  };
}
auto hasRelease(unsigned int button) {
  return [button](const std::vector<Seen>& s) {
    for (const Seen& e : s)
      if (e.type == ButtonRelease && e.detail == button) return true;
    return false;
  };
}

}  // namespace

TEST_F(PipelineDesktop, FingerMovesThePointerThenPressesDragsAndReleases) {
  // Held still: the pointer follows, nothing is pressed yet.
  for (int i = 0; i < 3; ++i) touch(1, 200, 300);
  ASSERT_TRUE(pointerAt(200, 300));
  client_->settle(200);
  EXPECT_EQ(client_->count(ButtonPress, 1), 0);

  // Moving away presses at the first position and drags.
  for (int i = 1; i <= 6; ++i) touch(1, 200 + 20 * i, 300 + 10 * i);
  // Smoothing lags behind a moving finger: it settles where the finger stays.
  for (int i = 0; i < 12; ++i) touch(1, 320, 360);
  ASSERT_TRUE(client_->waitFor(hasPress(1)));
  const Seen* press = client_->first(ButtonPress, 1);
  EXPECT_EQ(press->x, 200);
  EXPECT_EQ(press->y, 300);
  ASSERT_TRUE(pointerAt(320, 360, 1));
  int endX = 0, endY = 0;
  client_->pointer(endX, endY);
  bool dragged = false;
  for (const Seen& s : client_->seen())
    if (s.type == MotionNotify && (s.state & Button1Mask) && s.x > 200) dragged = true;
  EXPECT_TRUE(dragged) << "no motion with the button held";
  EXPECT_EQ(client_->count(ButtonRelease, 1), 0);

  // Lifting the finger releases the button where it was.
  lift(1, 320, 360);
  ASSERT_TRUE(client_->waitFor(hasRelease(1)));
  const Seen* release = client_->first(ButtonRelease, 1);
  EXPECT_EQ(release->x, endX);
  EXPECT_EQ(release->y, endY);
  client_->settle();
  EXPECT_EQ(client_->count(ButtonPress, 1), 1);
  EXPECT_EQ(client_->count(ButtonRelease, 1), 1);
  EXPECT_EQ(client_->count(ButtonPress, 3), 0);
}

TEST_F(PipelineDesktop, TwoTapsGiveExactlyOneDoubleClick) {
  for (int tap = 0; tap < 2; ++tap) {
    for (int i = 0; i < 3; ++i) touch(1, 640, 512);
    lift(1, 640, 512);
    advance(60);
  }
  ASSERT_TRUE(client_->waitFor([](const std::vector<Seen>& s) {
    int releases = 0;
    for (const Seen& e : s)
      if (e.type == ButtonRelease && e.detail == 1) ++releases;
    return releases >= 2;
  }));
  client_->settle(600);
  std::vector<Seen> clicks;
  for (const Seen& e : client_->seen())
    if ((e.type == ButtonPress || e.type == ButtonRelease) && e.detail == 1) clicks.push_back(e);
  ASSERT_EQ(clicks.size(), 4u) << "a double click is press, release, press, release";
  EXPECT_EQ(clicks[0].type, ButtonPress);
  EXPECT_EQ(clicks[1].type, ButtonRelease);
  EXPECT_EQ(clicks[2].type, ButtonPress);
  EXPECT_EQ(clicks[3].type, ButtonRelease);
  // Within the toolkits' multi-click interval, at one spot.
  EXPECT_LT(clicks[2].time - clicks[0].time, 400u);
  for (const Seen& c : clicks) {
    EXPECT_EQ(c.x, 640);
    EXPECT_EQ(c.y, 512);
  }
  // The pipeline did synthesise the double click (the desktop backend folded
  // it into the second tap's click).
  const QByteArray log = root_.readFile("log/debug_pub.txt");
  EXPECT_EQ(log.count("After SimulateMouseDClick"), 1);
}

TEST_F(PipelineDesktop, HoldingStillMakesOneRightClickAfter600Ms) {
  touch(1, 400, 400);
  for (int i = 0; i < 6; ++i) touch(1, 400, 400, 100);  // 600 ms after the first point
  client_->settle(200);
  EXPECT_EQ(client_->count(ButtonPress, 3), 0) << "600 ms is not yet a hold";
  touch(1, 400, 400, 100);  // 700 ms
  ASSERT_TRUE(client_->waitFor(hasRelease(3)));
  const Seen* press = client_->first(ButtonPress, 3);
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->x, 400);
  EXPECT_EQ(press->y, 400);
  // The rest of the stroke is silent, its release too.
  for (int i = 0; i < 3; ++i) touch(1, 420 + 10 * i, 400);
  lift(1, 440, 400);
  client_->settle();
  EXPECT_EQ(client_->count(ButtonPress, 3), 1);
  EXPECT_EQ(client_->count(ButtonPress, 1), 0);
  EXPECT_EQ(client_->count(ButtonRelease, 1), 0);
}

TEST_F(PipelineDesktop, ThreeFingersCloseTogetherTurnTheWheel) {
  g_nRoverFlag = 1;
  // Three fingers 1000 units apart move down by 300 units a round: 12000 in all.
  const int x0 = 30000, y0 = 15000;
  for (int round = 0; round < 40; ++round) {
    advance(10);
    for (int pen = 1; pen <= 3; ++pen)
      board_->point(pen, kContact, x0 + 1000 * (pen - 1), y0 + 300 * round);
  }
  board_->allPensUp();
  ASSERT_TRUE(client_->waitFor(hasRelease(4)));
  client_->settle();
  const int steps = client_->count(ButtonPress, 4);
  // One step each time the gesture has moved more than 2500 units since the
  // last one; the averaged position lags behind the fingers.
  EXPECT_GE(steps, 2);
  EXPECT_LE(steps, 4);
  EXPECT_EQ(client_->count(ButtonRelease, 4), steps);
  EXPECT_EQ(client_->count(ButtonPress, 5), 0) << "fingers moving down scroll one way only";
  EXPECT_EQ(client_->count(ButtonPress, 1), 0) << "a gesture presses no button";
  EXPECT_EQ(client_->count(ButtonPress, 3), 0);
}

TEST_F(PipelineDesktop, EndingTheReceiveThreadReleasesTheButtonAndTellsTheGui) {
  int argc = 1;
  char name[] = "pipeline";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) app = std::make_unique<QCoreApplication>(argc, argv);
  QObject receiver;
  std::vector<int> gone;
  QObject::connect(&PUB_SS, &PUBComClass::BoardDisconnectd, &receiver, [&](int comNo) { gone.push_back(comNo); });

  // A drag in progress: the button is held.
  touch(1, 100, 100);
  for (int i = 1; i <= 4; ++i) touch(1, 100 + 15 * i, 100);
  ASSERT_TRUE(client_->waitFor(hasPress(1)));
  EXPECT_EQ(client_->count(ButtonRelease, 1), 0);

  board_->end();  // the thread ends and unregisters its board
  ASSERT_TRUE(client_->waitFor(hasRelease(1)));
  EXPECT_EQ(g_cPool.GetSeq(kComNo), -1);

  tessaly::test::waitUntil([&] { return !gone.empty(); });
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], kComNo);
}
