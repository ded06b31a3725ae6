#include "Settings/DefaultSettings.h"

#include <QSettings>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsKeys.h"

namespace {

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
  if (path == nullptr) return 0;

  using namespace tessaly::settings;
  IniFile file(QString::fromLocal8Bit(path), Codec::Utf8, IniFile::ReadWrite);
  QSettings& s = file.settings();
  // The default file alone: nothing the name held before, nor the settings
  // a writer of a removed settings file starts from.
  s.clear();
  for (const SettingsGroup* group : {&commonKeys(), &pathKeys(), &hotkeysetKeys(), &scansetKeys(), &connectionKeys(),
                                     &languageKeys(), &irParamKeys(), &lanKeys()})
    writeDefaultKeys(s, *group);
  writeCalibrationSets(s);
  QString why;
  if (!file.save(&why)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s cannot be written: it %s", path, why.toLocal8Bit().constData());
    return -1;
  }
  return 0;
}
