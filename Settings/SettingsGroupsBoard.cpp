// The board parameter groups: IRPARAM, PSPARAM, EMPARAM, EMIRPARAM, CAPPARAM,
// MT, LED and NoDriverCalibrate.

#include <QSettings>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsHooks.h"
#include "Settings/SettingsKeys.h"

namespace tessaly::settings {

namespace {

// The EM-to-IR transform that a file without coefficients gets.
constexpr float kBuiltinPosRate[8] = {1.931526f, 0.014068f, -0.0f, -245.38925f,
                                      0.003991f, -2.711368f, -0.0f, 32849.547f};
}  // namespace

// Built on the first call and returned by reference afterwards. The rows hold the addresses of
// fields in g_stIRParmSet, so a read fills that global directly and a save takes its current
// values. showsetmenu has no save role. LMD carries two separate numbers, 100 as its default and 0
// through withFile, and they must not be merged.
const SettingsGroup& irParamKeys() {
  static const SettingsKey keys[] = {
      withFile(intKey("IRPARAM/showsetmenu", &g_stIRParmSet.showsetmenu, 0, kRead | kDump), 0),
      withFile(intKey("IRPARAM/LMD", &g_stIRParmSet.LMD, 100, kReadSaveDump), 0),
      withFile(intKey("IRPARAM/WDD", &g_stIRParmSet.WDD, 0, kReadSaveDump), 0),
  };
  static const SettingsGroup group = makeGroup("IRPARAM", "ReadIRParamField", keys);
  return group;
}

// The single row fills g_gui_nPsThreshold, the same global that ReadPSParamField passes on to the
// device hook once the read is done. A file without the key therefore hands 400 to the hook.
const SettingsGroup& psParamKeys() {
  static const SettingsKey keys[] = {intKey("PSPARAM/threshold", &g_gui_nPsThreshold, 400, kReadSaveDump)};
  static const SettingsGroup group = makeGroup("PSPARAM", "ReadPSParamField", keys);
  return group;
}

// Same key name as IRPARAM/LMD but a separate setting: this one lands in g_nEMKeyLMLevel and
// defaults to 1, where the IR one defaults to 100.
const SettingsGroup& emParamKeys() {
  static const SettingsKey keys[] = {intKey("EMPARAM/LMD", &g_nEMKeyLMLevel, 1, kReadSaveDump)};
  static const SettingsGroup group = makeGroup("EMPARAM", "ReadEMParamField", keys);
  return group;
}

// Mixes two kinds of rows. emirtogether and the eight coefficients carry the save role, while the
// board information in g_stNewEMIRBrdInfo is read, dumped and marked for the quit save only. Each
// coefficient has its own default, so a missing posrate3 alone gives -245.38925 and leaves the
// other seven as the file has them.
const SettingsGroup& emirParamKeys() {
  // Leaves out kSave on purpose of the row's role: a row with this mask is not among those
  // SaveEMIRParamField is meant to write.
  constexpr uint8_t quit = kRead | kDump | kQuit;
  tagBoardInfo& b = g_stNewEMIRBrdInfo;
  // The reference b is used only while this array is initialised. The stored addresses stay valid
  // because g_stNewEMIRBrdInfo is a global. The text rows take their limit from sizeof, so the
  // size follows the field when its array is resized.
  static const SettingsKey keys[] = {
      intKey("EMIRPARAM/emirtogether", &g_nEMIRTogether, 0, kReadSaveDump),
      floatKey("EMIRPARAM/posrate0", &g_afEM2IRPosRate[0], kBuiltinPosRate[0], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate1", &g_afEM2IRPosRate[1], kBuiltinPosRate[1], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate2", &g_afEM2IRPosRate[2], kBuiltinPosRate[2], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate3", &g_afEM2IRPosRate[3], kBuiltinPosRate[3], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate4", &g_afEM2IRPosRate[4], kBuiltinPosRate[4], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate5", &g_afEM2IRPosRate[5], kBuiltinPosRate[5], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate6", &g_afEM2IRPosRate[6], kBuiltinPosRate[6], kReadSaveDump | kQuit),
      floatKey("EMIRPARAM/posrate7", &g_afEM2IRPosRate[7], kBuiltinPosRate[7], kReadSaveDump | kQuit),
      textKey("EMIRPARAM/subtype", b.acSubType, sizeof b.acSubType, KeyType::TextIfGiven, LongText::Cut, quit),
      textKey("EMIRPARAM/serialnum", b.serialnum, sizeof b.serialnum, KeyType::TextIfGiven, LongText::Cut, quit),
      textKey("EMIRPARAM/bomno", b.bomno, sizeof b.bomno, KeyType::TextIfGiven, LongText::Cut, quit),
      intKey("EMIRPARAM/expresskey", &b.expresskey, 0, quit),
      intKey("EMIRPARAM/lefthotkeynum", &b.nLeftHotkeyNum, 0, quit),
      intKey("EMIRPARAM/righthotkeynum", &b.nRightHotkeyNum, 0, quit),
      intKey("EMIRPARAM/bottomhotkeynum", &b.nBottomHotkeyNum, 0, quit),
      intKey("EMIRPARAM/hotkeywidth", &b.hotkeywidth, 0, quit),
      intKey("EMIRPARAM/hotkeyheight", &b.hotkeyheight, 0, quit),
      intKey("EMIRPARAM/hotkeyinterval", &b.hotkeyinterval, 0, quit),
  };
  static const SettingsGroup group = makeGroup("EMIRPARAM", "ReadEMIRParamField", keys);
  return group;
}

// Only sensivity can be saved. The two thresholds have neither a save nor a quit role, so the
// values in the file are kept by whoever edits it, with 110 and 250 standing in for missing keys.
const SettingsGroup& capParamKeys() {
  static const SettingsKey keys[] = {
      intKey("CAPPARAM/sensivity", &g_nCapSenStatus, 0, kReadSaveDump),
      intKey("CAPPARAM/minthreshold", &g_gui_nCapMinThreshold, 110, kRead | kDump),
      intKey("CAPPARAM/maxthreshold", &g_gui_nCapMaxThreshold, 250, kRead | kDump),
  };
  static const SettingsGroup group = makeGroup("CAPPARAM", "ReadCapSenStatusField", keys);
  return group;
}

// g_nEnableMT also appears in the COMMON table, as COMMON/enableMT with the quit role alone, so
// both rows share one global. The label given to withDumpLabel is separate from the key path:
// changing it does not change which key of the file is used.
const SettingsGroup& mtKeys() {
  static const SettingsKey keys[] = {
      intKey("MT/configduplicate", &g_nAutoConfigMT4DuplicateMode, 0, kReadSaveDump),
      intKey("MT/showMTMenu", &g_nShowMTMenu, 0, kReadSaveDump),
      intKey("MT/enableMT", &g_nEnableMT, 0, kReadSaveDump),
      intKey("MT/mtpenpressure", &g_nMTPenPressure, 18000, kReadSaveDump),
      withDumpLabel(intKey("MT/mtpenwidth", &g_nMTPenWidth, 20, kReadSaveDump), "mepenwidth"),
      intKey("MT/mtpenheight", &g_nMTPenHeight, 20, kReadSaveDump),
  };
  static const SettingsGroup group = makeGroup("MT", "ReadMTField", keys);
  return group;
}

// Both switches default to 1. The name is limited to the size of its field and an over-long one is
// cut quietly, unlike the EMIRPARAM texts, which use the plain Cut mode.
const SettingsGroup& ledKeys() {
  tagIRNLEDCfgInfo& led = g_stIRNLEDCfgInfo;
  static const SettingsKey keys[] = {
      intKey("LED/usebulk", &led.usebulk, 1, kReadSaveDump),
      intKey("LED/usepcbcfg", &led.usepcbcfg, 1, kReadSaveDump),
      textKey("LED/pcbcfgname", led.pcbcfgname, sizeof led.pcbcfgname, KeyType::Text, LongText::CutQuietly,
              kReadSaveDump),
  };
  static const SettingsGroup group = makeGroup("LED", "ReadLEDField", keys);
  return group;
}

// The label "showMenu" differs from the key only in its capital letter; the file is still
// addressed by NoDriverCalibrate/showmenu.
const SettingsGroup& noDriverCalibrateKeys() {
  static const SettingsKey keys[] = {
      withDumpLabel(intKey("NoDriverCalibrate/showmenu", &g_nShowAutoCaliMenu, 0, kReadSaveDump), "showMenu"),
      intKey("NoDriverCalibrate/multiplevalue", &g_nAutoCaliMultipleValue, 4096, kReadSaveDump),
  };
  static const SettingsGroup group = makeGroup("NoDriverCalibrate", "ReadNoDriverCalibrateField", keys);
  return group;
}

}  // namespace tessaly::settings

