// The hotkey-bar factory page: which bar ends it awaits, how it averages the
// samples of an end, the bar geometry and key rectangles it computes from a
// board's touches, and how it hands on to the production page and ends.

#include <QKeyEvent>
#include <QTest>
#include <cmath>
#include <cstdlib>

#include "Base/DebugLog.h"
#include "FactoryTestSupport.h"
#include "support/Wait.h"
#include "Gui/ClassInstance.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/MainWindow.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "support/LogLines.h"

using tessaly::test::waitUntil;

namespace {

constexpr int kComNo = 401;
using factorytest::expectedBar;
using factorytest::Geo;
using factorytest::kNomHeight;
using factorytest::kNomInterval;
using factorytest::kNomWidth;

class HotkeyCalibratePage : public factorytest::FactoryFixture {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    seq_ = addScreenBoard(kComNo, 0);
    gui_seqNo = seq_;
    memset(&g_stKeyInfo, 0, sizeof g_stKeyInfo);
    memset(&g_stRealHotkeyInfo, 0, sizeof g_stRealHotkeyInfo);
    memset(g_pHotkeyCalibratePoints, 0, sizeof g_pHotkeyCalibratePoints);
    GUI_SS = new DizuDavidComm;
  }
  void TearDown() override {
    for (HotkeyCalibrate* page : hpages_) delete page;
    GUI_SS->burnBoardInfo = nullptr;
    delete GUI_SS;
    GUI_SS = nullptr;
    FactoryFixture::TearDown();
  }

  void setBars(int left, int right, int bottom, int type = 0) { factorytest::setHotkeyBars(left, right, bottom, type); }

  // Opened as the production page opens it (its blink timer stopped: the
  // tests repaint it themselves).
  HotkeyCalibrate* open() {
    Pub_EndCalibrate(kComNo);
    HotkeyCalibrate* page = OpenHotkeyCalibratePage();
    page->m_pFlashTimer->stop();
    // Not on screen: only the test's repaints count.
    page->hide();
    hpages_.push_back(page);
    return page;
  }

  // CalibratePoints + 1 samples around (x, y), whose mean is (x, y), then a lift.
  static void touchEnd(HotkeyCalibrate* page, tagPoint p) {
    const int jitter[4][2] = {{0, 0}, {2, 2}, {-2, -2}, {0, 0}};
    for (const auto& j : jitter) page->OnWBClicked(p.x + j[0], p.y + j[1]);
    page->OnWBPenLeftBoard();
  }

  // Repaints until the page has ended (or limit); the count.
  static int repaintsUntilClosed(HotkeyCalibrate* page, int limit = 40) {
    for (int n = 1; n <= limit; ++n) {
      page->grab();
      QCoreApplication::processEvents();
      if (gui_WidgetType == -1) return n;
    }
    return -1;
  }

  int seq_ = -1;
  std::vector<HotkeyCalibrate*> hpages_;
};

