#pragma once
// GUI-state globals shared between the main window, its dialogs and the
// device code that checks what the GUI is doing.

#include <atomic>

// 1 while a tool dialog opened from the tray menu is shown.
extern std::atomic<int> g_gui_nWindowOpened;
// 1 while the device scan and the local TCP service run.
extern std::atomic<int> g_gui_nIsSanning;

// The three shared message boxes, made without a parent at start-up and
// deleted by the quit sequence: update dialog, About entry, warnings.
class QMessageBox;
extern QMessageBox* g_gui_updateMsgBox;
extern QMessageBox* g_gui_aboutMsgBox;
extern QMessageBox* g_gui_warningBox;
// How the working configuration folder was found: 1 named by configpos.dat,
// 3 the shipped folder.
extern int g_gui_nCfgWay;
// Index of the primary desktop screen.
extern int g_gui_nPriScreenIndex;
// How often the ir_usb.dat warning has been shown (it is shown once a run).
extern int g_gui_nIrDatErrShowTimes;
// Folder of the debug logs and of their package debug.tar.gz.
extern char g_gui_szLogPath[300];
// Registry slot (0..7) of the board that the GUI page works with; -1 none.
extern int gui_seqNo;
