// The capacitive sensitivity widget on the offscreen platform, opened through
// the main window's menu entry. Against a simulated capacitive frame (type 15)
// behind the virtual HID backend and its real receive thread: OK applies the
// value (command 1) and stores the key, Save writes the board's flash. Without
// a board the request is never taken up: each action times out with its own
// failure sentence, one
// time-out per action that every press restarts. The start value, Default by
// board mode, and every way out clearing the one-dialog flag are tables.
// Poll periods and time-outs are shortened through SetCapSensitivity::times().

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include "../Factory/HidBoardFixture.h"
#include "Base/BoardTraits.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashPackages.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/MainWindow.h"
#include "Settings/Localisation.h"
#include "sim/MultiTouchSim.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::test::waitUntil;

namespace {

// Short periods: a poll every 5 ms, time-outs well inside a test's wait.
CapSensitivityTimes shortTimes(int timeoutMs = 150) {
  CapSensitivityTimes t;
  t.okPollMs = t.savePollMs = t.defaultPollMs = 5;
  t.okTimeoutMs = t.saveTimeoutMs = t.defaultTimeoutMs = timeoutMs;
  return t;
}

QString okLine(int text) { return "<h2><font color='green'>" + GetLocalStr(text) + "</font></h2>"; }
QString errLine(int text) { return "<h2><font color='red'>" + GetLocalStr(text) + "</font></h2>"; }

// Types a value into the edit as a user does: the text, then Return.
void typeValue(SetCapSensitivity* w, const QString& text) {
  w->ui->capSenLineEdit->setFocus();
  w->ui->capSenLineEdit->selectAll();
  QTest::keyClicks(w->ui->capSenLineEdit, text);
  QTest::keyClick(w->ui->capSenLineEdit, Qt::Key_Return);
}

int storedValue(const QString& file) {
  QSettings cfg(file, QSettings::IniFormat);
  return cfg.value("CAPPARAM/sensivityvalue", -100).toInt();
}

// ---- without a board: the request waits for ever ----

class CapSensitivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    root_.writeFile("Config/serverconfig.dat", "[CAPPARAM]\nsensivityvalue=5\n");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    savedTimes_ = SetCapSensitivity::times();
    SetCapSensitivity::times() = shortTimes();
    savedSlot0_ = g_cPool.m_stConnectInfo[0];
    g_cPool.m_stConnectInfo[0].boardType = BOARD_CAP;
    g_cPool.m_stConnectInfo[0].nTouchParam = 0;
    g_nCapSenStatus = 1;
    g_nCapSenValue = 40;
    g_nCapSenValueAppStart = 60;
    g_com_nCapSetLMDStatus = 0;
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
    GUI_SS->SetQicon();
  }
  void TearDown() override {
    delete GUI_SS->setCapSen;
    delete GUI_SS;
    GUI_SS = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_com_nCapSetLMDStatus = 0;
    g_gui_nWindowOpened = 0;
    g_nCapSenStatus = 0;
    g_cPool.m_stConnectInfo[0] = savedSlot0_;
    SetCapSensitivity::times() = savedTimes_;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }
  // The menu's entry, as the user picks it.
  SetCapSensitivity* openFromMenu() {
    EXPECT_NE(GUI_SS->capSenAction, nullptr);
    if (GUI_SS->capSenAction == nullptr) return nullptr;
    GUI_SS->capSenAction->trigger();
    return GUI_SS->setCapSen;
  }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }

  tessaly::test::TempAppRoot root_;
  tessaly::test::LanguageScope language_;
  CapSensitivityTimes savedTimes_;
  tagConnectInfo savedSlot0_{};
};

