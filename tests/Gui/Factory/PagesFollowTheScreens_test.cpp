// The pages and the dialog that hold a part of the screen geometry while they
// are open (the calibration page on its area, the hotkey test page, the two
// factory calibration pages, the screen-assignment dialog) follow every
// change of the screens that the geometry's owner applies. The screens are
// given as data; the offscreen desktop itself never changes.

#include <QComboBox>
#include <QPushButton>
#include <cmath>
#include <vector>

#include "Base/DebugLog.h"
#include "FactoryTestSupport.h"
#include "Gui/Calibration/Calibrate.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/Factory/TestPageRows.h"
#include "Gui/MainWindow.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "support/ScreenLayouts.h"

using caltest::Bars;
using factorytest::pixel;

namespace {

// The window system lists the primary screen first.
tessaly::ScreenLayout screens(std::vector<QRect> rects) { return tessaly::test::screenLayout(0, std::move(rects)); }

// The base fixture's pipeline settings give the screen globals back; the
// count and the primary's index are given back here.
class PagesFollowTheScreens : public factorytest::FactoryFixture {
 protected:
  void TearDown() override {
    for (QWidget* w : owned_) delete w;
    // The desktop as it really is, for the tests that follow.
    Pub_FreshScreenInfo();
    g_nScreenCount = savedCount_;
    g_gui_nPriScreenIndex = savedPrimary_;
    FactoryFixture::TearDown();
  }

  const int savedCount_ = g_nScreenCount;
  const int savedPrimary_ = g_gui_nPriScreenIndex;
  std::vector<QWidget*> owned_;
};

// The centre of a target rectangle against the share of the area it stands
// for (the targets are 20 pixels wide, placed by integer pixels).
void expectTargetAt(const QRect& target, double fx, double fy, const QSize& area, const char* what) {
  EXPECT_NEAR(target.center().x(), fx * area.width(), 2.0) << what;
  EXPECT_NEAR(target.center().y(), fy * area.height(), 2.0) << what;
}

}  // namespace

