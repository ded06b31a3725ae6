#include "Gui/Factory/HotKeyTest.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/AppControl.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/TestPageRows.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"

namespace {

const QColor kGrey(128, 128, 128);
const QColor kBackdrop(100, 100, 100);
const QColor kPlum(221, 160, 221);
const QColor kRed(255, 0, 0);
const QColor kLabel(255, 255, 200);
// The least gap between a text and a bar, a box or the page's edge.
constexpr int kTextGap = 4;
// The smallest type a row shrinks to before it is cut short.
constexpr qreal kLeastRowPoints = 8;

QFont pageFont() {
  QFont font = QApplication::font();
  font.setPointSize(15);
  return font;
}

// The random part of the shown coordinates, drawn afresh per call.
void seedShownRandom() { std::srand(static_cast<unsigned>(Pub_GetCurrentTimeClick())); }

}  // namespace

HotKeyTest::HotKeyTest(QWidget* parent) : QWidget(parent) {
  QPalette palette{QColor(Qt::black)};
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  setCursor(Qt::BlankCursor);

  focusTimer = new QTimer(this);
  connect(focusTimer, &QTimer::timeout, this, &HotKeyTest::hotkeytestSetFocus);
  if (!focusTimer->isActive()) {
    LogToDebugFile(DBG_GUI, "HotKeyTest", 6, "hotkeytest:: focusTimer->start(1000)");
    focusTimer->start(1000);
  }
  penSpeedTimer = new QTimer(nullptr);
  connect(penSpeedTimer, &QTimer::timeout, this, &HotKeyTest::UpdatePenSpeed);
  if (!penSpeedTimer->isActive()) penSpeedTimer->start(2000);

  gui_WidgetType = 2;
  m_nTextX = g_nMainScreenX * 3 / 8;
  m_nTextY = g_nMainScreenY / 8;
  const int seq = Factory_TestPageSlot();
  const tagHotKeyInfo* h = seq >= 0 ? &g_cPool.m_stHotKeyInfo[seq] : nullptr;
  m_nSideKeyHeight = h != nullptr ? testpage::SideKeyHeight(g_nMainScreenY, h->nHasLeftKey, h->nHasRightKey) : 0;
  m_nLevelKeyWidth = h != nullptr ? testpage::LevelKeyWidth(g_nMainScreenX, h->nHasLevelKey) : 0;
  m_nSpeedPasses = 0;
  const QRect desktop = QApplication::desktop()->geometry();
  // The whole desktop, and never less than the main screen the page lays
  // itself out on.
  pageImage = QImage(std::max(desktop.width() + desktop.x(), g_nMainScreenX),
                     std::max(desktop.height() + desktop.y(), g_nMainScreenY), QImage::Format_RGB32);
  pageImage.fill(Qt::black);
}

HotKeyTest::~HotKeyTest() {
  if (focusTimer->isActive()) focusTimer->stop();
  if (penSpeedTimer->isActive()) penSpeedTimer->stop();
  delete penSpeedTimer;
}

// ---- the backdrop ----

