// The tray-resident main window on the offscreen platform: the menu's entries
// for the settings flags, the tray image for the connection state, device
// events posted through PUB_SS (queued from another thread) and routed to the
// notice, the tip and the test statistics, the switches and the one-dialog
// rule.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QTcpServer>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/DeviceGlobals.h"
#include "Com/AppControl.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/AboutBox.h"
#include "Gui/ClassInstance.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/MainWindow.h"
#include "Platform/Launcher.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Gui/Diagnose/RemoteDiagnose.h"
#include "Gui/Update/TslUpdate.h"
#include "Settings/Localisation.h"
#include "Gui/Widgets/SlidingNotice.h"
#include "Gui/Widgets/TransientTip.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Platform/ScreenResolution.h"
#include "Pub/PubSignals.h"
#include "Settings/SettingsGroups.h"
#include "support/ConnectLimit.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::test::ensureApplication;
using tessaly::test::ModalCloser;
using tessaly::test::TempAppRoot;

namespace {

// The settings that decide which entries the tray menu has. The defaults stand for a plain
// service; a test case changes just the fields it is about.
struct MenuFlags {
  int manufacture = 0;
  int dualMode = 0;
  int showAutoCali = 0;
  int testFunc = 0;
  int simulate = 0;
  int remoteDiagnose = 0;
  int config = 0;
  int apnfc = 0;
  int capSenStatus = 0;
  int slot0BoardType = 0;
  int nfcKind = 0;
  int showProjector = 0;
  int canWriteFlash = 0;
  bool dongle = false;
};

// Writes every field, so applying a default MenuFlags undoes what an earlier case set. It does not
// touch the menu: SetQicon() or SetQiconErr() must follow to rebuild it. The board type goes
// straight into registry slot 0, whether or not a board occupies that slot.
void applyFlags(const MenuFlags& f) {
  g_nManufacture = f.manufacture;
  g_nDualMode = f.dualMode;
  g_nShowAutoCaliMenu = f.showAutoCali;
  g_nTestFuncFlag = f.testFunc;
  g_gui_nCanSimulateHotkey = f.simulate;
  g_gui_nRemoteDiagnoseFlag = f.remoteDiagnose;
  g_gui_nConfigFlag = f.config;
  g_nIsAPNFC = f.apnfc;
  g_nCapSenStatus = f.capSenStatus;
  g_cPool.m_stConnectInfo[0].boardType = f.slot0BoardType;
  g_stNFCIDParm.nModuleKind = f.nfcKind;
  g_gui_nShowSetProjectorMenu = f.showProjector;
  g_nCanWriteFlash = f.canWriteFlash;
  g_cWireless.m_nIsRFSupported = f.dongle ? 1 : 0;
}

// The menu as object names, "-" for a separator.
QStringList layoutOf(const QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->objectName());
  return out;
}

// The remaining fields stay zero, so a test that needs a serial number or a flag writes it into
// the registry slot after addBoard().
tagConnectInfo boardRecord(int comNo, int boardType) {
  tagConnectInfo c{};
  c.comNo = comNo;
  c.boardType = boardType;
  return c;
}

// Gives each test a fresh window over a known set of globals and a configuration directory of its
// own. The window is reachable both as window_ and as GUI_SS; a test that replaces it must set
// both, because TearDown() deletes window_ while the event handlers go through GUI_SS.
class MainWindowTest : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  void SetUp() override {
    ensureApplication();
    // The texts and the configuration path must be in place before the window is made, since its
    // constructor already builds a menu with texts in it.
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    applyFlags(MenuFlags{});
    // These switches are not part of MenuFlags and need their own reset. g_nIsDoublePen is 1 for a
    // single pen and 2 for dual pens.
    g_nEnableTouch = 1;
    g_nEnableMT = 1;
    g_nIsDoublePen = 1;
    g_gui_nWindowOpened = 0;
    gui_WidgetType = -1;
    gui_comNo = -1;
    gui_seqNo = -1;
    GUI_SS = new DizuDavidComm;
    window_ = GUI_SS;
  }
  void TearDown() override {
    // A test may already have removed its boards or added one twice; looping until GetSeq() turns
    // negative covers both cases.
    for (int comNo : added_) {
      while (g_cPool.GetSeq(comNo) >= 0) g_cPool.RemoveFromPool(comNo);
    }
    applyFlags(MenuFlags{});
    delete window_;
    GUI_SS = nullptr;
    g_gui_nWindowOpened = 0;
    g_nEnableTouch = 1;
    // Objects released with deleteLater() wait for an event loop that a test does not run, so
    // their deletion is carried out here before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The path points into root_, which ends with the fixture, so it must not outlive it.
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }
  // Fills the registry without telling the window; a test posts the connection itself. The number
  // is noted for TearDown() after the registry has accepted the board, because a failed assertion
  // returns first.
  void addBoard(int comNo, int boardType) {
    ASSERT_EQ(g_cPool.AddToPool(boardRecord(comNo, boardType), tagHotKeyInfo{}, tagFreqInfo{}), 0);
    added_.push_back(comNo);
  }
  // Posts from a device thread, so the event travels queued, then delivers it.
  template <typename F>
  void postFromDeviceThread(F post) {
    // The posting thread has to be finished before events are processed, so that the queued call
    // is there to be delivered. The slot then runs on the test's own thread, as it does in the
    // service's GUI.
    tessaly::test::runOnItsOwnThread("the device thread", [&post] { post(); });
    QCoreApplication::processEvents();
  }

  TempAppRoot root_;
  tessaly::test::LanguageScope language_;
  // Owned by the fixture. Tests that delete it early put a new window here.
  DizuDavidComm* window_ = nullptr;
  std::vector<int> added_;
};

// One set of flags with both menus it must produce: connected is the layout after SetQicon(),
// withoutBoards the one after SetQiconErr().
struct MenuCase {
  const char* name;
  MenuFlags flags;
  QStringList connected;
  QStringList withoutBoards;
};

