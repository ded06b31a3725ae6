#include "Gui/Widgets/TextFit.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace {

constexpr qreal kStepPoints = 0.5;

// The text broken into lines of at most width, as a paragraph of that width
// breaks it: at the script's word boundaries, and with insideWords also inside
// a word wider than the line (else that word's line is wider).
// Where each line starts in the text goes to starts, if given.
QStringList breakLines(const QString& text, const QFont& font, int width, bool insideWords,
                       QList<int>* starts = nullptr) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(insideWords ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (starts != nullptr) *starts << line.textStart();
    QString words = text.mid(line.textStart(), line.textLength());
    while (!words.isEmpty() && words.back().isSpace()) words.chop(1);
    lines << words;
  }
  layout.endLayout();
  return lines;
}

FittedText setIn(const QFont& font, const QStringList& lines, bool whole) {
  const QFontMetrics metrics(font);
  FittedText fitted{font, lines, 0, 0, whole};
  for (const QString& line : lines) fitted.width = std::max(fitted.width, metrics.horizontalAdvance(line));
  fitted.height = static_cast<int>(lines.size() - 1) * metrics.lineSpacing() + metrics.height();
  return fitted;
}

}  // namespace

FittedText FitText(const QString& text, const QFont& font, int width, qreal leastPoints, int maxLines) {
  const qreal own = font.pointSizeF();
  // A font sized in pixels has no points to step down by: it keeps its size.
  const bool inPoints = own > 0;
  const qreal least = inPoints ? std::min(own, leastPoints) : own;
  maxLines = std::max(1, maxLines);
  width = std::max(1, width);
  // The sizes from the font's own down to the least, largest first.
  const int steps = inPoints ? static_cast<int>(std::floor((own - least) / kStepPoints + 1e-9)) : 0;
  QFont sized = font;
  // A word is broken only where no number of lines holds the text whole.
  for (const bool insideWords : {false, true}) {
    for (int lines = insideWords ? 2 : 1; lines <= maxLines; ++lines) {
      for (int step = 0; step <= steps; ++step) {
        if (inPoints) sized.setPointSizeF(own - step * kStepPoints);
        const QFontMetrics metrics(sized);
        if (lines == 1) {
          if (metrics.horizontalAdvance(text) <= width) return setIn(sized, {text}, true);
          continue;
        }
        const QStringList broken = breakLines(text, sized, width, insideWords);
        const bool within = std::all_of(broken.begin(), broken.end(),
                                        [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; });
        if (broken.size() <= lines && within) return setIn(sized, broken, true);
      }
    }
  }
  // Too long for the room: the least type, its last line cut short.
  if (inPoints) sized.setPointSizeF(least);
  QList<int> starts;
  QStringList broken = breakLines(text, sized, width, true, &starts);
  if (broken.size() > maxLines) {
    broken = broken.mid(0, maxLines - 1);
    broken << QFontMetrics(sized).elidedText(text.mid(starts[maxLines - 1]), Qt::ElideRight, width);
  }
  return setIn(sized, broken, false);
}
