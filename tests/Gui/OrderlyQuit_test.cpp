// The quit entry: the keys it writes back to serverconfig.dat, the stop steps
// in their order, the shared message boxes released, and a quit that always
// completes (no board, boards of type 11, a registry that changes under the
// lookup).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTextCodec>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/DeviceGlobals.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Platform/Launcher.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "support/ConnectLimit.h"
#include "support/GuiTestSupport.h"
#include "support/QuitUndone.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::test::ensureApplication;
using tessaly::test::TempAppRoot;

namespace {

// Long waits (the 2500 ms for board threads) are only counted; the short
// polling steps of the stop loops really sleep.
std::atomic<int> g_sleptMs{0};
void recordSleep(int ms) {
  g_sleptMs += ms;
  if (ms < 100) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class OrderlyQuitTest : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  void SetUp() override {
    ensureApplication();
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    root_.writeFile("Config/serverconfig.dat",
                    "[LANGUAGE]\nLangtype=7\n[CAPPARAM]\nsensivityvalue=5\n[COMMON]\nversion=keep\n");
    g_sleptMs = 0;
    tessaly::setSleepForTesting(recordSleep);

    g_nLanguage = 3;
    g_nLangtype = 3;  // chosen, not the system's
    g_gui_nSaveLangFlag = 0;
    g_stPreConInfo = tagPreConInfo{4, 115200, 8, 2};
    g_nEnableMT = 0;
    memset(g_stBoardScr, 0, sizeof g_stBoardScr);
    snprintf(g_stBoardScr[0].SN, sizeof g_stBoardScr[0].SN, "%s", "MAIN-01");
    g_stBoardScr[0].position = 1;
    // A serial that fills its field without a terminator.
    memset(g_stBoardScr[1].SN, 'S', sizeof g_stBoardScr[1].SN);
    g_stBoardScr[1].position = 2;
    g_nDualMode = 2;
    for (int i = 0; i < 8; i++) g_afEM2IRPosRate[i] = 0.5f * static_cast<float>(i) - 1.0f;
    memset(&g_stNewEMIRBrdInfo, 0, sizeof g_stNewEMIRBrdInfo);
    snprintf(g_stNewEMIRBrdInfo.acSubType, sizeof g_stNewEMIRBrdInfo.acSubType, "%s", "EMIR-B");
    snprintf(g_stNewEMIRBrdInfo.serialnum, sizeof g_stNewEMIRBrdInfo.serialnum, "%s", "SN123");
    memset(g_stNewEMIRBrdInfo.bomno, 'B', sizeof g_stNewEMIRBrdInfo.bomno);
    g_stNewEMIRBrdInfo.expresskey = 12;
    g_stNewEMIRBrdInfo.nLeftHotkeyNum = 5;
    g_stNewEMIRBrdInfo.nRightHotkeyNum = 6;
    g_stNewEMIRBrdInfo.nBottomHotkeyNum = 7;
    g_stNewEMIRBrdInfo.hotkeywidth = 300;
    g_stNewEMIRBrdInfo.hotkeyheight = 400;
    g_stNewEMIRBrdInfo.hotkeyinterval = 50;
    g_gui_nIsSanning = 1;
    g_gui_nWindowOpened = 0;

    g_gui_updateMsgBox = new QMessageBox();
    g_gui_aboutMsgBox = new QMessageBox();
    g_gui_warningBox = new QMessageBox();
    GUI_SS = new DizuDavidComm;
  }
  void TearDown() override {
    for (int comNo : added_) {
      while (g_cPool.GetSeq(comNo) >= 0) g_cPool.RemoveFromPool(comNo);
    }
    g_cPool.m_nTotalNum = 0;
    delete GUI_SS;
    GUI_SS = nullptr;
    tessaly::setSleepForTesting(nullptr);
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
    // The shared boxes the quit did not free, as before any start-up made them.
    Gui_FreeMemory();
    // The next test is a new run.
    tessaly::test::undoQuitForTheNextTests();
  }
  void addBoard(int comNo, int boardType) {
    tagConnectInfo c{};
    c.comNo = comNo;
    c.boardType = boardType;
    ASSERT_EQ(g_cPool.AddToPool(c, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    added_.push_back(comNo);
  }
  // Quits the way the service does: from inside the running event loop, which
  // the quit must end (a guard ends it otherwise and fails the test).
  void quitFromEventLoop() {
    bool timedOut = false;
    QTimer::singleShot(0, GUI_SS, [] { GUI_SS->DealWithQuit(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
      timedOut = true;
      QCoreApplication::quit();
    });
    guard.start(10000);
    QCoreApplication::exec();
    EXPECT_FALSE(timedOut) << "the quit did not end the event loop";
  }
  QString log() const { return QString::fromUtf8(root_.readFile("log/debug_gui.txt")); }

  TempAppRoot root_;
  std::vector<int> added_;
  // The language and settings the quit writes, as they were before.
  tessaly::test::SettingsScope settings_;
  tessaly::test::LanguageScope language_;
};

TEST_F(OrderlyQuitTest, WritesTheQuitKeysAndReleasesEverything) {
  StartSocketThreadOnPort(0);
  for (int i = 0; i < 200 && GetSocketListenPort() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(GetSocketListenPort(), 0);
  g_sleptMs = 0;
  quitFromEventLoop();

  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  cfg.setIniCodec(QTextCodec::codecForName("System"));
  EXPECT_EQ(cfg.value("LANGUAGE/Langtype").toInt(), 7);  // language kept: save flag 0
  EXPECT_EQ(cfg.value("CONNECTION/port").toInt(), 4);
  EXPECT_EQ(cfg.value("CONNECTION/baud").toInt(), 115200);
  EXPECT_EQ(cfg.value("CONNECTION/boardType").toInt(), 8);
  EXPECT_EQ(cfg.value("CONNECTION/conntype").toInt(), 2);
  EXPECT_EQ(cfg.value("COMMON/enableMT").toInt(), 0);
  EXPECT_EQ(cfg.value("COMMON/DUAL").toInt(), 2);
  EXPECT_EQ(cfg.value("COMMON/version").toString(), "keep");
  EXPECT_EQ(cfg.value("BoardScreen1/SN").toString(), "MAIN-01");
  EXPECT_EQ(cfg.value("BoardScreen1/position").toInt(), 1);
  EXPECT_EQ(cfg.value("BoardScreen2/SN").toString(), QString(int(sizeof g_stBoardScr[1].SN), 'S'));
  EXPECT_EQ(cfg.value("BoardScreen2/position").toInt(), 2);
  for (int i = 0; i < 8; i++) {
    EXPECT_DOUBLE_EQ(cfg.value(QString("EMIRPARAM/posrate%1").arg(i)).toDouble(), 0.5 * i - 1.0) << i;
  }
  EXPECT_EQ(cfg.value("EMIRPARAM/subtype").toString(), "EMIR-B");
  EXPECT_EQ(cfg.value("EMIRPARAM/serialnum").toString(), "SN123");
  EXPECT_EQ(cfg.value("EMIRPARAM/bomno").toString(), QString(int(sizeof g_stNewEMIRBrdInfo.bomno), 'B'));
  EXPECT_EQ(cfg.value("EMIRPARAM/expresskey").toInt(), 12);
  EXPECT_EQ(cfg.value("EMIRPARAM/lefthotkeynum").toInt(), 5);
  EXPECT_EQ(cfg.value("EMIRPARAM/righthotkeynum").toInt(), 6);
  EXPECT_EQ(cfg.value("EMIRPARAM/bottomhotkeynum").toInt(), 7);
  EXPECT_EQ(cfg.value("EMIRPARAM/hotkeywidth").toInt(), 300);
  EXPECT_EQ(cfg.value("EMIRPARAM/hotkeyheight").toInt(), 400);
  EXPECT_EQ(cfg.value("EMIRPARAM/hotkeyinterval").toInt(), 50);
  // The capacitive dialog was never opened: its key is untouched.
  EXPECT_EQ(cfg.value("CAPPARAM/sensivityvalue").toInt(), 5);
  EXPECT_FALSE(cfg.contains("PointInfo0/px0"));

  EXPECT_EQ(g_gui_updateMsgBox, nullptr);
  EXPECT_EQ(g_gui_aboutMsgBox, nullptr);
  EXPECT_EQ(g_gui_warningBox, nullptr);
  EXPECT_EQ(g_gui_nIsSanning.load(), 0);
  EXPECT_FALSE(GUI_SS->trayIcon->isVisible());
  EXPECT_EQ(GetSocketListenPort(), 0) << "the local TCP service still listens";
  EXPECT_TRUE(g_cWireless.Quitting()) << "the RF dongle still takes exchanges after the quit";
  // No board: no 2500 ms wait for board threads.
  EXPECT_LT(g_sleptMs.load(), 2500);

  const QString text = log();
  const QStringList steps = {"Quit app.  EndSocketThread().....", "DeviceScan_Stop().....", "Threads_Stop().....",
                             "Save config start", "Quit app OK!!!"};
  int at = 0;
  for (const QString& step : steps) {
    const int found = text.indexOf(step, at);
    EXPECT_GE(found, 0) << step.toStdString();
    if (found >= 0) at = found;
  }
}

TEST_F(OrderlyQuitTest, SavesTheLanguageWhenAsked) {
  g_gui_nSaveLangFlag = 1;
  quitFromEventLoop();
  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  EXPECT_EQ(cfg.value("LANGUAGE/Langtype").toInt(), 3);
}

// A language the system chose is not pinned: the quit writes the 0 back.
TEST_F(OrderlyQuitTest, KeepsTheSystemsChoiceOfLanguageOpen) {
  g_gui_nSaveLangFlag = 1;
  g_nLangtype = 0;
  quitFromEventLoop();
  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  EXPECT_EQ(cfg.value("LANGUAGE/Langtype").toInt(), 0);
}

TEST_F(OrderlyQuitTest, BoardsOfType11GetTheirCalibrationSetsWritten) {
  addBoard(601, 11);
  addBoard(602, 11);
  addBoard(603, 8);
  g_pCalibratePoints[0][0] = tagPoint{1234, 4321};
  quitFromEventLoop();
  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  EXPECT_EQ(cfg.value("PointInfo0/px0").toInt(), 1234);
  EXPECT_EQ(cfg.value("PointInfo0/py0").toInt(), 4321);
  EXPECT_EQ(log().count("server.dat file full path"), 2);  // once per type-11 board
  EXPECT_GE(g_sleptMs.load(), 2500);                               // board threads were asked to stop
  EXPECT_EQ(cfg.value("CONNECTION/port").toInt(), 4);
}

TEST_F(OrderlyQuitTest, RegistryChangingUnderTheLookupStillCompletesTheQuit) {
  g_cPool.m_nTotalNum = 2;  // the count says two boards, no slot holds one
  quitFromEventLoop();
  g_cPool.m_nTotalNum = 0;
  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  EXPECT_EQ(cfg.value("CONNECTION/port").toInt(), 4);
  EXPECT_EQ(g_gui_warningBox, nullptr);
  EXPECT_EQ(g_gui_nIsSanning.load(), 0);
  const QString text = log();
  EXPECT_EQ(text.count("GetValidSeq failed, return -1"), 2);
  EXPECT_TRUE(text.contains("[DealWithQuit()]repeated 1 more time: GetValidSeq failed, return -1\n"));
  EXPECT_TRUE(text.contains("Quit app OK!!!"));
}

}  // namespace

namespace {

class OrderlyQuitWithBoxesTest : public OrderlyQuitTest {};

// SIGTERM (or the tray) while the about box is open: the quit runs inside the
// box's own event loop. The box is closed before it is freed, nothing reads it
// afterwards, and the run's log stays whole: no line after the quit's last one
// reopens (and so empties) it.
TEST_F(OrderlyQuitWithBoxesTest, QuitInsideTheAboutBoxLeavesTheLogWhole) {
  g_nDebugLevel = 8;
  LogToDebugFile(DBG_GUI, "main", 6, "a line from start-up");
  bool quitRan = false;
  QTimer::singleShot(50, GUI_SS, [&quitRan] {
    quitRan = QApplication::activeModalWidget() == g_gui_aboutMsgBox;
    GUI_SS->DealWithQuit();
  });
  GUI_SS->About();
  ASSERT_TRUE(quitRan) << "the quit did not run while the about box was open";
  EXPECT_EQ(g_gui_aboutMsgBox, nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The run's lines are all there, and after the quit's last line only the
  // counts of repeated lines that the final close writes.
  const QString text = log();
  EXPECT_TRUE(text.contains("[main()]a line from start-up\n"));
  const QStringList after = text.section("[DealWithQuit()]Quit app OK!!!\n", 1).split('\n', Qt::SkipEmptyParts);
  ASSERT_TRUE(text.contains("[DealWithQuit()]Quit app OK!!!\n"));
  for (const QString& line : after) EXPECT_TRUE(line.contains("()]repeated ")) << line.toStdString();
}

// A dialog the service shows (not modal) is closed by the quit too, through
// its own close path.
TEST_F(OrderlyQuitWithBoxesTest, QuitClosesAnOpenToolDialog) {
  GUI_SS->SimulateHotkeyDialog();
  ASSERT_NE(GUI_SS->simulateHotkey, nullptr);
  ASSERT_TRUE(GUI_SS->simulateHotkey->isVisible());
  quitFromEventLoop();
  EXPECT_FALSE(GUI_SS->simulateHotkey->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  delete GUI_SS->simulateHotkey;
}

// A tool dialog that took the boards away gives them back on its close, by
// starting the scan and the local TCP service again: not when the quit closes
// it, after the quit's stops. The quit ends its phase: the one-dialog flag
// free and the connect limit back.
TEST_F(OrderlyQuitWithBoxesTest, ADialogClosedByTheQuitStartsNoScan) {
  const int savedNeedConnect = g_gui_nNeedConnect, savedPort = g_nSocketPort, savedLimit = g_nTotalConnectNum;
  g_gui_nNeedConnect = 1;
  g_nSocketPort = 0;  // were it started, on a port of its own
  g_nTotalConnectNum = 2;
  GUI_SS->pktLossTestAction->trigger();
  PktLossTestDlg* dialog = GUI_SS->pktLossTest;
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(tessaly::test::waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }))
      << "the dialog never held the boards";
  quitFromEventLoop();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0) << "the scan was started again";
  EXPECT_EQ(GetSocketListenPort(), 0) << "the local TCP service was started again";
  EXPECT_EQ(g_gui_nIsSanning.load(), 0);
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  EXPECT_EQ(g_nTotalConnectNum, 2);
  // A step that would restart them after the quit (a capture's start still
  // on the worker) starts nothing either.
  ResumeDeviceActivity("ADialogClosedByTheQuitStartsNoScan");
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0);
  EXPECT_EQ(GetSocketListenPort(), 0);
  EXPECT_EQ(g_gui_nIsSanning.load(), 0);
  DeviceScan_Stop();
  EndSocketThread();
  g_gui_nNeedConnect = savedNeedConnect;
  g_nSocketPort = savedPort;
  g_nTotalConnectNum = savedLimit;
}

// Once the capacitive sensitivity widget has been opened (and closed) in
// this run, the quit stores the board's current value through it, also after
// a Save that left the key alone.
TEST_F(OrderlyQuitTest, QuitStoresTheBoardsSensitivityOnceTheWidgetWasOpened) {
  GUI_SS->DealWithCapSen();
  ASSERT_NE(GUI_SS->setCapSen, nullptr);
  GUI_SS->setCapSen->close();
  const int saved = g_nCapSenValue.load();
  g_nCapSenValue = 42;
  quitFromEventLoop();
  g_nCapSenValue = saved;
  QSettings cfg(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
  EXPECT_EQ(cfg.value("CAPPARAM/sensivityvalue").toInt(), 42);
  delete GUI_SS->setCapSen;
}

// A settings file that cannot be written: the quit says so at level 3
// instead of reporting success.
TEST_F(OrderlyQuitTest, AFailedSettingsSaveIsLoggedNotReportedAsSuccess) {
  const QString file = root_.configDir() + "/serverconfig.dat";
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));  // a folder where the file should be
  quitFromEventLoop();
  const QString text = log();
  EXPECT_FALSE(text.contains("Quit app OK!!!"));
  EXPECT_TRUE(text.contains(QString("[SaveQuitSettings()]saving %1 failed: it is a directory").arg(file)))
      << text.toStdString();
}

}  // namespace
