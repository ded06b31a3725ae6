// Start-up of the service: the application root, the device monitors, and
// the Qt event loop. SIGTERM and SIGINT end the loop so that the monitors are
// stopped in order.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "Gui/Settings/SettingsGlobals.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Pub/DebugLog.h"
#include "Pub/ThreadTable.h"

namespace {

int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here; the event loop does the rest.
  [[maybe_unused]] ssize_t n = write(g_quitPipe[1], &byte, 1);
}

void quitOnTerminationSignals(QApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_quitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte;
    [[maybe_unused]] ssize_t n = read(g_quitPipe[0], &byte, 1);
    LogToDebugFile(DBG_GUI, "main", 6, "termination signal: quitting");
    app.quit();
  });
  struct sigaction sa = {};
  sa.sa_handler = onQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s",
           QCoreApplication::applicationDirPath().toLocal8Bit().constData());
  VOS_ResetThreadTable();
  quitOnTerminationSignals(app);

  QXHID_Open();
  QXUSB_Open();
  const int code = app.exec();
  QXUSB_Close();
  QXHID_Close();
  CloseDebugFile();
  return code;
}
