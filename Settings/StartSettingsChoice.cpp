#include "Settings/StartSettingsChoice.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Settings/ConfigFolders.h"
#include "Settings/DefaultSettings.h"
#include "Settings/IniFile.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsHooks.h"

namespace files = tessaly::files;

using Copy = SettingsCopyHolds;
using File = SettingsFileNow;
using Folder = SettingsFolderNow;

const StartSettingsRow kStartSettingsTable[20] = {
    {Copy::TheRunsSettings, File::Fresh, Folder::TakesAFile, StartUses::TheCopyInTheFilesPlace, StartTells::CopyTookThePlace},
    {Copy::TheRunsSettings, File::Fresh, Folder::TakesNothing, StartUses::TheCopyOverTheFile, StartTells::CopyInUse},
    {Copy::TheRunsSettings, File::AsTheQuitLeftIt, Folder::TakesAFile, StartUses::TheCopyInTheFilesPlace, StartTells::CopyKept},
    {Copy::TheRunsSettings, File::AsTheQuitLeftIt, Folder::TakesNothing, StartUses::TheCopyOverTheFile, StartTells::CopyInUse},
    {Copy::TheRunsSettings, File::HoldsTheCopy, Folder::TakesAFile, StartUses::TheFile, StartTells::CopyKept},
    {Copy::TheRunsSettings, File::HoldsTheCopy, Folder::TakesNothing, StartUses::TheFile, StartTells::NamedByTheFolderBox},
    {Copy::TheRunsSettings, File::ChangedSince, Folder::TakesAFile, StartUses::TheFile, StartTells::EarlierValues},
    {Copy::TheRunsSettings, File::ChangedSince, Folder::TakesNothing, StartUses::TheFile, StartTells::EarlierValues},
    {Copy::TheRunsSettings, File::Unrecorded, Folder::TakesAFile, StartUses::TheFile, StartTells::CopyKept},
    {Copy::TheRunsSettings, File::Unrecorded, Folder::TakesNothing, StartUses::TheFile, StartTells::NamedByTheFolderBox},
    {Copy::TheRunsSettings, File::SameAsUnrecorded, Folder::TakesAFile, StartUses::TheFile, StartTells::Nothing},
    {Copy::TheRunsSettings, File::SameAsUnrecorded, Folder::TakesNothing, StartUses::TheFile, StartTells::Nothing},
    // The run's changes over the shipped folder's values: only its keys are
    // the user's, whatever the file is now.
    {Copy::TheRunsChanges, File::Fresh, Folder::TakesAFile, StartUses::TheRunsChangesOverTheFile, StartTells::RunsChangesTaken},
    {Copy::TheRunsChanges, File::Fresh, Folder::TakesNothing, StartUses::TheRunsChangesOverTheFile, StartTells::CopyInUse},
    {Copy::TheRunsChanges, File::AsTheQuitLeftIt, Folder::TakesAFile, StartUses::TheRunsChangesOverTheFile, StartTells::RunsChangesTaken},
    {Copy::TheRunsChanges, File::AsTheQuitLeftIt, Folder::TakesNothing, StartUses::TheRunsChangesOverTheFile, StartTells::CopyInUse},
    {Copy::TheRunsChanges, File::HoldsTheCopy, Folder::TakesAFile, StartUses::TheRunsChangesOverTheFile, StartTells::RunsChangesTaken},
    {Copy::TheRunsChanges, File::HoldsTheCopy, Folder::TakesNothing, StartUses::TheRunsChangesOverTheFile, StartTells::CopyInUse},
    {Copy::TheRunsChanges, File::ChangedSince, Folder::TakesAFile, StartUses::TheRunsChangesOverTheFile, StartTells::RunsChangesTaken},
    {Copy::TheRunsChanges, File::ChangedSince, Folder::TakesNothing, StartUses::TheRunsChangesOverTheFile, StartTells::CopyInUse},
};

const StartSettingsRow& StartSettingsFor(SettingsCopyHolds copy, SettingsFileNow file, SettingsFolderNow folder) {
  for (const StartSettingsRow& row : kStartSettingsTable) {
    if (row.copy == copy && row.file == file && row.folder == folder) return row;
  }
  // A copy of the run's changes always holds a record: a file judged
  // against no record is no state of it. Every other triple has its row;
  // the table's test walks them all.
  return StartSettingsFor(SettingsCopyHolds::TheRunsSettings, file, folder);
}

