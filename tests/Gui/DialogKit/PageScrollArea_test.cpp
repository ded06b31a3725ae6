// A page that scrolls in a window smaller than it: where it stands as it is
// shown, and how far a control taking the focus moves it, by each way the
// focus comes, from left to right and from right to left.

#include "Gui/DialogKit/PageScrollArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <optional>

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
// the keyboard's and the program's move the page as little as shows the
// field whole; a click, the window's own return of the focus, a popup's and
// the menu bar's move nothing.
TEST_F(PageScrollAreaTest, TheFocusFromTheKeyboardOrTheProgramShowsTheControlWithTheLeastMove) {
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
          area_->setFocus(Qt::OtherFocusReason);
          from->setFocus(Qt::TabFocusReason);
          ASSERT_TRUE(wholeInView(from));
          const QPoint before = tessaly::test::scrollValues(area_);
          to->setFocus(way.reason);
          ASSERT_EQ(QApplication::focusWidget(), to);
          if (way.scrolls) {
            EXPECT_EQ(tessaly::test::scrollValues(area_), tessaly::test::leastScrollShowing(area_, to, before));
            EXPECT_TRUE(wholeInView(to));
          } else {
            EXPECT_EQ(tessaly::test::scrollValues(area_), before);
          }
        }
      }
    }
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
