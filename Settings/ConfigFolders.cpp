#include "Settings/ConfigFolders.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>
#include <QDir>
#include <QDateTime>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <cstring>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Base/ProcessStart.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/DefaultSettings.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/LangFile.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsDump.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsHooks.h"
#include "Settings/SingleKeySettings.h"
#include "Settings/XmlDepth.h"
#include "Settings/StartSettingsChoice.h"

namespace files = tessaly::files;

// Outside any namespace, as the resource system requires.
static void InitShippedFiles() { Q_INIT_RESOURCE(ShippedFiles); }

QString BuiltInShippedFile(const char* name) {
  static const bool registered = (InitShippedFiles(), true);
  Q_UNUSED(registered);
  return QString(":/shipped/") + name;
}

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

// Copies the files of source into target (made where missing), folder by
// folder, each folder reached through the gate and each entry acted on in
// the folder that was looked at. A folder that is the top target itself (a
// working folder below the shipped one) is never copied into itself; links
// to folders are not followed (they could loop). A file or folder that
// cannot be copied is logged and passed over, so that one damaged name
// never keeps the others from the target: false once any was.
bool CopyTree(const files::Folder& source, const files::Folder& target, bool overwrite, const struct stat& topTarget,
              const QString& sourceName, const QString& targetName, const std::string& leaveOut = std::string()) {
  std::vector<std::string> names = source.names();
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return QString::fromLocal8Bit(a.c_str()).compare(QString::fromLocal8Bit(b.c_str()), Qt::CaseInsensitive) < 0;
  });
  bool copiedAll = true;
  for (const std::string& name : names) {
    if (name == leaveOut) continue;
    const QString from = sourceName + "/" + QFile::decodeName(name.c_str());
    const QString to = targetName + "/" + QFile::decodeName(name.c_str());
    struct stat entry;
    if (!source.lookAt(name, entry)) continue;
    if (S_ISDIR(entry.st_mode)) {
      if (entry.st_dev == topTarget.st_dev && entry.st_ino == topTarget.st_ino) continue;
      const files::Folder sourceSub = source.sub(name);
      const files::Folder targetSub = target.makeSub(name);
      if (!sourceSub.ok() || !targetSub.ok()) {
        LogToDebugFile(DBG_GUI, "qCopyDirectory", 3, "%s %s, not copied", QFile::encodeName(to).constData(),
                       (targetSub.ok() ? sourceSub.why() : targetSub.why()).c_str());
        copiedAll = false;
        continue;
      }
      if (!CopyTree(sourceSub, targetSub, overwrite, topTarget, from, to)) copiedAll = false;
      continue;
    }
    if (S_ISLNK(entry.st_mode)) {
      // A link to a folder is not followed; one to a file is read through
      // the gate like a file.
      if (source.sub(name).ok()) continue;
    } else if (!S_ISREG(entry.st_mode)) {
      // A pipe, a device or a socket is no file to copy.
      LogToDebugFile(DBG_GUI, "qCopyDirectory", 3, "%s is not a regular file, not copied",
                     QFile::encodeName(from).constData());
      continue;
    }
    // Replaced as every file is: a file, or through a trusted link the file
    // it leads to; a name that holds anything else (a pipe, a device, a
    // folder) is left as it is. Without overwrite an existing target is
    // left as it is and fails the copy.
    struct stat existing;
    const bool named = target.lookAt(name, existing);
    if (named && !overwrite) {
      copiedAll = false;
      continue;
    }
    QByteArray bytes;
    QString why;
    files::OpenFile file = source.openForReading(name);
    if (!file.ok() || files::readAll(file, bytes, kMaxConfigFileBytes, &why) != files::Found::Regular) {
      if (!file.ok()) {
        if (file.found() == files::Found::Missing) {
          // A link to nothing is no file to copy.
          LogToDebugFile(DBG_GUI, "qCopyDirectory", 3, "%s is not a regular file, not copied",
                         QFile::encodeName(from).constData());
          continue;
        }
        why = QString::fromLocal8Bit(file.why().c_str());
      }
      LogToDebugFile(DBG_GUI, "qCopyDirectory", 3, "%s %s, not copied", QFile::encodeName(from).constData(),
                     why.toLocal8Bit().constData());
      if (file.found() != files::Found::Refused) copiedAll = false;
      continue;
    }
    if (!target.replace(name, bytes, &why)) {
      LogToDebugFile(DBG_GUI, "qCopyDirectory", 3, "%s %s, left as it is", QFile::encodeName(to).constData(),
                     why.toLocal8Bit().constData());
      // A name taken by something else than a file is meant to be passed
      // over; a file that cannot be written fails the copy.
      if (!named || S_ISREG(existing.st_mode)) copiedAll = false;
    }
  }
  return copiedAll;
}

}  // namespace

bool FolderIsWritable(const QString& folder, qint64 probeBytes) {
  const files::Folder at = files::Folder::open(folder);
  if (!at.ok()) return false;
  // Permission bits do not tell (the owner, a read-only mount, root): a file
  // actually made and removed does. On a full disk an empty file can still
  // be made: only bytes written say whether a file of that size fits.
  std::string name;
  const files::OpenFile probe = at.makeUnique(".tessaly-write-probe", name);
  if (!probe.ok()) return false;
  const QByteArray block(static_cast<int>(std::min<qint64>(probeBytes, 64 << 10)), '\0');
  bool written = true;
  for (qint64 left = probeBytes; left > 0 && written; left -= block.size()) {
    const qint64 chunk = std::min<qint64>(left, block.size());
    written = files::writeAll(probe.fd(), block.constData(), static_cast<size_t>(chunk));
  }
  written = written && fsync(probe.fd()) == 0;
  at.remove(name);
  return written;
}

bool IsRefusedFile(const QString& path) {
  const files::OpenFile file = files::openForReading(QFile::encodeName(path).constData());
  if (file.found() == files::Found::Refused) return true;
  return file.ok() && file.status().st_size > kMaxConfigFileBytes;
}

namespace {

// Lines about files set aside before the debug level was read.
struct PendingLine {
  const char* function;
  QByteArray text;
};
std::vector<PendingLine> g_pendingFileEvents;
constexpr size_t kPendingFileEventsMax = 16;
// Whether the debug level has been read in this run.
bool g_debugLevelKnown = false;

// The box of a settings file of the user's own with another name that
// holds no settings of this build.
constexpr int kOtherNamesNoSettingsText = 1077;

// A settings or language file set aside keeps this name beside its own
// (".1", ".2" where taken) until the user has seen the box that tells it: a
// quit while that box is up leaves it for the next start to tell
// (UntoldSetAsideFiles). Only then does it take the dated name the box gave.
const char kUntoldSetAside[] = ".unreadable";

// Whether the file at path, once set aside, is told in a start's box (the
// settings load's, the language file's), and so keeps its untold name until
// that box was seen.
bool ToldInABox(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name == "serverconfig.dat" || name == "lang.dat";
}

// The settings file this start made from the defaults, where it found
// none or one it could not read (a copy the last quit kept may take its
// place), empty when it made none.
QString g_freshSettingsFile;

// A file set aside may have held the user's settings: its line is written
// whatever the level, also when the fresh copy switches logging off.
void LogAlways(const char* function, const QByteArray& text) {
  const int level = g_nDebugLevel;
  if (DebugLogIsOff()) g_nDebugLevel = 1;
  LogToDebugFile(DBG_GUI, function, 0, "%s", text.constData());
  g_nDebugLevel = level;
}

void Warn(const QString& text) {
  if (Settings_Hooks().warnUser) Settings_Hooks().warnUser(text);
}

}  // namespace