void HotKeyTest::drawBackDropImage() {
  const int seq = Factory_TestPageSlot();
  {
    QPainter painter(&pageImage);
    painter.setFont(pageFont());
    painter.fillRect(rect().isEmpty() ? pageImage.rect() : rect(), kBackdrop);
    GetScreenInfo();
    const int W = g_nMainScreenX, H = g_nMainScreenY;
    painter.setPen(QPen(QBrush(Qt::black), 1, Qt::DotLine));
    const double sx = W / 32.0, sy = H / 32.0;
    for (int i = 1; i <= 31; ++i) {
      const int x = static_cast<int>(i * sx), y = static_cast<int>(i * sy);
      painter.drawLine(x, 0, x, H);
      painter.drawLine(0, y, W, y);
    }
    const int X0 = m_nTextX, Y0 = m_nTextY;
    tagCalMapInfo cal{};
    if (seq < 0 || g_cPool.GetCalInfo(seq, cal) != 0 || cal.IsCalibrateOK == 0) {
      painter.setPen(kRed);
      drawRow(&painter, X0, Y0 - 40, GetLocalStr(160));
      m_nCalibrated = 0;
    } else {
      m_nCalibrated = 1;
    }
    painter.setPen(Qt::white);
    drawRow(&painter, X0, Y0 - 20, testpage::FormatScreenRow(GetLocalStr(300), W, H));
    const int type = seq >= 0 ? g_cPool.m_stConnectInfo[seq].boardType : -1;
    drawRow(&painter, X0, Y0, testpage::FormatBoardRow(testpage::BoardName(Board_TestPageName(type)),
                                                      GetLocalStr(307), gui_comNo));
    // How to leave the page (and clear it), below the bars' captions and
    // clear of the right bar.
    const QString help = GetLocalStr(845);
    const QFontMetrics metrics(painter.font());
    const int helpWidth = metrics.horizontalAdvance(help);
    const int helpX = std::max(textRoomLeft(), std::min(X0, textRoomRight() - helpWidth));
    painter.drawText(helpX, Y0 + 130, help);
    m_helpBox = QRect(helpX, Y0 + 130 - metrics.ascent(), helpWidth, metrics.height());
  }
  update();
  drawLeftKeyImageUp();
  drawRightImageUp();
  drawLevelImageUp();
  drawPoints();
}

bool HotKeyTest::barShown(Bar bar) const {
  const int seq = Factory_TestPageSlot();
  if (seq < 0) return false;
  const tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
  const int count = bar == LeftBar ? h.nHasLeftKey : bar == RightBar ? h.nHasRightKey : h.nHasLevelKey;
  return h.nKeyType == 0 && count != 0 && g_strForceKey.hotkeyFlag != 0;
}

void HotKeyTest::drawBarUp(Bar bar) {
  const int seq = Factory_TestPageSlot();
  if (bar == LeftBar) {
    const tagHotKeyInfo* h = seq >= 0 ? &g_cPool.m_stHotKeyInfo[seq] : nullptr;
    LogToDebugFile(DBG_GUI, "drawLeftKeyImageUp", 6,
                   "drawLeftKeyImageUp   (g_cPool.HotInfo[gui_seqNo].nKeyType=%d)(g_cPool.HotInfo[gui_seqNo].nHasLeftKey=%d)",
                   h != nullptr ? h->nKeyType : 0, h != nullptr ? h->nHasLeftKey : 0);
  }
  if (barShown(bar)) {
    const tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
    QPainter painter(&pageImage);
    painter.setFont(pageFont());
    painter.setPen(Qt::white);
    const int X0 = m_nTextX, Y0 = m_nTextY;
    const int H = m_nSideKeyHeight, W = m_nLevelKeyWidth;
    int count = 0;
    if (bar == LeftBar) {
      drawRow(&painter, X0, Y0 + 60, testpage::FormatBarCaption(GetLocalStr(313), h.nHeight, GetLocalStr(314),
                                                               h.nInterval, GetLocalStr(315), h.nLeftOff));
      count = h.nHasLeftKey;
    } else if (bar == RightBar) {
      drawRow(&painter, X0, Y0 + 80, testpage::FormatBarCaption(GetLocalStr(318), h.nRightHeight, GetLocalStr(314),
                                                               h.nRightInterval, GetLocalStr(315), h.nRightOff));
      count = h.nHasRightKey;
    } else {
      drawRow(&painter, X0, Y0 + 100, testpage::FormatBarCaption(GetLocalStr(319), h.nLeftWidth, GetLocalStr(314),
                                                                h.nLeftInterval, GetLocalStr(320), h.nLevelOff));
      count = h.nHasLevelKey;
    }
    painter.setBrush(kPlum);
    for (int i = 0; i < count; ++i) {
      QRect key;
      if (bar == LeftBar) {
        key = QRect(4, g_nMainScreenY / 8 + (m_nSideKeyGap + H) * i, m_nSideKeyWidth, H);
      } else if (bar == RightBar) {
        key = QRect(c.ActScreenX - 35, c.ActScreenY / 8 + (m_nSideKeyGap + H) * i, m_nSideKeyWidth, H);
      } else {
        key = QRect(c.ActScreenX / 8 + (m_nLevelKeyGap + W) * i, c.ActScreenY - 50, W, m_nLevelKeyHeight);
      }
      painter.drawRect(key);
    }
  }
  update();
}

