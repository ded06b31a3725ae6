/*
 * Defines the GUI's shared state with constant start values, so it is ready before any window's
 * constructor runs.
 */
#include "Gui/GuiGlobals.h"

std::atomic<int> g_gui_nWindowOpened{0};
std::atomic<int> g_gui_nIsSanning{0};
QMessageBox* g_gui_updateMsgBox = nullptr;
QMessageBox* g_gui_aboutMsgBox = nullptr;
QMessageBox* g_gui_warningBox = nullptr;
char g_gui_szLogPath[300] = {0};
int gui_seqNo = -1;
int gui_WidgetType = -1;
int gui_comNo = -1;
int g_gui_nIsOnDiagnose = 0;
std::atomic<int> g_nFlashMode{0};
int g_nIREMSPECIAL = 0;
tagPoint g_gui_ptMaxXYRate[GUI_TRACKING_PENS] = {};
int g_gui_nPenSpeed[10] = {};
tagBoardInfo g_stBoardInfo = {};
int g_nFakeCalibrate = 0;
bool g_gui_bIsSubScreen = false;
// Starts at 0, a real slot, so unlike gui_seqNo it cannot show that no board was chosen.
int g_gui_nSeqNo = 0;
std::atomic<int> g_gui_nSetSaveCalWindowOpened{0};
int g_gui_nBoardPositon = 0;
int g_gui_nIsNoDriverCalMode = 0;

int g_gui_nDongleCurIndex = 0;
// Channel n sits in byte n - 1: channel 16 in byte 15.
unsigned char g_gui_acDongleSignalValue[GUI_DONGLE_SIGNAL_VALUES] = {};
int nCountNum = 0;
