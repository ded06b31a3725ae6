// The screen and calibration groups: ScreenResolution, BoardScreen1/2,
// BoardPosition, the point sets PointInfo0..5 and the presets Class1..8 and
// Auto1..8.

#include <QSettings>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsKeys.h"
#include "Settings/SingleKeySettings.h"

using tessaly::settings::applyCodec;
using tessaly::settings::Codec;
using tessaly::settings::copyToField;
using tessaly::settings::fromSystem;

namespace {


// A serial number or name replaces the whole field, also when empty.
void readSN(QSettings& s, const char* function, const char* key, char* field) {
  // The field must be at least BOARD_SN_LEN bytes wide, since no size is passed in. That length
  // includes the terminator, so the log gives a limit one lower. A missing key reads as an empty
  // text and so clears the former name.
  if (!copyToField(field, BOARD_SN_LEN, s.value(QLatin1String(key), QString()).toString()))
    LogToDebugFile(DBG_GUI, function, 3, "%s longer than %d bytes, cut", key, BOARD_SN_LEN - 1);
}

void logPointSets(const char* function) {
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set)
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j)
      LogToDebugFile(DBG_GUI, function, 7,
                     "(g_pCalibratePoints[%d][%d].x=%6d,    g_pCalibratePoints[%d][%d].y=%6d)!!!!", set, j,
                     g_pCalibratePoints[set][j].x, set, j, g_pCalibratePoints[set][j].y);
}

// Puts each point under its own pair of keys, so set 2, point 3 lands in PointInfo2/px3 and
// PointInfo2/py3. Set and point numbers both count from 0 here, unlike the preset groups.
// GetCalibrateInfo builds the same keys, so a change of the pattern must be made in both.
void writePointSets(QSettings& s) {
  char key[100];
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      snprintf(key, sizeof key, "PointInfo%d/px%d", set, j);
      s.setValue(QLatin1String(key), g_pCalibratePoints[set][j].x);
      snprintf(key, sizeof key, "PointInfo%d/py%d", set, j);
      s.setValue(QLatin1String(key), g_pCalibratePoints[set][j].y);
    }
  }
}

// Class1..8 into g_stBoardCalInfo or Auto1..8 into g_stAutoCalInfo.
void readPresets(QSettings& s, const char* function, const char* group, tagBoardCalInfo* table,
                 const char* tableName, const char* nameLine) {
  // Goes through the presets in two passes: the first fills the table from the file, the second
  // logs what the table then holds. Keys absent from the file give an empty name and points of 0,
  // so nothing of an earlier read survives in the table.
  char key[100];
  for (int n = 1; n <= CALIBRATE_PRESET_NUM; ++n) {
    // Groups are numbered from 1 in the file but from 0 in the table: Class1 fills table[0],
    // Class8 fills table[7].
    tagBoardCalInfo& entry = table[n - 1];
    snprintf(key, sizeof key, "%s%d/name", group, n);
    readSN(s, function, key, entry.SN);
    // nameLine serves as the format string itself, so a caller must pass a text with exactly one
    // %s.
    LogToDebugFile(DBG_GUI, function, 8, nameLine, entry.SN);
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      snprintf(key, sizeof key, "%s%d/px%d", group, n, j);
      // A coordinate that is missing, no number or beyond the int range becomes 0, and only the
      // last case is logged.
      entry.points[j].x = tessaly::settings::readBoundedInt(s, function, key, 0);
      snprintf(key, sizeof key, "%s%d/py%d", group, n, j);
      entry.points[j].y = tessaly::settings::readBoundedInt(s, function, key, 0);
    }
  }
  for (int i = 0; i < CALIBRATE_PRESET_NUM; ++i) {
    LogToDebugFile(DBG_GUI, function, 8, "%s[%d].SN == %s", tableName, i, table[i].SN);
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      LogToDebugFile(DBG_GUI, function, 8, "%s[%d].points[%d].x == %d", tableName, i, j, table[i].points[j].x);
      LogToDebugFile(DBG_GUI, function, 8, "%s[%d].points[%d].y == %d", tableName, i, j, table[i].points[j].y);
    }
  }
}

// The counterpart of readPresets: it must build the same key names and the same shift from n to n
// - 1, or a saved preset would come back in another slot.
void writePresets(QSettings& s, const char* group, const tagBoardCalInfo* table) {
  char key[100];
  for (int n = 1; n <= CALIBRATE_PRESET_NUM; ++n) {
    const tagBoardCalInfo& entry = table[n - 1];
    snprintf(key, sizeof key, "%s%d/name", group, n);
    // The name is handed over with the width of its field and converted from the system encoding,
    // the reverse of what readSN stores.
    s.setValue(QLatin1String(key), fromSystem(entry.SN, sizeof entry.SN));
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      snprintf(key, sizeof key, "%s%d/px%d", group, n, j);
      s.setValue(QLatin1String(key), entry.points[j].x);
      snprintf(key, sizeof key, "%s%d/py%d", group, n, j);
      s.setValue(QLatin1String(key), entry.points[j].y);
    }
  }
}

}  // namespace

