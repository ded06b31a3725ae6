// The COMMON group: general switches of the service.

#include <QSettings>
#include <cstdio>

#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsKeys.h"

namespace tessaly::settings {

// Most rows tie one key to one global, but several have unusual roles. debuglevel has no read
// role, so ReadCommonField does not take it from the file. The two IEEE rows split the eight bytes
// of g_cMainIEEE into halves starting at 0 and 4, and are never read. PHD defaults to 3 yet
// carries 4 through withFile. totalconnect accepts 1 upwards, so a stored 0 gives the default 1.
const SettingsGroup& commonKeys() {
  static const SettingsKey keys[] = {
      versionKey("COMMON/version"),
      constantKey("COMMON/app_pid", -1),
      intKey("COMMON/manufacture", &g_nManufacture, 1, kReadSaveDump | kDefaultFile),
      intKey("COMMON/release", &g_gui_nIsRelease, 0, kReadSaveDump),
      withFile(intKey("COMMON/debuglevel", &g_nDebugLevel, 0, kSave | kDump), 0),
      intKey("COMMON/hotkeytestpage", &g_nTestFuncFlag, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/writeflash", &g_nCanWriteFlash, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/readflash", &g_nCanReadFlash, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/frequencetimes", &g_nFakeMultiple, 1, kReadSaveDump | kDefaultFile),
      // Every step that counts connections takes at least one.
      intKey("COMMON/totalconnect", &g_nTotalConnectNum, 1, 1, INT32_MAX, kReadSaveDump | kDefaultFile),
      intKey("COMMON/howtostartapp", &g_nHowToStartApp, 1, kReadSaveDump | kDefaultFile),
      intKey("COMMON/oemboard", &g_nSupportOEMBoard, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/oemsoftware", &g_nSupportOEMSoftware, 0, kReadSaveDump | kDefaultFile),
      withFileCurrent(intKey("COMMON/threshold", &g_nThreshold, 0, kReadSaveDump)),
      ieeeKey("COMMON/IEEE1", g_cMainIEEE, kSave | kDefaultFile),
      ieeeKey("COMMON/IEEE2", g_cMainIEEE + 4, kSave | kDefaultFile),
      intKey("COMMON/DUAL", &g_nDualMode, 0, kReadSaveDump | kQuit | kDefaultFile),
      intKey("COMMON/simulatehotkey", &g_gui_nCanSimulateHotkey, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/checkboard", &g_nCheckBoardFlag, 0, kReadSaveDump | kDefaultFile),
      constantKey("COMMON/showMTMenu", 0),
      // The multi-touch switch is read from MT but kept here at quit.
      withFile(intKey("COMMON/enableMT", &g_nEnableMT, 0, kQuit), 0),
      withFile(intKey("COMMON/PHD", &g_nPHDLevel, 3, kReadSaveDump), 4),
      intKey("COMMON/usesocket", &g_nUseSocketWithAPP, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/filterrate", &g_nFilterRate, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/savelangtype", &g_gui_nSaveLangFlag, 1, kReadSaveDump | kDefaultFile),
      intKey("COMMON/multiirtest", &g_gui_nMultiIRTest, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/supporttrel", &g_nSupportTrel, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/lineartest", &g_gui_nLinearTestFlag, 0, kReadSaveDump | kDefaultFile),
      intKey("COMMON/multiirbasic", &g_gui_nMultiIRBasicValue, 500, kRead | kDump),
      intKey("COMMON/multiirdiff", &g_gui_nMultiIRDiffPercent, 15, kRead | kDump),
      intKey("COMMON/multiircompare", &g_gui_nMultiIRComparePercent, 33, kRead | kDump),
      intKey("COMMON/showTouchMenu", &g_nShowTouchMenu, 0, kRead | kDump),
      intKey("COMMON/remotediagnose", &g_gui_nRemoteDiagnoseFlag, 1, kReadSaveDump),
      intKey("COMMON/config", &g_gui_nConfigFlag, 1, kReadSaveDump),
      intKey("COMMON/rover", &g_nRoverFlag, 1, kReadSaveDump),
      intKey("COMMON/hotkeymode", &g_nHotkeyMode, 0, kReadSaveDump),
      intKey("COMMON/portable", &g_nPortableRun, 0, kReadSaveDump),
      intKey("COMMON/needconnect", &g_gui_nNeedConnect, 1, kReadSaveDump),
      intKey("COMMON/needcreateMD5", &g_gui_nNeedCreateMD5, 1, kReadSaveDump),
      intKey("COMMON/doubleclick", &g_nDoubleClick, 1, kReadSaveDump),
      intKey("COMMON/rightclick", &g_nRightClick, 1, kReadSaveDump),
      intKey("COMMON/captest", &g_gui_nShowCapTest, 0, kReadSaveDump),
      intKey("COMMON/slowsmoothLMD", &g_nSlowSmoothLMD, 10, kReadSaveDump),
      intKey("COMMON/supportotherbrd", &g_stOtherBoardInfo.supportotherbrd, 0, kRead | kDump),
  };
  // The count is computed from the array, so adding or removing a row needs no other change here.
  static const SettingsGroup group{"COMMON", "ReadCommonField", keys, sizeof keys / sizeof keys[0]};
  return group;
}

}  // namespace tessaly::settings

// Fills the COMMON globals and then the calibration points, which belong to the PointInfo groups
// and have no rows in the table. needconnect is forced to 1 after the read because the table would
// otherwise leave the file's value in place; a later save then writes 1 unless something changes
// it.
void ReadCommonField(QSettings& s) {
  tessaly::settings::readKeys(s, tessaly::settings::commonKeys());
  // Closing the board dialogs always restarts the scan, whatever the file says.
  g_gui_nNeedConnect = 1;

  GetScreenInfo();
  // One buffer serves both keys of a point, so the x value must be read before the y key is
  // formatted over it.
  char key[100];
  // Walks every point of every set. For set 2 and point 3 the keys are PointInfo2/px3 and
  // PointInfo2/py3.
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      snprintf(key, sizeof key, "PointInfo%d/px%d", set, j);
      // A missing coordinate becomes 0 here, so it looks the same as a stored 0. GetCalibrateInfo
      // marks missing keys with -100 instead, and code that compares the two must allow for that.
      g_pCalibratePoints[set][j].x = tessaly::settings::readBoundedInt(s, "ReadCommonField", key, 0);
      snprintf(key, sizeof key, "PointInfo%d/py%d", set, j);
      g_pCalibratePoints[set][j].y = tessaly::settings::readBoundedInt(s, "ReadCommonField", key, 0);
    }
  }
}

// Writes rows of the COMMON table only. The points that ReadCommonField loads are not written back
// here; SavePointInfoField is the writer for those.
void SaveCommonField(QSettings& s) { tessaly::settings::saveKeys(s, tessaly::settings::commonKeys()); }
