#pragma once
// A text set to fit the room it is given: in its own type where it fits, in a
// smaller one where it nearly does, and on more lines before its type would
// grow too small to read.

#include <QFont>
#include <QStringList>

struct FittedText {
  QFont font;         // the type the text takes
  QStringList lines;  // its lines, in order, without the blanks they broke at
  int width = 0;      // the widest line's advance
  int height = 0;     // from the first line's top to the last line's foot
  bool whole = true;  // false: cut short, its last line elided
};

// Sets text in font within width, on at most maxLines lines. A text that fits
// keeps the font; a longer one takes a smaller type, half a point at a time,
// down to leastPoints; one that still does not fit goes onto one more line
// (again at the largest type that lets it fit) before its type would go below
// leastPoints. Only a text that maxLines lines at leastPoints cannot hold is
// cut short: its last line ends in an ellipsis. A font already smaller than
// leastPoints, or sized in pixels, keeps its own size.
FittedText FitText(const QString& text, const QFont& font, int width, qreal leastPoints, int maxLines);
