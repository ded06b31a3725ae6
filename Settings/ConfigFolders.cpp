#include "Settings/ConfigFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTemporaryFile>
#include <QDateTime>
#include <QTextCodec>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/DefaultSettings.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsDump.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsHooks.h"
#include "Settings/SingleKeySettings.h"

namespace {

// Copies a folder name into one of the 300-byte folder globals; a name that
// does not fit is refused rather than cut into another folder's name.
bool StoreFolder(char* field, const QByteArray& name, const char* function) {
  if (name.size() >= TESSALY_PATH_LEN) {
    LogToDebugFile(DBG_GUI, function, 3, "folder name of %d bytes longer than %d, refused",
                   static_cast<int>(name.size()), TESSALY_PATH_LEN - 1);
    field[0] = '\0';
    return false;
  }
  memcpy(field, name.constData(), static_cast<size_t>(name.size()));
  field[name.size()] = '\0';
  return true;
}

// The sharing that the writable-folder steps grant: the owner's group, never
// every user of the machine.
constexpr QFileDevice::Permissions kSharedWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup;

bool CopyTree(const QDir& source, const QDir& target, bool overwrite, const QString& topTarget) {
  if (!target.exists() && !QDir().mkdir(target.absolutePath())) return false;
  const QFileInfoList entries = source.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System,
                                                     QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    const QString to = target.absolutePath() + "/" + name;
    if (entry.isDir()) {
      // The target may lie inside the source (a working folder below the
      // shipped one): never copy it into itself. Linked folders could loop.
      if (entry.canonicalFilePath() == topTarget || entry.isSymLink()) continue;
      if (!CopyTree(QDir(entry.absoluteFilePath()), QDir(to), overwrite, topTarget)) return false;
      continue;
    }
    if (overwrite && QFileInfo::exists(to)) QFile::remove(to);
    if (!QFile::copy(entry.absoluteFilePath(), to)) return false;
  }
  return true;
}

}  // namespace

bool FolderIsWritable(const QString& folder) {
  if (!QFileInfo(folder).isDir()) return false;
  // Permission bits do not tell (the owner, a read-only mount, root): a file
  // actually made and removed does.
  QTemporaryFile probe(folder + "/.tessaly-write-probe-XXXXXX");
  return probe.open();
}

bool IsRefusedFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return false;
  return !info.isFile() || info.size() > kMaxConfigFileBytes;
}

namespace {

// Lines about files set aside before the debug level was read.
struct PendingLine {
  const char* function;
  QByteArray text;
};
std::vector<PendingLine> g_pendingFileEvents;
constexpr size_t kPendingFileEventsMax = 16;

}  // namespace

void LogFileEvent(const char* function, const QString& text) {
  if (!DebugLogIsOff()) {
    LogToDebugFile(DBG_GUI, function, 3, "%s", text.toLocal8Bit().constData());
    return;
  }
  if (g_pendingFileEvents.size() < kPendingFileEventsMax) g_pendingFileEvents.push_back({function, text.toLocal8Bit()});
}

void LogPendingFileEvents() {
  if (DebugLogIsOff()) return;
  for (const PendingLine& line : g_pendingFileEvents) LogToDebugFile(DBG_GUI, line.function, 3, "%s", line.text.constData());
  g_pendingFileEvents.clear();
}

QString KeepUnreadableSettingsFile(const QString& path) {
  const QString reason = IsRefusedFile(path)
                             ? QString("is larger than %1 bytes or not a plain file").arg(kMaxConfigFileBytes)
                             : QString("has no readable version (empty or damaged)");
  const QString base = path + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
  QString kept = base;
  for (int n = 1; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n) kept = base + "-" + QString::number(n);
  if (!QFile::rename(path, kept)) {
    LogFileEvent("KeepUnreadableSettingsFile", QString("%1 %2 and cannot be renamed").arg(path, reason));
    return QString();
  }
  LogFileEvent("KeepUnreadableSettingsFile",
               QString("%1 %2: kept as %3, a fresh copy replaces it").arg(path, reason, kept));
  return kept;
}

void GetAppRootDir() {
  QTextCodec::setCodecForLocale(tessaly::settings::systemCodec());
  const QByteArray root = QCoreApplication::applicationDirPath().toLocal8Bit();
  StoreFolder(g_szRootDir, root, __FUNCTION__);
}

