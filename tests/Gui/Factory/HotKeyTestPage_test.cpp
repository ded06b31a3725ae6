// The hotkey test page offscreen: its backdrop, bars, key presses, points
// and pen lifts in its picture, its keys, and the main window's test entry
// and routing.

#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>

#include "Base/DebugLog.h"
#include "FactoryTestSupport.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/TestPageRows.h"
#include "Gui/ClassInstance.h"
#include "Gui/MainWindow.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "support/LanguageScreens.h"

using caltest::Bars;
using factorytest::pixel;

namespace {

const QColor kBackdrop(100, 100, 100), kPlum(221, 160, 221), kRed(255, 0, 0), kBox(128, 128, 128);

class HotKeyTestPage : public factorytest::FactoryFixture {
 protected:
  void TearDown() override {
    for (HotKeyTest* page : testPages_) delete page;
    FactoryFixture::TearDown();
  }

  HotKeyTest* openPage() {
    auto* page = new HotKeyTest(nullptr);
    page->resize(g_nMainScreenX, g_nMainScreenY);
    page->drawBackDropImage();
    testPages_.push_back(page);
    return page;
  }

  int W() const { return g_nMainScreenX; }
  int H() const { return g_nMainScreenY; }

  // The grey box of a text row whose baseline is y: just below the baseline
  // at the row's left edge, where no glyph reaches.
  static bool boxAt(HotKeyTest* page, int y) { return pixel(page->image(), page->m_nTextX + 2, y + 3) == kBox; }

