// The dongle's channel graph on the offscreen platform: the pixels of the bars,
// their colours, the current-channel marker and the reference lines for a
// table of channel tables, and the repaint that follows the table on its own.

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cstring>
#include <vector>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/ChannelGraph.h"
#include "Settings/Localisation.h"
#include "support/GuiTestSupport.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::test::ensureApplication;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;

namespace {

const QRgb kGrey = QColor(Qt::darkGray).rgb();
const QRgb kGreen = QColor("green").rgb();
const QRgb kYellow = QColor("yellow").rgb();
const QRgb kRed = QColor("red").rgb();

// The image's left edge: right of the value scale's widest number (at
// least 20). Cases give columns from it.
int imageLeft() {
  WirelessImgWidget graph(nullptr);
  return graph.imageRect().left();
}

// Image column of the middle of channel ch's bar (1-based).
int barX(int ch) { return 30 * (ch - 1) + 10; }

struct Pixel {
  int x, y;
  QRgb colour;
};

struct Case {
  const char* name;
  int current;                              // table byte 0
  std::vector<std::pair<int, int>> values;  // (channel, value); others 0
  std::vector<Pixel> expect;
};

class ChannelGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    memset(g_acDongleSignalValue, 0, sizeof g_acDongleSignalValue);
  }
  void TearDown() override {
    memset(g_acDongleSignalValue, 0, sizeof g_acDongleSignalValue);
  }
  static QImage paint(WirelessImgWidget& graph) { return graph.grab().toImage(); }
  // Dark (inked) pixels of an image, and how many of them two images of one
  // size do not share. Edge shading of glyphs may differ between two renders.
  static bool inked(QRgb p) { return qGray(p) < 96; }
  static int inkOf(const QImage& a) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) n += inked(a.pixel(x, y));
    return n;
  }
  static int inkNotShared(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) n += inked(a.pixel(x, y)) != inked(b.pixel(x, y));
    return n;
  }

  TempAppRoot root_{8};
  tessaly::test::LanguageScope language_;
};

TEST_F(ChannelGraph, BarsMarkerAndLinesForEachTable) {
  const Case cases[] = {
      {"zeros: nothing but the grey image",
       0,
       {},
       {{barX(1), 299, kGrey}, {barX(1), 0, kGrey}, {barX(16), 299, kGrey}, {barX(1), 320, 0}}},
      {"150 is red from row 124",
       0,
       {{1, 150}},
       {{barX(1), 124, kRed}, {barX(1), 123, kGrey}, {barX(1), 299, kRed}, {0, 299, kRed}, {20, 299, kRed},
        {21, 299, kGrey}, {-1, 299, 0}}},
      {"151 is yellow from row 123", 0, {{2, 151}}, {{barX(2), 123, kYellow}, {barX(2), 122, kGrey}}},
      {"255 fills the full height", 0, {{3, 255}}, {{barX(3), 0, kYellow}, {barX(3), 299, kYellow}}},
      {"1 is a single row", 0, {{4, 1}}, {{barX(4), 299, kRed}, {barX(4), 298, kGrey}}},
      {"the current channel is green whatever its value, marked below",
       5,
       {{5, 10}, {6, 10}, {7, 250}},
       {{barX(5), 299, kGreen}, {barX(6), 299, kRed}, {barX(7), 10, kYellow}, {barX(5), 320, kGreen},
        {barX(5), 312, kGreen}, {barX(6), 320, 0}}},
      {"a current channel above 16: no green bar, the marker right of the bars",
       17,
       {{16, 200}, {1, 100}},
       {{barX(16), 200, kYellow}, {barX(1), 250, kRed}, {490, 320, kGreen}, {barX(16), 320, 0}}},
  };
  const int left = imageLeft();
  EXPECT_GE(left, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(g_acDongleSignalValue, 0, sizeof g_acDongleSignalValue);
    g_acDongleSignalValue[0] = static_cast<unsigned char>(c.current);
    for (auto [ch, v] : c.values) g_acDongleSignalValue[ch] = static_cast<unsigned char>(v);
    WirelessImgWidget graph(nullptr);
    // What it draws and no more: image and legend column, numbers below.
    EXPECT_EQ(graph.height(), 340);
    EXPECT_GE(graph.width(), left + 520);
    for (const QString& legend : {GetLocalStr(683), GetLocalStr(684), GetLocalStr(685)})
      EXPECT_LE(graph.fontMetrics().horizontalAdvance(legend), graph.width() - (left + 480));
    const QImage image = paint(graph);
    for (const Pixel& p : c.expect) {
      const QRgb got = image.pixel(left + p.x, p.y) & 0xFFFFFF;
      if (p.colour == 0) {
        // 0: not green (no marker, no green bar there).
        EXPECT_NE(got, kGreen & 0xFFFFFF) << p.x << "," << p.y;
      } else {
        EXPECT_EQ(got, p.colour & 0xFFFFFF) << p.x << "," << p.y;
      }
    }
    // The dotted reference lines, drawn in the gaps between bars too: the
    // green at row 67 (level 200) and the red at row 125 (level 150).
    int green = 0, red = 0;
    for (int x = left + 22; x < left + 30; ++x) {
      green += (image.pixel(x, 67) & 0xFFFFFF) == (kGreen & 0xFFFFFF);
      red += (image.pixel(x, 125) & 0xFFFFFF) == (kRed & 0xFFFFFF);
      EXPECT_EQ(image.pixel(x, 66) & 0xFFFFFF, kGrey & 0xFFFFFF);
    }
    EXPECT_GT(green, 0);
    EXPECT_GT(red, 0);
    EXPECT_EQ(g_gui_nDongleCurIndex, c.current);
    for (auto [ch, v] : c.values) EXPECT_EQ(g_gui_acDongleSignalValue[ch - 1], v);
  }
}

