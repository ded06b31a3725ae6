#include "Gui/Factory/HotKeyTest.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/AppControl.h"
#include "Gui/Factory/FactoryPageBasics.h"
#include "Gui/Factory/TestPageRows.h"
#include "Gui/Widgets/PageText.h"
#include "Gui/Widgets/TextFit.h"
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
// The most lines an information row and the hotkey row wrap onto.
constexpr int kInfoRowLines = 3;
constexpr int kHotkeyRowLines = 2;
// Test-point rows the page has room for: one per IR pen.
constexpr int kDataSlots = 10;
// The grey boxes' least widths: the data rows', the status row's, the pen
// speeds'.
constexpr int kDataBoxWidth = 550;
constexpr int kStatusBoxWidth = 250;
constexpr int kSpeedBoxWidth = 100;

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
  fitToScreens();
  tessaly::followScreenGeometry(this, &HotKeyTest::followScreens);
}

void HotKeyTest::fitToScreens() {
  m_nTextX = g_nMainScreenX * 3 / 8;
  m_nTextY = g_nMainScreenY / 8;
  const int seq = Factory_TestPageSlot();
  const tagHotKeyInfo* h = seq >= 0 ? &g_cPool.m_stHotKeyInfo[seq] : nullptr;
  m_nSideKeyHeight = h != nullptr ? testpage::SideKeyHeight(g_nMainScreenY, h->nHasLeftKey, h->nHasRightKey) : 0;
  m_nLevelKeyWidth = h != nullptr ? testpage::LevelKeyWidth(g_nMainScreenX, h->nHasLevelKey) : 0;
  m_nSpeedPasses = 0;
  const QRect desktop = tessaly::currentDesktop();
  // The whole desktop, and never less than the main screen the page lays
  // itself out on and the board's screen its points lie on.
  QRect covered = desktop | QRect(0, 0, g_nMainScreenX, g_nMainScreenY);
  if (seq >= 0) {
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
    covered |= QRect(c.ActScreenStartX, c.ActScreenStartY, c.ActScreenX, c.ActScreenY);
  }
  pageImage = QImage(covered.right() + 1, covered.bottom() + 1, QImage::Format_RGB32);
  pageImage.fill(Qt::black);
  layOut();
}

void HotKeyTest::placeOverDesktop() { Factory_CoverDesktop(this); }

void HotKeyTest::followScreens() {
  if (m_bEnded) return;
  LogToDebugFile(DBG_GUI, "followScreens", 6, "the screens changed: main screen %d x %d", g_nMainScreenX,
                 g_nMainScreenY);
  placeOverDesktop();
  fitToScreens();
  drawBackDropImage();
}

HotKeyTest::~HotKeyTest() {
  if (focusTimer->isActive()) focusTimer->stop();
  if (penSpeedTimer->isActive()) penSpeedTimer->stop();
  delete penSpeedTimer;
}

// ---- the backdrop ----

void HotKeyTest::drawBackDropImage() {
  m_painted.clear();
  m_paintedText.clear();
  m_rowTexts.clear();
  GetScreenInfo();
  layOut();
  {
    QPainter painter(&pageImage);
    painter.setFont(pageFont());
    painter.fillRect(rect().isEmpty() ? pageImage.rect() : rect(), kBackdrop);
    const int W = g_nMainScreenX, H = g_nMainScreenY;
    painter.setPen(QPen(QBrush(Qt::black), 1, Qt::DotLine));
    const double sx = W / 32.0, sy = H / 32.0;
    for (int i = 1; i <= 31; ++i) {
      const int x = static_cast<int>(i * sx), y = static_cast<int>(i * sy);
      painter.drawLine(x, 0, x, H);
      painter.drawLine(0, y, W, y);
    }
    m_nCalibrated = infoRowShown(NotCalibratedRow) ? 0 : 1;
    if (m_nCalibrated == 0) {
      painter.setPen(kRed);
      showInfoRow("not calibrated", &painter, NotCalibratedRow);
    }
    painter.setPen(Qt::white);
    showInfoRow("screen", &painter, ScreenRow);
    showInfoRow("board", &painter, BoardRow);
    // How to leave the page (and clear it), below the bars' captions.
    showInfoRow("help", &painter, HelpRow);
  }
  update();
  drawLeftKeyImageUp();
  drawRightImageUp();
  drawLevelImageUp();
  drawPoints();
}