void HotKeyTest::drawLeftKeyImageUp() { drawBarUp(LeftBar); }
void HotKeyTest::drawRightImageUp() { drawBarUp(RightBar); }
void HotKeyTest::drawLevelImageUp() { drawBarUp(LevelBar); }

// ---- key presses ----

void HotKeyTest::drawPress(Bar bar, const tagTestButtonInfo& b) {
  if (!barShown(bar)) {
    update();
    return;
  }
  const int seq = Factory_TestPageSlot();
  const tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  const int H = m_nSideKeyHeight, W = m_nLevelKeyWidth, k = b.buttonNo;
  QPoint origin;
  int keyW = 0, keyH = 0, zoneW = 0, zoneH = 0;
  if (bar == LeftBar) {
    origin = QPoint(4, g_nMainScreenY / 8 + (m_nSideKeyGap + H) * k);
    keyW = m_nSideKeyWidth;
    keyH = H;
    zoneW = std::abs(h.nLeftL - h.nLeftR);
    zoneH = std::abs(h.nLeftT - h.nLeftB);
    LogToDebugFile(DBG_GUI, "drawLeftKeyImage", 6, "pixYLU   (pixYLU=%d)(buttonNo=%d)", origin.y(), k);
  } else if (bar == RightBar) {
    origin = QPoint(c.ActScreenX - 35, g_nMainScreenY / 8 + (m_nSideKeyGap + H) * k);
    keyW = m_nSideKeyWidth;
    keyH = H;
    zoneW = std::abs(h.nRightL - h.nRightR);
    zoneH = std::abs(h.nRightT - h.nRightB);
  } else {
    origin = QPoint(c.ActScreenX / 8 + (m_nLevelKeyGap + W) * k, c.ActScreenY - 50);
    keyW = W;
    keyH = m_nLevelKeyHeight;
    zoneW = std::abs(h.nLevelL - h.nLevelR);
    zoneH = std::abs(h.nLevelT - h.nLevelB);
  }
  QPainter painter(&pageImage);
  disWorkerea(&painter, b);
  painter.setPen(QPen(QBrush(kRed), 3));
  QPoint offset;
  // A bar whose zone was never calibrated has no size to scale by: no dot.
  if (m_nCalibrated == 1 && testpage::KeyPressOffset(keyW, keyH, b.offX, b.offY, zoneW, zoneH, offset)) {
    painter.drawPoint(origin + offset);
  }
  painter.end();
  update();
}

void HotKeyTest::drawLeftKeyImage(tagTestButtonInfo info) { drawPress(LeftBar, info); }
void HotKeyTest::drawRightImage(tagTestButtonInfo info) { drawPress(RightBar, info); }
void HotKeyTest::drawLevelImage(tagTestButtonInfo info) { drawPress(LevelBar, info); }

void HotKeyTest::disWorkerea(QPainter* painter, tagTestButtonInfo info) {
  seedShownRandom();
  const int sx = testpage::ShownCoordinate(info.offX, g_nFakeMultiple, std::rand());
  const int sy = testpage::ShownCoordinate(info.offY, g_nFakeMultiple, std::rand());
  const QString text = testpage::FormatHotkeyRow(GetLocalStr(331), info, sx, sy);
  clearArea(painter, m_nTextX, textBase() - 45, 550);
  painter->setFont(pageFont());
  painter->setPen(QPen(QBrush(kRed), 1));
  LogToDebugFile(DBG_GUI, "disWorkerea", 6, "  HotkeyButton Info: %s", text.toLocal8Bit().constData());
  drawRow(painter, m_nTextX, textBase() - 45, text);
}

