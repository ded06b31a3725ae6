#include "Settings/SettingsFile.h"

#include <QFileInfo>
#include <QSettings>
#include <cstdio>
#include <map>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsKeys.h"

void FormatServerConfigPath(char* path, const char* folder) {
  snprintf(path, SERVERCONFIG_PATH_LEN, "%s/serverconfig.dat", folder ? folder : "");
}

void ReadConfigByField(QSettings& s, field_type field) {
  switch (field) {
    case FIELD_COMMON: ReadCommonField(s); break;
    case FIELD_PATH: ReadPathField(s); break;
    case FIELD_HOTKEYSET: ReadHotkeysetField(s); break;
    case FIELD_SCANSET: ReadScansetField(s); break;
    case FIELD_CONNECTION: ReadConnectionField(s); break;
    case FIELD_IRPARAM: ReadIRParamField(s); break;
    case FIELD_PSPARAM: ReadPSParamField(s); break;
    case FIELD_EMPARAM: ReadEMParamField(s); break;
    case FIELD_EMIRPARAM: ReadEMIRParamField(s); break;
    case FIELD_IRNEXT: ReadIRNextField(s); break;
    case FIELD_LAN: ReadLanField(s); break;
    case FIELD_DIAGNOSE: ReadDiagnoseField(s); break;
    case FIELD_BOARDPOSITION: ReadBoardPositionField(s); break;
    case FIELD_BOARDSCREEN1: ReadBoardScreen1Field(s); break;
    case FIELD_BOARDSCREEN2: ReadBoardScreen2Field(s); break;
    case FIELD_AP: ReadAPField(s); break;
    case FIELD_CLASS: ReadBoardClassField(s); break;
    case FIELD_AUTO: ReadAutoClassField(s); break;
    case FIELD_CAPPARAM: ReadCapSenStatusField(s); break;
    case FIELD_MT: ReadMTField(s); break;
    case FIELD_SCREENRESOLUTION: ReadScreenField(s); break;
    case FIELD_TUIO: ReadTUIOField(s); break;
    case FIELD_PCBA: ReadPcbaField(s); break;
    case FIELD_NODRIVERCALIBRATE: ReadNoDriverCalibrateField(s); break;
    case FIELD_PROJECTOR: ReadProjectorField(s); break;
    // The language is read on its own at start-up, the point sets with COMMON.
    case FIELD_LANGUAGE:
    case FIELD_POINTINFO:
    case FIELD_RESERVED24:
    case FIELD_RESERVED25: break;
    default: LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "unknown field_type %d", static_cast<int>(field)); break;
  }
}

void SaveConfigByField(QSettings& s, field_type field) {
  switch (field) {
    case FIELD_COMMON: SaveCommonField(s); break;
    case FIELD_PATH: SavePathField(s); break;
    case FIELD_HOTKEYSET: SaveHotkeysetField(s); break;
    case FIELD_SCANSET: SaveScansetField(s); break;
    case FIELD_CONNECTION: SaveConnectionField(s); break;
    case FIELD_LANGUAGE: SaveLanguageField(s); break;
    case FIELD_IRPARAM: SaveIRParamField(s); break;
    case FIELD_PSPARAM: SavePSParamField(s); break;
    case FIELD_EMPARAM: SaveEMParamField(s); break;
    case FIELD_EMIRPARAM: SaveEMIRParamField(s); break;
    case FIELD_IRNEXT: SaveIRNextField(s); break;
    case FIELD_LAN: SaveLanField(s); break;
    case FIELD_BOARDSCREEN1: SaveBoardScreen1Field(s); break;
    case FIELD_BOARDSCREEN2: SaveBoardScreen2Field(s); break;
    case FIELD_AP: SaveAPField(s); break;
    case FIELD_POINTINFO: SavePointInfoField(s); break;
    case FIELD_CLASS: SaveBoardClassField(s); break;
    case FIELD_AUTO: SaveAutoClassField(s); break;
    case FIELD_CAPPARAM: SaveCapSenField(s); break;
    case FIELD_MT: SaveMTField(s); break;
    case FIELD_TUIO: SaveTUIOField(s); break;
    case FIELD_NODRIVERCALIBRATE: SaveNoDriverCalibrateField(s); break;
    case FIELD_PROJECTOR: SaveProjectorField(s); break;
    // Groups that are only read, or that no code writes as a group.
    case FIELD_DIAGNOSE:
    case FIELD_BOARDPOSITION:
    case FIELD_SCREENRESOLUTION:
    case FIELD_RESERVED24:
    case FIELD_RESERVED25:
    case FIELD_PCBA: break;
    default: LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "unknown field_type %d", static_cast<int>(field)); break;
  }
}