namespace {

// The record's lines at a copy's head: comments to the settings reader.
const char kRecordLine[] = ";tessaly-not-saved-over:";
const char kRecordKeysLine[] = ";tessaly-not-saved-over-keys:";
// A run on the shipped folder's settings: the keys it changed.
const char kRecordChangesLine[] = ";tessaly-not-saved-run-changed:";

const char* StateWord(SettingsFileRecord::State state) {
  switch (state) {
    case SettingsFileRecord::State::There:
      return "there";
    case SettingsFileRecord::State::Missing:
      return "missing";
    case SettingsFileRecord::State::Unreadable:
      return "unreadable";
    case SettingsFileRecord::State::None:
      break;
  }
  return "none";
}

qint64 ModifiedNs(const struct stat& st) {
  return static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void LogAlways(const QString& text) { LogWhateverTheLevel("ReadCfgValue", text); }

// The box of a shipped settings file set aside where the working folder's
// settings are in use.
constexpr int kShippedSettingsSetAsideText = 1110;
// The box of a run's changes put over the settings file.
constexpr int kRunsChangesTakenText = 1134;


}  // namespace

QByteArray SettingsDigest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

SettingsFileRecord RecordOfSettingsFile(const QString& path, int generation) {
  SettingsFileRecord record;
  record.generation = generation;
  const QByteArray name = QFile::encodeName(path);
  files::OpenFile file = files::openForReading(name.constData());
  if (!file.ok() && file.found() == files::Found::Missing) {
    record.state = SettingsFileRecord::State::Missing;
    return record;
  }
  if (!file.ok()) {
    // The user's own file that someone gave another name is still the file
    // the quit could not replace: only its digest is taken, nothing of it
    // is published.
    bool otherNames = false;
    file = files::openOwnWithOtherNames(name.constData(), otherNames);
  }
  QByteArray bytes;
  if (!file.ok() || files::readAll(file, bytes, kMaxConfigFileBytes) != files::Found::Regular) {
    record.state = SettingsFileRecord::State::Unreadable;
    return record;
  }
  const struct stat& st = file.status();
  record.state = SettingsFileRecord::State::There;
  record.size = bytes.size();
  record.modifiedNs = ModifiedNs(st);
  record.inode = st.st_ino;
  record.device = st.st_dev;
  record.digest = SettingsDigest(bytes);
  record.keys = tessaly::settings::settingsKeysInOrder(bytes);
  return record;
}

QByteArray CopyWithRecord(const SettingsFileRecord& record, const QByteArray& settings) {
  QByteArray head = QByteArray(kRecordLine) + " state=" + StateWord(record.state) +
                    " generation=" + QByteArray::number(record.generation);
  if (record.state == SettingsFileRecord::State::There) {
    head += " size=" + QByteArray::number(record.size) + " mtime-ns=" + QByteArray::number(record.modifiedNs) +
            " inode=" + QByteArray::number(record.inode) + " device=" + QByteArray::number(record.device) +
            " sha256=" + record.digest;
  }
  head += "\n";
  if (record.state == SettingsFileRecord::State::There)
    head += QByteArray(kRecordKeysLine) + " " + record.keys.join(',').toUtf8() + "\n";
  if (record.holds == SettingsCopyHolds::TheRunsChanges)
    head += QByteArray(kRecordChangesLine) + " " + record.changed.join(',').toUtf8() + "\n";
  return head + settings;
}

namespace {

// The record's lines at the head of copy and where the settings begin.
int SettingsStart(const QByteArray& copy) {
  int at = 0;
  while (copy.mid(at).startsWith(kRecordLine) || copy.mid(at).startsWith(kRecordKeysLine) ||
         copy.mid(at).startsWith(kRecordChangesLine)) {
    const int end = copy.indexOf('\n', at);
    if (end < 0) return copy.size();
    at = end + 1;
  }
  return at;
}

}  // namespace

SettingsFileRecord RecordInCopy(const QByteArray& copy) {
  SettingsFileRecord record;
  if (!copy.startsWith(kRecordLine)) return record;
  const int end = copy.indexOf('\n');
  const QByteArray line = copy.mid(int(strlen(kRecordLine)), end - int(strlen(kRecordLine)));
  std::map<QByteArray, QByteArray> fields;
  for (const QByteArray& field : line.split(' ')) {
    const int equals = field.indexOf('=');
    if (equals > 0) fields[field.left(equals)] = field.mid(equals + 1);
  }
  const QByteArray state = fields["state"];
  bool ok = true;
  record.generation = fields["generation"].toInt(&ok);
  if (!ok || record.generation < 0) return {};
  if (state == "missing") {
    record.state = SettingsFileRecord::State::Missing;
  } else if (state == "unreadable") {
    record.state = SettingsFileRecord::State::Unreadable;
  } else if (state == "there") {
    record.size = fields["size"].toLongLong(&ok);
    record.digest = fields["sha256"];
    if (!ok || record.digest.size() != 64) return {};
    record.state = SettingsFileRecord::State::There;
    record.modifiedNs = fields["mtime-ns"].toLongLong();
    record.inode = fields["inode"].toULongLong();
    record.device = fields["device"].toULongLong();
    const int keysAt = end + 1;
    if (copy.mid(keysAt).startsWith(kRecordKeysLine)) {
      const int keysEnd = copy.indexOf('\n', keysAt);
      const QByteArray keys =
          copy.mid(keysAt + int(strlen(kRecordKeysLine)), keysEnd - keysAt - int(strlen(kRecordKeysLine))).trimmed();
      if (!keys.isEmpty()) record.keys = QString::fromUtf8(keys).split(',');
    }
  } else {
    return {};
  }
  // The keys a run on the shipped folder's settings changed, among the
  // record's lines.
  const int settingsStart = SettingsStart(copy);
  for (int at = 0; at < settingsStart;) {
    const int lineEnd = copy.indexOf('\n', at);
    if (lineEnd < 0) break;
    if (copy.mid(at).startsWith(kRecordChangesLine)) {
      record.holds = SettingsCopyHolds::TheRunsChanges;
      const QByteArray keys =
          copy.mid(at + int(strlen(kRecordChangesLine)), lineEnd - at - int(strlen(kRecordChangesLine))).trimmed();
      if (!keys.isEmpty()) record.changed = QString::fromUtf8(keys).split(',');
    }
    at = lineEnd + 1;
  }
  return record;
}

QByteArray SettingsInCopy(const QByteArray& copy) { return copy.mid(SettingsStart(copy)); }

QString SettingsNotSavedMarker(const QString& folder) { return folder + "/serverconfig.dat.not-saved"; }

namespace {

// The user's home: HOME, else (a service started without it, by a system
// manager) the one the password database gives.
QString UserHome() {
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty()) return QFile::decodeName(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return QString();
  return QFile::decodeName(found->pw_dir);
}

// A folder an XDG variable names: only an absolute one counts.
QString XdgFolder(const char* variable) {
  const QString folder = QFile::decodeName(qgetenv(variable));
  return folder.startsWith('/') ? folder : QString();
}

// The user's state folder (XDG_STATE_HOME, else ~/.local/state).
QString UserStateFolder() {
  const QString state = XdgFolder("XDG_STATE_HOME");
  if (!state.isEmpty()) return state;
  const QString home = UserHome();
  return home.isEmpty() ? QString() : home + "/.local/state";
}

const char kLossRecordName[] = "tessaly-serverconfig.dat.not-saved";

// What a name where a loss is recorded holds.
enum class Record {
  None,     // nothing
  Copy,     // the user's settings: a file of the user's, one name, a version
  Mark,     // an empty file of the user's: the settings were lost
  Foreign,  // anything else: never taken for the user's settings, left alone
};
struct FoundRecord {
  QString path;
  Record kind = Record::None;
  QByteArray settings;  // without the record's lines
  SettingsFileRecord record;
  QString version;
  QString why;  // for Foreign
};

// Whether what was looked at or opened is what this user's own service
// makes there: a regular file of the user's with this one name (another
// name may have been made by anyone who can reach it).
QString NotOurOwn(const struct stat& st, bool otherNamesToo = false) {
  if (!S_ISREG(st.st_mode)) return QString("is %1").arg(files::kindOf(st.st_mode));
  if (st.st_uid != geteuid()) return "belongs to another user";
  if (st.st_nlink != 1 && !otherNamesToo) return "has more than one name";
  return QString();
}

// Looks at the name at path. What is not the user's own is never opened:
// another user's file, or, in a folder others may write, one with other
// names (anyone there may have given this name to any file of the user's)
// is no copy of the service's, whatever it holds. Each check is made again
// on what was opened.
FoundRecord LookAtRecord(const QString& path) {
  FoundRecord found;
  found.path = path;
  std::string name;
  const files::Folder folder = files::Folder::holding(path, name);
  struct stat looked;
  if (!folder.lookAt(name, looked)) return found;
  found.kind = Record::Foreign;
  if (S_ISLNK(looked.st_mode)) {
    found.why = "is a link";
    return found;
  }
  found.why = NotOurOwn(looked, true);
  if (!found.why.isEmpty()) return found;
  if (looked.st_nlink != 1) {
    // Where others may write the folder, anyone there may have given the
    // name to any file of the user's: it is never opened.
    if (folder.othersMayWrite()) {
      found.why = "has other names in a folder others may write";
      return found;
    }
    // In the user's own folder only the user made the other name: a copy
    // or a mark is taken under this one name again (the other names keep
    // the old file).
    QString otherNames;
    const OwnFileNames names = GiveOwnFileOneName(
        path, [](const QByteArray& bytes) { return bytes.isEmpty() || !tessaly::settings::settingsVersionIn(SettingsInCopy(bytes)).isEmpty(); },
        false, &otherNames);
    if (names == OwnFileNames::NotTaken) {
      found.why = "has another name and " + otherNames;
      return found;
    }
    LogAlways(path + " had another name: what it holds is taken, and it has one name again");
  }
  files::OpenFile file = folder.openForReading(name);
  if (!file.ok()) {
    found.why = QString::fromLocal8Bit(file.why().c_str());
    return found;
  }
  // Judged on what was opened: a name swapped since the look is seen here.
  const struct stat& st = file.status();
  found.why = NotOurOwn(st);
  if (!found.why.isEmpty()) return found;
  if (st.st_size == 0) {
    found.kind = Record::Mark;
    return found;
  }
  QByteArray bytes;
  QString why;
  if (files::readAll(file, bytes, kMaxConfigFileBytes, &why) != files::Found::Regular) {
    found.why = why;
    return found;
  }
  found.record = RecordInCopy(bytes);
  found.settings = SettingsInCopy(bytes);
  found.version = tessaly::settings::settingsVersionIn(found.settings);
  if (found.version.isEmpty()) {
    found.why = "holds no settings (no readable version)";
    return found;
  }
  found.kind = Record::Copy;
  return found;
}

// Whether a quit may write its record at path: nothing is there, or a file
// of the user's own with one name (an earlier record).
bool MayRecordAt(const QString& path, QString* why) {
  std::string name;
  const files::Folder folder = files::Folder::holding(path, name);
  if (!folder.ok()) {
    *why = QString::fromLocal8Bit(folder.why().c_str());
    return false;
  }
  struct stat st;
  if (!folder.lookAt(name, st)) return errno == ENOENT;
  // A file of the user's own with other names is replaced at this one: the
  // other names keep the old file, whoever made them.
  *why = S_ISLNK(st.st_mode) ? QString("is a link") : NotOurOwn(st, true);
  return why->isEmpty();
}

// A record's own name: its place's name, a dot and letters and digits no
// one else can foresee (the kernel's random source). Where another user
// holds a place's name, a quit records there under such a name, which
// nobody can have taken before it; a name the start gave a record it told
// (a dash and the date after it) is no longer of this shape.
constexpr int kOwnRecordNameLength = 12;

// One name a place for the run: where a box said the settings would be
// kept beside a place, the quit keeps them at that very name.
QString OwnRecordName(const QString& place) {
  static std::mutex chosenMutex;
  static std::map<QString, QString> chosen;
  std::lock_guard<std::mutex> lock(chosenMutex);
  const auto known = chosen.find(place);
  if (known != chosen.end()) return known->second;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kOwnRecordNameLength];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return QString();
  QString name = place + ".";
  for (unsigned char byte : random) name += QLatin1Char(kLetters[byte % (sizeof kLetters - 1)]);
  chosen[place] = name;
  return name;
}

// The names of that shape beside place, in the order of their names.
QStringList OwnRecordNamesBeside(const QString& place) {
  std::string placeName;
  const files::Folder folder = files::Folder::holding(place, placeName);
  if (!folder.ok()) return {};
  const QRegularExpression shape(
      QString("^%1\\.[a-z0-9]{%2}$")
          .arg(QRegularExpression::escape(QFile::decodeName(placeName.c_str())))
          .arg(kOwnRecordNameLength));
  QStringList names;
  for (const std::string& name : folder.names()) {
    const QString decoded = QFile::decodeName(name.c_str());
    if (shape.match(decoded).hasMatch()) names << QFileInfo(place).path() + "/" + decoded;
  }
  names.sort();
  return names;
}

// The records of a loss that the last quits left, at each place's name and
// at names of the user's own beside it; the names not the user's own logged
// and left alone.
std::vector<FoundRecord> RecordsOfLoss(const QString& settingsFolder) {
  std::vector<FoundRecord> records;
  for (const QString& place : SettingsLossRecordPlaces(settingsFolder)) {
    for (const QString& path : QStringList{place} + OwnRecordNamesBeside(place)) {
      FoundRecord record = LookAtRecord(path);
      if (record.kind == Record::None) continue;
      if (record.kind == Record::Foreign) {
        LogAlways(path + " " + record.why + ": not taken for the settings of the last run, left as it is");
        continue;
      }
      records.push_back(std::move(record));
    }
  }
  return records;
}

// What a settings file's bytes lack of a whole one of this build: this
// build's version, the end of their last line (a file cut inside a value),
// a key of expected (a file cut at a line's end, a group taken out); empty
// when they hold them all.
QString LackOfWholeSettings(const QByteArray& bytes, const QString& driver, const QStringList& expected,
                            const char* whose) {
  const QString version = tessaly::settings::settingsVersionIn(bytes);
  if (version != driver)
    return version.isEmpty() ? QString("holds no version") : QString("holds version %1, not %2").arg(version, driver);
  if (!bytes.endsWith('\n') && !bytes.endsWith('\r')) return "was cut inside its last line";
  const QString lacking = tessaly::settings::keysLacking(tessaly::settings::settingsKeysIn(bytes), expected);
  return lacking.isEmpty() ? QString() : QString("lacks %1 %2").arg(lacking, QString::fromLatin1(whose));
}

// The keys of copy, in its order, that asked takes and file lacks:
// "[GROUP]" for a group the file holds no key of, else "GROUP/key".
QStringList Lacking(const QByteArray& file, const QByteArray& copy, const std::function<bool(const QString&)>& asked) {
  using namespace tessaly::settings;
  const QStringList held = settingsKeysIn(file);
  const QSet<QString> holds(held.begin(), held.end());
  QSet<QString> groupsHeld;
  for (const QString& key : held) groupsHeld.insert(key.section('/', 0, 0));
  QStringList leftOut;
  for (const QString& key : settingsKeysInOrder(copy)) {
    if (holds.contains(key) || key == QStringLiteral("COMMON/version") || !asked(key)) continue;
    const QString group = key.section('/', 0, 0);
    const QString named = groupsHeld.contains(group) ? key : "[" + group + "]";
    if (!leftOut.contains(named)) leftOut << named;
  }
  return leftOut;
}

// Whether folder may hold what the service keeps for itself (a record of
// the settings a quit could not save): no other user may move an entry out
// of it and put one of theirs in its place, nor change the way to it
// (files::placeOfOwnThings). A folder not made yet is judged by the one
// that would hold it.
bool MayKeepOwnRecords(const QString& folder) {
  QString at = folder;
  struct stat st;
  for (int up = 0; up < 3 && !files::lookAt(at, st); ++up) at = QFileInfo(at).path();
  QString why;
  if (files::placeOfOwnThings(at, &why)) return true;
  LogToDebugFile(DBG_GUI, "SettingsLossRecordPlaces", 6, "%s %s: no record of the settings is kept or looked for there",
                 QFile::encodeName(folder).constData(), why.toLocal8Bit().constData());
  return false;
}

}  // namespace