namespace tessaly::settings {

namespace {
// A serial number or name replaces the whole field, also when empty.
SettingsKey snKey(const char* path, char* field, uint8_t roles) {
  // Fixes the size at BOARD_SN_LEN, so only fields of that width may be passed. KeyType::Text lets
  // an empty value through to the field, where TextIfGiven would keep the old one.
  return textKey(path, field, BOARD_SN_LEN, KeyType::Text, LongText::Cut, roles);
}
}  // namespace

// The count alone; the reader takes the entries it names.
const SettingsGroup& screenResolutionKeys() {
  // Without kRead, readKeys passes over this row. ReadScreenField reads the number itself because
  // it must limit it before use.
  static const SettingsKey keys[] = {intKey("ScreenResolution/num", &g_nScreenResolutionNum, 0, kDump)};
  static const SettingsGroup group = makeGroup("ScreenResolution", "ReadScreenField", keys);
  return group;
}

// Carries no kSave role, so these serial numbers are read and dumped but not written back through
// saveKeys. The positions have no row, as ReadBoardPositionField sets them itself.
const SettingsGroup& boardPositionKeys() {
  static const SettingsKey keys[] = {
      snKey("BoardPosition/LeftSN", g_stBoardPos[0].SN, kRead | kDump),
      snKey("BoardPosition/RightSN", g_stBoardPos[1].SN, kRead | kDump),
  };
  // The dump's header has always been spelt so.
  static const SettingsGroup group = makeGroup("BoardPositon", "ReadBoardPositionField", keys);
  return group;
}

const SettingsGroup& boardScreen1Keys() {
  // kQuit is a role of its own beside kSave, so saveKeys can select these rows under either one.
  constexpr uint8_t kept = kRead | kSave | kDump | kQuit;
  static const SettingsKey keys[] = {
      snKey("BoardScreen1/SN", g_stBoardScr[0].SN, kept),
      intKey("BoardScreen1/position", &g_stBoardScr[0].position, 0, kept),
  };
  static const SettingsGroup group = makeGroup("BoardScreen1", "ReadBoardScreen1Field", keys);
  return group;
}

const SettingsGroup& boardScreen2Keys() {
  constexpr uint8_t kept = kRead | kSave | kDump | kQuit;
  static const SettingsKey keys[] = {
      snKey("BoardScreen2/SN", g_stBoardScr[1].SN, kept),
      intKey("BoardScreen2/position", &g_stBoardScr[1].position, 0, kept),
  };
  static const SettingsGroup group = makeGroup("BoardScreen2", "ReadBoardScreen2Field", keys);
  return group;
}

}  // namespace tessaly::settings

// Loads the list of resolutions in two steps, first the count and then that many entries. Table
// entries past the count are left as they were, so users of the table must stop at
// g_nScreenResolutionNum.
void ReadScreenField(QSettings& s) {
  int count = tessaly::settings::readBoundedInt(s, __FUNCTION__, "ScreenResolution/num", 0);
  // The count indexes a table of ten entries.
  if (count < 0 || count > SCREEN_RESOLUTION_MAX) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "ScreenResolution/num %d out of 0..%d, limited", count,
                   SCREEN_RESOLUTION_MAX);
    // Limiting happens before the global is set and before the loop runs, so neither sees a bad
    // count: -3 becomes 0 and no entry is read, 12 becomes SCREEN_RESOLUTION_MAX.
    count = count < 0 ? 0 : SCREEN_RESOLUTION_MAX;
  }
  g_nScreenResolutionNum = count;
  for (int n = 1; n <= count; ++n) {
    const QString text = s.value(QString("ScreenResolution/resolution%1").arg(n)).toString();
    // Keeping empty parts makes the list hold at least one element even for a missing key, so
    // parts.at(0) below is valid.
    const QStringList parts = text.split('*', Qt::KeepEmptyParts);
    if (parts.size() < 2)
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "ScreenResolution/resolution%d holds no width*height", n);
    g_stScreenResolution[n - 1].width = parts.at(0).toInt();
    // "1920*1080" gives 1920 and 1080. "1920" alone is logged and gives width 1920 with height 0,
    // and a missing entry gives 0 for both.
    g_stScreenResolution[n - 1].height = parts.size() > 1 ? parts.at(1).toInt() : 0;
  }
}

