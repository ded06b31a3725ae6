/*
 * Reads and writes single INI values by opening the file anew for each access. The readers first
 * check their arguments, then go through readValue with their own codec and fallback, and convert
 * the result. Special results such as -100 or -99 travel in the same return value as real data, so
 * a stored -100 looks like an absent key. ChangeConfigInfo is the one writer, and it brackets its
 * work with a change to the config folder's attributes.
 */
#include "Settings/SingleKeySettings.h"

#include <QSettings>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"

using tessaly::settings::applyCodec;
using tessaly::settings::Codec;

namespace {

// Callers pass their own __FUNCTION__, so the log names the public function that was called, not
// this helper.
bool argumentsGiven(const char* function, const char* key, const char* path) {
  if (key != nullptr && path != nullptr) return true;
  LogToDebugFile(DBG_GUI, function, 0, "config == NULL or szConfigFilePath == NULL");
  return false;
}

// A file that is not a regular one, or too large, reads like a missing one.
QVariant readValue(const char* key, const char* path, Codec codec, const QVariant& fallback) {
  tessaly::settings::IniFile file(QString::fromLocal8Bit(path), codec);
  // The QVariant is returned by value, so it outlives the file object, which ends with this call.
  return file->value(QString::fromLatin1(key), fallback);
}

// The part before the first "/", or the whole text.
QString beforeNote(const QString& text) {
  const int slash = text.indexOf('/');
  return slash < 0 ? text : text.left(slash);
}

}  // namespace

int GetConfigValue(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return -1;
  // Text that is no integer converts to 0: "5/five" gives 0 here, whereas GetNoteCfgValue gives 5.
  return readValue(key, path, Codec::Utf8, CONFIG_KEY_MISSING).toInt();
}

double GetConfigValueDouble(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return -1.0;
  return readValue(key, path, Codec::Utf8, 0.0).toDouble();
}

QString GetConfigString(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return QString();
  return readValue(key, path, Codec::System, QString()).toString();
}

void ChangeConfigInfo(const char* key, const QVariant& value, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return;
  struct stat st;
  const bool missing = !tessaly::files::lookAt(QString::fromLocal8Bit(path), st);
  // The refusal check runs only on a name that was found, so a missing file is logged once, as
  // missing.
  const bool refused = !missing && IsRefusedFile(QString::fromLocal8Bit(path));
  if (missing) LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not exits", path);
  if (refused)
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s is larger than %lld bytes or not a plain file, %s not written", path,
                   static_cast<long long>(kMaxConfigFileBytes), key);
  // This acts on the global config folder, whichever folder path lies in.
  SetConfigFileFolderAttr(g_szConfigPath, 0);
  {
    // The inner block destroys the file object before the folder attribute is set back to 1.
    tessaly::settings::IniFile file(QString::fromLocal8Bit(path), Codec::System, tessaly::settings::IniFile::ReadWrite);
    // Set before the outcome is chosen, so holdUnsaved has the new value to hold.
    file->setValue(QString::fromLatin1(key), value);
    // Nothing is made at the name, nor written over what is not a file; the
    // value is held with the settings all the same (the settings file's).
    QString why;
    if (missing || refused) {
      file.holdUnsaved();
    } else if (!file.save(&why)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "saving %s failed: it %s, %s not written", path,
                     why.toLocal8Bit().constData(), key);
    }
  }
  SetConfigFileFolderAttr(g_szConfigPath, 1);
}

int GetNoteCfgValue(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return -1;
  // The fallback is the text "-100", which passes the empty check and converts back to -100.
  const QString text = readValue(key, path, Codec::Utf8, QString::number(CONFIG_KEY_MISSING)).toString();
  if (text.isEmpty()) return CONFIG_VALUE_EMPTY;
  // With "/five" the text is not empty but the part before the slash is, so the result is 0, not
  // -99.
  return beforeNote(text).toInt();
}

double GetNoteCfgDoubleValue(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return -1.0;
  // The fallback text is "0", so a missing key gets past the empty check and gives 0.0.
  const QString text = readValue(key, path, Codec::Utf8, QString::number(0.0)).toString();
  if (text.isEmpty()) return CONFIG_VALUE_EMPTY;
  return beforeNote(text).toDouble();
}

QString GetNoteCfgString(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return QString();
  // Trimming follows the cut, so "abc /note" gives "abc" without the space before the slash.
  return beforeNote(readValue(key, path, Codec::System, QString()).toString()).trimmed();
}

QList<QVariant> GetNoteCfgList(const char* key, const char* path) {
  if (!argumentsGiven(__FUNCTION__, key, path)) return {};
  // Only a value with a comma is a list to the INI reader; a plain text gives
  // no list at all.
  const QVariant value = readValue(key, path, Codec::System, QVariant());
  // A missing key ends here too: its invalid QVariant is no string list.
  if (value.userType() != QMetaType::QStringList) return {};
  QList<QVariant> list = value.toList();
  for (int i = 0; i < list.size(); ++i) {
    if (list.at(i).toString().isEmpty()) {
      list.removeAt(i);
      // Stops after one removal: "1", "", "2", "" becomes "1", "2", "", so callers may still meet
      // empty elements.
      break;
    }
  }
  return list;
}

// Passes on GetConfigValue's codes: -100 for a missing key, -1 for a null path.
int GetDualInfo(const char* path) { return GetConfigValue("COMMON/DUAL", path); }

int GetManufactureInfo(const char* path) { return GetConfigValue("COMMON/manufacture", path); }
