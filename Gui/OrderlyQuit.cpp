// The quit entry of the tray menu: the one orderly way out of the service.
// It saves what may have changed while the service ran, stops the service
// threads in a fixed order, writes the connection, screen and composite-board
// keys back, closes every open box and dialog before the shared message boxes
// are freed, ends the process-wide services in order (TUIO server, desktop
// input), closes the debug logs for good and leaves the event loop.
// Everything runs on the GUI thread; the stop steps block it.
//
// The quit may run inside a modal box's own event loop (SIGTERM while the
// about box is open): the boxes are closed first, and code that returns from
// such a loop after the quit finds the logs ended (DebugLogEnded) and writes
// nothing.

#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTextCodec>
#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/DeviceGlobals.h"
#include "qtuio/QTuioServer.h"
#include "Base/GuiGlobals.h"
#include "Base/SettingsGlobals.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/MainWindow.h"
#include "Platform/DesktopInput.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsGroups.h"

namespace {

// Text fields of settings records may fill their buffer without a
// terminator: never read past the field.
template <size_t N>
QString fieldText(const char (&field)[N]) {
  return QString::fromLocal8Bit(field, static_cast<int>(strnlen(field, N)));
}

void writeQuitKeys(QSettings& s) {
  if (g_gui_nSaveLangFlag == 1) s.setValue("LANGUAGE/Langtype", g_nLanguage);
  s.setValue("CONNECTION/boardType", g_stPreConInfo.boardType);
  s.setValue("CONNECTION/conntype", g_stPreConInfo.conntype);
  s.setValue("CONNECTION/port", g_stPreConInfo.port);
  s.setValue("CONNECTION/baud", g_stPreConInfo.baud);
  s.setValue("COMMON/enableMT", g_nEnableMT);
  s.setValue("BoardScreen1/SN", fieldText(g_stBoardScr[0].SN));
  s.setValue("BoardScreen1/position", g_stBoardScr[0].position);
  s.setValue("BoardScreen2/SN", fieldText(g_stBoardScr[1].SN));
  s.setValue("BoardScreen2/position", g_stBoardScr[1].position);
  s.setValue("COMMON/DUAL", g_nDualMode);
  for (int i = 0; i < 8; i++) {
    s.setValue(QString("EMIRPARAM/posrate%1").arg(i), static_cast<double>(g_afEM2IRPosRate[i]));
  }
  s.setValue("EMIRPARAM/subtype", fieldText(g_stNewEMIRBrdInfo.acSubType));
  s.setValue("EMIRPARAM/serialnum", fieldText(g_stNewEMIRBrdInfo.serialnum));
  s.setValue("EMIRPARAM/bomno", fieldText(g_stNewEMIRBrdInfo.bomno));
  s.setValue("EMIRPARAM/expresskey", g_stNewEMIRBrdInfo.expresskey);
  s.setValue("EMIRPARAM/lefthotkeynum", g_stNewEMIRBrdInfo.nLeftHotkeyNum);
  s.setValue("EMIRPARAM/righthotkeynum", g_stNewEMIRBrdInfo.nRightHotkeyNum);
  s.setValue("EMIRPARAM/bottomhotkeynum", g_stNewEMIRBrdInfo.nBottomHotkeyNum);
  s.setValue("EMIRPARAM/hotkeywidth", g_stNewEMIRBrdInfo.hotkeywidth);
  s.setValue("EMIRPARAM/hotkeyheight", g_stNewEMIRBrdInfo.hotkeyheight);
  s.setValue("EMIRPARAM/hotkeyinterval", g_stNewEMIRBrdInfo.hotkeyinterval);
}

}  // namespace

void Gui_FreeMemory() {
  if (g_gui_updateMsgBox != nullptr) {
    delete g_gui_updateMsgBox;
    g_gui_updateMsgBox = nullptr;
  }
  if (g_gui_aboutMsgBox != nullptr) {
    delete g_gui_aboutMsgBox;
    g_gui_aboutMsgBox = nullptr;
  }
  if (g_gui_warningBox != nullptr) {
    delete g_gui_warningBox;
    g_gui_warningBox = nullptr;
  }
}

void MainWindow::DealWithQuit() {
  hide();
  if (GUI_SS != nullptr && GUI_SS->setCapSen != nullptr) {
    LogDroppedRequest("DealWithQuit", "the capacitive sensitivity dialog (CAPPARAM/sensivityvalue not saved)");
  }

  char configFile[400];
  snprintf(configFile, sizeof configFile, "%s/serverconfig.dat", g_szConfigPath);

  // A registry that changes under the lookup skips that board: quitting always
  // completes.
  const int total = g_cPool.m_nTotalNum;
  for (int i = 0; i < total; i++) {
    const int seq = g_cPool.GetValidSeq(i);
    if (seq == -1) {
      LogToDebugFile(DBG_GUI, "DealWithQuit", 3, "GetValidSeq failed, return -1");
      continue;
    }
    const int boardType = g_cPool.m_stConnectInfo[seq].boardType;
    LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "  seq:%d, boardtype:%d", seq, boardType);
    if (boardType == BOARD_NEW_EMIR) ChangeCalibrateInfo(configFile);
  }

  LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Quit app.  EndSocketThread().....");
  EndSocketThread();
  LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "DeviceScan_Stop().....");
  DeviceScan_Stop();
  LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Threads_Stop().....");
  Threads_Stop();
  g_gui_nIsSanning = 0;
  // A board whose receive thread did not reach its disconnect in time still
  // holds its pens: release them as a disconnection does, so that no button
  // the service pressed stays down on the desktop after it has gone.
  const int left = g_cPool.m_nTotalNum;
  for (int i = 0; i < left; i++) {
    const int seq = g_cPool.GetValidSeq(i);
    if (seq == -1) continue;
    Pub_PenLeftBoard(g_cPool.m_stConnectInfo[seq].comNo, 0, 0, PENLEFT_DISCONNECTED);
  }
  // No receive thread runs any more: the process-wide outputs they used end
  // here, in this order, and not in static destructors after main returns.
  g_com_clsTuioServer.shutdown();
  tessaly::platform::installDesktopInput(nullptr);

  LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Save config start");
  char commPcbFile[400];
  char pcbDesignFile[400];
  snprintf(commPcbFile, sizeof commPcbFile, "%s/commpcb.dat", g_szConfigPath);
  snprintf(pcbDesignFile, sizeof pcbDesignFile, "%s/pcbdesign.dat", g_szConfigPath);

  SetConfigFileFolderAttr(g_szConfigPath, 0);
  QSettings::Status saved = QSettings::NoError;
  {
    QSettings settings(QString::fromLocal8Bit(configFile), QSettings::IniFormat);
    settings.setIniCodec(QTextCodec::codecForName("System"));
    writeQuitKeys(settings);
    settings.sync();
    saved = settings.status();
  }
  SetConfigFileFolderAttr(g_szConfigPath, 1);
  SaveCommPcbToFile(commPcbFile);
  SavePcbDesignToFile(pcbDesignFile);

  // A box in its own exec() returns from it once the quit is done; none is
  // freed while shown.
  CloseServiceDialogs();
  Gui_FreeMemory();
  if (saved == QSettings::NoError) {
    LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Quit app OK!!!");
  } else {
    LogToDebugFile(DBG_GUI, "DealWithQuit", 3, "saving %s failed (%s): settings of this run are lost", configFile,
                   saved == QSettings::AccessError ? "access error" : "format error");
  }
  EndDebugLog();
  QCoreApplication::quit();
  if (trayIcon != nullptr) trayIcon->setVisible(false);
}
