// The calibration page on the offscreen platform: its four target sequences
// over the hotkey-bar layouts, the step backs, the averaging of a sample run,
// and the repaint counts that end the page.

#include <QKeyEvent>
#include <QPixmap>
#include <QSettings>
#include <string>

#include "CalibrationTestSupport.h"
#include "Com/Hid/DeviceRequests.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Base/DebugLog.h"
#include <QThread>
#include <atomic>
#include "Base/Runtime.h"
#include "support/Wait.h"

using caltest::Bars;
using caltest::CalibrationFixture;

namespace {

// The k-th accepted point (1-based) of a test: distinct and far apart.
tagPoint nth(int k) { return {1000 * k + 7, 500 * k + 3}; }

class CalibratePageTest : public CalibrationFixture {};

struct SequenceCase {
  const char* name;
  int boardType;
  Bars bars;
  int hotkeyFlag;
  int needExtra;
  std::vector<int> paints;  // m_nPaintCount after each accepted point
  int finalPaint;
  // Which fed point (1-based) each calibration index holds; 0 for (0, 0).
  std::vector<int> pointOf;
};

TEST_F(CalibratePageTest, NormalSequenceOverTheBarLayouts) {
  const std::vector<int> screen = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const SequenceCase cases[] = {
      {"no bars", 0, {}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"left bar", 0, {2, 1, 2, 0, 0}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 0, 0}},
      {"right bar", 0, {2, 1, 0, 2, 0}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 10, 11, 0, 0, 0, 0}},
      {"bottom bar", 0, {2, 1, 0, 0, 2}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 10, 11, 0, 0}},
      {"all bars", 0, {2, 1, 2, 2, 2}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0}},
      {"hotkey flag 0", 0, {2, 1, 2, 2, 2}, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      // The check passes but no bar has keys: nothing to show, the sequence
      // completes after the screen targets.
      {"check passes, no bars", 0, {2, 1, 0, 0, 0}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"extra points", 3, {}, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18}, 18,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 10, 11}},
      {"middle hotkeys, left bar", 2, {3, 1, 2, 0, 0}, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 17, 18, 20}, 20,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 12, 13}},
  };
  int comNo = 101;
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_strForceKey.hotkeyFlag = c.hotkeyFlag;
    g_nNeedExtraPoints = c.needExtra;
    const int seq = addBoard(comNo++, c.boardType, c.bars);
    Calibrate* page = openPage(seq, 0);
    EXPECT_EQ(page->m_nPaintCount, 0);
    std::vector<int> paints;
    for (std::size_t k = 1; k <= c.paints.size(); ++k) {
      EXPECT_EQ(page->m_nCalibrateOK, 0) << "complete before point " << k;
      page->GotoNextPoint(nth(static_cast<int>(k)).x, nth(static_cast<int>(k)).y);
      paints.push_back(page->m_nPaintCount);
    }
    EXPECT_EQ(paints, c.paints);
    EXPECT_EQ(page->m_nCalibrateOK, 1);
    EXPECT_EQ(page->m_nPaintCount, c.finalPaint);
    for (int i = 0; i < 17; ++i) {
      const tagPoint expected = c.pointOf[i] == 0 ? tagPoint{0, 0} : nth(c.pointOf[i]);
      EXPECT_EQ(page->m_Pointsbuf[i].x, expected.x) << "index " << i;
      EXPECT_EQ(page->m_Pointsbuf[i].y, expected.y) << "index " << i;
    }
    g_cPool.RemoveFromPool(comNo - 1);
  }
}

