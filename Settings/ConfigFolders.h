#pragma once
// The application folder and the working configuration folder, and the early
// start-up steps that prepare them: GetAppRootDir, CreateConfigFile,
// SetConfigDirPath, GuiInit, then (after the settings load) check_app_run.
//
// The application root holds the executable and the shipped Config folder;
// the working folder is the folder named by Config/configpos.dat, else the
// shipped folder itself. Every settings and data file is read from and
// written to the working folder.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "Base/FileAccess.h"

// Passed to SetConfigFileFolderAttr around every write into the folder.
enum file_attributes {
  FILE_ATTR_BEFORE_WRITE = 0,
  FILE_ATTR_AFTER_WRITE = 1,
};

// Selects the system codec for the locale (and so for C strings) and records
// the executable's folder in g_szRootDir.
void GetAppRootDir();
// Writes a complete default <root>/Config/serverconfig.dat when nothing is
// at its name, or when the settings reader refuses what is there (no
// readable COMMON/version: empty, binary, all zero; a link to nothing, a
// pipe, a folder, a device), which is first kept under another name. 0, or
// -1 when the file cannot be written (ReadCfgValue then names the folder).
// Only where the shipped folder is the working folder: where configpos.dat
// names a working folder of its own, nothing is written into the shipped
// folder (a file made there under one run's umask could shut every other
// user out), 0; SetConfigDirPath makes it where it falls back to the
// shipped folder.
int CreateConfigFile();
// Whether a file of probeBytes can be written in folder (an existing folder
// only): 0 asks whether a file can be made at all.
bool FolderIsWritable(const QString& folder, qint64 probeBytes = 0);
// What the settings need to be kept: room for a new settings file beside the
// old one (a settings file with every calibration is a few tens of KB).
constexpr qint64 kSettingsProbeBytes = qint64(256) << 10;

// Settings, text and XML files are read whole: one larger than this would
// hold start-up (and the memory) for as long as it takes, so it is refused
// like an unreadable one.
constexpr qint64 kMaxConfigFileBytes = qint64(4) << 20;
// True when path names something that is not to be read: larger than
// kMaxConfigFileBytes, or not a regular file (a device, a pipe). A missing
// file is not refused; its readers treat it as missing.
bool IsRefusedFile(const QString& path);
// Renames the settings, text or XML file at path to
// "<path>.unreadable-<date>-<time>", with a log line giving the reason (the
// one given, else too large or no readable version): the new name, or empty
// when it could not be renamed. A settings file or lang.dat set aside is
// named by UntoldSetAsideName until a start's box told the user of it
// (ReadCfgValue's, TellOfLanguageFile's), and takes its dated name then.
// With seen (what a start took at path), only that very entry is renamed:
// whatever took the name since is left, and the name kept (empty).
QString KeepUnreadableSettingsFile(const QString& path, QString reason = QString(),
                                   const tessaly::files::EntrySeen* seen = nullptr);
// The name the file at path takes when set aside and not told yet:
// "<path>.unreadable" (".1", ".2" where taken).
QString UntoldSetAsideName(const QString& path);
// The date and time a start's set-aside files take in their names,
// "-<yyyyMMdd>-<hhmmss>".
QString SetAsideStamp();
// The dated name of the untold set-aside file untold (any of its ".1", ".2"
// shapes): "<path>.unreadable<stamp>", "-1", "-2" where a file or one of
// given holds it.
QString DatedSetAsideName(const QString& untold, const QString& stamp, const QStringList& given = {});
// The files called name set aside under their untold names in the folders
// (one folder reached by two names looked at once), sorted: each an entry
// of the user's own with one name; another user's at such a name, or a
// file with other names (a link someone made), is none the service set
// aside, and is left as it is and logged.
QStringList UntoldSetAsideFiles(const QString& name, const QStringList& folders);
// Shows text in a warning box (the warnUser hook); true when the user has
// seen it: a termination signal (or the end of the session, which ends the
// process) may have ended the box instead.
bool Seen(const QString& text);
// A file a box named by the dated name it takes once seen (a file set
// aside, a copy a quit kept) takes it; where it cannot, a line says so and
// it keeps its name, for the next start to tell again.
void TakeDatedName(const QString& file, const QString& dated);
// A log line about a file set aside, written whatever the debug level (the
// file may have held the user's settings, and its fresh copy may switch
// logging off): at once when the level is known or logging is on, else kept
// (a few at most) until LogPendingFileEvents.
void LogFileEvent(const char* function, const QString& text);
// The same line written at once, whatever the debug level.
void LogWhateverTheLevel(const char* function, const QString& text);
// Writes the kept lines; from here on LogFileEvent writes at once.
void LogPendingFileEvents();
// The copy built into the program of a shipped file read whole (lang.dat,
// ClientUpdate.xml, UnifiedDevice.xml), as a resource path.
QString BuiltInShippedFile(const char* name);
// Removes what killed runs of this user left under the names the file
// gate makes no one can foresee (files::removeLeftovers), each removal
// logged: in the working and the shipped folders, wherever a quit keeps the
// settings it could not save, and in moreFolders, where private folders
// whose names start with one of privateFolderPrefixes go too.
void RemoveLeftoversOfKilledRuns(const QStringList& moreFolders, const std::vector<std::string>& privateFolderPrefixes);
// A file of the user's own with another name besides (a hard link that
// anyone who may reach it made): One where it has one name, is no file of
// the user's, or (onlyInASharedFolder) lies in a folder no one else may
// write; OneNameAgain where it held what holds accepts and a file of this
// one name holding the same took its place (the other names keep the old
// file, nothing is written into it); NotTaken, and why, where it holds
// something else or cannot be replaced: it is not read for the user's.
// Every file the service takes as the user's is judged by it before it is
// read: the settings file, each copy and record a quit kept.
enum class OwnFileNames { One, OneNameAgain, NotTaken };
OwnFileNames GiveOwnFileOneName(const QString& path, const std::function<bool(const QByteArray&)>& holds,
                                bool onlyInASharedFolder, QString* why = nullptr);
