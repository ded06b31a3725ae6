/*
 * Saves, compares and writes back a fixed table of globals as raw memory. settingsGlobalRefs lists
 * where each one lies, and a SettingsSnapshot holds one byte array per entry, matched to the table
 * by position alone. SettingsScope puts a take and a restore around a test's body, while
 * initialSettings keeps the state from before main. loadAllGroups fills the globals from a file
 * through ReadConfigByField, so a test can take a snapshot, load, take another and ask for the
 * differences.
 */
#pragma once
// A byte image of every global that the serverconfig.dat groups fill, each
// tagged with the group number that reads it, for comparing loads and for
// restoring the globals between tests.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstring>
#include <vector>

#include "Settings/SettingsGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsFile.h"

namespace tessaly::test {

// Describes a global as plain memory, so it suits only types that may be copied byte by byte. If
// an object holds a pointer, the pointer is saved but not what it points to.
struct SettingsGlobalRef {
  const char* name;
  void* address;
  size_t size;
  int field;  // the field_type whose reader fills it; -1 none
};

// The name is the argument as written, so g_stBoardScr[0] and g_stBoardScr[1] stay apart in a list
// of differences. sizeof is taken of the global itself, so an array is covered whole.
#define SETTINGS_REF(global, field) SettingsGlobalRef{#global, static_cast<void*>(&(global)), sizeof(global), field}

// The table is built at the first call, which lets kSettingsAtProgramStart use it before main, and
// is then shared by every source file of the program. Its order must not change while it runs,
// since snapshots store no names or addresses of their own. A new global needs an entry here to be
// saved, restored and compared.
inline const std::vector<SettingsGlobalRef>& settingsGlobalRefs() {
  static const std::vector<SettingsGlobalRef> refs = {
      SETTINGS_REF(g_gui_nIsRelease, 0), SETTINGS_REF(g_nTestFuncFlag, 0), SETTINGS_REF(g_nCanWriteFlash, 0),
      SETTINGS_REF(g_nCanReadFlash, 0), SETTINGS_REF(g_nThreshold, 0), SETTINGS_REF(g_pCalibratePoints, 0),
      SETTINGS_REF(g_nManufacture, 0), SETTINGS_REF(g_nDualMode, 0), SETTINGS_REF(g_nFakeMultiple, 0),
      SETTINGS_REF(g_nHowToStartApp, 0), SETTINGS_REF(g_nSupportOEMBoard, 0), SETTINGS_REF(g_nSupportOEMSoftware, 0),
      SETTINGS_REF(g_nTotalConnectNum, 0), SETTINGS_REF(g_gui_nCanSimulateHotkey, 0),
      SETTINGS_REF(g_nCheckBoardFlag, 0), SETTINGS_REF(g_nPHDLevel, 0), SETTINGS_REF(g_nUseSocketWithAPP, 0),
      SETTINGS_REF(g_nFilterRate, 0), SETTINGS_REF(g_gui_nSaveLangFlag, 0), SETTINGS_REF(g_gui_nMultiIRTest, 0),
      SETTINGS_REF(g_nSupportTrel, 0), SETTINGS_REF(g_gui_nLinearTestFlag, 0),
      SETTINGS_REF(g_gui_nMultiIRBasicValue, 0), SETTINGS_REF(g_gui_nMultiIRDiffPercent, 0),
      SETTINGS_REF(g_gui_nMultiIRComparePercent, 0), SETTINGS_REF(g_nShowTouchMenu, 0),
      SETTINGS_REF(g_gui_nRemoteDiagnoseFlag, 0), SETTINGS_REF(g_gui_nConfigFlag, 0), SETTINGS_REF(g_nRoverFlag, 0),
      SETTINGS_REF(g_nHotkeyMode, 0), SETTINGS_REF(g_nPortableRun, 0), SETTINGS_REF(g_gui_nNeedConnect, 0),
      SETTINGS_REF(g_gui_nNeedCreateMD5, 0), SETTINGS_REF(g_nDoubleClick, 0), SETTINGS_REF(g_nRightClick, 0),
      SETTINGS_REF(g_gui_nShowCapTest, 0), SETTINGS_REF(g_nSlowSmoothLMD, 0), SETTINGS_REF(g_stOtherBoardInfo, 0),
      SETTINGS_REF(g_cMainIEEE, -1),
      SETTINGS_REF(g_szAppPath, 1), SETTINGS_REF(g_zZKDriverPath, 1), SETTINGS_REF(g_gui_szMultiIRImgPath, 1),
      SETTINGS_REF(g_gui_szLightImgPath, 1), SETTINGS_REF(g_szCloudPath, 1),
      SETTINGS_REF(g_gui_szPrivateParmFileDir, 1), SETTINGS_REF(g_acHotkeyCustomedAppFullPath, 1),
      SETTINGS_REF(g_strForceKey, 2), SETTINGS_REF(g_gui_nScanType, 3), SETTINGS_REF(g_stScanType, 3),
      SETTINGS_REF(g_stPreConInfo, 4), SETTINGS_REF(g_nLanguage, 5), SETTINGS_REF(g_nLangtype, 5), SETTINGS_REF(g_stIRParmSet, 6),
      SETTINGS_REF(g_gui_nPsThreshold, 7), SETTINGS_REF(g_nEMKeyLMLevel, 8), SETTINGS_REF(g_nEMIRTogether, 9),
      SETTINGS_REF(g_afEM2IRPosRate, 9), SETTINGS_REF(g_stNewEMIRBrdInfo, 9), SETTINGS_REF(g_stLANParm, 11),
      SETTINGS_REF(g_gui_szServiceEmail, 12), SETTINGS_REF(g_gui_szSendEmailAddr, 12),
      SETTINGS_REF(g_gui_szSendMailPwd, 12), SETTINGS_REF(g_gui_szMailServer, 12), SETTINGS_REF(g_stBoardPos, 13),
      SETTINGS_REF(g_stBoardScr[0], 14), SETTINGS_REF(g_stBoardScr[1], 15), SETTINGS_REF(g_nIsAPNFC, 16),
      SETTINGS_REF(g_stAPParm, 16), SETTINGS_REF(g_stBoardCalInfo, 18), SETTINGS_REF(g_stAutoCalInfo, 19),
      SETTINGS_REF(g_nCapSenStatus, 20), SETTINGS_REF(g_gui_nCapMinThreshold, 20),
      SETTINGS_REF(g_gui_nCapMaxThreshold, 20), SETTINGS_REF(g_nAutoConfigMT4DuplicateMode, 21),
      SETTINGS_REF(g_nShowMTMenu, 21), SETTINGS_REF(g_nEnableMT, 21), SETTINGS_REF(g_nMTPenPressure, 21),
      SETTINGS_REF(g_nMTPenWidth, 21), SETTINGS_REF(g_nMTPenHeight, 21), SETTINGS_REF(g_nScreenResolutionNum, 22),
      SETTINGS_REF(g_stScreenResolution, 22), SETTINGS_REF(g_gui_nTuioHide, 23), SETTINGS_REF(g_stTUIOParam, 23),
      SETTINGS_REF(g_nShowAutoCaliMenu, 27), SETTINGS_REF(g_nAutoCaliMultipleValue, 27),
      SETTINGS_REF(g_gui_nShowSetProjectorMenu, 28), SETTINGS_REF(g_stIRNLEDCfgInfo, -1),
  };
  return refs;
}

#undef SETTINGS_REF

class SettingsSnapshot {
 public:
  // The way to get a usable snapshot: a default-made one has no images, and restore and
  // differences index images_ for every entry of the table.
  static SettingsSnapshot take() {
    SettingsSnapshot s;
    for (const auto& ref : settingsGlobalRefs())
      s.images_.push_back(QByteArray(static_cast<const char*>(ref.address), static_cast<int>(ref.size)));
    // Kept apart from the table because it is read and written through load and store, not as
    // bytes; differences() compares the table's entries only.
    s.psThreshold_ = g_com_nPSThreshold.load();
    return s;
  }
  void restore() const {
    const auto& refs = settingsGlobalRefs();
    // Writes straight over the memory: no assignment operator runs, and a thread reading these
    // globals meanwhile could see a half-restored value.
    for (size_t i = 0; i < refs.size(); ++i) memcpy(refs[i].address, images_[i].constData(), refs[i].size);
    g_com_nPSThreshold.store(psThreshold_);
  }
  // Names of the globals whose bytes differ from other's.
  QStringList differences(const SettingsSnapshot& other) const {
    QStringList names;
    const auto& refs = settingsGlobalRefs();
    // Compares whole objects, so padding counts, and so does what lies behind a string's end: two
    // char arrays that both read "ab" differ if the bytes after the terminator do.
    for (size_t i = 0; i < refs.size(); ++i)
      if (images_[i] != other.images_[i]) names << refs[i].name;
    return names;
  }

