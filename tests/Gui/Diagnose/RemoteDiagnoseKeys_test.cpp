// The remote diagnosis dialog from the keyboard: it opens with the focus in
// its first field; Tab goes through the three fields, then Start, then Quit,
// and on to the first field again, Shift+Tab the other way; what a user
// types as it opens, a space first, lands in the first field and presses no
// button.

#include "Gui/Diagnose/RemoteDiagnose.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "../SettingsDialog/SettingsDialogFixture.h"

namespace {

class RemoteDiagnoseKeys : public tessaly::test::SettingsDialogTest {
 protected:
  void TearDown() override {
    if (dialog_ != nullptr) dialog_->close();
    dialog_.reset();
    SettingsDialogTest::TearDown();
  }

  void openDialog() {
    dialog_ = std::make_unique<RemoteDiagnose>(nullptr);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    QApplication::setActiveWindow(dialog_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  }
  std::string focusName() const {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName().toStdString() : "nothing";
  }
  template <typename T>
  T* child(const char* name) {
    T* widget = dialog_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::unique_ptr<RemoteDiagnose> dialog_;
};

TEST_F(RemoteDiagnoseKeys, OpensInTheFirstFieldAndTabGoesThroughTheFieldsThenStartThenQuit) {
  openDialog();
  const std::string order[] = {"leSubjectPart1", "leSubjectPart2", "leMessage", "btnStart", "btnQuit"};
  constexpr int kStops = sizeof order / sizeof order[0];
  EXPECT_EQ(focusName(), order[0]);
  for (int step = 1; step <= kStops; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), order[step % kStops]) << "Tab " << step;
  }
  for (int step = 1; step <= kStops; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusName(), order[(kStops - step) % kStops]) << "Shift+Tab " << step;
  }
}

TEST_F(RemoteDiagnoseKeys, TypingAsItOpensFillsTheFirstFieldAndPressesNoButton) {
  openDialog();
  QSignalSpy started(child<QPushButton>("btnStart"), &QPushButton::clicked);
  QSignalSpy quit(child<QPushButton>("btnQuit"), &QPushButton::clicked);
  const QString typed = " room 12 board";
  QTest::keyClicks(QApplication::focusWidget(), typed);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(child<QLineEdit>("leSubjectPart1")->text().toStdString(), typed.toStdString());
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(quit.count(), 0);
  EXPECT_TRUE(child<QLabel>("lbStatus")->text().isEmpty());
  EXPECT_TRUE(dialog_->isVisible());
}

}  // namespace