// Per frame: the ends the page awaits, in order, and what it computes.
TEST_F(HotkeyCalibratePage, FramesAwaitTheirEndsAndGiveTheFormulasGeometry) {
  const tagPoint L0{1500, 8000}, L1{1500, 56000}, R0{64000, 9000}, R1{64000, 55000}, B0{9000, 64000},
      B1{57000, 64100};
  const struct {
    const char* name;
    int left, right, bottom;
    std::vector<tagPoint> touches;  // in the order touched
    std::vector<int> ends;          // which bar ends they are
  } rows[] = {
      {"left and bottom", 5, 0, 6, {L0, L1, B0, B1}, {0, 1, 4, 5}},
      {"bottom only", 0, 0, 7, {B0, B1}, {4, 5}},
      {"all three", 4, 3, 6, {L0, L1, R0, R1, B0, B1}, {0, 1, 2, 3, 4, 5}},
      {"reversed ends", 5, 4, 6, {L1, L0, R1, R0, B1, B0}, {0, 1, 2, 3, 4, 5}},
      {"right only", 0, 8, 0, {R0, R1}, {2, 3}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    memset(&g_stKeyInfo, 0, sizeof g_stKeyInfo);
    // Values of bars not measured must stay.
    for (int32_t* v = &g_stRealHotkeyInfo.nHeight; v <= &g_stRealHotkeyInfo.nY1B; ++v) *v = 777;
    setBars(r.left, r.right, r.bottom);
    HotkeyCalibrate* page = open();
    EXPECT_EQ(gui_WidgetType, 3);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_CALIBRATING);
    EXPECT_EQ(page->m_nPaintCount, r.ends.front());
    for (size_t i = 0; i < r.touches.size(); ++i) {
      EXPECT_EQ(page->m_nFinished, 0);
      EXPECT_EQ(page->m_nPaintCount, r.ends[i]) << i;
      touchEnd(page, r.touches[i]);
    }
    ASSERT_EQ(page->m_nFinished, 1);
    EXPECT_EQ(page->m_nPaintCount, 7);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
    tagPoint ends[6] = {};
    for (size_t i = 0; i < r.ends.size(); ++i) ends[r.ends[i]] = r.touches[i];
    for (int e = 0; e < 6; ++e) {
      EXPECT_EQ(page->m_BarEnds[e].x, ends[e].x) << e;
      EXPECT_EQ(page->m_BarEnds[e].y, ends[e].y) << e;
      EXPECT_EQ(g_pHotkeyCalibratePoints[e].x, ends[e].x) << e;
    }
    const tagRealHotKeyInfo& got = g_stRealHotkeyInfo;
    auto check = [&](const char* bar, int n, tagPoint F, tagPoint S, bool bottom, const int32_t* v) {
      SCOPED_TRACE(bar);
      if (n == 0) {
        for (int i : {0, 1, 2}) EXPECT_EQ(v[i], 777);
        return;
      }
      const Geo g = expectedBar(F, S, n, bottom);
      EXPECT_EQ(v[0], g.height);
      EXPECT_EQ(v[1], g.width);
      EXPECT_EQ(v[2], g.interval);
    };
    check("left", r.left, ends[0], ends[1], false, &got.nHeight);
    check("right", r.right, ends[2], ends[3], false, &got.nHeightR);
    check("bottom", r.bottom, ends[4], ends[5], true, &got.nHeightB);
    // Every present key's rectangle steps along its bar from the first key.
    auto keys = [&](int first, int n, tagPoint F, tagPoint S, bool bottom) {
      if (n == 0) return;
      const Geo g = expectedBar(F, S, n, bottom);
      const bool forward = bottom ? F.x < S.x : F.y < S.y;
      for (int k = 0; k < n; ++k) {
        const int step = k * ((bottom ? g.width : g.height) + g.interval) * (forward ? 1 : -1);
        const int i = first + k;
        SCOPED_TRACE(i);
        EXPECT_EQ(g_stKeyInfo.X0[i], bottom ? g.x0 + step : g.x0);
        EXPECT_EQ(g_stKeyInfo.X1[i], bottom ? g.x1 + step : g.x1);
        EXPECT_EQ(g_stKeyInfo.Y0[i], bottom ? g.y0 : g.y0 + step);
        EXPECT_EQ(g_stKeyInfo.Y1[i], bottom ? g.y1 : g.y1 + step);
      }
      // Slots past the bar's keys stay empty.
      EXPECT_EQ(g_stKeyInfo.X0[first + n], 0);
    };
    keys(0, r.left, ends[0], ends[1], false);
    keys(50, r.right, ends[2], ends[3], false);
    keys(100, r.bottom, ends[4], ends[5], true);
    Pub_EndCalibrate(kComNo);
  }
}

// An end takes CalibratePoints + 1 samples in the window; a sample outside
// restarts the run at itself; a lift restarts; a sample near the end just
// taken is ignored; the marker fills as samples come.
TEST_F(HotkeyCalibratePage, SamplingRules) {
  setBars(4, 0, 0);
  HotkeyCalibrate* page = open();
  page->OnWBClicked(2000, 8000);
  page->OnWBClicked(2010, 8010);
  page->OnWBClicked(2020, 8020);
  EXPECT_EQ(page->m_nEffectivePoints, 3);
  EXPECT_EQ(page->progressFillWidth(), 60);
  EXPECT_EQ(page->m_nAdjustCount, 0);
  page->OnWBClicked(2030, 8030);  // the fourth: taken at the mean
  EXPECT_EQ(page->m_nAdjustCount, 1);
  EXPECT_EQ(page->m_BarEnds[0].x, 2015);
  EXPECT_EQ(page->m_BarEnds[0].y, 8015);
  // Still on the end just taken (within CalibrateJump 1200): ignored.
  for (int i = 0; i < 6; ++i) page->OnWBClicked(2400, 8400);
  EXPECT_EQ(page->m_nAdjustCount, 1);
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  page->OnWBPenLeftBoard();
  // Outside the window (offset 500): the run restarts at the stray sample.
  page->OnWBClicked(2000, 50000);
  page->OnWBClicked(2000, 50010);
  page->OnWBClicked(2000, 50900);
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  page->OnWBClicked(2000, 50900);
  EXPECT_EQ(page->m_nEffectivePoints, 1);
  EXPECT_EQ(page->progressFillWidth(), 20);
  // A lift restarts.
  page->OnWBPenLeftBoard();
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  EXPECT_EQ(page->m_nPreX, 0);
  for (int i = 0; i < 4; ++i) page->OnWBClicked(2000, 56000);
  EXPECT_EQ(page->m_nFinished, 1);
  EXPECT_EQ(page->m_BarEnds[1].y, 56000);
}

