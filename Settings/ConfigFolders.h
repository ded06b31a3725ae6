#pragma once
// The application folder and the working configuration folder, and the early
// start-up steps that prepare them: GetAppRootDir, CreateConfigFile,
// SetConfigDirPath, GuiInit, then (after the settings load) check_app_run.
//
// The application root holds the executable and the shipped Config folder;
// the working folder is the folder named by Config/configpos.dat, else the
// shipped folder itself. Every settings and data file is read from and
// written to the working folder.

#include <QDir>
#include <QString>

// Passed to SetConfigFileFolderAttr around every write into the folder.
enum file_attributes {
  FILE_ATTR_BEFORE_WRITE = 0,
  FILE_ATTR_AFTER_WRITE = 1,
};

// Selects the system codec for the locale (and so for C strings) and records
// the executable's folder in g_szRootDir.
void GetAppRootDir();
// Writes a complete default <root>/Config/serverconfig.dat when it is missing,
// or when the file there has no readable COMMON/version (empty, binary, all
// zero), which is first kept under another name. 0, or -1 when the file
// cannot be written (ReadCfgValue then names the folder).
int CreateConfigFile();
// Whether a file can be made in folder (an existing folder only).
bool FolderIsWritable(const QString& folder);

// Settings, text and XML files are read whole: one larger than this would
// hold start-up (and the memory) for as long as it takes, so it is refused
// like an unreadable one.
constexpr qint64 kMaxConfigFileBytes = qint64(4) << 20;
// True when path names something that is not to be read: larger than
// kMaxConfigFileBytes, or not a regular file (a device, a pipe). A missing
// file is not refused; its readers treat it as missing.
bool IsRefusedFile(const QString& path);
// Renames the settings, text or XML file at path to
// "<path>.unreadable-<date>-<time>", with a log line giving the reason (too
// large, or no readable version): the new name, or empty when it could not
// be renamed.
QString KeepUnreadableSettingsFile(const QString& path);
// A log line about a file set aside: written at once when the debug level is
// known, else kept (a few at most) until LogPendingFileEvents.
void LogFileEvent(const char* function, const QString& text);
// Writes the kept lines once logging is on; keeps them while it is off.
void LogPendingFileEvents();
// Sets up the working configuration folder in g_szConfigPath: the folder
// named by configpos.dat, or the shipped folder when the name is too long or
// the folder cannot be made or written (logged). A lang.dat, ClientUpdate.xml
// or UnifiedDevice.xml there that IsRefusedFile refuses is kept aside and,
// in a folder of configpos.dat, replaced by the shipped copy. 0, or -1 when
// the application folder is unknown.
int SetConfigDirPath();
// Copies a folder tree. With overwrite, files of the same name are replaced
// and other files of the target stay. A source and target that are the same
// folder are left alone (true).
bool qCopyDirectory(const QDir& source, const QDir& target, bool overwrite);
// Makes every entry of dir writable for its owner's group: 0, or -1.
int SetFilesPermission(const QDir& dir);
// Desktop screen count and primary screen index.
void GetScreenInfo();

// Start-up settings load: the hotkey solutions, the version check (a shipped
// configuration of another driver version: the fatal box, -1, nothing read,
// the working folder untouched; no shipped configuration in a folder that
// cannot be written: the folder box naming it, -1), a working configuration
// of another version refreshed from the shipped folder (one without a
// readable version kept aside first), then every settings group. 0 loaded.
int ReadCfgValue();
// Reloads the settings globals from the factory copy <root>/Config/default:
// 0, or -1 when there is none.
int ReadDefaultCfgValue();

void SetConfigFileFolderAttr(const char* folder, int attr);  // a file_attributes value
void ReadCommPcbDat();
void ReadPcbDesignDat();
void SaveCommPcbToFile(const char* path);
void SavePcbDesignToFile(const char* path);