void HotKeyTest::clearArea(QPainter* painter, int x, int y, int width) {
  painter->setBrush(kGrey);
  painter->setPen(QPen(QBrush(Qt::white), 1));
  painter->drawRect(x, y - 20, width, 25);
}

// ---- calibration points ----

void HotKeyTest::drawPoints() {
  const int seq = Factory_TestPageSlot();
  tagCalMapInfo cal{};
  if (seq < 0 || g_cPool.GetCalInfo(seq, cal) != 0 || cal.IsCalibrateOK != 1) return;
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  tagPoint pix[CALMAP_INPUT_POINT_NUM] = {};
  for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i) {
    const tagPoint p = cal.CalPoints[i];
    LogToDebugFile(DBG_GUI, "drawPoints", 6, "  priPoint[%d]: x:%6d, y:%6d", i, p.x, p.y);
    Pub_PixlMap(c.comNo, p, pix[i]);
    LogToDebugFile(DBG_GUI, "drawPoints", 6, "  After Pub_PixlMap, pixPoint[%d]: x:%6d, y:%6d", i, pix[i].x, pix[i].y);
  }
  const bool extra = g_nNeedExtraPoints == 1 && c.boardType == BOARD_CCD;
  QPainter painter(&pageImage);
  painter.setFont(pageFont());
  painter.setPen(QPen(QBrush(kLabel), 5));
  const QFontMetrics metrics(painter.font());
  m_labelBoxes.clear();
  auto draw = [&](int i, int dx, int dy) {
    painter.drawPoint(pix[i].x, pix[i].y);
    const QString label = testpage::FormatPointLabel(cal.CalPoints[i].x, cal.CalPoints[i].y);
    const QRect box = labelBox(QPoint(pix[i].x, pix[i].y), dx, dy, metrics.horizontalAdvance(label), metrics);
    painter.drawText(box.left(), box.top() + metrics.ascent(), label);
    m_labelBoxes.append(box);
  };
  for (int i : {0, 1, 2, 6, 7, 8}) draw(i, 0, 20);
  for (int i : {4, 5}) draw(i, -150, 20);
  draw(3, -150, extra ? 50 : 20);
  if (extra) {
    for (int i : {15, 16}) draw(i, 0, 20);
  }
}

// The room for texts across the page: clear of the side bars where shown.
int HotKeyTest::textRoomLeft() const { return barShown(LeftBar) ? 4 + m_nSideKeyWidth + kTextGap : kTextGap; }

int HotKeyTest::textRoomRight() const {
  const int seq = Factory_TestPageSlot();
  if (barShown(RightBar)) return g_cPool.m_stConnectInfo[seq].ActScreenX - 35 - kTextGap;
  return g_nMainScreenX - kTextGap;
}

// A row that would run past the room on its right (a long caption in some
// languages, a small screen) is drawn in smaller type at its place, so the
// rows below keep theirs; past the smallest readable type it is cut short.
void HotKeyTest::drawRow(QPainter* painter, int x, int y, const QString& text) const {
  const QFont page = painter->font();
  const int room = textRoomRight() - x;
  QFont font = page;
  while (QFontMetrics(font).horizontalAdvance(text) > room && font.pointSizeF() > kLeastRowPoints) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
  }
  painter->setFont(font);
  const QFontMetrics metrics(font);
  painter->drawText(x, y, metrics.horizontalAdvance(text) > room ? metrics.elidedText(text, Qt::ElideRight, room) : text);
  painter->setFont(page);
}

// The boxes that the page's rows (pen lift, hotkey press) paint over.
QList<QRect> HotKeyTest::rowBoxes() const {
  return {QRect(m_nTextX, textBase() - 70 - 20, penLeftBoxWidth(), 25),
          QRect(m_nTextX, textBase() - 45 - 20, 550, 25)};
}

