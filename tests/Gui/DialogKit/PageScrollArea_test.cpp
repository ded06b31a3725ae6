// A page that scrolls in a window smaller than it: where it stands as it is
// shown, and how far a control taking the focus moves it, by each way the
// focus comes, from left to right and from right to left.

#include "Gui/DialogKit/PageScrollArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "../ScrolledPages.h"
#include "support/GuiTestSupport.h"

namespace {

// Every view start from -20 to 20 for a view of 1 to 8 on a line of ranges
// within it: the least move that holds the range whole, found by trying
// every start, or the range's start (its end from the end) where none does.
TEST(ViewStartShowing, MovesTheViewAsLittleAsHoldsTheRangeOrShowsItsStart) {
  constexpr int kFar = 20;
  for (const bool fromEnd : {false, true}) {
    for (int view = 1; view <= 8; ++view) {
      for (int now = -kFar; now <= kFar; ++now) {
        for (int start = -kFar / 2; start <= kFar / 2; ++start) {
          for (int length = 1; length <= 10; ++length) {
            std::optional<int> nearest;
            for (int s = -2 * kFar; s <= 2 * kFar; ++s) {
              const bool holds = s <= start && start + length <= s + view;
              if (holds && (!nearest || std::abs(s - now) < std::abs(*nearest - now))) nearest = s;
            }
            const int best = nearest ? *nearest : fromEnd ? start + length - view : start;
            ASSERT_EQ(ViewStartShowing(now, view, start, length, fromEnd), best)
                << "view " << view << " at " << now << ", range " << start << "+" << length << (fromEnd ? ", from the end" : "");
          }
        }
      }
    }
  }
}

// A window of 240 x 140 around a page of 600 x 400 with a field in each
// corner, in a language written either way.
class PageScrollAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { tessaly::test::ensureApplication(); }

  void make(Qt::LayoutDirection direction) {
    fields_.clear();
    window_ = std::make_unique<QWidget>();
    window_->setLayoutDirection(direction);
    window_->resize(240, 140);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    area_ = new PageScrollArea(window_.get());
    layout->addWidget(area_);
    auto* page = new QWidget;
    page->setFixedSize(600, 400);
    const QPoint corners[] = {{10, 10}, {480, 10}, {10, 370}, {480, 370}};
    for (const QPoint& corner : corners) {
      auto* field = new QLineEdit(page);
      field->setGeometry(QRect(corner, QSize(100, 20)));
      fields_ << field;
    }
    area_->setWidget(page);
  }

  void show() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  bool wholeInView(QWidget* control) const {
    return QRect(QPoint(0, 0), area_->viewport()->size())
        .contains(QRect(control->mapTo(area_->viewport(), QPoint(0, 0)), control->size()));
  }
  // The page's start across: its left edge at the view's, or its right edge
  // at the view's from right to left.
  bool atItsStart() const {
    const QPoint corner = area_->widget()->mapTo(area_->viewport(), QPoint(0, 0));
    return area_->isRightToLeft() ? corner.x() + area_->widget()->width() == area_->viewport()->width()
                                  : corner.x() == 0;
  }

  std::unique_ptr<QWidget> window_;
  PageScrollArea* area_ = nullptr;
  QList<QLineEdit*> fields_;
};

