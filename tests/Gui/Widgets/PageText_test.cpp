// A page's text stays on the page: where it fits it keeps its place, near the
// right edge it moves left to end at the margin, wider than the page it wraps.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "Gui/Widgets/PageText.h"
#include "support/GuiTestSupport.h"

namespace {

TEST(DrawTextOnPage, KeepsItsPlaceMovesLeftOrWrapsToStayOnThePage) {
  tessaly::test::ensureApplication();
  const QRect page(0, 0, 400, 300);
  QImage image(page.size(), QImage::Format_ARGB32);
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(20);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const QString word = "Calibrate";
  const int wordWidth = metrics.horizontalAdvance(word);

  const QRect kept = DrawTextOnPage(&painter, page, 50, 100, word);
  EXPECT_EQ(kept, QRect(50, 100 - metrics.ascent(), wordWidth, metrics.height()));

  const QRect moved = DrawTextOnPage(&painter, page, 380, 100, word);
  EXPECT_EQ(moved.right(), page.right() - 10) << "ends at the right margin";
  EXPECT_EQ(moved.width(), wordWidth);
  EXPECT_EQ(moved.top(), 100 - metrics.ascent());

  QString sentence;
  for (int i = 0; i < 8; ++i) sentence += word + " ";
  ASSERT_GT(metrics.horizontalAdvance(sentence), page.width() - 20);
  const QRect wrapped = DrawTextOnPage(&painter, page, 200, 100, sentence.trimmed());
  EXPECT_GE(wrapped.left(), 10);
  EXPECT_LE(wrapped.right(), page.right() - 10);
  EXPECT_EQ(wrapped.top(), 100 - metrics.ascent()) << "the first line where the baseline asked";
  EXPECT_GE(wrapped.height(), 2 * metrics.lineSpacing()) << "wrapped onto more lines";
}

}  // namespace