// The home, state and runtime folders are places only where they may hold
// the service's own things (MayKeepOwnRecords): a home that is a link into
// another user's folder holds none.
QStringList SettingsLossRecordPlaces(const QString& settingsFolder) {
  QStringList places;
  QStringList folders;
  const auto add = [&](const QString& folder, const QString& path) {
    if (folder.isEmpty()) return;
    if (!places.isEmpty() && !MayKeepOwnRecords(folder)) return;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString key = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
    if (folders.contains(key)) return;
    folders << key;
    places << path;
  };
  add(settingsFolder, SettingsNotSavedMarker(settingsFolder));
  const QString home = UserHome();
  add(home, SettingsNotSavedMarker(home));
  const QString state = UserStateFolder();
  add(state, state + "/" + kLossRecordName);
  const QString runtime = XdgFolder("XDG_RUNTIME_DIR");
  add(runtime, runtime + "/" + kLossRecordName);
  return places;
}

// The one judgement of a copy a quit kept: it holds the settings whole when
// it holds what every file a quit of this build writes holds.
QString LackOfWholeCopy(const QByteArray& copy, const QString& driver) {
  return LackOfWholeSettings(SettingsInCopy(copy), driver, KeysOfEverySettingsFile(),
                             "of every settings file a quit writes");
}

