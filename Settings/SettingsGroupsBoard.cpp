// The board parameter groups: IRPARAM, PSPARAM, EMPARAM, EMIRPARAM, CAPPARAM,
// MT, LED and NoDriverCalibrate.

#include <QSettings>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsHooks.h"

using tessaly::settings::copyToField;
using tessaly::settings::fromSystem;

namespace {

int readInt(QSettings& s, const char* key, int fallback) { return s.value(QLatin1String(key), fallback).toInt(); }

void readTextIfGiven(QSettings& s, const char* key, char* field, size_t size) {
  const QString text = s.value(QLatin1String(key), QString()).toString();
  if (text.isEmpty()) return;
  if (!copyToField(field, size, text))
    LogToDebugFile(DBG_GUI, "ReadEMIRParamField", 3, "%s longer than %d bytes, cut", key,
                   static_cast<int>(size) - 1);
}

// The EM-to-IR transform that a file without coefficients gets. A stored 0
// also selects it, so no coefficient can be set to 0 through the file.
constexpr float kBuiltinPosRate[8] = {1.931526f, 0.014068f, -0.0f, -245.38925f,
                                      0.003991f, -2.711368f, -0.0f, 32849.547f};

}  // namespace

void ReadIRParamField(QSettings& s) {
  g_stIRParmSet.showsetmenu = readInt(s, "IRPARAM/showsetmenu", 0);
  g_stIRParmSet.LMD = readInt(s, "IRPARAM/LMD", 100);
  g_stIRParmSet.WDD = readInt(s, "IRPARAM/WDD", 0);
}

void SaveIRParamField(QSettings& s) {
  s.setValue("IRPARAM/LMD", g_stIRParmSet.LMD);
  s.setValue("IRPARAM/WDD", g_stIRParmSet.WDD);
}

void ReadPSParamField(QSettings& s) {
  g_gui_nPsThreshold = readInt(s, "PSPARAM/threshold", 400);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, " Call SetPSThreshold_Start(%d, 0) to set PSThreshold", g_gui_nPsThreshold);
  if (Settings_Hooks().applyPsThreshold) Settings_Hooks().applyPsThreshold(g_gui_nPsThreshold);
}

void SavePSParamField(QSettings& s) { s.setValue("PSPARAM/threshold", g_gui_nPsThreshold); }

void ReadEMParamField(QSettings& s) { g_nEMKeyLMLevel = readInt(s, "EMPARAM/LMD", 1); }

void SaveEMParamField(QSettings& s) { s.setValue("EMPARAM/LMD", g_nEMKeyLMLevel); }

void ReadEMIRParamField(QSettings& s) {
  g_nEMIRTogether = readInt(s, "EMIRPARAM/emirtogether", 0);
  char key[64];
  for (int n = 0; n < 8; ++n) {
    snprintf(key, sizeof key, "EMIRPARAM/posrate%d", n);
    const double rate = s.value(QLatin1String(key), 0.0).toDouble();
    g_afEM2IRPosRate[n] = (rate == 0.0) ? kBuiltinPosRate[n] : static_cast<float>(rate);
  }
  readTextIfGiven(s, "EMIRPARAM/subtype", g_stNewEMIRBrdInfo.acSubType, sizeof g_stNewEMIRBrdInfo.acSubType);
  readTextIfGiven(s, "EMIRPARAM/serialnum", g_stNewEMIRBrdInfo.serialnum, sizeof g_stNewEMIRBrdInfo.serialnum);
  readTextIfGiven(s, "EMIRPARAM/bomno", g_stNewEMIRBrdInfo.bomno, sizeof g_stNewEMIRBrdInfo.bomno);
  g_stNewEMIRBrdInfo.expresskey = readInt(s, "EMIRPARAM/expresskey", 0);
  g_stNewEMIRBrdInfo.nLeftHotkeyNum = readInt(s, "EMIRPARAM/lefthotkeynum", 0);
  g_stNewEMIRBrdInfo.nRightHotkeyNum = readInt(s, "EMIRPARAM/righthotkeynum", 0);
  g_stNewEMIRBrdInfo.nBottomHotkeyNum = readInt(s, "EMIRPARAM/bottomhotkeynum", 0);
  g_stNewEMIRBrdInfo.hotkeywidth = readInt(s, "EMIRPARAM/hotkeywidth", 0);
  g_stNewEMIRBrdInfo.hotkeyheight = readInt(s, "EMIRPARAM/hotkeyheight", 0);
  g_stNewEMIRBrdInfo.hotkeyinterval = readInt(s, "EMIRPARAM/hotkeyinterval", 0);
}

