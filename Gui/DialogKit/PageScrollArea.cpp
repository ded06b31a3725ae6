#include "Gui/DialogKit/PageScrollArea.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShowEvent>

int ViewStartShowing(int viewStart, int viewLength, int start, int length, bool fromEnd) {
  if (length > viewLength) return fromEnd ? start + length - viewLength : start;
  if (start < viewStart) return start;
  if (start + length > viewStart + viewLength) return start + length - viewLength;
  return viewStart;
}

PageScrollArea::PageScrollArea(QWidget* parent) : QScrollArea(parent) {
  // The focus goes to a control of the page, not to the area: only the
  // application sees every control's focus event, whenever it was added.
  qApp->installEventFilter(this);
}

void PageScrollArea::showWhole(QWidget* control) {
  QWidget* page = widget();
  if (page == nullptr || control == nullptr || !page->isAncestorOf(control)) return;
  const QRect place(control->mapTo(page, QPoint(0, 0)), control->size());
  // What the view shows, in the page's own coordinates.
  const QRect view(-page->pos(), viewport()->size());
  const QScopedValueRollback<bool> showing(showingControl_, true);
  const bool rightToLeft = isRightToLeft();
  const int across = ViewStartShowing(view.x(), view.width(), place.x(), place.width(), rightToLeft) - view.x();
  const int down = ViewStartShowing(view.y(), view.height(), place.y(), place.height(), false) - view.y();
  // Across, the bar counts from the page's start: from its right edge in a
  // right-to-left language.
  if (across != 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + (rightToLeft ? -across : across));
  if (down != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + down);
}

bool PageScrollArea::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void PageScrollArea::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // A window brought back from the task bar shows its page as it was left.
  if (!event->spontaneous()) horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

bool PageScrollArea::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
  switch (static_cast<QFocusEvent*>(event)->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
      showWhole(static_cast<QWidget*>(watched));
      break;
    default:
      break;
  }
  return false;
}