// Only what the record says the file held when the quit kept the copy is
// asked of it: what the user's file lost since, never a key it never held
// (one only a quit writes, in a file no quit wrote yet).
QStringList LeftOutBeside(const QByteArray& file, const QByteArray& copy, const QStringList& heldThen) {
  const QSet<QString> then(heldThen.begin(), heldThen.end());
  return Lacking(file, SettingsInCopy(copy), [&](const QString& key) { return then.contains(key); });
}

namespace {

// The decision of this start, and what its boxes tell.
struct StartDecision {
  std::vector<FoundRecord> records;
  int judged = -1;  // the copy whose row was read, an index of records
  StartSettingsRow row{};
  bool fresh = false;
  QStringList lost;  // for EarlierValues: what the file lost
  QString settingsFile;
  QByteArray fileDigest;  // of the settings file as the start found it
};
StartDecision g_start;
// The highest generation this start found in a record: the quits of this
// run write one more.
int g_latestGeneration = 0;

// The copy the last run kept whose values this run holds over the file's.
QString g_copyInUse;
// Where that copy holds a run's changes: the keys it changed.
QStringList g_runsChangesInUse;

// What the start's box about a folder that cannot take the settings tells
// for the settings load, and what is done once it is seen: the copies renamed
// with the date, the records of a loss removed.
SettingsLossUntold g_lossUntold;
std::vector<std::pair<QString, QString>> g_renamesWhenTold;
QStringList g_marksWhenTold;

void Forget() {
  g_start = {};
  g_copyInUse.clear();
  g_runsChangesInUse.clear();
  g_lossUntold = {};
  g_renamesWhenTold.clear();
  g_marksWhenTold.clear();
}

// Which copy is judged: of the copies of this build (whole ones only where
// one may take the file's place; where values are held over the file's, a
// copy gives those it has), the one with the highest recorded generation,
// else the first with no record (one of an older build); -1 when none is.
int JudgedCopy(const std::vector<FoundRecord>& records, const QString& driver, bool whole, bool logLacks) {
  int judged = -1;
  for (int i = 0; i < static_cast<int>(records.size()); ++i) {
    const FoundRecord& record = records[size_t(i)];
    if (record.kind != Record::Copy) continue;
    const QString lack = whole ? LackOfWholeCopy(record.settings, driver)
                               : (record.version == driver ? QString() : "holds version " + record.version);
    if (!lack.isEmpty()) {
      if (logLacks) LogAlways(record.path + " " + lack + ": not taken for the settings");
      continue;
    }
    if (judged < 0) {
      judged = i;
      continue;
    }
    const SettingsFileRecord& best = records[size_t(judged)].record;
    if (record.record.state == SettingsFileRecord::State::None) continue;
    if (best.state == SettingsFileRecord::State::None || record.record.generation > best.generation) judged = i;
  }
  return judged;
}

// The settings file now against copy's record.
SettingsFileNow FileAgainst(const FoundRecord& copy, bool fresh, bool read, const QByteArray& bytes) {
  if (fresh) return File::Fresh;
  const QByteArray digest = read ? SettingsDigest(bytes) : QByteArray();
  const bool same = read && digest == SettingsDigest(copy.settings);
  if (copy.record.state == SettingsFileRecord::State::None) return same ? File::SameAsUnrecorded : File::Unrecorded;
  if (same) return File::HoldsTheCopy;
  if (read && copy.record.state == SettingsFileRecord::State::There && qint64(bytes.size()) == copy.record.size &&
      digest == copy.record.digest)
    return File::AsTheQuitLeftIt;
  return File::ChangedSince;
}

// The lines of settings that set keys, under their groups' headers: what
// a run on the shipped folder's settings changed, to be laid over a file.
QByteArray OnlyKeys(const QByteArray& settings, const QStringList& keys) {
  const QSet<QString> wanted(keys.begin(), keys.end());
  QByteArray general;
  std::vector<std::pair<QByteArray, QByteArray>> groups;
  tessaly::settings::forEachKeyLine(settings, [&](const QString& group, const QString& key, const QByteArray& line) {
    if (!wanted.contains(key)) return;
    if (group.isEmpty() || group == QLatin1String("General")) {
      general += line + '\n';
      return;
    }
    const QByteArray header = "[" + group.toUtf8() + "]\n";
    if (groups.empty() || groups.back().first != header) groups.push_back({header, QByteArray()});
    groups.back().second += line + '\n';
  });
  QByteArray out = general;
  for (const auto& [header, lines] : groups) out += header + lines;
  return out;
}

const char* FileWord(SettingsFileNow file) {
  switch (file) {
    case File::Fresh:
      return "was made from the defaults at this start";
    case File::AsTheQuitLeftIt:
      return "is as the quit that kept the copy left it";
    case File::HoldsTheCopy:
      return "holds the copy's settings";
    case File::ChangedSince:
      return "was changed after the copy was kept";
    case File::Unrecorded:
      return "stands beside a copy that holds no record of it";
    case File::SameAsUnrecorded:
      return "holds what a copy with no record holds: the copy is left as it is";
  }
  return "";
}

}  // namespace