// Each way the focus comes, to each corner's field from each other corner:
// the keyboard's and the program's show the field whole with the page as
// near its start across as that allows (at its start for the near column,
// whatever the field before it asked) and moved as little down; a click, the
// window's own return of the focus, a popup's and the menu bar's move
// nothing.
TEST_F(PageScrollAreaTest, TheFocusFromTheKeyboardOrTheProgramShowsTheControlFromThePagesStartAcross) {
  struct Way {
    Qt::FocusReason reason;
    bool scrolls;
  };
  const Way ways[] = {{Qt::TabFocusReason, true},         {Qt::BacktabFocusReason, true},
                      {Qt::ShortcutFocusReason, true},    {Qt::OtherFocusReason, true},
                      {Qt::MouseFocusReason, false},      {Qt::ActiveWindowFocusReason, false},
                      {Qt::PopupFocusReason, false},      {Qt::MenuBarFocusReason, false}};
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    make(direction);
    show();
    for (const Way& way : ways) {
      for (QLineEdit* from : fields_) {
        for (QLineEdit* to : fields_) {
          if (from == to) continue;
          SCOPED_TRACE(testing::Message() << (direction == Qt::RightToLeft ? "right to left, " : "") << "reason "
                                          << way.reason << ", from " << fields_.indexOf(from) << " to "
                                          << fields_.indexOf(to));
          // The field takes the focus anew even where it holds it already.
          if (from->hasFocus()) from->clearFocus();
          from->setFocus(Qt::TabFocusReason);
          ASSERT_TRUE(wholeInView(from));
          const QPoint before = tessaly::test::scrollValues(area_);
          to->setFocus(way.reason);
          ASSERT_EQ(QApplication::focusWidget(), to);
          if (way.scrolls) {
            const auto shown =
                tessaly::test::scrollShowing(area_, tessaly::test::placeOnPage(area_, to), before.y());
            ASSERT_TRUE(shown.across && shown.down);
            EXPECT_EQ(tessaly::test::scrollValues(area_), QPoint(*shown.across, *shown.down));
            EXPECT_TRUE(wholeInView(to));
          } else {
            EXPECT_EQ(tessaly::test::scrollValues(area_), before);
          }
        }
      }
    }
  }
}

// A field is shown with its caption, from the far corner of the page: the
// caption is the label that names it as its buddy, else the nearest label
// before it on its line in its group; a label after it, off its line, in
// another group or inside a field of several parts is none. Where the two do
// not fit together across, the field alone counts there.
TEST_F(PageScrollAreaTest, AFieldIsShownWithItsCaption) {
  struct Label {
    QRect at;
    bool buddy = false;
    bool inOtherGroup = false;
    bool insideTheField = false;
  };
  struct Case {
    const char* what;
    QRect field;
    std::vector<Label> labels;
    int caption;  // the label that is the field's caption, -1 none
  };
  // The field on a line at y 100 to 120; a label on its line is taller than
  // it, so that where the page stands down tells whether it counted.
  const Case cases[] = {
      {"before it on its line", {400, 100, 100, 20}, {{{300, 96, 80, 28}}}, 0},
      {"the nearer of two before it", {400, 100, 100, 20}, {{{200, 94, 60, 32}}, {{300, 96, 80, 28}}}, 1},
      {"after it on its line", {300, 100, 100, 20}, {{{420, 96, 80, 28}}}, -1},
      {"on the line above", {400, 100, 100, 20}, {{{300, 70, 80, 16}}}, -1},
      {"a buddy above it", {400, 100, 100, 20}, {{{400, 70, 80, 16}, true}}, 0},
      {"a buddy far before it", {400, 100, 100, 20}, {{{20, 30, 80, 16}, true}}, 0},
      {"before it in another group", {400, 100, 100, 20}, {{{300, 96, 80, 28}, false, true}}, -1},
      {"a separator inside the field",
       {400, 100, 100, 20},
       {{{300, 96, 80, 28}}, {{445, 94, 4, 32}, false, false, true}},
       0},
      {"too far before it to show together", {450, 100, 100, 20}, {{{20, 96, 80, 28}}}, 0},
  };
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (direction == Qt::RightToLeft ? "right to left, " : "") << c.what);
      make(direction);
      QWidget* page = area_->widget();
      // From right to left the page is drawn mirrored: a place is given from
      // its start.
      const auto mirrored = [&](QRect r) {
        return direction == Qt::RightToLeft ? QRect(page->width() - r.right() - 1, r.y(), r.width(), r.height()) : r;
      };
      auto* group = new QGroupBox(page);
      group->setGeometry(page->rect());
      auto* other = new QGroupBox(page);
      other->setGeometry(0, 0, 1, 1);
      auto* holder = new QWidget(group);
      holder->setGeometry(mirrored(c.field));
      // The field's second part from its start takes the focus.
      auto* field = new QLineEdit(holder);
      field->setGeometry(direction == Qt::RightToLeft ? 0 : 50, 0, 50, c.field.height());
      std::vector<QLabel*> labels;
      for (const Label& l : c.labels) {
        QWidget* parent = l.inOtherGroup ? other : l.insideTheField ? holder : group;
        auto* label = new QLabel("caption", parent);
        const QRect at = mirrored(l.at);
        label->setGeometry(QRect(at.topLeft() - parent->mapTo(page, QPoint(0, 0)), at.size()));
        if (l.buddy) label->setBuddy(holder);
        labels.push_back(label);
      }
      if (c.labels.size() > 0 && c.labels.front().inOtherGroup) other->setGeometry(page->rect());
      other->lower();
      show();
      QScrollBar* across = area_->horizontalScrollBar();
      QScrollBar* down = area_->verticalScrollBar();
      // A control far away holds the focus first.
      fields_[direction == Qt::RightToLeft ? 2 : 3]->setFocus(Qt::TabFocusReason);
      across->setValue(across->maximum());
      down->setValue(down->maximum());
      const int fromDown = down->value();
      field->setFocus(Qt::TabFocusReason);
      // Along each side the two together where they fit, else the field.
      const QRect place = tessaly::test::placeOnPage(area_, field);
      const QRect withCaption =
          c.caption >= 0 ? place | tessaly::test::placeOnPage(area_, labels[c.caption]) : place;
      const QSize view = area_->viewport()->size();
      const bool bothAcross = withCaption.width() <= view.width(), bothDown = withCaption.height() <= view.height();
      const QRect whole(QPoint(bothAcross ? withCaption.left() : place.left(), bothDown ? withCaption.top() : place.top()),
                        QPoint(bothAcross ? withCaption.right() : place.right(),
                               bothDown ? withCaption.bottom() : place.bottom()));
      const auto shown = tessaly::test::scrollShowing(area_, whole, fromDown);
      ASSERT_TRUE(shown.across && shown.down);
      EXPECT_EQ(tessaly::test::scrollValues(area_), QPoint(*shown.across, *shown.down));
      EXPECT_TRUE(wholeInView(field));
      if (c.caption >= 0 && bothAcross && bothDown) {
        EXPECT_TRUE(wholeInView(labels[c.caption]));
      }
    }
  }
}

