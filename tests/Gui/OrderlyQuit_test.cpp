// The quit entry: the keys it writes back to serverconfig.dat, the stop steps
// in their order, the shared message boxes released, and a quit that always
// completes (no board, boards of type 11, a registry that changes under the
// lookup).

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTextCodec>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Base/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Gui/MainWindow.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"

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
  void SetUp() override {
    ensureApplication();
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    root_.writeFile("Config/serverconfig.dat",
                    "[LANGUAGE]\nLangtype=7\n[CAPPARAM]\nsensivityvalue=5\n[COMMON]\nversion=keep\n");
    g_sleptMs = 0;
    tessaly::setSleepForTesting(recordSleep);

    g_nLanguage = 3;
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
  EXPECT_TRUE(text.contains("Quit app OK!!!"));
}

}  // namespace