TEST_F(CalibratePageTest, StepBacks) {
  struct Case {
    const char* name;
    int boardType;
    Bars bars;
    int needExtra;
    int pointsBefore;
    int adjust, paint;  // after one Backspace
  };
  const Case cases[] = {
      {"before any point", 0, {}, 0, 0, 0, 0},
      {"screen target", 0, {}, 0, 3, 2, 2},
      {"first right target, no left keys", 0, {2, 1, 0, 2, 0}, 0, 9, 8, 8},
      {"same, extra points", 3, {2, 1, 0, 2, 0}, 1, 11, 10, 10},
      {"first left target", 0, {2, 1, 2, 0, 0}, 0, 9, 8, 8},
      {"first bottom target with right keys", 0, {2, 1, 2, 2, 2}, 0, 13, 14, 14},
      {"first bottom target without right keys", 0, {2, 1, 2, 0, 2}, 0, 11, 12, 12},
      {"first bottom target, no left or right keys", 0, {2, 1, 0, 0, 2}, 0, 9, 12, 12},
  };
  g_strForceKey.hotkeyFlag = 1;
  int comNo = 101;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_nNeedExtraPoints = c.needExtra;
    Calibrate* page = openPage(addBoard(comNo++, c.boardType, c.bars), 0);
    for (int k = 1; k <= c.pointsBefore; ++k) page->GotoNextPoint(nth(k).x, nth(k).y);
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &backspace);
    EXPECT_EQ(page->m_nAdjustCount, c.adjust);
    EXPECT_EQ(page->m_nPaintCount, c.paint);
    // The entry below the one the last acceptance pushed: two accepted
    // points back, (65535, 65535) before the second, (0, 0) at the bottom.
    const tagPoint before = c.pointsBefore >= 3   ? nth(c.pointsBefore - 2)
                            : c.pointsBefore == 2 ? tagPoint{0xFFFF, 0xFFFF}
                                                  : tagPoint{0, 0};
    EXPECT_EQ(page->m_nOldX, before.x);
    EXPECT_EQ(page->m_nOldY, before.y);
    g_cPool.RemoveFromPool(comNo - 1);
  }
}

// Step backs from the first left-bar target of the extra-points variant
// return three targets while taking back one stack entry: twenty cycles in a
// row keep the stack within its 18 entries and the sequence where it was.
TEST_F(CalibratePageTest, TwentyExtraPointStepBacksInARowStayWithinTheStack) {
  g_strForceKey.hotkeyFlag = 1;
  g_nNeedExtraPoints = 1;
  Calibrate* page = openPage(addBoard(101, 3, {2, 1, 2, 0, 0}), 0);
  for (int k = 1; k <= 11; ++k) page->GotoNextPoint(nth(k).x, nth(k).y);
  ASSERT_EQ(page->m_nPaintCount, 11);
  for (int cycle = 0; cycle < 20; ++cycle) {
    page->GotoPrePoint();
    ASSERT_EQ(page->m_nAdjustCount, 8);
    for (int k = 9; k <= 11; ++k) page->GotoNextPoint(nth(k).x + cycle, nth(k).y);
    ASSERT_LE(page->m_nPrePointTop, 17) << "cycle " << cycle;
    ASSERT_EQ(page->m_nAdjustCount, 11);
    ASSERT_EQ(page->m_nPaintCount, 11);
  }
  // The stack still gives back the points of the last cycle.
  page->GotoPrePoint();
  EXPECT_EQ(page->m_nOldX, nth(9).x + 19);
}

TEST_F(CalibratePageTest, FourTargetSequenceDerivesTheEdgesAndTheCentre) {
  g_strForceKey.hotkeyFlag = 1;
  Calibrate* page = openPage(addBoard(101, 0), 2);
  EXPECT_EQ(page->m_nPaintCount, 1);
  const tagPoint corners[4] = {{100, 100}, {900, 100}, {900, 701}, {100, 701}};
  const int paints[4] = {3, 5, 7, 18};
  for (int k = 0; k < 4; ++k) {
    page->Fake4GotoNextPoint(corners[k].x, corners[k].y);
    EXPECT_EQ(page->m_nPaintCount, paints[k]);
  }
  ASSERT_EQ(page->m_nCalibrateOK, 1);
  const tagPoint expected[9] = {{500, 400}, {100, 100}, {500, 100}, {900, 100}, {900, 400},
                                {900, 701}, {500, 701}, {100, 701}, {100, 400}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(page->m_Pointsbuf[i].x, expected[i].x) << i;
    EXPECT_EQ(page->m_Pointsbuf[i].y, expected[i].y) << i;
  }
  // With left keys the fourth corner leads to the left bar; Backspace there
  // goes back to the fourth corner.
  Calibrate* bars = openPage(addBoard(102, 0, {2, 1, 2, 0, 0}), 2);
  for (int k = 0; k < 4; ++k) bars->Fake4GotoNextPoint(corners[k].x, corners[k].y);
  EXPECT_EQ(bars->m_nPaintCount, 11);
  bars->Fake4GotoPrePoint();
  EXPECT_EQ(bars->m_nAdjustCount, 3);
  EXPECT_EQ(bars->m_nPaintCount, 7);
}