TEST_F(MainWindowTest, MenuEntriesFollowTheFlagsInBothForms) {
  // The tail common to both forms. It brings its own leading separator, so a menu without boards
  // and without extra entries starts with "-".
  const QStringList about = {"-", "aboutAction", "quitAction"};
  MenuFlags dual;
  dual.dualMode = 3;
  MenuFlags tools;
  tools.showAutoCali = 1;
  tools.testFunc = 1;
  tools.simulate = 1;
  // The dongle alone brings the wireless entry. The packet-loss entry needs the dongle and the
  // test flag together, and the hotkey test needs the test flag and the connected form.
  MenuFlags dongleTest;
  dongleTest.dongle = true;
  dongleTest.testFunc = 1;
  MenuFlags dongleOnly;
  dongleOnly.dongle = true;
  MenuFlags testNoDongle;
  testNoDongle.testFunc = 1;
  MenuFlags remote;
  remote.remoteDiagnose = 1;
  remote.config = 1;
  // Differs from the previous flags by the customer number alone, so the missing entries can be
  // put down to it.
  MenuFlags customer17 = remote;
  customer17.manufacture = 17;
  MenuFlags accessories;
  accessories.apnfc = 2;
  accessories.capSenStatus = 1;
  accessories.slot0BoardType = 15;
  accessories.nfcKind = 2;
  accessories.showProjector = 1;
  // Near misses of the previous set: the capacitive status and the projector flag stay on, while
  // the board type in slot 0 and the tag kind are the wrong ones. Access-point value 3 does not
  // qualify, where 1 and 2 do.
  MenuFlags accessoriesOff;
  accessoriesOff.apnfc = 3;
  accessoriesOff.capSenStatus = 1;
  accessoriesOff.slot0BoardType = 8;
  accessoriesOff.nfcKind = 1;
  accessoriesOff.showProjector = 1;
  // The production entry belongs to the form without boards and comes first there, ahead of the
  // other entries.
  MenuFlags flash;
  flash.canWriteFlash = 1;

  const MenuCase cases[] = {
      {"defaults", MenuFlags{}, QStringList{"setScreenAction"} + about, about},
      {"dual mode 3", dual, QStringList{"leftCalibrateAction", "-", "rightCalibrateAction"} + about, about},
      {"calibration, test and simulation entries", tools,
       QStringList{"setScreenAction", "noDriverCalibrateAction", "-", "hotKeyTestAction", "-",
                   "simulateHotkeyAction"} + about,
       about},
      {"dongle with test flag", dongleTest,
       QStringList{"setScreenAction", "-", "hotKeyTestAction", "-", "wirelessAction", "-", "pktLossTestAction"} +
           about,
       QStringList{"-", "wirelessAction", "-", "pktLossTestAction"} + about},
      {"dongle without test flag", dongleOnly, QStringList{"setScreenAction", "-", "wirelessAction"} + about,
       QStringList{"-", "wirelessAction"} + about},
      {"test flag without dongle", testNoDongle, QStringList{"setScreenAction", "-", "hotKeyTestAction"} + about,
       about},
      {"remote diagnosis and settings", remote,
       QStringList{"setScreenAction", "-", "remoteDiagnoseAction", "-", "setconfigAction"} + about,
       QStringList{"-", "remoteDiagnoseAction", "-", "setconfigAction"} + about},
      {"customer 17 hides diagnosis and settings", customer17, QStringList{"setScreenAction"} + about, about},
      {"access point, capacitive board in slot 0, projector tag", accessories,
       QStringList{"setScreenAction", "-", "setAPAction", "-", "capSenAction", "-", "setProjectorAction"} + about,
       QStringList{"-", "setAPAction", "-", "capSenAction"} + about},
      {"accessory flags that do not qualify", accessoriesOff, QStringList{"setScreenAction"} + about, about},
      {"production entry", flash, QStringList{"setScreenAction"} + about,
       QStringList{"burnBoardInfoAction", "-"} + about},
  };
  // Every flag of every pair on at once: each entry keeps its place and its
  // separator.
  MenuFlags all;
  all.dualMode = 3;
  all.showAutoCali = 1;
  all.testFunc = 1;
  all.simulate = 1;
  all.dongle = true;
  all.remoteDiagnose = 1;
  all.config = 1;
  all.apnfc = 1;
  all.capSenStatus = 1;
  all.slot0BoardType = 15;
  all.nfcKind = 2;
  all.showProjector = 1;
  all.canWriteFlash = 1;
  // In the form without boards two separators meet: the one that follows the production entry and
  // the one that precedes the wireless entry. The expected list keeps both.
  const MenuCase allOn = {
      "every flag on", all,
      QStringList{"leftCalibrateAction", "-", "rightCalibrateAction", "noDriverCalibrateAction", "-",
                  "hotKeyTestAction", "-", "simulateHotkeyAction", "-", "wirelessAction", "-", "pktLossTestAction", "-",
                  "remoteDiagnoseAction", "-", "setconfigAction", "-", "setAPAction", "-", "capSenAction", "-",
                  "setProjectorAction"} +
          about,
      QStringList{"burnBoardInfoAction", "-", "-", "wirelessAction", "-", "pktLossTestAction", "-",
                  "remoteDiagnoseAction", "-", "setconfigAction", "-", "setAPAction", "-", "capSenAction"} +
          about};
  std::vector<MenuCase> table(std::begin(cases), std::end(cases));
  table.push_back(allOn);
  for (const MenuCase& c : table) {
    SCOPED_TRACE(c.name);
    // The flags are read when the menu is rebuilt, so they must be set first.
    applyFlags(c.flags);
    window_->SetQicon();
    EXPECT_EQ(layoutOf(window_->trayIconMenu), c.connected);
    // A rebuild may replace the menu object; the tray icon has to be handed the new one or it
    // would go on showing the old.
    EXPECT_EQ(window_->trayIcon->contextMenu(), window_->trayIconMenu);
    window_->SetQiconErr();
    EXPECT_EQ(layoutOf(window_->trayIconMenu), c.withoutBoards);
    EXPECT_EQ(window_->trayIcon->contextMenu(), window_->trayIconMenu);
  }
}

// An entry's text names what a click will do, not the present state: with a single pen set, the
// pen entry offers dual pens. The texts are checked after a rebuild in each form.
TEST_F(MainWindowTest, EntriesCarryTheTextsOfTheCurrentLanguageAndSwitchState) {
  MenuFlags f;
  f.dualMode = 3;
  applyFlags(f);
  window_->SetQicon();
  QStringList texts;
  for (QAction* a : window_->trayIconMenu->actions()) {
    if (!a->isSeparator()) texts << a->text();
  }
  EXPECT_EQ(texts, (QStringList{"Calibrate left board", "Calibrate right board", "About", "Quit"}));
  // The pen, touch and multi-touch actions are absent from the expected menu but still carry
  // up-to-date texts.
  EXPECT_EQ(window_->penModeAction->text(), "Switch to dual pens");
  EXPECT_EQ(window_->touchSupportAction->text(), "Disable touch");
  EXPECT_EQ(window_->mtOptionsAction->text(), "Disable multi-touch");
  EXPECT_EQ(window_->trayIcon->toolTip(), "Board connected");
  // Changing the globals alone leaves the texts as they are; the rebuild below picks up the new
  // values.
  g_nIsDoublePen = 2;
  g_nEnableMT = 0;
  window_->SetQiconErr();
  EXPECT_EQ(window_->penModeAction->text(), "Switch to single pen");
  EXPECT_EQ(window_->mtOptionsAction->text(), "Enable multi-touch");
  EXPECT_EQ(window_->trayIcon->toolTip(), "No board connected");
}

TEST_F(MainWindowTest, RegistryLookupFailureLeavesTheMenuWholeWithQuit) {
  // The count says two boards while no slot holds one: every lookup fails.
  MenuFlags f;
  f.remoteDiagnose = 1;
  f.config = 1;
  applyFlags(f);
  // Makes the connected form look for boards that no slot holds.
  g_cPool.m_nTotalNum = 2;
  window_->SetQicon();
  // Put back at once, so that neither the checks nor TearDown() work with a false count.
  g_cPool.m_nTotalNum = 0;
  EXPECT_EQ(layoutOf(window_->trayIconMenu),
            (QStringList{"setScreenAction", "-", "remoteDiagnoseAction", "-", "setconfigAction", "-", "aboutAction",
                         "quitAction"}));
  EXPECT_EQ(window_->trayIcon->contextMenu(), window_->trayIconMenu);
  const QString log = QString::fromUtf8(root_.readFile("log/debug_gui.txt"));
  // Shows that the failing lookup really took place; otherwise the whole menu above would prove
  // nothing.
  EXPECT_TRUE(log.contains("GetValidSeq failed, return -1"));
}