void LogFileEvent(const char* function, const QString& text) {
  if (g_debugLevelKnown || !DebugLogIsOff()) {
    LogAlways(function, text.toLocal8Bit());
    return;
  }
  if (g_pendingFileEvents.size() < kPendingFileEventsMax) g_pendingFileEvents.push_back({function, text.toLocal8Bit()});
}

void LogWhateverTheLevel(const char* function, const QString& text) { LogAlways(function, text.toLocal8Bit()); }

void LogPendingFileEvents() {
  g_debugLevelKnown = true;
  for (const PendingLine& line : g_pendingFileEvents) LogAlways(line.function, line.text);
  g_pendingFileEvents.clear();
}

QString UntoldSetAsideName(const QString& path) {
  const QString base = path + kUntoldSetAside;
  QString untold = base;
  struct stat taken;
  for (int n = 1; files::lookAt(untold, taken); ++n) untold = base + "." + QString::number(n);
  return untold;
}

QString SetAsideStamp() { return "-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss"); }

QString DatedSetAsideName(const QString& untold, const QString& stamp, const QStringList& given) {
  const QString base = untold.left(untold.lastIndexOf(kUntoldSetAside) + int(strlen(kUntoldSetAside))) + stamp;
  QString dated = base;
  struct stat taken;
  for (int n = 1; files::lookAt(dated, taken) || given.contains(dated); ++n) dated = base + "-" + QString::number(n);
  return dated;
}

namespace {

// The record of the files a start set aside under their untold names
// beside path: a line "<name> <device> <inode>" for each, in
// "<path>.set-aside", a file of the user's own.
QString SetAsideRecordOf(const QString& path) { return path + ".set-aside"; }

// The entries this run set aside, by name and identity, whether or not
// their record could be written (a folder another user owns).
QSet<QString> g_setAsideThisRun;

QString IdentityText(const struct stat& st) { return QString("%1 %2").arg(st.st_dev).arg(st.st_ino); }

// The lines of the record beside path that still name their entry as it
// was; none where the record is not the user's own with one name.
QStringList SetAsideRecordLines(const QString& path) {
  const QString record = SetAsideRecordOf(path);
  struct stat st;
  if (!files::lookAt(record, st) || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return {};
  QByteArray bytes;
  if (files::readWhole(record, bytes, qint64(64) << 10) != files::Found::Regular) return {};
  QStringList lines;
  const QString folder = QFileInfo(path).path();
  for (const QString& line : QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts)) {
    const QString name = line.section(' ', 0, -3);
    struct stat entry;
    if (!name.isEmpty() && files::lookAt(folder + "/" + name, entry) && line.section(' ', -2) == IdentityText(entry))
      lines << line;
  }
  return lines;
}

// Records that the entry kept (beside path) is one this run set aside.
void RecordSetAside(const QString& path, const QString& kept) {
  struct stat st;
  if (!files::lookAt(kept, st)) return;
  g_setAsideThisRun.insert(kept + " " + IdentityText(st));
  QStringList lines = SetAsideRecordLines(path);
  lines << QFileInfo(kept).fileName() + " " + IdentityText(st);
  QString why;
  if (!files::replaceFile(SetAsideRecordOf(path), lines.join('\n').toUtf8() + "\n", &why))
    LogFileEvent("KeepUnreadableSettingsFile",
                 SetAsideRecordOf(path) + " cannot be written: it " + why + "; only this start tells of " + kept);
}

// Why the entry at (untold) name, with st, is none this service set aside
// beside path; empty where it is one: set aside by this run, or named by
// the record of a start before with this one name.
QString NotSetAsideHere(const QString& path, const QString& name, const struct stat& st) {
  if (g_setAsideThisRun.contains(QFileInfo(path).path() + "/" + name + " " + IdentityText(st))) return QString();
  if (!SetAsideRecordLines(path).contains(name + " " + IdentityText(st))) return "is named by no record of a start";
  if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) return "has other names";
  return QString();
}

// The record beside path once an entry it named took its dated name: it
// keeps the lines of entries still untold, and goes with the last of them
// (nothing is set aside there any more). Only the user's own record with
// one name is touched.
void SetAsideRecordAfterTold(const QString& path) {
  const QString record = SetAsideRecordOf(path);
  struct stat st;
  if (!files::lookAt(record, st) || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return;
  const QStringList lines = SetAsideRecordLines(path);
  if (lines.isEmpty()) {
    files::removeFile(record);
    return;
  }
  QString why;
  if (!files::replaceFile(record, lines.join('\n').toUtf8() + "\n", &why))
    LogAlways("ReadCfgValue", (record + " cannot be written: it " + why).toLocal8Bit());
}

}  // namespace

QStringList UntoldSetAsideFiles(const QString& name, const QStringList& folders) {
  const QRegularExpression shape(
      QString("^%1%2(\\.[0-9]+)?$").arg(QRegularExpression::escape(name), QRegularExpression::escape(kUntoldSetAside)));
  QStringList found;
  QStringList seen;
  for (const QString& folderName : folders) {
    const files::Folder folder = files::Folder::open(folderName);
    if (!folder.ok()) continue;
    const QString key = QString("%1:%2").arg(folder.status().st_dev).arg(folder.status().st_ino);
    if (seen.contains(key)) continue;
    seen << key;
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
      const QString decoded = QFile::decodeName(entry.c_str());
      struct stat st;
      if (!shape.match(decoded).hasMatch() || !folder.lookAt(entry, st)) continue;
      // Whatever stood at the file's name is set aside as it is (a link, a
      // pipe, a folder): only another user's entry is not this service's.
      if (st.st_uid != geteuid()) {
        LogAlways("ReadCfgValue", (folderName + "/" + decoded + " belongs to another user, left as it is").toLocal8Bit());
        continue;
      }
      // Only what a start of this service set aside, as its record names
      // it: any other entry at such a name (a file someone linked there, a
      // second name of another file given one name again since) is not.
      const QString notSetAside = NotSetAsideHere(folderName + "/" + name, decoded, st);
      if (!notSetAside.isEmpty()) {
        LogAlways("ReadCfgValue", (folderName + "/" + decoded + " " + notSetAside + ", left as it is").toLocal8Bit());
        continue;
      }
      found << folderName + "/" + decoded;
    }
  }
  return found;
}

