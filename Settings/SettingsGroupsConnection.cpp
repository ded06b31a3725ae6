// The CONNECTION, SCANSET, HOTKEYSET, PATH and LANGUAGE groups.

#include <QSettings>
#include <cstring>

#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsKeys.h"

namespace tessaly::settings {

namespace {

// A path cut to its field names another file: an over-long one is refused.
SettingsKey pathKey(const char* path, char* field, size_t size, uint8_t roles) {
  // The size has to be passed in by the caller: field is a plain pointer here, and sizeof would
  // give the size of the pointer instead of the array.
  return textKey(path, field, size, KeyType::Text, LongText::Refuse, roles);
}
}  // namespace

// The four rows share one set of roles, including the quit save, so the last connection is kept
// when the service ends. The default -1 keeps a missing key apart from a stored 0.
const SettingsGroup& connectionKeys() {
  constexpr uint8_t kept = kReadSaveDump | kQuit | kDefaultFile;
  static const SettingsKey keys[] = {
      intKey("CONNECTION/boardType", &g_stPreConInfo.boardType, -1, kept),
      intKey("CONNECTION/conntype", &g_stPreConInfo.conntype, -1, kept),
      intKey("CONNECTION/port", &g_stPreConInfo.port, -1, kept),
      intKey("CONNECTION/baud", &g_stPreConInfo.baud, -1, kept),
  };
  static const SettingsGroup group = makeGroup("CONNECTION", "ReadConnectionField", keys);
  return group;
}

// scantype is the stored value and defaults to 7, which is 4 + 2 + 1 and so selects COM, USB and
// HID together. The COM, USB and HID rows are for the dump only; their fields are worked out in
// ReadScansetField and have no read or save role.
const SettingsGroup& scansetKeys() {
  static const SettingsKey keys[] = {
      intKey("SCANSET/scantype", &g_gui_nScanType, 7, kReadSaveDump | kDefaultFile),
      withDumpLabel(intKey("SCANSET/COM", &g_stScanType.COM, 0, kDump), "scanCom"),
      withDumpLabel(intKey("SCANSET/USB", &g_stScanType.USB, 0, kDump), "scanUsb"),
      withDumpLabel(intKey("SCANSET/HID", &g_stScanType.HID, 0, kDump), "scanHID"),
      intKey("SCANSET/com12", &g_stScanType.com12, 0, kReadSaveDump | kDefaultFile),
      intKey("SCANSET/specialcom", &g_stScanType.specialcom, 0, kReadSaveDump | kDefaultFile),
      intKey("SCANSET/wireless", &g_stScanType.wireless, 0, kReadSaveDump),
  };
  static const SettingsGroup group = makeGroup("SCANSET", "ReadScansetField", keys);
  return group;
}

// Only hotkeyflag defaults to 1, the others to 0. The reference k is needed just while the array
// is initialised; the rows keep addresses inside the global g_strForceKey.
const SettingsGroup& hotkeysetKeys() {
  constexpr uint8_t kept = kReadSaveDump | kDefaultFile;
  tagForceKey& k = g_strForceKey;
  static const SettingsKey keys[] = {
      intKey("HOTKEYSET/hotkeyflag", &k.hotkeyFlag, 1, kept),
      intKey("HOTKEYSET/expresskey", &k.expressKey, 0, kept),
      intKey("HOTKEYSET/leftkey", &k.leftkey, 0, kept),
      intKey("HOTKEYSET/rightkey", &k.rightkey, 0, kept),
      intKey("HOTKEYSET/levelkey", &k.levelkey, 0, kept),
      intKey("HOTKEYSET/height", &k.height, 0, kept),
      intKey("HOTKEYSET/width", &k.width, 0, kept),
      intKey("HOTKEYSET/interval", &k.interval, 0, kept),
  };
  static const SettingsGroup group = makeGroup("HOTKEYSET", "ReadHotkeysetField", keys);
  return group;
}

// Roles differ from row to row: the two image paths are read and dumped but not saved, and
// privateParmPath is read only and left out of the dump. The fields are not all the same length
// (DutchAppPath has 256 bytes), so each row passes the sizeof of its own array.
const SettingsGroup& pathKeys() {
  constexpr uint8_t kept = kReadSaveDump | kDefaultFile;
  static const SettingsKey keys[] = {
      pathKey("PATH/appPath", g_szAppPath, sizeof g_szAppPath, kept),
      pathKey("PATH/ZKDriverPath", g_zZKDriverPath, sizeof g_zZKDriverPath, kept),
      pathKey("PATH/MultiIRImgPath", g_gui_szMultiIRImgPath, sizeof g_gui_szMultiIRImgPath, kRead | kDump),
      pathKey("PATH/LightImgPath", g_gui_szLightImgPath, sizeof g_gui_szLightImgPath, kRead | kDump),
      pathKey("PATH/DutchAppPath", g_acHotkeyCustomedAppFullPath, sizeof g_acHotkeyCustomedAppFullPath, kReadSaveDump),
      pathKey("PATH/cloudpath", g_szCloudPath, sizeof g_szCloudPath, kReadSaveDump),
      pathKey("PATH/privateParmPath", g_gui_szPrivateParmFileDir, sizeof g_gui_szPrivateParmFileDir, kRead),
  };
  static const SettingsGroup group = makeGroup("PATH", "ReadPathField", keys);
  return group;
}

// Read on its own at start-up (the language chooses lang.dat's column).
const SettingsGroup& languageKeys() {
  // Total must match the number of language rows below it, so a new language needs both its own
  // row and a higher Total. Langtype has no read role here, and its quit role depends on the
  // savelangtype setting.
  static const SettingsKey keys[] = {
      constantKey("LANGUAGE/Total", 13),
      withFile(intKey("LANGUAGE/Langtype", &g_nLangtype, 0, kSave | kDump | kQuitIfSaveLang), 0),
      // The language numbers 1..13 and their lang.dat codes.
      constantKey("LANGUAGE/1", "CHS"),  constantKey("LANGUAGE/2", "ENG"),  constantKey("LANGUAGE/3", "BOL"),
      constantKey("LANGUAGE/4", "HUN"),  constantKey("LANGUAGE/5", "TAI"),  constantKey("LANGUAGE/6", "ITA"),
      constantKey("LANGUAGE/7", "KOR"),  constantKey("LANGUAGE/8", "RUS"),  constantKey("LANGUAGE/9", "DUT"),
      constantKey("LANGUAGE/10", "GER"), constantKey("LANGUAGE/11", "CHT"), constantKey("LANGUAGE/12", "SPA"),
      constantKey("LANGUAGE/13", "FRE"),
  };
  // The name passed is that of the writer, where the other groups pass their reader, because this
  // group has no reader built on its table.
  static const SettingsGroup group = makeGroup("LANGUAGE", "SaveLanguageField", keys);
  return group;
}

}  // namespace tessaly::settings

