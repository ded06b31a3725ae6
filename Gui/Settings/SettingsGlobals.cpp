/*
 * Holds the storage for the shared settings; paths start empty, numbers at zero.
 */
#include "Gui/Settings/SettingsGlobals.h"

char g_szRootDir[TESSALY_PATH_LEN] = {0};
char g_szConfigPath[TESSALY_PATH_LEN] = {0};
int g_nDebugLevel = 0;
int g_nPortableRun = 0;
float g_afEM2IRPosRate[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