bool Seen(const QString& text) {
  Warn(text);
  // Answered is seen, though a termination signal came a moment after.
  if (Settings_Hooks().lastWarningUnanswered) return !Settings_Hooks().lastWarningUnanswered();
  return !tessaly::process::QuitSignalled();
}

void TakeDatedName(const QString& file, const QString& dated) {
  if (!files::renameFile(file, dated)) {
    LogAlways("ReadCfgValue", (file + " cannot be renamed " + dated + ", its name stays").toLocal8Bit());
    return;
  }
  // The name is what tells the next start the box was seen: on the disk
  // before the process may end.
  std::string name;
  const files::Folder folder = files::Folder::holding(dated, name);
  if (folder.ok()) fsync(folder.fd());
  // A file set aside under its untold name: its record names it no more.
  const int untold = file.lastIndexOf(kUntoldSetAside);
  if (untold > file.lastIndexOf('/') + 1) SetAsideRecordAfterTold(file.left(untold));
}

QString KeepUnreadableSettingsFile(const QString& path, QString reason, const files::EntrySeen* seen) {
  if (reason.isEmpty()) {
    reason = IsRefusedFile(path) ? QString("is larger than %1 bytes or not a plain file").arg(kMaxConfigFileBytes)
                                 : QString("has no readable version (empty or damaged)");
  }
  // A file a box tells keeps its untold name until the box was seen; any
  // other file is told by no box, and takes its dated name at once.
  const QString kept = ToldInABox(path) ? UntoldSetAsideName(path)
                                        : DatedSetAsideName(path + kUntoldSetAside, SetAsideStamp());
  // Renamed in the folder the gate reached: never in a folder behind a link
  // another user placed.
  QString why;
  if (!(seen != nullptr ? files::renameFileIfStill(path, *seen, kept, &why) : files::renameFile(path, kept, &why))) {
    LogFileEvent("KeepUnreadableSettingsFile", QString("%1 %2 and cannot be renamed: it %3").arg(path, reason, why));
    return QString();
  }
  LogFileEvent("KeepUnreadableSettingsFile",
               QString("%1 %2: kept as %3, a fresh copy replaces it").arg(path, reason, kept));
  if (ToldInABox(path)) RecordSetAside(path, kept);
  return kept;
}

void GetAppRootDir() {
  QTextCodec::setCodecForLocale(tessaly::settings::systemCodec());
  const QByteArray root = QCoreApplication::applicationDirPath().toLocal8Bit();
  StoreFolder(g_szRootDir, root, __FUNCTION__);
}

namespace {

// Whether anything is at the name, a link to nothing included.
bool NameTaken(const QString& path) {
  struct stat st;
  return files::lookAt(path, st);
}

// Whether the folder at path is the shipped configuration folder itself.
bool IsShippedFolder(const QString& path) {
  const files::Folder folder = files::Folder::open(path);
  const files::Folder shipped = files::Folder::open(QString::fromLocal8Bit(g_szRootDir) + "/Config");
  return folder.ok() && shipped.ok() && folder.status().st_dev == shipped.status().st_dev &&
         folder.status().st_ino == shipped.status().st_ino;
}

// What the settings file's reader makes of the file at path: its version,
// or why it is no settings file (empty when it is one, or nothing is there),
// or why a file that is there could not be read at all (then it has no
// version read, and no refusal: nothing is known of it).
struct SettingsFileState {
  bool present = false;
  QString version;
  QString refusal;
  QString notRead;
};

// Judged on what was taken at path (files::takeFile): every later step
// (a set-aside, a replace, the read) acts on that very file, or not at all.
// Its version is what the bytes taken hold, never the settings an earlier
// read of the name held (the shipped file's, where it is the working one).
SettingsFileState JudgeSettingsFile(const QString& path, const files::TakenFile& taken) {
  const tessaly::settings::IniFile file(path, taken, tessaly::settings::Codec::System);
  const QString version = file.refusal().isEmpty() ? file->value("COMMON/version").toString() : QString();
  return {taken.entry.present, version, file.refusal(), file.notRead()};
}

// How many times a start takes its settings file again where another entry
// took the name between the look and a set-aside or a replace.
constexpr int kSettingsFileTakes = 3;

// The default settings file's bytes, made outside the configuration folder
// (then put at the settings file's name only while it holds what was
// judged); empty where none can be made.
QByteArray DefaultSettingsBytes() {
  QTemporaryFile defaults(QDir::tempPath() + "/tessaly-defaults-XXXXXX.dat");
  if (!defaults.open()) return QByteArray();
  defaults.close();
  QByteArray bytes;
  if (SetConfigInfo(defaults.fileName().toLocal8Bit().constData()) != 0 ||
      files::readWhole(defaults.fileName(), bytes, kMaxConfigFileBytes) != files::Found::Regular)
    return QByteArray();
  return bytes;
}

// What is at path once bytes took the place of the file judged (made).
files::TakenFile TakenAsWritten(const QByteArray& bytes, const files::EntrySeen& made) {
  files::TakenFile taken;
  taken.found = files::Found::Regular;
  taken.bytes = bytes;
  taken.entry = made;
  taken.file = made;
  return taken;
}

// Why a set-aside or a replace of what was taken was not done: another
// entry took the name since (the start takes it again), else something
// else (logged by the act).
bool NameTakenSince(const QString& path, const files::TakenFile& taken) {
  struct stat now;
  const bool present = files::lookAt(path, now);
  return present != taken.entry.present || (present && !taken.entry.is(now));
}

// Defined with the settings load, which tells of a file not taken (tell);
// every judgement of a settings file is made after it.
void TakeOwnSettingsFileWithOtherNames(const QString& path, const QString& driver, bool tell);

// A settings file that is there and could not be read: the start ends with
// a box that says so and why, never one that blames its version (-1). The
// file is named where it is, not as configpos.dat may name its folder.
int TellSettingsNotRead(const QString& path, const QString& why) {
  const QString where = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  LogAlways("ReadCfgValue", (where + " " + why + ": the start ends").toLocal8Bit());
  if (Settings_Hooks().showSettingsNotReadBox) Settings_Hooks().showSettingsNotReadBox(where, why);
  return -1;
}

}  // namespace

