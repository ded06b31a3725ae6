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
// desktop and stops its threads in order. Before the main window exists
// they end start-up at the box that waits (nothing has run whose settings
// would need saving): the logs are closed and the exit code is 0.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/NfcLink.h"
#include "Com/AppControl.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/AboutFile.h"
#include "Gui/ClassInstance.h"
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

int g_quitPipe[2] = {-1, -1};
// A termination signal came before the main window existed.
bool g_quitDuringStartUp = false;

// The session ending (SIGHUP: the terminal closed, the user logging out) is a
// stop like any other.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onQuitSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here; the event loop does the rest.
  [[maybe_unused]] ssize_t n = write(g_quitPipe[1], &byte, 1);
}

// The signal is turned into an event of the GUI thread, which runs the tray
// menu's quit there: settings saved, threads stopped, logs closed, loop left.
void quitOnTerminationSignals(QApplication& app) {
  // Not inherited by the programs the service starts; a burst of signals
  // never blocks the handler.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_quitPipe) != 0) {
    LogToDebugFile(DBG_GUI, "main", 3, "no socket pair: the termination signals keep their default action");
    return;
  }
  auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte;
    [[maybe_unused]] ssize_t n = read(g_quitPipe[0], &byte, 1);
    LogToDebugFile(DBG_GUI, "main", 6, "termination signal: quitting");
    if (GUI_SS != nullptr) {
      GUI_SS->DealWithQuit();
    } else {
      // Only a start-up box runs an event loop before the main window: it
      // returns, and start-up ends after it.
      g_quitDuringStartUp = true;
      app.quit();
    }
  });
  struct sigaction sa = {};
  sa.sa_handler = onQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kQuitSignals) sigaction(sig, &sa, nullptr);
}

// The end of a start-up that a termination signal stopped at one of its
// boxes.
int QuitDuringStartUp() {
  LogToDebugFile(DBG_GUI, "main", 3, "termination signal during start-up: quitting before the main window");
  EndDebugLog();
  return 0;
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
  NoOpenGl();
  QApplication app(argc, argv);
  // The service lives in the tray: closing its last dialog must not end it.
  app.setQuitOnLastWindowClosed(false);
  // Before the first window: a field of any window takes the wheel only
  // while the user has given it the focus.
  InstallFieldWheelRule(app);
  // Every framed window is kept inside the desktop when the screens change.
  InstallWindowsFollowScreens(app);

  // Before the first box: a signal while one waits takes the orderly way
  // out, not the signal's default action.
  quitOnTerminationSignals(app);
  InstallSettingsHooks();
  GetAppRootDir();
  if (AnotherInstanceRuns()) return 0;
  CreateConfigFile();
  if (SetConfigDirPath() != 0) return -1;
  GuiInit();
  GetLangInfo();
  const int settingsRead = ReadCfgValue();
  if (g_quitDuringStartUp) return QuitDuringStartUp();
  if (settingsRead == -1) return -1;
  WarnWhenSettingsCannotBeKept(QString::fromLocal8Bit(g_szConfigPath));
  if (g_quitDuringStartUp) return QuitDuringStartUp();
  AboutDatToLog();
  ReadCommPcbDat();
  ReadPcbDesignDat();
  if (g_nDebugLevel > 0) ShowDebugNotice();
  if (g_quitDuringStartUp) return QuitDuringStartUp();
  ReadIRUSBDat();
  // From here on no start-up box runs an event loop of its own: a signal is
  // handled by the main loop, once the window that quits in order exists.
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
