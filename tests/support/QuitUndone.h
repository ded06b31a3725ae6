#pragma once
// The orderly quit ends some of the process's services for good: the debug
// log, the dongle's line, the device activity (scan and connections), the
// starting of programs, the TUIO server, and the application's event loops.
// A test that runs the quit and leaves other tests to run in the same process
// calls this at its end, so those find them as a fresh process would.

#include <QCoreApplication>
#include <QTimer>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Startup/Startup.h"
#include "Platform/Launcher.h"
#include "qtuio/QTuioServer.h"

namespace tessaly::test {

inline void undoQuitForTheNextTests() {
  ResumeDebugLogForTesting();
  g_cWireless.ResumeAfterQuitForTesting();
  AllowDeviceActivityAfterQuitForTesting();
  tessaly::platform::allowProgramsAfterQuitForTesting();
  g_com_clsTuioServer.allowStartsAfterShutdownForTesting();
  // The quit asks the application to end. Asked outside the application's
  // own loop (inside a box's, or with no loop running), the request stays:
  // every later event loop, a modal box's or a file dialog's, returns at
  // once. A run of the application's loop, which the quit at once ends,
  // takes the request back.
  if (QCoreApplication::instance() != nullptr) {
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
  }
}

}  // namespace tessaly::test