namespace {

// The shipped settings file made where missing or refused (makeOne), as
// CreateConfigFile says; only where the shipped folder is the working
// folder. Beside a working folder of its own, one the reader cannot take
// is still set aside (and told with the settings in use), and none made.
int TendShippedSettingsFile(bool makeOne) {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/Config/serverconfig.dat", g_szRootDir);
  const QString name = QString::fromLocal8Bit(path);
  // A second name someone gave the user's file is no damage to set it
  // aside for; the settings load tells of one that holds no settings.
  char driver[50] = {0};
  Pub_GetDriverVersion(driver);
  TakeOwnSettingsFileWithOtherNames(name, QString::fromLocal8Bit(driver), false);
  for (int take = 1;; ++take) {
    const files::TakenFile taken = files::takeFile(name, kMaxConfigFileBytes);
    const SettingsFileState state = JudgeSettingsFile(name, taken);
    files::EntrySeen seen = taken.entry;
    if (state.present) {
      // A file of another version stops start-up (ReadCfgValue); whatever
      // the reader cannot take (no version, a link to nothing, a pipe) would
      // stop it on every start as one: it is set aside (and replaced where
      // one is made). One that cannot be set aside is named by the load.
      if (state.refusal.isEmpty()) return 0;
      if (KeepUnreadableSettingsFile(name, state.refusal, &taken.entry).isEmpty()) {
        if (take < kSettingsFileTakes && NameTakenSince(name, taken)) continue;
        return makeOne ? -1 : 0;
      }
      seen = files::EntrySeen();
    }
    if (!makeOne) return 0;
    g_freshSettingsFile = name;
    const QByteArray defaults = DefaultSettingsBytes();
    QString why;
    if (!defaults.isEmpty() && files::replaceFileIfStill(name, seen, defaults, &why)) return 0;
    if (take < kSettingsFileTakes && why == files::kNoLongerWhatWasSeen) continue;
    LogToDebugFile(DBG_GUI, "SetConfigInfo", 3, "%s cannot be written: it %s", path,
                   defaults.isEmpty() ? "has no defaults to hold" : why.toLocal8Bit().constData());
    return -1;
  }
}

}  // namespace

int CreateConfigFile() {
  // A working folder of configpos.dat's own holds the settings; the
  // shipped folder only what was shipped.
  char folder[400] = {0};
  return TendShippedSettingsFile(Pub_GetUserDataPath(folder) == 3 || IsShippedFolder(QString::fromLocal8Bit(folder)));
}

namespace {

// qCopyDirectory, with one name of the top folder left out (a file the
// caller copies itself).
bool CopyDirectory(const QDir& source, const QDir& target, bool overwrite, const std::string& leaveOut) {
  const QString sourceName = source.absolutePath();
  const QString targetName = target.absolutePath();
  const files::Folder from = files::Folder::open(sourceName);
  const files::Folder to = files::Folder::make(targetName);
  if (!from.ok() || !to.ok()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s %s, nothing copied",
                   QFile::encodeName(from.ok() ? targetName : sourceName).constData(),
                   (from.ok() ? to.why() : from.why()).c_str());
    return false;
  }
  // Copying a folder onto itself with overwrite would delete every file
  // before copying it: there is nothing to do.
  if (from.status().st_dev == to.status().st_dev && from.status().st_ino == to.status().st_ino) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s is the target itself, nothing copied",
                   sourceName.toLocal8Bit().constData());
    return true;
  }
  return CopyTree(from, to, overwrite, to.status(), sourceName, targetName, leaveOut);
}

}  // namespace

bool qCopyDirectory(const QDir& source, const QDir& target, bool overwrite) {
  return CopyDirectory(source, target, overwrite, std::string());
}

int SetFilesPermission(const QDir& dir) {
  const files::Folder folder = files::Folder::open(dir.absolutePath());
  if (!folder.ok()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s %s", QFile::encodeName(dir.absolutePath()).constData(),
                   folder.why().c_str());
    return -1;
  }
  std::vector<std::string> names = folder.names();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "szFile == %s/%s", QFile::encodeName(dir.absolutePath()).constData(),
                   name.c_str());
    // Given through each entry itself. A link is left alone: following it
    // would open whatever file another member aimed it at to the whole
    // group. So is anything but a file or a folder.
    struct stat looked;
    if (folder.lookAt(name, looked) && !S_ISREG(looked.st_mode) && !S_ISDIR(looked.st_mode)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s/%s is %s, left as it is",
                     QFile::encodeName(dir.absolutePath()).constData(), name.c_str(), files::kindOf(looked.st_mode));
      continue;
    }
    QString why;
    if (folder.addGroupWrite(name, &why)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "set WriteOther permission to %s OK", name.c_str());
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "set WriteOther permission to %s error: it %s", name.c_str(),
                     why.toLocal8Bit().constData());
      return -1;
    }
  }
  return 0;
}

namespace {

// The files of the working folder that are read whole besides the settings
// file (whose version check sets it aside and refreshes the folder).
const char* const kFilesReadWhole[] = {"lang.dat", "ClientUpdate.xml", "UnifiedDevice.xml"};

// Why the file at path, read whole as name, is refused; empty when it is
// read. A lang.dat is judged as every look-up judges it (LangFileRefusal): one
// that cannot be opened, is no UTF-8 text or holds no text group would show
// every text as the shipped copy's for good.
QString RefusalOf(const QString& path, const QString& name) {
  if (IsRefusedFile(path)) return QString("is larger than %1 bytes or not a plain file").arg(kMaxConfigFileBytes);
  if (name == "lang.dat") return LangFileRefusal(path);
  return QString();
}

// The user's own file at path with a second name someone made is taken
// under this one name again where it holds what holds accepts, as every
// file taken as the user's is (GiveOwnFileOneName); what was done is logged.
void TakeOwnFileUnderOneName(const QString& path, const std::function<bool(const QByteArray&)>& holds) {
  QString why;
  const OwnFileNames names = GiveOwnFileOneName(path, holds, false, &why);
  if (names == OwnFileNames::OneNameAgain)
    LogFileEvent("SetConfigDirPath", path + " had another name: what it holds is used, and it has one name again");
  else if (names == OwnFileNames::NotTaken)
    LogFileEvent("SetConfigDirPath", path + " has another name and " + why);
}

// Whether bytes are a whole XML document that the stream reader reads to
// its end (CheckXmlDepth), whose top element is root: what the service's
// own file of that name holds. A file that merely starts with "<" may be
// any of the user's files another user gave that name.
bool HoldsXmlOf(const QByteArray& bytes, const QString& root) {
  if (CheckXmlDepth(bytes).refused()) return false;
  QXmlStreamReader reader(bytes);
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::StartElement) return reader.name() == root;
  }
  return false;
}

// The top element of each XML file read whole.
QString XmlRootOf(const QString& name) {
  if (name == "ClientUpdate.xml") return "AutoUpdater";
  if (name == "UnifiedDevice.xml") return "UnifiedDevice";
  return QString();
}