void LookAtWhatTheQuitsKept(const QString& settingsFolder) {
  Forget();
  g_start.records = RecordsOfLoss(settingsFolder);
  for (const FoundRecord& record : g_start.records)
    g_latestGeneration = std::max(g_latestGeneration, record.record.generation);
}

void ChooseStartSettings(const QString& settingsFile, const QString& driver, bool fresh, files::TakenFile& taken) {
  LookAtWhatTheQuitsKept(QFileInfo(settingsFile).absolutePath());
  g_start.fresh = fresh;
  g_start.settingsFile = settingsFile;
  // A run whose working folder was refused saves nothing into the folder
  // it uses in its place, whoever may write that one.
  const SettingsFolderNow folder =
      RefusedWorkingFolder().folder.isEmpty() && FolderIsWritable(QFileInfo(settingsFile).path(), kSettingsProbeBytes)
          ? Folder::TakesAFile
          : Folder::TakesNothing;
  const QByteArray& bytes = taken.bytes;
  const bool read = taken.found == files::Found::Regular;
  if (read) g_start.fileDigest = SettingsDigest(bytes);
  g_start.judged = JudgedCopy(g_start.records, driver, folder == Folder::TakesAFile, true);
  if (g_start.judged < 0) return;
  const FoundRecord& copy = g_start.records[size_t(g_start.judged)];
  const SettingsFileNow file = FileAgainst(copy, fresh, read, bytes);
  g_start.row = StartSettingsFor(copy.record.holds, file, folder);
  LogAlways(settingsFile + " " + FileWord(file) + " (" + copy.path + ")");
  if (g_start.row.tells == StartTells::EarlierValues) {
    // A file there where the quit found none lost nothing: the copy is named.
    if (copy.record.state == SettingsFileRecord::State::There)
      g_start.lost = LeftOutBeside(bytes, copy.settings, copy.record.keys);
    if (!g_start.lost.isEmpty())
      LogAlways(settingsFile + " was changed after " + copy.path + " was kept and does not hold " +
                g_start.lost.join(", ") + ", which take their defaults; the earlier values are there");
  }
  if (g_start.row.uses == StartUses::TheCopyInTheFilesPlace) {
    QString why;
    files::EntrySeen made;
    if (files::replaceFileIfStill(settingsFile, taken.file, copy.settings, &why, &made)) {
      taken = files::TakenFile{files::Found::Regular, std::string(), copy.settings, made, made};
      return;
    }
    LogAlways(QString("the settings kept in %1 cannot take the place of %2: it %3").arg(copy.path, settingsFile, why));
    // Whatever keeps the file from being replaced, the copy's values are
    // the user's latest: they are held over the file's.
    g_start.row = StartSettingsFor(copy.record.holds, file, Folder::TakesNothing);
  }
  if (g_start.row.uses == StartUses::TheRunsChangesOverTheFile) {
    // Only what the run changed: the file's other values (a calibration
    // among them) are the user's, the copy's beside them the shipped
    // folder's.
    tessaly::settings::holdChoicesOf(settingsFile, OnlyKeys(copy.settings, copy.record.changed));
    LogAlways(settingsFile + ": the keys the run on the shipped folder's settings changed (" +
              copy.record.changed.join(", ") + "), kept in " + copy.path + ", are put over its values");
    if (g_start.row.tells == StartTells::CopyInUse) {
      g_copyInUse = copy.path;
      g_runsChangesInUse = copy.record.changed;
    }
  }
  if (g_start.row.uses == StartUses::TheCopyOverTheFile) {
    tessaly::settings::holdChoicesOf(settingsFile, copy.settings);
    LogAlways(settingsFile + " cannot be saved: the settings the last run kept in " + copy.path +
              " are used, and the quit keeps them there");
    g_copyInUse = copy.path;
  }
}