// The touch switch matters in the connected form alone: customer 23 without boards shows its
// disconnected image even with touch off. Customer 17 has a touch-off image of its own, while 22
// falls back to the common one.
TEST_F(MainWindowTest, TrayImageFollowsFormCustomerAndTouchSwitch) {
  struct Case {
    int manufacture;
    int touch;
    bool connected;
    const char* image;
  };
  const Case cases[] = {
      {0, 1, false, ":/images/iconerror.png"},
      {17, 1, false, ":/images/Tolq_Error.png"},
      {22, 1, false, ":/images/OstrabelBoardDisconnect.png"},
      {23, 0, false, ":/images/OstrabelBoard_ZeltaDisCnt.png"},
      {0, 1, true, ":/images/iconok.png"},
      {17, 1, true, ":/images/Tolq_OK.png"},
      {22, 1, true, ":/images/OstrabelBoard.png"},
      {23, 1, true, ":/images/OstrabelBoard_ZeltaCnt.png"},
      {0, 0, true, ":/images/disable.png"},
      {17, 0, true, ":/images/Tolq_Disable.png"},
      {22, 0, true, ":/images/disable.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    g_nManufacture = c.manufacture;
    g_nEnableTouch = c.touch;
    if (c.connected) {
      window_->SetQicon();
    } else {
      window_->SetQiconErr();
    }
    EXPECT_EQ(window_->currentTrayImage(), c.image);
    // A QIcon made from a file name is not null even if the file cannot be read, so the picture
    // itself is loaded as well.
    EXPECT_FALSE(QPixmap(c.image).isNull()) << "picture missing from the resources";
    EXPECT_FALSE(window_->trayIcon->icon().isNull());
  }
}

TEST_F(MainWindowTest, FirstBuildIsTheFormWithoutBoardsEvenWithABoardAttached) {
  // The fixture's window was built with an empty registry; this one must be constructed with a
  // board already in it. Even then the connected form waits for an event.
  delete window_;
  addBoard(601, 8);
  GUI_SS = window_ = new DizuDavidComm;
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconerror.png");
  EXPECT_EQ(window_->windowTitle(), "TSL-Marrowin");
  // The offscreen platform has no tray: the service runs on and says so.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(QString::fromUtf8(root_.readFile("log/debug_gui.txt")).contains("no system tray available"));
}

TEST_F(MainWindowTest, ActivatedIconPlacesTheMenuAwayFromTheScreenEdges) {
  // The fixture does not reset the screen size, so the test restores it itself.
  const int savedX = g_nMainScreenX;
  const int savedY = g_nMainScreenY;
  // A known size makes the expected positions computable.
  window_->trayIconMenu->resize(120, 200);
  const QRect icon = window_->trayIcon->geometry();  // empty without a tray: (0, 0)
  g_nMainScreenX = 1920;
  g_nMainScreenY = 1080;
  window_->IconActivated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(window_->menuWidth, 120);
  EXPECT_EQ(window_->menuHeight, 200);
  // On the large screen there is room to the right of the icon and below it, so the menu goes 20
  // pixels off in both directions: (20, 20) for an icon at (0, 0).
  EXPECT_EQ(window_->trayIconMenu->pos(), QPoint(icon.x() + 20, icon.y() + 20));
  EXPECT_EQ(window_->trayIconMenu->size(), QSize(120, 200));
  // A screen so small that the icon lies within the menu's reach of both
  // edges: left of and above the icon, 10 pixels away.
  g_nMainScreenX = 100;
  g_nMainScreenY = 100;
  window_->IconActivated(QSystemTrayIcon::DoubleClick);
  // With the icon at (0, 0) this is (-130, -210). The double click places the menu just as the
  // single click does.
  EXPECT_EQ(window_->trayIconMenu->pos(), QPoint(icon.x() - 120 - 10, icon.y() - 200 - 10));
  // The context-menu request and unknown reasons leave the menu alone.
  window_->trayIconMenu->move(5, 5);
  window_->IconActivated(QSystemTrayIcon::Context);
  window_->IconActivated(QSystemTrayIcon::Unknown);
  EXPECT_EQ(window_->trayIconMenu->pos(), QPoint(5, 5));
  g_nMainScreenX = savedX;
  g_nMainScreenY = savedY;
}

// The handler judges by the boards left in the registry, not by the kind of event, so a
// disconnection with one board remaining keeps the connected form. In each step the registry
// changes first and the event follows, because the slot reads the registry when it runs.
TEST_F(MainWindowTest, IconSwitchesOnConnectAndDisconnectPostedFromADeviceThread) {
  // Connects the PUB_SS signals to the GUI; posted events reach the window through these
  // connections.
  SetSignalSlot_PubGui();
  addBoard(601, 8);
  postFromDeviceThread([] { PUB_SS.PostConnected(601); });
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconok.png");
  EXPECT_EQ(layoutOf(window_->trayIconMenu).first(), "setScreenAction");
  // The connection rewrote the board-check key.
  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  EXPECT_EQ(cfg.value("COMMON/checkboard").toInt(), 0);

  // A second board leaves; one remains: still connected.
  addBoard(602, 8);
  g_cPool.RemoveFromPool(602);
  postFromDeviceThread([] { PUB_SS.PostDisonnected(602); });
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconok.png");

  g_cPool.RemoveFromPool(601);
  postFromDeviceThread([] { PUB_SS.PostDisonnected(601); });
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconerror.png");
  EXPECT_EQ(layoutOf(window_->trayIconMenu), (QStringList{"-", "aboutAction", "quitAction"}));
}

// What a connection and a disconnection leave behind: the about file names
// the connected board; the board the GUI works with gets its automatic
// calibration table saved when it asks for it, and a composite board (type
// 11) its calibration sets; both come back from the settings file.
TEST_F(MainWindowTest, ConnectWritesTheAboutFileAndDisconnectSavesTheCalibration) {
  SetSignalSlot_PubGui();
  QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
  {
    // Gives the connection an existing settings file to work on, with the board-check key set to
    // 1.
    QFile settings(root_.configDir() + "/serverconfig.dat");
    ASSERT_TRUE(settings.open(QFile::WriteOnly));
    settings.write("[COMMON]\ncheckboard=1\n");
  }
  addBoard(601, 11);
  // The slot number is taken while the board is present; once it is removed GetSeq() no longer
  // finds it, yet the disconnection step still needs the number.
  const int seq = g_cPool.GetSeq(601);
  ASSERT_GE(seq, 0);
  snprintf(g_cPool.m_stConnectInfo[seq].SN, sizeof g_cPool.m_stConnectInfo[seq].SN, "%s", "WB-0042");
  // Any file found after the event must then have been written by this connection.
  QFile::remove(root_.configDir() + "/about.dat");
  postFromDeviceThread([] { PUB_SS.PostConnected(601); });
  EXPECT_TRUE(QFile::exists(root_.configDir() + "/about.dat")) << "no about file after a connection";
  EXPECT_TRUE(AboutTextFromFile().contains("WB-0042")) << AboutTextFromFile().toStdString();

  const tagBoardCalInfo savedAuto = g_stAutoCalInfo[0];
  // Entry 0 of the automatic table gets the board's serial number and one recognisable point, so
  // the values read from the file later can be traced to this entry.
  memset(&g_stAutoCalInfo[0], 0, sizeof g_stAutoCalInfo[0]);
  snprintf(g_stAutoCalInfo[0].SN, sizeof g_stAutoCalInfo[0].SN, "%s", "WB-0042");
  g_stAutoCalInfo[0].points[0] = tagPoint{111, 222};
  // This flag in the board's slot is the request for saving; gui_seqNo, set below, makes that slot
  // the one the GUI works with.
  g_cPool.m_stConnectInfo[seq].needSaveAndSet = 1;
  const tagPoint savedPoint = g_pCalibratePoints[0][0];
  g_pCalibratePoints[0][0] = tagPoint{1234, 4321};
  gui_seqNo = seq;
  g_cPool.RemoveFromPool(601);
  postFromDeviceThread([] { PUB_SS.PostDisonnected(601); });
  gui_seqNo = -1;

  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  // The automatic table's sections count from 1 and the calibration sets from 0: entry 0 is stored
  // under Auto1, set 0 under PointInfo0.
  EXPECT_EQ(cfg.value("Auto1/name").toString(), "WB-0042");
  EXPECT_EQ(cfg.value("Auto1/px0").toInt(), 111);
  EXPECT_EQ(cfg.value("Auto1/py0").toInt(), 222);
  EXPECT_EQ(cfg.value("PointInfo0/px0").toInt(), 1234);
  EXPECT_EQ(cfg.value("PointInfo0/py0").toInt(), 4321);
  // Read back as the next connection's start-up load does.
  memset(&g_stAutoCalInfo[0], 0, sizeof g_stAutoCalInfo[0]);
  ReadAutoClassField(cfg);
  EXPECT_STREQ(g_stAutoCalInfo[0].SN, "WB-0042");
  EXPECT_EQ(g_stAutoCalInfo[0].points[0].x, 111);
  EXPECT_EQ(g_stAutoCalInfo[0].points[0].y, 222);
  // The calibration tables are global and outlast the window, so their former contents go back.
  g_stAutoCalInfo[0] = savedAuto;
  g_pCalibratePoints[0][0] = savedPoint;
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconerror.png");
}

TEST_F(MainWindowTest, UncalibratedBoardRaisesTheWarningUnlessSuppressed) {
  SetSignalSlot_PubGui();
  // The warning is shown in this global box, which the test creates and deletes itself.
  g_gui_warningBox = new QMessageBox();
  addBoard(601, 8);  // a new slot holds no calibration
  {
    // Must exist before the event is delivered, because the modal box opens during that delivery
    // and has to be closed from within it.
    ModalCloser closer;
    postFromDeviceThread([] { PUB_SS.PostConnected(601); });
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.texts[0], "A connected board is not calibrated. Please calibrate it from the tray menu.");
    EXPECT_EQ(closer.titles[0], "Tessaly");
  }
  {
    ModalCloser closer;
    // The same uncalibrated board connects again, so the missing warning is due to this flag. It
    // is reset right after the event to keep it from later tests.
    g_gui_nMultiIRTest = 1;
    postFromDeviceThread([] { PUB_SS.PostConnected(601); });
    g_gui_nMultiIRTest = 0;
    EXPECT_EQ(closer.count(), 0);
  }
  delete g_gui_warningBox;
  g_gui_warningBox = nullptr;
}

