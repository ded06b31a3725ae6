/*
 * Draws the signal values of sixteen channels as bars, with a scale, two level lines, a legend and
 * a marker under the current channel. A timer requests repaints, and paintEvent does the work: it
 * copies the dongle's table into the g_gui_ globals, paints the bars into an off-screen image,
 * then draws the surroundings and the image on the widget. DrawImgGrad reads the current channel
 * from those globals, so it has to run after the copy.
 */
#include "Gui/Accessory/ChannelGraph.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstring>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Com/Transport/TSLWireless.h"
#include "Settings/Localisation.h"

static_assert(GUI_DONGLE_SIGNAL_VALUES == DONGLE_SIGNAL_VALUES, "the graph copies the whole channel table");

namespace {
constexpr int kScaleStep = 50;
constexpr int kLegendWidth = 40;
constexpr int kLegendHeight = 20;
// The image's least left edge, and the scale's ticks that end there.
constexpr int kLeastImageLeft = 20;
constexpr int kTickLength = 10;
// From the image's right edge to the legend's left edge.
constexpr int kLegendGap = 10;
// The channel numbers' left edge in their bar's column.
constexpr int kNumberIndent = 5;
// The channel numbers' row under the image.
constexpr int kNumberRowHeight = 40;
// The middles of the bands 200..250, 150..200 and 0..150.
constexpr int kLegendLevels[3] = {225, 175, 75};

// The legend's words, in the order of kLegendLevels.
std::array<QString, 3> LegendTexts() { return {GetLocalStr(683), GetLocalStr(684), GetLocalStr(685)}; }
}  // namespace

// Returned by reference so that the period can be changed for widgets made later; a running timer
// keeps the one it started with.
int& WirelessImgWidget::defaultRefreshMs() {
  static int ms = 500;
  return ms;
}

WirelessImgWidget::WirelessImgWidget(QWidget* parent) : QWidget(parent) { OnInitWidget(); }

// The timer has no parent and the image is no QObject, so both must be deleted here. The image is
// still null if the widget was never painted, which delete accepts.
WirelessImgWidget::~WirelessImgWidget() {
  delete m_pImage;
  m_pImage = nullptr;
  delete m_pRefreshTimer;
}

// Must run once per widget: a second call would overwrite the image and timer pointers without
// freeing what they hold.
void WirelessImgWidget::OnInitWidget() {
  m_nChannelNum = 16;
  m_nBarWidth = 20;
  m_nBarGap = 10;
  m_nTestStatus = 0;
  m_nFullScale = 255;
  m_nUpperLevel = 200;
  m_nLowerLevel = 150;
  // 16 bars of 20 and 15 gaps of 10 make the image 470 pixels wide.
  m_sizeImg = QSize(m_nChannelNum * m_nBarWidth + (m_nChannelNum - 1) * m_nBarGap, 300);
  // The image stands right of the scale's widest number, which the image
  // would otherwise cover.
  const QFontMetrics metrics(font());
  int scaleWidth = 0;
  for (int value = 0; value <= m_nFullScale; value += kScaleStep)
    scaleWidth = std::max(scaleWidth, metrics.horizontalAdvance(QString::number(value)) + 1);
  m_rectImg = QRect(std::max(kLeastImageLeft, scaleWidth), 0, m_sizeImg.width(), m_sizeImg.height());
  // As large as what is drawn, no more: the legend column at its widest
  // text, the channel numbers' row under the image.
  m_nLegendWidth = kLegendWidth;
  for (const QString& text : LegendTexts())
    m_nLegendWidth = std::max(m_nLegendWidth, metrics.horizontalAdvance(text) + 1);
  // QRect's right() and bottom() name the last pixel inside, hence the added 1. With the image at
  // 20 and the legend at 40, the width is 489 + 1 + 10 + 40 = 540 and the height 299 + 40 + 1 =
  // 340.
  m_sizeWidget = QSize(m_rectImg.right() + 1 + kLegendGap + m_nLegendWidth, m_rectImg.bottom() + kNumberRowHeight + 1);
  m_pImage = nullptr;
  m_pRefreshTimer = new QTimer();
  connect(m_pRefreshTimer, &QTimer::timeout, this, &WirelessImgWidget::UpdateImg);
  m_pRefreshTimer->start(defaultRefreshMs());
  setFixedSize(m_sizeWidget);
}

void WirelessImgWidget::SetTestStatus(int status) { m_nTestStatus = status; }

void WirelessImgWidget::UpdateImg() { update(); }

void WirelessImgWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The detect thread writes the table whole under its lock; one copy per
  // paint never mixes two of its frames.
  unsigned char table[DONGLE_SIGNAL_VALUES];
  Dongle_CopySignalValue(table);
  // Entry 0 is the current channel's number and entries 1 to 16 are the signal values, so
  // seventeen are logged.
  for (int i = 0; i <= m_nChannelNum; ++i)
    LogToDebugFile(DBG_GUI, __FUNCTION__, 7, "  g_acDongleSignalValue[%d] == %d", i, table[i]);
  memset(g_gui_acDongleSignalValue, 0, sizeof g_gui_acDongleSignalValue);
  g_gui_nDongleCurIndex = table[0];
  LogToDebugFile(DBG_GUI, __FUNCTION__, 7, "  g_gui_nDongleCurIndex==%d", g_gui_nDongleCurIndex);
  memcpy(g_gui_acDongleSignalValue, table + 1, m_nChannelNum);

  delete m_pImage;
  m_pImage = new QImage(m_sizeImg, QImage::Format_RGB32);
  m_pImage->fill(QColor(Qt::darkGray));

  const int height = m_sizeImg.height();
  // Integer division gives 300 * 50 / 255 = 58 rows per step. DrawImgGrad computes the same unit,
  // and the two must agree for its ticks to meet the dotted lines.
  const int unit = height * kScaleStep / m_nFullScale;
  const int bottom = m_rectImg.bottom();
  // Widget rows serve as image rows because the image stands at the widget's top. Levels count in
  // whole steps: 200 gives 299 - 4 * 58 = 67, while 180 would land on the row of 150.
  auto levelRow = [&](int level) { return bottom - (level / kScaleStep) * unit; };

  QPainter image(m_pImage);
  for (int i = 0; i < m_nChannelNum; ++i) {
    const int v = g_gui_acDongleSignalValue[i];
    // The top follows the value: 255 gives row 0, 150 gives 300 - 176 = 124, and 0 gives row 300,
    // just below the image, so no bar shows.
    const QRect bar(QPoint((m_nBarWidth + m_nBarGap) * i, height - v * height / m_nFullScale),
                    QPoint(m_nBarWidth * (i + 1) + m_nBarGap * i, height));
    // The current channel is green at any value. The others are yellow from 151 up and red at 150
    // or below; the upper level has a line but no bar colour.
    const char* colour = (i + 1 == g_gui_nDongleCurIndex) ? "green" : (v > m_nLowerLevel ? "yellow" : "red");
    image.fillRect(bar, QColor(colour));
  }
  image.setPen(QPen(QColor("green"), 1, Qt::DotLine));
  image.drawLine(0, levelRow(m_nUpperLevel), m_sizeImg.width(), levelRow(m_nUpperLevel));
  image.setPen(QPen(QColor("red"), 1, Qt::DotLine));
  image.drawLine(0, levelRow(m_nLowerLevel), m_sizeImg.width(), levelRow(m_nLowerLevel));
  image.end();

  // The image goes on last and covers whatever part of the scale reaches into its rectangle.
  DrawImgGrad(painter);
  DrawImage(painter);
}

void WirelessImgWidget::DrawImgGrad(QPainter& painter) {
  const int unit = m_sizeImg.height() * kScaleStep / m_nFullScale;
  const int bottom = m_rectImg.bottom();
  const int pitch = m_nBarWidth + m_nBarGap;

  painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
  for (int i = 0; i < m_nChannelNum; ++i) {
    painter.drawText(QRect(m_rectImg.left() + pitch * i + kNumberIndent, bottom + 1, m_nBarWidth, kNumberRowHeight - 1),
                     0, QString::number(i + 1));
  }

  // Channels count from 1, and 0 draws no marker. For channel 3 with the image at 20, left is 30 *
  // 2 + 20 = 80, so the tip is at x 90 and the base runs from 80 to 100.
  const int c = g_gui_nDongleCurIndex;
  if (c != 0) {
    const int left = pitch * (c - 1) + m_rectImg.left();
    QPolygon marker;
    marker << QPoint(left + m_nBarWidth / 2, bottom + 10) << QPoint(left, bottom + 25)
           << QPoint(left + m_nBarWidth, bottom + 25);
    painter.save();
    painter.setPen(QPen(QColor("green")));
    painter.setBrush(QBrush(QColor("green"), Qt::SolidPattern));
    painter.drawPolygon(marker, Qt::OddEvenFill);
    painter.restore();
  }

  painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
  // 255 / 50 + 1 gives six ticks, 0 to 250, the last at row 299 - 5 * 58 = 9. Each number's
  // rectangle starts at its tick's row, so the text hangs below the tick.
  for (int k = 0; k < m_nFullScale / kScaleStep + 1; ++k) {
    const int row = bottom - unit * k;
    painter.drawText(QRect(0, row, m_rectImg.left(), unit), 0, QString::number(kScaleStep * k));
    painter.drawLine(m_rectImg.left() - kTickLength, row, m_rectImg.left(), row);
  }

  painter.setPen(QPen(QColor("black")));
  for (int level : {m_nUpperLevel, m_nLowerLevel}) {
    const int row = bottom - (level / kScaleStep) * unit;
    painter.drawLine(m_rectImg.right(), row, m_rectImg.right() + 10, row);
  }

  const std::array<QString, 3> legend = LegendTexts();
  for (int n = 0; n < 3; ++n) {
    // Each text starts at the row of its band's middle: 225 gives 300 - 264 = 36, 175 gives 95 and
    // 75 gives 212.
    m_rectLegend[n] = QRect(m_rectImg.right() + 1 + kLegendGap,
                            m_sizeImg.height() - m_sizeImg.height() * kLegendLevels[n] / m_nFullScale,
                            m_nLegendWidth, kLegendHeight);
    painter.drawText(m_rectLegend[n], 0, legend[n]);
  }
}

void WirelessImgWidget::DrawImage(QPainter& painter) {
  if (m_pImage != nullptr) painter.drawImage(m_rectImg, *m_pImage);
}