// The pen lift's box: 250 pixels, or as wide as its words in the page's type.
int HotKeyTest::penLeftBoxWidth() const {
  return std::max(250, QFontMetrics(pageFont()).horizontalAdvance(GetLocalStr(330)) + 2 * kTextGap);
}

// A calibration point's label: dx, dy from the point as the page has always
// placed it, then moved onto the page clear of the side bars and the bottom
// bar, above its point where below would leave the page, and above the rows'
// boxes where those would paint over it.
QRect HotKeyTest::labelBox(QPoint at, int dx, int dy, int width, const QFontMetrics& metrics) const {
  const int seq = Factory_TestPageSlot();
  int bottom = g_nMainScreenY - kTextGap;
  if (barShown(LevelBar)) bottom = std::min(bottom, g_cPool.m_stConnectInfo[seq].ActScreenY - 50 - kTextGap);
  const int x = std::max(textRoomLeft(), std::min(at.x() + dx, textRoomRight() - width));
  QRect box(x, at.y() + dy - metrics.ascent(), width, metrics.height());
  if (box.bottom() > bottom) box.moveBottom(std::min(at.y() - kTextGap, bottom));
  for (const QRect& row : rowBoxes()) {
    if (box.intersects(row)) box.moveBottom(rowBoxes().first().top() - kTextGap);
  }
  return box;
}

// ---- test points ----

void HotKeyTest::drawAdjustPointImage(int comNo, int boardType, tagTestPointInfo info) {
  const int seq = Factory_TestPageSlot();
  const int T = seq >= 0 ? g_cPool.m_stConnectInfo[seq].boardType : -1;
  const int freqClock = seq >= 0 ? g_cPool.m_stConnectInfo[seq].nEMFrequency : 0;
  LogToDebugFile(DBG_GUI, "drawAdjustPointImage", 6,
                 "drawAdjustPointImage   (g_cPool.ConInfo[gui_seqNo].boardType=%d)(boardType=%d)(penType=%d)(penID=%d)"
                 "(comNo==%d)(OrgX=%d ,OrgY=%d) (pixX=%d, pixY=%d)",
                 T, boardType, info.penType, info.penID, comNo, info.OrgX, info.OrgY, info.pixX, info.pixY);
  seedShownRandom();
  const int sx = testpage::ShownCoordinate(info.OrgX, g_nFakeMultiple, std::rand());
  const int sy = testpage::ShownCoordinate(info.OrgY, g_nFakeMultiple, std::rand());
  const testpage::PointView view = testpage::FormatTestPoint(T, boardType, info, sx, sy, freqClock, textBase());
  m_lastPoint = view;
  QPainter painter(&pageImage);
  painter.setFont(pageFont());
  if (view.clearHotkeyRow) clearArea(&painter, m_nTextX, textBase() - 45, 550);
  if (view.em) {
    const char* head = Board_TestPageIsComposite(T) ? "drawAdjustPointImage   EMIR(Em point data)" : "drawAdjustPointImage   EM";
    LogToDebugFile(DBG_GUI, "drawAdjustPointImage",
                   6, "%s(g_cPool.ConInfo[gui_seqNo].boardType=%d)(penType=%d)(penID=%d)(pixX=%d)(pixY=%d)", head, T,
                   info.penType, info.penID, info.pixX, info.pixY);
  }
  if (view.ir && info.penType == PEN_TRAY) {
    const int b = info.parm2;
    LogToDebugFile(DBG_GUI, "drawAdjustPointImage", 6, "parm2 == %d", b);
    LogToDebugFile(DBG_GUI, "drawAdjustPointImage", 6, "nLow == %d", b & 15);
    LogToDebugFile(DBG_GUI, "drawAdjustPointImage", 6, "n4 == %d, n3 == %d, n2 == %d, n1 == %d", (b >> 3) & 1,
                   (b >> 2) & 1, (b >> 1) & 1, b & 1);
  }
  for (const testpage::Row& row : view.rows) {
    clearArea(&painter, m_nTextX, row.y, row.clearWidth);
    painter.setPen(QPen(QBrush(Qt::white), 1));
    drawRow(&painter, m_nTextX, row.y, row.text);
  }
  if (view.dot && m_nCalibrated == 1) {
    if (!view.dotLog.isEmpty()) {
      LogToDebugFile(DBG_GUI, "drawAdjustPointImage", 6, "%s", view.dotLog.toLocal8Bit().constData());
    }
    painter.setPen(QPen(QBrush(view.dotColour), view.dotWidth));
    painter.drawPoint(info.pixX, info.pixY);
  }
  if (view.ir && view.dot && Board_TestPageIsComposite(T)) {
    LogToDebugFile(DBG_GUI, "drawAdjustPointImage", 6,
                   "EMIR(ir point data), (g_cPool.ConInfo[gui_seqNo].boardType=%d)(penType=%d)(penID=%d)(pixX=%d)(pixY=%d)",
                   T, info.penType, info.penID, info.pixX, info.pixY);
  }
  painter.end();
  update();
}