TEST_F(CalibratePageTest, TwentyOneTargetSequence) {
  g_strForceKey.hotkeyFlag = 1;
  Calibrate* page = openPage(addBoard(101, 0), 1);
  for (int k = 1; k <= 21; ++k) {
    EXPECT_EQ(page->m_nCalibrateOK, 0);
    page->FakeGotoNextPoint(nth(k).x, nth(k).y);
  }
  EXPECT_EQ(page->m_nCalibrateOK, 1);
  EXPECT_EQ(page->m_nPaintCount, 28);
  // The nine points where the normal layout has its targets.
  const int stepOf[9] = {11, 1, 3, 5, 12, 21, 19, 17, 10};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(page->m_Pointsbuf[i].x, nth(stepOf[i]).x) << i;
  for (int k = 1; k <= 21; ++k) EXPECT_EQ(page->m_FakePointsbuf[k - 1].x, nth(k).x);

  // With left keys: Backspace right after the 21st point returns to target
  // 20 and clears the point kept for it.
  Calibrate* bars = openPage(addBoard(102, 0, {2, 1, 2, 0, 0}), 1);
  for (int k = 1; k <= 21; ++k) bars->FakeGotoNextPoint(nth(k).x, nth(k).y);
  ASSERT_EQ(bars->m_nPaintCount, 21);
  bars->FakeGotoPrePoint();
  EXPECT_EQ(bars->m_nAdjustCount, 20);
  EXPECT_EQ(bars->m_nPaintCount, 20);
  EXPECT_EQ(bars->m_FakePointsbuf[20].x, 0);
}

TEST_F(CalibratePageTest, CustomerBoardTakesTheColumnsInOrderAndHasNoStepBack) {
  g_nManufacture = 22;
  g_strForceKey.hotkeyFlag = 1;
  Calibrate* page = openPage(addBoard(101, 0), 0);
  EXPECT_EQ(page->m_nPaintCount, 1);
  const int paints[9] = {8, 7, 2, 0, 6, 3, 4, 5, 18};
  const int index[9] = {1, 8, 7, 2, 0, 6, 3, 4, 5};
  for (int k = 1; k <= 9; ++k) {
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &backspace);  // does nothing
    page->OnWBClicked(0, 0);                        // x 0 opens no run: nothing
    page->OstrabelBoardGotoNextPoint(nth(k).x, nth(k).y);
    EXPECT_EQ(page->m_nPaintCount, paints[k - 1]);
    EXPECT_EQ(page->m_Pointsbuf[index[k - 1]].x, nth(k).x);
  }
  EXPECT_EQ(page->m_nCalibrateOK, 1);
}