QString LatestWholeCopyOfThisBuild(const QString& settingsFolder, const QString& driver) {
  const std::vector<FoundRecord> records = RecordsOfLoss(settingsFolder);
  const int judged = JudgedCopy(records, driver, true, false);
  return judged < 0 ? QString() : records[size_t(judged)].path;
}

void TellStartSettings() {
  const QString stamp = SetAsideStamp();
  const std::vector<FoundRecord>& records = g_start.records;
  const FoundRecord* const judged = g_start.judged >= 0 ? &records[size_t(g_start.judged)] : nullptr;
  const StartTells tells = g_start.row.tells;
  // Settings files set aside and not told yet, by this start or by one a
  // quit ended while their box was up, each by the dated name it takes once
  // told, in the working and the shipped folders.
  const QString working = QString::fromLocal8Bit(g_szConfigPath);
  const QString shipped = QString::fromLocal8Bit(g_szRootDir) + "/Config";
  const QStringList untold = UntoldSetAsideFiles("serverconfig.dat", {working, shipped});
  QStringList datedSetAside;
  for (const QString& file : untold) datedSetAside << DatedSetAsideName(file, stamp, datedSetAside);
  const QString setAside = datedSetAside.join(", ");
  const auto setAsideTakeTheirDates = [&] {
    for (int i = 0; i < untold.size(); ++i) TakeDatedName(untold[i], datedSetAside[i]);
  };
  // The copy is in the settings file's place (this start put it there, or
  // one whose box was not seen): said with the file set aside.
  const bool tookThePlace =
      judged != nullptr && (tells == StartTells::CopyTookThePlace ||
                            (g_start.row.file == File::HoldsTheCopy && !untold.isEmpty()));
  const FoundRecord* told = nullptr;
  if (tookThePlace) {
    told = judged;
    const QString dated = judged->path + stamp;
    const bool missing = setAside.isEmpty() && g_start.fresh;
    LogAlways((setAside.isEmpty() ? QString(missing ? "the settings file was missing" : "the settings file stands")
                                  : "the settings file could not be read, it is kept as " + setAside) +
              "; the settings the last run could not save are used, they are kept in " + dated);
    const QString text = !setAside.isEmpty() ? GetLocalStr(1041).arg(setAside, dated)
                                             : GetLocalStr(missing ? 1042 : 1040).arg(dated);
    if (Seen(text)) {
      TakeDatedName(judged->path, dated);
      setAsideTakeTheirDates();
    }
  } else if (!untold.isEmpty()) {
    // Only the shipped folder's file set aside, beside a working folder of
    // its own whose file is in use: no default took the user's settings.
    bool onlyShipped = !g_start.settingsFile.isEmpty() && !g_start.fresh &&
                       QFileInfo(working).canonicalFilePath() != QFileInfo(shipped).canonicalFilePath();
    for (const QString& file : untold) onlyShipped = onlyShipped && file.startsWith(shipped + "/");
    if (onlyShipped) {
      LogAlways("the shipped settings file could not be read, it is kept as " + setAside + "; the settings of " +
                g_start.settingsFile + " are used");
      if (Seen(GetLocalStr(kShippedSettingsSetAsideText).arg(setAside, WhereItIs(g_start.settingsFile))))
        setAsideTakeTheirDates();
    } else {
      LogAlways("the settings file could not be read, the default settings are used; it is kept as " + setAside);
      if (Seen(GetLocalStr(881) + setAside)) setAsideTakeTheirDates();
    }
  }
  // A file that kept its place without what it lost: one box says which
  // settings took their defaults and where their earlier values are (the
  // copy that holds them, named in no other box).
  if (judged != nullptr && tells == StartTells::EarlierValues && !g_start.lost.isEmpty()) {
    told = judged;
    const QString dated = judged->path + stamp;
    // A box of a screenful: the first of a long list, and the log has them all.
    constexpr int kLeftOutNamed = 12;
    const QString leftOut = g_start.lost.mid(0, kLeftOutNamed).join(", ") +
                            (g_start.lost.size() > kLeftOutNamed ? ", ..." : "");
    LogAlways("the settings file keeps its place; " + g_start.lost.join(", ") +
              " take their defaults; the earlier values are kept in " + dated);
    if (Seen(GetLocalStr(1080).arg(leftOut, dated))) TakeDatedName(judged->path, dated);
  }
  // The keys a run on the shipped folder's settings changed, put over the
  // file: one box lists them and names the copy, which holds the shipped
  // folder's values beside them. A copy of no change holds nothing of the
  // user's.
  if (judged != nullptr && tells == StartTells::RunsChangesTaken) {
    told = judged;
    const QStringList& changed = judged->record.changed;
    if (changed.isEmpty()) {
      LogAlways(judged->path + " holds no change of the run that kept it: removed");
      files::removeFile(judged->path);
    } else {
      const QString dated = judged->path + stamp;
      constexpr int kChangesNamed = 12;
      const QString named = changed.mid(0, kChangesNamed).join(", ") + (changed.size() > kChangesNamed ? ", ..." : "");
      LogAlways("the settings file keeps its values but " + changed.join(", ") +
                ", which the run on the shipped folder's settings changed; they are kept in " + dated);
      if (Seen(GetLocalStr(kRunsChangesTakenText).arg(named, dated))) TakeDatedName(judged->path, dated);
    }
  }
  // Each other copy of the user's is named, wherever it lies: beside the
  // settings file, in the home folder, the state or the runtime folder.
  // The copy in use keeps its name: the start's box about the folder names
  // it, and the quit keeps the settings there. Where the folder cannot take
  // the settings, that one box tells the other copies and a loss too, and
  // they take their names once it is seen.
  // A run whose working folder was refused shows the refusal's box in
  // place of the folder's (the shipped folder it uses saves nothing
  // anyway): each copy is told in its own box there.
  const bool folderBoxTells =
      RefusedWorkingFolder().folder.isEmpty() && !FolderIsWritable(working, kSettingsProbeBytes);
  bool toldWhere = told != nullptr || !g_copyInUse.isEmpty();
  for (const FoundRecord& record : records) {
    if (record.kind != Record::Copy || &record == told || record.path == g_copyInUse) continue;
    if (&record == judged && tells == StartTells::Nothing) continue;
    // A copy with no record holding the very bytes of the settings file
    // holds nothing the user lost (a second name of the file someone
    // made, given up since): it is left as it is.
    if (record.record.state == SettingsFileRecord::State::None && !g_start.fileDigest.isEmpty() &&
        SettingsDigest(record.settings) == g_start.fileDigest) {
      LogAlways(record.path + " holds what the settings file holds and no record: left as it is");
      continue;
    }
    const QString dated = record.path + stamp;
    LogAlways("the settings of the last run could not be saved at its quit; they are kept in " + dated);
    if (folderBoxTells) {
      g_lossUntold.copies << dated;
      g_renamesWhenTold.push_back({record.path, dated});
    } else if (Seen(GetLocalStr(1040).arg(dated))) {
      TakeDatedName(record.path, dated);
    }
    toldWhere = true;
  }
  // An empty mark: the quit could keep no copy of them anywhere.
  bool marked = false;
  for (const FoundRecord& record : records) marked = marked || record.kind == Record::Mark;
  if (marked) {
    bool seen = true;
    if (!toldWhere) LogAlways("the settings of the last run could not be saved at its quit");
    if (folderBoxTells) {
      g_lossUntold.lost = !toldWhere;
      for (const FoundRecord& record : records) {
        if (record.kind == Record::Mark) g_marksWhenTold << record.path;
      }
      seen = false;
    } else if (!toldWhere) {
      seen = Seen(GetLocalStr(882));
    }
    for (const FoundRecord& record : records) {
      if (seen && record.kind == Record::Mark) files::removeFile(record.path);
    }
  }
  TellOfLanguageFile();
}

