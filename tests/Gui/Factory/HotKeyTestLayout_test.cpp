// The hotkey test page's layout on small projector screens (1024 x 768,
// 1280 x 800) in every language, with and without the hotkey bars, once it
// shows all it can at a time: ten pens' rows, a lift after a touch (the pen
// lift's words and the status row of the lifted point), a key press, the pen
// speeds. Every text, grey box and key the page shows stays on the page, and
// no two of them overlap (but for a point's label that the rows cover): the
// information rows are as far apart as their script's marks reach. Each
// calibration point's label stands beside its own dot, also on a monitor's
// 1920 x 1080 and on a small second head. With TESSALY_SCREENSHOT_DIR set,
// each page is also written there as a picture.

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>
#include <string>
#include <tuple>

#include "FactoryTestSupport.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/GuiGlobals.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "support/LanguageScreens.h"

using caltest::Bars;

namespace {

using tessaly::test::ScreenSize;

class HotKeyTestLayout : public factorytest::FactoryFixture,
                         public ::testing::WithParamInterface<tessaly::test::LanguageAndScreen> {
 protected:
  void TearDown() override {
    delete page_;
    for (int& speed : g_gui_nPenSpeed) speed = 0;
    FactoryFixture::TearDown();
  }

  // The page for a calibrated board on a screen of the given size, showing
  // all it can at once.
  HotKeyTest* open(ScreenSize size, bool bars) {
    g_nMainScreenX = size.width;
    g_nMainScreenY = size.height;
    const int seq = addScreenBoard(301, 0, bars ? Bars{1, 1, 4, 4, 5} : Bars{});
    calibrate(seq);
    gui_seqNo = seq;
    gui_comNo = 301;
    delete page_;
    page_ = new HotKeyTest(nullptr);
    page_->resize(size.width, size.height);
    page_->drawBackDropImage();
    factorytest::writeEveryRow(*page_, 301);
    for (int& speed : g_gui_nPenSpeed) speed = 250;
    page_->drawPenSpeed();
    return page_;
  }

  HotKeyTest* page_ = nullptr;
};

// A point's label may lie where the test points' rows and the pen speeds are
// written later: one whose dot leaves it no clear place beside it (the dot
// under the rows, the bottom bar below it) stays beside its dot, and a row
// written there later covers it until the page is cleared.
bool underLaterRow(const HotKeyTest::Painted& label, const HotKeyTest::Painted& row) {
  static const QRegularExpression laterRow("^(status|row \\d+|hotkey row|pen left|speed \\d+)$");
  return label.what.startsWith("label ") && laterRow.match(row.what).hasMatch();
}

TEST_P(HotKeyTestLayout, EverythingShownStaysOnThePageAndClearOfAllElse) {
  const auto [language, size] = GetParam();
  language_.use(language);
  for (const bool bars : {true, false}) {
    SCOPED_TRACE(bars ? "with bars" : "without bars");
    HotKeyTest* page = open(size, bars);
    if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR")) {
      page->image().save(QDir(dir).filePath(QString("hotkeytest-%1-%2x%3-%4.png")
                                                .arg(language)
                                                .arg(size.width)
                                                .arg(size.height)
                                                .arg(bars ? "bars" : "nobars")));
    }
    const QList<HotKeyTest::Painted> shown = page->painted();
    // All the page shows: nine labels, the screen and board rows, the way
    // out, the status, pen-lift and hotkey rows, ten pens' rows and speeds;
    // with the bars, their captions and keys.
    EXPECT_EQ(shown.size(), 35 + (bars ? 3 + 4 + 4 + 5 : 0));
    const QRect inside(0, 0, size.width, size.height);
    for (int i = 0; i < shown.size(); ++i) {
      const HotKeyTest::Painted& a = shown[i];
      EXPECT_FALSE(a.box.isEmpty()) << a.what.toStdString();
      EXPECT_TRUE(inside.contains(a.box)) << a.what.toStdString() << " leaves the page at (" << a.box.x() << ","
                                          << a.box.y() << " " << a.box.width() << "x" << a.box.height() << ")";
      for (int j = i + 1; j < shown.size(); ++j) {
        const HotKeyTest::Painted& b = shown[j];
        if (underLaterRow(a, b) || underLaterRow(b, a)) continue;
        EXPECT_FALSE(a.box.intersects(b.box))
            << a.what.toStdString() << " (" << a.box.x() << "," << a.box.y() << " " << a.box.width() << "x"
            << a.box.height() << ") and " << b.what.toStdString() << " (" << b.box.x() << "," << b.box.y() << " "
            << b.box.width() << "x" << b.box.height() << ") overlap";
      }
    }
    g_cPool.RemoveFromPool(301);
  }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScreens, HotKeyTestLayout, tessaly::test::layoutCases(),
                         tessaly::test::layoutCaseName);

// Each calibration point's label stands beside its own dot, in every
// language, on the main screens of projectors and monitors and on a small
// second head, with and without the bars: within reach of its dot and nearer
// it than any other dot, on the board's own screen, never over a dot, and
// naming its own point.
struct Head {
  const char* name;
  ScreenSize main;
  QRect board;  // the board's screen on the desktop
};
const Head kHeads[] = {
    {"Main1024x768", {1024, 768}, QRect(0, 0, 1024, 768)},
    {"Main1280x800", {1280, 800}, QRect(0, 0, 1280, 800)},
    {"Main1920x1080", {1920, 1080}, QRect(0, 0, 1920, 1080)},
    {"Sub800x600BesideMain", {1024, 768}, QRect(1024, 0, 800, 600)},
    {"Sub800x600OverMain", {1280, 800}, QRect(0, 0, 800, 600)},
};
// The farthest a label may stand from its dot: about two lines of text.
constexpr double kBesideItsDot = 100;