int CreateConfigFile() {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/Config/serverconfig.dat", g_szRootDir);
  const QString name = QString::fromLocal8Bit(path);
  if (QFileInfo::exists(name)) {
    // A file of another version stops start-up (ReadCfgValue); one whose
    // version cannot be read at all (empty, binary, zeros) would do so on
    // every start: it is set aside and replaced.
    if (!GetConfigString("COMMON/version", path).isEmpty()) return 0;
    if (KeepUnreadableSettingsFile(name).isEmpty()) return -1;
  }
  return SetConfigInfo(path);
}

bool qCopyDirectory(const QDir& source, const QDir& target, bool overwrite) {
  const QString from = QFileInfo(source.absolutePath()).canonicalFilePath();
  const QString to = QFileInfo(target.absolutePath()).canonicalFilePath();
  // Copying a folder onto itself with overwrite would delete every file
  // before copying it: there is nothing to do.
  if (!from.isEmpty() && from == to) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s is the target itself, nothing copied",
                   from.toLocal8Bit().constData());
    return true;
  }
  QString topTarget = to;
  if (topTarget.isEmpty()) topTarget = QDir::cleanPath(target.absolutePath());
  return CopyTree(source, target, overwrite, topTarget);
}

int SetFilesPermission(const QDir& dir) {
  if (!dir.exists()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "dir not exits");
    return -1;
  }
  const QFileInfoList entries =
      dir.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System, QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& entry : entries) {
    const QString file = dir.absolutePath() + "/" + entry.fileName();
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "szFile == %s", file.toLocal8Bit().constData());
    if (QFile::setPermissions(file, QFile::permissions(file) | kSharedWrite)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "set WriteOther permission to %s OK",
                     entry.fileName().toLocal8Bit().constData());
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "set WriteOther permission to %s error",
                     entry.fileName().toLocal8Bit().constData());
      return -1;
    }
  }
  return 0;
}

namespace {

// The files of the working folder that are read whole besides the settings
// file (whose version check sets it aside and refreshes the folder).
const char* const kFilesReadWhole[] = {"lang.dat", "ClientUpdate.xml", "UnifiedDevice.xml"};

// Each such file of the working folder that is refused is kept aside; the
// shipped copy takes its place when the working folder is another one.
void ReplaceRefusedFiles() {
  const QString working = QString::fromLocal8Bit(g_szConfigPath);
  const QString shipped = QString::fromLocal8Bit(g_szRootDir) + "/Config";
  for (const char* name : kFilesReadWhole) {
    const QString path = working + "/" + name;
    if (!IsRefusedFile(path) || KeepUnreadableSettingsFile(path).isEmpty()) continue;
    const QString copy = shipped + "/" + name;
    if (QFileInfo(copy).canonicalFilePath() == QFileInfo(path).canonicalFilePath() || IsRefusedFile(copy)) continue;
    if (QFileInfo::exists(copy) && !QFile::copy(copy, path))
      LogFileEvent("SetConfigDirPath", QString("the shipped %1 cannot be copied into %2").arg(name, working));
  }
}

// The shipped folder as the working folder, as when configpos.dat names none.
int UseShippedFolder() {
  g_gui_nCfgWay = 3;
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s/Config", g_szRootDir);
  LogToDebugFile(DBG_GUI, "SetConfigDirPath", 6, "g_szConfigPath == %s", g_szConfigPath);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  ReplaceRefusedFiles();
  return 0;
}

}  // namespace

