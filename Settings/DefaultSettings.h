#pragma once
// The default serverconfig.dat written into the shipped Config folder on
// first start: COMMON, PATH, HOTKEYSET, SCANSET, CONNECTION, LANGUAGE,
// IRPARAM and LAN, the six calibration point sets and the presets Class1..8
// and Auto1..8 (830 keys). Keys it does not hold get the group readers'
// defaults.

#include <QStringList>

// Writes the default file at path ("UTF-8"); clears g_pCalibratePoints and
// g_cMainIEEE first. 0, or -1 (logged) when the file cannot be written.
int SetConfigInfo(const char* path);
// The keys ("GROUP/key") of the default file, sorted: every settings file
// of this build holds them from its first start on. One that lacks a key
// was cut, emptied or stripped by someone else.
QStringList KeysOfTheDefaultFile();
// Those and the keys the quit writes, sorted: every settings file a quit of
// this build wrote holds them, a copy it kept of the settings too.
QStringList KeysOfEverySettingsFile();
