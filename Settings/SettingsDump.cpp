/*
 * Keeps the one list of key groups and logs the settings by walking through it, with the screen
 * resolutions and calibration points added from their own arrays. Saving at quit walks the same
 * list, so a group added to it is also offered to that writing, not just to the log.
 */
#include "Settings/SettingsDump.h"

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsKeys.h"

namespace tessaly::settings {

const SettingsGroup* const* allGroups(size_t* count) {
  // Static, because callers go on using the returned pointer after the call.
  static const SettingsGroup* const groups[] = {
      &commonKeys(),       &mtKeys(),        &tuioKeys(),         &screenResolutionKeys(), &pathKeys(),
      &hotkeysetKeys(),    &scansetKeys(),   &connectionKeys(),   &languageKeys(),         &irParamKeys(),
      &psParamKeys(),      &emParamKeys(),   &emirParamKeys(),    &lanKeys(),              &diagnoseKeys(),
      &boardPositionKeys(), &boardScreen1Keys(), &boardScreen2Keys(), &apKeys(),           &capParamKeys(),
      &ledKeys(),          &noDriverCalibrateKeys(), &projectorKeys(),
  };
  *count = sizeof groups / sizeof groups[0];
  return groups;
}

}  // namespace tessaly::settings

void PutConfigInfoToLog() {
  using namespace tessaly::settings;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "\n");
  size_t count = 0;
  const SettingsGroup* const* groups = allGroups(&count);
  for (size_t g = 0; g < count; ++g) {
    dumpKeys(*groups[g]);
    // Groups are recognised by address, which needs commonKeys() to return the same object at each
    // call.
    if (groups[g] == &commonKeys()) LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      ");
    if (groups[g] == &screenResolutionKeys()) {
      // Bounded by the array size too, as the count is a separate global.
      for (int i = 0; i < g_nScreenResolutionNum && i < SCREEN_RESOLUTION_MAX; ++i)
        LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "      resolution%d=%d*%d", i + 1, g_stScreenResolution[i].width,
                       g_stScreenResolution[i].height);
    }
  }
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set)
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j)
      LogToDebugFile(DBG_GUI, __FUNCTION__, 7,
                     "MainWindow(g_pCalibratePoints[%d][%d].x=%6d,    g_pCalibratePoints[%d][%d].y=%6d)!!!!", set, j,
                     g_pCalibratePoints[set][j].x, set, j, g_pCalibratePoints[set][j].y);
}