SettingsLossUntold SettingsLossForTheFolderBox() { return g_lossUntold; }

void SettingsLossToldWithTheFolder() {
  for (const auto& [copy, dated] : g_renamesWhenTold) TakeDatedName(copy, dated);
  for (const QString& mark : g_marksWhenTold) files::removeFile(mark);
  g_lossUntold = {};
  g_renamesWhenTold.clear();
  g_marksWhenTold.clear();
}

QString SettingsCopyInUse() { return g_copyInUse; }

QStringList RunsChangesInUse() { return g_runsChangesInUse; }

void SettingsCopyInUseSaved() {
  if (g_copyInUse.isEmpty()) return;
  if (files::removeFile(g_copyInUse))
    LogWhateverTheLevel("SaveQuitSettings", g_copyInUse + " is removed: the settings file holds what it held");
  g_copyInUse.clear();
}

namespace {

// The user's state folder, made where it is missing, with the one folder
// above it (~/.local) where that is missing too: both for this user alone,
// as the desktop's own folders of the kind are.
void MakeStateFolder(const QString& stateFolder) {
  files::makeFolder(QFileInfo(stateFolder).path(), 0700);
  files::makeFolder(stateFolder, 0700);
}

// Writes a record of the loss with write at the first place that takes it:
// at a place's own name, else, where another user's name holds one, at a
// name of the user's own beside it, so that what someone else placed never
// keeps the loss from the next start. The name written, or empty.
QString KeepRecord(const QStringList& places, const std::function<bool(const QString&)>& write, bool logPassedOver) {
  const QString stateFolder = UserStateFolder();
  QStringList passedOver;
  for (const QString& place : places) {
    if (QFileInfo(place).path() == stateFolder) MakeStateFolder(stateFolder);
    QString reason;
    if (!MayRecordAt(place, &reason)) {
      if (logPassedOver) LogWhateverTheLevel("RecordSettingsNotSaved", place + " " + reason + ": passed over");
      passedOver << place;
      continue;
    }
    if (write(place)) return place;
  }
  for (const QString& place : passedOver) {
    const QString own = OwnRecordName(place);
    if (!own.isEmpty() && write(own)) return own;
  }
  return QString();
}

}  // namespace