// The base fixture's pipeline settings give the screen globals back.
class PointLabels : public factorytest::FactoryFixture,
                    public ::testing::WithParamInterface<std::tuple<const char*, Head>> {
 protected:
  void TearDown() override {
    delete page_;
    g_nNeedExtraPoints = savedExtraPoints_;
    FactoryFixture::TearDown();
  }
  HotKeyTest* page_ = nullptr;
  const int savedExtraPoints_ = g_nNeedExtraPoints;
};

double distanceToBox(QPoint p, const QRect& box) {
  const int dx = std::max({box.left() - p.x(), 0, p.x() - box.right()});
  const int dy = std::max({box.top() - p.y(), 0, p.y() - box.bottom()});
  return std::hypot(dx, dy);
}

TEST_P(PointLabels, EachLabelStandsBesideItsOwnDot) {
  const auto [language, head] = GetParam();
  language_.use(language);
  g_nMainScreenX = head.main.width;
  g_nMainScreenY = head.main.height;
  if (head.board != QRect(0, 0, head.main.width, head.main.height)) {
    g_nSubScreenX = head.board.width();
    g_nSubScreenY = head.board.height();
    g_nSubStartX = head.board.x();
    g_nSubStartY = head.board.y();
  }
  struct Board {
    const char* name;
    int type;
    Bars bars;
    bool extraPoints;  // the two extra targets of the upper half
  };
  const Board boards[] = {
      {"with bars", 0, Bars{1, 1, 4, 4, 5}, false},
      {"without bars", 0, Bars{}, false},
      {"with the extra points", BOARD_CCD, Bars{1, 1, 4, 4, 5}, true},
  };
  for (const Board& b : boards) {
    SCOPED_TRACE(b.name);
    g_nNeedExtraPoints = b.extraPoints ? 1 : 0;
    const int seq = addBoard(301, b.type, b.bars);
    tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
    c.ActScreenStartX = head.board.x();
    c.ActScreenStartY = head.board.y();
    c.ActScreenX = head.board.width();
    c.ActScreenY = head.board.height();
    tagPoint pts[CALIBRATE_POINT_NUM];
    pipetest::identityCalibration(pts);
    pts[15] = {16384, 2048};
    pts[16] = {49152, 2048};
    ASSERT_EQ(g_cPool.SetCalInfo(seq, CALIBRATE_POINT_NUM, pts), 0);
    gui_seqNo = seq;
    gui_comNo = 301;
    delete page_;
    page_ = new HotKeyTest(nullptr);
    page_->resize(page_->image().size());
    page_->drawBackDropImage();
    if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR")) {
      page_->image().save(QDir(dir).filePath(
          QString("labels-%1-%2-%3.png").arg(language, head.name, QString(b.name).replace(' ', '-'))));
    }

    std::vector<int> shown = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    if (b.extraPoints) shown.insert(shown.end(), {15, 16});
    std::map<int, QPoint> dots;
    for (int i : shown) {
      tagPoint p{};
      Pub_PixlMap(301, pts[i], p);
      dots[i] = QPoint(p.x, p.y);
      ASSERT_TRUE(head.board.contains(dots[i])) << "point " << i;
    }
    std::map<int, HotKeyTest::Painted> labels;
    for (const HotKeyTest::Painted& p : page_->painted()) {
      if (p.what.startsWith("label ")) labels[p.what.mid(6).toInt()] = p;
    }
    ASSERT_EQ(labels.size(), shown.size());
    for (int i : shown) {
      SCOPED_TRACE("point " + std::to_string(i));
      ASSERT_EQ(labels.count(i), 1u);
      const HotKeyTest::Painted& label = labels[i];
      const QRect& box = label.box;
      const auto where = [&] {
        return "label at (" + std::to_string(box.x()) + "," + std::to_string(box.y()) + " " +
               std::to_string(box.width()) + "x" + std::to_string(box.height()) + "), dot at (" +
               std::to_string(dots[i].x()) + "," + std::to_string(dots[i].y()) + ")";
      };
      EXPECT_EQ(label.text.toStdString(), QString("[%1,%2]").arg(pts[i].x).arg(pts[i].y).toStdString());
      EXPECT_TRUE(head.board.contains(box)) << where();
      const double own = distanceToBox(dots[i], box);
      EXPECT_LE(own, kBesideItsDot) << where();
      for (const auto& [k, dot] : dots) {
        if (k == i) continue;
        EXPECT_LT(own, distanceToBox(dot, box)) << where() << " is as near the dot of point " << k;
        EXPECT_FALSE(box.intersects(QRect(dot - QPoint(2, 2), QSize(5, 5)))) << where() << " covers point " << k;
      }
    }
    g_cPool.RemoveFromPool(301);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndHeads, PointLabels,
    ::testing::Combine(::testing::ValuesIn(tessaly::test::kLayoutLanguages), ::testing::ValuesIn(kHeads)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, Head>>& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
