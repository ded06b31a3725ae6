#include "Gui/DialogKit/PageScrollArea.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "Gui/DialogKit/FormRows.h"

int ViewStartShowing(int viewStart, int viewLength, int start, int length, bool fromEnd) {
  if (length > viewLength) return fromEnd ? start + length - viewLength : start;
  if (start < viewStart) return start;
  if (start + length > viewStart + viewLength) return start + length - viewLength;
  return viewStart;
}

namespace {

QRect PlaceOn(const QWidget* page, const QWidget* widget) {
  return {widget->mapTo(page, QPoint(0, 0)), widget->size()};
}

// What a control shows of itself on the page: a check box or radio button
// its mark and its text with the focus frame around it, however wide its
// row makes the widget; any other control the whole widget.
QRect ShownPartOn(const QWidget* page, QWidget* control) {
  const QRect place = PlaceOn(page, control);
  const bool check = qobject_cast<QCheckBox*>(control) != nullptr;
  if (!check && qobject_cast<QRadioButton*>(control) == nullptr) return place;
  const auto* button = static_cast<QAbstractButton*>(control);
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  const QRect shown = button->style()->subElementRect(
      check ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect, &option, button);
  return shown.translated(place.topLeft()).intersected(place);
}

// Where a caption stands on the page: across, its text, where its alignment
// puts it in a label its row stretches; down, the label's line.
QRect TextOn(const QWidget* page, QLabel* label) {
  const QRect place = PlaceOn(page, label);
  if (label->wordWrap()) return place;
  const QRect contents = label->contentsRect();
  const QSize text(std::min(label->sizeHint().width(), contents.width()), contents.height());
  return QStyle::alignedRect(label->layoutDirection(), label->alignment(), text, contents)
      .translated(place.topLeft());
}

}  // namespace

QLabel* CaptionOf(QWidget* control, QWidget* page) {
  if (control == nullptr || page == nullptr || !page->isAncestorOf(control)) return nullptr;
  // A button is read by its own text.
  if (const auto* button = qobject_cast<QAbstractButton*>(control); button != nullptr && !button->text().isEmpty())
    return nullptr;
  const QList<QLabel*> labels = page->findChildren<QLabel*>();
  const auto shown = [page](const QLabel* label) { return label->isVisibleTo(page) && !label->text().isEmpty(); };
  for (QLabel* label : labels) {
    const QWidget* buddy = label->buddy();
    if (buddy != nullptr && shown(label) && (buddy == control || buddy->isAncestorOf(control))) return label;
  }
  // The labels of its group itself: a separator inside a field of several
  // parts (the address editor's dots) is no caption.
  QWidget* group = control->parentWidget();
  while (group != page && qobject_cast<QGroupBox*>(group) == nullptr) group = group->parentWidget();
  const QRect place = PlaceOn(page, control);
  const int line = place.center().y();
  const bool rightToLeft = control->isRightToLeft();
  QLabel* nearest = nullptr;
  QRect nearestPlace;
  for (QLabel* label : group->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!shown(label)) continue;
    const QRect at = PlaceOn(page, label);
    if (at.top() > line || at.bottom() < line) continue;
    if (rightToLeft ? at.left() <= place.right() : at.right() >= place.left()) continue;
    if (nearest == nullptr || (rightToLeft ? at.left() < nearestPlace.left() : at.right() > nearestPlace.right())) {
      nearest = label;
      nearestPlace = at;
    }
  }
  return nearest;
}

PageScrollArea::PageScrollArea(QWidget* parent) : QScrollArea(parent) {
  setFocusPolicy(Qt::NoFocus);
  // The focus goes to a control of the page, not to the area: only the
  // application sees every control's focus event, whenever it was added.
  qApp->installEventFilter(this);
}

void PageScrollArea::showWhole(QWidget* control) {
  QWidget* page = widget();
  if (page == nullptr || control == nullptr || !page->isAncestorOf(control)) return;
  const QRect place = ShownPartOn(page, control);
  QRect withCaption = place;
  if (QLabel* caption = CaptionOf(control, page)) withCaption |= TextOn(page, caption);
  // Along a side where the two do not fit together, the control alone.
  const QSize view = viewport()->size();
  const QRect acrossRange = withCaption.width() <= view.width() ? withCaption : place;
  const QRect downRange = withCaption.height() <= view.height() ? withCaption : place;
  // Where the view's corner stands on the page, and where it would stand
  // across with the page at its start. Across, the bar counts from the
  // page's start: from its right edge in a right-to-left language.
  const QPoint at = -page->pos();
  const bool rightToLeft = isRightToLeft();
  QScrollBar* acrossBar = horizontalScrollBar();
  const int fromStart = acrossBar->value() - acrossBar->minimum();
  const int startAcross = at.x() + (rightToLeft ? fromStart : -fromStart);
  const QScopedValueRollback<bool> showing(showingControl_, true);
  const int across =
      ViewStartShowing(startAcross, view.width(), acrossRange.x(), acrossRange.width(), rightToLeft) - at.x();
  const int down = ViewStartShowing(at.y(), view.height(), downRange.y(), downRange.height(), false) - at.y();
  if (across != 0) acrossBar->setValue(acrossBar->value() + (rightToLeft ? -across : across));
  if (down != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + down);
}

bool PageScrollArea::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void PageScrollArea::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // A window brought back from the task bar shows its page as it was left.
  if (!event->spontaneous()) horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

bool PageScrollArea::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) fitRows();
  return QScrollArea::viewportEvent(event);
}

void PageScrollArea::fitRows() {
  QWidget* page = widget();
  if (page == nullptr) return;
  int left = 0, right = 0;
  if (const QLayout* layout = page->layout()) layout->getContentsMargins(&left, nullptr, &right, nullptr);
  const int room = viewport()->width() - left - right;
  if (room == rowsFittedTo_) return;
  rowsFittedTo_ = room;
  for (QGroupBox* group : page->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
    if (FormRows* rows = FormRows::of(group)) rows->fitTo(room);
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