// After its screen targets every sequence without middle hotkeys walks the
// hotkey bars alike: the same targets in the same order (the 21-target
// sequence paints them ten steps on), the same bar points kept.
TEST_F(CalibratePageTest, EverySequenceWalksTheBarsAlike) {
  g_strForceKey.hotkeyFlag = 1;
  struct Run {
    const char* name;
    int manufacture, mode, screenTargets, paintOffset;
    void (Calibrate::*next)(int, int);
  };
  const Run runs[] = {{"normal", 0, 0, 9, 0, &Calibrate::GotoNextPoint},
                      {"customer board", 22, 0, 9, 0, &Calibrate::OstrabelBoardGotoNextPoint},
                      {"21 targets", 0, 1, 21, 10, &Calibrate::FakeGotoNextPoint},
                      {"4 targets", 0, 2, 4, 0, &Calibrate::Fake4GotoNextPoint}};
  std::vector<int> reference;
  int comNo = 120;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    g_nManufacture = run.manufacture;
    Calibrate* page = openPage(addBoard(comNo++, 0, {2, 1, 2, 2, 2}), run.mode);
    for (int k = 1; k <= run.screenTargets; ++k) (page->*run.next)(nth(k).x, nth(k).y);
    std::vector<int> paints{page->m_nPaintCount - run.paintOffset};
    for (int j = 0; j < 10 && page->m_nCalibrateOK == 0; ++j) {
      (page->*run.next)(3000 + j, 2000 + j);
      paints.push_back(page->m_nPaintCount - run.paintOffset);
    }
    EXPECT_EQ(page->m_nCalibrateOK, 1);
    paints.push_back(page->m_Pointsbuf[13].x);
    paints.push_back(page->m_Pointsbuf[14].x);
    if (reference.empty()) {
      reference = paints;
    } else {
      EXPECT_EQ(paints, reference);
    }
  }
  g_nManufacture = 0;
}

// A run of CalibratePoints + 1 samples within the offset square makes a
// target; a stray sample restarts the run, a touch at the point just taken
// is ignored, and a lift discards the run.
TEST_F(CalibratePageTest, SampleRuns) {
  Calibrate* page = openPage(addBoard(101, 0), 0);
  auto samples = [page](int x, int y, int n) {
    for (int i = 0; i < n; ++i) page->OnWBClicked(x + (i % 2) * 30, y - (i % 3) * 20);
  };
  samples(10000, 10000, 3);
  EXPECT_EQ(page->m_nAdjustCount, 0);
  EXPECT_TRUE(page->m_bShowProgress);
  samples(10000, 10000, 1);
  ASSERT_EQ(page->m_nAdjustCount, 1);
  // The mean of (10000, 10000), (10030, 9980), (10000, 9960), (10030, 10000).
  EXPECT_EQ(page->m_Pointsbuf[0].x, 10007);
  EXPECT_EQ(page->m_Pointsbuf[0].y, 9985);

  // The pen stays on the target just taken: ignored however long.
  samples(10010, 10010, 20);
  EXPECT_EQ(page->m_nAdjustCount, 1);

  // A stray sample outside the offset square discards the run.
  samples(30000, 20000, 3);
  page->OnWBClicked(30600, 20000);
  EXPECT_EQ(page->m_nEffectivePoints, 0);
  samples(30000, 20000, 3);
  EXPECT_EQ(page->m_nAdjustCount, 1);
  samples(30000, 20000, 1);
  EXPECT_EQ(page->m_nAdjustCount, 2);

  // A lift discards the run.
  samples(50000, 20000, 3);
  page->OnWBPenLeftBoard();
  samples(50000, 20000, 3);
  EXPECT_EQ(page->m_nAdjustCount, 2);
  samples(50000, 20000, 1);
  EXPECT_EQ(page->m_nAdjustCount, 3);
}

TEST_F(CalibratePageTest, ProgressFillFollowsTheRunAndIsFullForOneSampleTargets) {
  const int seq = addBoard(101, 0);
  Calibrate* page = openPage(seq, 0);
  page->OnWBClicked(20000, 20000);
  page->OnWBClicked(20000, 20000);
  EXPECT_EQ(page->progressFillWidth(), 40);  // 2 of 3 samples of 60 pixels
  g_cPool.m_stConnectInfo[seq].CalibratePoints = 0;
  EXPECT_EQ(page->progressFillWidth(), 60);
}

// ---- the end of the page, by repaints ----