QString HotKeyTest::infoText(InfoRow row) const {
  const int seq = Factory_TestPageSlot();
  const tagHotKeyInfo* h = seq >= 0 ? &g_cPool.m_stHotKeyInfo[seq] : nullptr;
  switch (row) {
    case NotCalibratedRow: return GetLocalStr(160);
    case ScreenRow: return testpage::FormatScreenRow(GetLocalStr(300), g_nMainScreenX, g_nMainScreenY);
    case BoardRow: {
      const int type = seq >= 0 ? g_cPool.m_stConnectInfo[seq].boardType : -1;
      return testpage::FormatBoardRow(testpage::BoardName(Board_TestPageName(type)), GetLocalStr(307), gui_comNo);
    }
    case LeftCaption:
      return h != nullptr ? testpage::BarCaption(0, h->nHeight, h->nInterval, h->nLeftOff) : QString();
    case RightCaption:
      return h != nullptr ? testpage::BarCaption(1, h->nRightHeight, h->nRightInterval, h->nRightOff) : QString();
    case LevelCaption:
      return h != nullptr ? testpage::BarCaption(2, h->nLeftWidth, h->nLeftInterval, h->nLevelOff) : QString();
    case HelpRow: return GetLocalStr(845);
  }
  return QString();
}

bool HotKeyTest::infoRowShown(InfoRow row) const {
  switch (row) {
    case NotCalibratedRow: {
      const int seq = Factory_TestPageSlot();
      tagCalMapInfo cal{};
      return seq < 0 || g_cPool.GetCalInfo(seq, cal) != 0 || cal.IsCalibrateOK == 0;
    }
    case LeftCaption: return barShown(LeftBar);
    case RightCaption: return barShown(RightBar);
    case LevelCaption: return barShown(LevelBar);
    default: return true;
  }
}

// The information rows start at the text column; the way out moves left, as
// far as the left bar, where that lets it end before the right bar.
int HotKeyTest::infoRowX(InfoRow row) const {
  if (row != HelpRow) return m_nTextX;
  const int width = QFontMetrics(pageFont()).horizontalAdvance(infoText(HelpRow));
  return std::max(textRoomLeft(), std::min(m_nTextX, textRoomRight() - width));
}

// The information rows one line apart, a line as tall as their texts take in
// the user's language, and a row that wraps one more line for each line it
// takes; a blank half line before the way out. The first row stays on the
// page, higher where the rows below need the room.
int HotKeyTest::infoBaseline(InfoRow row) const {
  static const int kHalfLines[] = {0, 2, 4, 6, 8, 10, 13};
  const int first = std::max(m_nTextY - 40 - m_infoRaise, kTextGap + m_infoLine.ascent);
  int wrapped = 0;
  for (int above = NotCalibratedRow; above < row; ++above) wrapped += m_infoRowLines[above] - 1;
  return first + kHalfLines[row] * m_infoLine.pitch() / 2 + wrapped * m_infoLine.pitch();
}

void HotKeyTest::showInfoRow(const QString& what, QPainter* painter, InfoRow row) {
  showRow(what, painter, infoRowX(row), infoBaseline(row), infoText(row), kInfoRowLines);
}

HotKeyTest::TextLine HotKeyTest::lineOf(const QFont& font, const QStringList& texts) {
  const QFontMetrics metrics(font);
  TextLine line{metrics.ascent(), metrics.descent()};
  for (const QString& text : texts) {
    if (text.isEmpty()) continue;
    const QRect box = metrics.boundingRect(text);
    line.ascent = std::max(line.ascent, -box.top());
    line.descent = std::max(line.descent, box.bottom() + 1);
  }
  return line;
}