 private:
  std::vector<QByteArray> images_;
  // Holds only until take() stores the current value.
  int psThreshold_ = 400;
};

// The globals as the program starts, taken before any test runs.
inline const SettingsSnapshot& initialSettings() {
  // The first call takes the snapshot and later calls return the same one, whatever has changed
  // since.
  static const SettingsSnapshot initial = SettingsSnapshot::take();
  return initial;
}
// Taken before main in every program that includes this header: whichever
// test asks first gets the program's start, not what earlier tests left.
inline const SettingsSnapshot& kSettingsAtProgramStart = initialSettings();

// Puts every settings global back as it was when the scope was made.
class SettingsScope {
 public:
  // Scopes may be nested: the inner one ends first and puts back what it found, then the outer one
  // does the same.
  SettingsScope() : kept_(SettingsSnapshot::take()) {}
  ~SettingsScope() { kept_.restore(); }
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

 private:
  SettingsSnapshot kept_;
};

// The group order of the start-up load.
inline const std::vector<field_type>& startupReadOrder() {
  // The order counts wherever two groups write the same global, since the value of the later one
  // stays.
  static const std::vector<field_type> order = {
      FIELD_COMMON,   FIELD_PATH,      FIELD_DIAGNOSE,         FIELD_HOTKEYSET,    FIELD_IRPARAM,
      FIELD_PSPARAM,  FIELD_EMPARAM,   FIELD_EMIRPARAM,        FIELD_IRNEXT,       FIELD_LAN,
      FIELD_SCANSET,  FIELD_CONNECTION, FIELD_CLASS,           FIELD_AUTO,         FIELD_BOARDPOSITION,
      FIELD_BOARDSCREEN1, FIELD_BOARDSCREEN2, FIELD_AP,        FIELD_CAPPARAM,     FIELD_MT,
      FIELD_SCREENRESOLUTION, FIELD_TUIO, FIELD_RESERVED24,    FIELD_RESERVED25,   FIELD_PCBA,
      FIELD_NODRIVERCALIBRATE, FIELD_PROJECTOR};
  return order;
}

// Reads every group of the file at path, as the start-up load does.
inline void loadAllGroups(const QString& path) {
  // A file that does not exist raises no error here: QSettings then simply holds no keys.
  QSettings settings(path, QSettings::IniFormat);
  // Comes before the first group is read, so that all of them are read under the same codec.
  tessaly::settings::applyCodec(settings, tessaly::settings::Codec::System);
  for (field_type field : startupReadOrder()) ReadConfigByField(settings, field);
}

}  // namespace tessaly::test
