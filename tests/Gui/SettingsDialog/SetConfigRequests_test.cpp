// What the settings window hands to the device side: a refused TUIO start, the
// proximity threshold of pressure boards and the sleep parameters written into
// a board's flash; and the hidden pages' routines, called directly.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "Com/FlashTestSupport.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/FlashPackages.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/Widgets/IpLine.h"
#include "Pub/BoardConnection.h"
#include "Settings/Localisation.h"
#include "SettingsDialogFixture.h"
#include "support/EndingThread.h"

using tessaly::test::SettingsDialogTest;

namespace {

class SetConfigRequestsTest : public SettingsDialogTest {
 protected:
  // The helpers find their controls by object name at the moment of the call, so each test opens a
  // window before it uses them.
  void choose(const char* combo, int row) { w<QComboBox>(combo)->setCurrentIndex(row); }
  // The edit is emptied first because key clicks insert at the cursor and would otherwise extend
  // the old text. Typing also passes through a validator the edit may have, which setText() would
  // skip.
  void type(const char* edit, const QString& text) {
    w<QLineEdit>(edit)->clear();
    QTest::keyClicks(w<QLineEdit>(edit), text);
  }
  void apply() { w<QPushButton>("applyBtn")->click(); }
};

// ---- TUIO ----

TEST_F(SetConfigRequestsTest, RefusedTuioStartIsLogged) {
  open();
  // Row 1 stores enabletuio 1. Port 0 is kept as a setting although the start with it is refused,
  // so the refusal shows only in the log.
  choose("tuioUseComboBox", 1);
  type("tuioPortLineEdit", "0");
  apply();
  EXPECT_EQ(g_stTUIOParam.enabletuio, 1);
  EXPECT_EQ(g_stTUIOParam.port, 0);
  EXPECT_TRUE(debugLog().contains("TUIO output to 127.0.0.1:0 refused"));
}

// ---- proximity threshold ----

TEST_F(SetConfigRequestsTest, ThresholdGoesToRegisteredPressureBoardsOnce) {
  tagConnectInfo record;
  // Zeroed first, so that the fields not named below hold a definite value when the record is
  // registered.
  memset(&record, 0, sizeof record);
  record.comNo = 41;
  record.boardType = 2;
  record.FlashUsedTimes = -1;
  record.nStatus = 2;
  snprintf(record.SN, sizeof record.SN, "%s", "PS-BOARD");
  tagHotKeyInfo hotkey;
  memset(&hotkey, 0, sizeof hotkey);
  tagFreqInfo freq;
  memset(&freq, 0, sizeof freq);
  // Starts at a value other than the expected 0, so the assertion passes only if the call really
  // ran and returned 0.
  int connected = -2;
  // The lambda writes into locals of the test, and connected is read on the next line: both rely
  // on the helper coming back only after its thread has finished.
  tessaly::test::runOnItsOwnThread("the scan", [&] { connected = Pub_BoardConnected(record, hotkey, freq); });
  ASSERT_EQ(connected, 0);

  open();
  w<QSlider>("psThresholdSlider")->setValue(1200);
  apply();
  EXPECT_EQ(g_com_nPSThreshold, 1200);
  // The threshold itself and the request to send it are two globals. The request is raised because
  // the value changed while a registered board of type 2 can take it.
  EXPECT_EQ(g_com_nSetPSThreshold, 1);
  // Clearing the flag plays the device side. The second Apply finds the same 1200 and must not
  // raise the request again, or each press would send the threshold anew.
  g_com_nSetPSThreshold = 0;  // served
  apply();
  EXPECT_EQ(g_com_nSetPSThreshold, 0);
  EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value("PSPARAM/threshold").toInt(), 1200);
  // Takes out the board registered as number 41 above, so that a later test does not find a
  // pressure board connected.
  Pub_BoardDisconnected(41);
}

// The counterpart of the test above: the value changes to 900 in the same way, but with no board
// registered the request flag has to stay 0.
TEST_F(SetConfigRequestsTest, ThresholdWithoutPressureBoardOnlyChangesTheStoredValue) {
  open();
  w<QSlider>("psThresholdSlider")->setValue(900);
  apply();
  EXPECT_EQ(g_com_nPSThreshold, 900);
  EXPECT_EQ(g_com_nSetPSThreshold, 0);
}