// Whether bytes are what configpos.dat holds for the folder lookup: a few
// lines of UTF-8 text with no control characters, the first line the
// lookup takes (a relative name of more than two bytes) naming a folder
// that is there. Any other text (another of the user's files given that
// name, whose first line would name a folder to be made from a secret) is
// no choice of a folder.
bool HoldsAFolderChoice(const QByteArray& bytes) {
  constexpr int kMaxBytes = 4096;
  if (bytes.size() > kMaxBytes) return false;
  QTextCodec::ConverterState state;
  const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars != 0 || state.remainingChars != 0) return false;
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control && c != '\n' && c != '\r' && c != '\t') return false;
  }
  for (const QString& raw : text.split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith('/') || line.mid(1, 1) == "/" || line.toLocal8Bit().size() <= 2) continue;
    return QFileInfo(line).isDir();
  }
  return false;
}

// Each such file of the working folder that is refused is kept aside and a
// shipped copy takes its place: the application folder's, when the working
// folder is another one and that copy can be read, else the one built into
// the program (the working folder is the application folder's own, or its
// copy is refused too). Without it every text would be blank on every start.
// A missing lang.dat gets a copy too; the user is told of either once the
// language is known (TellOfLanguageFile).
void ReplaceRefusedFiles() {
  const QString working = QString::fromLocal8Bit(g_szConfigPath);
  const QString shipped = QString::fromLocal8Bit(g_szRootDir) + "/Config";
  const bool sameFolder = IsShippedFolder(working);
  for (const char* name : kFilesReadWhole) {
    const bool lang = strcmp(name, "lang.dat") == 0;
    const QString path = working + "/" + name;
    // A second name taken back where the file holds what such a file
    // holds; else the rule below refuses it.
    const QString root = XmlRootOf(name);
    TakeOwnFileUnderOneName(path, [lang, &root](const QByteArray& bytes) {
      return lang ? LangTextRefusal(bytes).isEmpty() : HoldsXmlOf(bytes, root);
    });
    QString kept;
    struct stat named;
    const bool taken = files::lookAt(path, named);
    const bool present = taken && files::openForReading(QFile::encodeName(path).constData()).found() != files::Found::Missing;
    // A link to nothing is no missing file: no copy can be made in its place
    // until it is set aside.
    if (present || (lang && taken && S_ISLNK(named.st_mode))) {
      const QString refusal = present ? RefusalOf(path, name) : QString("is a link to nothing");
      if (refusal.isEmpty()) continue;
      kept = KeepUnreadableSettingsFile(path, refusal);
      if (kept.isEmpty()) continue;
      if (lang) NoteLanguageFileReplaced(path, kept);
    } else if (!lang) {
      continue;
    } else {
      LogFileEvent("SetConfigDirPath", QString("%1 is missing: a shipped copy takes its place").arg(path));
    }
    const QString copy = shipped + "/" + name;
    const bool usable = !sameFolder && QFileInfo(copy).isFile() && RefusalOf(copy, name).isEmpty();
    const QString source = usable ? copy : BuiltInShippedFile(name);
    QString why;
    if (!files::copyFile(source, path, kMaxConfigFileBytes, &why)) {
      LogFileEvent("SetConfigDirPath", QString("the shipped %1 cannot be copied into %2: %3").arg(name, working, why));
      continue;
    }
    if (lang && kept.isEmpty()) NoteLanguageFileReplaced(path, QString());
  }
}

// The data files of the working folder, read key by key as INI text, and
// the key each one's reader takes first from each numbered group (the
// list ends at the first group without it).
const struct {
  const char* name;
  const char* firstKey;
} kDataFiles[] = {{"ir_usb.dat", "type"}, {"projector.dat", "Name"}, {"multi_ir.dat", "subtype"}};

// Whether bytes are what a data file of that reader's holds: UTF-8 INI
// text whose groups are all numbered entries, the first of them with the
// key the reader takes first. Any other INI text (another of the user's
// files given that name, a [wifi-security] file) is not.
bool HoldsDataEntries(const QByteArray& bytes, const QString& firstKey) {
  QTextCodec::ConverterState state;
  QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars != 0 || state.remainingChars != 0 || bytes.contains('\0')) return false;
  const QStringList keys = tessaly::settings::settingsKeysIn(bytes);
  if (!keys.contains("1/" + firstKey)) return false;
  for (const QString& key : keys) {
    bool numbered = false;
    const int entry = key.section('/', 0, 0).toInt(&numbered);
    if (!key.contains('/') || !numbered || entry < 1) return false;
  }
  return true;
}

// Each data file of the user's own in the working folder with a second name
// someone made is taken under this one name again where it holds what such
// a file holds, so that its readers read it.
void TakeOwnDataFilesWithOtherNames() {
  const QString working = QString::fromLocal8Bit(g_szConfigPath);
  for (const auto& file : kDataFiles) {
    const QString firstKey = QString::fromLatin1(file.firstKey);
    TakeOwnFileUnderOneName(working + "/" + file.name,
                            [&firstKey](const QByteArray& bytes) { return HoldsDataEntries(bytes, firstKey); });
  }
}

// Why this run does not use the working folder configpos.dat names.
WorkingFolderRefusal g_refusedWorkingFolder;

// The folder (named by configpos.dat, a name that fits the folder global) as
// the working folder.
int UseWorkingFolder(const char* folder) {
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", folder);
  LogToDebugFile(DBG_GUI, "SetConfigDirPath", 6, "g_szConfigPath == %s", g_szConfigPath);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  ReplaceRefusedFiles();
  TakeOwnDataFilesWithOtherNames();
  return 0;
}

// The shipped folder as the working folder, as when configpos.dat names none.
// A root too long for its folder's name in the folder global ends the start,
// as a root too long for its own does: a cut name would be another folder.
int UseShippedFolder() {
  g_gui_nCfgWay = 3;
  const int length = snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s/Config", g_szRootDir);
  if (length < 0 || length >= static_cast<int>(sizeof g_szConfigPath)) {
    g_szConfigPath[0] = '\0';
    LogToDebugFile(DBG_GUI, "SetConfigDirPath", 3, "shipped folder name of %d bytes longer than %d, refused", length,
                   TESSALY_PATH_LEN - 1);
    return -1;
  }
  LogToDebugFile(DBG_GUI, "SetConfigDirPath", 6, "g_szConfigPath == %s", g_szConfigPath);
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  ReplaceRefusedFiles();
  TakeOwnDataFilesWithOtherNames();
  return 0;
}

// The shipped folder in place of the working folder configpos.dat names,
// which this run cannot use (why; behindOthers as WorkingFolderRefusal
// says): logged whatever the level, kept for the start's box and the
// quit, and the shipped settings file made where it is missing, as for a
// run that names no folder.
int FallBackToShippedFolder(const char* folder, const QString& why, bool behindOthers) {
  g_refusedWorkingFolder = {QString::fromLocal8Bit(folder), why, behindOthers};
  LogFileEvent("SetConfigDirPath", QString("the configuration folder %1 %2: the shipped folder is used, and the "
                                           "settings of this run are not saved into it")
                                       .arg(g_refusedWorkingFolder.folder, why));
  if (UseShippedFolder() != 0) return -1;
  TendShippedSettingsFile(true);
  return 0;
}

}  // namespace