TEST_F(CapSensitivityTest, OpensFromTheMenuWithItsTextsAndTheOneDialogRule) {
  SetCapSensitivity* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  EXPECT_EQ(w->objectName(), "SetCapSensitivity");
  EXPECT_EQ(w->windowTitle(), GetLocalStr(724));
  EXPECT_EQ(w->ui->capSenGroupBox->title(), GetLocalStr(725));
  EXPECT_EQ(w->ui->saveButton->text(), GetLocalStr(726));
  EXPECT_EQ(w->ui->highLabel->text(), GetLocalStr(730));
  EXPECT_EQ(w->ui->lowLabel->text(), GetLocalStr(731));
  EXPECT_EQ(w->ui->capSenSlider->maximum(), 255);
  // A second request while it is open builds nothing.
  GUI_SS->DealWithCapSen();
  EXPECT_EQ(GUI_SS->setCapSen, w);
  // Slider and edit follow each other; the validator refuses 256.
  w->ui->capSenSlider->setValue(12);
  EXPECT_EQ(w->ui->capSenLineEdit->text(), "12");
  typeValue(w, "200");
  EXPECT_EQ(w->ui->capSenSlider->value(), 200);
  typeValue(w, "256");
  EXPECT_EQ(w->ui->capSenSlider->value(), 200);
  w->close();
}

// The menu offers the entry only for the board types of the named list.
TEST_F(CapSensitivityTest, TheEntryFollowsTheCapacitiveBoardList) {
  for (int type = 0; type < BOARD_TYPE_COUNT; ++type) {
    g_cPool.m_stConnectInfo[0].boardType = type;
    GUI_SS->SetQicon();
    const bool offered = GUI_SS->trayIconMenu->actions().contains(GUI_SS->capSenAction);
    EXPECT_EQ(offered, type == BOARD_CAP) << type;
  }
}

struct WayOut {
  const char* name;
  int boardMode;
  void (*leave)(SetCapSensitivity*);
};

TEST_F(CapSensitivityTest, EveryWayOutClearsTheFlagAndTheNextRequestOpensAgain) {
  const WayOut cases[] = {
      {"Escape", 0, [](SetCapSensitivity* w) { QTest::keyClick(w, Qt::Key_Escape); }},
      {"close button", 0, [](SetCapSensitivity* w) { w->close(); }},
      {"close button, mode 2", 2, [](SetCapSensitivity* w) { w->close(); }},
      {"OK in board mode 1", 1, [](SetCapSensitivity* w) { w->ui->okButton->click(); }},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    g_cPool.m_stConnectInfo[0].nTouchParam = c.boardMode;
    SetCapSensitivity* w = openFromMenu();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(g_gui_nWindowOpened.load(), 1);
    c.leave(w);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(CAPHIDAdjustLMD_Status(), 0) << "leaving sent a request";
    GUI_SS->DealWithCapSen();
    EXPECT_NE(GUI_SS->setCapSen, w);
    ASSERT_NE(GUI_SS->setCapSen, nullptr);
    EXPECT_TRUE(GUI_SS->setCapSen->isVisible());
    GUI_SS->setCapSen->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

struct StartCase {
  const char* stored;  // the key's text, null: missing
  int boardMode;
  int slider;
};

TEST_F(CapSensitivityTest, StartValueByStoredKeyAndBoardMode) {
  const StartCase cases[] = {
      {nullptr, 0, 40}, {"0", 0, 40}, {"90", 0, 90}, {"90", 1, 40}, {"90", 2, 40}, {nullptr, 1, 40},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "missing") + " mode " + std::to_string(c.boardMode));
    root_.writeFile("Config/serverconfig.dat",
                    c.stored ? QByteArray("[CAPPARAM]\nsensivityvalue=") + c.stored + "\n" : QByteArray("[X]\na=1\n"));
    g_cPool.m_stConnectInfo[0].nTouchParam = c.boardMode;
    SetCapSensitivity w;
    EXPECT_EQ(w.m_nBoardMode, c.boardMode);
    EXPECT_EQ(w.ui->capSenSlider->value(), c.slider);
    EXPECT_EQ(w.ui->capSenLineEdit->text(), QString::number(c.slider));
  }
}

struct ActionCase {
  const char* name;
  int boardMode;
  QPushButton* Ui_SetCapSensitivity::*button;
  int command;  // 0: no request
  int value;
  int pendingText;
  QPushButton* Ui_SetCapSensitivity::*disabled[2];
  bool keyWritten;
  int failed;  // the action's time-out sentence
};

