// The LAN board dialog, opened through the main window's entry: the stored
// choice and address on opening, the address rows rebuilt on a switch, Set
// with the settings file read back, and Check against serial-to-Ethernet
// modules simulated on loopback.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>
#include <chrono>
#include <cstring>

#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "Gui/BoardStopWait.h"
#include "sim/EmSerialSim.h"
#include "sim/LanBoardSim.h"
#include "support/BoardClock.h"
#include "support/GuiTestSupport.h"
#include "support/LanDiscoveryScope.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::sim::EmSerialSim;
using tessaly::sim::LanBoardSim;
using tessaly::test::ensureApplication;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;

namespace {

using tessaly::test::runningClock;

// The values serve twice: they are what g_stLANParm.enableLan holds and the index into the button
// array in choose(), so the order here and there must agree.
enum Choice { kNotUsed = 0, kByIp = 1, kByMac = 2 };

class LanParamDialog : public ::testing::Test {
 protected:
  // The order matters: lang.dat is copied and g_szConfigPath points at the temporary root before
  // the language is chosen, and the main window is built last, when the globals are in place.
  void SetUp() override {
    ensureApplication();
    tessaly::setClockForTesting(runningClock);
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    tessaly::test::LanDiscoveryScope::askOnLoopback(lan_);
    // The tests rely on a zeroed record: store() never writes the port, so the Set test can expect
    // it to be 0 still.
    std::memset(&g_stLANParm, 0, sizeof g_stLANParm);
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
    window_ = GUI_SS;
  }
  // The main window goes first, then deletions it left pending, then SetLanParam windows still at
  // top level. The globals are reset last, so the next test starts without this one's
  // configuration path or clock.
  void TearDown() override {
    delete window_;
    GUI_SS = nullptr;
    // No event loop is running here, so objects released with deleteLater() would stay alive
    // unless their deferred deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tessaly::test::deleteTopLevelWindows<SetLanParam>();
    g_gui_nWindowOpened = 0;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
    tessaly::setClockForTesting(nullptr);
  }
  // Goes through the menu action, as a user would. The result can be null, so callers assert on it
  // before use.
  SetLanParam* open() {
    window_->lanParamAction->trigger();
    return window_->setLanParam;
  }
  // Fills the record in memory only; neither the settings file nor the port is touched. As many
  // MAC bytes are copied as are given, and the tests pass six.
  void store(int mode, const char* ip, std::initializer_list<uint8_t> mac) {
    g_stLANParm.enableLan = mode;
    std::snprintf(g_stLANParm.IP, sizeof g_stLANParm.IP, "%s", ip);
    std::copy(mac.begin(), mac.end(), g_stLANParm.mac);
  }
  // Reads from the file, not from g_stLANParm. A missing key comes back as an invalid QVariant,
  // which is how the Set test proves that no port was written.
  QVariant stored(const char* key) const {
    QSettings s(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
    return s.value(key);
  }
  // The local QSettings flushes to the file when it is destroyed at the end of the call, so the
  // value is there before the dialog opens.
  void writeStored(const char* key, const QVariant& value) const {
    QSettings s(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
    s.setValue(key, value);
  }
  // The rows in the address area: "IP", "Mac" or "".
  static QString shownRow(SetLanParam* d) {
    if (d->m_pAddressLayout->count() == 0) return "";
    // A switch that left the old row in place would give a count of 2. The expectation records
    // that but does not stop the function.
    EXPECT_EQ(d->m_pAddressLayout->count(), 1);
    if (d->m_pAddressLayout->indexOf(d->m_pIPLayout) == 0) return "IP";
    if (d->m_pAddressLayout->indexOf(d->m_pMacLayout) == 0) return "Mac";
    return "?";
  }
  // click() emits clicked() as a mouse press would, whereas setChecked() would not, so the
  // dialog's own handlers run whichever signal they use. The array follows the order of Choice.
  static void choose(SetLanParam* d, int choice) {
    QRadioButton* buttons[] = {d->m_pNotUseLan, d->m_pUseLanIP, d->m_pUseLanMac};
    buttons[choice]->click();
  }

  TempAppRoot root_;
  EmSerialSim board_;
  // Built from the board's slave path, so board_ has to be declared above it; members are
  // constructed in declaration order and destroyed in reverse.
  LanBoardSim lan_{board_.slavePath()};
  tessaly::test::LanguageScope language_;
  tessaly::test::LanDiscoveryScope lanDiscovery_;
  DizuDavidComm* window_ = nullptr;
};

TEST_F(LanParamDialog, OpensWithTheStoredChoiceAndAddress) {
  struct Case {
    int mode;
    const char* ip;
    // A pointer to member lets each case name its button before a dialog exists. Null equals none
    // of the three, so all of them are then expected to be unchecked.
    QRadioButton* SetLanParam::*checked;  // null: none
    QString row;
    bool check;
    QString ipText, macText;
  };
  // Mode 7 lies outside Choice: no button is checked, no row is shown and Check is disabled, yet
  // both edits are still filled from the record. In each case byte 0x00 must appear as "00" and
  // 0x1A as "1A".
  const Case cases[] = {
      {kByMac, "", &SetLanParam::m_pUseLanMac, "Mac", true, "", "00-1A-2B-3C-4D-5E"},
      {kNotUsed, "10.0.0.9", &SetLanParam::m_pNotUseLan, "", false, "10.0.0.9", "00-1A-2B-3C-4D-5E"},
      {kByIp, "192.168.100.200", &SetLanParam::m_pUseLanIP, "IP", true, "192.168.100.200", "00-1A-2B-3C-4D-5E"},
      {7, "10.0.0.9", nullptr, "", false, "10.0.0.9", "00-1A-2B-3C-4D-5E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    store(c.mode, c.ip, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    SetLanParam* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->size(), QSize(400, 200));
    for (QRadioButton* SetLanParam::*b : {&SetLanParam::m_pNotUseLan, &SetLanParam::m_pUseLanIP,
                                          &SetLanParam::m_pUseLanMac})
      EXPECT_EQ((d->*b)->isChecked(), b == c.checked);
    EXPECT_EQ(shownRow(d), c.row);
    EXPECT_EQ(d->m_pBtnCheck->isEnabled(), c.check);
    EXPECT_EQ(d->m_pIPEdit->text(), c.ipText);
    EXPECT_EQ(d->m_pMacEdit->text(), c.macText);
    // Only the shown row's widgets are on screen.
    QCoreApplication::processEvents();
    EXPECT_EQ(d->m_pIPEdit->isVisible(), c.row == "IP");
    EXPECT_EQ(d->m_pIPLabel->isVisible(), c.row == "IP");
    EXPECT_EQ(d->m_pMacEdit->isVisible(), c.row == "Mac");
    EXPECT_EQ(d->m_pMacLabel->isVisible(), c.row == "Mac");
    d->close();
  }
  EXPECT_GE(timesLogged(root_.readFile("log/debug_gui.txt"), "  szMac == 00-1A-2B-3C-4D-5E"), 1);
}

// A switch rebuilds the rows from memory: typed text that was neither
// checked nor set is gone.
TEST_F(LanParamDialog, SwitchingTheChoiceShowsTheStoredAddressAgain) {
  store(kByIp, "10.1.1.1", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01});
  SetLanParam* d = open();
  ASSERT_NE(d, nullptr);
  d->m_pIPEdit->setText("10.2.2.2");
  choose(d, kByMac);
  EXPECT_EQ(shownRow(d), "Mac");
  EXPECT_EQ(d->m_pMacEdit->text(), "AA-BB-CC-DD-EE-01");
  EXPECT_TRUE(d->m_pBtnCheck->isEnabled());
  d->m_pMacEdit->setText("00-00-00-00-00-00");
  choose(d, kNotUsed);
  EXPECT_EQ(shownRow(d), "");
  EXPECT_FALSE(d->m_pBtnCheck->isEnabled());
  choose(d, kByIp);
  EXPECT_EQ(shownRow(d), "IP");
  EXPECT_EQ(d->m_pIPEdit->text(), "10.1.1.1");
  QCoreApplication::processEvents();
  EXPECT_TRUE(d->m_pIPEdit->isVisible());
  EXPECT_FALSE(d->m_pMacEdit->isVisible());
  // The MAC row is hidden by now, but its edit must have lost the zeros typed above: the stored
  // address is restored in the edit that is not shown too.
  EXPECT_EQ(d->m_pMacEdit->text(), "AA-BB-CC-DD-EE-01");
  // Nothing of the switches reached memory or the file.
  EXPECT_EQ(g_stLANParm.enableLan, kByIp);
  EXPECT_FALSE(QFile::exists(root_.configDir() + "/serverconfig.dat"));
  d->close();
}

TEST_F(LanParamDialog, SetStoresTheChoiceAndAPassingAddress) {
  struct Case {
    const char* name;
    int choice;
    const char* typed;
    int result;
    int text;  // the status line's text; its form follows the result
    QVariant ip, mac;  // LAN/IP and LAN/mac afterwards
    QByteArray memoryIp;
    std::vector<uint8_t> memoryMac;
  };
  // The MAC each case starts with, in memory as these bytes and in the file as lower-case text.
  // Cases that do not store a MAC must leave both alone.
  const std::vector<uint8_t> oldMac = {0x00, 0x08, 0xDC, 0x01, 0x02, 0x03};
  const Case cases[] = {
      {"empty IP", kByIp, "", -1, 509, "192.168.100.200", "00-08-dc-01-02-03", "192.168.100.200", oldMac},
      {"three groups", kByIp, "192.168.1", -1, 511, "192.168.100.200", "00-08-dc-01-02-03", "192.168.100.200", oldMac},
      {"empty MAC", kByMac, "", -1, 538, "192.168.100.200", "00-08-dc-01-02-03", "192.168.100.200", oldMac},
      {"five groups", kByMac, "0a-1b-2c-3d-4e", -1, 539, "192.168.100.200", "00-08-dc-01-02-03", "192.168.100.200",
       oldMac},
      {"a shorter IP", kByIp, "10.0.0.1", 0, 498, "10.0.0.1", "00-08-dc-01-02-03", "10.0.0.1", oldMac},
      {"not used", kNotUsed, "", 0, 498, "192.168.100.200", "00-08-dc-01-02-03", "192.168.100.200", oldMac},
      // Last: the next opening shows it.
      {"a lower-case MAC", kByMac, "0a-1b-2c-3d-4e-5f", 0, 498, "192.168.100.200", "0a-1b-2c-3d-4e-5f",
       "192.168.100.200", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(kByIp, "192.168.100.200", {0x00, 0x08, 0xDC, 0x01, 0x02, 0x03});
    writeStored("LAN/enableLan", 1);
    writeStored("LAN/IP", "192.168.100.200");
    writeStored("LAN/mac", "00-08-dc-01-02-03");
    SetLanParam* d = open();
    ASSERT_NE(d, nullptr);
    choose(d, c.choice);
    // The text goes in after choose(), because a switch refills the edits from memory and would
    // wipe it.
    if (c.choice == kByIp) d->m_pIPEdit->setText(c.typed);
    if (c.choice == kByMac) d->m_pMacEdit->setText(c.typed);
    // A placeholder makes sure that the line compared below was written by this call and is not
    // left over.
    d->m_pStatusLabel->setText("earlier");
    EXPECT_EQ(d->DealWithSet(), c.result);
    const QString line = c.result == 0 ? FormatOKString(GetLocalStr(c.text)) : FormatErrString(GetLocalStr(c.text));
    EXPECT_EQ(d->m_pStatusLabel->text(), line);
    // The choice is stored even when the address is refused.
    EXPECT_EQ(g_stLANParm.enableLan, c.choice);
    EXPECT_EQ(stored("LAN/enableLan").toInt(), c.choice);
    EXPECT_EQ(stored("LAN/IP"), c.ip);
    EXPECT_EQ(stored("LAN/mac"), c.mac);
    char ip[17] = {};
    std::memcpy(ip, c.memoryIp.constData(), static_cast<size_t>(c.memoryIp.size()));
    EXPECT_EQ(std::memcmp(g_stLANParm.IP, ip, sizeof ip), 0) << g_stLANParm.IP;
    EXPECT_EQ(std::vector<uint8_t>(g_stLANParm.mac, g_stLANParm.mac + 6), c.memoryMac);
    EXPECT_EQ(g_stLANParm.port, 0) << "Set never touches the port";
    EXPECT_FALSE(stored("LAN/port").isValid());
    d->close();
  }
  // The MAC stored as typed is shown upper case at the next opening.
  SetLanParam* d = open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_pMacEdit->text(), "0A-1B-2C-3D-4E-5F");
  d->close();
}

// Check looks the module up on loopback and stores nothing in the file.
TEST_F(LanParamDialog, CheckLooksTheModuleUp) {
  struct Case {
    const char* name;
    int choice;
    const char* typed;
    // 0 means the module was found, 1 that the search ran without a match, and -1 that the typed
    // address was refused before a search.
    int result;
    int text;
    bool searched;
  };
  const Case cases[] = {
      {"its IP", kByIp, "127.0.0.1", 0, 572, true},
      {"its MAC", kByMac, "00-08-dc-11-22-33", 0, 573, true},
      {"another IP", kByIp, "127.0.0.42", 1, 574, true},
      {"its IP with leading zeros", kByIp, "127.000.000.001", 1, 574, true},
      {"another MAC", kByMac, "00-08-DC-11-22-34", 1, 575, true},
      {"five groups", kByMac, "00-08-DC-11-22", -1, 539, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(kByIp, "10.9.9.9", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    // A marker value: only a successful check may replace it with the module's TCP port, so a
    // failed or refused one must leave 1.
    g_stLANParm.port = 1;
    SetLanParam* d = open();
    ASSERT_NE(d, nullptr);
    choose(d, c.choice);
    if (c.choice == kByIp) d->m_pIPEdit->setText(c.typed);
    if (c.choice == kByMac) d->m_pMacEdit->setText(c.typed);
    // The simulator keeps its searches for the whole test, so each case compares against the count
    // before its own check.
    const size_t searches = lan_.searches().size();
    d->m_pStatusLabel->setText("earlier");
    // The return value tells only whether the check was accepted. "Not found" also returns 0,
    // because the outcome arrives later through the status line.
    EXPECT_EQ(d->DealWithCheck(), c.result == -1 ? -1 : 0);
    const QString line = c.result == 0 ? FormatOKString(GetLocalStr(c.text)) : FormatErrString(GetLocalStr(c.text));
    // The search runs off the GUI thread: Check waits for its line.
    EXPECT_TRUE(waitUntil([d, &line] { return d->m_pStatusLabel->text() == line && d->m_pBtnCheck->isEnabled(); }))
        << d->m_pStatusLabel->text().toStdString();
    EXPECT_EQ(lan_.searches().size() > searches, c.searched);
    // As with Set, the choice reaches memory even when the address is refused: the five-group case
    // starts as kByIp and ends as kByMac.
    EXPECT_EQ(g_stLANParm.enableLan, c.choice);
    EXPECT_EQ(g_stLANParm.port, c.result == 0 ? lan_.tcpPort() : 1);
    if (c.result != -1 && c.choice == kByIp) {
      // The address is kept exactly as typed, leading zeros included, even when no module answers
      // to it.
      EXPECT_STREQ(g_stLANParm.IP, c.typed);
    }
    EXPECT_FALSE(QFile::exists(root_.configDir() + "/serverconfig.dat"));
    d->close();
  }
}

// Set while the check's search waits for the peers' worker: the search looks
// up the address that was checked, not the one Set put into the record
// meanwhile, and the port it found is stored once its line is shown.
TEST_F(LanParamDialog, TheCheckSearchesTheAddressCheckedWhateverSetStoresMeanwhile) {
  store(kByIp, "10.9.9.9", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  g_stLANParm.port = 1;
  SetLanParam* d = open();
  ASSERT_NE(d, nullptr);
  choose(d, kByIp);
  d->m_pIPEdit->setText("127.0.0.1");
  {
    // The worker stays held until this block ends, so Set is sure to run before the search.
    // Waiting for the result inside the block would time out.
    tessaly::test::WorkerHold hold;
    ASSERT_EQ(d->DealWithCheck(), 0);
    d->m_pIPEdit->setText("127.0.0.42");
    ASSERT_EQ(d->DealWithSet(), 0);
    ASSERT_STREQ(g_stLANParm.IP, "127.0.0.42");
  }
  const QString found = FormatOKString(GetLocalStr(572));
  // Set has written its own line meanwhile, so the wait is for the check's line in particular, and
  // for the button to be enabled again.
  EXPECT_TRUE(waitUntil([d, &found] { return d->m_pStatusLabel->text() == found && d->m_pBtnCheck->isEnabled(); }))
      << d->m_pStatusLabel->text().toStdString();
  EXPECT_EQ(g_stLANParm.port, lan_.tcpPort());
  EXPECT_STREQ(g_stLANParm.IP, "127.0.0.42") << "Set's address stays";
  d->close();
}

// Return typed in the address edit presses no button.
TEST_F(LanParamDialog, ReturnInTheEditPressesNoButton) {
  // The simulator's own address with the IP choice keeps Check enabled, so a button pressed by
  // mistake would leave a visible trace.
  store(kByIp, "127.0.0.1", {0, 0, 0, 0, 0, 0});
  SetLanParam* d = open();
  ASSERT_NE(d, nullptr);
  // An auto-default button in a QDialog becomes the default one when it gets focus. Focusing Check
  // before the edit tests that Return does not fall back to it.
  d->m_pBtnCheck->setFocus();
  d->m_pIPEdit->setFocus();
  const size_t searches = lan_.searches().size();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(d->m_pIPEdit, &press);
    // The edit may consume the key, so a second event goes straight to the dialog to test its own
    // key handling.
    QKeyEvent atDialog(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(d, &atDialog);
  }
  EXPECT_EQ(d->m_pStatusLabel->text(), "");
  // Check would show up as a search and Set as a settings file, so the two expectations here cover
  // both buttons.
  EXPECT_EQ(lan_.searches().size(), searches);
  EXPECT_FALSE(QFile::exists(root_.configDir() + "/serverconfig.dat"));
  EXPECT_TRUE(d->isVisible());
  d->close();
}

// The Set button stores the choice: it says so, not what a calibration
// preset's button says (the text is shared with the preset's Save button).
TEST_F(LanParamDialog, TheSetButtonSaysItSaves) {
  const struct {
    const char* language;
    QString words;
  } rows[] = {{"ENG", "Save"},
              {"GER", "Speichern"},
              {"CHS", QString::fromUtf8("\u4fdd\u5b58")},
              {"CHT", QString::fromUtf8("\u5132\u5b58")}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    // The language is switched before the dialog is opened, and each row opens it afresh, so the
    // caption is the one for the language in force at opening.
    language_.use(row.language);
    SetLanParam* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_pBtnSet->text(), row.words);
    d->close();
  }
}

}  // namespace