const WorkingFolderRefusal& RefusedWorkingFolder() { return g_refusedWorkingFolder; }

QString RefusedWorkingFolderSettingsFile() {
  if (g_refusedWorkingFolder.folder.isEmpty()) return QString();
  return QDir::cleanPath(QDir::current().absoluteFilePath(g_refusedWorkingFolder.folder)) + "/serverconfig.dat";
}

int SetConfigDirPath() {
  g_szConfigPath[0] = '\0';
  g_refusedWorkingFolder = {};
  BeginLanguageFileStart();
  tessaly::settings::forgetHeldSettings();
  if (g_szRootDir[0] == '\0') {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "g_szRootDir is empty");
    return -1;
  }
  char shipped[400] = {0};
  snprintf(shipped, sizeof shipped, "%s/Config/serverconfig.dat", g_szRootDir);
  const int portable = GetConfigValue("COMMON/portable", shipped);
  g_nPortableRun = portable == CONFIG_KEY_MISSING ? 0 : portable;

  // The user's own folder choice with a second name someone made is taken
  // back where it holds a choice of a folder; else the lookup below refuses
  // it and says why.
  const QString positionFile = QFile::decodeName(QByteArray(g_szRootDir) + "/Config/configpos.dat");
  TakeOwnFileUnderOneName(positionFile, HoldsAFolderChoice);

  // The lookup may deliver up to 390 bytes; only names that fit the folder
  // global are used.
  char folder[400] = {0};
  std::string refused;
  const int way = Pub_GetUserDataPath(folder, &refused);
  g_gui_nCfgWay = way;
  // The lookup reads it silently (the log itself looks it up): its refusal
  // is told here, once.
  if (!refused.empty())
    LogFileEvent("SetConfigDirPath",
                 QString("%1 %2, not read")
                     .arg(positionFile, QString::fromLocal8Bit(refused.c_str())));
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "Pub_GetUserDataPath : nRet == %d", way);
  if (strlen(folder) == 0) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "strlen(szCfgPath) == 0)");
    return -1;
  }
  if (strlen(folder) >= static_cast<size_t>(TESSALY_PATH_LEN)) {
    // A cut name would be another folder: the shipped one is used instead,
    // as for a line that names no usable folder.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3,
                   "configuration folder name longer than %d bytes, the shipped folder is used: %.100s...",
                   TESSALY_PATH_LEN - 1, folder);
    return FallBackToShippedFolder(folder, QString("has a name longer than %1 bytes").arg(TESSALY_PATH_LEN - 1), false);
  }

  const QString folderName = QString::fromLocal8Bit(folder);
  const QString settings = folderName + "/serverconfig.dat";
  // Read-only or a plain file: nothing is copied into it. A folder that can
  // be read but not written (a read-only mount, another user's folder) and
  // holds settings is used all the same: they are the user's, and the
  // start's box says that changes to them will not be kept.
  if (way != 3 && QFileInfo::exists(folderName) && !FolderIsWritable(folderName)) {
    const files::Folder named = files::Folder::open(folderName);
    if (named.ok() && NameTaken(settings)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "configuration folder %s cannot be written: its settings are used",
                     folder);
      return UseWorkingFolder(folder);
    }
    // A folder the file gate refuses for another user (a link or a folder
    // of theirs on its way) is there all the same: its settings are not
    // lost, only out of reach while the way stays as it is.
    return FallBackToShippedFolder(
        folder, named.ok() ? QString("cannot be written and holds no settings") : QString::fromLocal8Bit(named.why().c_str()),
        named.refusedForAnotherUser());
  }
  // A name taken by anything (a link to nothing included) is the working
  // settings file, set aside by the load where it cannot be read.
  if (!NameTaken(settings)) {
    g_freshSettingsFile = settings;
    qCopyDirectory(QDir(QString::fromLocal8Bit(g_szRootDir) + "/Config"), QDir(folderName), true);
    if (way == 2) {
      // A folder shared between users: writable for the owner's group, not
      // for everyone.
      const QString absolute = QDir(folderName).absolutePath();
      if (files::addGroupWrite(absolute)) {
        LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "set WriteOther permission to Dir:%s ok!!",
                       absolute.toLocal8Bit().constData());
        SetFilesPermission(QDir(folderName));
      } else {
        LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "set WriteOther permission to Dir:%s error",
                       absolute.toLocal8Bit().constData());
        return -1;
      }
    }
    // A fresh installation that nobody could write yet has no settings file
    // to copy: the working folder's is made from the defaults, as the
    // shipped one is (CreateConfigFile), so that the folder holds the
    // settings from the first quit on.
    if (way != 3 && !NameTaken(settings)) SetConfigInfo(settings.toLocal8Bit().constData());
  }
  if (way != 3 && (!FolderIsWritable(folderName) || !NameTaken(settings))) {
    // Not creatable (its parent missing), or the copy failed: the service
    // would run on built-in defaults and leave a stub settings file there.
    const files::Folder named = files::Folder::open(folderName);
    return FallBackToShippedFolder(folder,
                                   named.ok() ? QString("cannot be written, or no settings file can be made in it")
                                              : QString::fromLocal8Bit(named.why().c_str()),
                                   named.refusedForAnotherUser());
  }
  return UseWorkingFolder(folder);
}

void GetScreenInfo() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  g_nScreenCount = screens.size();
  g_gui_nPriScreenIndex = screens.indexOf(QGuiApplication::primaryScreen());
  if (g_gui_nPriScreenIndex < 0) g_gui_nPriScreenIndex = 0;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  g_nScreenCount:%d, primaryScreenIndex:%d", g_nScreenCount,
                 g_gui_nPriScreenIndex);
}


OwnFileNames GiveOwnFileOneName(const QString& path, const std::function<bool(const QByteArray&)>& holds,
                                bool onlyInASharedFolder, QString* why) {
  bool inASharedFolder = false;
  files::OpenFile file = files::openOwnWithOtherNames(QFile::encodeName(path).constData(), inASharedFolder);
  if (!file.ok()) return OwnFileNames::One;
  const struct stat& st = file.status();
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink <= 1) return OwnFileNames::One;
  if (onlyInASharedFolder && !inASharedFolder) return OwnFileNames::One;
  QByteArray bytes;
  QString failed;
  if (files::readAll(file, bytes, kMaxConfigFileBytes, &failed) != files::Found::Regular) {
    if (why != nullptr) *why = "cannot be read: it " + failed;
    return OwnFileNames::NotTaken;
  }
  if (!holds(bytes)) {
    if (why != nullptr) *why = "does not hold what the service keeps there";
    return OwnFileNames::NotTaken;
  }
  // Only the very file read takes its one name again: an entry put at the
  // name since is left as it is.
  if (!files::replaceFileIfStill(path, files::EntrySeen::of(st), bytes, &failed)) {
    if (why != nullptr) *why = "cannot be given one name: it " + failed;
    return OwnFileNames::NotTaken;
  }
  return OwnFileNames::OneNameAgain;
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

