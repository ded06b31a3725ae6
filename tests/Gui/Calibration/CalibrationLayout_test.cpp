// The calibration page's layout on the screen sizes of small projectors
// (1024 x 768, 1280 x 800) in every language: at every step of the 4-, 9-,
// 11- and 21-target sequences with all three hotkey bars, each text, the
// board's picture and the progress bar stay on the page, off every target
// and off one another; two texts side by side keep a gap that no reader
// takes for a space between words; each target's number stays inside its
// circle. With TESSALY_SCREENSHOT_DIR set, every step is also written there
// as a picture.

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include "CalibrationTestSupport.h"
#include "support/LanguageScreens.h"

using caltest::Bars;
using caltest::CalibrationFixture;

namespace {

using tessaly::test::ScreenSize;

struct Sequence {
  const char* name;
  int mode;         // g_nFakeCalibrate
  int needExtra;    // 1: the 11-target page
  int boardType;
};

// The least gap between two texts on one line.
constexpr int kSideGap = 16;

const Sequence kSequences[] = {
    {"four", 2, 0, 0},
    {"nine", 0, 0, 0},
    {"eleven", 0, 1, 3},
    {"twentyone", 1, 0, 0},
};

class CalibrationLayoutTest : public CalibrationFixture,
                              public ::testing::WithParamInterface<tessaly::test::LanguageAndScreen> {
 protected:
  // The page of one sequence on a screen of the given size.
  Calibrate* page(const Sequence& s, ScreenSize size) {
    g_nNeedExtraPoints = s.needExtra;
    g_strForceKey.hotkeyFlag = 1;
    const int seq = addBoard(101, s.boardType, Bars{1, 1, 4, 4, 4});
    Calibrate* p = openPage(seq, s.mode);
    p->layOut(size.width, size.height);
    p->resize(size.width, size.height);
    return p;
  }

  // Repaints the page and checks what it drew; a picture of it when asked.
  void checkStep(Calibrate* p, const std::string& label) {
    const QPixmap shot = p->grab();
    if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR")) {
      shot.save(QDir(dir).filePath(QString::fromStdString(label) + ".png"));
    }
    const QRect pageRect = p->rect();
    for (const Calibrate::DrawnText& t : p->drawnTexts()) {
      EXPECT_TRUE(pageRect.contains(t.box)) << label << ": \"" << t.text.toStdString() << "\" leaves the page at ("
                                            << t.box.x() << "," << t.box.y() << " " << t.box.width() << "x"
                                            << t.box.height() << ")";
      int n = 0;
      for (const Calibrate::DrawnTarget& target : p->drawnTargets()) {
        ++n;
        // The target with a little air around it.
        const QRect around = target.circle.adjusted(-4, -4, 4, 4);
        EXPECT_FALSE(t.box.intersects(around)) << label << ": \"" << t.text.toStdString() << "\" runs into target "
                                               << n;
      }
    }
    // The picture and the progress bar: on the page, off the targets, the
    // texts and each other.
    const QList<QRect> shapes = {p->pictureRect(), p->progressRect()};
    for (const QRect& shape : shapes) {
      if (shape.isEmpty()) continue;
      const char* name = shape == p->pictureRect() ? "the board's picture" : "the progress bar";
      EXPECT_TRUE(pageRect.contains(shape)) << label << ": " << name << " leaves the page";
      int n = 0;
      for (const Calibrate::DrawnTarget& target : p->drawnTargets()) {
        ++n;
        EXPECT_FALSE(shape.intersects(target.circle.adjusted(-2, -2, 2, 2))) << label << ": " << name << " on target "
                                                                             << n;
      }
      for (const Calibrate::DrawnText& t : p->drawnTexts()) {
        EXPECT_FALSE(shape.intersects(t.box)) << label << ": " << name << " covers \"" << t.text.toStdString() << "\"";
      }
    }
    EXPECT_FALSE(p->pictureRect().intersects(p->progressRect())) << label << ": the picture covers the progress bar";
    // Texts apart: never on one another, and side by side with a clear gap.
    const QList<Calibrate::DrawnText>& texts = p->drawnTexts();
    for (int i = 0; i < texts.size(); ++i) {
      for (int j = i + 1; j < texts.size(); ++j) {
        EXPECT_FALSE(texts[i].box.adjusted(-kSideGap, 0, kSideGap, 0).intersects(texts[j].box))
            << label << ": \"" << texts[i].text.toStdString() << "\" and \"" << texts[j].text.toStdString()
            << "\" run together";
      }
    }
    int n = 0;
    for (const Calibrate::DrawnTarget& target : p->drawnTargets()) {
      ++n;
      const QPointF c = QRectF(target.circle).center();
      const double radius = target.circle.width() / 2.0;
      for (const QPointF corner : {QPointF(target.number.topLeft()), QPointF(target.number.topRight()) + QPointF(1, 0),
                                   QPointF(target.number.bottomLeft()) + QPointF(0, 1),
                                   QPointF(target.number.bottomRight()) + QPointF(1, 1)}) {
        EXPECT_LE(std::hypot(corner.x() - c.x(), corner.y() - c.y()), radius)
            << label << ": number " << n << " sticks out of its circle";
      }
    }
  }

  // Walks the sequence target by target (each accepted point moves it on),
  // checking every step, until the page is complete.
  void walk(const Sequence& s, ScreenSize size, const char* language) {
    Calibrate* p = page(s, size);
    const std::string base = std::string(s.name) + "-" + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + "-" + language;
    for (int step = 0; step < 40 && p->m_nCalibrateOK == 0; ++step) {
      checkStep(p, base + "-" + std::to_string(step));
      const int x = 1000 + 1500 * step, y = 2000 + 1500 * step;
      if (s.mode == 1) {
        p->FakeGotoNextPoint(x, y);
      } else if (s.mode == 2) {
        p->Fake4GotoNextPoint(x, y);
      } else {
        p->GotoNextPoint(x, y);
      }
    }
    EXPECT_EQ(p->m_nCalibrateOK, 1) << base << ": the sequence did not complete";
    g_cPool.RemoveFromPool(101);
  }
};

TEST_P(CalibrationLayoutTest, EveryStepKeepsItsTextsOnThePageAndOffTheTargets) {
  const auto [language, size] = GetParam();
  language_.use(language);
  for (const Sequence& s : kSequences) walk(s, size, language);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScreens, CalibrationLayoutTest, tessaly::test::layoutCases(),
                         tessaly::test::layoutCaseName);

}  // namespace