using namespace tessaly::settings;

void ReadConnectionField(QSettings& s) { readKeys(s, connectionKeys()); }
void SaveConnectionField(QSettings& s) { saveKeys(s, connectionKeys()); }

// Splits the scan type into three flags after the read. A value of 5 is 4 + 1, giving COM 1, USB 0
// and HID 1. Bits above these three are ignored, so 8 turns all three off.
void ReadScansetField(QSettings& s) {
  readKeys(s, scansetKeys());
  g_stScanType.COM = (g_gui_nScanType & 4) ? 1 : 0;
  g_stScanType.USB = (g_gui_nScanType & 2) ? 1 : 0;
  g_stScanType.HID = (g_gui_nScanType & 1) ? 1 : 0;
}

// Saves the scantype number without rebuilding it from the flags. Code that changes COM, USB or
// HID must change g_gui_nScanType as well, or the change is lost at the next read.
void SaveScansetField(QSettings& s) { saveKeys(s, scansetKeys()); }

// The structure is cleared first so that fields without a row do not keep old values. Clearing it
// after the read would wipe what the file gave, including the default 1 of hotkeyflag.
void ReadHotkeysetField(QSettings& s) {
  memset(&g_strForceKey, 0, sizeof g_strForceKey);
  readKeys(s, hotkeysetKeys());
}

void SaveHotkeysetField(QSettings& s) { saveKeys(s, hotkeysetKeys()); }
void ReadPathField(QSettings& s) { readKeys(s, pathKeys()); }
void SavePathField(QSettings& s) { saveKeys(s, pathKeys()); }
// Writes the constant list of language codes together with Langtype, so the file gets the full
// list again on each save. Langtype is written as stored, so a 0 stays 0 even though g_nLanguage
// holds the number in use.
void SaveLanguageField(QSettings& s) { saveKeys(s, languageKeys()); }