namespace {

// The settings dialog's groups, in the order they are written.
const field_type kSaveOrder[] = {
    FIELD_COMMON,  FIELD_PATH,    FIELD_HOTKEYSET, FIELD_SCANSET,  FIELD_LANGUAGE, FIELD_IRPARAM,
    FIELD_PSPARAM, FIELD_EMPARAM, FIELD_EMIRPARAM, FIELD_CAPPARAM, FIELD_AP,       FIELD_LAN,
    FIELD_MT,      FIELD_TUIO,    FIELD_NODRIVERCALIBRATE, FIELD_PROJECTOR};

// What a run whose working folder was refused started from: the values
// its quit would have written at the start (none noted for any other run).
std::map<QString, QVariant> g_startedFrom;
bool g_startNoted = false;

void WriteQuitKeys(tessaly::settings::IniFile& file, uint8_t role) {
  size_t count = 0;
  const tessaly::settings::SettingsGroup* const* groups = tessaly::settings::allGroups(&count);
  for (size_t g = 0; g < count; ++g) tessaly::settings::saveKeys(file.settings(), *groups[g], role);
}

bool SameValue(const QVariant& a, const QVariant& b) {
  return a.toString() == b.toString() && a.toStringList() == b.toStringList();
}

// The keys of file whose values differ from what the run started from,
// with those of the copy it held over its file.
QStringList RunsChanges(const tessaly::settings::IniFile& file) {
  QStringList changed = RunsChangesInUse();
  if (!g_startNoted) {
    LogToDebugFile(DBG_GUI, "SaveQuitSettings", 3, "what the run started from was not noted: no change of it is kept");
    return changed;
  }
  for (const QString& key : file->allKeys()) {
    const auto was = g_startedFrom.find(key);
    if ((was == g_startedFrom.end() || !SameValue(was->second, file->value(key))) && !changed.contains(key))
      changed << key;
  }
  return changed;
}

}  // namespace

void NoteWhatTheRunStartsFrom(const QString& path) {
  using namespace tessaly::settings;
  g_startedFrom.clear();
  g_startNoted = false;
  if (RefusedWorkingFolder().folder.isEmpty()) return;
  IniFile file(path, Codec::System, IniFile::ReadWrite);
  // Every key a quit may write, the language among them.
  WriteQuitKeys(file, kQuit | kQuitIfSaveLang);
  for (const QString& key : file->allKeys()) g_startedFrom[key] = file->value(key);
  g_startNoted = true;
}

bool SaveConfigToFile() {
  char path[SERVERCONFIG_PATH_LEN];
  FormatServerConfigPath(path, g_szConfigPath);
  const bool missing = !QFileInfo::exists(QString::fromLocal8Bit(path));
  if (missing) LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not exits", path);
  SetConfigFileFolderAttr(g_szConfigPath, 0);
  QString why;
  bool saved = false;
  {
    tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                    tessaly::settings::IniFile::ReadWrite);
    for (field_type field : kSaveOrder) SaveConfigByField(file.settings(), field);
    // A missing file is not made here; what the window applied is held
    // with the settings all the same, for the readers and the quit.
    // A run whose working folder was refused saves nothing into the
    // shipped folder it uses in its place: its quit keeps what it holds.
    if (missing || !RefusedWorkingFolder().folder.isEmpty()) {
      file.holdUnsaved();
    } else {
      saved = file.save(&why);
    }
  }
  SetConfigFileFolderAttr(g_szConfigPath, 1);
  if (!saved && !missing)
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "saving %s failed: it %s", path, why.toLocal8Bit().constData());
  return saved;
}

bool SaveQuitSettings(const char* path) {
  using namespace tessaly::settings;
  const QString name = QString::fromLocal8Bit(path ? path : "");
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  QString why;
  bool saved = false;
  QByteArray unsaved;
  QString refusedFile;
  QStringList runsChanges;
  {
    IniFile file(name, Codec::System, IniFile::ReadWrite);
    const uint8_t role = g_gui_nSaveLangFlag == 1 ? (kQuit | kQuitIfSaveLang) : kQuit;
    const auto writeQuitKeys = [&] { WriteQuitKeys(file, role); };
    writeQuitKeys();
    // A run whose working folder was refused writes nothing into the
    // shipped folder: the settings are kept as any that could not be
    // saved, for the refused folder's file, whose start takes them.
    const WorkingFolderRefusal& refused = RefusedWorkingFolder();
    if (refused.folder.isEmpty()) {
      saved = file.save(&why);
    } else {
      refusedFile = RefusedWorkingFolderSettingsFile();
      why = refused.why;
      runsChanges = RunsChanges(file);
    }
    if (!saved) {
      // The copy kept for the user: where no whole settings file was read
      // (none, or one without a version, and none held) it holds, with the
      // quit's keys, what the settings window saves and this build's
      // version, so that it can take the settings file's place.
      if (file->value("COMMON/version").toString().isEmpty()) {
        char version[50] = {0};
        Pub_GetDriverVersion(version);
        file->setValue("COMMON/version", QString::fromLatin1(version));
        for (field_type field : kSaveOrder) SaveConfigByField(file.settings(), field);
        writeQuitKeys();
      }
      unsaved = file.contents();
    }
  }
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  if (!saved) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "saving %s failed: it %s", name.toLocal8Bit().constData(),
                   why.toLocal8Bit().constData());
    if (refusedFile.isEmpty()) {
      RecordSettingsNotSaved(name, why, unsaved);
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "the run changed: %s",
                     runsChanges.join(", ").toLocal8Bit().constData());
      RecordSettingsNotSaved(refusedFile, why, unsaved, &runsChanges);
    }
  } else {
    SettingsCopyInUseSaved();
  }
  return saved;
}

void ReadIRNextField(QSettings&) {}
void SaveIRNextField(QSettings&) {}
void ReadPcbaField(QSettings&) {}
void ReadLightTestField(QSettings&) {}
void SaveLightTestField(QSettings&) {}