  std::vector<HotKeyTest*> testPages_;
};

TEST_F(HotKeyTestPage, BackdropGridAndBarsAtTheirRectangles) {
  const int seq = addScreenBoard(301, 0, Bars{1, 1, 4, 3, 5});
  calibrate(seq);
  gui_seqNo = seq;
  HotKeyTest* page = openPage();
  EXPECT_EQ(gui_WidgetType, 2);
  EXPECT_EQ(page->m_nCalibrated, 1);
  const QImage& img = page->image();
  // Grey between the grid lines, black dots on them.
  EXPECT_EQ(pixel(img, W() / 64, H() * 3 / 64), kBackdrop);
  auto blackInColumn = [&](int x) {
    int black = 0;
    for (int y = 0; y < H(); ++y) black += pixel(img, x, y) == QColor(Qt::black) ? 1 : 0;
    return black;
  };
  auto blackInRow = [&](int y) {
    int black = 0;
    for (int x = 0; x < W(); ++x) black += pixel(img, x, y) == QColor(Qt::black) ? 1 : 0;
    return black;
  };
  for (int i : {1, 7, 16, 31}) {
    const int x = static_cast<int>(i * (W() / 32.0)), y = static_cast<int>(i * (H() / 32.0));
    EXPECT_GT(blackInColumn(x), H() / 8) << "vertical line " << i;
    EXPECT_LT(blackInColumn(x + 2), blackInColumn(x) / 4) << "beside vertical line " << i;
    EXPECT_GT(blackInRow(y), W() / 8) << "horizontal line " << i;
    EXPECT_LT(blackInRow(y + 2), blackInRow(y) / 4) << "beside horizontal line " << i;
  }
  // Key sizes from the counts: 4 left keys, 5 bottom keys.
  const int Hk = (H() * 3 / 4) / 6, Wk = (W() * 3 / 4) / 7;
  EXPECT_EQ(page->m_nSideKeyHeight, Hk);
  EXPECT_EQ(page->m_nLevelKeyWidth, Wk);
  struct Key {
    int x, y, w, h;
  };
  std::vector<Key> keys;
  for (int i = 0; i < 4; ++i) keys.push_back({4, H() / 8 + (4 + Hk) * i, 30, Hk});
  for (int i = 0; i < 3; ++i) keys.push_back({W() - 35, H() / 8 + (4 + Hk) * i, 30, Hk});
  for (int i = 0; i < 5; ++i) keys.push_back({W() / 8 + (4 + Wk) * i, H() - 50, Wk, 30});
  for (const Key& k : keys) {
    EXPECT_EQ(pixel(img, k.x + k.w / 2, k.y + k.h / 2), kPlum) << k.x << "," << k.y;
    EXPECT_EQ(pixel(img, k.x, k.y + k.h / 2), QColor(Qt::white)) << "outline " << k.x << "," << k.y;
  }
  // Below the last left key: nothing.
  EXPECT_NE(pixel(img, 4 + 15, H() / 8 + (4 + Hk) * 4 + Hk / 2), kPlum);
}

// A bar is drawn only for the board's own layout, with keys, while hotkeys
// are on; and only such a bar takes presses.
TEST_F(HotKeyTestPage, BarsAndPressesOnlyUnderTheThreeConditions) {
  const struct {
    const char* name;
    int keyType, left, hotkeyFlag;
    bool drawn;
  } rows[] = {{"shown", 0, 4, 1, true},
              {"other key type", 1, 4, 1, false},
              {"no keys", 0, 0, 1, false},
              {"hotkeys off", 0, 4, 0, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int seq = addScreenBoard(310, 0, Bars{1, 1, r.left, 0, 0});
    calibrate(seq);
    tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
    h.nKeyType = r.keyType;
    h.nLeftL = 0;
    h.nLeftR = 1000;
    h.nLeftT = 0;
    h.nLeftB = 1000;
    g_strForceKey.hotkeyFlag = r.hotkeyFlag;
    gui_seqNo = seq;
    HotKeyTest* page = openPage();
    const int Hk = page->m_nSideKeyHeight;
    EXPECT_EQ(pixel(page->image(), 19, H() / 8 + Hk / 2) == kPlum, r.drawn);
    tagTestButtonInfo b{1, 0, 500, 500, 0, 0};
    page->drawLeftKeyImage(b);
    const int dotX = 4 + 15, dotY = H() / 8 + (4 + Hk) + Hk / 2;
    EXPECT_EQ(pixel(page->image(), dotX, dotY) == kRed, r.drawn && Hk > 0);
    // The hotkey row's box appears only with a press that is drawn.
    EXPECT_EQ(boxAt(page, page->hotkeyRowY()), r.drawn);
    g_cPool.RemoveFromPool(310);
    g_strForceKey.hotkeyFlag = 1;
  }
}

// A press: a red dot where the touch lies inside the key; none for a bar
// whose zone has no size, or on an uncalibrated board; the row is written.
TEST_F(HotKeyTestPage, PressDotInsideTheKey) {
  const struct {
    const char* name;
    int posFlag;
    bool calibrated;
    int zoneWidth;
    bool dot;
  } rows[] = {{"left", 0, true, 1000, true},     {"right", 1, true, 1000, true},
              {"bottom", 2, true, 1000, true},   {"zone width 0", 0, true, 0, false},
              {"uncalibrated", 1, false, 1000, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int seq = addScreenBoard(320, 0, Bars{1, 1, 4, 4, 4});
    if (r.calibrated) calibrate(seq);
    tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
    h.nLeftL = h.nRightL = h.nLevelL = 100;
    h.nLeftR = h.nRightR = h.nLevelR = 100 + r.zoneWidth;
    h.nLeftT = h.nRightT = h.nLevelT = 200;
    h.nLeftB = h.nRightB = h.nLevelB = 1200;
    gui_seqNo = seq;
    HotKeyTest* page = openPage();
    const int Hk = page->m_nSideKeyHeight, Wk = page->m_nLevelKeyWidth, k = 2;
    QPoint origin, size;
    if (r.posFlag == 0) {
      origin = {4, H() / 8 + (4 + Hk) * k};
      size = {30, Hk};
    } else if (r.posFlag == 1) {
      origin = {W() - 35, H() / 8 + (4 + Hk) * k};
      size = {30, Hk};
    } else {
      origin = {W() / 8 + (4 + Wk) * k, H() - 50};
      size = {Wk, 30};
    }
    tagTestButtonInfo b{k, r.posFlag, 250, 750, 0, 0};
    if (r.posFlag == 0) page->drawLeftKeyImage(b);
    if (r.posFlag == 1) page->drawRightImage(b);
    if (r.posFlag == 2) page->drawLevelImage(b);
    const QPoint dot = origin + QPoint(size.x() * 250 / 1000, size.y() * 750 / 1000);
    EXPECT_EQ(pixel(page->image(), dot.x(), dot.y()) == kRed, r.dot);
    EXPECT_TRUE(boxAt(page, page->hotkeyRowY()));
    g_cPool.RemoveFromPool(320);
  }
}

// A board whose screen is smaller than the main screen: the right and bottom
// bars stand on the board's screen; a right-bar press is placed by the main
// screen's height, a bottom-bar press by the board's screen.
TEST_F(HotKeyTestPage, BarsOfABoardWhoseScreenDiffersFromTheMainScreen) {
  const int seq = addScreenBoard(330, 0, Bars{1, 1, 3, 3, 3});
  g_cPool.m_stConnectInfo[seq].ActScreenX = W() - 200;
  g_cPool.m_stConnectInfo[seq].ActScreenY = H() - 240;
  calibrate(seq);
  tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
  h.nRightL = h.nLevelL = 0;
  h.nRightR = h.nLevelR = 1000;
  h.nRightT = h.nLevelT = 0;
  h.nRightB = h.nLevelB = 1000;
  gui_seqNo = seq;
  HotKeyTest* page = openPage();
  const int Hk = page->m_nSideKeyHeight, Wk = page->m_nLevelKeyWidth;
  const int bx = W() - 200, by = H() - 240;
  // At rest: the right keys from the board screen's eighth, the bottom keys
  // along the board screen's foot.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pixel(page->image(), bx - 35 + 15, by / 8 + (4 + Hk) * i + Hk / 2), kPlum);
    EXPECT_EQ(pixel(page->image(), bx - 35, by / 8 + (4 + Hk) * i + Hk / 2), QColor(Qt::white));
    EXPECT_EQ(pixel(page->image(), bx / 8 + (4 + Wk) * i + Wk / 2, by - 50 + 15), kPlum);
  }
  EXPECT_NE(pixel(page->image(), W() - 35 + 15, H() / 8 + Hk / 2), kPlum) << "no bar on the main screen's edge";
  // Presses at the middle of key 1: a dot only where each rule puts it.
  const tagTestButtonInfo right{1, 1, 500, 500, 0, 0}, level{1, 2, 500, 500, 0, 0};
  page->drawRightImage(right);
  const QPoint rightDot(bx - 35 + 15, H() / 8 + (4 + Hk) + Hk / 2);
  EXPECT_EQ(pixel(page->image(), rightDot.x(), rightDot.y()), kRed);
  EXPECT_NE(pixel(page->image(), rightDot.x(), by / 8 + (4 + Hk) + Hk / 2), kRed);
  page->drawLevelImage(level);
  EXPECT_EQ(pixel(page->image(), bx / 8 + (4 + Wk) + Wk / 2, by - 50 + 15), kRed);
  g_cPool.RemoveFromPool(330);
}

// Each bar's caption on the page shows its own bar's words of the board's
// record, in every language: the left bar's configured key height and gap
// with its offset, the right bar's scaled key height and gap with its
// offset, the bottom bar's the left bar's scaled key width and gap with its
// own offset. Every word of the record differs from every other, so a
// caption showing another word is seen.
TEST_F(HotKeyTestPage, EachBarsCaptionShowsItsOwnBarsRecord) {
  g_nMainScreenX = 1280;
  g_nMainScreenY = 800;
  const int seq = addScreenBoard(340, 0, Bars{1, 1, 4, 3, 5});
  calibrate(seq);
  tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
  h.nHeight = 61;
  h.nWidth = 62;
  h.nInterval = 7;
  h.nLeftHeight = 71;
  h.nLeftWidth = 145;
  h.nLeftInterval = 11;
  h.nRightHeight = 83;
  h.nRightWidth = 84;
  h.nRightInterval = 9;
  h.nLevelHeight = 91;
  h.nLevelWidth = 92;
  h.nLevelInterval = 3;
  h.nLeftOff = -13;
  h.nRightOff = 21;
  h.nLevelOff = -5;
  gui_seqNo = seq;
  struct Caption {
    const char* what;
    int bar, size, gap, offset;
  };
  const Caption captions[] = {
      {"left caption", 0, 61, 7, -13},
      {"right caption", 1, 83, 9, 21},
      {"level caption", 2, 145, 11, -5},
  };
  for (const char* language : tessaly::test::kLayoutLanguages) {
    SCOPED_TRACE(language);
    language_.use(language);
    HotKeyTest* page = openPage();
    QMap<QString, QString> shown;
    for (const HotKeyTest::Painted& p : page->painted()) shown[p.what] = p.text;
    for (const Caption& c : captions) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(shown.contains(c.what));
      EXPECT_EQ(shown[c.what].toStdString(), testpage::BarCaption(c.bar, c.size, c.gap, c.offset).toStdString());
    }
  }
  g_cPool.RemoveFromPool(340);
}

// Points: a dot in the pen's colour where the pipeline put it (calibrated
// boards only), the rows' boxes; a lift writes the status row; C clears.
TEST_F(HotKeyTestPage, PointsLiftAndClear) {
  for (bool calibrated : {true, false}) {
    SCOPED_TRACE(calibrated ? "calibrated" : "uncalibrated");
    const int seq = addScreenBoard(330, 0);
    if (calibrated) calibrate(seq);
    gui_seqNo = seq;
    HotKeyTest* page = openPage();
    const int X0 = page->m_nTextX;
    const testpage::RowPlaces rows = page->rowPlaces();
    tagTestPointInfo p{};
    p.penID = 2;
    p.penType = 1;
    p.pixX = 157;
    p.pixY = 123;
    p.inHotkey = 1;  // on a bar: the hotkey row stays
    page->drawAdjustPointImage(330, 0, p);
    EXPECT_EQ(pixel(page->image(), 157, 123) == QColor(0, 255, 0), calibrated);
    EXPECT_TRUE(boxAt(page, rows.status));   // status row
    EXPECT_TRUE(boxAt(page, rows.slot(1)));  // pen 2's data row
    EXPECT_NE(pixel(page->image(), X0 + 480, rows.slot(0) - 10), kBox);  // pen 1's row untouched
    EXPECT_EQ(pixel(page->image(), X0 + 480, rows.slot(1) - 5), kBox);
    EXPECT_FALSE(boxAt(page, page->hotkeyRowY()));
    page->drawAdjustPointImageUp();
    EXPECT_TRUE(boxAt(page, page->hotkeyRowY()));  // hotkey row cleared
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
    QApplication::sendEvent(page, &c);
    EXPECT_EQ(pixel(page->image(), 157, 123), kBackdrop);
    EXPECT_NE(pixel(page->image(), X0 + 480, rows.slot(1) - 5), kBox);
    g_cPool.RemoveFromPool(330);
  }
}

// With no board the page draws its backdrop and warning and takes points
// without a dot.
TEST_F(HotKeyTestPage, NoBoardOnlyBackdrop) {
  gui_seqNo = -1;
  HotKeyTest* page = openPage();
  EXPECT_EQ(page->m_nCalibrated, 0);
  EXPECT_EQ(page->m_nSideKeyHeight, 0);
  tagTestPointInfo p{};
  p.penID = 1;
  p.penType = 1;
  p.pixX = 157;
  p.pixY = 123;
  page->drawAdjustPointImage(1, 0, p);
  EXPECT_EQ(pixel(page->image(), 157, 123), kBackdrop);
}

// Escape, or any other close, returns every board to normal state.
TEST_F(HotKeyTestPage, EscapeOrCloseEndsTestStateOfEveryBoard) {
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "close");
    const int a = addScreenBoard(340, 0), b = addScreenBoard(341, 1);
    gui_seqNo = a;
    Pub_StartTestMode(340);
    HotKeyTest* page = openPage();
    page->show();
    ASSERT_EQ(g_cPool.m_stConnectInfo[b].comStatus, BOARD_STATUS_TESTING);
    if (escape) {
      QTest::keyClick(page, Qt::Key_Escape);
    } else {
      page->close();
    }
    EXPECT_EQ(g_cPool.m_stConnectInfo[a].comStatus, BOARD_STATUS_NORMAL);
    EXPECT_EQ(g_cPool.m_stConnectInfo[b].comStatus, BOARD_STATUS_NORMAL);
    EXPECT_EQ(gui_WidgetType, -1);
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(page->penSpeedTimer->isActive());
    g_cPool.RemoveFromPool(340);
    g_cPool.RemoveFromPool(341);
  }
}