// Boards that connect or leave while the user has the tray menu open take
// neither the menu nor its entries from under the pointer; once it closes,
// the menu and the icon are built in the form the last change called for.
TEST_F(MainWindowTest, BoardsComingAndGoingWhileTheMenuIsOpenRebuildItOnlyOnceItCloses) {
  struct Case {
    const char* name;
    bool leaveAgain;  // the board leaves again before the menu closes
    QString firstEntry;
    QString image;
  };
  const Case cases[] = {
      {"a board connects", false, "setScreenAction", ":/images/iconok.png"},
      {"a board connects and leaves", true, "-", ":/images/iconerror.png"},
  };
  SetSignalSlot_PubGui();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the form without boards, whatever the previous case left behind.
    window_->SetQiconErr();
    // A QPointer turns null when its object is deleted, which makes the menu's survival testable;
    // a plain pointer would dangle.
    QPointer<QMenu> open = window_->trayIconMenu;
    const QStringList shown = layoutOf(open);
    QList<QPointer<QAction>> entries;
    for (QAction* a : open->actions()) entries << a;
    // popup() returns at once, unlike exec(), so the test can go on posting events while the menu
    // stays open.
    open->popup(QPoint(10, 10));
    ASSERT_TRUE(tessaly::test::waitUntil([&] { return open->isVisible(); }));

    addBoard(601, 8);
    postFromDeviceThread([] { PUB_SS.PostConnected(601); });
    if (c.leaveAgain) {
      g_cPool.RemoveFromPool(601);
      postFromDeviceThread([] { PUB_SS.PostDisonnected(601); });
    }
    // Also carries out deletions that were merely scheduled; without this a menu marked for
    // deletion would still look alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(open.isNull()) << "the open menu was deleted under the user";
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(window_->trayIconMenu, open.data());
    EXPECT_EQ(layoutOf(open), shown);
    for (const QPointer<QAction>& a : entries) EXPECT_FALSE(a.isNull()) << "an entry of the open menu was deleted";

    open->hide();
    // The rebuild is recognised by a new menu object taking the old one's place. It is waited for,
    // since it need not happen within hide() itself.
    ASSERT_TRUE(tessaly::test::waitUntil([&] { return window_->trayIconMenu != open.data(); }))
        << "no rebuild once the menu closed";
    EXPECT_EQ(layoutOf(window_->trayIconMenu).first(), c.firstEntry);
    EXPECT_EQ(window_->currentTrayImage(), c.image);
    while (g_cPool.GetSeq(601) >= 0) g_cPool.RemoveFromPool(601);
  }
}

// A refresh event carries no word on whether boards are connected, so the form must come from the
// registry at that moment: the same event gives both images, depending on whether board 601 is
// still listed.
TEST_F(MainWindowTest, MenuRefreshRebuildsInTheFormTheRegistryCallsFor) {
  SetSignalSlot_PubGui();
  addBoard(601, 8);
  postFromDeviceThread([] { PUB_SS.PostRefreshMenu(); });
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconok.png");
  g_cPool.RemoveFromPool(601);
  postFromDeviceThread([] { PUB_SS.PostRefreshMenu(); });
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconerror.png");
}

TEST_F(MainWindowTest, CalibratePointRoutingTable) {
  struct Case {
    int flashMode, productionType, irem, first;
    CalibratePointReceiver expected;
  };
  // Outside flash mode the calibration page receives the point whatever the other values are. In
  // flash mode, types 7 and 11 with irem 1 go to the composite page, and with irem 0 first decides
  // between the hotkey page and dropping. The types part at irem 2, where 7 is dropped and 11 goes
  // to the hotkey page. Type 3 reaches the hotkey page even with first set.
  const Case cases[] = {
      {0, 7, 1, 1, CalibratePointReceiver::CalibratePage},
      {0, 3, 0, 0, CalibratePointReceiver::CalibratePage},
      {1, 7, 1, 1, CalibratePointReceiver::ComplexBrdPage},
      {1, 11, 1, 0, CalibratePointReceiver::ComplexBrdPage},
      {1, 7, 0, 0, CalibratePointReceiver::HotkeyCalibratePage},
      {1, 11, 0, 0, CalibratePointReceiver::HotkeyCalibratePage},
      {1, 7, 0, 1, CalibratePointReceiver::Dropped},
      {1, 11, 0, 1, CalibratePointReceiver::Dropped},
      {1, 7, 2, 0, CalibratePointReceiver::Dropped},
      {1, 11, 2, 0, CalibratePointReceiver::HotkeyCalibratePage},
      {1, 3, 0, 1, CalibratePointReceiver::HotkeyCalibratePage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteCalibratePoint(c.flashMode, c.productionType, c.irem, c.first), c.expected)
        << c.flashMode << " " << c.productionType << " " << c.irem << " " << c.first;
  }
  // The argument is the number kept in gui_WidgetType. The two routes differ at 2 and 4: a lifted
  // pen concerns the test page but not the composite page, a quit the other way round.
  EXPECT_EQ(RoutePenLeftBoard(1), PageReceiver::CalibratePage);
  EXPECT_EQ(RoutePenLeftBoard(2), PageReceiver::TestPage);
  EXPECT_EQ(RoutePenLeftBoard(3), PageReceiver::HotkeyCalibratePage);
  EXPECT_EQ(RoutePenLeftBoard(4), PageReceiver::None);
  EXPECT_EQ(RoutePenLeftBoard(-1), PageReceiver::None);
  EXPECT_EQ(RouteQuitCalibrate(1), PageReceiver::CalibratePage);
  EXPECT_EQ(RouteQuitCalibrate(2), PageReceiver::None);  // the test page ignores a right-button quit
  EXPECT_EQ(RouteQuitCalibrate(3), PageReceiver::HotkeyCalibratePage);
  EXPECT_EQ(RouteQuitCalibrate(4), PageReceiver::ComplexBrdPage);
  EXPECT_EQ(RouteQuitCalibrate(-1), PageReceiver::None);
}

