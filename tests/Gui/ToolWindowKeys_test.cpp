// The keys and the ways out of every tool window that holds a one-at-a-time
// flag while it is open (the one-dialog flag, or the preset dialogs' own):
// Return, Enter and other keys press no button and leave the window open
// (the plain widget's handling: a dialog's default button is never pressed);
// Escape and the window's own close hide it and free its flag when its phase
// ends: at once, or, for the wireless binding dialog, once its port has
// closed on the peers' worker.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "Gui/Accessory/ApSettings.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/Diagnose/RemoteDiagnose.h"
#include "Gui/Factory/BoardInfoFiles.h"
#include "Gui/Factory/BurnBoardInfo.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/DialogKit/PeerWork.h"
#include "SettingsDialog/SettingsDialogFixture.h"
#include "support/Wait.h"

namespace {

using tessaly::test::kWaitMs;
using tessaly::test::waitUntil;

class ToolWindowKeys : public tessaly::test::SettingsDialogTest {
 protected:
  void TearDown() override {
    ASSERT_TRUE(peerwork::drain(kWaitMs));
    g_gui_nSetSaveCalWindowOpened = 0;
    g_nFlashMode = 0;
    g_gui_nNeedConnect = needConnect_;
    SettingsDialogTest::TearDown();
  }

  int needConnect_ = g_gui_nNeedConnect;
};

struct Row {
  const char* name;
  std::function<QWidget*()> make;
  // The flag the window holds while it is open.
  bool presetFlag;
  // Its phase goes on after the close, on the peers' worker.
  bool endsOnTheWorker = false;
};

int flagOf(const Row& row) { return row.presetFlag ? g_gui_nSetSaveCalWindowOpened.load() : g_gui_nWindowOpened.load(); }

// Shown as its opener shows it: the flag set, the window on screen.
void showHeld(const Row& row, QWidget* window) {
  if (row.presetFlag) {
    g_gui_nSetSaveCalWindowOpened = 1;
  } else {
    g_gui_nWindowOpened = 1;
  }
  window->show();
  QCoreApplication::processEvents();
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"IR parameters", [] { return new SetIRParam(); }, false},
      {"LAN board", [] { return new SetLanParam(); }, false},
      {"packet loss test", [] { return new PktLossTestDlg(); }, false},
      {"settings window", [] { return new SetConfigDetail(nullptr); }, false},
      {"capacitive sensitivity", [] { return new SetCapSensitivity(nullptr); }, false},
      {"wireless binding", [] { return new SetWirelessDlg(); }, false, true},
      {"screen assignment",
       [] {
         auto* dialog = new SetScreen(nullptr);
         dialog->OnInitDialog();
         return dialog;
       },
       false},
      {"remote diagnosis", [] { return new RemoteDiagnose(nullptr); }, false},
      {"production page",
       [] {
         GetConfigBoardInfo();
         GetKeyBoardInfo();
         return new BurnBoardInfo(nullptr);
       },
       false},
      {"hotkey simulation", [] { return new SimulateHotkey(nullptr); }, false},
      {"access point", [] { return new SetAP(nullptr); }, false},
      {"save a calibration preset", [] { return new SaveCalDlg(); }, true},
      {"apply a calibration preset", [] { return new SetCalDlg(); }, true},
  };
  return table;
}

TEST_F(ToolWindowKeys, KeysOtherThanEscapePressNoButtonAndLeaveTheWindowOpen) {
  g_gui_nNeedConnect = 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<QWidget> window(row.make());
    showHeld(row, window.get());
    std::vector<std::unique_ptr<QSignalSpy>> clicks;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
      clicks.push_back(std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked));
    ASSERT_FALSE(clicks.empty());
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_A, Qt::NoModifier}};
    for (const auto& key : keys) {
      QTest::keyClick(window.get(), key.first, key.second);
      QCoreApplication::processEvents();
      EXPECT_TRUE(window->isVisible()) << key.first;
      EXPECT_EQ(flagOf(row), 1) << key.first;
    }
    for (const auto& spy : clicks) EXPECT_EQ(spy->count(), 0) << "a key pressed a button";
    window->hide();
  }
}

TEST_F(ToolWindowKeys, EscapeAndTheWindowsCloseFreeTheFlag) {
  g_gui_nNeedConnect = 0;
  const std::pair<const char*, std::function<void(QWidget*)>> ways[] = {
      {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
      {"Escape with Shift", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape, Qt::ShiftModifier); }},
      {"the window's close", [](QWidget* w) { EXPECT_TRUE(w->close()); }},
  };
  for (const Row& row : rows()) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(row.name) + ", " + way.first);
      // The settings window deletes itself once closed.
      QPointer<QWidget> window(row.make());
      showHeld(row, window.data());
      way.second(window.data());
      ASSERT_FALSE(window.isNull());
      EXPECT_FALSE(window->isVisible());
      EXPECT_EQ(flagOf(row), row.endsOnTheWorker ? 1 : 0) << "the flag is held for the phase, and only for it";
      EXPECT_TRUE(waitUntil([&row] {
        QCoreApplication::processEvents();
        return flagOf(row) == 0 && !peerwork::busy();
      }));
      delete window.data();
    }
  }
}

}  // namespace