// Each action's request, pending line and disabled buttons; with no board the
// request is never taken up and the action's time-out ends it with the
// action's own failure sentence.
TEST_F(CapSensitivityTest, ActionsByBoardModeAndTheirTimeOuts) {
  using U = Ui_SetCapSensitivity;
  const ActionCase cases[] = {
      {"OK, mode 0", 0, &U::okButton, 1, 77, 728, {&U::defaultButton, &U::saveButton}, true, 978},
      {"OK, mode 2", 2, &U::okButton, 0, 0, 0, {nullptr, nullptr}, false, 0},
      {"Save, mode 0", 0, &U::saveButton, 2, 77, 728, {&U::defaultButton, &U::okButton}, false, 980},
      {"Save, mode 1", 1, &U::saveButton, 2, 77, 728, {&U::defaultButton, &U::okButton}, false, 980},
      {"Default, mode 0", 0, &U::defaultButton, 3, 40, 729, {&U::okButton, &U::saveButton}, false, 982},
      {"Default, mode 1", 1, &U::defaultButton, 3, 60, 729, {&U::okButton, &U::saveButton}, false, 982},
      {"Default, mode 2", 2, &U::defaultButton, 3, 77, 729, {&U::okButton, &U::saveButton}, false, 982},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("Config/serverconfig.dat", "[CAPPARAM]\nsensivityvalue=5\n");
    g_com_nCapSetLMDStatus = 0;
    g_com_nCapSetLMDValue = -1;
    g_cPool.m_stConnectInfo[0].nTouchParam = c.boardMode;
    SetCapSensitivity* w = openFromMenu();
    ASSERT_NE(w, nullptr);
    w->ui->capSenSlider->setValue(77);
    (w->ui->*c.button)->click();
    EXPECT_EQ(storedValue(settingsFile()), c.keyWritten ? 77 : 5);
    if (c.command == 0) {
      EXPECT_EQ(CAPHIDAdjustLMD_Status(), 0);
      EXPECT_TRUE(w->ui->statusLabel->text().isEmpty());
      w->close();
      continue;
    }
    EXPECT_EQ(CAPHIDAdjustLMD_Status(), c.command);
    EXPECT_EQ(g_com_nCapSetLMDValue.load(), c.value);
    EXPECT_EQ(w->ui->capSenSlider->value(), c.value);
    EXPECT_EQ(w->ui->statusLabel->text(), okLine(c.pendingText));
    EXPECT_FALSE((w->ui->*c.disabled[0])->isEnabled());
    EXPECT_FALSE((w->ui->*c.disabled[1])->isEnabled());
    EXPECT_TRUE((w->ui->*c.button)->isEnabled());
    ASSERT_TRUE(waitUntil([w, &c] { return w->ui->statusLabel->text() == errLine(c.failed); }, 3000))
        << w->ui->statusLabel->text().toStdString();
    EXPECT_TRUE(w->ui->defaultButton->isEnabled());
    EXPECT_TRUE(w->ui->okButton->isEnabled());
    EXPECT_TRUE(w->ui->saveButton->isEnabled());
    w->close();
  }
}

// A second press restarts its action's one time-out: the first press's
// time-out does not end the second press's poll.
TEST_F(CapSensitivityTest, EachPressRestartsItsActionsOneTimeOut) {
  constexpr int kTimeoutMs = 600;
  constexpr int kGapMs = 300;
  SetCapSensitivity::times() = shortTimes(kTimeoutMs);
  SetCapSensitivity* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  w->ui->okButton->click();
  QTest::qWait(kGapMs);
  ASSERT_EQ(w->ui->statusLabel->text(), okLine(728));
  QElapsedTimer sinceSecond;
  sinceSecond.start();
  w->ui->okButton->click();
  ASSERT_TRUE(waitUntil([w] { return w->ui->statusLabel->text() == errLine(978); }, 3000));
  // A coarse timer may fire up to 5 % early; the first press's time-out
  // would end the poll kGapMs sooner.
  EXPECT_GE(sinceSecond.elapsed(), kTimeoutMs * 9 / 10);
  w->close();
}