// An open calibration page lies on its area again after every change and lays
// its targets out for the area's new size, keeping the points taken so far.
TEST_F(PagesFollowTheScreens, TheCalibrationPageStaysOnItsAreaAndKeepsItsPoints) {
  using Area = Calibrate::Area;
  const QRect primary(0, 0, 1280, 1024), left(0, 0, 1024, 768), right(1280, 0, 1024, 768);
  struct Case {
    const char* what;
    Area area;
    std::vector<QRect> before, after;
    QRect expected;
  };
  const Case cases[] = {
      {"main screen grown", Area::MainScreen, {primary}, {QRect(0, 0, 1920, 1200)}, QRect(0, 0, 1920, 1200)},
      {"main screen shrunk", Area::MainScreen, {primary}, {QRect(0, 0, 1024, 768)}, QRect(0, 0, 1024, 768)},
      {"main screen turned", Area::MainScreen, {primary}, {QRect(0, 0, 1024, 1280)}, QRect(0, 0, 1024, 1280)},
      {"a head added left of the main screen", Area::MainScreen, {primary},
       {QRect(1024, 0, 1280, 1024), left}, QRect(1024, 0, 1280, 1024)},
      {"the head left of the main screen grown", Area::MainScreen, {QRect(1024, 0, 1280, 1024), left},
       {QRect(1920, 0, 1280, 1024), QRect(0, 0, 1920, 1200)}, QRect(1920, 0, 1280, 1024)},
      {"sub screen resized", Area::SubScreen, {primary, right}, {primary, QRect(1280, 0, 1920, 1080)},
       QRect(1280, 0, 1920, 1080)},
      {"sub screen gone", Area::SubScreen, {primary, right}, {primary}, primary},
      {"left half of a grown main screen", Area::LeftHalf, {primary}, {QRect(0, 0, 1920, 1200)},
       QRect(0, 0, 960, 1200)},
      {"right half of a main screen that moved", Area::RightHalf, {primary},
       {QRect(1024, 0, 1280, 1024), left}, QRect(1664, 0, 640, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int seq = addBoard(101, 0);
    gui_seqNo = seq;
    g_nFakeCalibrate = 0;
    auto* page = new Calibrate(nullptr);
    pages_.push_back(page);
    page->setWindowFlags(Qt::FramelessWindowHint);
    page->placeOn(c.area);
    page->OnInitDialog();
    tessaly::applyScreenLayout(screens(c.before));
    // The centre target taken.
    for (int i = 0; i < 4; ++i) page->OnWBClicked(30000 + (i % 2) * 30, 30000 - (i % 3) * 20);
    ASSERT_EQ(page->m_nAdjustCount, 1);
    const tagPoint taken = page->m_Pointsbuf[0];

    tessaly::applyScreenLayout(screens(c.after));
    EXPECT_EQ(page->geometry(), c.expected);
    EXPECT_EQ(page->m_nScreenWidth, c.expected.width());
    EXPECT_EQ(page->m_nScreenHeight, c.expected.height());
    expectTargetAt(page->m_rectTarget[0], 0.5, 0.5, c.expected.size(), "centre target");
    expectTargetAt(page->m_rectTarget[3], 31.0 / 32, 1.0 / 32, c.expected.size(), "top-right target");
    expectTargetAt(page->m_rectTarget[7], 1.0 / 32, 31.0 / 32, c.expected.size(), "bottom-left target");
    expectTargetAt(page->m_rectFakeTarget[20], 31.0 / 32, 31.0 / 32, c.expected.size(), "last of 21 targets");
    EXPECT_EQ(page->m_nAdjustCount, 1) << "the points taken stay";
    EXPECT_EQ(page->m_Pointsbuf[0].x, taken.x);
    EXPECT_EQ(page->m_Pointsbuf[0].y, taken.y);

    // An ended page follows nothing.
    page->close();
    const QRect ended = page->geometry();
    tessaly::applyScreenLayout(screens({QRect(0, 0, 800, 600)}));
    EXPECT_EQ(page->geometry(), ended);
    g_cPool.RemoveFromPool(101);
  }
}

// The hotkey test page takes its text place, key sizes and picture from the
// new main screen and draws its grid over it.
TEST_F(PagesFollowTheScreens, TheTestPageLaysItselfOutForTheNewMainScreen) {
  const int seq = addScreenBoard(301, 0, Bars{1, 1, 4, 3, 5});
  calibrate(seq);
  gui_seqNo = seq;
  auto* page = new HotKeyTest(nullptr);
  owned_.push_back(page);
  page->placeOverDesktop();
  page->drawBackDropImage();
  for (const QRect& main : {QRect(0, 0, 1920, 1200), QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 1280),
                            QRect(0, 0, 1600, 1200)}) {
    SCOPED_TRACE(main.width() * 10000 + main.height());
    tessaly::applyScreenLayout(screens({main}));
    const int W = main.width(), H = main.height();
    EXPECT_EQ(page->m_nTextX, W * 3 / 8);
    EXPECT_EQ(page->m_nTextY, H / 8);
    EXPECT_EQ(page->m_nSideKeyHeight, testpage::SideKeyHeight(H, 4, 3));
    EXPECT_EQ(page->m_nLevelKeyWidth, testpage::LevelKeyWidth(W, 5));
    EXPECT_GE(page->image().width(), W);
    EXPECT_GE(page->image().height(), H);
    // The grid of the new screen: its last vertical line is dotted black,
    // the column beside it the backdrop's grey.
    const int x = static_cast<int>(31 * (W / 32.0)), y = static_cast<int>(31 * (H / 32.0));
    int black = 0, beside = 0;
    for (int row = 0; row < H; ++row) {
      black += pixel(page->image(), x, row) == QColor(Qt::black) ? 1 : 0;
      beside += pixel(page->image(), x + 2, row) == QColor(Qt::black) ? 1 : 0;
    }
    EXPECT_GT(black, H / 8) << "vertical line at " << x;
    EXPECT_LT(beside, black / 4);
    int blackRow = 0;
    for (int column = 0; column < W; ++column) blackRow += pixel(page->image(), column, y) == QColor(Qt::black) ? 1 : 0;
    EXPECT_GT(blackRow, W / 8) << "horizontal line at " << y;
  }
}

// The two factory calibration pages lay their targets out for the new main
// screen.
TEST_F(PagesFollowTheScreens, TheFactoryCalibrationPagesLayTheirTargetsOutForTheNewMainScreen) {
  addScreenBoard(301, 0);
  gui_seqNo = 0;
  GUI_SS = new DizuDavidComm;
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "hotkey bars" : "composite board");
    QWidget* page = nullptr;
    auto center = [&]() -> QRect {
      return kind == 0 ? static_cast<HotkeyCalibrate*>(page)->m_rectCenter
                       : static_cast<ComplexBrdCalibrate*>(page)->m_rectCenter;
    };
    auto size = [&]() -> QSize {
      if (kind == 0) {
        auto* p = static_cast<HotkeyCalibrate*>(page);
        return QSize(p->m_nScreenWidth, p->m_nScreenHeight);
      }
      auto* p = static_cast<ComplexBrdCalibrate*>(page);
      return QSize(p->m_nScreenWidth, p->m_nScreenHeight);
    };
    if (kind == 0) {
      page = OpenHotkeyCalibratePage();
    } else {
      page = OpenComplexBrdCalibratePage();
    }
    page->hide();
    for (const QRect& main : {QRect(0, 0, 1920, 1200), QRect(0, 0, 1024, 1280)}) {
      tessaly::applyScreenLayout(screens({main}));
      EXPECT_EQ(size(), main.size());
      EXPECT_EQ(center(), QRect(static_cast<int>((main.width() - 20.0) / 2),
                                static_cast<int>((main.height() - 20.0) / 2), 20, 20));
    }
    if (kind == 1) {
      auto* p = static_cast<ComplexBrdCalibrate*>(page);
      // The bottom-right target of the 1024 x 1280 screen.
      EXPECT_EQ(p->m_rectTarget[2].center().x(), 1024 * 31 / 32 - 1);
      EXPECT_EQ(p->m_rectTarget[2].center().y(), 1280 * 31 / 32 - 1);
    }
    delete page;
  }
  GUI_SS->burnBoardInfo = nullptr;
  delete GUI_SS;
  GUI_SS = nullptr;
}

