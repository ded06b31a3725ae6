// The CONNECTION, SCANSET, HOTKEYSET, PATH and LANGUAGE groups.

#include <QSettings>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"

using tessaly::settings::copyToField;
using tessaly::settings::fromSystem;

namespace {

int readInt(QSettings& s, const char* key, int fallback) { return s.value(QLatin1String(key), fallback).toInt(); }

// A path key replaces its whole buffer; a missing key leaves it empty.
void readPath(QSettings& s, const char* key, char* buffer, size_t size) {
  if (!copyToField(buffer, size, s.value(QLatin1String(key)).toString()))
    LogToDebugFile(DBG_GUI, "ReadPathField", 3, "%s longer than %d bytes, cut", key, static_cast<int>(size) - 1);
}

}  // namespace

void ReadConnectionField(QSettings& s) {
  g_stPreConInfo.boardType = readInt(s, "CONNECTION/boardType", -1);
  g_stPreConInfo.conntype = readInt(s, "CONNECTION/conntype", -1);
  g_stPreConInfo.port = readInt(s, "CONNECTION/port", -1);
  g_stPreConInfo.baud = readInt(s, "CONNECTION/baud", -1);
}

void SaveConnectionField(QSettings& s) {
  s.setValue("CONNECTION/boardType", g_stPreConInfo.boardType);
  s.setValue("CONNECTION/conntype", g_stPreConInfo.conntype);
  s.setValue("CONNECTION/port", g_stPreConInfo.port);
  s.setValue("CONNECTION/baud", g_stPreConInfo.baud);
}

void ReadScansetField(QSettings& s) {
  const int scanType = readInt(s, "SCANSET/scantype", 7);
  g_gui_nScanType = scanType;
  g_stScanType.COM = (scanType & 4) ? 1 : 0;
  g_stScanType.USB = (scanType & 2) ? 1 : 0;
  g_stScanType.HID = (scanType & 1) ? 1 : 0;
  g_stScanType.com12 = readInt(s, "SCANSET/com12", 0);
  g_stScanType.specialcom = readInt(s, "SCANSET/specialcom", 0);
  g_stScanType.wireless = readInt(s, "SCANSET/wireless", 0);
}

void SaveScansetField(QSettings& s) {
  s.setValue("SCANSET/scantype", g_gui_nScanType);
  s.setValue("SCANSET/com12", g_stScanType.com12);
  s.setValue("SCANSET/specialcom", g_stScanType.specialcom);
  s.setValue("SCANSET/wireless", g_stScanType.wireless);
}

void ReadHotkeysetField(QSettings& s) {
  memset(&g_strForceKey, 0, sizeof g_strForceKey);
  g_strForceKey.hotkeyFlag = readInt(s, "HOTKEYSET/hotkeyflag", 1);
  g_strForceKey.expressKey = readInt(s, "HOTKEYSET/expresskey", 0);
  g_strForceKey.leftkey = readInt(s, "HOTKEYSET/leftkey", 0);
  g_strForceKey.rightkey = readInt(s, "HOTKEYSET/rightkey", 0);
  g_strForceKey.levelkey = readInt(s, "HOTKEYSET/levelkey", 0);
  g_strForceKey.height = readInt(s, "HOTKEYSET/height", 0);
  g_strForceKey.width = readInt(s, "HOTKEYSET/width", 0);
  g_strForceKey.interval = readInt(s, "HOTKEYSET/interval", 0);
}

void SaveHotkeysetField(QSettings& s) {
  s.setValue("HOTKEYSET/hotkeyflag", g_strForceKey.hotkeyFlag);
  s.setValue("HOTKEYSET/expresskey", g_strForceKey.expressKey);
  s.setValue("HOTKEYSET/leftkey", g_strForceKey.leftkey);
  s.setValue("HOTKEYSET/rightkey", g_strForceKey.rightkey);
  s.setValue("HOTKEYSET/levelkey", g_strForceKey.levelkey);
  s.setValue("HOTKEYSET/height", g_strForceKey.height);
  s.setValue("HOTKEYSET/width", g_strForceKey.width);
  s.setValue("HOTKEYSET/interval", g_strForceKey.interval);
}

void ReadPathField(QSettings& s) {
  readPath(s, "PATH/appPath", g_szAppPath, sizeof g_szAppPath);
  readPath(s, "PATH/ZKDriverPath", g_zZKDriverPath, sizeof g_zZKDriverPath);
  readPath(s, "PATH/MultiIRImgPath", g_gui_szMultiIRImgPath, sizeof g_gui_szMultiIRImgPath);
  readPath(s, "PATH/LightImgPath", g_gui_szLightImgPath, sizeof g_gui_szLightImgPath);
  readPath(s, "PATH/DutchAppPath", g_acHotkeyCustomedAppFullPath, sizeof g_acHotkeyCustomedAppFullPath);
  readPath(s, "PATH/cloudpath", g_szCloudPath, sizeof g_szCloudPath);
  readPath(s, "PATH/privateParmPath", g_gui_szPrivateParmFileDir, sizeof g_gui_szPrivateParmFileDir);
}

void SavePathField(QSettings& s) {
  s.setValue("PATH/appPath", fromSystem(g_szAppPath, sizeof g_szAppPath));
  s.setValue("PATH/cloudpath", fromSystem(g_szCloudPath, sizeof g_szCloudPath));
  s.setValue("PATH/ZKDriverPath", fromSystem(g_zZKDriverPath, sizeof g_zZKDriverPath));
  s.setValue("PATH/DutchAppPath", fromSystem(g_acHotkeyCustomedAppFullPath, sizeof g_acHotkeyCustomedAppFullPath));
}

void SaveLanguageField(QSettings& s) { s.setValue("LANGUAGE/Langtype", g_nLanguage); }