// Without any bar the page ignores samples; with CalibratePoints 0 the
// marker shows full and an end is taken on its first sample.
TEST_F(HotkeyCalibratePage, NoBarsAndZeroCalibratePoints) {
  setBars(0, 0, 0);
  HotkeyCalibrate* page = open();
  for (int i = 0; i < 10; ++i) page->OnWBClicked(2000, 8000);
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  EXPECT_EQ(page->m_nFinished, 0);
  setBars(0, 0, 3);
  g_cPool.m_stConnectInfo[seq_].CalibratePoints = 0;
  page = open();
  EXPECT_EQ(page->progressFillWidth(), 60);
  page->OnWBClicked(9000, 64000);
  EXPECT_EQ(page->m_nAdjustCount, 5);
}

// The production page hears, in order: the table matched to the bars, then
// (after the rectangles) the burn button.
TEST_F(HotkeyCalibratePage, FinishCallsTheProductionPageInOrder) {
  factorytest::ProductionDouble production;
  GUI_SS->burnBoardInfo = &production;
  setBars(0, 0, 3);
  g_stKeyInfo.nSeqNo[0] = 9;  // a stray left key the production page would drop
  HotkeyCalibrate* page = open();
  touchEnd(page, {9000, 64000});
  EXPECT_TRUE(production.calls.empty());
  touchEnd(page, {40000, 64000});
  EXPECT_EQ(production.calls, (std::vector<std::string>{"SetNoDriverRealKeyInfo", "SetButtonStatus(5,true)"}));
}

TEST_F(HotkeyCalibratePage, WithoutProductionPageTheCallsAreSkippedAndLogged) {
  setBars(0, 0, 3);
  HotkeyCalibrate* page = open();
  touchEnd(page, {9000, 64000});
  touchEnd(page, {40000, 64000});
  EXPECT_EQ(page->m_nFinished, 1);
  FlushDebugFile();
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_EQ(tessaly::test::timesLogged(log, "no production page: burn button not enabled"), 1);
  EXPECT_NE(g_stKeyInfo.X0[100], 0);  // the rectangles are computed all the same
}

// A bar with one key has no pitch: unmeasured, its values stay; likewise a
// bar whose first end has x 0. Express code 16 puts its fixed rectangles
// into slots 100..102 whatever was measured.
TEST_F(HotkeyCalibratePage, OneKeyBarAndExpressCode16) {
  for (int32_t* v = &g_stRealHotkeyInfo.nHeight; v <= &g_stRealHotkeyInfo.nY1B; ++v) *v = 555;
  setBars(1, 0, 0);
  g_stKeyInfo.expresskey = 16;
  HotkeyCalibrate::SaveHotkeyCalibrateParm(6, std::vector<tagPoint>{{1500, 8000}, {1500, 9000}, {}, {}, {}, {}}.data());
  EXPECT_EQ(g_stRealHotkeyInfo.nHeight, 555);
  EXPECT_EQ(g_stRealHotkeyInfo.nX0L, 555);
  setBars(3, 0, 0);
  HotkeyCalibrate::SaveHotkeyCalibrateParm(6, std::vector<tagPoint>{{0, 8000}, {1500, 9000}, {}, {}, {}, {}}.data());
  EXPECT_EQ(g_stRealHotkeyInfo.nHeight, 555);
  EXPECT_EQ(HotkeyCalibrate::SetHotkeyBoundInfo(), 0);
  const int fixed[3][4] = {{588, 31757, 14297, 32298}, {18417, 31990, 32158, 32474}, {15452, 31941, 17426, 32442}};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(g_stKeyInfo.X0[100 + j], fixed[j][0]);
    EXPECT_EQ(g_stKeyInfo.Y0[100 + j], fixed[j][1]);
    EXPECT_EQ(g_stKeyInfo.X1[100 + j], fixed[j][2]);
    EXPECT_EQ(g_stKeyInfo.Y1[100 + j], fixed[j][3]);
  }
}