// The screen-assignment dialog names each screen with its new size, and
// offers the sub screen only while there is one.
TEST_F(PagesFollowTheScreens, TheScreenDialogNamesTheScreensAsTheyAreNow) {
  const int seq = addBoard(101, 0, {}, WIRE_COM, "B-1");
  GUI_SS = new DizuDavidComm;
  tessaly::applyScreenLayout(screens({QRect(0, 0, 1280, 1024)}));
  auto* dialog = new SetScreen(nullptr);
  GUI_SS->setScreen = dialog;
  g_nScreenCount = 1;
  ASSERT_EQ(dialog->OnInitDialog(), 1);
  struct Step {
    std::vector<QRect> rects;
    QStringList items;
  };
  const Step steps[] = {
      {{QRect(0, 0, 1920, 1200)}, {ScreenSizeText(1920, 1200)}},
      {{QRect(1024, 0, 1920, 1200), QRect(0, 0, 1024, 768)}, {ScreenSizeText(1920, 1200), ScreenSizeText(1024, 768)}},
      {{QRect(1280, 0, 1920, 1200), QRect(0, 0, 1280, 1024)}, {ScreenSizeText(1920, 1200), ScreenSizeText(1280, 1024)}},
      {{QRect(0, 0, 1024, 1280)}, {ScreenSizeText(1024, 1280)}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.items.join(" | ").toStdString());
    tessaly::applyScreenLayout(screens(step.rects));
    QCoreApplication::sendPostedEvents(dialog);
    QComboBox* combo = dialog->m_pScreenCombo[seq];
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), step.items.size());
    for (int i = 0; i < combo->count(); ++i)
      EXPECT_TRUE(combo->itemText(i).endsWith(step.items[i])) << combo->itemText(i).toStdString();
  }
  delete dialog;
  GUI_SS->setScreen = nullptr;
  delete GUI_SS;
  GUI_SS = nullptr;
}