TEST_F(MainWindowTest, EventsForAnAbsentPageAreDroppedAndLogged) {
  SetSignalSlot_PubGui();
  // Names the calibration page as the current one although no such page exists, which is the
  // situation the handlers must survive.
  gui_WidgetType = 1;
  // The three events are queued by one thread and delivered together; each must leave its own line
  // in the log.
  postFromDeviceThread([] {
    PUB_SS.PostGetCalibratePoint(8, 100, 200);
    PUB_SS.PostPenLeftBoard(601);
    PUB_SS.PostQuitCalibrate(601);
  });
  gui_WidgetType = -1;
  const QString log = QString::fromUtf8(root_.readFile("log/debug_gui.txt"));
  EXPECT_TRUE(log.contains("GetCalibratePoint(100, 200)"));
  EXPECT_TRUE(log.contains("[GetCalibratePoint()]the calibration page is not available in this build"));
  EXPECT_TRUE(log.contains("[PenLeftBoard()]the calibration page is not available"));
  EXPECT_TRUE(log.contains("[QuitCalibrate()]the calibration page is not available"));
}

// A right-button quit for a page that is not open is dropped with that
// page's name; the test page takes no quit and logs none.
TEST_F(MainWindowTest, AQuitForAnAbsentPageNamesThatPage) {
  const std::pair<int, const char*> cases[] = {
      {1, "the calibration page"},
      {2, nullptr},
      {3, "the hotkey-bar calibration page"},
      {4, "the composite-board calibration page"},
  };
  // Flushes first, so that lines still held back are in the file when it is read.
  auto log = [this] {
    FlushDebugFile();
    return QString::fromUtf8(root_.readFile("log/debug_gui.txt"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The log keeps growing over the cases, so a case is judged by the lines it adds, not by the
    // total.
    const int before = log().count("[QuitCalibrate()]the ");
    gui_WidgetType = c.first;
    // Called directly rather than posted, since the subject is the choice of page and not the
    // delivery.
    window_->QuitCalibrate(601);
    const QString after = log();
    EXPECT_EQ(after.count("[QuitCalibrate()]the "), before + (c.second == nullptr ? 0 : 1));
    if (c.second != nullptr) {
      EXPECT_TRUE(after.contains(QString("[QuitCalibrate()]%1 is not available in this build").arg(c.second)));
    }
  }
  gui_WidgetType = -1;
}

TEST_F(MainWindowTest, TestPointsFollowTheBoardAndFeedTheTrackingStatistics) {
  SetSignalSlot_PubGui();
  // Builds a point with the given pen number, pixel position and pen type; everything else stays
  // zero.
  auto point = [](int mt, int x, int y, int type) {
    tagTestPointInfo p{};
    p.MTPenID = mt;
    p.pixX = x;
    p.pixY = y;
    p.penType = type;
    return p;
  };
  // The statistics keep a maximum for each pen number, so pen 3 must start from zero.
  g_gui_ptMaxXYRate[3] = tagPoint{0, 0};
  postFromDeviceThread([&] {
    PUB_SS.PostGetTestPoint(601, 8, point(3, 100, 100, 1));
    PUB_SS.PostGetTestPoint(601, 8, point(3, 104, 106, 1));
    PUB_SS.PostGetTestPoint(601, 8, point(3, 108, 112, 1));
  });
  EXPECT_EQ(gui_comNo, 601);
  // Comes from another board, so the GUI's current board changes to 602. It repeats the last
  // position, and the maxima checked below are still 4 and 6.
  postFromDeviceThread([&] { PUB_SS.PostGetTestPoint(602, 8, point(3, 108, 112, 3)); });
  EXPECT_EQ(gui_comNo, 602);
  // Offsets 0, 4, 8 and 0, 6, 12 over three points.
  EXPECT_EQ(g_gui_ptMaxXYRate[3].x, 4);
  EXPECT_EQ(g_gui_ptMaxXYRate[3].y, 6);
  tagTestButtonInfo key{};
  key.posFlag = 1;
  // A button event makes its board the current one too, not just a test point.
  postFromDeviceThread([&] { PUB_SS.PostGetTestButton(603, key); });
  EXPECT_EQ(gui_comNo, 603);
}

TEST_F(MainWindowTest, NoticeAndTipReplaceTheirPredecessor) {
  SetSignalSlot_PubGui();
  postFromDeviceThread([] { PUB_SS.PostMessageWidget("Warning", "first"); });
  // Watches the first notice, so that its deletion shows when the next one arrives.
  QPointer<MessageWidget> first = window_->messageWidget;
  ASSERT_FALSE(first.isNull());
  // The NFC notice comes as a code; its words are the user's language's.
  struct Words {
    const char* language;
    QString title;
    QString text;
  };
  const Words words[] = {{"ENG", "Warning", "NFC Is Not Working!"},
                         {"GER", "Warnung", "NFC funktioniert nicht!"},
                         {"CHS", QString::fromUtf8("警告"), QString::fromUtf8("NFC 无法工作！")}};
  for (const Words& w : words) {
    SCOPED_TRACE(w.language);
    language_.use(w.language);
    // The same code is posted under each language; the words are chosen on arrival in the GUI, not
    // by the posting thread.
    postFromDeviceThread([] { PUB_SS.PostDeviceEvent(DEVICE_EVENT_NFC_NOT_WORKING, 0, 0); });
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(window_->messageWidget, nullptr);
    EXPECT_EQ(window_->messageWidget->titleText().trimmed(), w.title);
    EXPECT_EQ(window_->messageWidget->contentText().trimmed(), w.text);
  }
  language_.use("ENG");

  postFromDeviceThread([] { PUB_SS.PostTipsWidget("one", 3, nullptr); });
  QPointer<TipsWidget> tip = window_->tipsWidget;
  ASSERT_FALSE(tip.isNull());
  EXPECT_TRUE(tip->isVisible());
  postFromDeviceThread([] { PUB_SS.PostTipsWidget("two", 3, nullptr); });
  EXPECT_TRUE(tip.isNull());
  ASSERT_NE(window_->tipsWidget, nullptr);
  EXPECT_EQ(window_->tipsWidget->message(), "two");

  // A tip over a window goes with the window and is forgotten.
  auto* host = new QWidget;
  // The third argument is the window the tip lies over. Deleting that window takes the tip along,
  // and tipsWidget must then read null rather than dangle, or the next tip would try to replace a
  // deleted one.
  window_->SlotTipsWidget("over a window", 3, host);
  ASSERT_NE(window_->tipsWidget, nullptr);
  delete host;
  EXPECT_EQ(window_->tipsWidget, nullptr);
  window_->SlotTipsWidget("again");
  EXPECT_NE(window_->tipsWidget, nullptr);
  delete window_->messageWidget;
  delete window_->tipsWidget;
}

// Another program (another user's service on this display) holds the client
// application's port: the service says so once, in the log whatever its
// level and in a notice, whose whole sentence fits it in every language.
TEST_F(MainWindowTest, AClientPortHeldElsewhereIsToldInTheLogAndOnScreen) {
  SetSignalSlot_PubGui();
  QTcpServer other;
  // Port 0 lets the system choose a free port, which this server then holds, so the service's
  // attempt to open the same one fails with EADDRINUSE.
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
  const int port = other.serverPort();
  const int level = g_nDebugLevel;
  g_nDebugLevel = 1;  // below every error line
  StartSocketThreadOnPort(port);
  // The port is opened away from this thread and the notice arrives as a queued event, so events
  // must be processed while waiting.
  ASSERT_TRUE(tessaly::test::waitUntil([this] {
    QCoreApplication::processEvents();
    return window_->messageWidget != nullptr;
  })) << "no notice";
  FlushDebugFile();
  g_nDebugLevel = level;
  const QString log = QString::fromLocal8Bit(root_.readFile("log/debug_pub.txt"));
  EXPECT_TRUE(log.contains(QString("the client application's link could not be opened on port %1: %2")
                               .arg(port)
                               .arg(QString::fromLocal8Bit(strerror(EADDRINUSE)))))
      << log.toStdString();
  EXPECT_EQ(window_->messageWidget->contentText().trimmed(), GetLocalStr(901).arg(port));

  struct Reason {
    int error;
    int text;
  };
  for (const char* language : tessaly::test::kLanguageCodes) {
    language_.use(language);
    // A port in use and a refused permission have separate texts. Routing the event directly lets
    // the test show both without bringing about a real permission error.
    for (const Reason& r : {Reason{EADDRINUSE, 901}, Reason{EACCES, 902}}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(r.text));
      RouteDeviceEvent(DEVICE_EVENT_CLIENT_LINK_NOT_OPENED, port, r.error);
      MessageWidget* notice = window_->messageWidget;
      ASSERT_NE(notice, nullptr);
      QCoreApplication::processEvents();
      const QString text = notice->contentText().trimmed();
      EXPECT_EQ(notice->titleText().trimmed(), GetLocalStr(900));
      EXPECT_TRUE(text.contains(QString::number(port)));
      // A percent sign left in the text would mean that the port's placeholder was not filled in.
      EXPECT_FALSE(text.contains('%')) << text.toStdString();
      EXPECT_EQ(text, GetLocalStr(r.text).arg(port));
      // Title and text whole inside their labels, the labels inside the notice.
      for (QLabel* label : notice->findChildren<QLabel*>()) {
        if (label->text().trimmed().isEmpty()) continue;
        const QString shown = label->text().toStdString().c_str();
        // A wrapping label fits if the height it needs at its present width is available; a
        // one-line label fits if its preferred width is.
        if (label->wordWrap())
          EXPECT_LE(label->heightForWidth(label->width()), label->height()) << shown.toStdString();
        else
          EXPECT_LE(label->sizeHint().width(), label->width()) << shown.toStdString();
        // Tests the first and the last pixel of the label in the notice's coordinates; the last
        // one is at width - 1 and height - 1.
        EXPECT_TRUE(notice->rect().contains(label->mapTo(notice, QPoint(0, 0))) &&
                    notice->rect().contains(label->mapTo(notice, QPoint(label->width() - 1, label->height() - 1))))
            << shown.toStdString();
      }
    }
  }
  language_.use("ENG");
  delete window_->messageWidget;
  window_->messageWidget = nullptr;
}

// Every program the launcher does not start is named in a box, whichever
// thread asked for the start: the program and the reason, one whole text of
// the user's language, shown whole.
TEST_F(MainWindowTest, AProgramNotStartedIsNamedInABoxWithItsReasonInEveryLanguage) {
  SetSignalSlot_PubGui();
  // Finds the box by its object name among the visible top-level windows, since the code under
  // test hands out no pointer. Gives null while none is shown.
  const auto shownBox = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->objectName() == "programNotStartedBox" && box->isVisible()) return box;
    }
    return static_cast<QMessageBox*>(nullptr);
  };
  // A refused start on a thread of its own, through the Linux launcher.
  const QString missing = root_.path() + "/no such program";
  auto launcher = tessaly::platform::createLinuxLauncher();
  int result = 0;
  // The refusal happens off the GUI thread, so the box can appear only after its event has been
  // processed here.
  tessaly::test::runOnItsOwnThread("the start", [&] { result = launcher->startProgram(missing, {}); });
  EXPECT_NE(result, 0);
  ASSERT_TRUE(tessaly::test::waitUntil([&] {
    QCoreApplication::processEvents();
    return shownBox() != nullptr;
  })) << "no box";
  EXPECT_EQ(shownBox()->text(), GetLocalStr(1075).arg(missing));
  shownBox()->close();
  // Disposes of the closed box, so that the next search meets a newly made one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  using Refusal = tessaly::files::ProgramRefusal;
  struct Reason {
    Refusal refusal;
    int text;
  };
  const Reason reasons[] = {{Refusal::Missing, 1075},
                            {Refusal::OthersProgram, 1072},
                            {Refusal::OthersMayWrite, 1073},
                            {Refusal::OthersMayReplace, 1074},
                            {Refusal::Failed, 1076}};
  const QString program = "/opt/client app/run";
  // The expected texts are read from the shipped file directly, which makes the comparison
  // independent of the service's own lookup.
  const tessaly::test::LangColumns shipped = tessaly::test::langColumns(tessaly::test::shippedLangPath());
  for (const char* language : tessaly::test::kLanguageCodes) {
    language_.use(language);
    // Collects the five texts of one language. A set drops duplicates, so a smaller size means
    // that two reasons read the same.
    QSet<QString> texts;
    for (const Reason& r : reasons) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(r.text));
      ShowProgramNotStartedBox(program, r.refusal);
      QMessageBox* box = shownBox();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), GetLocalStr(671));
      EXPECT_EQ(box->text(), shipped[r.text][language].arg(program));
      EXPECT_TRUE(box->text().contains(program));
      EXPECT_FALSE(box->text().contains('%')) << box->text().toStdString();
      texts.insert(box->text());
      // The whole text inside the box.
      for (QLabel* label : box->findChildren<QLabel*>()) {
        // The box may hold other labels, such as its icon; the one that carries the message is
        // picked by its text.
        if (label->text() != box->text()) continue;
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())));
      }
      box->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(texts.size(), static_cast<int>(sizeof reasons / sizeof reasons[0])) << "two reasons share a text";
  }
  language_.use("ENG");
  // The listener is not part of the fixture's state, so it is removed here, before the window
  // goes.
  tessaly::platform::setProgramRefusedListener(nullptr);
}

