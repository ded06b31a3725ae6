/*
 * Fills the layout table from the numbered groups of ir_usb.dat, group n going to entry n - 1.
 * ReadIRUSBDat walks the groups from 1 up and hands each number to ReadKey, which stores the value
 * or a fallback; a missing number costs a warning, while a group without a type ends the walk. The
 * table is not cleared first, so entries beyond the stop keep what they held.
 */
#include "Settings/FrameHotkeyFile.h"
#include "Settings/SettingsHooks.h"

#include <QFileInfo>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/SingleKeySettings.h"

tagUSBHotkey g_strUSBHotkey[kUSBHotkeyEntries];

namespace {

// A faulty layout key: logged every time, shown to the user once a run.
void WarnKey(const char* key) {
  LogToDebugFile(DBG_GUI, "ReadIRUSBDat", 3, "Get %s error!!", key);
  const QString text = GetLocalStr(988).arg("ir_usb.dat");
  if (g_gui_nIrDatErrShowTimes == 0) {
    if (Settings_Hooks().warnUser) Settings_Hooks().warnUser(text);
    ++g_gui_nIrDatErrShowTimes;
  }
}

// Reads one layout number. emptyIsMissing: an empty value takes the default
// as well.
void ReadKey(int group, const char* name, const char* path, int32_t& field, int fallback, bool emptyIsMissing) {
  char key[100] = {0};
  snprintf(key, sizeof key, "%d/%s", group, name);
  const int value = GetNoteCfgValue(key, path);
  if (value == CONFIG_KEY_MISSING || (emptyIsMissing && value == CONFIG_VALUE_EMPTY)) {
    field = fallback;
    WarnKey(key);
    return;
  }
  field = value;
}

}  // namespace

int ReadIRUSBDat() {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/ir_usb.dat", g_szConfigPath);
  if (!QFileInfo::exists(QString::fromLocal8Bit(path))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "file:%s not exists", path);
    return 0;
  }
  for (int n = 1; n <= kUSBHotkeyEntries; ++n) {
    tagUSBHotkey& entry = g_strUSBHotkey[n - 1];
    char key[100] = {0};
    snprintf(key, sizeof key, "%d/type", n);
    const QString type = GetNoteCfgString(key, path);
    // Groups must be numbered without a gap: if group 5 has no type, entries 0 to 3 stay filled
    // and group 6 is not looked at, even if it is complete.
    if (type.isEmpty()) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "no %s in ir_usb.dat", key);
      return 0;
    }
    // The type is hexadecimal text: "1A" gives 26, and text that is no hexadecimal number gives 0.
    entry.type = type.toInt(nullptr, 16);
    tagHotKeyInfo& h = entry.hotkey;
    ReadKey(n, "expresskey", path, h.expressKey, 0, true);
    ReadKey(n, "lefthotkeynum", path, h.nHasLeftKey, 0, false);
    ReadKey(n, "righthotkeynum", path, h.nHasRightKey, 0, false);
    ReadKey(n, "levelhotkeynum", path, h.nHasLevelKey, 0, false);
    ReadKey(n, "width", path, h.nWidth, 60, true);
    ReadKey(n, "height", path, h.nHeight, 60, true);
    ReadKey(n, "interval", path, h.nInterval, 10, true);
  }
  return 1;
}