// ---- against the simulated capacitive frame ----

class CapSensitivityBoard : public factorytest::HidBoardFixture<tessaly::sim::MultiTouchSim> {
 protected:
  std::shared_ptr<tessaly::sim::MultiTouchSim> make() override {
    return std::make_shared<tessaly::sim::MultiTouchSim>(BOARD_CAP, 0x20100101);
  }
  void SetUp() override {
    savedTimes_ = SetCapSensitivity::times();
    SetCapSensitivity::times() = shortTimes(3000);
    HidBoardFixture::SetUp();
    root_.writeFile("Config/serverconfig.dat", "[CAPPARAM]\nsensivityvalue=5\n");
    g_nCapSenStatus = 1;
    g_gui_nWindowOpened = 0;
    g_com_nCapSetLMDStatus = 0;
    GUI_SS->SetQicon();
  }
  void TearDown() override {
    if (GUI_SS != nullptr) delete GUI_SS->setCapSen;
    HidBoardFixture::TearDown();
    g_nCapSenStatus = 0;
    g_gui_nWindowOpened = 0;
    SetCapSensitivity::times() = savedTimes_;
  }
  SetCapSensitivity* open() {
    EXPECT_EQ(seq_, 0);
    EXPECT_EQ(g_cPool.m_stConnectInfo[0].boardType, BOARD_CAP);
    EXPECT_NE(GUI_SS->capSenAction, nullptr);
    if (GUI_SS->capSenAction == nullptr) return nullptr;
    GUI_SS->capSenAction->trigger();
    return GUI_SS->setCapSen;
  }
  // The board's accepted writes of the sensitivity package.
  std::vector<std::vector<std::uint8_t>> sensitivityWrites() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& [number, bytes] : board_->flash().acceptedWrites())
      if (number == FLASH_PKG_CAPLMD) out.push_back({bytes[0], bytes[1]});
    return out;
  }
  CapSensitivityTimes savedTimes_;
};

struct BoardActionCase {
  const char* name;
  QPushButton* Ui_SetCapSensitivity::*button;
  int value;
  std::vector<std::uint8_t> written;  // command, value
  int storedKey;
  int capSenValue;                    // g_nCapSenValue afterwards
  int done;                           // the action's done sentence
};

TEST_F(CapSensitivityBoard, OkAppliesAndStoresTheKeySaveWritesTheFlash) {
  using U = Ui_SetCapSensitivity;
  const BoardActionCase cases[] = {
      {"OK", &U::okButton, 77, {1, 77}, 77, -1, 977},
      {"Save", &U::saveButton, 128, {2, 128}, 5, 128, 979},
  };
  for (const BoardActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("Config/serverconfig.dat", "[CAPPARAM]\nsensivityvalue=5\n");
    g_nCapSenValue = 9;
    board_->flash().clearLog();
    SetCapSensitivity* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->m_nBoardMode, 0);
    typeValue(w, QString::number(c.value));
    (w->ui->*c.button)->click();
    ASSERT_TRUE(waitUntil([w, &c] { return w->ui->statusLabel->text() == okLine(c.done); }))
        << w->ui->statusLabel->text().toStdString();
    EXPECT_TRUE(w->ui->defaultButton->isEnabled());
    EXPECT_TRUE(w->ui->okButton->isEnabled());
    EXPECT_TRUE(w->ui->saveButton->isEnabled());
    EXPECT_EQ(sensitivityWrites(), std::vector<std::vector<std::uint8_t>>{c.written});
    EXPECT_EQ(storedValue(root_.configDir() + "/serverconfig.dat"), c.storedKey);
    EXPECT_EQ(g_nCapSenValue.load(), c.capSenValue < 0 ? 9 : c.capSenValue);
    w->close();
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  }
}

}  // namespace