void SaveEMIRParamField(QSettings& s) {
  s.setValue("EMIRPARAM/emirtogether", g_nEMIRTogether);
  char key[64];
  for (int n = 0; n < 8; ++n) {
    const double rate = g_afEM2IRPosRate[n];
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "g_afEM2IRPosRate[%d] == %f", n, rate);
    snprintf(key, sizeof key, "EMIRPARAM/posrate%d", n);
    s.setValue(QLatin1String(key), rate);
  }
}

void ReadCapSenStatusField(QSettings& s) {
  g_nCapSenStatus = readInt(s, "CAPPARAM/sensivity", 0);
  g_gui_nCapMinThreshold = readInt(s, "CAPPARAM/minthreshold", 110);
  g_gui_nCapMaxThreshold = readInt(s, "CAPPARAM/maxthreshold", 250);
}

void SaveCapSenField(QSettings& s) { s.setValue("CAPPARAM/sensivity", g_nCapSenStatus); }

void ReadMTField(QSettings& s) {
  g_nAutoConfigMT4DuplicateMode = readInt(s, "MT/configduplicate", 0);
  g_nShowMTMenu = readInt(s, "MT/showMTMenu", 0);
  // The settings dialog never shows its multi-touch items.
  g_nShowMTMenu = 0;
  g_nEnableMT = readInt(s, "MT/enableMT", 0);
  g_nMTPenPressure = readInt(s, "MT/mtpenpressure", 18000);
  g_nMTPenWidth = readInt(s, "MT/mtpenwidth", 20);
  g_nMTPenHeight = readInt(s, "MT/mtpenheight", 20);
}

void SaveMTField(QSettings& s) {
  s.setValue("MT/configduplicate", g_nAutoConfigMT4DuplicateMode);
  s.setValue("MT/showMTMenu", g_nShowMTMenu);
  s.setValue("MT/enableMT", g_nEnableMT);
  s.setValue("MT/mtpenpressure", g_nMTPenPressure);
  s.setValue("MT/mtpenwidth", g_nMTPenWidth);
  s.setValue("MT/mtpenheight", g_nMTPenHeight);
}

void ReadLEDField(QSettings& s) {
  g_stIRNLEDCfgInfo.usebulk = readInt(s, "LED/usebulk", 1);
  g_stIRNLEDCfgInfo.usepcbcfg = readInt(s, "LED/usepcbcfg", 1);
  // At most 20 characters, and never more bytes than the field holds with its terminator.
  copyToField(g_stIRNLEDCfgInfo.pcbcfgname, sizeof g_stIRNLEDCfgInfo.pcbcfgname,
              s.value("LED/pcbcfgname", QString()).toString().left(20));
}

void SaveLEDField(QSettings& s) {
  s.setValue("LED/usebulk", g_stIRNLEDCfgInfo.usebulk);
  s.setValue("LED/usepcbcfg", g_stIRNLEDCfgInfo.usepcbcfg);
  s.setValue("LED/pcbcfgname", fromSystem(g_stIRNLEDCfgInfo.pcbcfgname, sizeof g_stIRNLEDCfgInfo.pcbcfgname));
}

void ReadNoDriverCalibrateField(QSettings& s) {
  g_nShowAutoCaliMenu = readInt(s, "NoDriverCalibrate/showmenu", 0);
  g_nAutoCaliMultipleValue = readInt(s, "NoDriverCalibrate/multiplevalue", 4096);
}

void SaveNoDriverCalibrateField(QSettings& s) {
  s.setValue("NoDriverCalibrate/showmenu", g_nShowAutoCaliMenu);
  s.setValue("NoDriverCalibrate/multiplevalue", g_nAutoCaliMultipleValue);
}
