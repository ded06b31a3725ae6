#pragma once
// What a user sees of a page that scrolls in a window smaller than it: where
// each of its texts starts, the caption a control is read with, and where the
// page must stand to show a part of it whole.

#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QPoint>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyleOptionGroupBox>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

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

// Where `widget`, a widget of the page in `area`, lies on the page.
inline QRect placeOnPage(QScrollArea* area, QWidget* widget) {
  return {widget->mapTo(area->widget(), QPoint(0, 0)), widget->size()};
}

// What a user sees of a control on the page: of a check box or radio button
// its mark and the focus frame the style draws around its text, wherever
// its row stretches the widget; of any other control the whole widget.
inline QRect seenOnPage(QScrollArea* area, QWidget* control) {
  const QRect place = placeOnPage(area, control);
  const bool check = qobject_cast<QCheckBox*>(control) != nullptr;
  if (!check && qobject_cast<QRadioButton*>(control) == nullptr) return place;
  auto* button = static_cast<QAbstractButton*>(control);
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  QStyle* style = button->style();
  const QRect mark = style->subElementRect(check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                           &option, button);
  const QRect frame = style->subElementRect(check ? QStyle::SE_CheckBoxFocusRect : QStyle::SE_RadioButtonFocusRect,
                                            &option, button);
  return (mark | frame).translated(place.topLeft()).intersected(place);
}

// The caption a user reads for a control of a page laid out in rows, one
// without a text of its own (a button is read by its text), read from the
// layouts (not from where things lie): the nearest label before it
// in its row of the layout that holds it (a grid's row, a row of boxes);
// where nothing stands before it in that row, the label that has the row
// above to itself (a caption on a row of its own over its field). A control
// that is part of a larger widget (a field of the address editor) has that
// widget's caption. Null when none.
inline QLabel* captionInRow(QWidget* control) {
  if (auto* button = qobject_cast<QAbstractButton*>(control); button != nullptr && !button->text().isEmpty())
    return nullptr;
  const auto shownLabel = [](QLayoutItem* item) -> QLabel* {
    auto* label = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label != nullptr && label->isVisible() && !label->text().isEmpty() ? label : nullptr;
  };
  const auto shownWidget = [](QLayoutItem* item) {
    return item != nullptr && item->widget() != nullptr && item->widget()->isVisible();
  };
  // The layout (of a parent, or nested in it) that holds the widget as an item.
  std::function<QLayout*(QLayout*, QWidget*)> holder = [&](QLayout* layout, QWidget* widget) -> QLayout* {
    if (layout == nullptr) return nullptr;
    if (layout->indexOf(widget) >= 0) return layout;
    for (int i = 0; i < layout->count(); ++i)
      if (QLayout* found = holder(layout->itemAt(i)->layout(), widget)) return found;
    return nullptr;
  };
  for (QWidget* widget = control; widget->parentWidget() != nullptr; widget = widget->parentWidget()) {
    QLayout* layout = holder(widget->parentWidget()->layout(), widget);
    if (layout == nullptr) continue;
    const int index = layout->indexOf(widget);
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(index, &row, &column, &rows, &columns);
      QLabel* nearest = nullptr;
      int nearestColumn = -1;
      bool anythingBefore = false;
      std::vector<QLayoutItem*> above;
      for (int i = 0; i < grid->count(); ++i) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        if (r == row && c + cs <= column && shownWidget(grid->itemAt(i))) {
          anythingBefore = true;
          if (QLabel* label = shownLabel(grid->itemAt(i)); label != nullptr && c > nearestColumn) {
            nearest = label;
            nearestColumn = c;
          }
        }
        if (r + rs == row && shownWidget(grid->itemAt(i))) above.push_back(grid->itemAt(i));
      }
      if (nearest != nullptr || anythingBefore) return nearest;
      return above.size() == 1 ? shownLabel(above.front()) : nullptr;
    }
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (box == nullptr) return nullptr;
    const bool acrossRow = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
    for (int i = index - 1; i >= 0; --i) {
      if (!shownWidget(box->itemAt(i))) continue;
      if (QLabel* label = shownLabel(box->itemAt(i))) return label;
      // Down a column, only the row just above counts.
      if (!acrossRow) return nullptr;
    }
    return nullptr;
  }
  return nullptr;
}

// The scroll values at which the page in `area` shows `place` (a rectangle
// on the page) whole: across, of every value that shows it, the one nearest
// the page's start; down, the one nearest `fromDown`, where the page stood
// before. Found by trying every value of each bar against where the view
// then stands on the page, not from the area's own arithmetic; empty along
// a side where no value shows it whole.
struct ScrollShowing {
  std::optional<int> across, down;
};

inline ScrollShowing scrollShowing(QScrollArea* area, const QRect& place, int fromDown) {
  QScrollBar* acrossBar = area->horizontalScrollBar();
  QScrollBar* downBar = area->verticalScrollBar();
  // A step of a bar moves the view as far, across from the page's right edge
  // from right to left.
  const QPoint viewAt = -area->widget()->pos();
  const QSize view = area->viewport()->size();
  const int acrossSign = area->isRightToLeft() ? -1 : 1;
  ScrollShowing shown;
  for (int value = acrossBar->minimum(); value <= acrossBar->maximum() && !shown.across; ++value) {
    const int left = viewAt.x() + acrossSign * (value - acrossBar->value());
    if (left <= place.left() && place.right() < left + view.width()) shown.across = value;
  }
  for (int value = downBar->minimum(); value <= downBar->maximum(); ++value) {
    const int top = viewAt.y() + value - downBar->value();
    const bool holds = top <= place.top() && place.bottom() < top + view.height();
    if (holds && (!shown.down || std::abs(value - fromDown) < std::abs(*shown.down - fromDown))) shown.down = value;
  }
  return shown;
}

inline QPoint scrollValues(const QAbstractScrollArea* area) {
  return {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
}

}  // namespace tessaly::test
