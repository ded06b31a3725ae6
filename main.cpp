// Start-up of the service. Every step is some module's operation; what this
// file fixes is their order, which steps may end start-up, and the exit
// codes: -1 when no configuration folder can be set up or the shipped
// configuration belongs to another driver version, 0 when another instance
// runs, else what the event loop returns.
//
// The single-instance check comes first, before any log line or folder
// change: a second start (in the same application folder, too) must leave
// the running instance's logs and settings untouched.
//
// SIGTERM, SIGINT, SIGHUP and SIGQUIT take the same way out as the tray menu's
// Quit, so that a service stopped by the session, by a terminal or by its
// terminal closing still saves its settings, releases what it pressed on the
// desktop and stops its threads in order; SIGINT, SIGHUP and SIGQUIT only
// when the service was not started with them ignored (nohup, a script's
// background job), which they then stay. They are caught from the first
// line of main on, before anything has made a file of the run (a private
// settings copy, a lock). Before the main window exists they end start-up
// at the next step or at the box that waits (nothing has run whose settings
// would need saving): the logs are closed and the exit code is 0.

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Base/ProcessStart.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/NfcLink.h"
#include "Com/AppControl.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/AboutFile.h"
#include "Gui/ClassInstance.h"
#include "Gui/Diagnose/LogPackage.h"
#include "Gui/DialogKit/FieldWheel.h"
#include "Gui/DialogKit/WindowPlacement.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/ConfigFolders.h"
#include "Settings/FrameHotkeyFile.h"
#include "Settings/Localisation.h"
#include "Settings/SingleInstance.h"
#include "Settings/SingleKeySettings.h"

namespace {

// The event loop's side of the termination signals: the signal is turned
// into an event of the GUI thread, which runs the tray menu's quit there
// (settings saved, threads stopped, logs closed, loop left), or, while a
// start-up box waits, ends the box's loop.
void QuitOnTerminationSignals(QApplication& app) {
  const int fd = tessaly::process::QuitSignalFd();
  if (fd < 0) {
    LogToDebugFile(DBG_GUI, "main", 3, "no socket pair: a termination signal is seen between start-up steps only");
    return;
  }
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    tessaly::process::DrainQuitSignalFd();
    LogToDebugFile(DBG_GUI, "main", 6, "termination signal: quitting");
    if (GUI_SS != nullptr) {
      GUI_SS->DealWithQuit();
    } else {
      // Only a start-up box runs an event loop before the main window: it
      // returns, and start-up ends after it.
      app.quit();
    }
  });
}

// Whether a termination signal has come by the start-up step named: start-up
// then ends there. A test may hold the start at the step
// (tessaly::process::HoldForTestAt) to send its signal there.
bool QuitBefore(const char* step) {
  tessaly::process::HoldForTestAt(step);
  return tessaly::process::QuitSignalled();
}

// The end of a start-up that a termination signal stopped before the main
// window: nothing was changed, so nothing is saved.
int QuitDuringStartUp() {
  LogToDebugFile(DBG_GUI, "main", 3, "termination signal during start-up: quitting before the main window");
  EndDebugLog();
  return 0;
}