// ---- sleep parameters ----

// A board of type 8 in slot 0 behind the flash rig's HID backend, and a
// thread that serves the sleep-parameter request as a receive thread does.
class SleepParmTest : public SetConfigRequestsTest {
 protected:
  // Slot 0 and the sleep parameters are globals shared with other tests, so they are copied before
  // anything is changed and put back by TearDown().
  void SetUp() override {
    SetConfigRequestsTest::SetUp();
    savedRecord_ = g_cPool.m_stConnectInfo[0];
    memcpy(savedSleep_, g_com_anSleeptimeParms, sizeof savedSleep_);
    g_cPool.m_stConnectInfo[0].boardType = 8;
    // The same name that startBoard() passes to OpenHID().
    strcpy(g_cPool.m_stConnectInfo[0].sDeviceName, "0");
    // Slot 0 counts as occupied only with a total of at least 1; with 0 the group stays hidden
    // even for type 8, as the case table below shows.
    g_cPool.m_nTotalNum = 1;
  }
  // The order matters: the serving thread uses dev_, so it is joined before the device is closed
  // and released, and the device goes before the HID layer and its backend. The globals are
  // restored last, when no thread of this fixture can write them.
  void TearDown() override {
    stopServing();
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    if (dev_) dev_->CloseHID();
    dev_.reset();
    // Only startBoard() opens the HID layer; a test that never called it has nothing to close
    // here.
    if (opened_) {
      QXHID_Close();
      tessaly::platform::installHidBackend(nullptr);
    }
    g_cPool.m_stConnectInfo[0] = savedRecord_;
    memcpy(g_com_anSleeptimeParms, savedSleep_, sizeof savedSleep_);
    SetConfigRequestsTest::TearDown();
  }
  // Brings the board up in dependent steps: the backend is installed before QXHID_Open(), the
  // device is opened only once it has been counted, and the server starts last because it needs
  // the open device.
  void startBoard() {
    board_ = std::make_shared<flashtest::FlashBoard>(tessaly::sim::SimulatedFlash::Contents::Calibrated, 8);
    tessaly::platform::installHidBackend(std::make_unique<flashtest::SyncHidBackend>(board_));
    QXHID_Open();
    opened_ = true;
    // Waits for the device to be counted, at most 500 times 2 ms, about a second. qWait() keeps
    // the event loop running meanwhile.
    for (int i = 0; i < 500 && gHID_DeviceCount.load() < 1; ++i) QTest::qWait(2);
    ASSERT_EQ(gHID_DeviceCount.load(), 1);
    dev_ = std::make_unique<HIDDevice>();
    ASSERT_EQ(dev_->OpenHID("0"), 1);
    // The board answers at once; a refused write's time-outs cost no real time.
    tessaly::setClockForTesting(&flashtest::virtualNow);
    tessaly::setSleepForTesting(&flashtest::virtualSleep);
    // Set before the thread starts; otherwise the loop could find the flag still false and end
    // without serving anything.
    serving_ = true;
    server_.start([this] {
      while (serving_) {
        // Status 1 means that a request is waiting. Any other status is left alone, and the loop
        // looks again after 2 ms of real time, as this sleep does not go through the virtual
        // clock.
        if (HIDSleepParmWrite_Status() == 1) HID_ServeSleepParmRequest(dev_.get(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // May be called with no thread running or a second time: joinable() is then false and only the
  // flag is cleared.
  void stopServing() {
    serving_ = false;
    if (server_.joinable()) server_.join();
  }
  // Fills the three edits in the order in which the values are stored. setText() goes past
  // validators, which lets the refusal cases put in texts such as "x" or "-1".
  void typeAll(const QString& a, const QString& b, const QString& c) {
    for (auto pair : {std::make_pair("noOpDoTimeEdit", a), std::make_pair("doScanEdit", b),
                      std::make_pair("stDeSanTimeEdit", c)}) {
      w<QLineEdit>(pair.first)->setText(pair.second);
    }
  }
  QString status() { return w<QLabel>("statusLabel")->text(); }
  // Runs the event loop while it waits, which the window's timers need to fire. It returns as soon
  // as the text matches and fails after 3000 ms.
  bool waitForStatus(const QString& text) {
    return QTest::qWaitFor([&] { return status() == text; }, 3000);
  }

  tagConnectInfo savedRecord_;
  int savedSleep_[3];
  std::shared_ptr<flashtest::FlashBoard> board_;
  std::unique_ptr<HIDDevice> dev_;
  // Written by the test's thread and read by the serving thread, hence atomic.
  std::atomic<bool> serving_{false};
  bool opened_ = false;
  // Declared last and therefore destroyed first, while the flag, the device and the board that its
  // loop uses still exist. The callback clears the flag on which that loop runs.
  tessaly::test::EndingThread server_{"the board's request server", [this] { serving_ = false; }};
};

TEST_F(SleepParmTest, GroupShownOnlyForASleepBoardInSlotZero) {
  struct Case {
    int type;
    int total;
    bool shown;
  };
  // Types 8 and 13 show the group as long as a board is counted. {8, 0} has the right type but no
  // board, and types 2 and 0 have a board without these parameters.
  const Case cases[] = {{8, 1, true}, {13, 2, true}, {8, 0, false}, {2, 1, false}, {0, 1, false}};
  g_com_anSleeptimeParms[0] = 11;
  for (const Case& c : cases) {
    g_cPool.m_stConnectInfo[0].boardType = c.type;
    g_cPool.m_nTotalNum = c.total;
    open();
    EXPECT_EQ(w<QGroupBox>("advanceParamGroupBox")->isVisibleTo(window_), c.shown) << c.type << "/" << c.total;
    // The page's entry in the tree has to vanish together with the group, or it would lead to a
    // page without it.
    EXPECT_EQ(w<QTreeWidget>("treeWidget")->topLevelItem(0)->child(6)->isHidden(), !c.shown);
    // The stored value is loaded into the edit in every case, also where the group is hidden.
    EXPECT_EQ(w<QLineEdit>("noOpDoTimeEdit")->text(), "11");
  }
}

TEST_F(SleepParmTest, AServedWriteReachesPackage37AndReportsSuccess) {
  startBoard();
  open();
  // The second number is the give-up time in milliseconds. 2000 leaves the server, which looks
  // every 2 ms, ample time to answer first.
  window_->SetSleepParmTimings(20, 2000);
  typeAll("300", "600", "1200");
  w<QPushButton>("burnnerButton")->click();
  // The press only queues the request. The outcome is shown from the event loop, which does not
  // run before waitForStatus(), so the text for a write in progress and the disabled button can be
  // checked here without a race.
  EXPECT_EQ(status(), FormatOKString(GetLocalStr(736)));
  EXPECT_FALSE(w<QPushButton>("burnnerButton")->isEnabled());
  ASSERT_TRUE(waitForStatus(FormatOKString(GetLocalStr(960))));
  EXPECT_TRUE(w<QPushButton>("burnnerButton")->isEnabled());
  const flashtest::Bytes p = board_->flash.package(37);
  // Checked first, because the next line takes six bytes from the package without looking at its
  // length.
  ASSERT_GE(p.size(), 6u);
  // Each value takes two bytes, low byte first: 300 is 0x012C and gives 2C 01, 600 is 0x0258 and
  // gives 58 02, 1200 is 0x04B0 and gives B0 04.
  EXPECT_EQ(flashtest::Bytes(p.begin(), p.begin() + 6), (flashtest::Bytes{0x2C, 0x01, 0x58, 0x02, 0xB0, 0x04}));

  // A refusing flash: the failure text.
  board_->flash.setRefusedPackages({37});
  typeAll("1", "2", "3");
  w<QPushButton>("burnnerButton")->click();
  ASSERT_TRUE(waitForStatus(FormatErrString(GetLocalStr(961))));
  EXPECT_TRUE(w<QPushButton>("burnnerButton")->isEnabled());
}

TEST_F(SleepParmTest, WithoutAServerTheGiveUpReportsFailureAndTheRequestStays) {
  open();
  // Nobody serves requests here, as startBoard() is not called, so the short give-up of 200 ms is
  // what ends the wait.
  window_->SetSleepParmTimings(20, 200);
  typeAll("5", "6", "7");
  w<QPushButton>("burnnerButton")->click();
  ASSERT_TRUE(waitForStatus(FormatErrString(GetLocalStr(961))));
  // Giving up ends only the window's waiting. The request is not withdrawn and still stands at 1.
  EXPECT_EQ(HIDSleepParmWrite_Status(), 1);
  EXPECT_TRUE(w<QPushButton>("burnnerButton")->isEnabled());
  // One give-up per window: a write that ended stops it, and a later press
  // starts it afresh, so the earlier press's time never ends the later poll.
  g_com_nSleepParmFlashStatus = 0;
  w<QPushButton>("burnnerButton")->click();  // t = 0, give-up due at 200
  QTest::qWait(40);
  g_com_nSleepParmFlashStatus = 0;           // the board thread's success
  ASSERT_TRUE(waitForStatus(FormatOKString(GetLocalStr(960))));
  QTest::qWait(60);
  w<QPushButton>("burnnerButton")->click();  // t ~ 100, give-up due at ~300
  QTest::qWait(150);                         // t ~ 250: past the first press's time
  // At about 250 ms the second press must still be waiting. Had the first press's timer lived on,
  // it would have shown the failure text at 200 and enabled the button.
  EXPECT_EQ(status(), FormatOKString(GetLocalStr(736)));
  EXPECT_FALSE(w<QPushButton>("burnnerButton")->isEnabled());
  ASSERT_TRUE(waitForStatus(FormatErrString(GetLocalStr(961))));
}

TEST_F(SleepParmTest, EntriesThatDoNotFitAreRefusedBeforeAnythingIsQueued) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    int refusal;  // one whole sentence per field, empty or out of range
  };
  // The refusal number follows the field: 962 the first, 963 the second, 964 the third. With two
  // bad fields, as in the first case, the earlier one is reported. 65536 is one more than two
  // bytes hold, and 99999999999 does not even fit a 32-bit int.
  const Case cases[] = {{"", "1", "", 962},       {"1", "", "1", 963},       {"65536", "1", "1", 962},
                        {"1", "1", "99999999999", 964}, {"1", "-1", "1", 963}, {"1", "1", "x", 964}};
  open();
  for (const Case& c : cases) {
    g_com_nSleepParmFlashStatus = 0;
    // A mark that no accepted entry can produce. If it is still there after a bad third field, the
    // good first entry was not stored ahead of the full check.
    g_com_anSleeptimeParms[0] = -5;
    typeAll(c.a, c.b, c.c);
    w<QPushButton>("burnnerButton")->click();
    EXPECT_EQ(status(), FormatErrString(GetLocalStr(c.refusal))) << c.a << c.b << c.c;
    EXPECT_EQ(HIDSleepParmWrite_Status(), 0);
    EXPECT_EQ(g_com_anSleeptimeParms[0], -5);
    EXPECT_TRUE(w<QPushButton>("burnnerButton")->isEnabled());
  }
}

// ---- the hidden pages ----

TEST_F(SetConfigRequestsTest, HiddenPagesLoadAndSaveAsTheirTablesSay) {
  open();
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<void()> check;
  };
  // A plain pointer for the lambdas to use; the one window opened above serves all the cases.
  SetConfigDetail* win = window_;
  const std::vector<Case> cases = {
      {"need-connect 0 loads unchecked and saves 1", [] { g_gui_nNeedConnect = 0; },
       [&] {
         // Not a round trip: a stored 0 leaves the box unchecked, and the unchecked box is saved
         // as 1.
         EXPECT_FALSE(w<QCheckBox>("needConnectCheckBox")->isChecked());
         win->SaveManufactureCfg();
         EXPECT_EQ(g_gui_nNeedConnect, 1);
       }},
      {"write flash 2 saves 0", [] { g_nCanWriteFlash = 2; },
       [&] {
         EXPECT_FALSE(w<QCheckBox>("writeBParamCheckBox")->isChecked());
         win->SaveManufactureCfg();
         EXPECT_EQ(g_nCanWriteFlash, 0);
         EXPECT_FALSE(w<QCheckBox>("configCheckBox")->isVisibleTo(win));
         EXPECT_EQ(w<QGroupBox>("showMenuGroupBox")->title(), GetLocalStr(672));
       }},
      {"customer 1 is row 0, 25 row 24, 26 none", [] { g_nManufacture = 26; },
       [&] {
         // The row is the customer number less one, so 25 is row 24. 26 has no row, and saving
         // with nothing selected stores 0.
         EXPECT_EQ(w<QComboBox>("firmComboBox")->currentIndex(), -1);
         win->SaveProductCfg();
         EXPECT_EQ(g_nManufacture, 0);
         g_nManufacture = 25;
         win->OnInitProductCfgWidget();
         EXPECT_EQ(w<QComboBox>("firmComboBox")->currentIndex(), 24);
       }},
      {"hotkey layout rows",
       [] { g_strForceKey = tagForceKey{3, 104, 15, 25, 14, 0, 7, 9}; },
       [&] {
         // The lists hold key codes, not row numbers: code 15 sits in row 3, 25 in row 6 and
         // scheme 104 in row 9. Saving has to turn the rows back into the same codes.
         EXPECT_EQ(w<QComboBox>("shortcutComboBox")->currentIndex(), 3);
         EXPECT_EQ(w<QComboBox>("keyComboBox")->currentIndex(), 9);
         EXPECT_EQ(w<QComboBox>("leftKeyComboBox")->currentIndex(), 3);
         EXPECT_EQ(w<QComboBox>("rightKeyComboBox")->currentIndex(), 6);
         EXPECT_EQ(w<QComboBox>("levelKeyComboBox")->currentIndex(), 0);
         EXPECT_EQ(w<QLineEdit>("heightLineEdit")->text(), "0");
         win->SaveProductCfg();
         EXPECT_EQ(g_strForceKey.hotkeyFlag, 3);
         EXPECT_EQ(g_strForceKey.expressKey, 104);
         EXPECT_EQ(g_strForceKey.leftkey, 15);
         EXPECT_EQ(g_strForceKey.rightkey, 25);
         EXPECT_EQ(g_strForceKey.levelkey, 0);
         EXPECT_EQ(g_strForceKey.height, 0);
       }},
      {"scheme 5 has no row and saves 0", [] { g_strForceKey.expressKey = 5; },
       [&] {
         // Unlike the left and right key lists, which fall back to row 0, an unknown scheme leaves
         // this list without a selection.
         EXPECT_EQ(w<QComboBox>("keyComboBox")->currentIndex(), -1);
         win->SaveProductCfg();
         EXPECT_EQ(g_strForceKey.expressKey, 0);
       }},
      {"geometry edit empty or too large keeps its field", [] { g_strForceKey.width = 44; },
       [&] {
         // Too large for a 32-bit int, so the conversion fails and the 44 stays; the empty edit
         // below ends the same way.
         w<QLineEdit>("widthEdit")->setText("99999999999");
         win->SaveProductCfg();
         EXPECT_EQ(g_strForceKey.width, 44);
         w<QLineEdit>("widthEdit")->clear();
         win->SaveProductCfg();
         EXPECT_EQ(g_strForceKey.width, 44);
       }},
      {"save-language 2 loads row 1 and saves 0", [] { g_gui_nSaveLangFlag = 2; },
       [&] {
         EXPECT_EQ(w<QComboBox>("exitSaveComboBox")->currentIndex(), 1);
         win->SaveProductCfg();
         EXPECT_EQ(g_gui_nSaveLangFlag, 0);
       }},
      // Row 0 leaves the language to the system: the stored choice stays 0.
      {"multiple 3 is row 2, language 0 row 0", [] { g_nFakeMultiple = 3; g_nLangtype = 0; g_nLanguage = 10; },
       [&] {
         // The row is the multiple less one, so 3 is shown as row 2 and saved as 3 again.
         EXPECT_EQ(w<QComboBox>("resolutionComboBox")->currentIndex(), 2);
         EXPECT_EQ(w<QComboBox>("settingLanguageComboBox")->currentIndex(), 0);
         win->SaveProductCfg();
         EXPECT_EQ(g_nFakeMultiple, 3);
         EXPECT_EQ(g_nLangtype, 0);
         // The language in use started at 10 and is replaced by the one for the system's country,
         // while the stored choice remains 0.
         EXPECT_EQ(g_nLanguage, LanguageForCountry(GetLocalSystemCountry()));
       }},
      {"language 8 is row 8 and is kept", [] { g_nLangtype = 8; g_nLanguage = 8; },
       [&] {
         EXPECT_EQ(w<QComboBox>("settingLanguageComboBox")->currentIndex(), 8);
         // Here rows and language numbers agree, and a chosen row goes into both the stored choice
         // and the language in use.
         w<QComboBox>("settingLanguageComboBox")->setCurrentIndex(10);
         win->SaveProductCfg();
         EXPECT_EQ(g_nLangtype, 10);
         EXPECT_EQ(g_nLanguage, 10);
       }},
      {"three-byte ZK path", [] {},
       [&] {
         w<QLineEdit>("zKPathLineEdit")->setText("D:\\");
         win->SaveProductCfg();
         // Compares the whole 300 bytes: the three of the path and 297 zeros, so nothing of an
         // older, longer path may remain behind it.
         EXPECT_EQ(QByteArray(g_zZKDriverPath, 300), QByteArray("D:\\") + QByteArray(297, '\0'));
         // 300 characters leave no room for the terminating zero within 300 bytes. The text is
         // refused as a whole rather than cut, and the earlier path stays.
         w<QLineEdit>("zKPathLineEdit")->setText(QString(300, 'z'));
         win->SaveProductCfg();
         EXPECT_STREQ(g_zZKDriverPath, "D:\\");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads the settings afresh, so that a case does not start from what the one before it saved.
    reload();
    c.set();
    // The window was opened before set() changed the globals, so the pages have to be loaded again
    // for the controls to show them.
    win->OnInitManufactureCfgWidget();
    win->OnInitProductCfgWidget();
    c.check();
  }
  // Row 4 stands for code 16. Rows outside the list, 7 and -1 here, give 0 instead of reading past
  // the table.
  EXPECT_EQ(win->GetHotkeyNum(4), 16);
  EXPECT_EQ(win->GetHotkeyNum(7), 0);
  EXPECT_EQ(win->GetHotkeyNum(-1), 0);
  // The opposite direction, from code to row: 23 is row 5 and 25 row 6, while 11, which is in no
  // row, falls back to row 0 like 0 itself.
  const std::pair<int, int> rows[] = {{0, 0}, {11, 0}, {23, 5}, {25, 6}};
  for (const auto& r : rows) {
    win->SetHotkeyComboBoxIndex(w<QComboBox>("leftKeyComboBox"), r.first);
    EXPECT_EQ(w<QComboBox>("leftKeyComboBox")->currentIndex(), r.second) << r.first;
  }
}

TEST_F(SetConfigRequestsTest, OkAndApplyLeaveTheHiddenPagesSettingsAsTheyWere) {
  // Set in the globals only, not in the file, so finding 104 in the file afterwards shows that
  // Apply wrote the live values out and did not replace them from the hidden pages' controls.
  g_strForceKey = tagForceKey{3, 104, 15, 25, 13, 5, 6, 7};
  g_nHotkeyMode = 1;
  g_nFilterRate = 1;
  g_gui_nShowCapTest = 1;
  open();
  apply();
  EXPECT_EQ(g_strForceKey.expressKey, 104);
  EXPECT_EQ(g_nHotkeyMode, 1);
  EXPECT_EQ(g_nFilterRate, 1);
  EXPECT_EQ(g_gui_nShowCapTest, 1);
  QSettings s(settingsPath(), QSettings::IniFormat);
  EXPECT_EQ(s.value("HOTKEYSET/expresskey").toInt(), 104);
  EXPECT_EQ(s.value("COMMON/hotkeymode").toInt(), 1);
}

}  // namespace
