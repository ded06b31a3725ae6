/*
 * Checks that a setting agrees in three places: the window's controls, the globals and the
 * settings file. A test prepares the file or the globals, opens a window, which loads its controls
 * from the globals, works the controls by object name and leaves by one of the buttons. Apply and
 * OK carry the controls into globals and file; the other ways out must change neither. Default
 * fills globals and controls at once but reaches the file only with a later Apply. Because the
 * globals outlive a window, tests with several cases read the settings again before each one.
 */
#include <QCoreApplication>
// OK, Apply, Cancel, Esc and close of the settings window, operated as a user
// would, against serverconfig.dat of a temporary application root.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <functional>
#include <memory>

#include "Gui/DialogKit/PeerWork.h"
#include "Gui/Widgets/IpLine.h"
#include "Settings/Password.h"
#include "SettingsDialogFixture.h"
#include "sim/ApBoxSim.h"

using tessaly::test::SettingsDialogTest;
using tessaly::test::SettingsSnapshot;

namespace {

// changeEverything(), expectedKeys() and expectFileHolds() belong together: a control changed in
// the first needs its key in the second, or the third reports that key as changed without leave.
class SetConfigSaveTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    writeSettings({{"COMMON/debuglevel", 8}, {"TUIO/showtuiomenu", 1}});
  }

  // Clicks a browse button and answers its file dialog with path (empty:
  // cancel), again on every tick until the click has returned: only the
  // click's return says that the dialog is over.
  void browse(const char* button, const QString& path) {
    // click() does not return while the modal dialog is open, so the answer has to come from a
    // timer that fires inside the dialog's own event loop.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // No dialog yet, another modal widget or one not shown yet: this tick does nothing and the
      // next one looks again.
      if (dialog == nullptr || !dialog->isVisible()) return;
      if (path.isEmpty()) {
        dialog->reject();
        return;
      }
      // Typed into the name field: selectFile leaves that field alone while
      // it has the focus, and the dialog then takes its folder for the answer.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name != nullptr) {
        name->setText(path);
      } else {
        dialog->selectFile(path);
      }
      // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
      // virtual and still runs the file dialog's own version.
      static_cast<QDialog*>(dialog)->accept();
    });
    answerer.start();
    w<QPushButton>(button)->click();
  }
  // Creates the file for real below the temporary root, so that the dialog finds it, and returns
  // its full path.
  QString makeFile(const QString& name) {
    root_.writeFile(name, "x");
    return root_.path() + "/" + name;
  }
  // Fills the leading fields only: with fewer parts than fields the rest keep their text, so "a"
  // on a MAC of 11s gives A-11-11-11-11-11. There must not be more parts than fields.
  void typeFields(ipLine* line, const QStringList& parts, bool mac) {
    const auto& edits = mac ? line->macEdits() : line->ipv4Edits();
    for (int i = 0; i < parts.size(); ++i) {
      edits[i]->clear();
      QTest::keyClicks(edits[i], parts[i]);
    }
  }
  void choose(const char* combo, int row) { w<QComboBox>(combo)->setCurrentIndex(row); }
  // Works for push buttons, check boxes and radio buttons alike. A check box is toggled, so its
  // result depends on the state that was loaded.
  void click(const char* name) { w<QAbstractButton>(name)->click(); }
  void type(const char* edit, const QString& text) {
    w<QLineEdit>(edit)->clear();
    QTest::keyClicks(w<QLineEdit>(edit), text);
  }
  // Reads the file through a QSettings of its own and turns each value into text, so that numbers
  // and strings compare in the same way.
  QMap<QString, QString> fileKeys() const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    QMap<QString, QString> keys;
    for (const QString& k : s.allKeys()) keys.insert(k, s.value(k).toString());
    return keys;
  }

  // Changes a control in every group, as the round trip expects.
  void changeEverything() {
    // The check boxes here are toggled, not set. The values in expectedKeys() hold only for the
    // settings that the Apply and OK test writes beforehand.
    click("shortcurTestCheckBox");
    click("closeFingerRadioBtn");
    w<QSlider>("slowLMDSlider")->setValue(4);
    choose("startSoftwareComboBox", 3);
    browse("browseAppPathBtn", appPath_);
    choose("apSettingBox", 2);
    click("centerKeyRadioButton");
    click("doubleClickCheckBox");
    browse("selectAppScanBtn", hotkeyApp_);
    click("uDiskRadioButton");
    choose("maxConnectComboBox", 2);
    w<QSlider>("sensitivitySlider")->setValue(120);
    // Mode 2 is chosen to enter the MAC, then mode 1 for port and IP. The order matters, as the
    // last choice is the one stored: enableLan is expected to be 1, with the MAC typed under mode
    // 2 saved all the same.
    choose("netBoardComboBox", 2);
    typeFields(w<ipLine>("macAddrInput"), {"0a", "1b", "2c", "3d", "4e", "5f"}, true);
    choose("netBoardComboBox", 1);
    type("portLineEdit", "5000");
    typeFields(w<ipLine>("ipAddrInput"), {"192", "168", "1", "20"}, false);
    choose("emirComboBox", 1);
    w<QSlider>("psThresholdSlider")->setValue(1500);
    w<QSlider>("emLMDSlider")->setValue(3);
    click("sensitivityCheckBox");
    // Three toggles that start from the stored scan type 7 and end at 5: USB goes off, and com12
    // is stored as 1.
    click("usbCheckBox");
    click("com1CheckBox");
    click("com2CheckBox");
    type("forceScanLineEdit", "12");
    choose("tuioUseComboBox", 1);
    type("tuioPortLineEdit", "3400");
    typeFields(w<ipLine>("tuioIpEdit"), {"127", "0", "0", "1"}, false);
  }

  // Some values differ from what was entered: row 2 of the board count is stored as 3, the MAC is
  // written in capitals with dashes, debug level 8 comes out as 6, and double click, stored as 1,
  // is toggled to 0.
  QMap<QString, QString> expectedKeys() const {
    return {{"COMMON/hotkeytestpage", "1"},    {"COMMON/slowsmoothLMD", "4"},     {"COMMON/howtostartapp", "3"},
            {"PATH/appPath", appPath_},        {"AP/showmenu", "2"},              {"COMMON/rover", "2"},
            {"COMMON/debuglevel", "6"},        {"COMMON/doubleclick", "0"},       {"PATH/DutchAppPath", hotkeyApp_},
            {"COMMON/portable", "1"},          {"COMMON/totalconnect", "3"},      {"IRPARAM/LMD", "120"},
            {"LAN/enableLan", "1"},            {"LAN/port", "5000"},              {"LAN/IP", "192.168.1.20"},
            {"LAN/mac", "0A-1B-2C-3D-4E-5F"}, {"EMIRPARAM/emirtogether", "1"},   {"PSPARAM/threshold", "1500"},
            {"EMPARAM/LMD", "3"},              {"CAPPARAM/sensivity", "1"},       {"SCANSET/scantype", "5"},
            {"SCANSET/com12", "1"},            {"SCANSET/specialcom", "12"},      {"TUIO/enabletuio", "1"},
            {"TUIO/port", "3400"},             {"TUIO/IP", "127.0.0.1"}};
  }

  // Looks in both directions: the changed keys must hold their new values, and each key that was
  // in the file before and is not expected to change must still have its old one.
  void expectFileHolds(const QMap<QString, QString>& before) {
    const QMap<QString, QString> after = fileKeys();
    const QMap<QString, QString> expected = expectedKeys();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
      EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
      if (!expected.contains(it.key())) {
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
      }
    }
  }

  // Both paths have to be set before changeEverything() runs, since it enters them in the dialogs
  // and expectedKeys() compares against them.
  QString appPath_;
  QString hotkeyApp_;
};

