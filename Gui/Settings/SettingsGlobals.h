#pragma once
// Settings globals: filled from serverconfig.dat at start-up and by the
// settings dialogs, written back on save and at quit. Each global carries the
// initial value it has before the settings are read.

constexpr int TESSALY_PATH_LEN = 300;

extern char g_szRootDir[TESSALY_PATH_LEN];     // the application folder
extern char g_szConfigPath[TESSALY_PATH_LEN];  // the working configuration folder
extern int g_nDebugLevel;                      // COMMON/debuglevel; 0 switches logging off
extern int g_nPortableRun;                     // COMMON/portable

// EMIRPARAM/posrate0..7: the EM-to-IR position transform of composite boards;
// overwritten from a board's flash when such a board connects.
extern float g_afEM2IRPosRate[8];