// The page takes no focus itself: with nothing to show the focus on, it
// would be a stop where the focus seems lost.
TEST_F(PageScrollAreaTest, ThePageTakesNoFocusItself) {
  make(Qt::LeftToRight);
  show();
  EXPECT_EQ(area_->focusPolicy(), Qt::NoFocus);
  fields_[3]->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 2 * fields_.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(fields_.contains(static_cast<QLineEdit*>(QApplication::focusWidget())))
        << "Tab stopped at " << QApplication::focusWidget()->metaObject()->className();
  }
}

// A page shown, or shown again after it was scrolled across, stands at its
// start across; where it stands down stays its owner's.
TEST_F(PageScrollAreaTest, APageShownStandsAtItsStartAcross) {
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
    make(direction);
    show();
    EXPECT_TRUE(atItsStart());
    QScrollBar* across = area_->horizontalScrollBar();
    across->setValue((across->minimum() + across->maximum()) / 2);
    area_->verticalScrollBar()->setValue(50);
    ASSERT_FALSE(atItsStart());
    area_->hide();
    area_->show();
    EXPECT_TRUE(atItsStart());
    EXPECT_EQ(area_->verticalScrollBar()->value(), 50);
  }
}

// A control that takes the focus while its window is not shown, as one of
// a window being made is disabled and Qt hands the focus on, moves nothing.
TEST_F(PageScrollAreaTest, AFocusHandedOnInAWindowNotShownMovesNothing) {
  // The field after it is the far corner's.
  make(Qt::LeftToRight);
  fields_[2]->setFocus();
  fields_[2]->setEnabled(false);
  EXPECT_EQ(tessaly::test::scrollValues(area_), QPoint(0, 0));
  show();
  EXPECT_TRUE(atItsStart());
  EXPECT_EQ(area_->verticalScrollBar()->value(), 0);
}

}  // namespace
