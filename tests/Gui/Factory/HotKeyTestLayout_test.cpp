// The hotkey test page's layout on small projector screens (1024 x 768,
// 1280 x 800) in every language, with and without the hotkey bars, once it
// shows all it can at a time: ten pens' rows, a lift after a touch (the pen
// lift's words and the status row of the lifted point), a key press, the pen
// speeds. Every text, grey box and key the page shows stays on the page, and
// no two of them overlap: the information rows are as far apart as their
// script's marks reach. With TESSALY_SCREENSHOT_DIR set, each page is also
// written there as a picture.

#include <QDir>
#include <cstdlib>
#include <string>
#include <tuple>

#include "FactoryTestSupport.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/GuiGlobals.h"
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
    tagTestPointInfo point{};
    point.penType = 1;
    point.OrgX = 30000;
    point.OrgY = 30000;
    for (int pen = 1; pen <= 10; ++pen) {
      point.penID = pen;
      page_->drawAdjustPointImage(301, 0, point);
    }
    // A lift: the pen-up event, then the lifted point's status row.
    page_->drawAdjustPointImageUp();
    point.penID = 1;
    point.penType = 3;
    page_->drawAdjustPointImage(301, 0, point);
    tagTestButtonInfo press{};
    press.buttonNo = 3;
    press.posFlag = 1;
    press.offX = 12345;
    press.offY = 12345;
    page_->drawRightImage(press);
    for (int& speed : g_gui_nPenSpeed) speed = 250;
    page_->drawPenSpeed();
    return page_;
  }

  HotKeyTest* page_ = nullptr;
};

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

}  // namespace
