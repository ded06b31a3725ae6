#include "Gui/DialogKit/FormRows.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <algorithm>

FormRows* FormRows::of(QGroupBox* group) {
  if (group == nullptr) return nullptr;
  if (auto* made = group->findChild<FormRows*>(QString(), Qt::FindDirectChildrenOnly)) return made;
  auto* grid = qobject_cast<QGridLayout*>(group->layout());
  if (grid == nullptr) {
    auto* box = qobject_cast<QBoxLayout*>(group->layout());
    // A box laid out backwards is left as it is.
    if (box == nullptr || (box->direction() != QBoxLayout::LeftToRight && box->direction() != QBoxLayout::TopToBottom))
      return nullptr;
    // The box's items, in its order, with their stretch, on a grid of one
    // line or one column.
    const bool across = box->direction() == QBoxLayout::LeftToRight;
    const QMargins margins = box->contentsMargins();
    const int spacing = box->spacing();
    std::vector<std::pair<QLayoutItem*, int>> items;
    for (int i = 0; i < box->count(); ++i) items.emplace_back(box->itemAt(i), box->stretch(i));
    while (box->count() > 0) box->takeAt(0);
    delete box;
    grid = new QGridLayout(group);
    grid->setContentsMargins(margins);
    // The box's spacing along its own direction only: a gap made to part
    // two fields across is no gap between lines.
    if (across) grid->setHorizontalSpacing(spacing);
    else grid->setVerticalSpacing(spacing);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      QLayoutItem* item = items[i].first;
      grid->addItem(item, across ? 0 : i, across ? i : 0, 1, 1, item->alignment());
      if (across) grid->setColumnStretch(i, items[i].second);
      else grid->setRowStretch(i, items[i].second);
    }
  }
  return new FormRows(group, grid);
}

FormRows::FormRows(QGroupBox* group, QGridLayout* grid)
    : QObject(group),
      group_(group),
      grid_(grid),
      rows_(grid->rowCount()),
      columns_(grid->columnCount()),
      formWidth_(group->minimumWidth()),
      formMaximumWidth_(group->maximumWidth()),
      formHeight_(group->minimumHeight()) {
  for (int i = 0; i < grid->count(); ++i) {
    Cell cell{grid->itemAt(i), 0, 0, 1, 1, grid->itemAt(i)->alignment(), false};
    grid->getItemPosition(i, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    cell.caption = qobject_cast<QLabel*>(cell.item->widget()) != nullptr;
    // A button shows its whole text: its rows ask for it, so that a narrow
    // view stacks them rather than squeezing it.
    if (auto* button = qobject_cast<QAbstractButton*>(cell.item->widget()); button != nullptr && !button->text().isEmpty())
      button->setMinimumWidth(std::max(button->minimumWidth(), button->sizeHint().width()));
    cells_.push_back(cell);
  }
  // Along each line: a cell's place before its neighbours'.
  std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  for (int row = 0; row < rows_; ++row) rowStretch_.push_back(grid->rowStretch(row));
  // A caption names the first field after it on its line.
  QLabel* caption = nullptr;
  int captionRow = -1;
  for (const Cell& cell : cells_) {
    if (cell.row != captionRow) caption = nullptr;
    if (cell.caption) {
      caption = static_cast<QLabel*>(cell.item->widget());
      captionRow = cell.row;
    } else if (caption != nullptr && cell.item->widget() != nullptr) {
      if (caption->buddy() == nullptr) caption->setBuddy(cell.item->widget());
      caption = nullptr;
    }
  }
}

void FormRows::arrange(Arrangement arrangement) {
  arrangement_ = arrangement;
  while (grid_->count() > 0) grid_->takeAt(0);
  for (int row = 0; row < grid_->rowCount(); ++row) grid_->setRowStretch(row, 0);
  if (arrangement == Arrangement::SideBySide) {
    for (const Cell& cell : cells_)
      grid_->addItem(cell.item, cell.row, cell.column, cell.rowSpan, cell.columnSpan, cell.alignment);
    for (int row = 0; row < rows_; ++row) grid_->setRowStretch(row, rowStretch_[row]);
    return;
  }
  const int across = std::max(1, columns_);
  int line = 0;
  auto cell = cells_.cbegin();
  for (int row = 0; row < rows_; ++row) {
    // An empty row of the form keeps its line, and its stretch with it.
    int column = 0;
    bool fields = false;  // whether the line holds fields already
    bool any = false;
    for (; cell != cells_.cend() && cell->row == row; ++cell) {
      any = true;
      if (cell->caption) {
        if (fields) ++line;
        grid_->addItem(cell->item, line++, 0, 1, arrangement == Arrangement::OnePerLine ? 1 : across, cell->alignment);
        column = 0;
        fields = false;
        continue;
      }
      // One per line: a widget after another goes to the next line; a
      // spacer stays beside the field it followed.
      if (arrangement == Arrangement::OnePerLine && fields && cell->item->widget() != nullptr) {
        ++line;
        column = 0;
      }
      // Alone on its line a field takes the first column only, which
      // spares the room between columns.
      const int span = arrangement == Arrangement::OnePerLine ? 1 : cell->columnSpan;
      grid_->addItem(cell->item, line, column, 1, span, cell->alignment);
      column += span;
      fields = true;
    }
    if (fields || !any) ++line;
    grid_->setRowStretch(line - 1, rowStretch_[row]);
  }
}

void FormRows::fitTo(int width) {
  for (const Arrangement arrangement :
       {Arrangement::SideBySide, Arrangement::CaptionsOver, Arrangement::OnePerLine}) {
    arrange(arrangement);
    if (grid_->totalMinimumSize().width() <= width) break;
  }
  const int need = grid_->totalMinimumSize().width();
  int across = std::max(need, width);
  if (width >= formWidth_) {
    // The room the form was made for: its own width.
    group_->setMinimumWidth(formWidth_);
    group_->setMaximumWidth(formMaximumWidth_);
    across = std::max(formWidth_, need);
  } else {
    group_->setFixedWidth(across);
  }
  const int high = grid_->hasHeightForWidth() ? grid_->totalHeightForWidth(across) : grid_->totalMinimumSize().height();
  group_->setFixedHeight(std::max(formHeight_, high));
}
