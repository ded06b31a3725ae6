// The test page with a real X server behind the desktop output, in process:
// the simulated IR whiteboard (its stored calibration) behind the virtual
// HID backend, the real receive thread and pipeline, the page drawn by Qt
// offscreen, and pointer moves sent to Xvfb. While the page is open a touch
// draws on the page and leaves the X pointer where it was; after Escape the
// board is back in normal state and its next touch moves the X pointer.

#include <QElapsedTimer>
#include <QTest>
#include <string>
#include <vector>

#include "Gui/Factory/HotKeyTest.h"
#include "HidBoardFixture.h"
#include "Platform/DesktopInput.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

using tessaly::sim::IrHidWhiteboardSim;
using tessaly::test::kWaitMs;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

// The X server's heads: one screen, or two joined into one desktop.
struct Heads {
  const char* name;
  std::vector<std::string> screens;
};

class TestPageOnX : public factorytest::HidBoardFixture<IrHidWhiteboardSim>,
                    public ::testing::WithParamInterface<Heads> {
 protected:
  std::shared_ptr<IrHidWhiteboardSim> make() override { return factorytest::calibratedWhiteboard(); }
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    client_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::None);
    ASSERT_TRUE(client_->ok());
    HidBoardFixture::SetUp();
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
  }
  void TearDown() override {
    if (GUI_SS != nullptr) {
      delete GUI_SS->hotKeyTest;
      GUI_SS->hotKeyTest = nullptr;
    }
    // The base puts a recording backend back while the server still runs.
    HidBoardFixture::TearDown();
  }

  QPoint pointer() {
    int x = -1, y = -1;
    client_->pump(10);
    client_->pointer(x, y);
    return {x, y};
  }
  // True when the pointer leaves `from` within timeoutMs.
  bool pointerLeaves(QPoint from, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
      if (pointer() != from) return true;
      QCoreApplication::processEvents();
    }
    return false;
  }

  Xvfb xvfb_{GetParam().screens, GetParam().screens.size() > 1};
  std::unique_ptr<XObserver> client_;
};

TEST_P(TestPageOnX, ATouchDrawsOnThePageAndLeavesThePointerUntilEscape) {
  const QPoint start = pointer();
  gui_seqNo = seq_;
  GUI_SS->HotKeytest();
  HotKeyTest* page = GUI_SS->hotKeyTest;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(gui_WidgetType, 2);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_TESTING);
  const std::uint16_t rawX = 20000, rawY = 30000;
  ASSERT_TRUE(waitUntil([&] {
    board_->touch(rawX, rawY, true);
    return page->lastPoint().ir && page->lastPoint().dot;
  })) << "the page never drew the touch";
  tagPoint pix{0, 0};
  Pub_PixlMap(comNo_, tagPoint{rawX, rawY}, pix);
  EXPECT_EQ(QColor(page->image().pixel(pix.x, pix.y)), QColor(255, 0, 0));
  board_->release();
  // Test state: the touch stays on the page.
  EXPECT_FALSE(pointerLeaves(start, 300)) << "the pointer moved while the test page was open";

  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(gui_WidgetType, -1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  EXPECT_FALSE(page->isVisible());
  bool moved = false;
  QElapsedTimer t;
  t.start();
  while (!moved && t.elapsed() < kWaitMs) {
    board_->touch(rawX, rawY, true);
    moved = pointerLeaves(start, 20);
  }
  board_->release();
  EXPECT_TRUE(moved) << "after Escape the board's touch did not move the pointer";
}

INSTANTIATE_TEST_SUITE_P(Heads, TestPageOnX,
                         ::testing::Values(Heads{"OneScreen", {"1280x1024x24"}},
                                           Heads{"TwoHeads", {"1280x1024x24", "1024x768x24"}}),
                         [](const ::testing::TestParamInfo<Heads>& info) { return std::string(info.param.name); });

}  // namespace
