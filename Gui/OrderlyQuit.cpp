// The quit entry of the tray menu: the one orderly way out of the service.
// It saves what may have changed while the service ran, stops the service
// threads in a fixed order, writes the connection, screen and composite-board
// keys back, closes every open box and dialog before the shared message boxes
// are freed, ends the process-wide services in order (TUIO server, desktop
// input), closes the debug logs for good and leaves the event loop.
// Everything runs on the GUI thread; the stop steps block it.
//
// When the process ends inside the event loop without this quit (the X
// server went away), an exit handler armed for the event loop's run takes
// the same steps but those of the widgets: threads stopped, settings saved,
// a log line, the logs closed.
//
// The quit may run inside a modal box's own event loop (SIGTERM while the
// about box is open): the boxes are closed first, and code that returns from
// such a loop after the quit finds the logs ended (DebugLogEnded) and writes
// nothing.

#include <QCoreApplication>
#include <QMessageBox>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "qtuio/QTuioServer.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/DialogKit/DialogPhase.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Platform/DesktopInput.h"
#include "Platform/Launcher.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGroups.h"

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

namespace {

// Armed while the event loop runs: an exit from inside it that no quit came
// before takes the quit's stop steps in the exit handler.
std::atomic<bool> g_exitQuitArmed{false};

// The quit's steps that need no display, in order: what the user may have
// changed saved, the service threads stopped, the process-wide outputs ended,
// the settings written back. Returns whether the settings file was saved.
bool StopServicesAndSave() {
  // The dialogs the quit closes below would connect the boards again.
  EndDeviceActivityForQuit();
  // A program run for a dialog (the mail program) would hold the peers'
  // worker, whose end the quit waits for, or outlive the service: it ends
  // now, and none starts from here (one queued behind another call).
  tessaly::platform::endProgramsForQuit();
  if (GUI_SS != nullptr && GUI_SS->setCapSen != nullptr) GUI_SS->setCapSen->SaveParam(g_nCapSenValue.load());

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

  // No exchange with the RF dongle starts from here: a board behind it that
  // leaves below would probe it again, and the process could end inside
  // that frame.
  g_cWireless.EndForQuit();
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
  tessaly::platform::releasePressedDesktopInput();
  tessaly::platform::shutdownDesktopInput();

  LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Save config start");
  char commPcbFile[400];
  char pcbDesignFile[400];
  snprintf(commPcbFile, sizeof commPcbFile, "%s/commpcb.dat", g_szConfigPath);
  snprintf(pcbDesignFile, sizeof pcbDesignFile, "%s/pcbdesign.dat", g_szConfigPath);

  // Every dialog's phase ends here, also one whose end was left to the peers'
  // worker (which the quit may abandon): no one-dialog flag stays taken and
  // no setting held for a phase is written as held.
  DialogPhase::endAll();
  // A failed save is logged by the store; it is never reported as done.
  const bool saved = SaveQuitSettings(configFile);
  SaveCommPcbToFile(commPcbFile);
  SavePcbDesignToFile(pcbDesignFile);
  return saved;
}

// Qt's X platform ends the process with exit(1) from inside the event loop
// when the connection to the X server breaks. Without the quit, the threads
// would still run into the static destructors (a joinable thread object
// aborts the process there) and what clients changed would be lost.
void QuitOnExitInsideTheEventLoop() {
  if (!g_exitQuitArmed.exchange(false)) return;
  LogToDebugFile(DBG_GUI, "DealWithQuit", 3, "exit inside the event loop (the display is gone): quitting in order");
  const bool saved = StopServicesAndSave();
  QXUSB_Close();
  QXHID_Close();
  if (saved) LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Quit app OK!!!");
  EndDebugLog();
}

}  // namespace

void ArmQuitOnExit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(QuitOnExitInsideTheEventLoop); });
  g_exitQuitArmed.store(true);
}

void DisarmQuitOnExit() { g_exitQuitArmed.store(false); }

void MainWindow::DealWithQuit() {
  // The quit begins here: no exchange with a board and no answer to the
  // client application from now on, not even while the window hides.
  EndDeviceActivityForQuit();
  DisarmQuitOnExit();
  hide();
  const bool saved = StopServicesAndSave();

  // A box in its own exec() returns from it once the quit is done; none is
  // freed while shown.
  CloseServiceDialogs();
  Gui_FreeMemory();
  if (saved) LogToDebugFile(DBG_GUI, "DealWithQuit", 6, "Quit app OK!!!");
  EndDebugLog();
  QCoreApplication::quit();
  if (trayIcon != nullptr) trayIcon->setVisible(false);
}
