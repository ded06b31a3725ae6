// A text set to fit its room keeps its type where it fits, takes a smaller
// one down to the least, then more lines before its type would go below the
// least, and is cut short only where the most lines at the least type cannot
// hold it. The words of every script come back whole and in order.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "Gui/Widgets/TextFit.h"
#include "support/GuiTestSupport.h"

namespace {

constexpr qreal kOwn = 15, kLeast = 12;

QFont sized(qreal points) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  return font;
}

int advance(const QString& text, qreal points) { return QFontMetrics(sized(points)).horizontalAdvance(text); }

QString withoutBlanks(QString text) { return text.remove(QRegularExpression("\\s")); }

const QString kWord = "Calibrate";
const QString kSentence =
    "Eine angeschlossene Tafel ist nicht kalibriert. Bitte kalibrieren Sie sie über das Menü im Infobereich.";

struct Case {
  const char* name;
  QString text;
  qreal own;
  std::function<int()> width;  // measured once the application stands
  int maxLines;
  // What the fit must give: lines, and the type (0: from the least to the
  // own, -1: the same but smaller than the own).
  int lines;
  qreal points;
  bool whole;
};

TEST(FitText, ShrinksThenWrapsBeforeItsTypeGoesBelowTheLeast) {
  tessaly::test::ensureApplication();
  const Case cases[] = {
      {"fits in its own type", kWord, kOwn, [] { return advance(kWord, kOwn); }, 1, 1, kOwn, true},
      {"a little long: smaller type", kWord, kOwn, [] { return advance(kWord, 13); }, 2, 1, -1, true},
      {"long: two lines, not below the least", kSentence, kOwn, [] { return advance(kSentence, kLeast) * 3 / 5; }, 3, 2,
       0, true},
      {"longer still: three lines", kSentence, kOwn, [] { return advance(kSentence, kLeast) * 2 / 5; }, 3, 3, 0, true},
      {"one line only: the least type, cut short", kSentence, kOwn, [] { return advance(kSentence, kLeast) / 2; }, 1, 1,
       kLeast, false},
      {"too long for the lines it may take", kSentence, kOwn, [] { return advance(kSentence, kLeast) / 4; }, 2, 2, kLeast,
       false},
      {"one word wider than the room: broken inside", "Schnelltastenleistenkalibrierung", kOwn,
       [] { return advance("Schnelltastenleistenkalibrierung", kLeast) * 2 / 3; }, 2, 2, 0, true},
      {"Thai, without blanks between words", QString::fromUtf8("บอร์ดที่เชื่อมต่ออยู่ยังไม่ได้ปรับเทียบ โปรดปรับเทียบจากเมนูถาดระบบ"),
       kOwn, [] { return advance(QString::fromUtf8("บอร์ดที่เชื่อมต่ออยู่ยังไม่ได้ปรับเทียบ โปรดปรับเทียบจากเมนูถาดระบบ"), kLeast) * 3 / 5; },
       3, 2, 0, true},
      {"Chinese, without blanks", QString::fromUtf8("已连接的白板尚未校准，请从托盘菜单进行校准。"), kOwn,
       [] { return advance(QString::fromUtf8("已连接的白板尚未校准，请从托盘菜单进行校准。"), kLeast) * 3 / 5; }, 3, 2, 0,
       true},
      {"a type already below the least keeps its size", kWord, 9, [] { return advance(kWord, 9); }, 2, 1, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = c.width();
    const FittedText fitted = FitText(c.text, sized(c.own), width, kLeast, c.maxLines);
    EXPECT_EQ(fitted.lines.size(), c.lines) << fitted.lines.join(" / ").toStdString();
    if (c.points > 0) {
      EXPECT_DOUBLE_EQ(fitted.font.pointSizeF(), c.points);
    } else {
      EXPECT_GE(fitted.font.pointSizeF(), kLeast);
      EXPECT_LE(fitted.font.pointSizeF(), c.own);
      if (c.points < 0) {
        EXPECT_LT(fitted.font.pointSizeF(), c.own);
      }
    }
    EXPECT_EQ(fitted.whole, c.whole);
    const QFontMetrics metrics(fitted.font);
    int widest = 0;
    for (const QString& line : fitted.lines) {
      EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    EXPECT_EQ(fitted.width, widest);
    EXPECT_EQ(fitted.height, (fitted.lines.size() - 1) * metrics.lineSpacing() + metrics.height());
    if (c.whole) {
      EXPECT_EQ(withoutBlanks(fitted.lines.join(QString())).toStdString(), withoutBlanks(c.text).toStdString());
    } else {
      EXPECT_TRUE(fitted.lines.back().endsWith(QChar(0x2026))) << fitted.lines.back().toStdString();
    }
  }
}

// The largest type that holds the text on the fewest lines: a text that
// wraps takes no smaller type than its lines need.
TEST(FitText, TakesTheLargestTypeThatHoldsItOnTheFewestLines) {
  tessaly::test::ensureApplication();
  const int width = advance(kSentence, kLeast) * 3 / 5;
  const FittedText fitted = FitText(kSentence, sized(kOwn), width, kLeast, 3);
  ASSERT_EQ(fitted.lines.size(), 2);
  if (fitted.font.pointSizeF() < kOwn) {
    const FittedText larger = FitText(kSentence, sized(fitted.font.pointSizeF() + 0.5), width,
                                      fitted.font.pointSizeF() + 0.5, 2);
    EXPECT_FALSE(larger.whole) << "two lines fit at " << fitted.font.pointSizeF() + 0.5 << " pt";
  }
}

// A font sized in pixels keeps its size and takes more lines.
TEST(FitText, AFontSizedInPixelsKeepsItsSizeAndWraps) {
  tessaly::test::ensureApplication();
  QFont font = QApplication::font();
  font.setPixelSize(20);
  const int width = QFontMetrics(font).horizontalAdvance(kSentence) * 3 / 5;
  const FittedText fitted = FitText(kSentence, font, width, kLeast, 3);
  EXPECT_EQ(fitted.font.pixelSize(), 20);
  EXPECT_EQ(fitted.lines.size(), 2);
  EXPECT_TRUE(fitted.whole);
}

}  // namespace