// Wherever the main screen begins (the primary head right of another), a
// board or a page given the main screen lies at its origin, not at (0, 0):
// the screen dialog's choice, its calibration, the tray's entry that
// calibrates every board, and the halves of the main screen.
TEST_F(PagesFollowTheScreens, TheMainScreenIsGivenAtItsOrigin) {
  const QRect primary(1024, 0, 1280, 1024), left(0, 0, 1024, 768);
  enum class Entry { DialogChoice, DialogCalibration, EveryBoard, LeftHalf, RightHalf };
  struct Case {
    const char* what;
    Entry entry;
    QRect page;  // empty: no page opens
  };
  const Case cases[] = {
      {"main screen chosen in the dialog", Entry::DialogChoice, QRect()},
      {"calibration from the dialog", Entry::DialogCalibration, primary},
      {"every board calibrated together", Entry::EveryBoard, primary},
      {"left half", Entry::LeftHalf, QRect(1024, 0, 640, 1024)},
      {"right half", Entry::RightHalf, QRect(1664, 0, 640, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int seq = addBoard(101, 0, {}, WIRE_COM, "B-1");
    GUI_SS = new DizuDavidComm;
    tessaly::applyScreenLayout(screens({primary, left}));
    // The board first on the other head.
    Pub_SetScreenParm(101, left.width(), left.height(), left.x(), left.y());
    FlushDebugFile();
    const int logFrom = root_.readFile("log/debug_pub.txt").size();
    SetScreen* dialog = nullptr;
    switch (c.entry) {
      case Entry::DialogChoice:
      case Entry::DialogCalibration:
        dialog = new SetScreen(nullptr);
        GUI_SS->setScreen = dialog;
        g_nScreenCount = 2;
        ASSERT_EQ(dialog->OnInitDialog(), 1);
        dialog->m_pScreenCombo[seq]->setCurrentIndex(1);
        dialog->m_pScreenCombo[seq]->setCurrentIndex(0);
        if (c.entry == Entry::DialogCalibration) dialog->m_pCalibrateBtn[seq]->click();
        break;
      case Entry::EveryBoard:
        GUI_SS->DealWithNoDriverCalibrate();
        break;
      case Entry::LeftHalf:
      case Entry::RightHalf:
        g_nDualMode = 3;
        if (c.entry == Entry::LeftHalf) {
          GUI_SS->DealWithLeftCalibrate();
        } else {
          GUI_SS->DealWithRightCalibrate();
        }
        g_nDualMode = 0;
        break;
    }
    if (c.entry != Entry::LeftHalf && c.entry != Entry::RightHalf) {
      // The last rectangle given to the board (a page that opens reads the
      // offscreen desktop afterwards).
      QString last;
      FlushDebugFile();
      const QString log = QString::fromLocal8Bit(root_.readFile("log/debug_pub.txt").mid(logFrom));
      for (const QString& line : log.split('\n'))
        if (line.contains("Pub_SetScreenParm(seqNo=") && line.contains("comNo=101)"))
          last = line.mid(line.indexOf("comNo=101)") + 10);
      EXPECT_EQ(last.toStdString(), "(1280, 1024)(1024, 0)");
    }
    if (!c.page.isEmpty()) {
      ASSERT_NE(GUI_SS->calibrate, nullptr);
      pages_.push_back(GUI_SS->calibrate);
      EXPECT_EQ(GUI_SS->calibrate->geometry(), c.page);
      GUI_SS->calibrate->close();
      GUI_SS->calibrate = nullptr;
    }
    delete dialog;
    GUI_SS->setScreen = nullptr;
    delete GUI_SS;
    GUI_SS = nullptr;
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) g_cPool.m_stConnectInfo[i].comStatus = BOARD_STATUS_NORMAL;
    g_cPool.RemoveFromPool(101);
    memset(g_stBoardScr, 0, sizeof g_stBoardScr);
  }
}