// The page's clock, moved by the tests: each repaint is one blink period.
std::atomic<int> g_pageClock{100000};
int pageClock() { return g_pageClock.load(); }

class CalibratePageEndTest : public CalibrationFixture {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    tessaly::setClockForTesting(pageClock);
  }
  void TearDown() override {
    tessaly::setClockForTesting(nullptr);
    CalibrationFixture::TearDown();
  }
  // One repaint, then the events it queued (and the save's 1 ms timer).
  // The page is not shown, so only these repaints count; the clock moves on
  // by one blink period.
  static void repaint(Calibrate* page) {
    g_pageClock += 50;
    page->grab();
    QCoreApplication::processEvents();
    QThread::usleep(1500);
    QCoreApplication::processEvents();
  }
  int repaintsUntilEnded(Calibrate* page, int limit = 120) {
    for (int n = 1; n <= limit; ++n) {
      repaint(page);
      if (page->ended()) return n;
    }
    return -1;
  }
  Calibrate* completedPage(int seq) {
    Calibrate* page = openPage(seq, 0);
    EXPECT_EQ(Pub_StartCalibrate(g_cPool.m_stConnectInfo[seq].comNo), 0);
    page->StartFlash();
    page->m_pFlashTimer->stop();  // the test repaints
    for (int k = 1; k <= 9; ++k) page->GotoNextPoint(nth(k).x * 3, nth(k).y * 5);
    EXPECT_EQ(page->m_nCalibrateOK, 1);
    return page;
  }
};

TEST_F(CalibratePageEndTest, NonHidPageEndsAfterElevenRepaintsWithItsCalibrationStored) {
  g_strForceKey.hotkeyFlag = 1;
  const int seq = addBoard(101, 0);
  Calibrate* page = completedPage(seq);
  EXPECT_EQ(repaintsUntilEnded(page), 11);
  EXPECT_FALSE(page->isVisible());
  EXPECT_EQ(gui_WidgetType, -1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_NORMAL);
  QSettings file(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(file.value("PointInfo0/px1").toInt(), nth(2).x * 3);
  EXPECT_EQ(file.value("PointInfo0/py8").toInt(), nth(9).y * 5);
  EXPECT_EQ(file.value("COMMON/threshold").toInt(), 400);
  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
  EXPECT_EQ(cal.CalPoints[0].x, nth(1).x * 3);
}

// A HID page stays while the flash write runs and ends once it is over,
// whether it succeeded or failed (a failed write ends in -1, never 0).
TEST_F(CalibratePageEndTest, HidPageEndsWhenTheFlashWriteIsOverFailedOrNot) {
  for (int outcome : {0, -1}) {
    SCOPED_TRACE(outcome);
    const int seq = addBoard(601 + (outcome == 0 ? 0 : 1), 0, {}, WIRE_HID);
    g_cPool.m_stConnectInfo[seq].FlashUsedTimes = 3;
    Calibrate* page = completedPage(seq);
    for (int n = 0; n < 40; ++n) repaint(page);
    ASSERT_FALSE(page->ended()) << "ended while the write was queued";
    ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq), 1);
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, outcome, __ATOMIC_RELEASE);
    // Counted in repaints, the page's clock: a failure stays 3 s of it
    // (60 repaints) once shown; beyond that the end takes a few repaints.
    const int failureShown = outcome == 0 ? 0 : 3000 / 50;
    const int repaints = repaintsUntilEnded(page, failureShown + 4);
    EXPECT_NE(repaints, -1) << "the page did not end within " << failureShown + 4 << " repaints of the write's end";
  }
}