// Escape and the main window's quit end the page after 21 repaints with the
// board back in normal state; a finish after 11, also when Escape comes
// during the success notice.
TEST_F(HotkeyCalibratePage, EndingsByRepaints) {
  const struct {
    const char* name;
    int how;  // 0 Escape, 1 the main window's quit, 2 finish, 3 finish then Escape
    int repaints;
  } rows[] = {{"Escape", 0, 21}, {"quit request", 1, 21}, {"finish", 2, 11}, {"finish, then Escape", 3, 11}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    setBars(0, 0, 3);
    HotkeyCalibrate* page = open();
    if (r.how >= 2) {
      touchEnd(page, {9000, 64000});
      touchEnd(page, {40000, 64000});
    }
    if (r.how == 0 || r.how == 3) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(page, &escape);
    }
    if (r.how == 1) GUI_SS->QuitCalibrate(kComNo);
    GUI_SS->hotkeyCalibrate = page;
    EXPECT_EQ(repaintsUntilClosed(page), r.repaints);
    EXPECT_EQ(gui_WidgetType, -1);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  }
}

// The main window routes points while the flash mode is on, by the
// production page's board type, and lifts while the page is open.
TEST_F(HotkeyCalibratePage, MainWindowRoutesPointsAndLifts) {
  setBars(0, 0, 3, 11);
  HotkeyCalibrate* page = open();
  GUI_SS->GetCalibratePoint(0, 9000, 64000);  // flash mode off: not to this page
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  g_nFlashMode = 1;
  g_nIREMSPECIAL = 0;
  GUI_SS->GetCalibratePoint(1, 9000, 64000);  // composite board: EM points dropped
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  GUI_SS->GetCalibratePoint(0, 9000, 64000);
  EXPECT_EQ(page->m_nEffectivePoints, 1);
  GUI_SS->PenLeftBoard(kComNo);
  EXPECT_EQ(page->m_nEffectivePoints, 0);
}

// Points from a board in calibrate state through the real pipeline and the
// main window's routing: the board's receive thread delivers touches, the
// pipeline posts them through PUB_SS, and lifts arrive as pen-ups.
TEST_F(HotkeyCalibratePage, TouchesThroughThePipelineAndRouting) {
  SetSignalSlot_PubGui();
  setBars(4, 0, 5);
  g_nFlashMode = 1;
  HotkeyCalibrate* page = open();
  pipetest::ReceiveThread board(kComNo);
  auto touch = [&](tagPoint p, int samples) {
    for (int i = 0; i < samples; ++i) board.point(1, pipetest::kContact, p.x, p.y);
  };
  const tagPoint L0{1500, 8000}, L1{1500, 56000}, B0{9000, 64000}, B1{57000, 64100};
  // A lift in the middle of an end restarts its run.
  touch(L0, 2);
  ASSERT_TRUE(waitUntil([&] { return page->m_nEffectivePoints == 2; }));
  board.allPensUp();
  ASSERT_TRUE(waitUntil([&] { return page->m_nEffectivePoints == 0; }));
  const int next[4] = {1, 4, 5, 7};
  int n = 0;
  for (const tagPoint p : {L0, L1, B0, B1}) {
    touch(p, 4);
    ASSERT_TRUE(waitUntil([&] { return page->m_nPaintCount == next[n]; })) << n;
    board.allPensUp();
    ++n;
  }
  EXPECT_EQ(page->m_nFinished, 1);
  const Geo left = expectedBar(L0, L1, 4, false), bottom = expectedBar(B0, B1, 5, true);
  EXPECT_EQ(g_stRealHotkeyInfo.nHeight, left.height);
  EXPECT_EQ(g_stRealHotkeyInfo.nY0L, left.y0);
  EXPECT_EQ(g_stRealHotkeyInfo.nWidthB, bottom.width);
  EXPECT_EQ(g_stRealHotkeyInfo.nX1B, bottom.x1);
  EXPECT_EQ(g_stKeyInfo.Y0[3], left.y0 + 3 * (left.height + left.interval));
  EXPECT_EQ(g_stKeyInfo.X0[104], bottom.x0 + 4 * (bottom.width + bottom.interval));
  board.end();
  QObject::disconnect(&PUB_SS, nullptr, GUI_SS, nullptr);
}

}  // namespace
