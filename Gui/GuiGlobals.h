#pragma once
// GUI-state globals shared between the main window, its pages and its
// dialogs. Only the GUI uses them: what a lower layer needs of the GUI's state
// lives in that layer.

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
// Folder of the debug logs and of their package debug.tar.gz.
extern char g_gui_szLogPath[300];
// Registry slot (0..7) of the board that the GUI page works with; -1 none.
extern int gui_seqNo;

// ---- full-screen pages and tool dialogs ----
#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
// Which full-screen page takes the device events: 1 calibration, 2 test page,
// 3 hotkey-bar factory calibration, 4 composite-board factory calibration,
// -1 none. Each page sets its number when it opens and -1 when it closes.
extern int gui_WidgetType;
// Port number of the board whose data the test page shows; -1 none.
extern int gui_comNo;
// 1 while the remote-diagnosis dialog is open.
extern int g_gui_nIsOnDiagnose;
// Factory flash mode: routes calibration points to the factory pages. Read by
// device threads; nothing in the service sets it.
extern std::atomic<int> g_nFlashMode;
// 1 while the production page calibrates a composite EM and IR board with both
// pen sources.
extern int g_nIREMSPECIAL;
// The test page's tracking statistics: the mean drift of each multi-touch
// pen id 0..11 (Pub_CalcPointTrackingSpeed writes the entry of the pen).
constexpr int GUI_TRACKING_PENS = 12;
extern tagPoint g_gui_ptMaxXYRate[GUI_TRACKING_PENS];
// The test page's pen-speed column: points per second of pens 0..9. The
// page's own timer zeroes it before each drawing; nothing fills it.
extern int g_gui_nPenSpeed[10];
// The production page's board record.
extern tagBoardInfo g_stBoardInfo;

// ---- calibration ----
// Mode of the next calibration page: 0 normal, 1 the 21-target sequence,
// 2 the 4-target sequence.
extern int g_nFakeCalibrate;
// True while the calibration being started is on the sub screen.
extern bool g_gui_bIsSubScreen;
// Registry slot of the board that the preset dialogs work on.
extern int g_gui_nSeqNo;
// 1 while a preset dialog (save or apply) is open.
extern std::atomic<int> g_gui_nSetSaveCalWindowOpened;
// Half of the main screen a dual-mode page covers: 0 whole, 1 left, 2 right.
extern int g_gui_nBoardPositon;
// 1 while the page is a no-driver calibration of every board.
extern int g_gui_nIsNoDriverCalMode;

// ---- RF dongle signal graph ----
// The graph's copy of the dongle's channel table, taken at each paint: the
// current channel number, and the values of channels 1..16 in bytes 0..15.
extern int g_gui_nDongleCurIndex;
constexpr int GUI_DONGLE_SIGNAL_VALUES = 20;
extern unsigned char g_gui_acDongleSignalValue[GUI_DONGLE_SIGNAL_VALUES];

// ---- access point ----
// Ticks of the access-point dialog's apply wait: one counter for every such
// dialog of the process, reset only when a wait ends.
extern int nCountNum;