// A board whose flash takes no more saves: the save is a failed one (level-3
// line, text 738), the page ends, and mapping and file hold the calibration.
TEST_F(CalibratePageEndTest, ARefusedFlashSaveIsShownAsFailed) {
  const int seq = addBoard(601, 0, {}, WIRE_HID);
  g_cPool.m_stConnectInfo[seq].FlashUsedTimes = 80;
  Calibrate* page = completedPage(seq);
  const int n = repaintsUntilEnded(page);
  // The save runs after the first repaint; the second shows the failure,
  // which stays for 3 s of the clock: sixty repaints more.
  EXPECT_EQ(n, 62);
  EXPECT_EQ(page->m_nFlashSaveStatus, -1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nCalSaveState, 0);
  FlushDebugFile();
  const QString log = QString::fromUtf8(root_.readFile("log/debug_gui.txt"));
  EXPECT_TRUE(log.contains("save CalibrateInfo to Flash Error: the board refused the save"));
  QSettings file(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(file.value("PointInfo0/px0").toInt(), nth(1).x * 3);
}

// A flash write that fails while the board is unplugged: the failure is
// read as soon as the write is over and stays on the page for 3 s of the
// clock, although the board's loss would end the page after 21 repaints.
TEST_F(CalibratePageEndTest, AFlashSaveFailingDuringAReplugStaysReadable) {
  const int seq = addBoard(601, 0, {}, WIRE_HID);
  g_cPool.m_stConnectInfo[seq].FlashUsedTimes = 3;
  Calibrate* page = completedPage(seq);
  for (int n = 0; n < 30; ++n) repaint(page);
  ASSERT_FALSE(page->ended());
  ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Status(seq), 1);
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, -1, __ATOMIC_RELEASE);
  page->SetBoardConnectStatus(0);
  auto failureShown = [page] {
    for (const Calibrate::DrawnText& t : page->drawnTexts()) {
      if (t.text == GetLocalStr(738)) return true;
    }
    return false;
  };
  int shownAt = -1;
  for (int n = 0; n < 5 && shownAt < 0; ++n) {
    repaint(page);
    if (failureShown()) shownAt = g_pageClock.load();
  }
  ASSERT_GE(shownAt, 0) << "the failure was never shown";
  EXPECT_EQ(page->m_nFlashSaveStatus, -1);
  while (!page->ended()) {
    ASSERT_TRUE(failureShown()) << "the failure went after " << g_pageClock.load() - shownAt << " ms";
    repaint(page);
    ASSERT_LT(g_pageClock.load() - shownAt, 10000) << "the page never ended";
  }
  EXPECT_GE(g_pageClock.load() - shownAt, 3000);
  EXPECT_LE(g_pageClock.load() - shownAt, 3100);
}

TEST_F(CalibratePageEndTest, QuitAndDisconnectEndAfterTwentyOneRepaintsWithoutSaving) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "quit" : "disconnect");
    const int seq = addBoard(101 + which, 0);
    Calibrate* page = openPage(seq, 0);
    ASSERT_EQ(Pub_StartCalibrate(101 + which), 0);
    page->GotoNextPoint(1000, 1000);
    if (which == 0) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(page, &esc);
    } else {
      page->SetBoardConnectStatus(0);
    }
    EXPECT_EQ(repaintsUntilEnded(page), 21);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_NORMAL);
    EXPECT_FALSE(QFile::exists(settingsFile()));
  }
}

// A page closed by something else than its end steps still takes the board
// out of calibrate state.
TEST_F(CalibratePageEndTest, APageClosedFromOutsideEndsCalibrateState) {
  const int seq = addBoard(101, 0);
  Calibrate* page = openPage(seq, 0);
  ASSERT_EQ(Pub_StartCalibrate(101), 0);
  page->show();
  page->close();
  EXPECT_TRUE(page->ended());
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_NORMAL);
  EXPECT_EQ(gui_WidgetType, -1);
}

