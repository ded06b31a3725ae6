#pragma once
// What a user sees of a page that scrolls in a window smaller than it: where
// each of its texts starts, and where the page should stand once a control
// has taken the focus.

#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QPoint>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyleOptionGroupBox>
#include <algorithm>

#include "TextCuts.h"

namespace tessaly::test {

// Where the text of a widget lies inside it (its own coordinates), as its
// style lays it out: a label's text aligned in its contents, a push button's
// centred, a check or radio button's and a choice box's from the start of
// their text field, a group's title; empty for a widget without such a text.
inline QRect textArea(QWidget* widget) {
  const Qt::LayoutDirection direction = widget->layoutDirection();
  if (auto* box = qobject_cast<QGroupBox*>(widget)) {
    if (box->title().isEmpty()) return {};
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
  }
  Fit fit;
  if (!measure(widget, fit)) return {};
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    const int margin = label->margin();
    const QRect contents = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    if (label->wordWrap()) return contents;
    return QStyle::alignedRect(direction, label->alignment(), QSize(fit.needWide, fit.needHigh), contents);
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int wide = combo->fontMetrics().horizontalAdvance(combo->currentText());
    return QStyle::alignedRect(direction, Qt::AlignLeft | Qt::AlignVCenter, QSize(wide, field.height()), field);
  }
  auto* button = qobject_cast<QAbstractButton*>(widget);
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = fit.text;
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  const QSize text(fit.needWide, fit.needHigh);
  if (qobject_cast<QPushButton*>(button) != nullptr) {
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return QStyle::alignedRect(direction, Qt::AlignCenter, text, contents);
  }
  const QStyle::SubElement element =
      qobject_cast<QRadioButton*>(button) != nullptr ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents;
  const QRect contents = button->style()->subElementRect(element, &option, button);
  return QStyle::alignedRect(direction, Qt::AlignLeft | Qt::AlignVCenter, text, contents);
}

// The texts of the page in `area` that show in its view but not from their
// start: a caption whose first letters the view's edge cuts off. A text
// reaching past the view's far edge is left to the scroll across.
inline QStringList textsCutAtTheirStart(QScrollArea* area) {
  QStringList cut;
  QWidget* view = area->viewport();
  const QRect shown(QPoint(0, 0), view->size());
  const bool rightToLeft = area->isRightToLeft();
  for (QWidget* widget : area->widget()->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    // The address editor's separators sit in gaps of its fixed field grid.
    if (qobject_cast<ipLine*>(widget->parentWidget()) != nullptr) continue;
    const QRect text = textArea(widget);
    if (text.isEmpty()) continue;
    const QRect inView = text.translated(widget->mapTo(view, QPoint(0, 0)));
    if (!inView.intersects(shown)) continue;
    const bool startHidden = rightToLeft ? inView.right() > shown.right() : inView.left() < shown.left();
    if (!startHidden) continue;
    QString words;
    if (const auto* box = qobject_cast<QGroupBox*>(widget)) {
      words = box->title();
    } else {
      Fit fit;
      measure(widget, fit);
      words = fit.text;
    }
    cut << describe(widget, words) + QString(" starts at %1 in the view of %2").arg(inView.left()).arg(nameOf(area));
  }
  return cut;
}

// The scroll values, across and down, that show `control` (a widget of the
// page in `area`) whole after the least move from `from`, where the bars
// stood before the control took the focus: of every value that shows it,
// the nearest; where none does (a control larger than the view), the one
// that shows its start. Read from where the control lies on the page and
// where the view stands on it, not from the area's own arithmetic.
inline QPoint leastScrollShowing(QScrollArea* area, QWidget* control, const QPoint& from) {
  QWidget* page = area->widget();
  const QRect place(control->mapTo(page, QPoint(0, 0)), control->size());
  const bool rightToLeft = area->isRightToLeft();
  QScrollBar* acrossBar = area->horizontalScrollBar();
  QScrollBar* downBar = area->verticalScrollBar();
  // Where the view's corner stood on the page at `from`: a step of a bar
  // moves the view as far, across from the page's right edge right to left.
  const QPoint shift(from.x() - acrossBar->value(), from.y() - downBar->value());
  const QPoint viewAt = -page->pos() + QPoint(rightToLeft ? -shift.x() : shift.x(), shift.y());
  const QSize view = area->viewport()->size();
  // One side: the view's start along it may lie anywhere in [first, last]
  // to hold [low, high); the nearest such start to where it stood, or the
  // range's start (its end from right to left) when none holds it.
  const auto along = [](int now, int length, int low, int high, bool fromEnd) {
    const int first = high - length, last = low;
    if (first > last) return fromEnd ? first : last;
    return std::clamp(now, first, last);
  };
  const int across = along(viewAt.x(), view.width(), place.left(), place.right() + 1, rightToLeft) - viewAt.x();
  const int down = along(viewAt.y(), view.height(), place.top(), place.bottom() + 1, false) - viewAt.y();
  const auto bounded = [](const QScrollBar* bar, int value) { return std::clamp(value, bar->minimum(), bar->maximum()); };
  return {bounded(acrossBar, from.x() + (rightToLeft ? -across : across)), bounded(downBar, from.y() + down)};
}

inline QPoint scrollValues(const QAbstractScrollArea* area) {
  return {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
}

}  // namespace tessaly::test
