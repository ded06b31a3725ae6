// The rows of a group laid out as a form, fitted to every width from far
// too narrow to wider than the form and back: captions beside their fields
// while the rows fit side by side, over them while they do not, never wider
// than the room where one widget alone fits it, and the form's own places
// again once the room is back.

#include "Gui/DialogKit/FormRows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSlider>
#include <QTest>
#include <QWidgetItem>
#include <algorithm>
#include <memory>
#include <type_traits>

#include "support/GuiTestSupport.h"

namespace {

class FormRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { tessaly::test::ensureApplication(); }

  QLabel* caption(const char* text) { return named<QLabel>(text, text); }
  template <typename T>
  T* named(const char* name, const char* text = nullptr) {
    auto* widget = new T(group_.get());
    widget->setObjectName(name);
    if constexpr (std::is_same_v<T, QLabel> || std::is_same_v<T, QCheckBox>) widget->setText(text);
    return widget;
  }

  // Fits the rows to `width` and lays the group out at the size it then takes.
  void fit(FormRows* rows, int width) {
    rows->fitTo(width);
    group_->resize(group_->sizeHint().expandedTo(group_->minimumSize()).boundedTo(group_->maximumSize()));
    group_->layout()->activate();
  }

  QMap<QString, QRect> places() const {
    QMap<QString, QRect> out;
    for (QWidget* widget : group_->findChildren<QWidget*>()) out[widget->objectName()] = widget->geometry();
    return out;
  }

  // The least width of the group were each widget on a line of its own.
  int widestAlone() const {
    int widest = 0;
    for (QWidget* widget : group_->findChildren<QWidget*>()) widest = std::max(widest, QWidgetItem(widget).minimumSize().width());
    const QMargins frame = group_->contentsMargins();
    const QMargins grid = group_->layout()->contentsMargins();
    return widest + frame.left() + frame.right() + grid.left() + grid.right();
  }

  std::unique_ptr<QGroupBox> group_;
};

// A grid as the settings window's groups have it (a caption with a number
// and a slider, a caption with a choice spanning two columns, two check
// boxes side by side), and a box across (two captions with their choices):
// each swept through every width and back.
TEST_F(FormRowsTest, CaptionsStandOverTheirFieldsOnlyWhileTheRowsDoNotFitSideBySide) {
  for (const bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "a grid" : "a box across");
    group_ = std::make_unique<QGroupBox>("Group");
    QList<QLabel*> captions;
    if (grid) {
      auto* layout = new QGridLayout(group_.get());
      captions << caption("Smoothing while writing slowly") << caption("Start the application");
      auto* number = named<QLineEdit>("number");
      number->setFixedWidth(60);
      auto* slider = named<QSlider>("slider");
      slider->setOrientation(Qt::Horizontal);
      slider->setMinimumWidth(120);
      auto* choice = named<QComboBox>("choice");
      choice->addItem("When a pen is taken from the tray");
      choice->setMinimumWidth(choice->sizeHint().width());
      layout->addWidget(captions[0], 0, 0);
      layout->addWidget(number, 0, 1);
      layout->addWidget(slider, 0, 2);
      layout->addWidget(captions[1], 1, 0);
      layout->addWidget(choice, 1, 1, 1, 2, Qt::AlignLeft);
      layout->addWidget(named<QCheckBox>("first", "Double click with a long text"), 2, 0);
      layout->addWidget(named<QCheckBox>("second", "Right click with a long text"), 2, 1, 1, 2);
    } else {
      auto* layout = new QHBoxLayout(group_.get());
      captions << caption("Language of the settings") << caption("Save at the quit");
      for (int i = 0; i < 2; ++i) {
        auto* choice = named<QComboBox>(i == 0 ? "language" : "save");
        choice->addItem(i == 0 ? "Deutsch (Deutschland)" : "Ask every time");
        choice->setMinimumWidth(choice->sizeHint().width());
        layout->addWidget(captions[i]);
        layout->addWidget(choice);
      }
    }
    for (QLabel* label : captions) label->setMinimumWidth(label->sizeHint().width());
    group_->setMinimumWidth(group_->layout()->totalMinimumSize().width() + 40);
    const int formHeight = std::max(60, group_->layout()->totalMinimumSize().height());
    group_->setFixedHeight(formHeight);
    group_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(group_.get()));
    const int formWidth = group_->minimumWidth();
    FormRows* rows = FormRows::of(group_.get());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(FormRows::of(group_.get()), rows) << "made once";
    fit(rows, formWidth);
    const QMap<QString, QRect> form = places();
    const int sideBySide = group_->layout()->totalMinimumSize().width();
    const int alone = widestAlone();
    ASSERT_LT(alone, sideBySide);
    for (QLabel* label : captions) ASSERT_NE(label->buddy(), nullptr) << label->text().toStdString();

    std::vector<int> widths;
    for (int width = formWidth + 60; width >= alone - 40; width -= 7) widths.push_back(width);
    for (int width = alone - 40; width <= formWidth + 60; width += 7) widths.push_back(width);
    for (const int width : widths) {
      SCOPED_TRACE(testing::Message() << "width " << width);
      fit(rows, width);
      for (QLabel* label : captions) {
        const QRect at = label->geometry();
        const QRect field = label->buddy()->geometry();
        const bool beside = at.top() <= field.center().y() && field.center().y() <= at.bottom();
        if (width >= sideBySide) {
          EXPECT_TRUE(beside) << label->text().toStdString();
        } else {
          EXPECT_GE(field.top(), at.bottom()) << label->text().toStdString() << " over its field";
        }
      }
      // Nothing reaches past the room where each widget alone fits it, and
      // the group is as high as its lines ask.
      if (width >= alone && width < formWidth) {
        EXPECT_LE(group_->width(), width);
      }
      EXPECT_GE(group_->height(), group_->layout()->totalMinimumSize().height());
      for (QWidget* widget : group_->findChildren<QWidget*>())
        EXPECT_TRUE(QRect(QPoint(0, 0), group_->size()).contains(widget->geometry()))
            << widget->objectName().toStdString();
      if (width >= formWidth) {
        EXPECT_EQ(places(), form);
        EXPECT_EQ(group_->height(), formHeight);
      }
    }
  }
}

}  // namespace
