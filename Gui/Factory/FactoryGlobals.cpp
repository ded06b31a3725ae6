/*
 * Holds the factory pages' shared results and sample counts in static storage, all zero at program
 * start.
 */
#include "Gui/Factory/FactoryGlobals.h"

tagKeyBoardInfo g_stKeyInfo = {};
tagRealHotKeyInfo g_stRealHotkeyInfo = {};
tagPoint g_pHotkeyCalibratePoints[8] = {};
tagPoint g_pEmCalibratePoints[4] = {};
tagPoint g_pIrCalibratePoints[4] = {};
double g_dTransforParam[8] = {};
tagBoardRate g_stBoardRate = {0.0, 0.0, 0, 0};
int s_nEmNum = 0;
int s_nIrNum = 0;
