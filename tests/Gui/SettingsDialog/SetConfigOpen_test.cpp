// The tray's settings entry opens the settings window under the one-dialog
// rule, and a save rebuilds the tray menu from the new settings.

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

#include "Gui/MainWindow.h"
#include "SettingsDialogFixture.h"

using tessaly::test::SettingsDialogTest;

namespace {

class SetConfigOpenTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    GUI_SS = main_ = new DizuDavidComm;
  }
  void TearDown() override {
    delete main_;
    GUI_SS = nullptr;
    drain();
    SettingsDialogTest::TearDown();
  }
  static int settingsWindows() {
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<SetConfigDetail*>(widget) != nullptr) ++n;
    return n;
  }
  static QStringList menuNames(const QMenu* menu) {
    QStringList names;
    for (QAction* a : menu->actions()) names << a->objectName();
    return names;
  }

  DizuDavidComm* main_ = nullptr;
};

TEST_F(SetConfigOpenTest, SettingsEntryOpensOneWindowAtATime) {
  drain();
  const int before = settingsWindows();  // windows other tests' main windows opened
  main_->SetConfigDialog();
  QPointer<SetConfigDetail> opened = main_->setConfig;
  ASSERT_FALSE(opened.isNull());
  EXPECT_TRUE(opened->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened, 1);
  // While it is open a request builds nothing.
  main_->SetConfigDialog();
  EXPECT_EQ(settingsWindows(), before + 1);
  EXPECT_EQ(main_->setConfig, opened.data());
  opened->findChild<QPushButton*>("cancelBtn")->click();
  EXPECT_EQ(g_gui_nWindowOpened, 0);
  drain();
  EXPECT_TRUE(opened.isNull());
  EXPECT_EQ(main_->setConfig, nullptr);
  main_->SetConfigDialog();
  EXPECT_NE(main_->setConfig, nullptr);
  EXPECT_EQ(settingsWindows(), before + 1);
}

TEST_F(SetConfigOpenTest, ApplyRebuildsTheTrayMenuWithTheTestEntries) {
  g_nTestFuncFlag = 0;
  g_cPool.m_nTotalNum = 1;  // the connected menu carries the test entries
  main_->SetQicon();
  EXPECT_FALSE(menuNames(main_->trayIconMenu).contains("hotKeyTestAction"));
  main_->SetConfigDialog();
  SetConfigDetail* win = main_->setConfig;
  ASSERT_NE(win, nullptr);
  win->findChild<QCheckBox*>("shortcurTestCheckBox")->click();
  win->findChild<QPushButton*>("applyBtn")->click();
  EXPECT_EQ(g_nTestFuncFlag, 1);
  EXPECT_TRUE(menuNames(main_->trayIconMenu).contains("hotKeyTestAction"));
  win->findChild<QPushButton*>("okBtn")->click();
  drain();
}

}  // namespace