// Each switch has to change its global and the entry's text together. The pen switch also leaves a
// request for the boards, which the two menu setters must not do.
TEST_F(MainWindowTest, SwitchesFlipTheirGlobalAndTheEntryText) {
  window_->SetQiconErr();
  window_->DealWithMTOptions();
  EXPECT_EQ(g_nEnableMT, 0);
  EXPECT_EQ(window_->mtOptionsAction->text(), "Enable multi-touch");
  window_->DealWithMTOptions();
  EXPECT_EQ(g_nEnableMT, 1);
  EXPECT_EQ(window_->mtOptionsAction->text(), "Disable multi-touch");

  const int savedPenRequest = g_ncomIRHIDPenStatus.load();
  // Neither handler call writes -1, so this value shows whether a request was made: 1 asks for
  // dual pens, 0 for a single one.
  g_ncomIRHIDPenStatus = -1;
  window_->DealWithDoubleSinglePen();
  EXPECT_EQ(g_nIsDoublePen, 2);
  EXPECT_EQ(g_ncomIRHIDPenStatus.load(), 1);  // dual-pen request for the IR HID boards
  EXPECT_EQ(window_->penModeAction->text(), "Switch to single pen");
  window_->DealWithDoubleSinglePen();
  EXPECT_EQ(g_nIsDoublePen, 1);
  EXPECT_EQ(g_ncomIRHIDPenStatus.load(), 0);
  EXPECT_EQ(window_->penModeAction->text(), "Switch to dual pens");
  window_->ToDoublePensMenu();
  // Set back to the marker before the setters are checked, so that a request from them would be
  // visible.
  g_ncomIRHIDPenStatus = -1;
  window_->ToSinglePenMenu();
  EXPECT_EQ(g_nIsDoublePen, 1);
  EXPECT_EQ(window_->penModeAction->text(), "Switch to dual pens");
  window_->ToDoublePensMenu();
  EXPECT_EQ(g_nIsDoublePen, 2);
  EXPECT_EQ(g_ncomIRHIDPenStatus.load(), -1);  // the menu setters send no request
  g_ncomIRHIDPenStatus = savedPenRequest;

  // Touch off with no board: the connected form with the touch-off image.
  window_->touchSupportAction->trigger();
  EXPECT_EQ(g_nEnableTouch.load(), 0);
  EXPECT_EQ(window_->currentTrayImage(), ":/images/disable.png");
  EXPECT_EQ(layoutOf(window_->trayIconMenu).first(), "setScreenAction");
  EXPECT_EQ(window_->touchSupportAction->text(), "Enable touch");
  window_->DealWithTouchSupport();
  EXPECT_EQ(g_nEnableTouch.load(), 1);
  // Switching touch on again also gives the connected form, although the registry is empty here.
  EXPECT_EQ(window_->currentTrayImage(), ":/images/iconok.png");
}