void HotKeyTest::drawAdjustPointImageUp() {
  QPainter painter(&pageImage);
  disWorkereaUp(&painter);
}

void HotKeyTest::disWorkereaUp(QPainter* painter) {
  LogToDebugFile(DBG_GUI, "disWorkereaUp", 6, "Enter disWorkereaUp Function");
  clearArea(painter, m_nTextX, textBase() - 45, 550);
  clearArea(painter, m_nTextX, textBase() - 70, penLeftBoxWidth());
  painter->setFont(pageFont());
  painter->setPen(QPen(QBrush(Qt::white), 1));
  drawRow(painter, m_nTextX, textBase() - 70, GetLocalStr(330));
}

// ---- pen speeds ----

void HotKeyTest::UpdatePenSpeed() {
  for (int& speed : g_gui_nPenSpeed) speed = 0;
  drawPenSpeed();
  update();
}

void HotKeyTest::drawPenSpeed() {
  bool any = false;
  for (int speed : g_gui_nPenSpeed) any = any || speed > 0;
  if (!any && m_nSpeedPasses == 0) return;
  const int xs = g_nMainScreenX * 3 / 8 - 200, ys = (g_nMainScreenY * 5) / 8;
  QPainter painter(&pageImage);
  painter.setFont(pageFont());
  for (int i = 0; i < 10; ++i) {
    ++m_nSpeedPasses;
    clearArea(&painter, xs, ys + 20 * i, 100);
    if (g_gui_nPenSpeed[i] > 0) {
      painter.setPen(QPen(QBrush(Qt::white), 1));
      painter.drawText(xs, ys + 20 * i, testpage::FormatPenSpeed(g_gui_nPenSpeed[i]));
    }
  }
}

// ---- keys, painting, closing ----

void HotKeyTest::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_C || event->key() == Qt::Key_Delete) {
    drawBackDropImage();
    m_nSpeedPasses = 0;
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    endTestState();
    setCursor(Qt::ArrowCursor);
    LogToDebugFile(DBG_GUI, "keyPressEvent", 6, "quit hotkeytest page !!!");
    close();
    gui_WidgetType = -1;
    QXAPP_Hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HotKeyTest::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(rect(), pageImage);
}

// A page closed other than by Escape (a desktop shortcut, the window
// manager) still returns the boards to normal state and leaves full screen.
void HotKeyTest::closeEvent(QCloseEvent* event) {
  event->accept();
  gui_WidgetType = -1;
  if (focusTimer->isActive()) focusTimer->stop();
  if (penSpeedTimer->isActive()) penSpeedTimer->stop();
  endTestState();
}

void HotKeyTest::endTestState() {
  if (m_bEnded) return;
  m_bEnded = true;
  const int seq = Factory_TestPageSlot();
  Pub_EndTestMode(seq >= 0 ? g_cPool.m_stConnectInfo[seq].comNo : 0);
  QXAPP_exit_fullscreen();
}

void HotKeyTest::hotkeytestSetFocus() {
  activateWindow();
  setFocus();
}
