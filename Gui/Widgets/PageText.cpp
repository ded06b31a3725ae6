#include "Gui/Widgets/PageText.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

QRect DrawTextOnPage(QPainter* painter, const QRect& page, int x, int y, const QString& text) {
  const QRect room = page.adjusted(kPageTextMargin, 0, -kPageTextMargin, 0);
  const QFontMetrics metrics(painter->font());
  const int width = metrics.horizontalAdvance(text);
  if (width <= room.width()) {
    const int left = std::max(room.left(), std::min(x, room.right() + 1 - width));
    painter->drawText(left, y, text);
    return QRect(left, y - metrics.ascent(), width, metrics.height());
  }
  const QRect area(room.left(), y - metrics.ascent(), room.width(), room.bottom() + 1 - (y - metrics.ascent()));
  QRect used;
  painter->drawText(area, Qt::TextWordWrap, text, &used);
  return used;
}
