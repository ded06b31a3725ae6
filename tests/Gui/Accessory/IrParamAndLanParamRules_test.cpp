// The one-dialog rule for the IR rate and LAN board dialogs, opened through
// the main window's entries: a request while another tool dialog is open
// builds nothing, a second request while the dialog is open builds nothing,
// and every way out clears the flag so that the next request opens a new one.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <functional>

#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/MainWindow.h"
#include "Settings/Localisation.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::ensureApplication;
using tessaly::test::TempAppRoot;

namespace {

// One dialog under test. The window's pointer to the dialog changes with each opening, so member
// is a callable that reads it afresh, and closeButton casts to the concrete class because QDialog
// has no such field.
struct DialogRow {
  const char* name;
  QAction* MainWindow::*action;
  std::function<QDialog*(DizuDavidComm&)> member;
  std::function<QPushButton*(QDialog*)> closeButton;
};

// One way to close a dialog. Each callable gets both the dialog and its close button and uses what
// it needs; the close must be complete on return, since the test checks the result without running
// an event loop.
struct WayOut {
  const char* name;
  std::function<void(QDialog*, QPushButton*)> close;
};

class SettingDialogRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    // The language file and the config path are in place before the language is chosen and the
    // window built.
    language_.use("ENG");
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
    window_ = GUI_SS;
  }
  void TearDown() override {
    delete window_;
    GUI_SS = nullptr;
    // Deferred deletes are delivered by hand because no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tessaly::test::deleteTopLevelWindows<SetIRParam, SetLanParam>();
    g_gui_nWindowOpened = 0;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }

  // Declared first, so the folder is destroyed last, after the language scope.
  TempAppRoot root_;
  tessaly::test::LanguageScope language_;
  DizuDavidComm* window_ = nullptr;
};

// Two dialogs times four ways out gives eight rounds, each opening a dialog, closing it and
// opening a replacement.
TEST_F(SettingDialogRules, EveryWayOutClearsTheFlagAndASecondRequestBuildsNothing) {
  const DialogRow dialogs[] = {
      {"IR rates", &MainWindow::irParamAction, [](DizuDavidComm& w) -> QDialog* { return w.setIrParam; },
       [](QDialog* d) { return static_cast<SetIRParam*>(d)->m_pBtnClose; }},
      {"LAN board", &MainWindow::lanParamAction, [](DizuDavidComm& w) -> QDialog* { return w.setLanParam; },
       [](QDialog* d) { return static_cast<SetLanParam*>(d)->m_pBtnClose; }},
  };
  const WayOut ways[] = {
      {"close button", [](QDialog*, QPushButton* b) { b->click(); }},
      {"Escape",
       [](QDialog* d, QPushButton*) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d, &press);
       }},
      {"the window's close button", [](QDialog* d, QPushButton*) { d->close(); }},
      {"the close-window hotkey", [](QDialog*, QPushButton*) { CloseServiceDialogs(); }},
  };
  for (const DialogRow& row : dialogs) {
    SCOPED_TRACE(row.name);
    QAction* action = window_->*row.action;
    // Set by hand, with no dialog really open. This runs before the dialog's first opening, so a
    // null member shows that nothing was built.
    g_gui_nWindowOpened = 1;
    action->trigger();
    EXPECT_EQ(row.member(*window_), nullptr) << "built while another dialog is open";
    g_gui_nWindowOpened = 0;
    for (const WayOut& way : ways) {
      SCOPED_TRACE(way.name);
      action->trigger();
      // A QPointer turns null when the dialog is destroyed, which the release check at the end of
      // the round relies on.
      QPointer<QDialog> dialog = row.member(*window_);
      ASSERT_FALSE(dialog.isNull());
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
      action->trigger();
      EXPECT_EQ(row.member(*window_), dialog.data());
      way.close(dialog, row.closeButton(dialog));
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
      // The next request builds a new one; the closed one goes.
      action->trigger();
      // Compared before the deferred deletes are delivered: a closed dialog still waiting for its
      // delete keeps its address, so the new one cannot share it.
      EXPECT_NE(row.member(*window_), dialog.data());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(dialog.isNull());
      // Closing the replacement brings the flag back to 0, without which the next round's request
      // would build nothing.
      row.member(*window_)->close();
    }
  }
}

}  // namespace