// The tray entry: test state, the page over the desktop, the one-dialog flag
// untouched; the events reach the page; a gui_seqNo naming no board gives
// way to the first board.
TEST_F(HotKeyTestPage, TrayEntryOpensThePageAndRoutesEvents) {
  const int seq = addScreenBoard(350, 0, Bars{1, 1, 4, 0, 0});
  calibrate(seq);
  tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
  h.nLeftL = 0;
  h.nLeftR = 1000;
  h.nLeftT = 0;
  h.nLeftB = 1000;
  gui_seqNo = 6;  // no board there
  gui_comNo = -1;
  GUI_SS = new DizuDavidComm;
  g_gui_nWindowOpened = 0;
  GUI_SS->HotKeytest();
  HotKeyTest* page = GUI_SS->hotKeyTest;
  ASSERT_NE(page, nullptr);
  testPages_.push_back(page);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->pos(), QPoint(0, 0));
  EXPECT_EQ(page->size(), QApplication::desktop()->geometry().size());
  EXPECT_TRUE(page->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(gui_seqNo, seq);
  EXPECT_EQ(gui_WidgetType, 2);
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_TESTING);

  // A point from another board redraws the backdrop first: an earlier dot goes.
  tagTestPointInfo p{};
  p.penID = 1;
  p.penType = 1;
  p.pixX = 157;
  p.pixY = 123;
  GUI_SS->GetTestPoint(350, 0, p);
  EXPECT_EQ(gui_comNo, 350);
  EXPECT_EQ(pixel(page->image(), 157, 123), kRed);
  p.pixX = 163;
  GUI_SS->GetTestPoint(351, 0, p);
  EXPECT_EQ(pixel(page->image(), 157, 123), kBackdrop);
  EXPECT_EQ(pixel(page->image(), 163, 123), kRed);

  const int Hk = page->m_nSideKeyHeight;
  GUI_SS->GetTestButton(351, tagTestButtonInfo{0, 0, 500, 600, 0, 0});
  EXPECT_EQ(pixel(page->image(), 4 + 15, H() / 8 + Hk * 600 / 1000), kRed);
  // The row as logged: the key and its offsets, each raised by 0 to 9.
  FlushDebugFile();
  const QRegularExpressionMatch row =
      QRegularExpression(R"(HotkeyButton Info: Hotkey: left bar, key 0, offset X (\d+), Y (\d+))")
          .match(QString::fromUtf8(root_.readFile("log/debug_gui.txt")));
  ASSERT_TRUE(row.hasMatch());
  EXPECT_GE(row.captured(1).toInt(), 500);
  EXPECT_LE(row.captured(1).toInt(), 509);
  EXPECT_GE(row.captured(2).toInt(), 600);
  EXPECT_LE(row.captured(2).toInt(), 609);
  GUI_SS->PenLeftBoard(351);
  EXPECT_EQ(pixel(page->image(), 4 + 15, H() / 8 + Hk / 2), kPlum);  // bar at rest again
  EXPECT_TRUE(boxAt(page, page->penLeftY()));

  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_NORMAL);
  EXPECT_EQ(gui_WidgetType, -1);
  GUI_SS->hotKeyTest = nullptr;
  delete GUI_SS;
  GUI_SS = nullptr;
}