// The threshold a pressure board's calibration computes is in the file once
// the page has ended.
TEST_F(CalibratePageEndTest, APressureBoardsNewThresholdReachesTheFile) {
  const int seq = addBoard(101, 2);
  Calibrate* page = completedPage(seq);
  g_nPSTotolPoints = 200;
  g_nPSTotalValue = 200 * 777;
  ASSERT_EQ(repaintsUntilEnded(page), 11);
  EXPECT_EQ(g_nThreshold, 777);
  QSettings file(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(file.value("COMMON/threshold").toInt(), 777);
}

// Every path the picture choice can give loads, or falls back.
TEST_F(CalibratePageTest, HotkeyPicturePathsByLayout) {
  struct Case {
    int expressKey, manufacture;
    Bars bars;
    const char* basic;
    const char* leftUp;
  };
  const Case cases[] = {
      {2, 14, {2, 1, 2, 0, 0}, "DellacorLeft.png", "DellacorLeftLUp.png"},
      {2, 1, {2, 1, 0, 2, 0}, "FennickRight.png", ""},
      {6, 12, {6, 1, 2, 2, 0}, "GorrelAll.png", "GorrelAllLUp.png"},
      {6, 1, {6, 1, 0, 0, 2}, "Velmora15All.png", "Velmora15AllLUp.png"},
      {13, 1, {13, 1, 2, 0, 0}, "MirrandAll.png", "MirrandAllLUp.png"},
      {9, 1, {9, 1, 0, 0, 2}, "Caddow.png", ""},
      {104, 1, {104, 1, 2, 2, 2}, "Tobbit.png", "TobbitLUp.png"},
      {7, 1, {7, 1, 2, 2, 2}, "", ""},
  };
  int comNo = 101;
  for (const Case& c : cases) {
    g_nManufacture = c.manufacture;
    Bars bars = c.bars;
    bars.expressKey = c.expressKey;
    Calibrate* page = openPage(addBoard(comNo++, 0, bars), 0);
    EXPECT_EQ(page->m_szCalBasicPic, QString(":/images/hotkey/") + c.basic) << c.expressKey;
    EXPECT_EQ(page->m_szCalLUpPic, QString(":/images/hotkey/") + c.leftUp) << c.expressKey;
    g_cPool.RemoveFromPool(comNo - 1);
  }
}

// Every picture the choice can give, for every layout and bar combination,
// loads from the resources; so does every built-in fallback.
TEST_F(CalibratePageTest, EveryChosenPictureLoads) {
  const int layouts[] = {2, 3, 4, 6, 9, 13, 18, 104};
  const Bars combos[] = {{0, 1, 2, 0, 0}, {0, 1, 0, 2, 0}, {0, 1, 0, 0, 2}, {0, 1, 2, 2, 2}};
  int checked = 0;
  for (int manufacture : {1, 12, 14}) {
    g_nManufacture = manufacture;
    for (int layout : layouts) {
      for (Bars bars : combos) {
        bars.expressKey = layout;
        Calibrate* page = openPage(addBoard(101, 0, bars), 0);
        for (const QString* path : {&page->m_szCalBasicPic, &page->m_szCalLUpPic, &page->m_szCalLDownPic,
                                    &page->m_szCalRUpPic, &page->m_szCalRDownPic, &page->m_szCalBLeftPic,
                                    &page->m_szCalBRightPic}) {
          if (*path == ":/images/hotkey/") continue;  // left to the built-in picture
          QPixmap picture;
          EXPECT_TRUE(picture.load(*path)) << path->toStdString();
          ++checked;
        }
        g_cPool.RemoveFromPool(101);
      }
    }
  }
  EXPECT_GT(checked, 100);
  for (const char* builtIn : {":/images/basicCal.png", ":/images/calLUp.png", ":/images/calLDown.png",
                              ":/images/calRUp.png", ":/images/calRDown.png", ":/images/calBottomL.png",
                              ":/images/calBottomR.png"}) {
    QPixmap picture;
    ASSERT_TRUE(picture.load(builtIn)) << builtIn;
    EXPECT_EQ(picture.size(), QSize(363, 267)) << builtIn;
  }
  QPixmap centre;
  ASSERT_TRUE(centre.load(":/images/centerHotkey.png"));
  EXPECT_EQ(centre.size(), QSize(148, 100));
}

}  // namespace