// The keys the start-up reads before the settings load, from the settings
// the service holds.
void UseStartUpKeysOf(const QSettings& s) {
  const int language = s.value("LANGUAGE/Langtype", CONFIG_KEY_MISSING).toInt();
  g_nLangtype = language == CONFIG_KEY_MISSING ? 1 : language;
  g_nLanguage = g_nLangtype;
  if (g_nLanguage == 0) SetLanguage();
  const int level = s.value("COMMON/debuglevel", CONFIG_KEY_MISSING).toInt();
  g_nDebugLevel = level == CONFIG_KEY_MISSING ? 0 : level;
}

// Every group of the file at path, the start-up keys first: what the
// service holds is what one reading gave, whatever the start-up read
// before (a copy may have taken the file's place since).
void ReadGroupsOf(const tessaly::settings::IniFile& file, bool withScreenResolution) {
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  UseStartUpKeysOf(file.settings());
  for (field_type field : kLoadOrder) {
    if (field == FIELD_SCREENRESOLUTION && !withScreenResolution) continue;
    ReadConfigByField(file.settings(), field);
  }
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  PutConfigInfoToLog();
}

void ReadGroups(const QString& path, bool withScreenResolution) {
  ReadGroupsOf(tessaly::settings::IniFile(path, tessaly::settings::Codec::System), withScreenResolution);
}

// The same from the settings file the start took (files::takeFile), never
// from its name again.
void ReadGroups(const QString& path, const files::TakenFile& taken) {
  ReadGroupsOf(tessaly::settings::IniFile(path, taken, tessaly::settings::Codec::System), true);
}

// The defaults as the default settings file holds them (some differ from
// the readers' own), from a copy made outside the configuration folder;
// missingFile, whose keys are all absent, gives the readers' defaults where no
// copy can be made.
void ReadDefaultGroups(const QString& missingFile) {
  QTemporaryFile defaults(QDir::tempPath() + "/tessaly-defaults-XXXXXX.dat");
  const bool made = defaults.open();
  defaults.close();
  if (!made || SetConfigInfo(defaults.fileName().toLocal8Bit().constData()) != 0) {
    LogToDebugFile(DBG_GUI, "ReadCfgValue", 3,
                   "  no default settings file can be made in %s: the readers' defaults are used",
                   QDir::tempPath().toLocal8Bit().constData());
  }
  ReadGroups(made ? defaults.fileName() : missingFile, true);
}


}  // namespace

void RemoveLeftoversOfKilledRuns(const QStringList& moreFolders, const std::vector<std::string>& privateFolderPrefixes) {
  // The folders named more first: where one is a settings folder too, its
  // private folders go with the rest.
  QStringList folders = moreFolders;
  folders << QString::fromLocal8Bit(g_szConfigPath) << QString::fromLocal8Bit(g_szRootDir) + "/Config";
  for (const QString& place : SettingsLossRecordPlaces(QString::fromLocal8Bit(g_szConfigPath))) folders << QFileInfo(place).path();
  QStringList seen;
  for (int i = 0; i < folders.size(); ++i) {
    const QString& folder = folders[i];
    if (folder.isEmpty()) continue;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString key = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
    if (seen.contains(key)) continue;
    seen << key;
    const std::vector<std::string> prefixes = i < moreFolders.size() ? privateFolderPrefixes : std::vector<std::string>();
    for (const files::Leftover& left : files::removeLeftovers(folder, prefixes)) {
      const QString path = folder + "/" + QFile::decodeName(left.name.c_str());
      if (left.removed)
        LogFileEvent("RemoveLeftoversOfKilledRuns", path + " is removed: a run that was killed left it");
      else
        LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s %s, left as it is", QFile::encodeName(path).constData(),
                       left.why.c_str());
    }
  }
}

namespace {

// The user's own settings file with another name besides (a hard link
// another user who may reach it made), which the file gate uses for no
// read: what it holds is the user's settings only where it reads as this
// build's settings file (its version), and then it is replaced at once by
// a file holding the same, of this one name, so that the start and every
// save go on with it as with any settings file (the other name keeps the
// old file; nothing is written into it). One that does not is never read
// (another user may have given the name to any other file of the user's):
// the user is told why in a box, and the start goes on as with a file it
// cannot read (the defaults take its place; no copy of it is kept).
void TakeOwnSettingsFileWithOtherNames(const QString& path, const QString& driver, bool tell) {
  QString why;
  const OwnFileNames names = GiveOwnFileOneName(
      path, [&](const QByteArray& bytes) { return tessaly::settings::settingsVersionIn(bytes) == driver; }, true, &why);
  if (names == OwnFileNames::One) return;
  if (names == OwnFileNames::OneNameAgain) {
    LogAlways("ReadCfgValue", (path + " has another name that another user made: its settings are used, and it "
                                      "has one name again")
                                  .toLocal8Bit());
    return;
  }
  if (!tell) return;
  LogAlways("ReadCfgValue", (path + " has another name that another user made and " + why +
                             " (settings of version " + driver + "): not read, the default settings are used")
                                .toLocal8Bit());
  Warn(GetLocalStr(kOtherNamesNoSettingsText).arg(QDir::cleanPath(QFileInfo(path).absoluteFilePath())));
}

}  // namespace