int SetConfigDirPath() {
  g_szConfigPath[0] = '\0';
  if (g_szRootDir[0] == '\0') {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "g_szRootDir is empty");
    return -1;
  }
  char shipped[400] = {0};
  snprintf(shipped, sizeof shipped, "%s/Config/serverconfig.dat", g_szRootDir);
  const int portable = GetConfigValue("COMMON/portable", shipped);
  g_nPortableRun = portable == CONFIG_KEY_MISSING ? 0 : portable;

  // The lookup may deliver up to 390 bytes; only names that fit the folder
  // global are used.
  char folder[400] = {0};
  const int way = Pub_GetUserDataPath(folder);
  g_gui_nCfgWay = way;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "Pub_GetUserDataPath : nRet == %d", way);
  if (strlen(folder) == 0) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "strlen(szCfgPath) == 0)");
    return -1;
  }
  const QString shippedFolder = QString::fromLocal8Bit(g_szRootDir) + "/Config";
  if (strlen(folder) >= static_cast<size_t>(TESSALY_PATH_LEN)) {
    // A cut name would be another folder: the shipped one is used instead,
    // as for a line that names no usable folder.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3,
                   "configuration folder name longer than %d bytes, the shipped folder is used: %.100s...",
                   TESSALY_PATH_LEN - 1, folder);
    return UseShippedFolder();
  }

  const QString folderName = QString::fromLocal8Bit(folder);
  // Read-only or a plain file: nothing is copied into it.
  if (way != 3 && QFileInfo::exists(folderName) && !FolderIsWritable(folderName)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "configuration folder %s cannot be used, the shipped folder %s is used",
                   folder, shippedFolder.toLocal8Bit().constData());
    return UseShippedFolder();
  }
  if (!QFileInfo::exists(folderName + "/serverconfig.dat")) {
    qCopyDirectory(QDir(QString::fromLocal8Bit(g_szRootDir) + "/Config"), QDir(folderName), true);
    if (way == 2) {
      // A folder shared between users: writable for the owner's group, not
      // for everyone.
      const QString absolute = QDir(folderName).absolutePath();
      if (QFile::setPermissions(absolute, QFile::permissions(absolute) | kSharedWrite)) {
        LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "set WriteOther permission to Dir:%s ok!!",
                       absolute.toLocal8Bit().constData());
        SetFilesPermission(QDir(folderName));
      } else {
        LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "set WriteOther permission to Dir:%s error",
                       absolute.toLocal8Bit().constData());
        return -1;
      }
    }
  }
  if (way != 3 && (!FolderIsWritable(folderName) || !QFileInfo::exists(folderName + "/serverconfig.dat"))) {
    // Not creatable (its parent missing), or the copy failed: the service
    // would run on built-in defaults and leave a stub settings file there.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "configuration folder %s cannot be used, the shipped folder %s is used",
                   folder, shippedFolder.toLocal8Bit().constData());
    return UseShippedFolder();
  }
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", folder);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "g_szConfigPath == %s", g_szConfigPath);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  ReplaceRefusedFiles();
  return 0;
}

void GetScreenInfo() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  g_nScreenCount = screens.size();
  g_gui_nPriScreenIndex = screens.indexOf(QGuiApplication::primaryScreen());
  if (g_gui_nPriScreenIndex < 0) g_gui_nPriScreenIndex = 0;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  g_nScreenCount:%d, primaryScreenIndex:%d", g_nScreenCount,
                 g_gui_nPriScreenIndex);
}

namespace {

// Group order of both loads; the start-up load alone reads ScreenResolution.
const field_type kLoadOrder[] = {
    FIELD_COMMON,      FIELD_PATH,      FIELD_DIAGNOSE,     FIELD_HOTKEYSET,        FIELD_IRPARAM,
    FIELD_PSPARAM,     FIELD_EMPARAM,   FIELD_EMIRPARAM,    FIELD_IRNEXT,           FIELD_LAN,
    FIELD_SCANSET,     FIELD_CONNECTION, FIELD_CLASS,       FIELD_AUTO,             FIELD_BOARDPOSITION,
    FIELD_BOARDSCREEN1, FIELD_BOARDSCREEN2, FIELD_AP,       FIELD_CAPPARAM,         FIELD_MT,
    FIELD_SCREENRESOLUTION, FIELD_TUIO, FIELD_RESERVED24,   FIELD_RESERVED25,       FIELD_PCBA,
    FIELD_NODRIVERCALIBRATE, FIELD_PROJECTOR,
};

void ReadGroups(const QString& path, bool withScreenResolution) {
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  {
    QSettings settings(path, QSettings::IniFormat);
    tessaly::settings::applyCodec(settings, tessaly::settings::Codec::System);
    for (field_type field : kLoadOrder) {
      if (field == FIELD_SCREENRESOLUTION && !withScreenResolution) continue;
      ReadConfigByField(settings, field);
    }
  }
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  PutConfigInfoToLog();
}

}  // namespace

