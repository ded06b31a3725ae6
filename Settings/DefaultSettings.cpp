#include "Settings/DefaultSettings.h"

#include <QSettings>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"

namespace {

int32_t littleEndianWord(const uint8_t* b) {
  const uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return static_cast<int32_t>(v);
}

// The language numbers 1..13 and their lang.dat codes.
const char* const kLanguageCodes[] = {"CHS", "ENG", "BOL", "HUN", "TAI", "ITA", "KOR",
                                      "RUS", "DUT", "GER", "CHT", "SPA", "FRE"};

void writeCalibrationSets(QSettings& s) {
  char key[300];
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
    for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
      memset(key, 0, sizeof key);
      snprintf(key, sizeof key, "PointInfo%d/px%d", set, i);
      s.setValue(QLatin1String(key), g_pCalibratePoints[set][i].x);
      memset(key, 0, sizeof key);
      snprintf(key, sizeof key, "PointInfo%d/py%d", set, i);
      s.setValue(QLatin1String(key), g_pCalibratePoints[set][i].y);
    }
  }
  for (const char* family : {"Class", "Auto"}) {
    for (int n = 1; n <= CALIBRATE_PRESET_NUM; ++n) {
      memset(key, 0, sizeof key);
      snprintf(key, sizeof key, "%s%d/name", family, n);
      s.setValue(QLatin1String(key), QString(""));
      for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
        memset(key, 0, sizeof key);
        snprintf(key, sizeof key, "%s%d/px%d", family, n, i);
        s.setValue(QLatin1String(key), 0);
        memset(key, 0, sizeof key);
        snprintf(key, sizeof key, "%s%d/py%d", family, n, i);
        s.setValue(QLatin1String(key), 0);
      }
    }
  }
}

}  // namespace

int SetConfigInfo(const char* path) {
  memset(g_pCalibratePoints, 0, sizeof g_pCalibratePoints);
  memset(g_cMainIEEE, 0, sizeof g_cMainIEEE);
  char version[50] = {0};
  Pub_GetDriverVersion(version);
  if (path == nullptr) return 0;

  QSettings s(QString::fromLocal8Bit(path), QSettings::IniFormat);
  tessaly::settings::applyCodec(s, tessaly::settings::Codec::Utf8);

  s.beginGroup("COMMON");
  s.setValue("version", QString::fromLatin1(version));
  s.setValue("app_pid", -1);
  s.setValue("manufacture", 1);
  s.setValue("debuglevel", 0);
  s.setValue("hotkeytestpage", 0);
  s.setValue("writeflash", 0);
  s.setValue("readflash", 0);
  s.setValue("frequencetimes", 1);
  s.setValue("totalconnect", 1);
  s.setValue("howtostartapp", 1);
  s.setValue("oemboard", 0);
  s.setValue("oemsoftware", 0);
  s.setValue("threshold", g_nThreshold);
  s.setValue("IEEE1", littleEndianWord(g_cMainIEEE));
  s.setValue("IEEE2", littleEndianWord(g_cMainIEEE + 4));
  s.setValue("DUAL", 0);
  s.setValue("simulatehotkey", 0);
  s.setValue("checkboard", 0);
  s.setValue("showMTMenu", 0);
  s.setValue("enableMT", 0);
  s.setValue("PHD", 4);
  s.setValue("usesocket", 0);
  s.setValue("filterrate", 0);
  s.setValue("savelangtype", 1);
  s.setValue("multiirtest", 0);
  s.setValue("supporttrel", 0);
  s.setValue("lineartest", 0);
  s.endGroup();

  s.beginGroup("PATH");
  s.setValue("appPath", QString(""));
  s.setValue("ZKDriverPath", QString(""));
  s.endGroup();

  s.beginGroup("HOTKEYSET");
  s.setValue("hotkeyflag", 1);
  for (const char* key : {"expresskey", "leftkey", "rightkey", "levelkey", "height", "width", "interval"})
    s.setValue(QLatin1String(key), 0);
  s.endGroup();

  s.beginGroup("SCANSET");
  s.setValue("scantype", 7);
  s.setValue("com12", 0);
  s.setValue("specialcom", 0);
  s.endGroup();

  s.beginGroup("CONNECTION");
  s.setValue("boardType", -1);
  s.setValue("conntype", -1);
  s.setValue("port", -1);
  s.setValue("baud", -1);
  s.endGroup();

  s.beginGroup("LANGUAGE");
  s.setValue("Total", 13);
  s.setValue("Langtype", 0);
  for (int n = 1; n <= 13; ++n) s.setValue(QString::number(n), QString::fromLatin1(kLanguageCodes[n - 1]));
  s.endGroup();

  s.beginGroup("IRPARAM");
  s.setValue("showsetmenu", 0);
  s.setValue("LMD", 0);
  s.setValue("WDD", 0);
  s.endGroup();

  s.beginGroup("LAN");
  s.setValue("enableLan", 1);
  s.setValue("port", 0);
  s.setValue("IP", QString("0.0.0.0"));
  s.setValue("mac", QString("00-00-00-00-00-00"));
  s.endGroup();

  writeCalibrationSets(s);
  s.sync();
  return 0;
}
