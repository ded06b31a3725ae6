// The COMMON group: general switches of the service.

#include <QSettings>
#include <cstdint>
#include <cstdio>

#include "Base/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsGroups.h"

namespace {

int readInt(QSettings& s, const char* key, int fallback) { return s.value(QLatin1String(key), fallback).toInt(); }

// Four bytes, the first lowest, as one signed 32-bit value.
int32_t littleEndianWord(const uint8_t* b) {
  const uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return static_cast<int32_t>(v);
}

}  // namespace

void ReadCommonField(QSettings& s) {
  g_gui_nIsRelease = readInt(s, "COMMON/release", 0);
  g_nTestFuncFlag = readInt(s, "COMMON/hotkeytestpage", 0);
  g_nCanWriteFlash = readInt(s, "COMMON/writeflash", 0);
  g_nCanReadFlash = readInt(s, "COMMON/readflash", 0);
  g_nThreshold = readInt(s, "COMMON/threshold", 0);

  GetScreenInfo();
  char key[100];
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      snprintf(key, sizeof key, "PointInfo%d/px%d", set, j);
      g_pCalibratePoints[set][j].x = readInt(s, key, 0);
      snprintf(key, sizeof key, "PointInfo%d/py%d", set, j);
      g_pCalibratePoints[set][j].y = readInt(s, key, 0);
    }
  }

  g_nManufacture = readInt(s, "COMMON/manufacture", 1);
  g_nDualMode = readInt(s, "COMMON/DUAL", 0);
  g_nFakeMultiple = readInt(s, "COMMON/frequencetimes", 1);
  g_nHowToStartApp = readInt(s, "COMMON/howtostartapp", 1);
  g_nSupportOEMBoard = readInt(s, "COMMON/oemboard", 0);
  g_nSupportOEMSoftware = readInt(s, "COMMON/oemsoftware", 0);
  g_nTotalConnectNum = readInt(s, "COMMON/totalconnect", 1);
  g_gui_nCanSimulateHotkey = readInt(s, "COMMON/simulatehotkey", 0);
  g_nCheckBoardFlag = readInt(s, "COMMON/checkboard", 0);
  g_nPHDLevel = readInt(s, "COMMON/PHD", 3);
  g_nUseSocketWithAPP = readInt(s, "COMMON/usesocket", 0);
  g_nFilterRate = readInt(s, "COMMON/filterrate", 0);
  g_gui_nSaveLangFlag = readInt(s, "COMMON/savelangtype", 1);
  g_gui_nMultiIRTest = readInt(s, "COMMON/multiirtest", 0);
  g_nSupportTrel = readInt(s, "COMMON/supporttrel", 0);
  g_gui_nLinearTestFlag = readInt(s, "COMMON/lineartest", 0);
  g_gui_nMultiIRBasicValue = readInt(s, "COMMON/multiirbasic", 500);
  g_gui_nMultiIRDiffPercent = readInt(s, "COMMON/multiirdiff", 15);
  g_gui_nMultiIRComparePercent = readInt(s, "COMMON/multiircompare", 33);
  g_nShowTouchMenu = readInt(s, "COMMON/showTouchMenu", 0);
  g_gui_nRemoteDiagnoseFlag = readInt(s, "COMMON/remotediagnose", 1);
  g_gui_nConfigFlag = readInt(s, "COMMON/config", 1);
  g_nRoverFlag = readInt(s, "COMMON/rover", 1);
  g_nHotkeyMode = readInt(s, "COMMON/hotkeymode", 0);
  g_nPortableRun = readInt(s, "COMMON/portable", 0);
  g_gui_nNeedConnect = readInt(s, "COMMON/needconnect", 1);
  // Closing the board dialogs always restarts the scan, whatever the file says.
  g_gui_nNeedConnect = 1;
  g_gui_nNeedCreateMD5 = readInt(s, "COMMON/needcreateMD5", 1);
  g_nDoubleClick = readInt(s, "COMMON/doubleclick", 1);
  g_nRightClick = readInt(s, "COMMON/rightclick", 1);
  g_gui_nShowCapTest = readInt(s, "COMMON/captest", 0);
  g_nSlowSmoothLMD = readInt(s, "COMMON/slowsmoothLMD", 10);
  g_stOtherBoardInfo.supportotherbrd = readInt(s, "COMMON/supportotherbrd", 0);
}

void SaveCommonField(QSettings& s) {
  s.setValue("COMMON/manufacture", g_nManufacture);
  s.setValue("COMMON/release", g_gui_nIsRelease);
  s.setValue("COMMON/debuglevel", g_nDebugLevel);
  s.setValue("COMMON/hotkeytestpage", g_nTestFuncFlag);
  s.setValue("COMMON/writeflash", g_nCanWriteFlash);
  s.setValue("COMMON/readflash", g_nCanReadFlash);
  s.setValue("COMMON/frequencetimes", g_nFakeMultiple);
  s.setValue("COMMON/totalconnect", g_nTotalConnectNum);
  s.setValue("COMMON/howtostartapp", g_nHowToStartApp);
  s.setValue("COMMON/oemboard", g_nSupportOEMBoard);
  s.setValue("COMMON/oemsoftware", g_nSupportOEMSoftware);
  s.setValue("COMMON/threshold", g_nThreshold);
  s.setValue("COMMON/IEEE1", littleEndianWord(g_cMainIEEE));
  s.setValue("COMMON/IEEE2", littleEndianWord(g_cMainIEEE + 4));
  s.setValue("COMMON/DUAL", g_nDualMode);
  s.setValue("COMMON/simulatehotkey", g_gui_nCanSimulateHotkey);
  s.setValue("COMMON/checkboard", g_nCheckBoardFlag);
  s.setValue("COMMON/PHD", g_nPHDLevel);
  s.setValue("COMMON/usesocket", g_nUseSocketWithAPP);
  s.setValue("COMMON/filterrate", g_nFilterRate);
  s.setValue("COMMON/savelangtype", g_gui_nSaveLangFlag);
  s.setValue("COMMON/multiirtest", g_gui_nMultiIRTest);
  s.setValue("COMMON/supporttrel", g_nSupportTrel);
  s.setValue("COMMON/lineartest", g_gui_nLinearTestFlag);
  s.setValue("COMMON/remotediagnose", g_gui_nRemoteDiagnoseFlag);
  s.setValue("COMMON/config", g_gui_nConfigFlag);
  s.setValue("COMMON/rover", g_nRoverFlag);
  s.setValue("COMMON/hotkeymode", g_nHotkeyMode);
  s.setValue("COMMON/portable", g_nPortableRun);
  s.setValue("COMMON/needconnect", g_gui_nNeedConnect);
  s.setValue("COMMON/needcreateMD5", g_gui_nNeedCreateMD5);
  s.setValue("COMMON/doubleclick", g_nDoubleClick);
  s.setValue("COMMON/rightclick", g_nRightClick);
  s.setValue("COMMON/captest", g_gui_nShowCapTest);
  s.setValue("COMMON/slowsmoothLMD", g_nSlowSmoothLMD);
}