int ReadCfgValue() {
  // The load judges the settings file as it is, until it reads the file
  // the service runs on.
  tessaly::settings::forgetHeldSettings();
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
  const files::TakenFile shippedTaken = files::takeFile(QString::fromLocal8Bit(shippedPath), kMaxConfigFileBytes);
  const SettingsFileState shippedState = JudgeSettingsFile(QString::fromLocal8Bit(shippedPath), shippedTaken);
  if (!shippedState.notRead.isEmpty()) return TellSettingsNotRead(QString::fromLocal8Bit(shippedPath), shippedState.notRead);
  const QString shipped = shippedState.version;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  default Config Version:%s", shipped.toLocal8Bit().constData());
  char driverText[50] = {0};
  Pub_GetDriverVersion(driverText);
  const QString driver = QString::fromLocal8Bit(driverText);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  DriverVersion:%s", driverText);

  const QString shippedFolder = QString::fromLocal8Bit(g_szRootDir) + "/Config";
  // A fresh installation that nobody could write, with a working folder of
  // its own: that folder holds the settings (made from the defaults where
  // it had none), and no shipped file's version stands to be checked.
  const QString workingFolder = QString::fromLocal8Bit(g_szConfigPath);
  const bool ownWorkingFolder =
      g_gui_nCfgWay != 3 && files::Folder::open(workingFolder).ok() && !IsShippedFolder(workingFolder);
  const bool shippedChecked = !shipped.isEmpty() || shippedState.present || !ownWorkingFolder;
  if (shippedChecked && shipped.isEmpty() && !FolderIsWritable(shippedFolder) && QFileInfo(shippedFolder).isDir() &&
      !QFileInfo::exists(QString::fromLocal8Bit(shippedPath))) {
    // A fresh installation the user cannot write, started before anyone
    // could make its settings file: it runs on the defaults, as one whose
    // file was made does (the start-up then says that changes will not be
    // kept).
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3,
                   "  no settings file in %s, which cannot be written: the default settings are used",
                   shippedFolder.toLocal8Bit().constData());
    ReadDefaultGroups(QString::fromLocal8Bit(shippedPath));
    GetLangInfo();
    g_freshSettingsFile.clear();
    LookAtWhatTheQuitsKept(QString::fromLocal8Bit(g_szConfigPath));
    NoteWhatTheRunStartsFrom(QString::fromLocal8Bit(shippedPath));
    TellStartSettings();
    return 0;
  }
  // A shipped file that is there and cannot be read (closed to this user
  // by another's run, or an entry of another user's the start could not
  // set aside) is named: neither the folder nor a version is at fault.
  if (shippedChecked && shipped.isEmpty() && shippedState.present && !shippedState.refusal.isEmpty())
    return TellSettingsNotRead(QString::fromLocal8Bit(shippedPath), shippedState.refusal);
  if (shippedChecked && shipped.isEmpty() && !FolderIsWritable(shippedFolder)) {
    // No settings file could be made: the version box would blame the
    // version, where the folder is what needs the user's hand.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "  Fatal Error, the folder %s cannot be written",
                   shippedFolder.toLocal8Bit().constData());
    if (Settings_Hooks().showFolderNotWritableBox) Settings_Hooks().showFolderNotWritableBox(shippedFolder);
    return -1;
  }
  if (shippedChecked && shipped != driver) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  Fatal Error, default Config Version is different from DriverVersion");
    // Where a quit kept this version's settings whole, the box names them:
    // they are what the user can put in place of the shipped file.
    const QString copy = LatestWholeCopyOfThisBuild(QString::fromLocal8Bit(g_szConfigPath), driver);
    if (Settings_Hooks().showFatalVersionBox) Settings_Hooks().showFatalVersionBox(copy);
    return -1;
  }

  const QString settings = QString::fromLocal8Bit(settingsPath);
  TakeOwnSettingsFileWithOtherNames(settings, driver, true);
  // The settings file is taken once: judged, set aside, replaced and read
  // from what was taken. An entry another user put at the name for a
  // moment is never judged for the user's file, nor the user's file set
  // aside or replaced for it: where the name took another entry before an
  // act, the act is not done and the file is taken again.
  files::TakenFile taken;
  for (int take = 1;; ++take) {
    taken = files::takeFile(settings, kMaxConfigFileBytes);
    const SettingsFileState workingState = JudgeSettingsFile(settings, taken);
    if (!workingState.notRead.isEmpty()) return TellSettingsNotRead(settings, workingState.notRead);
    const QString working = workingState.version;
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  Disk C Config Version:%s", working.toLocal8Bit().constData());
    if (working == driver) break;
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6,
                   "  Config Verision in Disk C is different from DriverVersion, will Copy the Default Config to Disk C");
    const bool again = take < kSettingsFileTakes;
    // A file of another version is replaced; whatever the reader cannot
    // take may still hold the user's settings by hand: it is kept aside.
    files::EntrySeen seen = taken.file.present ? taken.file : taken.entry;
    if (workingState.present && !workingState.refusal.isEmpty()) {
      if (!KeepUnreadableSettingsFile(settings, workingState.refusal, &taken.entry).isEmpty())
        seen = files::EntrySeen();
      else if (again && NameTakenSince(settings, taken))
        continue;
    }
    CopyDirectory(QDir(QString::fromLocal8Bit(g_szRootDir) + "/Config"), QDir(QString::fromLocal8Bit(g_szConfigPath)),
                  true, "serverconfig.dat");
    // The shipped settings file, or the defaults where none came with the
    // folder, take the file's place.
    const QByteArray fresh = shippedChecked ? shippedTaken.bytes : DefaultSettingsBytes();
    QString why;
    files::EntrySeen made;
    if (files::replaceFileIfStill(settings, seen, fresh, &why, &made)) {
      taken = TakenAsWritten(fresh, made);
    } else {
      if (again && why == files::kNoLongerWhatWasSeen) continue;
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "  %s cannot take the default settings: it %s", settingsPath,
                     why.toLocal8Bit().constData());
      // No file at all at the name (a pipe, a link), neither set aside nor
      // replaced: no settings can be read there, and a run on the defaults
      // would save them over the user's file once it is back.
      if (workingState.present && !taken.file.present && seen.present)
        return TellSettingsNotRead(settings, workingState.refusal);
      if (seen.present != taken.entry.present) taken = files::TakenFile();
    }
    if (!workingState.present || !workingState.refusal.isEmpty()) g_freshSettingsFile = settings;
    const int level = tessaly::settings::IniFile(settings, taken, tessaly::settings::Codec::System)
                          ->value("COMMON/debuglevel", CONFIG_KEY_MISSING)
                          .toInt();
    g_nDebugLevel = level == CONFIG_KEY_MISSING ? 0 : level;
    LogPendingFileEvents();
    break;
  }
  // One start's word: the next one judges its own file.
  const bool fresh = std::exchange(g_freshSettingsFile, QString()) == settings;
  ChooseStartSettings(settings, driver, fresh, taken);
  tessaly::settings::holdNextRead(settings);
  ReadGroups(settings, taken);
  // The boxes below speak the language of the settings now held.
  GetLangInfo();
  NoteWhatTheRunStartsFrom(QString::fromLocal8Bit(settingsPath));
  TellStartSettings();
  return 0;
}


QString WhereItIs(const QString& name) { return QDir::cleanPath(QDir::current().absoluteFilePath(name)); }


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
  ReadGroups(QString::fromLocal8Bit(path), false);
  return 0;
}

void ReadStartUpKeys(const QString& path) {
  const tessaly::settings::IniFile file(path, tessaly::settings::Codec::Utf8);
  UseStartUpKeysOf(file.settings());
}

void SetConfigFileFolderAttr(const char* folder, int attr) {
  Q_UNUSED(folder);
  Q_UNUSED(attr);
}

void ReadCommPcbDat() {}

void ReadPcbDesignDat() {}

void SaveCommPcbToFile(const char* path) { Q_UNUSED(path); }

void SavePcbDesignToFile(const char* path) { Q_UNUSED(path); }