// Where a file or folder of the configuration is, as a box names it: a
// relative name (the working folder as configpos.dat gives it) taken from
// the current folder, which it is relative to.
QString WhereItIs(const QString& name);
// Sets up the working configuration folder in g_szConfigPath: the folder
// named by configpos.dat, made with the shipped files where it is missing,
// its settings file made from the defaults where the shipped folder has
// none to copy; a folder that can be read but not written is used as it is
// when it holds a settings file. The shipped folder when the name is too
// long, or the folder cannot be made, or cannot be written and holds no
// settings (logged). A lang.dat, ClientUpdate.xml
// or UnifiedDevice.xml there that IsRefusedFile refuses, or a lang.dat that
// LangFileRefusal refuses (it cannot be read, is no UTF-8 text or holds no
// text group), is kept aside and replaced by the shipped copy (the built-in
// one where the application folder has no other); a lang.dat that is a link
// to nothing is set aside too, and a missing one gets a copy. Begins the language file's start (BeginLanguageFileStart). 0, or
// -1 when the application folder is unknown.
int SetConfigDirPath();
// The working folder configpos.dat names, where this run does not use it
// and uses the shipped folder in its place (SetConfigDirPath): folder as
// configpos.dat names it, why for the log. behindOthers: the folder is
// there, but another user may have placed a link or a folder of theirs on
// its way (the file gate refuses it); else it cannot be made, or cannot be
// written and holds no settings, or its name is too long. Such a run saves
// nothing into the shipped folder: its quit keeps the settings where a
// quit that could not save them keeps them (RecordSettingsNotSaved, for
// the refused folder's settings file), and the start's box tells it
// (WarnWhenWorkingFolderRefused). Empty folder where the run uses the
// folder configpos.dat names, or it names none.
struct WorkingFolderRefusal {
  QString folder;
  QString why;
  bool behindOthers = false;
};
const WorkingFolderRefusal& RefusedWorkingFolder();
// The settings file of the refused working folder (empty where none was
// refused): where this run's settings belong.
QString RefusedWorkingFolderSettingsFile();
// Copies a folder tree. With overwrite, files of the same name are replaced
// and other files of the target stay. Every file that can be copied is,
// whatever others could not: false when any could not (logged). A source
// and target that are the same folder are left alone (true).
bool qCopyDirectory(const QDir& source, const QDir& target, bool overwrite);
// Makes every entry of dir writable for its owner's group: 0, or -1.
int SetFilesPermission(const QDir& dir);
// Desktop screen count and primary screen index.
void GetScreenInfo();

// Start-up settings load: the hotkey solutions, the version check (a shipped
// configuration of another driver version: the fatal box, naming the newest
// whole copy of this build's settings a quit kept aside where there is one,
// -1, nothing read, the working folder untouched; a shipped configuration folder that cannot
// be written and holds no settings file yet: the default settings, 0 (the
// start-up's warning that changes will not be kept follows), unless
// configpos.dat names a working folder of its own, whose settings are then
// read with no shipped version to check; no shipped
// configuration folder that can be written or read as one (a plain file in
// its place): the folder box naming it, -1), a working configuration
// of another version refreshed from the shipped folder (one without a
// readable version kept aside first; the defaults where the shipped folder
// holds no settings file), then every settings group; then a
// warning box for a settings file set aside (the defaults are used), and
// for a language file replaced, unreadable or lacking texts
// (TellOfLanguageFile). Which settings are used where a quit could not
// save them, and what the boxes say of its copies, is one decision
// (Settings/StartSettingsChoice: ChooseStartSettings, TellStartSettings).
// Everything the load read is in use, the start-up keys too
// (ReadStartUpKeys), and its boxes speak the language it read. 0 loaded.
int ReadCfgValue();
// Reloads the settings globals from the factory copy <root>/Config/default:
// 0, or -1 when there is none.
int ReadDefaultCfgValue();
// The start-up keys of the settings file at path put in use, for the steps
// before the settings load: the language the user chose (LANGUAGE/Langtype
// into g_nLangtype, 1 where the file holds none; g_nLanguage the language,
// the desktop locale's for 0) and the debug level (COMMON/debuglevel, 0
// where none). Every load puts those of what it read in use again (a copy
// that takes the file's place brings its own), and the start-up load the
// language's texts (GetLangInfo) before its boxes.
void ReadStartUpKeys(const QString& path);

void SetConfigFileFolderAttr(const char* folder, int attr);  // a file_attributes value
void ReadCommPcbDat();
void ReadPcbDesignDat();
void SaveCommPcbToFile(const char* path);
void SavePcbDesignToFile(const char* path);