// Measures the page's lines in the user's language and places the rows: the
// data rows one line apart, the last above the bottom bar (or the page's
// edge); above them the hotkey row (on two lines where a language needs them),
// the status row and the pen lift's row.
void HotKeyTest::layOut() {
  m_infoRaise = 0;
  QStringList info;
  for (InfoRow r : {NotCalibratedRow, ScreenRow, BoardRow, LeftCaption, RightCaption, LevelCaption, HelpRow}) {
    info << infoText(r);
  }
  m_infoLine = lineOf(pageFont(), info);
  for (InfoRow r : {NotCalibratedRow, ScreenRow, BoardRow, LeftCaption, RightCaption, LevelCaption, HelpRow}) {
    const int room = textRoomRight() - infoRowX(r);
    m_infoRowLines[r] =
        infoRowShown(r) ? static_cast<int>(FitText(infoText(r), pageFont(), room, kLeastPagePoints, kInfoRowLines).lines.size())
                        : 1;
  }
  m_labelLine = lineOf(pageFont(), {QStringLiteral("[0,9]")});
  m_labelInkTop = std::max(0, m_labelLine.ascent + QFontMetrics(pageFont()).tightBoundingRect("[0,9]").top());
  // The rows' texts with their widest values.
  const QString status = GetLocalStr(910).arg(10).arg(15);
  const QStringList data = {GetLocalStr(911).arg(10).arg(12345).arg(12345),
                            GetLocalStr(912).arg(10).arg(12345).arg(12345).arg(12345),
                            GetLocalStr(913).arg(10).arg(12345).arg(12345).arg("1111.11"),
                            GetLocalStr(914).arg(12345).arg(12345).arg(12345),
                            GetLocalStr(915).arg("1111.11", "1111.11"),
                            GetLocalStr(916).arg(10).arg("ff").arg(1).arg(1).arg(1).arg(1)};
  QStringList hotkey = {GetLocalStr(917), GetLocalStr(918), GetLocalStr(919)};
  for (QString& text : hotkey) text = text.arg(10).arg(12345).arg(12345);
  int bottom = g_nMainScreenY - kTextGap;
  const int seq = Factory_TestPageSlot();
  if (barShown(LevelBar)) bottom = std::min(bottom, g_cPool.m_stConnectInfo[seq].ActScreenY - 50 - kTextGap);
  const int infoBottom = infoBaseline(HelpRow) + (m_infoRowLines[HelpRow] - 1) * m_infoLine.pitch() + m_infoLine.descent;
  // The rows take the page's type, or smaller where a script's marks make
  // their lines too tall to fit between the information rows and the bottom
  // (never below the page's smallest type).
  m_rowFont = pageFont();
  for (;;) {
    m_wordsLine = lineOf(m_rowFont, QStringList{GetLocalStr(331), GetLocalStr(330)} + hotkey);
    m_dataLine = lineOf(m_rowFont, QStringList{status} + data);
    m_places.pitch = m_dataLine.pitch();
    m_places.pen1 = std::min(5 * m_nTextY, bottom - m_dataLine.descent - (kDataSlots - 1) * m_places.pitch);
    m_hotkeyLines = 1;
    for (const QString& text : hotkey) {
      const FittedText fitted =
          FitText(text, m_rowFont, textRoomRight() - m_nTextX - kTextGap, kLeastPagePoints, kHotkeyRowLines);
      m_hotkeyLines = std::max(m_hotkeyLines, static_cast<int>(fitted.lines.size()));
    }
    m_hotkeyY = m_places.slot(-1) - m_dataLine.ascent - 2 - m_wordsLine.descent -
                (m_hotkeyLines - 1) * m_wordsLine.pitch();
    m_places.status = m_hotkeyY - m_wordsLine.ascent - 2 - m_dataLine.descent;
    m_penLeftY = m_places.status - m_dataLine.ascent - 2 - m_wordsLine.descent;
    if (m_penLeftY - m_wordsLine.ascent >= infoBottom + kTextGap || m_rowFont.pointSizeF() <= kLeastPagePoints) break;
    m_rowFont.setPointSizeF(m_rowFont.pointSizeF() - 0.5);
  }
  // Where even that leaves the rows too little room, the information rows
  // move up towards the page's top by what is missing.
  m_infoRaise = std::max(0, infoBottom + kTextGap - (m_penLeftY - m_wordsLine.ascent));
  const QFontMetrics rows(m_rowFont);
  const auto boxFor = [&](const QStringList& texts, int least) {
    int width = least;
    for (const QString& text : texts) width = std::max(width, rows.horizontalAdvance(text) + 2 * kTextGap);
    return std::min(width, textRoomRight() - m_nTextX);
  };
  m_statusRowWidth = boxFor({status}, kStatusBoxWidth);
  m_dataRowWidth = boxFor(data, kDataBoxWidth);
  m_hotkeyRowWidth = boxFor(hotkey, kDataBoxWidth);
  m_penLeftWidth = boxFor({GetLocalStr(330)}, kStatusBoxWidth);
}

