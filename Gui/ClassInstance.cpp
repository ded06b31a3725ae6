/*
 * Creates the single main window and feeds it the signals of PUB_SS. GUI_SS is the shared state:
 * CreateClassInstance fills it through CreateMainWindow, and SetSignalSlot_PubGui reads it, so
 * wiring before creation connects nothing. Refused program starts take a separate path, through a
 * listener that ends in a message box.
 */
#include "Gui/ClassInstance.h"

#include <QAction>
#include <QCoreApplication>
#include <QObject>

#include "Base/DebugLog.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Gui/MainWindow.h"
#include "Platform/Launcher.h"
#include "Pub/PubSignals.h"

DizuDavidComm* CreateMainWindow() {
  if (GUI_SS == nullptr) {
    GUI_SS = new DizuDavidComm;
    // Capped before the first show, so the window is never shown at a larger size.
    GUI_SS->setMaximumSize(0, 0);
    GUI_SS->showMinimized();
  }
  return GUI_SS;
}

void CreateClassInstance() {
  CreateMainWindow();
  auto* dialog = new SimulateHotkey(nullptr);
  if (dialog == nullptr) {
    LogToDebugFile(DBG_GUI, "CreateClassInstance", 3, "simulatehotkey == NULL");
    return;
  }
  GUI_SS->simulateHotkey = dialog;
}

void SetSignalSlot_PubGui() {
  if (GUI_SS == nullptr) {
    LogToDebugFile(DBG_GUI, "SetSignalSlot_PubGui", 3, "GUI_SS == NULL, nothing connected");
    return;
  }
  DizuDavidComm* gui = GUI_SS;
  PUBComClass* pub = &PUB_SS;
  // SIGNAL and SLOT pairs are matched as text at run time: a renamed slot or changed argument list
  // still compiles, but the connect fails. Nothing here is unique, so a second call would deliver
  // each signal twice.
  QObject::connect(pub, SIGNAL(BoardConnected(int)), gui, SLOT(BoardConnected(int)));
  QObject::connect(pub, SIGNAL(BoardDisconnectd(int)), gui, SLOT(BoardDisconnectd(int)));
  QObject::connect(pub, SIGNAL(GetCalibratePoint(int, int, int)), gui, SLOT(GetCalibratePoint(int, int, int)));
  QObject::connect(pub, SIGNAL(GetTestPoint(int, int, TESTPOINTINFO)), gui,
                   SLOT(GetTestPoint(int, int, TESTPOINTINFO)));
  QObject::connect(pub, SIGNAL(GetTestButton(int, TESTBUTTONINFO)), gui, SLOT(GetTestButton(int, TESTBUTTONINFO)));
  QObject::connect(pub, SIGNAL(PenLeftBoard(int)), gui, SLOT(PenLeftBoard(int)));
  QObject::connect(pub, SIGNAL(DoCalibrate(int)), gui, SLOT(DoCalibrate(int)));
  QObject::connect(pub, SIGNAL(QuitCalibrate(int)), gui, SLOT(QuitCalibrate(int)));
  QObject::connect(pub, SIGNAL(RefreshMenu()), gui, SLOT(RefreshMenu()));
  QObject::connect(pub, SIGNAL(RefreshIRGui()), gui, SLOT(RefreshIRGui()));
  QObject::connect(pub, SIGNAL(RefreshCapGui()), gui, SLOT(RefreshCapGui()));
  QObject::connect(pub, SIGNAL(SignalMessageWidget(QString, QString)), gui,
                   SLOT(SlotMessageWidget(QString, QString)));
  QObject::connect(pub, SIGNAL(SignalTipsWidget(QString, int, QWidget*)), gui,
                   SLOT(SlotTipsWidget(QString, int, QWidget*)));
  // With gui as context, the call runs in its thread and the connection ends when it is destroyed.
  QObject::connect(pub, &PUBComClass::SignalDeviceEvent, gui, RouteDeviceEvent);
  // Every program the launcher did not start is told in a box, on the GUI
  // thread whichever thread asked for the start.
  tessaly::platform::setProgramRefusedListener([](const QString& program, tessaly::files::ProgramRefusal refusal) {
    // The box opens after the listener has returned, so program is captured by copy, not by
    // reference.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [program, refusal] { ShowProgramNotStartedBox(program, refusal); },
        Qt::QueuedConnection);
  });
  if (gui->setconfigAction != nullptr) {
    // Signal to signal: the action's handlers run as if it had been chosen, even while it is
    // disabled.
    QObject::connect(pub, SIGNAL(SignalTriggered()), gui->setconfigAction, SIGNAL(triggered()));
  }
}