// The value scale left of the bars, each number whole, and the three legend
// texts right of them.
TEST_F(ChannelGraph, ScaleAndLegendStandAtTheirLevels) {
  WirelessImgWidget graph(nullptr);
  const int left = graph.imageRect().left();
  const QImage image = paint(graph);
  const QColor back = graph.palette().color(QPalette::Window);
  // The rows of 0, 50, ... 250: 58 pixels apart from row 299, each with a
  // black tick of 10 pixels up to the image and its number below.
  auto black = [&](int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == 0; };
  for (int k = 0; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const int row = 299 - 58 * k;
    for (int x = left - 10; x < left; ++x) EXPECT_TRUE(black(x, row)) << x;
    EXPECT_FALSE(black(left - 3, row - 1));
  }
  // Each number as the widget's font draws it, in its rectangle.
  auto rendered = [&](const QString& text, int w, int h) {
    QImage ref(w, h, image.format());
    ref.fill(back);
    QPainter p(&ref);
    p.setFont(graph.font());
    p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    p.drawText(QRect(0, 0, w, h), 0, text);
    return ref;
  };
  // Every digit: the image to the right covers none of them.
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const QImage want = rendered(QString::number(50 * k), 40, 58);
    const QImage got = image.copy(0, 299 - 58 * k + 1, 40, 19), ref = want.copy(0, 1, 40, 19);
    EXPECT_GT(inkOf(ref), 5);
    EXPECT_LE(inkNotShared(got, ref), inkOf(ref) / 8);
  }
  // The legend: text 683 at the level 225 (top 36), 684 at 175 (top 95),
  // 685 at 75 (top 212), each 40 x 20 from 10 columns right of the image.
  const struct {
    int text, top;
  } legend[] = {{683, 36}, {684, 95}, {685, 212}};
  for (const auto& l : legend) {
    SCOPED_TRACE(l.text);
    const QImage want = rendered(GetLocalStr(l.text), 40, 20);
    const int ink = inkOf(want);
    EXPECT_GT(ink, 10) << "the text has ink";
    EXPECT_LE(inkNotShared(image.copy(left + 480, l.top, 40, 20), want), ink / 8);
  }
}

// The graph follows the table on its own timer, and each paint logs the
// table's 17 bytes and the current channel.
TEST_F(ChannelGraph, RepaintsFromTheTableOnItsTimer) {
  const int saved = WirelessImgWidget::defaultRefreshMs();
  WirelessImgWidget::defaultRefreshMs() = 20;
  {
    WirelessImgWidget graph(nullptr);
    graph.show();
    g_acDongleSignalValue[0] = 9;
    g_acDongleSignalValue[9] = 77;
    EXPECT_TRUE(waitUntil([] { return g_gui_nDongleCurIndex == 9 && g_gui_acDongleSignalValue[8] == 77; }, 2000, 10));
    g_acDongleSignalValue[0] = 3;
    EXPECT_TRUE(waitUntil([] { return g_gui_nDongleCurIndex == 3; }, 2000, 10));
  }
  WirelessImgWidget::defaultRefreshMs() = saved;
  FlushDebugFile();
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  const int paints = timesLogged(log, "g_gui_nDongleCurIndex==");
  EXPECT_GE(paints, 2);
  EXPECT_EQ(timesLogged(log, "g_acDongleSignalValue[16] =="), paints);
  EXPECT_EQ(timesLogged(log, "g_acDongleSignalValue["), 17 * paints);
}

}  // namespace