int ReadCfgValue() {
  char settingsPath[400] = {0};
  char xmlPath[400] = {0};
  snprintf(settingsPath, sizeof settingsPath, "%s/serverconfig.dat", g_szConfigPath);
  snprintf(xmlPath, sizeof xmlPath, "%s/UnifiedDevice.xml", g_szConfigPath);
  g_nGetXMLInfoOK = GetXMLInfo(xmlPath);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "acServerConfigPath == %s", settingsPath);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "acXmlFileFullPath == %s", xmlPath);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "g_szConfigPath == %s", g_szConfigPath);

  char shippedPath[400] = {0};
  snprintf(shippedPath, sizeof shippedPath, "%s/Config/serverconfig.dat", g_szRootDir);
  const QString shipped = GetConfigString("COMMON/version", shippedPath);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  default Config Version:%s", shipped.toLocal8Bit().constData());
  char driverText[50] = {0};
  Pub_GetDriverVersion(driverText);
  const QString driver = QString::fromLocal8Bit(driverText);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  DriverVersion:%s", driverText);

  const QString shippedFolder = QString::fromLocal8Bit(g_szRootDir) + "/Config";
  if (shipped.isEmpty() && !FolderIsWritable(shippedFolder)) {
    // No settings file could be made: the version box would blame the
    // version, where the folder is what needs the user's hand.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "  Fatal Error, the folder %s cannot be written",
                   shippedFolder.toLocal8Bit().constData());
    if (Settings_Hooks().showFolderNotWritableBox) Settings_Hooks().showFolderNotWritableBox(shippedFolder);
    return -1;
  }
  if (shipped != driver) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  Fatal Error, default Config Version is different from DriverVersion");
    if (Settings_Hooks().showFatalVersionBox) Settings_Hooks().showFatalVersionBox();
    return -1;
  }

  const QString working = GetConfigString("COMMON/version", settingsPath);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  Disk C Config Version:%s", working.toLocal8Bit().constData());
  if (working != driver) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6,
                   "  Config Verision in Disk C is different from DriverVersion, will Copy the Default Config to Disk C");
    // A file of another version is replaced; one with no readable version
    // may still hold the user's settings by hand: it is kept aside.
    if (working.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(settingsPath)))
      KeepUnreadableSettingsFile(QString::fromLocal8Bit(settingsPath));
    qCopyDirectory(QDir(QString::fromLocal8Bit(g_szRootDir) + "/Config"), QDir(QString::fromLocal8Bit(g_szConfigPath)),
                   true);
    const int level = GetConfigValue("COMMON/debuglevel", settingsPath);
    g_nDebugLevel = level == CONFIG_KEY_MISSING ? 0 : level;
    LogPendingFileEvents();
  }
  ReadGroups(QString::fromLocal8Bit(settingsPath), true);
  return 0;
}

int ReadDefaultCfgValue() {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/Config/%s", g_szRootDir, "default");
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  default serverconfig.dat full path:%s", path);
  if (!QFileInfo::exists(QString::fromLocal8Bit(path))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  file:%s not exists", path);
    return -1;
  }
  if (IsRefusedFile(QString::fromLocal8Bit(path))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "  file:%s is larger than %lld bytes or not a plain file, not read", path,
                   static_cast<long long>(kMaxConfigFileBytes));
    return -1;
  }
  const int language = GetConfigValue("LANGUAGE/Langtype", path);
  g_nLanguage = language == CONFIG_KEY_MISSING ? 1 : language;
  if (g_nLanguage == 0) SetLanguage();
  const int level = GetConfigValue("COMMON/debuglevel", path);
  g_nDebugLevel = level == CONFIG_KEY_MISSING ? 0 : level;
  ReadGroups(QString::fromLocal8Bit(path), false);
  return 0;
}

void SetConfigFileFolderAttr(const char* folder, int attr) {
  Q_UNUSED(folder);
  Q_UNUSED(attr);
}

void ReadCommPcbDat() {}

void ReadPcbDesignDat() {}

void SaveCommPcbToFile(const char* path) { Q_UNUSED(path); }

void SavePcbDesignToFile(const char* path) { Q_UNUSED(path); }
