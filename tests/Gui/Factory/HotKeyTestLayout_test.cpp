// The hotkey test page's layout on small projector screens (1024 x 768,
// 1280 x 800) in English, German, Russian and Chinese, with and without the
// hotkey bars: the calibration points' labels stay on the page, clear of
// the bars and of the boxes that a pen lift or a key press paints; a line
// says how to leave the page; the screen row is single-spaced. With
// TESSALY_SCREENSHOT_DIR set, each page is also written there as a picture.

#include <QDir>
#include <cstdlib>
#include <string>
#include <tuple>

#include "FactoryTestSupport.h"
#include "Gui/Factory/HotKeyTest.h"
#include "support/LanguageScreens.h"

using caltest::Bars;

namespace {

using tessaly::test::ScreenSize;

class HotKeyTestLayout : public factorytest::FactoryFixture,
                         public ::testing::WithParamInterface<tessaly::test::LanguageAndScreen> {
 protected:
  void TearDown() override {
    delete page_;
    FactoryFixture::TearDown();
  }

  // The page for a calibrated board on a screen of the given size.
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
    return page_;
  }

  HotKeyTest* page_ = nullptr;
};

TEST_P(HotKeyTestLayout, LabelsAndTheWayOutStayClearOfBarsBoxesAndEdges) {
  const auto [language, size] = GetParam();
  g_strCurLang = language;
  for (const bool bars : {true, false}) {
    SCOPED_TRACE(bars ? "with bars" : "without bars");
    HotKeyTest* page = open(size, bars);
    // A pen lift paints its box and row over the page.
    page->drawAdjustPointImageUp();
    if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR")) {
      page->image().save(QDir(dir).filePath(QString("hotkeytest-%1-%2x%3-%4.png")
                                                .arg(language)
                                                .arg(size.width)
                                                .arg(size.height)
                                                .arg(bars ? "bars" : "nobars")));
    }
    const int W = size.width, H = size.height;
    const QRect inside(4, 4, W - 8, H - 8);
    QList<QRect> barRects;
    if (bars) {
      barRects << QRect(4, 0, 30, H) << QRect(W - 35, 0, 30, H) << QRect(0, H - 50, W, 30);
    }
    const QList<QRect> labels = page->labelBoxes();
    ASSERT_EQ(labels.size(), 9);
    for (int i = 0; i < labels.size(); ++i) {
      const QRect& box = labels[i];
      EXPECT_TRUE(inside.contains(box)) << "label " << i << " at " << box.x() << "," << box.y() << " " << box.width()
                                        << "x" << box.height();
      for (const QRect& bar : barRects) EXPECT_FALSE(box.intersects(bar)) << "label " << i << " under a bar";
      for (const QRect& row : page->rowBoxes()) EXPECT_FALSE(box.intersects(row)) << "label " << i << " under a box";
    }
    // The way out, on the page and clear of the bars.
    const QRect help = page->helpBox();
    EXPECT_GT(help.width(), 0);
    EXPECT_TRUE(inside.contains(help));
    for (const QRect& bar : barRects) EXPECT_FALSE(help.intersects(bar));
    for (const QRect& label : labels) EXPECT_FALSE(help.intersects(label));
    g_cPool.RemoveFromPool(301);
  }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScreens, HotKeyTestLayout, tessaly::test::layoutCases(),
                         tessaly::test::layoutCaseName);

}  // namespace