TEST_F(SetConfigSaveTest, ApplyAndOkStoreEveryGroupAndTheValuesSurviveARestart) {
  for (const bool viaOk : {false, true}) {
    SCOPED_TRACE(viaOk ? "OK" : "Apply");
    // Each round starts from a newly written default file. Otherwise the OK round would find the
    // values that Apply had already stored and would pass without saving anything.
    QFile::remove(settingsPath());
    ASSERT_EQ(SetConfigInfo(settingsPath().toLocal8Bit().constData()), 0);
    // Gives the toggles a known start: double click 1 becomes 0 with one click, and scan type 7
    // becomes 5.
    writeSettings({{"COMMON/manufacture", 10}, {"COMMON/debuglevel", 8}, {"COMMON/doubleclick", 1},
                   {"SCANSET/scantype", 7}, {"TUIO/showtuiomenu", 1}});
    // The name differs between the rounds, so a path left over from the Apply round cannot pass
    // for one stored by OK.
    appPath_ = makeFile(viaOk ? "apps/ok-client" : "apps/apply-client");
    hotkeyApp_ = makeFile("apps/hotkey-app");
    const QMap<QString, QString> before = fileKeys();
    // Settings that the visible pages do not offer. They are copied here and must be the same
    // after saving.
    const tagForceKey forceKey = g_strForceKey;
    const int dual = g_nDualMode, multiple = g_nFakeMultiple, release = g_gui_nIsRelease;
    open();
    changeEverything();
    if (viaOk) {
      click("okBtn");
      // The window counts as closed as soon as OK returns, but the object itself is released only
      // when drain() runs the event loop.
      EXPECT_EQ(g_gui_nWindowOpened, 0);
      drain();
      EXPECT_TRUE(window_.isNull());  // released once its slot had returned
    } else {
      click("applyBtn");
      EXPECT_TRUE(window_->isVisible());
    }
    expectFileHolds(before);
    // The switch turned off by closeFingerRadioBtn acts on the running program only; the restart
    // below shows that it is not in the file.
    EXPECT_EQ(g_nEnableTouch, 0);
    EXPECT_EQ(g_nTestFuncFlag, 1);
    EXPECT_EQ(g_com_nPSThreshold, 1500);
    EXPECT_EQ(0, memcmp(&forceKey, &g_strForceKey, sizeof forceKey));
    EXPECT_EQ(g_nDualMode, dual);
    EXPECT_EQ(g_nFakeMultiple, multiple);
    EXPECT_EQ(g_gui_nIsRelease, release);

    // A restart: the globals as the program starts, then the same file read.
    tessaly::test::initialSettings().restore();
    // Set by hand to 1. Had the 0 been stored, reload() would bring it back and the next check
    // would fail.
    g_nEnableTouch = 1;
    reload();
    EXPECT_EQ(g_nEnableTouch, 1);
    EXPECT_EQ(g_nTestFuncFlag, 1);
    EXPECT_EQ(g_nSlowSmoothLMD, 4);
    EXPECT_EQ(g_nHowToStartApp, 3);
    EXPECT_STREQ(g_szAppPath, appPath_.toLocal8Bit().constData());
    EXPECT_STREQ(g_acHotkeyCustomedAppFullPath, hotkeyApp_.toLocal8Bit().constData());
    EXPECT_EQ(g_nIsAPNFC, 2);
    EXPECT_EQ(g_nRoverFlag, 2);
    EXPECT_EQ(g_nDoubleClick, 0);
    EXPECT_EQ(g_nPortableRun, 1);
    EXPECT_EQ(g_nTotalConnectNum, 3);
    EXPECT_EQ(g_stIRParmSet.LMD, 120);
    EXPECT_EQ(g_stLANParm.enableLan, 1);
    EXPECT_EQ(g_stLANParm.port, 5000);
    EXPECT_STREQ(g_stLANParm.IP, "192.168.1.20");
    const uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(0, memcmp(g_stLANParm.mac, mac, 6));
    EXPECT_EQ(g_nEMIRTogether, 1);
    // Read back from the file, whereas the check before the restart looked at g_com_nPSThreshold,
    // the value meant for the device side.
    EXPECT_EQ(g_gui_nPsThreshold, 1500);
    EXPECT_EQ(g_nEMKeyLMLevel, 3);
    EXPECT_EQ(g_nCapSenStatus, 1);
    EXPECT_EQ(g_gui_nScanType, 5);
    EXPECT_EQ(g_stScanType.USB, 0);
    EXPECT_EQ(g_stScanType.com12, 1);
    EXPECT_EQ(g_stScanType.specialcom, 12);
    EXPECT_EQ(g_stTUIOParam.enabletuio, 1);
    EXPECT_EQ(g_stTUIOParam.port, 3400);
    EXPECT_STREQ(g_stTUIOParam.IP, "127.0.0.1");
    // The next window shows the stored values.
    open();
    EXPECT_EQ(w<ipLine>("macAddrInput")->getInfor(), "0A-1B-2C-3D-4E-5F");
    EXPECT_EQ(w<QComboBox>("startSoftwareComboBox")->currentIndex(), 3);
    // The second round needs a clean start: the window is deleted directly, and the TUIO output
    // that saving enabletuio 1 had switched on is stopped.
    delete window_.data();
    UseTuioServer_Stop();
  }
}