using namespace tessaly::settings;

// Reader and writer go through the same table, so a row added to irParamKeys reaches both, and its
// role flags say which of them it takes part in.
void ReadIRParamField(QSettings& s) { readKeys(s, irParamKeys()); }
void SaveIRParamField(QSettings& s) { saveKeys(s, irParamKeys()); }

// The read must come first, because the log line and the hook both take the threshold from the
// global that it fills.
void ReadPSParamField(QSettings& s) {
  readKeys(s, psParamKeys());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, " Call SetPSThreshold_Start(%d, 0) to set PSThreshold", g_gui_nPsThreshold);
  // The hook is optional. When none is installed the threshold just stays in its global, and
  // calling it without this test would fail.
  if (Settings_Hooks().applyPsThreshold) Settings_Hooks().applyPsThreshold(g_gui_nPsThreshold);
}

void SavePSParamField(QSettings& s) { saveKeys(s, psParamKeys()); }
void ReadEMParamField(QSettings& s) { readKeys(s, emParamKeys()); }
void SaveEMParamField(QSettings& s) { saveKeys(s, emParamKeys()); }
void ReadEMIRParamField(QSettings& s) { readKeys(s, emirParamKeys()); }

// Logs the eight coefficients before saving, so the log shows the values held at that moment,
// which may have come from a board rather than from the file.
void SaveEMIRParamField(QSettings& s) {
  for (int n = 0; n < 8; ++n)
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "g_afEM2IRPosRate[%d] == %f", n, static_cast<double>(g_afEM2IRPosRate[n]));
  saveKeys(s, emirParamKeys());
}

void ReadCapSenStatusField(QSettings& s) { readKeys(s, capParamKeys()); }
void SaveCapSenField(QSettings& s) { saveKeys(s, capParamKeys()); }

// The reset has to follow the read, since the table also has a row for showMTMenu. With
// MT/showMTMenu=1 in the file the global becomes 1 and then 0, and a later SaveMTField writes 0
// unless something sets it again.
void ReadMTField(QSettings& s) {
  readKeys(s, mtKeys());
  // The settings dialog never shows its multi-touch items.
  g_nShowMTMenu = 0;
}

void SaveMTField(QSettings& s) { saveKeys(s, mtKeys()); }
void ReadLEDField(QSettings& s) { readKeys(s, ledKeys()); }
void SaveLEDField(QSettings& s) { saveKeys(s, ledKeys()); }
void ReadNoDriverCalibrateField(QSettings& s) { readKeys(s, noDriverCalibrateKeys()); }
void SaveNoDriverCalibrateField(QSettings& s) { saveKeys(s, noDriverCalibrateKeys()); }