void ReadBoardScreen1Field(QSettings& s) { tessaly::settings::readKeys(s, tessaly::settings::boardScreen1Keys()); }
void ReadBoardScreen2Field(QSettings& s) { tessaly::settings::readKeys(s, tessaly::settings::boardScreen2Keys()); }
void SaveBoardScreen1Field(QSettings& s) { tessaly::settings::saveKeys(s, tessaly::settings::boardScreen1Keys()); }
void SaveBoardScreen2Field(QSettings& s) { tessaly::settings::saveKeys(s, tessaly::settings::boardScreen2Keys()); }

void ReadBoardPositionField(QSettings& s) {
  // Clears the whole table first, so only the two serial numbers from the file and the two fixed
  // positions below remain in it.
  memset(g_stBoardPos, 0, sizeof g_stBoardPos);
  tessaly::settings::readKeys(s, tessaly::settings::boardPositionKeys());
  // The position follows from the slot, not from the file: entry 0, the left board, is 1 and entry
  // 1, the right board, is 2. It has to be set after the memset.
  g_stBoardPos[0].position = 1;
  g_stBoardPos[1].position = 2;
}

// Only puts the values into the caller's QSettings; getting them to disk is left to the caller,
// unlike in ChangeCalibrateInfo.
void SavePointInfoField(QSettings& s) {
  logPointSets(__FUNCTION__);
  writePointSets(s);
}

void ReadBoardClassField(QSettings& s) {
  readPresets(s, __FUNCTION__, "Class", g_stBoardCalInfo, "g_stBoardCalInfo", "classname == %s");
}

void SaveBoardClassField(QSettings& s) { writePresets(s, "Class", g_stBoardCalInfo); }

void ReadAutoClassField(QSettings& s) {
  readPresets(s, __FUNCTION__, "Auto", g_stAutoCalInfo, "g_stAutoCalInfo", "autoCal classname == %s");
}

void SaveAutoClassField(QSettings& s) { writePresets(s, "Auto", g_stAutoCalInfo); }

// Fetches each coordinate by key and path through GetConfigValue, with no QSettings of its own. A
// null path leaves the points in memory untouched.
void GetCalibrateInfo(const char* path) {
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "szConfigFilePath == NULL");
    return;
  }
  char key[100];
  for (int set = 0; set < CALIBRATE_SET_NUM; ++set) {
    for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
      snprintf(key, sizeof key, "PointInfo%d/px%d", set, j);
      g_pCalibratePoints[set][j].x = GetConfigValue(key, path);
      snprintf(key, sizeof key, "PointInfo%d/py%d", set, j);
      g_pCalibratePoints[set][j].y = GetConfigValue(key, path);
    }
  }
}

// Writes the points in memory to the file at path. The null check stands before the attribute
// change, so that early return cannot leave the folder switched to 0.
void ChangeCalibrateInfo(const char* path) {
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 0, "szConfigFilePath == NULL");
    return;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "server.dat file full path == %s", path);
  SetConfigFileFolderAttr(g_szConfigPath, 0);
  {
    // The block ends the life of the IniFile before the folder attribute is set back to 1, so
    // everything it does to the file falls between the two calls.
    tessaly::settings::IniFile file(QString::fromLocal8Bit(path), Codec::System, tessaly::settings::IniFile::ReadWrite);
    logPointSets(__FUNCTION__);
    writePointSets(file.settings());
    QString why;
    // A failed save is only logged. The function returns nothing, so the caller cannot tell, and
    // the attribute is restored either way.
    if (!file.save(&why))
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "saving %s failed: it %s", path, why.toLocal8Bit().constData());
  }
  SetConfigFileFolderAttr(g_szConfigPath, 1);
}

// Returns 1 only when the Auto presets were saved, and 0 when serverconfig.dat is not found or
// saving fails. The file must exist already, as the check returns before an IniFile is opened.
int SaveAutoCalInfo() {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath);
  struct stat st;
  if (!tessaly::files::lookAt(QString::fromLocal8Bit(path), st)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not exits", path);
    return 0;
  }
  SetConfigFileFolderAttr(g_szConfigPath, 0);
  // Declared outside the block so that the result outlives the IniFile and can be returned after
  // the folder attribute is back at 1.
  bool saved = false;
  {
    tessaly::settings::IniFile file(QString::fromLocal8Bit(path), Codec::System, tessaly::settings::IniFile::ReadWrite);
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "SaveAutoCalInfo!!!!");
    writePresets(file.settings(), "Auto", g_stAutoCalInfo);
    QString why;
    saved = file.save(&why);
    if (!saved) LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "saving %s failed: it %s", path, why.toLocal8Bit().constData());
  }
  SetConfigFileFolderAttr(g_szConfigPath, 1);
  return saved ? 1 : 0;
}