QRect HotKeyTest::rowBlock() const {
  const int width = std::max({m_statusRowWidth, m_dataRowWidth, m_hotkeyRowWidth, m_penLeftWidth}) + 1;
  const int top = m_penLeftY - m_wordsLine.ascent;
  const int bottom = m_places.slot(kDataSlots - 1) + m_dataLine.descent;
  return QRect(m_nTextX, top, std::min(width, textRoomRight() - m_nTextX), bottom - top + 1);
}

QRect HotKeyTest::speedColumn() const {
  const int top = m_places.slot(0) - m_dataLine.ascent;
  return QRect(g_nMainScreenX * 3 / 8 - 200, top, kSpeedBoxWidth + 1,
               m_places.slot(kDataSlots - 1) + m_dataLine.descent - top + 1);
}

bool HotKeyTest::barShown(Bar bar) const {
  const int seq = Factory_TestPageSlot();
  if (seq < 0) return false;
  const tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq];
  const int count = bar == LeftBar ? h.nHasLeftKey : bar == RightBar ? h.nHasRightKey : h.nHasLevelKey;
  return h.nKeyType == 0 && count != 0 && g_strForceKey.hotkeyFlag != 0;
}

QRect HotKeyTest::keyRect(Bar bar, int key) const {
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[Factory_TestPageSlot()];
  const int H = m_nSideKeyHeight, W = m_nLevelKeyWidth;
  // As drawRect draws them: one pixel more than their size each way.
  if (bar == LeftBar) return QRect(4, g_nMainScreenY / 8 + (m_nSideKeyGap + H) * key, m_nSideKeyWidth + 1, H + 1);
  if (bar == RightBar) {
    return QRect(c.ActScreenX - 35, c.ActScreenY / 8 + (m_nSideKeyGap + H) * key, m_nSideKeyWidth + 1, H + 1);
  }
  return QRect(c.ActScreenX / 8 + (m_nLevelKeyGap + W) * key, c.ActScreenY - 50, W + 1, m_nLevelKeyHeight + 1);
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
    QPainter painter(&pageImage);
    painter.setFont(pageFont());
    painter.setPen(Qt::white);
    const InfoRow caption = bar == LeftBar ? LeftCaption : bar == RightBar ? RightCaption : LevelCaption;
    const char* name = bar == LeftBar ? "left" : bar == RightBar ? "right" : "level";
    showInfoRow(QString("%1 caption").arg(name), &painter, caption);
    const int count = bar == LeftBar ? h.nHasLeftKey : bar == RightBar ? h.nHasRightKey : h.nHasLevelKey;
    painter.setBrush(kPlum);
    for (int i = 0; i < count; ++i) {
      const QRect key = keyRect(bar, i);
      painter.drawRect(key.adjusted(0, 0, -1, -1));
      m_painted[QString("%1 key %2").arg(name).arg(i)] = key;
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
  const int k = b.buttonNo;
  const QRect key = keyRect(bar, k);
  // A right-bar press is placed by the main screen's height, wherever the
  // board's screen puts the bar's keys.
  const QPoint origin(key.left(), bar == RightBar ? g_nMainScreenY / 8 + (m_nSideKeyGap + m_nSideKeyHeight) * k
                                                  : key.top());
  const int keyW = key.width() - 1, keyH = key.height() - 1;
  int zoneW = 0, zoneH = 0;
  if (bar == LeftBar) {
    zoneW = std::abs(h.nLeftL - h.nLeftR);
    zoneH = std::abs(h.nLeftT - h.nLeftB);
    LogToDebugFile(DBG_GUI, "drawLeftKeyImage", 6, "pixYLU   (pixYLU=%d)(buttonNo=%d)", origin.y(), k);
  } else if (bar == RightBar) {
    zoneW = std::abs(h.nRightL - h.nRightR);
    zoneH = std::abs(h.nRightT - h.nRightB);
  } else {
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
  clearHotkeyRow(painter);
  painter->setFont(m_rowFont);
  painter->setPen(QPen(QBrush(kRed), 1));
  LogToDebugFile(DBG_GUI, "disWorkerea", 6, "  HotkeyButton Info: %s", text.toLocal8Bit().constData());
  m_rowTexts["hotkey row"] = drawRow(painter, m_nTextX + kTextGap, m_hotkeyY, text, m_hotkeyLines);
}

void HotKeyTest::clearHotkeyRow(QPainter* painter) {
  m_painted["hotkey row"] = clearRow(painter, m_nTextX, m_hotkeyY, m_hotkeyRowWidth, m_wordsLine, m_hotkeyLines);
  m_rowTexts.remove("hotkey row");
}

QRect HotKeyTest::clearRow(QPainter* painter, int x, int y, int width, const TextLine& line, int lines) const {
  const int top = y - line.ascent, height = line.ascent + line.descent + (lines - 1) * line.pitch();
  painter->setBrush(kGrey);
  painter->setPen(QPen(QBrush(Qt::white), 1));
  painter->drawRect(x, top, width, height);
  return QRect(x, top, width + 1, height + 1);
}

// ---- calibration points ----

namespace {

// How far a point's label may stand from its dot: the nearest place clear of
// everything else is looked for only this close.
constexpr int kLabelReach = 90;

// The distance from p to the nearest pixel of box (0 inside it).
double distanceToBox(QPoint p, const QRect& box) {
  const int dx = std::max({box.left() - p.x(), 0, p.x() - box.right()});
  const int dy = std::max({box.top() - p.y(), 0, p.y() - box.bottom()});
  return std::hypot(dx, dy);
}

}  // namespace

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
  // The points drawn, each with the offset of its label's baseline from its
  // dot: those on the right have their label on the dot's left.
  struct Shown {
    int i, dx, dy;
  };
  QList<Shown> shown;
  for (int i : {0, 1, 2, 6, 7, 8}) shown.append({i, 0, 20});
  for (int i : {4, 5}) shown.append({i, -150, 20});
  shown.append({3, -150, extra ? 50 : 20});
  if (extra) {
    for (int i : {15, 16}) shown.append({i, 0, 20});
  }
  QList<QPoint> dots;
  for (const Shown& s : shown) dots << QPoint(pix[s.i].x, pix[s.i].y);

  QPainter painter(&pageImage);
  painter.setFont(pageFont());
  painter.setPen(QPen(QBrush(kLabel), 5));
  for (const QPoint& dot : dots) painter.drawPoint(dot);
  const QFontMetrics metrics(painter.font());
  for (int n = 0; n < shown.size(); ++n) {
    const int i = shown[n].i;
    const QString label = testpage::FormatPointLabel(cal.CalPoints[i].x, cal.CalPoints[i].y);
    const QRect box = labelBox(n, dots, shown[n].dx, shown[n].dy, metrics.horizontalAdvance(label));
    painter.drawText(box.left(), box.top() + m_labelLine.ascent, label);
    const QString what = QString("label %1").arg(i);
    m_painted[what] = box;
    m_paintedText[what] = {box, label, painter.font().pointSizeF(), true};
  }
}

// A calibration point's label: dx, dy from its dot as the page has always
// placed it, moved onto the board's screen (above its dot where it would run
// off the foot). Where that place is taken it takes the nearest place clear
// of what the page shows, of the rows it will write and of the dots, kept
// beside its own dot: within kLabelReach of it and nearer it than any other
// dot. A text beside another keeps a gap that does not read as a space.
// Failing that, it keeps clear of what the page shows only; failing that too,
// it stays where the page puts it, or where that covers a key (a crowded
// page: a small board screen, rows wrapped), at the nearest place off the
// keys.
QRect HotKeyTest::labelBox(int n, const QList<QPoint>& dots, int dx, int dy, int width) const {
  const QPoint at = dots[n];
  const int seq = Factory_TestPageSlot();
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  const QRect head = QRect(c.ActScreenStartX, c.ActScreenStartY, c.ActScreenX, c.ActScreenY) & pageImage.rect();
  const QRect room = head.adjusted(kTextGap, kTextGap, -kTextGap, -kTextGap);
  const int height = m_labelLine.ascent + m_labelLine.descent;
  const int x = std::max(room.left(), std::min(at.x() + dx, room.right() + 1 - width));
  QRect box(x, at.y() + dy - m_labelLine.ascent, width, height);
  if (box.bottom() > room.bottom()) box.moveBottom(std::min(at.y() - kTextGap, room.bottom()));
  if (box.top() < room.top()) box.moveTop(room.top());

  // What the page shows: its texts (the information rows, the captions, the
  // labels placed so far) and its keys; what it will show: the rows' block
  // and the pen speeds.
  QList<QRect> texts, keys;
  for (auto it = m_painted.begin(); it != m_painted.end(); ++it) {
    (m_paintedText.contains(it.key()) ? texts : keys) << it.value();
  }
  const QList<QRect> rows = {rowBlock(), speedColumn()};
  auto besideItsDot = [&](const QRect& b) {
    const double own = distanceToBox(at, b);
    if (own > kLabelReach) return false;
    for (int k = 0; k < dots.size(); ++k) {
      if (k != n && dots[k] != at && distanceToBox(dots[k], b) <= own) return false;
    }
    return true;
  };
  auto clearOf = [&](const QRect& b, bool withRows) {
    if (!room.contains(b) || !besideItsDot(b)) return false;
    for (const QRect& t : texts) {
      if (b.intersects(t.adjusted(-kPageTextSpacing, -kTextGap, kPageTextSpacing, kTextGap))) return false;
    }
    const auto apart = [&](const QRect& t) { return !b.intersects(t.adjusted(-kTextGap, -kTextGap, kTextGap, kTextGap)); };
    if (!std::all_of(keys.begin(), keys.end(), apart)) return false;
    if (withRows && !std::all_of(rows.begin(), rows.end(), apart)) return false;
    // Its own dot may stand above its words, in the room the line keeps
    // above them.
    for (int k = 0; k < dots.size(); ++k) {
      const QRect words = k == n ? b.adjusted(0, m_labelInkTop, 0, 0) : b;
      if (words.intersects(QRect(dots[k] - QPoint(3, 3), QSize(7, 7)))) return false;
    }
    return true;
  };
  QRect place;
  if (NearestClearPlace(box, room, [&](const QRect& b) { return clearOf(b, true); }, place)) return place;
  if (NearestClearPlace(box, room, [&](const QRect& b) { return clearOf(b, false); }, place)) return place;
  const auto offTheKeys = [&](const QRect& b) {
    return room.contains(b) && std::none_of(keys.begin(), keys.end(), [&](const QRect& k) { return b.intersects(k); });
  };
  if (!offTheKeys(box) && NearestClearPlace(box, room, offTheKeys, place)) return place;
  return box;
}

// The room for texts across the page: clear of the side bars where shown.
int HotKeyTest::textRoomLeft() const { return barShown(LeftBar) ? 4 + m_nSideKeyWidth + kTextGap : kTextGap; }

int HotKeyTest::textRoomRight() const {
  const int seq = Factory_TestPageSlot();
  if (barShown(RightBar)) return g_cPool.m_stConnectInfo[seq].ActScreenX - 35 - kTextGap;
  return g_nMainScreenX - kTextGap;
}

// A row that would run past the room on its right (a long caption in some
// languages, a small screen) is drawn in smaller type at its place, and where
// even the page's smallest type would not hold it, on more lines below, each
// a line of its type apart; only a row of one line that even the smallest
// type cannot hold is cut short.
HotKeyTest::ShownText HotKeyTest::drawRow(QPainter* painter, int x, int y, const QString& text, int maxLines) const {
  const QFont page = painter->font();
  const FittedText fitted = FitText(text, page, textRoomRight() - x, kLeastPagePoints, maxLines);
  painter->setFont(fitted.font);
  const TextLine line = lineOf(fitted.font, fitted.lines);
  for (int i = 0; i < fitted.lines.size(); ++i) painter->drawText(x, y + i * line.pitch(), fitted.lines[i]);
  painter->setFont(page);
  const int height = static_cast<int>(fitted.lines.size() - 1) * line.pitch() + line.ascent + line.descent;
  return {QRect(x, y - line.ascent, fitted.width, height), fitted.lines.join('\n'), fitted.font.pointSizeF(),
          fitted.whole};
}

void HotKeyTest::showRow(const QString& what, QPainter* painter, int x, int y, const QString& text, int maxLines) {
  const ShownText shown = drawRow(painter, x, y, text, maxLines);
  m_painted[what] = shown.box;
  m_paintedText[what] = shown;
}

void HotKeyTest::writeRow(const QString& what, QPainter* painter, int x, int y, const QString& text) {
  m_rowTexts[what] = drawRow(painter, x, y, text, 1);
}

QList<HotKeyTest::Painted> HotKeyTest::painted() const {
  QList<Painted> out;
  for (auto it = m_painted.begin(); it != m_painted.end(); ++it) {
    const ShownText shown = m_paintedText.value(it.key());
    out.append({it.key(), it.value(), shown.words, shown.points, shown.whole});
  }
  return out;
}

QList<HotKeyTest::Painted> HotKeyTest::rowTexts() const {
  QList<Painted> out;
  for (auto it = m_rowTexts.begin(); it != m_rowTexts.end(); ++it) {
    out.append({it.key(), it.value().box, it.value().words, it.value().points, it.value().whole});
  }
  return out;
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
  const testpage::PointView view = testpage::FormatTestPoint(T, boardType, info, sx, sy, freqClock, m_places);
  m_lastPoint = view;
  QPainter painter(&pageImage);
  painter.setFont(m_rowFont);
  if (view.clearHotkeyRow) clearHotkeyRow(&painter);
  // A pen down again: the last lift is over.
  if (!view.rows.empty() && info.penType == PEN_CONTACT) {
    m_painted["pen left"] = clearRow(&painter, m_nTextX, m_penLeftY, m_penLeftWidth, m_wordsLine);
    m_rowTexts.remove("pen left");
  }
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
    const bool isStatus = row.y == view.rows.front().y;
    // Never over the right bar: the box ends where the room for texts does.
    const int width =
        std::min(textRoomRight() - m_nTextX, std::max(row.clearWidth, isStatus ? m_statusRowWidth : m_dataRowWidth));
    const QRect box = clearRow(&painter, m_nTextX, row.y, width, m_dataLine);
    m_painted[isStatus ? QString("status") : QString("row %1").arg(row.y)] = box;
    painter.setPen(QPen(QBrush(Qt::white), 1));
    writeRow(isStatus ? QString("status") : QString("row %1").arg(row.y), &painter, m_nTextX, row.y, row.text);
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
  clearHotkeyRow(painter);
  m_painted["pen left"] = clearRow(painter, m_nTextX, m_penLeftY, m_penLeftWidth, m_wordsLine);
  painter->setFont(m_rowFont);
  painter->setPen(QPen(QBrush(Qt::white), 1));
  writeRow("pen left", painter, m_nTextX + kTextGap, m_penLeftY, GetLocalStr(330));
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
  const int xs = speedColumn().left();
  QPainter painter(&pageImage);
  painter.setFont(m_rowFont);
  for (int i = 0; i < kDataSlots; ++i) {
    ++m_nSpeedPasses;
    const int y = m_places.slot(i);
    m_painted[QString("speed %1").arg(i)] = clearRow(&painter, xs, y, kSpeedBoxWidth, m_dataLine);
    if (g_gui_nPenSpeed[i] > 0) {
      painter.setPen(QPen(QBrush(Qt::white), 1));
      painter.drawText(xs, y, testpage::FormatPenSpeed(g_gui_nPenSpeed[i]));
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