QString WhereAQuitKeepsTheSettings(const QString& settingsFolder) {
  // The quit's own choice, with a settings file's worth of bytes written
  // (and removed) in place of the copy: a full disk takes none.
  const auto wouldTake = [](const QString& at) { return FolderIsWritable(QFileInfo(at).path(), kSettingsProbeBytes); };
  return KeepRecord(SettingsLossRecordPlaces(QFileInfo(settingsFolder + "/serverconfig.dat").absolutePath()), wouldTake,
                    false);
}

void RecordSettingsNotSaved(const QString& settingsFile, const QString& why, const QByteArray& settings,
                            const QStringList* runsChanges) {
  const QByteArray name = settingsFile.toLocal8Bit();
  const QByteArray reasonText = why.toLocal8Bit();
  const QStringList places = SettingsLossRecordPlaces(QFileInfo(settingsFile).absolutePath());
  // The copy says which settings file it stands for, as it is now: the
  // next start compares the file with it.
  SettingsFileRecord record = RecordOfSettingsFile(settingsFile, g_latestGeneration + 1);
  if (runsChanges != nullptr) {
    record.holds = SettingsCopyHolds::TheRunsChanges;
    record.changed = *runsChanges;
  }
  const QByteArray copy = settings.isEmpty() ? QByteArray() : CopyWithRecord(record, settings);
  // The first place that takes a whole copy keeps it: beside the settings
  // file shared as the file is, elsewhere for this user alone.
  const QString settingsFolder = QFileInfo(settingsFile).absolutePath();
  const auto writeCopy = [&](const QString& at) {
    return QFileInfo(at).absolutePath() == settingsFolder ? files::replaceFile(at, copy)
                                                         : files::replaceOwnFile(at, copy);
  };
  const QString kept = settings.isEmpty() ? QString() : KeepRecord(places, writeCopy, true);
  if (!kept.isEmpty()) {
    // One copy holds the user's last choices: the one this run used, kept
    // elsewhere, has given its settings to this one.
    if (!g_copyInUse.isEmpty() && g_copyInUse != kept) files::removeFile(g_copyInUse);
    TellOnStandardError("Tessaly: the settings could not be saved to %s (it %s); they are kept in %s\n",
                        name.constData(), reasonText.constData(), QFile::encodeName(kept).constData());
    LogWhateverTheLevel("RecordSettingsNotSaved", "the settings are kept in " + kept);
    return;
  }
  TellOnStandardError("Tessaly: the settings could not be saved to %s (it %s); no copy of them could be kept\n",
                      name.constData(), reasonText.constData());
  // Where no copy fits, an empty file (which a full disk still takes) in
  // the first place that takes one makes the next start tell the user that
  // they were lost.
  const auto writeMark = [](const QString& at) {
    const files::OpenFile mark =
        files::openForWriting(QFile::encodeName(at).constData(), files::Write::Append, 0600, files::Links::Refuse);
    return mark.ok() && NotOurOwn(mark.status()).isEmpty();
  };
  const QString marked = KeepRecord(places, writeMark, settings.isEmpty());
  if (!marked.isEmpty()) {
    LogWhateverTheLevel("RecordSettingsNotSaved", "the loss of the settings is recorded in " + marked);
    TellOnStandardError("Tessaly: the next start tells of the loss (%s)\n", QFile::encodeName(marked).constData());
    return;
  }
  TellOnStandardError("Tessaly: the loss cannot be recorded for the next start: no place of %s can be written\n",
                      places.join(", ").toLocal8Bit().constData());
}
