/*
 * Places text and boxes on a page by pixel arithmetic. One function paints a text and answers with
 * the rectangle it took; the other searches for the cheapest spot for a rectangle that the
 * caller's test accepts. They share no state, and the search paints nothing.
 */
#include "Gui/Widgets/PageText.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

QRect DrawTextOnPage(QPainter* painter, const QRect& page, int x, int y, const QString& text) {
  const QRect room = page.adjusted(kPageTextMargin, 0, -kPageTextMargin, 0);
  const QFontMetrics metrics(painter->font());
  const int width = metrics.horizontalAdvance(text);
  if (width <= room.width()) {
    // QRect::right() is the last pixel inside, hence the + 1. On a page 800 wide starting at 0, a
    // text 200 wide asked for at 700 starts at min(700, 790 - 200) = 590.
    const int left = std::max(room.left(), std::min(x, room.right() + 1 - width));
    painter->drawText(left, y, text);
    return QRect(left, y - metrics.ascent(), width, metrics.height());
  }
  const QRect area(room.left(), y - metrics.ascent(), room.width(), room.bottom() + 1 - (y - metrics.ascent()));
  QRect used;
  painter->drawText(area, Qt::TextWordWrap, text, &used);
  return used;
}

bool NearestClearPlace(const QRect& box, const QRect& page, const std::function<bool(const QRect&)>& clear,
                       QRect& place) {
  place = box;
  if (clear(box)) return true;
  const int stepY = std::max(1, box.height() / 2), stepX = 16;
  const int left = page.left() + kPageTextMargin, right = page.right() + 1 - kPageTextMargin - box.width();
  QRect best = box;
  int bestCost = -1;
  // Starts at the box's own offset within a step, so that its own line is on the grid: with the
  // page at 0, top 105 and step 20 give 5, 25, ... 105.
  for (int y = page.top() + (box.top() - page.top()) % stepY; y + box.height() <= page.bottom() + 1; y += stepY) {
    const int dy = y - box.top();
    // A pixel down costs 2, a pixel up 3 and a pixel sideways 1.
    const int costY = dy >= 0 ? 2 * dy : 3 * -dy;
    // Goes on rather than stopping, since lines above the box get cheaper on the way down to it.
    if (bestCost >= 0 && costY >= bestCost) continue;
    // Along the line in one direction (dir -1 left, +1 right) from the box's
    // own column; the first clear place of each direction counts.
    for (const int dir : {-1, 1}) {
      for (int x = box.left() + (dir > 0 ? stepX : 0); dir < 0 ? (x >= left || x == box.left()) : x <= right;
           x += dir * stepX) {
        const int cost = costY + std::abs(x - box.left());
        if (bestCost >= 0 && cost >= bestCost) break;
        const QRect b(x, y, box.width(), box.height());
        if (clear(b)) {
          best = b;
          bestCost = cost;
          break;
        }
      }
    }
  }
  place = best;
  return bestCost >= 0;
}
