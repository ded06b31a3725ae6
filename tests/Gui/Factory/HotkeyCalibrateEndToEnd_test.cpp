// The hotkey-bar page end to end: the simulated IR whiteboard in calibrate
// state is touched on its bars' end keys; its reports run through the real
// receive thread, the pipeline and the main window's routing to the page,
// and its lifts arrive as pen-ups. The test stands in for the production
// page (flash mode on, the record's board type and key counts).

#include <QKeyEvent>
#include <cstring>

#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "HidBoardFixture.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "sim/IrHidWhiteboardSim.h"

using factorytest::expectedBar;
using factorytest::Geo;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::test::kLongWaitMs;
using tessaly::test::waitUntil;

namespace {

class HotkeyCalibrateEndToEnd : public factorytest::HidBoardFixture<IrHidWhiteboardSim> {
 protected:
  std::shared_ptr<IrHidWhiteboardSim> make() override { return factorytest::calibratedWhiteboard(); }
  void SetUp() override {
    HidBoardFixture::SetUp();
    memset(&g_stKeyInfo, 0, sizeof g_stKeyInfo);
    memset(&g_stRealHotkeyInfo, 0, sizeof g_stRealHotkeyInfo);
    memset(g_pHotkeyCalibratePoints, 0, sizeof g_pHotkeyCalibratePoints);
  }
  void TearDown() override {
    delete page_;
    HidBoardFixture::TearDown();
  }

  HotkeyCalibrate* open() {
    page_ = OpenHotkeyCalibratePage();
    page_->m_pFlashTimer->stop();
    page_->hide();  // only the test's repaints count
    return page_;
  }

  // The board touched at p until the page has taken `samples` samples of
  // the end (touch reports are repeated: the page drops none of them, but
  // the test waits on what the page saw, not on a count it sent). An end
  // takes a run of reports, each through the board's thread and the page's
  // queue: a loaded machine stretches that to seconds, so every wait for an
  // end is a long one.
  bool hold(tagPoint p, int samples) {
    return waitUntil(
        [&] {
          board_->touch(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y), true);
          return page_->m_nEffectivePoints >= samples;
        },
        kLongWaitMs, 5);
  }

  HotkeyCalibrate* page_ = nullptr;
};

TEST_F(HotkeyCalibrateEndToEnd, KeysOnTheBarsGiveTheBarsAndKeyRectangles) {
  factorytest::ProductionDouble production;
  GUI_SS->burnBoardInfo = &production;
  factorytest::setHotkeyBars(4, 0, 5);
  g_nFlashMode = 1;
  gui_seqNo = seq_;
  HotkeyCalibrate* page = open();
  ASSERT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_CALIBRATING);
  const int need = g_cPool.m_stConnectInfo[seq_].CalibratePoints;
  ASSERT_GE(need, 2);
  const tagPoint L0{1500, 8000}, L1{1500, 56000}, B0{9000, 64000}, B1{57000, 64100};

  // A lift in the middle of an end restarts its run.
  ASSERT_TRUE(hold(L0, 1));
  EXPECT_EQ(page->m_nPaintCount, 0);
  board_->release();
  ASSERT_TRUE(waitUntil([&] { return page->m_nEffectivePoints == 0; })) << "a lift did not restart the run";
  EXPECT_EQ(page->m_nPaintCount, 0);

  const int next[4] = {1, 4, 5, 7};
  int n = 0;
  for (const tagPoint p : {L0, L1, B0, B1}) {
    ASSERT_TRUE(waitUntil(
        [&] {
          board_->touch(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y), true);
          return page->m_nPaintCount == next[n];
        },
        kLongWaitMs, 5))
        << "end " << n << " never taken";
    board_->release();
    ASSERT_TRUE(waitUntil([&] { return page->m_nEffectivePoints == 0; }));
    ++n;
  }
  ASSERT_EQ(page->m_nFinished, 1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  const tagPoint ends[6] = {L0, L1, {0, 0}, {0, 0}, B0, B1};
  for (int e = 0; e < 6; ++e) {
    EXPECT_EQ(page->m_BarEnds[e].x, ends[e].x) << e;
    EXPECT_EQ(page->m_BarEnds[e].y, ends[e].y) << e;
  }
  const Geo left = expectedBar(L0, L1, 4, false), bottom = expectedBar(B0, B1, 5, true);
  const tagRealHotKeyInfo& got = g_stRealHotkeyInfo;
  EXPECT_EQ(got.nHeight, left.height);
  EXPECT_EQ(got.nWidth, left.width);
  EXPECT_EQ(got.nInterval, left.interval);
  EXPECT_EQ(got.nHeightB, bottom.height);
  EXPECT_EQ(got.nWidthB, bottom.width);
  EXPECT_EQ(got.nIntervalB, bottom.interval);
  for (int k = 0; k < 4; ++k) {
    const int step = k * (left.height + left.interval);
    EXPECT_EQ(g_stKeyInfo.X0[k], left.x0) << k;
    EXPECT_EQ(g_stKeyInfo.X1[k], left.x1) << k;
    EXPECT_EQ(g_stKeyInfo.Y0[k], left.y0 + step) << k;
    EXPECT_EQ(g_stKeyInfo.Y1[k], left.y1 + step) << k;
  }
  for (int k = 0; k < 5; ++k) {
    const int step = k * (bottom.width + bottom.interval);
    EXPECT_EQ(g_stKeyInfo.X0[100 + k], bottom.x0 + step) << k;
    EXPECT_EQ(g_stKeyInfo.X1[100 + k], bottom.x1 + step) << k;
    EXPECT_EQ(g_stKeyInfo.Y0[100 + k], bottom.y0) << k;
    EXPECT_EQ(g_stKeyInfo.Y1[100 + k], bottom.y1) << k;
  }
  EXPECT_EQ(g_stKeyInfo.X0[50], 0);
  EXPECT_EQ(production.calls, (std::vector<std::string>{"SetNoDriverRealKeyInfo", "SetButtonStatus(5,true)"}));
  int repaints = 0;
  while (gui_WidgetType != -1 && repaints < 40) {
    page->grab();
    QCoreApplication::processEvents();
    ++repaints;
  }
  EXPECT_EQ(repaints, 11);
}

// Escape ends the page mid-way after its notice, with the board back in
// normal state and the production page untouched.
TEST_F(HotkeyCalibrateEndToEnd, EscapeMidWayReturnsTheBoardToNormal) {
  factorytest::ProductionDouble production;
  GUI_SS->burnBoardInfo = &production;
  factorytest::setHotkeyBars(0, 0, 3);
  g_nFlashMode = 1;
  gui_seqNo = seq_;
  HotkeyCalibrate* page = open();
  ASSERT_TRUE(waitUntil(
      [&] {
        board_->touch(9000, 64000, true);
        return page->m_nPaintCount == 5;
      },
      kLongWaitMs, 5));
  board_->release();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(page, &esc);
  int repaints = 0;
  while (gui_WidgetType != -1 && repaints < 40) {
    page->grab();
    QCoreApplication::processEvents();
    ++repaints;
  }
  EXPECT_EQ(repaints, 21);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  EXPECT_TRUE(production.calls.empty());
  // The board is back on the desktop once the settling time after a
  // calibration has passed: its touches move the pointer again.
  factorytest::clockOffset() += CALMAP_SETTLE_MS;
  recorder_->take();
  EXPECT_TRUE(waitUntil([&] {
    board_->touch(20000, 20000, true);
    return !recorder_->take().empty();
  }));
  board_->release();
}

}  // namespace