TEST_F(MainWindowTest, RebuildsDoNotPileUpActionsAndTheFirstSettingsActionStaysWired) {
  SetSignalSlot_PubGui();
  // Taken before any rebuild. The request posted at the end must still trigger this very action.
  QAction* first = window_->setconfigAction;
  QSignalSpy spy(first, &QAction::triggered);
  for (int i = 0; i < 50; i++) {
    if (i % 2) {
      window_->SetQicon();
    } else {
      window_->SetQiconErr();
    }
  }
  // Actions that were replaced but wait for their deletion would otherwise be counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A single action left behind by each of the 50 rebuilds would already exceed this bound.
  EXPECT_LE(window_->findChildren<QAction*>().size(), 23);
  postFromDeviceThread([] { PUB_SS.PostTriggeredToSetconfigAction(); });
  EXPECT_EQ(spy.count(), 1);
  // The settings window the request opened goes with the test.
  tessaly::test::deleteTopLevelWindows<SetConfigDetail>();
}

TEST_F(MainWindowTest, SimulationDialogOpensUnderTheOneDialogRule) {
  // Opening sets g_gui_nWindowOpened to 1 and closing sets it back to 0; a request made in between
  // must leave the open dialog in place.
  window_->SimulateHotkeyDialog();
  SimulateHotkey* opened = window_->simulateHotkey;
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  // While it is open a second request opens nothing.
  window_->SimulateHotkeyDialog();
  EXPECT_EQ(window_->simulateHotkey, opened);
  opened->close();
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  window_->SimulateHotkeyDialog();
  // The closed dialog has not been deleted yet, so the new one cannot have been given the same
  // address.
  EXPECT_NE(window_->simulateHotkey, opened);
  window_->simulateHotkey->close();
  // Closing a simulation dialog does not free it here, so the test deletes both.
  delete opened;
  delete window_->simulateHotkey;
}

// The update slot: the update runs in the dialog's making; one that cannot
// start (no ClientUpdate.xml) shows the description-missing box, clears the
// flag it was opened under and releases its dialog.
TEST_F(MainWindowTest, CheckUpdateRunsTheUpdateAndItsEndClearsTheFlag) {
  tessaly::test::ModalCloser closer;
  // With the flag taken the request must end early: no box appears and no dialog is made.
  g_gui_nWindowOpened = 1;
  window_->CheckUpdate();
  EXPECT_EQ(closer.count(), 0);
  EXPECT_EQ(window_->updateDialog, nullptr);

  g_gui_nWindowOpened = 0;
  window_->CheckUpdate();
  EXPECT_EQ(closer.texts, QStringList{GetLocalStr(403)});
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  // The dialog is released by a deferred deletion; once that has run, updateDialog must read null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->updateDialog, nullptr);
}

TEST_F(MainWindowTest, RemoteDiagnoseDialogOpensOneDialogAndItsCloseClearsBothFlags) {
  // First the refusal: with another dialog open, no diagnosis dialog is made.
  g_gui_nWindowOpened = 1;
  window_->RemoteDiagnoseDialog();
  EXPECT_EQ(window_->remoteDiagnose, nullptr);

  g_gui_nWindowOpened = 0;
  window_->RemoteDiagnoseDialog();
  QPointer<RemoteDiagnose> dialog = window_->remoteDiagnose;
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), GetLocalStr(593));
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  // This dialog keeps a second flag, for a diagnosis in progress, and its closing has to clear
  // both.
  EXPECT_EQ(g_gui_nIsOnDiagnose, 1);
  dialog->close();
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  EXPECT_EQ(g_gui_nIsOnDiagnose, 0);
  // A new request makes a new dialog; the closed one goes.
  window_->RemoteDiagnoseDialog();
  EXPECT_NE(window_->remoteDiagnose, dialog.data());
  // Runs the deferred deletion of the first dialog, after which its QPointer turns null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
  window_->remoteDiagnose->close();
  delete window_->remoteDiagnose;
}

// The texts a user reads on the dialog: its title, captions and buttons.
QStringList textsOf(QWidget* dialog) {
  // The title comes first; the language-file test relies on this and replaces entry 0 when it
  // expects another title.
  QStringList texts = {dialog->windowTitle()};
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();  // the status line is empty until a start
  }
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) texts << button->text();
  return texts;
}

// lang.dat edited, cut, replaced or removed while the service runs, between
// two openings of the remote diagnosis: the dialog shows the texts of the
// start, those of the tray menu, never "0" or an empty caption, until the
// file is whole and readable again; then its texts are taken.
TEST_F(MainWindowTest, TheDiagnosisDialogShowsWholeTextsWhateverLangDatBecomes) {
  const QString path = root_.configDir() + "/lang.dat";
  const QByteArray shipped = tessaly::test::shippedLang();
  // Writes a separate file and renames it over the old one, so that a reader finds either the
  // former contents or the complete new ones, not a half-written file.
  auto write = [&](const QByteArray& bytes) {
    QFile file(path + ".new");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
  };
  QByteArray withoutItsTexts = shipped;
  for (int id = 593; id <= 600; ++id)
    withoutItsTexts = tessaly::test::langWithLine(withoutItsTexts, id, "ENG", QByteArray());
  struct Change {
    const char* what;
    std::function<void()> make;
    QString title;  // the title the dialog shows afterwards
  };
  const QString start = GetLocalStr(593);
  // The order matters: each change meets what the previous one left in memory. The damaged files
  // come first and must keep the start's title, the whole edited file then brings the new title,
  // and the last cut must keep that one, not fall back to the start's.
  const Change changes[] = {
      {"the dialog's texts removed", [&] { write(withoutItsTexts); }, start},
      {"replaced by a copy cut after ten groups", [&] { write(tessaly::test::langCutAfterGroups(shipped, 10)); },
       start},
      {"emptied", [&] { write(QByteArray()); }, start},
      {"removed", [&] { QFile::remove(path); }, start},
      {"whole again, its title edited",
       [&] { write(tessaly::test::langWithEnglish(shipped, 593, "Diagnosis by mail")); }, "Diagnosis by mail"},
      {"the edited file cut", [&] { write(tessaly::test::langCutAfterGroups(shipped, 10)); }, "Diagnosis by mail"},
  };
  auto open = [&]() -> QPointer<RemoteDiagnose> {
    window_->RemoteDiagnoseDialog();
    return QPointer<RemoteDiagnose>(window_->remoteDiagnose);
  };
  // Closing clears the one-dialog flag, without which the next opening would be refused; deleting
  // makes the next dialog read its texts afresh.
  auto close = [&](QPointer<RemoteDiagnose> dialog) {
    dialog->close();
    delete dialog.data();
  };
  QPointer<RemoteDiagnose> first = open();
  ASSERT_FALSE(first.isNull());
  const QStringList startTexts = textsOf(first);
  // Ties the dialog's title to the tray entry, so both are known to show the same text before the
  // file changes.
  EXPECT_EQ(startTexts[0], window_->remoteDiagnoseAction->text());
  close(first);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    QPointer<RemoteDiagnose> dialog = open();
    ASSERT_FALSE(dialog.isNull());
    // Apart from the title, the expected texts are the start's in each case, since the edited file
    // changes nothing else.
    QStringList expected = startTexts;
    expected[0] = change.title;
    const QStringList texts = textsOf(dialog);
    EXPECT_EQ(texts.join(" | ").toStdString(), expected.join(" | ").toStdString());
    for (const QString& text : texts) EXPECT_FALSE(text.trimmed().isEmpty() || text == "0") << text.toStdString();
    // The tray menu keeps the start's texts.
    EXPECT_EQ(window_->remoteDiagnoseAction->text(), start);
    close(dialog);
  }
}