// Qt's own messages take the one way to the standard error: one that cannot
// be delivered is dropped, and never holds up the thread that wrote it.
void QtMessageToStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  TellOnStandardError("%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

// Tells the user that debug logging is on; start-up goes on once the box is
// closed.
void ShowDebugNotice() {
  GetLocalStr(671);
  const QString title = g_gLocalStr;
  GetLocalStr(651);
  const QString text = QString("") + g_gLocalStr;
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
  box.exec();
}

// 1 when another instance runs (its warning shown), else 0 with the lock
// held. Runs before anything writes: the warning's texts come from the
// configuration folder as it is, read only, and the folder globals are reset
// for the start-up steps that set them up.
int AnotherInstanceRuns() {
  char folder[400] = {0};
  if (Pub_GetUserDataPath(folder) != 1 || !QFileInfo::exists(QString::fromLocal8Bit(folder) + "/lang.dat")) {
    snprintf(folder, sizeof folder, "%s/Config", g_szRootDir);
  }
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", folder);
  char settings[400] = {0};
  snprintf(settings, sizeof settings, "%s/serverconfig.dat", g_szConfigPath);
  const int language = GetConfigValue("LANGUAGE/Langtype", settings);
  g_nLangtype = language == CONFIG_KEY_MISSING ? 1 : language;
  g_nLanguage = g_nLangtype;
  if (g_nLanguage == 0) SetLanguage();
  GetLangInfo();
  QuitBefore("instance");
  const int running = check_app_run();
  g_szConfigPath[0] = '\0';
  return running;
}

// Widgets only: without this, the X platform loads the OpenGL stack (most of
// the service's memory) for nothing. A user's own choice stays.
void NoOpenGl() {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else, the GUI library included: from the first line of
  // the service's own a termination signal takes the orderly way out, and
  // a write nobody receives fails instead of ending the process. (The
  // standard descriptors were opened before any static object was made.)
  tessaly::process::CatchBrokenPipes();
  tessaly::process::CatchQuitSignals();
  qInstallMessageHandler(QtMessageToStandardError);
  if (QuitBefore("start")) return QuitDuringStartUp();
  NoOpenGl();
  SettleRuntimeFolder();
  QApplication app(argc, argv);
  // The service lives in the tray: closing its last dialog must not end it.
  app.setQuitOnLastWindowClosed(false);
  // Before the first window: a field of any window takes the wheel only
  // while the user has given it the focus.
  InstallFieldWheelRule(app);
  // Every framed window is kept inside the desktop when the screens change.
  InstallWindowsFollowScreens(app);

  // Before the first box: a signal while one waits ends it.
  QuitOnTerminationSignals(app);
  // Before the first file of the run (a settings copy, a lock, a log).
  tessaly::process::StartRunsItsSteps();
  if (QuitBefore("application")) return QuitDuringStartUp();
  InstallSettingsHooks();
  GetAppRootDir();
  if (AnotherInstanceRuns()) return 0;
  if (QuitBefore("folders")) return QuitDuringStartUp();
  CreateConfigFile();
  if (SetConfigDirPath() != 0) return -1;
  GuiInit();
  GetLangInfo();
  if (QuitBefore("settings")) return QuitDuringStartUp();
  const int settingsRead = ReadCfgValue();
  if (QuitBefore("settings read")) return QuitDuringStartUp();
  if (settingsRead == -1) return -1;
  RemoveLeftoversOfKilledRuns(LogPackageFolders(), {kLogPackageFolderPrefix});
  // A refused working folder is told in its own box: the shipped folder the
  // run uses in its place is no folder its settings are saved to (what the
  // last quits kept is told by the next start that meets a folder).
  if (!WarnWhenWorkingFolderRefused()) WarnWhenSettingsCannotBeKept(QString::fromLocal8Bit(g_szConfigPath));
  if (tessaly::process::QuitSignalled()) return QuitDuringStartUp();
  AboutDatToLog();
  ReadCommPcbDat();
  ReadPcbDesignDat();
  if (g_nDebugLevel > 0) ShowDebugNotice();
  ReadIRUSBDat();
  // From here on no start-up box runs an event loop of its own: a signal is
  // handled by the main loop, once the window that quits in order exists.
  if (QuitBefore("main window")) return QuitDuringStartUp();
  MainInit();

  CreateMainWindow();
  SetSignalSlot_PubGui();

  // The HID boards are found through the scan's family table.
  HID_RegisterScan();
  // An NFC module the serial scan finds is served by its own thread.
  NFCCOM_Install();
  DeviceScan_Start();
  StartSocketThread();
  g_gui_nIsSanning = 1;
  QXAPP_Hide();
  QXHID_Open();
  QXUSB_Open();
  ApplyStyleSheet(app);
  LogToDebugFile(DBG_GUI, "main", 6, "start-up done, entering the event loop");

  // A signal that came since the main window was made is read by the loop.
  QuitBefore("event loop");
  ArmQuitOnExit();
  const int code = app.exec();
  DisarmQuitOnExit();
  // The quit has saved and ended the logs; the device monitors still run and
  // must end before the process does.
  QXUSB_Close();
  QXHID_Close();
  EndDebugLog();
  return code;
}