// The board's calibration points, where the mapping puts them on the screen,
// in the label colour; an uncalibrated board shows none.
TEST_F(HotKeyTestPage, CalibrationPointsWhereTheMappingPutsThem) {
  tagPoint pix[9] = {};
  for (bool calibrated : {true, false}) {
    SCOPED_TRACE(calibrated ? "calibrated" : "uncalibrated");
    const int seq = addScreenBoard(360, 0);
    if (calibrated) calibrate(seq);
    gui_seqNo = seq;
    HotKeyTest* page = openPage();
    tagPoint pts[CALIBRATE_POINT_NUM];
    pipetest::identityCalibration(pts);
    for (int i = 0; i < 9; ++i) {
      if (calibrated) Pub_PixlMap(360, pts[i], pix[i]);
      ASSERT_NE(pix[i].x, 0) << i;
      EXPECT_EQ(pixel(page->image(), pix[i].x, pix[i].y) == QColor(255, 255, 200), calibrated) << i;
    }
    g_cPool.RemoveFromPool(360);
  }
}

// The pen-speed column: nothing while no pen has a speed and nothing was
// drawn; a speed fills the column's ten boxes; the page's timer step zeroes
// the speeds (nothing fills them) and C starts the column afresh.
TEST_F(HotKeyTestPage, PenSpeedColumn) {
  const int seq = addScreenBoard(370, 0);
  gui_seqNo = seq;
  HotKeyTest* page = openPage();
  const int xs = W() * 3 / 8 - 200, ys = page->rowPlaces().slot(0);
  for (int& speed : g_gui_nPenSpeed) speed = 0;
  page->drawPenSpeed();
  EXPECT_EQ(page->m_nSpeedPasses, 0);
  EXPECT_NE(pixel(page->image(), xs + 2, ys - 15), kBox);
  g_gui_nPenSpeed[2] = 120;
  page->drawPenSpeed();
  EXPECT_EQ(page->m_nSpeedPasses, 10);
  EXPECT_EQ(pixel(page->image(), xs + 2, ys - 15), kBox);
  page->UpdatePenSpeed();
  for (int speed : g_gui_nPenSpeed) EXPECT_EQ(speed, 0);
  EXPECT_EQ(page->m_nSpeedPasses, 20);  // drawn again, empty
  QTest::keyClick(page, Qt::Key_Delete);
  EXPECT_EQ(page->m_nSpeedPasses, 0);
  EXPECT_NE(pixel(page->image(), xs + 2, ys - 15), kBox);
  page->UpdatePenSpeed();
  EXPECT_NE(pixel(page->image(), xs + 2, ys - 15), kBox);
}

}  // namespace