TEST_F(SetConfigSaveTest, CancelEscAndCloseKeepGlobalsAndFileButNotABrowsedPath) {
  // Three ways out that must behave alike; each one gets the window, although Cancel finds its
  // button by name.
  const std::vector<std::pair<const char*, std::function<void(SetConfigDetail*)>>> ways = {
      {"Cancel", [this](SetConfigDetail*) { click("cancelBtn"); }},
      {"Esc", [](SetConfigDetail* win) { QTest::keyClick(win, Qt::Key_Escape); }},
      {"close", [](SetConfigDetail* win) { win->close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    writeSettings({{"COMMON/manufacture", 10}});
    appPath_ = makeFile(QString("apps/") + way.first);
    hotkeyApp_ = makeFile("apps/hotkey-app");
    // Kept as raw bytes, so that a rewrite of the file with equal values but another layout would
    // be noticed too.
    const QByteArray file = fileBytes();
    open();
    changeEverything();
    // The browsed paths act at once and stay.
    QByteArray appPath(g_szAppPath, sizeof g_szAppPath), hotkeyApp(g_acHotkeyCustomedAppFullPath, 256);
    // Taken after the controls were changed. The browsed paths are thus part of the starting
    // state, and a difference found later can only come from leaving the window.
    const SettingsSnapshot before = SettingsSnapshot::take();
    way.second(window_.data());
    EXPECT_EQ(g_gui_nWindowOpened, 0);
    drain();
    EXPECT_TRUE(window_.isNull());
    EXPECT_TRUE(SettingsSnapshot::take().differences(before).isEmpty())
        << SettingsSnapshot::take().differences(before).join(",").toStdString();
    // The radio button had been clicked, but without Apply or OK the choice never reached the
    // global.
    EXPECT_EQ(g_nEnableTouch, 1);
    EXPECT_EQ(fileBytes(), file);
    EXPECT_STREQ(g_szAppPath, appPath_.toLocal8Bit().constData());
    // Compares the whole buffer, including the bytes behind the terminating zero, which the string
    // comparison above does not see.
    EXPECT_EQ(QByteArray(g_szAppPath, sizeof g_szAppPath), appPath);
    EXPECT_EQ(QByteArray(g_acHotkeyCustomedAppFullPath, 256), hotkeyApp);
  }
}

// An entry that cannot be taken keeps its setting, never reaches the file as
// an unusable value, and leaves a line in the log.
TEST_F(SetConfigSaveTest, BadEntriesAreKeptOrClampedAndLogged) {
  struct Case {
    const char* name;
    std::function<void()> before;  // settings before the window opens
    std::function<void()> edit;    // what the user does
    std::function<void()> check;
    const char* logLine;           // null: no level-3 line expected for it
  };
  // Three outcomes occur. Text that is no number or address leaves the old setting, and so does a
  // port such as 70000. Slider values are clamped to the nearest end: 15 becomes 10, 300 becomes
  // 254, 5000 becomes 3000. A choice without a row takes a fixed row: eight boards become 1, LAN
  // mode 5 becomes 0, start rule 7 becomes 1. An IP that is entirely empty or starts with 0 is
  // passed over without a log line.
  const std::vector<Case> cases = {
      {"letters as LAN port", [] { g_stLANParm.port = 4000; }, [this] { type("portLineEdit", "abc"); },
       [] { EXPECT_EQ(g_stLANParm.port, 4000); }, "LAN port \"abc\" is not a number"},
      {"empty LAN port", [] { g_stLANParm.port = 4000; }, [this] { w<QLineEdit>("portLineEdit")->clear(); },
       [] { EXPECT_EQ(g_stLANParm.port, 4000); }, "LAN port \"\" is not a number"},
      {"70000 as LAN port", [] { g_stLANParm.port = 4000; }, [this] { type("portLineEdit", "70000"); },
       [] { EXPECT_EQ(g_stLANParm.port, 4000); }, "LAN port 70000 outside 0..65535"},
      {"-1 as LAN port", [] { g_stLANParm.port = 4000; }, [this] { type("portLineEdit", "-1"); },
       [] { EXPECT_EQ(g_stLANParm.port, 4000); }, "LAN port -1 outside 0..65535"},
      {"partial IP", [] { strcpy(g_stLANParm.IP, "10.0.0.7"); },
       [this] { w<ipLine>("ipAddrInput")->ipv4Edits()[2]->clear(); },
       [] { EXPECT_STREQ(g_stLANParm.IP, "10.0.0.7"); }, "LAN IP \"10.0..7\" is not an address"},
      {"Zero IP editor", [] { strcpy(g_stLANParm.IP, "10.0.0.7"); },
       [this] { typeFields(w<ipLine>("ipAddrInput"), {"0", "1", "2", "3"}, false); },
       [] { EXPECT_STREQ(g_stLANParm.IP, "10.0.0.7"); }, nullptr},
      {"Empty IP editor", [] { strcpy(g_stLANParm.IP, "10.0.0.7"); },
       [this] { for (auto* e : w<ipLine>("ipAddrInput")->ipv4Edits()) e->clear(); },
       [] { EXPECT_STREQ(g_stLANParm.IP, "10.0.0.7"); }, nullptr},
      {"one-digit MAC field", [] { memset(g_stLANParm.mac, 0x11, 6); g_stLANParm.enableLan = 2; },
       [this] { typeFields(w<ipLine>("macAddrInput"), {"a"}, true); },
       [] { EXPECT_EQ(g_stLANParm.mac[0], 0x11); }, "LAN MAC \"A-11-11-11-11-11\" is not an address"},
      {"slow smoothing 15", [] { g_nSlowSmoothLMD = 15; }, [] {}, [] { EXPECT_EQ(g_nSlowSmoothLMD, 10); }, nullptr},
      {"sensitivity 300", [] { g_stIRParmSet.LMD = 300; }, [] {}, [] { EXPECT_EQ(g_stIRParmSet.LMD, 254); }, nullptr},
      {"threshold 5000", [] { g_gui_nPsThreshold = 5000; }, [] {}, [] { EXPECT_EQ(g_gui_nPsThreshold, 3000); },
       nullptr},
      {"eight boards", [] { g_nTotalConnectNum = 8; }, [] {}, [] { EXPECT_EQ(g_nTotalConnectNum, 1); }, nullptr},
      {"LAN mode 5", [] { g_stLANParm.enableLan = 5; }, [] {}, [] { EXPECT_EQ(g_stLANParm.enableLan, 0); }, nullptr},
      {"start rule 7", [] { g_nHowToStartApp = 7; }, [] {}, [] { EXPECT_EQ(g_nHowToStartApp, 1); }, nullptr},
      {"300-byte path", [] { strcpy(g_szAppPath, "/kept"); },
       [this] {
         // Folder and file name alone make 320 characters, more than the path setting holds, yet
         // each stays below the usual limit of 255 for a single name, so the file can really be
         // created.
         const QString dir = root_.path() + "/" + QString(200, 'd');
         QDir().mkpath(dir);
         QFile f(dir + "/" + QString(120, 'f'));
         f.open(QIODevice::WriteOnly);
         browse("browseAppPathBtn", f.fileName());
       },
       [] { EXPECT_STREQ(g_szAppPath, "/kept"); }, "path of "},
      {"letters as TUIO port", [] { g_stTUIOParam.port = 3333; }, [this] {
         choose("tuioUseComboBox", 1);
         type("tuioPortLineEdit", "x");
       },
       [] { EXPECT_EQ(g_stTUIOParam.port, 3333); }, "TUIO port \"x\" is not a number"},
      {"empty force scan", [] { g_stScanType.specialcom = 5; },
       [this] { w<QLineEdit>("forceScanLineEdit")->clear(); }, [] { EXPECT_EQ(g_stScanType.specialcom, 5); },
       "force-scan port \"\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order is fixed: reload() would overwrite what before() sets, and open() has to come
    // after both because the window loads its controls from the globals.
    reload();
    c.before();
    open();
    c.edit();
    click("applyBtn");
    c.check();
    const QString log = debugLog();
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.contains(c.logLine)) << log.right(600).toStdString();
    }
    // Whatever the case was about, the file must never hold a port out of range or a path of 300
    // characters. A missing port key reads as 0 and passes.
    const QMap<QString, QString> keys = fileKeys();
    const int lanPort = keys.value("LAN/port").toInt();
    EXPECT_TRUE(lanPort >= 0 && lanPort <= 65535);
    EXPECT_LT(keys.value("PATH/appPath").size(), 300);
  }
}

TEST_F(SetConfigSaveTest, AccessPointModeTwoTakesTheFileValuesBoundedAndLogsNoPassword) {
  char scrambled[kPasswdBufferSize];
  // The file holds the scrambled form, while the record is expected to get the readable one, so
  // the test also covers the decoding on the way.
  EncodePasswd("s3cret-pass", scrambled);
  writeSettings({{"AP/IP", "192.168.7.3"}, {"AP/ssid", "board-net"}, {"AP/pwd", QString(scrambled)}});
  // Emptied, so that the values found after Apply can only have come from the file.
  memset(&g_stAPParm, 0, sizeof g_stAPParm);
  open();
  choose("apSettingBox", 2);
  click("applyBtn");
  EXPECT_STREQ(g_stAPParm.localip, "192.168.7.3");
  EXPECT_STREQ(g_stAPParm.SSID, "board-net");
  EXPECT_STREQ(g_stAPParm.pwd, "s3cret-pass");
  // Level 7 writes every log line there is: no form of the password in any.
  g_nDebugLevel = 7;
  click("applyBtn");
  for (const char* file : {"debug_gui.txt", "debug_pub.txt", "debug_com.txt"}) {
    // Both forms are searched for, the readable one and the one stored in the file, in each of the
    // three logs.
    const QByteArray log = root_.readFile(QString("log/") + file);
    EXPECT_FALSE(log.contains("s3cret-pass")) << file;
    EXPECT_FALSE(log.contains(scrambled)) << file;
  }

  // An SSID longer than its 32 bytes is not taken; the IP still is.
  writeSettings({{"AP/ssid", QString(40, 's')}, {"AP/IP", "192.168.7.4"}});
  // A marker for the refusal: the 40 characters must be neither taken nor cut down to 32, so this
  // text has to survive Apply.
  strcpy(g_stAPParm.SSID, "before");
  open();
  choose("apSettingBox", 2);
  click("applyBtn");
  EXPECT_STREQ(g_stAPParm.SSID, "before");
  EXPECT_STREQ(g_stAPParm.localip, "192.168.7.4");
  EXPECT_TRUE(debugLog().contains("AP/ssid longer than 32 bytes, not taken"));

}

// Mode 1 fetches the box's values into the record, keeping its NDEF text; a
// box that cannot be reached leaves the record as it was and the save goes on.
TEST_F(SetConfigSaveTest, AccessPointModeOneTakesTheBoxValues) {
  tessaly::sim::ApBoxSim box;
  // Value 2 of the box ends up as the SSID and value 3 as the password, as the checks below show.
  box.setValue(2, "box-net");
  box.setValue(3, "box-secret");
  writeSettings({{"AP/boxaddr", "127.0.0.1"}, {"AP/boxport", box.port()}});
  // writeSettings() also has to load the new address and port into the globals; without them Apply
  // would ask some other place than the simulated box.
  ASSERT_STREQ(g_szApBoxAddr, "127.0.0.1");
  ASSERT_EQ(g_nApBoxPort, box.port());
  memset(&g_stAPParm, 0, sizeof g_stAPParm);
  // The two texts have opposite fates: the SSID must be replaced by the box's, the NDEF text must
  // stay.
  strcpy(g_stAPParm.SSID, "before");
  strcpy(g_stAPParm.ndef, "my-tag");
  open();
  choose("apSettingBox", 1);
  click("applyBtn");
  // The box is asked on the peers' worker; its values come back by the event loop.
  ASSERT_TRUE(peerwork::drain(10000));
  QCoreApplication::processEvents();
  EXPECT_STREQ(g_stAPParm.SSID, "box-net");
  EXPECT_STREQ(g_stAPParm.pwd, "box-secret");
  EXPECT_STREQ(g_stAPParm.ndef, "my-tag");
  EXPECT_STREQ(g_stAPParm.apip, "127.0.0.1");
  // The whole fetch takes four frames. The number serves again below, where the refusing box must
  // not have received any more.
  EXPECT_EQ(box.frames().size(), 4u);
  EXPECT_EQ(fileKeys().value("AP/showmenu"), "1");
  // Read, never written.
  EXPECT_FALSE(fileBytes().contains("box-secret"));

  box.setMode(tessaly::sim::ApBoxSim::Mode::Refusing);
  // A copy of the entire record, because a failed fetch must not leave it half filled, with a new
  // SSID beside an old password for instance.
  const tagAPParam before = g_stAPParm;
  click("applyBtn");
  ASSERT_TRUE(peerwork::drain(10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(memcmp(&g_stAPParm, &before, sizeof before), 0);
  // The chosen mode is saved although the box did not answer.
  EXPECT_EQ(fileKeys().value("AP/showmenu"), "1");
  EXPECT_EQ(box.frames().size(), 4u);
}

TEST_F(SetConfigSaveTest, DefaultLoadsTheFactoryCopyIntoGlobalsAndPages) {
  // Values chosen to be told apart from the defaults: rover 2 must turn into 1, which the wheel
  // radio button shows.
  writeSettings({{"COMMON/PHD", 2}, {"COMMON/rover", 2}});
  const QByteArray file = fileBytes();
  open();
  EXPECT_EQ(w<QSlider>("smoothSlider")->value(), 2);
  click("defaultBtn");
  QSettings factory(root_.configDir() + "/default", QSettings::IniFormat);
  EXPECT_EQ(g_nPHDLevel, factory.value("COMMON/PHD").toInt());
  EXPECT_EQ(g_nRoverFlag, 1);  // the factory copy has no rover key: the reader's 1
  EXPECT_EQ(w<QSlider>("smoothSlider")->value(), g_nPHDLevel);
  EXPECT_TRUE(w<QRadioButton>("wheelRadioButton")->isChecked());
  // Default alone has changed globals and pages; the file must still be the same byte for byte.
  EXPECT_EQ(fileBytes(), file);
  // Twice is once.
  click("defaultBtn");
  click("applyBtn");
  // The file after one Default and Apply is the measure for the file after two Defaults and Apply:
  // loading the factory copy again must not add or shift anything.
  const QByteArray once = fileBytes();
  click("defaultBtn");
  click("defaultBtn");
  click("applyBtn");
  EXPECT_EQ(fileBytes(), once);
  EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value("COMMON/PHD").toInt(), g_nPHDLevel);
  // Cancel keeps the defaults live and the file as it was.
  writeSettings({{"COMMON/PHD", 2}});
  const QByteArray before = fileBytes();
  open();
  click("defaultBtn");
  click("cancelBtn");
  // Cancel drops only what stands in the controls. Default had already written the globals, so
  // they keep the factory values while the file still says 2.
  EXPECT_EQ(g_nPHDLevel, factory.value("COMMON/PHD").toInt());
  EXPECT_EQ(fileBytes(), before);
}

TEST_F(SetConfigSaveTest, DefaultWithoutTheFactoryCopyChangesNothing) {
  QFile::remove(root_.configDir() + "/default");
  writeSettings({{"COMMON/PHD", 2}});
  open();
  // An entry not yet applied. With no copy to load, Default still reloads the pages, and this 5
  // gives way to the stored 2.
  w<QSlider>("smoothSlider")->setValue(5);
  const SettingsSnapshot before = SettingsSnapshot::take();
  click("defaultBtn");
  EXPECT_TRUE(SettingsSnapshot::take().differences(before).isEmpty());
  EXPECT_EQ(w<QSlider>("smoothSlider")->value(), 2);  // the pages reloaded from the globals
  EXPECT_TRUE(debugLog().contains("  file:") && debugLog().contains("not exists"));
}

TEST_F(SetConfigSaveTest, ShippedFactoryCopyIsWhatTheDefaultWriterWrites) {
  const QString fresh = root_.path() + "/fresh.ini";
  SetConfigInfo(fresh.toLocal8Bit().constData());
  QSettings written(fresh, QSettings::IniFormat);
  QSettings shipped(QString(TESSALY_SOURCE_DIR) + "/Config/default", QSettings::IniFormat);
  QStringList writtenKeys = written.allKeys();
  // The writer adds a version key that the shipped copy must not contain. It is taken out before
  // the comparison, and its absence is checked separately at the end.
  writtenKeys.removeAll("COMMON/version");
  // Comparing the complete lists finds missing as well as surplus keys, so the loop over one list
  // is enough for the values.
  EXPECT_EQ(shipped.allKeys(), writtenKeys);
  for (const QString& key : writtenKeys) EXPECT_EQ(shipped.value(key), written.value(key)) << key.toStdString();
  EXPECT_FALSE(shipped.contains("COMMON/version"));
}


// Stored values outside a control's rows: what the page shows, and what an
// untouched Apply stores.
TEST_F(SetConfigSaveTest, OddStoredValuesLoadAndSaveByTheRowRules) {
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<void()> shown;
    std::function<void()> stored;
  };
  // Two kinds of switch occur. For some only 1 means on, so touch 2 or test flag 2 is stored as 0;
  // for others any of these odd values means on, so portable 2 or no-driver calibration 2 is
  // stored as 1.
  const std::vector<Case> cases = {
      {"touch 2", [] { g_nEnableTouch = 2; },
       [this] { EXPECT_TRUE(w<QRadioButton>("closeFingerRadioBtn")->isChecked()); },
       [] { EXPECT_EQ(g_nEnableTouch, 0); }},
      {"test flag 2", [] { g_nTestFuncFlag = 2; },
       [this] { EXPECT_FALSE(w<QCheckBox>("shortcurTestCheckBox")->isChecked()); },
       [] { EXPECT_EQ(g_nTestFuncFlag, 0); }},
      {"rover 5", [] { g_nRoverFlag = 5; },
       [this] { EXPECT_TRUE(w<QRadioButton>("centerKeyRadioButton")->isChecked()); },
       [] { EXPECT_EQ(g_nRoverFlag, 2); }},
      {"access point 3", [] { g_nIsAPNFC = 3; },
       [this] {
         // 3 has no row, so the list falls back to row 0, and the button that belongs to the
         // access point is disabled with it.
         EXPECT_EQ(w<QComboBox>("apSettingBox")->currentIndex(), 0);
         EXPECT_FALSE(w<QPushButton>("cloudPathScanBtn")->isEnabled());
       },
       [] { EXPECT_EQ(g_nIsAPNFC, 0); }},
      {"start rule -1", [] { g_nHowToStartApp = -1; },
       [this] { EXPECT_EQ(w<QComboBox>("startSoftwareComboBox")->currentIndex(), 0); },
       [] { EXPECT_EQ(g_nHowToStartApp, 1); }},
      {"debug level 7", [] { g_nDebugLevel = 7; },
       [this] { EXPECT_TRUE(w<QCheckBox>("logCheckBox")->isChecked()); }, [] { EXPECT_EQ(g_nDebugLevel, 6); }},
      {"no-driver calibration 2", [] { g_nShowAutoCaliMenu = 2; },
       [this] { EXPECT_TRUE(w<QCheckBox>("noDriverCalibrateCheckBox")->isChecked()); },
       [] { EXPECT_EQ(g_nShowAutoCaliMenu, 1); }},
      {"duplicate mode 3, never shown", [] { g_nAutoConfigMT4DuplicateMode = 3; },
       [this] { EXPECT_TRUE(w<QCheckBox>("autoCopyCheckBox")->isHidden()); },
       [] { EXPECT_EQ(g_nAutoConfigMT4DuplicateMode, 0); }},
      {"EM level 9", [] { g_nEMKeyLMLevel = 9; },
       [this] {
         // The slider stops at its end, 5, while the edit beside it shows the stored 9 unchanged.
         // Apply takes the slider's value; level 0 in the next case becomes 1 in the same way.
         EXPECT_EQ(w<QSlider>("emLMDSlider")->value(), 5);
         EXPECT_EQ(w<QLineEdit>("emLMDLineEdit")->text(), "9");
       },
       [] { EXPECT_EQ(g_nEMKeyLMLevel, 5); }},
      {"EM level 0", [] { g_nEMKeyLMLevel = 0; },
       [this] { EXPECT_EQ(w<QLineEdit>("emLMDLineEdit")->text(), "0"); }, [] { EXPECT_EQ(g_nEMKeyLMLevel, 1); }},
      {"portable 2", [] { g_nPortableRun = 2; },
       [this] {
         EXPECT_TRUE(w<QRadioButton>("uDiskRadioButton")->isChecked());
         EXPECT_TRUE(w<QCheckBox>("openMTCheckBox")->isEnabled());
       },
       [] { EXPECT_EQ(g_nPortableRun, 1); }},
      {"socket 2, composite 2, capacitive 2",
       [] {
         // Three independent settings share one case, since a stored 2 counts as off for each of
         // them.
         g_nUseSocketWithAPP = 2;
         g_nEMIRTogether = 2;
         g_nCapSenStatus = 2;
       },
       [this] {
         EXPECT_TRUE(w<QRadioButton>("unUseRadioButton")->isChecked());
         EXPECT_EQ(w<QComboBox>("emirComboBox")->currentIndex(), 0);
       },
       [] {
         EXPECT_EQ(g_nUseSocketWithAPP, 0);
         EXPECT_EQ(g_nEMIRTogether, 0);
         EXPECT_EQ(g_nCapSenStatus, 0);
       }},
      {"IEEE halves", [] { memset(g_cMainIEEE, 0xFF, 8); g_cMainIEEE[0] = 1; g_cMainIEEE[1] = 0; g_cMainIEEE[2] = 0; g_cMainIEEE[3] = 0; },
       [this] {
         // The eight bytes are shown as two signed 32-bit numbers. The first four, 01 00 00 00
         // with the low byte first, read as 1; the last four, all FF, read as -1.
         EXPECT_EQ(w<QLineEdit>("ieee1LineEdit")->text(), "1");
         EXPECT_EQ(w<QLineEdit>("ieee2LineEdit")->text(), "-1");
       },
       [] {}},
      {"MT group hidden by the socket mode", [] { g_nUseSocketWithAPP = 1; g_nShowMTMenu = 1; },
       [this] { EXPECT_TRUE(w<QGroupBox>("mtGroupBox")->isHidden()); }, [] {}},
      {"TUIO group hidden", [] { g_gui_nTuioHide = 0; },
       [this] { EXPECT_TRUE(w<QGroupBox>("tuioGroupBox")->isHidden()); }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reload();
    c.set();
    open();
    // Looked at before Apply, while the odd value is still in the global; the click then stores
    // what the controls made of it.
    c.shown();
    click("applyBtn");
    c.stored();
    // The touch switch is not in the settings file, so reload() would not undo the 0 that the
    // first case leaves behind.
    g_nEnableTouch = 1;
  }
}

}  // namespace