// The close-window hotkey reaches the service's own dialog directly, through
// its close path (the one-dialog flag clears); no key is sent to the desktop.
TEST_F(MainWindowTest, TheCloseWindowHotkeyClosesTheServicesOwnDialog) {
  SetSignalSlot_PubGui();
  window_->SimulateHotkeyDialog();
  SimulateHotkey* dialog = window_->simulateHotkey;
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  postFromDeviceThread([] { PUB_SS.PostDeviceEvent(DEVICE_EVENT_CLOSE_SERVICE_DIALOG, 0, 0); });
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  // With nothing open it does nothing.
  postFromDeviceThread([] { PUB_SS.PostDeviceEvent(DEVICE_EVENT_CLOSE_SERVICE_DIALOG, 0, 0); });
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  delete dialog;
}

// The start-up window is shown minimised at 0 x 0 and never put on screen:
// no platform window of it is ever visible, not after start-up and not after
// a tool dialog opened, and opening a dialog shows that dialog only (a
// window a page's end hid with the application stays hidden).
TEST_F(MainWindowTest, TheMainWindowStaysOffScreenAndADialogOpensAlone) {
  // Uses the service's own start-up function in place of the fixture's plain constructor, because
  // the minimised showing happens there.
  delete window_;
  GUI_SS = nullptr;
  CreateMainWindow();
  window_ = GUI_SS;
  ASSERT_NE(window_, nullptr);
  QCoreApplication::processEvents();
  // Asks the platform window and not the widget: a widget shown minimised counts as visible for
  // Qt, as the check after QXAPP_Hide() expects. The handle is null as long as no platform window
  // exists.
  auto onScreen = [this] { return window_->windowHandle() != nullptr && window_->windowHandle()->isVisible(); };
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_FALSE(onScreen()) << "the main window was put on screen at start-up";

  // Stands for any other window of the application; it shows whether opening a dialog brings back
  // more than the dialog.
  QWidget leftOver;  // a window shown before a page's end hid the application
  leftOver.resize(100, 100);
  leftOver.show();
  QXAPP_Hide();
  ASSERT_FALSE(leftOver.isVisible());
  EXPECT_TRUE(window_->isVisible()) << "hiding the application hid the unseen main window";

  window_->SimulateHotkeyDialog();
  SimulateHotkey* dialog = window_->simulateHotkey;
  ASSERT_NE(dialog, nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), dialog);
  EXPECT_FALSE(leftOver.isVisible()) << "opening a dialog showed a window hidden with the application";
  EXPECT_FALSE(onScreen()) << "opening a dialog put the main window on screen";
  EXPECT_TRUE(window_->isMinimized());

  // Refused while it is open, the request brings the open dialog back.
  QXAPP_Hide();
  ASSERT_FALSE(dialog->isVisible());
  window_->SimulateHotkeyDialog();
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->simulateHotkey, dialog);
  EXPECT_TRUE(dialog->isVisible()) << "the open dialog stayed hidden while it holds the one-dialog flag";
  EXPECT_FALSE(onScreen());
  dialog->close();
  delete dialog;
}

// The screen-resolution tip that a board's remote control asks for stays 3 s
// (the stay is given in seconds), then fades in 100 steps of 20 ms and hides.
TEST_F(MainWindowTest, TheResolutionTipStaysThreeSecondsThenFadesAway) {
  tessaly::platform::installScreenResolution(std::make_unique<tessaly::platform::VirtualScreenResolution>(
      std::vector<std::pair<int, int>>{{1280, 1024}, {1024, 768}}, std::make_pair(1280, 1024)));
  RouteDeviceEvent(DEVICE_EVENT_SET_RESOLUTION, 1024, 768);
  tessaly::platform::installScreenResolution(nullptr);
  QPointer<TipsWidget> tip = window_->tipsWidget;
  ASSERT_FALSE(tip.isNull());
  EXPECT_TRUE(tip->isVisible());
  EXPECT_EQ(tip->message(), QString::fromUtf8("The screen resolution was changed to 1024\u00A0×\u00A0768"));
  auto* stay = tip->findChild<QTimer*>("stayTimer");
  auto* fade = tip->findChild<QTimer*>("fadeTimer");
  ASSERT_NE(stay, nullptr);
  ASSERT_NE(fade, nullptr);
  ASSERT_TRUE(stay->isActive());
  EXPECT_EQ(stay->interval(), 3000);
  // The clock reaches 3 s: the stay ends and the fade runs its course.
  QMetaObject::invokeMethod(tip, "SlotTimerStayOut");
  EXPECT_FALSE(stay->isActive());
  ASSERT_TRUE(fade->isActive());
  EXPECT_EQ(fade->interval(), 20);
  // The tip must still be there after 99 steps and gone after the 100th. At 20 ms a step the fade
  // takes 2 s.
  for (int step = 0; step < 99; ++step) QMetaObject::invokeMethod(tip, "SlotTimerCloseOut");
  EXPECT_TRUE(tip->isVisible());
  QMetaObject::invokeMethod(tip, "SlotTimerCloseOut");
  EXPECT_FALSE(tip->isVisible());
  EXPECT_FALSE(fade->isActive());
}

TEST_F(MainWindowTest, CreateClassInstanceMakesTheWindowOnceAndAHiddenSimulationDialog) {
  // Start-up is tried with no window at all, so the one made by the fixture has to go first.
  delete window_;
  GUI_SS = nullptr;
  CreateClassInstance();
  ASSERT_NE(GUI_SS, nullptr);
  window_ = GUI_SS;
  EXPECT_EQ(window_->maximumSize(), QSize(0, 0));
  ASSERT_NE(window_->simulateHotkey, nullptr);
  EXPECT_FALSE(window_->simulateHotkey->isVisible());
  SimulateHotkey* firstDialog = window_->simulateHotkey;
  // A second call must keep the existing window but makes another simulation dialog. The first
  // dialog is not freed by that, so the test deletes both.
  CreateClassInstance();
  EXPECT_EQ(GUI_SS, window_);
  EXPECT_NE(window_->simulateHotkey, firstDialog);
  delete firstDialog;
  delete window_->simulateHotkey;
}

}  // namespace
