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

using tessaly::settings::SettingsGroup;

// The key tables the default file writes rows of.
const SettingsGroup* const* defaultFileTables(size_t* count) {
  using namespace tessaly::settings;
  static const SettingsGroup* const tables[] = {&commonKeys(), &pathKeys(),     &hotkeysetKeys(),
                                                &scansetKeys(), &connectionKeys(), &languageKeys(),
                                                &irParamKeys(), &lanKeys()};
  *count = sizeof tables / sizeof tables[0];
  return tables;
}

// Each calibration key of the default file with its value: the six point
// sets as the globals hold them, the presets Class1..8 and Auto1..8 empty.
template <typename Visit>
void forEachCalibrationKey(Visit visit) {
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
    for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
      visit(QString("PointInfo%1/px%2").arg(set).arg(i), QVariant(g_pCalibratePoints[set][i].x));
      visit(QString("PointInfo%1/py%2").arg(set).arg(i), QVariant(g_pCalibratePoints[set][i].y));
    }
  }
  for (const char* family : {"Class", "Auto"}) {
    for (int n = 1; n <= CALIBRATE_PRESET_NUM; ++n) {
      visit(QString("%1%2/name").arg(family).arg(n), QVariant(QString("")));
      for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) {
        visit(QString("%1%2/px%3").arg(family).arg(n).arg(i), QVariant(0));
        visit(QString("%1%2/py%3").arg(family).arg(n).arg(i), QVariant(0));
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
  size_t count = 0;
  const SettingsGroup* const* tables = defaultFileTables(&count);
  for (size_t t = 0; t < count; ++t) writeDefaultKeys(s, *tables[t]);
  forEachCalibrationKey([&](const QString& key, const QVariant& value) { s.setValue(key, value); });
  QString why;
  if (!file.save(&why)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s cannot be written: it %s", path, why.toLocal8Bit().constData());
    return -1;
  }
  return 0;
}

QStringList KeysOfTheDefaultFile() {
  using namespace tessaly::settings;
  QStringList keys;
  size_t count = 0;
  const SettingsGroup* const* tables = defaultFileTables(&count);
  for (size_t t = 0; t < count; ++t) {
    for (size_t k = 0; k < tables[t]->count; ++k) {
      if (tables[t]->keys[k].roles & kDefaultFile) keys << QString::fromLatin1(tables[t]->keys[k].path);
    }
  }
  forEachCalibrationKey([&](const QString& key, const QVariant&) { keys << key; });
  keys.sort();
  keys.removeDuplicates();
  return keys;
}

QStringList KeysOfEverySettingsFile() {
  using namespace tessaly::settings;
  QStringList keys = KeysOfTheDefaultFile();
  // The quit writes its keys whatever COMMON/savelangtype says but the
  // language, which the default file holds.
  size_t count = 0;
  const SettingsGroup* const* all = allGroups(&count);
  for (size_t g = 0; g < count; ++g) {
    for (size_t k = 0; k < all[g]->count; ++k) {
      if (all[g]->keys[k].roles & kQuit) keys << QString::fromLatin1(all[g]->keys[k].path);
    }
  }
  keys.sort();
  keys.removeDuplicates();
  return keys;
}
