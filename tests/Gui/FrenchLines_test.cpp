// A French text never breaks before its punctuation: laid out on lines of any
// width that holds its longest unbreakable run, by Qt's word wrap (as a
// wrapped label and a message box lay it out) and by FitText (the test page's
// rows), no line of any French text of lang.dat
// begins with : ; ! ? or », and none ends with «.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QSet>
#include <QTextLayout>
#include <QTextOption>

#include "Gui/Widgets/TextFit.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"

namespace {

// The lines Qt's word wrap makes of a paragraph at a width.
QStringList wrapped(const QString& paragraph, const QFont& font, int width) {
  QTextLayout layout(paragraph, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << paragraph.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

// The widest run of the paragraph between blanks that break: a narrower line
// must break inside a word.
int widestRun(const QString& paragraph, const QFontMetrics& metrics) {
  static const QRegularExpression breaking("[ \\t]");
  int widest = 0;
  for (const QString& run : paragraph.split(breaking)) widest = std::max(widest, metrics.horizontalAdvance(run));
  return widest;
}

// The texts the hotkey test page sets with FitText: its rows and captions.
const QSet<int> kTestPageTexts = {160, 300, 307, 330, 331, 845, 910, 911, 912, 913,
                                  914, 915, 916, 917, 918, 919, 1000, 1001, 1002};

TEST(FrenchLines, NoLineOfAFrenchTextBeginsWithItsPunctuation) {
  tessaly::test::ensureApplication();
  static const QRegularExpression markFirst("^\\s*[:;!?\u00bb]", QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression openLast("\u00ab\\s*$", QRegularExpression::UseUnicodePropertiesOption);
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  QStringList faults;
  const tessaly::test::LangColumns& columns = tessaly::test::shippedColumns();
  ASSERT_GT(columns.size(), 300);
  for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
    for (const QString& paragraph : it.value().value("FRE").split('\n')) {
      const int whole = metrics.horizontalAdvance(paragraph);
      for (int width = widestRun(paragraph, metrics); width < whole; ++width) {
        QList<QStringList> ways = {wrapped(paragraph, font, width)};
        if (kTestPageTexts.contains(it.key())) ways << FitText(paragraph, font, width, font.pointSizeF(), 50).lines;
        for (const QStringList& lines : ways) {
          for (int i = 0; i < lines.size(); ++i) {
            if ((i > 0 && lines[i].contains(markFirst)) || (i + 1 < lines.size() && lines[i].contains(openLast))) {
              faults << QString("STRID_%1 at %2 px: line %3 \"%4\"").arg(it.key()).arg(width).arg(i + 1).arg(lines[i]);
            }
          }
        }
      }
    }
  }
  faults.removeDuplicates();
  EXPECT_TRUE(faults.isEmpty()) << faults.size() << " lines:\n" << faults.mid(0, 40).join('\n').toStdString();
}

}  // namespace
