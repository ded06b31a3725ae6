// Which settings a start uses where a quit could not save them, and what
// its boxes say, walked over the whole table: the settings file (as the
// failed quit left it, changed by the user after, missing, unreadable, a
// second name, restored with an old time, beside a copy touched later) ×
// the copy (none, beside, home, state, runtime, a name of the user's own, a
// second name, an empty loss record, another user's entry at the name, a
// link of the settings file or of another file at the copy's or at the
// set-aside name) × the folder (writable, read-only, writable again after
// a read-only run). The real quit keeps the copy (RecordSettingsNotSaved,
// called by SaveQuitSettings where the folder is read-only), the real
// start-up steps run in this process, and the quit after the start shows
// what the settings file holds next.
//
// One oracle, from the principle: the user's latest values are in use (the
// run's, kept in the copy, where the settings file is as the failed quit
// left it, missing or unreadable; the file's, where the user changed it
// after); a box names only what happened (a copy is named by its dated
// name, what the file lost only where it lost it); an entry that is not
// the service's own is neither taken nor named, and is left as it is.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Gui/GuiGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Settings/ConfigFolders.h"
#include "Settings/IniFile.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsHooks.h"
#include "Settings/StartSettingsChoice.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/ReadOnlyMount.h"
#include "support/ScopedEnvironment.h"
#include "support/SmallDisk.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"
#include "SettingsFileBytes.h"
#include "StartBoxesTold.h"

using namespace tessaly::test;

namespace {

constexpr uid_t kAnotherUser = 4506;
// The languages of the three hands: the file as the first run's quit wrote
// it, the run's change the failed quit kept, the user's edit after.
constexpr int kFilesLanguage = 1;
constexpr int kRunsLanguage = 2;
constexpr int kUsersEditLanguage = 3;
// The default file's: the desktop's language.
constexpr int kDefaultsLanguage = 0;

// Sets the modification time of path, seconds from now.
bool Touch(const QString& path, int secondsFromNow) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec += secondsFromNow;
  times[1] = times[0];
  return ::lutimes(QFile::encodeName(path).constData(), times) == 0;
}

QByteArray WithLanguage(QByteArray bytes, int from, int to) {
  return bytes.replace("\nLangtype=" + QByteArray::number(from) + "\n", "\nLangtype=" + QByteArray::number(to) + "\n");
}

struct stat StatOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st;
}

// ---- the axes of the table ----

enum class FileIs { AsTheQuitLeftIt, ChangedAfter, Missing, Unreadable, WithASecondName, RestoredOldTime, CopyTouchedLater };
enum class CopyIs {
  None, Beside, InHome, InState, InRuntime, UnderOwnName,    // the service's own
  WithASecondName, EmptyRecord, AnotherUsersEntry, LinkOfTheFile, LinkAtUnreadable,
  RunsChanges,  // a run on the shipped folder's settings: its changed keys recorded
};
enum class FolderIs { Writable, ReadOnly, Full, WritableAgain };
// A folder that takes no settings file at the start: read-only, or its
// disk full.
bool TakesNothing(FolderIs f) { return f == FolderIs::ReadOnly || f == FolderIs::Full; }

const char* Name(FileIs f) {
  switch (f) {
    case FileIs::AsTheQuitLeftIt: return "the file as the failed quit left it";
    case FileIs::ChangedAfter: return "the file changed by the user after";
    case FileIs::Missing: return "the file missing";
    case FileIs::Unreadable: return "the file unreadable";
    case FileIs::WithASecondName: return "the file with a second name";
    case FileIs::RestoredOldTime: return "the file restored with an old time";
    case FileIs::CopyTouchedLater: return "the file as left, the copy touched later";
  }
  return "";
}
const char* Name(CopyIs c) {
  switch (c) {
    case CopyIs::None: return "no copy";
    case CopyIs::Beside: return "a copy beside";
    case CopyIs::InHome: return "a copy in the home folder";
    case CopyIs::InState: return "a copy in the state folder";
    case CopyIs::InRuntime: return "a copy in the runtime folder";
    case CopyIs::UnderOwnName: return "a copy under a name of the user's own";
    case CopyIs::WithASecondName: return "a copy with a second name in a folder anyone may write";
    case CopyIs::EmptyRecord: return "an empty loss record";
    case CopyIs::AnotherUsersEntry: return "another user's entry at the copy's name";
    case CopyIs::LinkOfTheFile: return "a link of the settings file at the copy's name, the folder anyone's";
    case CopyIs::LinkAtUnreadable: return "a link of another file at the set-aside name, the folder anyone's";
    case CopyIs::RunsChanges: return "a copy in the home folder of a run on the shipped folder's settings";
  }
  return "";
}
const char* Name(FolderIs f) {
  switch (f) {
    case FolderIs::Writable: return "writable";
    case FolderIs::ReadOnly: return "read-only";
    case FolderIs::Full: return "on a full disk";
    case FolderIs::WritableAgain: return "writable again";
  }
  return "";
}

bool TheServicesOwnCopy(CopyIs c) {
  return c == CopyIs::Beside || c == CopyIs::InHome || c == CopyIs::InState || c == CopyIs::InRuntime ||
         c == CopyIs::UnderOwnName;
}

// ---- the oracle ----

struct Expected {
  int language = 0;           // in use after the start
  QList<int> boxTexts;        // the settings load's boxes, in order
  bool namesCopy = false;     // the box, or the folder box, names the copy
  QStringList lost;           // 1080's list
  bool copyInUse = false;     // held over the file, named by the folder box
  bool folderBoxNamesCopy = false;
  bool plantedLeft = true;    // another hand's entry as it was
};

Expected Oracle(FileIs file, CopyIs copy, FolderIs folder, const QString& removedKey) {
  Expected e;
  // A link of the settings file at the copy's name outlives the file's
  // removal as a file of the user's own with one name and no record: an
  // older build's copy, which only stands in for a missing file.
  if (copy == CopyIs::LinkOfTheFile && file == FileIs::Missing) {
    e.language = kFilesLanguage;
    e.boxTexts << 1042;
    e.plantedLeft = false;
    return e;
  }
  const bool own = TheServicesOwnCopy(copy);
  const bool readOnly = TakesNothing(folder);
  const bool fileChanged = file == FileIs::ChangedAfter || file == FileIs::RestoredOldTime;
  const bool fileGone = file == FileIs::Missing || file == FileIs::Unreadable;
  // The user's latest values: the copy's where the file is what the quit
  // could not replace, or gone; the user's edit otherwise.
  if (own && !fileChanged) {
    e.language = kRunsLanguage;
  } else if (fileChanged) {
    e.language = kUsersEditLanguage;
  } else if (fileGone) {
    e.language = kDefaultsLanguage;
  } else {
    e.language = kFilesLanguage;
  }
  if (copy == CopyIs::RunsChanges) {
    // Only the run's change is its: the file's other values stay the
    // user's, whatever the file is now (the run could not see it).
    e.language = kRunsLanguage;
    if (readOnly) {
      e.copyInUse = true;
    } else {
      if (file == FileIs::Unreadable) e.boxTexts << 881;
      e.boxTexts << 1134;
      e.namesCopy = true;
    }
    return e;
  }
  if (own) {
    if (readOnly && !fileGone && !fileChanged) {
      e.copyInUse = true;
    } else if (file == FileIs::Missing) {
      e.boxTexts = QList<int>{} << 1042;
      e.namesCopy = true;
    } else if (file == FileIs::Unreadable) {
      e.boxTexts = QList<int>{} << 1041;
      e.namesCopy = true;
    } else if (file == FileIs::ChangedAfter) {
      e.boxTexts = QList<int>{} << 1080;
      e.namesCopy = true;
      e.lost = QStringList{removedKey};
    } else if (readOnly) {
      e.folderBoxNamesCopy = true;
    } else {
      e.boxTexts = QList<int>{} << 1040;
      e.namesCopy = true;
    }
  } else if (copy == CopyIs::EmptyRecord) {
    // The file set aside, and the settings of the last run lost: both
    // happened (a read-only folder's own box tells the loss).
    if (file == FileIs::Unreadable) e.boxTexts << 881;
    if (!readOnly) e.boxTexts << 882;
  } else if (file == FileIs::Unreadable) {
    e.boxTexts = QList<int>{} << 881;
  }
  return e;
}

// ---- root or an ordinary user ----

// The ordinary user the walk runs as beside root.
constexpr uid_t kOrdinaryUser = 4507;

// The whole test program as the ordinary user for the scope: real,
// effective and file user and group, and no supplementary groups, in
// every thread (the C library sets them in each), so that the start and
// the quit judge entries as that user's own process would; root is kept
// as the saved user for AsRoot, and is the process's again at the end.
// No fork: the mount programs and the Qt process helpers run from the
// test program as always.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    const gid_t gid = kOrdinaryUser;
    ok_ = ::geteuid() == 0 && ::setgroups(1, &gid) == 0 && ::setresgid(gid, gid, 0) == 0 &&
          ::setresuid(kOrdinaryUser, kOrdinaryUser, 0) == 0;
  }
  ~AsOrdinaryUser() {
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0) std::abort();
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// What only root may do in a cell run as the ordinary user (a mount,
// another user's entry): root for the scope, the real user too (the mount
// program asks that one), and the ordinary user again at its end. As root
// nothing changes.
class AsRoot {
 public:
  AsRoot() : uid_(::geteuid()), gid_(::getegid()) {
    if (uid_ != 0 && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)) std::abort();
  }
  ~AsRoot() {
    if (uid_ != 0 && (::setresgid(gid_, gid_, 0) != 0 || ::setresuid(uid_, uid_, 0) != 0)) std::abort();
  }
  AsRoot(const AsRoot&) = delete;
  AsRoot& operator=(const AsRoot&) = delete;
  uid_t user() const { return uid_; }
  gid_t group() const { return gid_; }

 private:
  uid_t uid_;
  gid_t gid_;
};

// ---- one run of the service, in this process ----

class StartSettingsChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("read-only mounts and another user's entries need root");
  }
};

class Runs {
 public:
  // onASmallDisk: the settings folder on a small disk of its own (a link
  // to it in the folder's place), which a cell fills.
  explicit Runs(bool onASmallDisk = false) : root_(0), places_(PlacesOf(root_)) {
    if (onASmallDisk) {
      {
        // The disk's folder is the user's own, as the folder it stands for.
        AsRoot root;
        disk_ = std::make_unique<SmallDisk>(4 << 20);
        if (disk_->ok()) ::chown(QFile::encodeName(disk_->path()).constData(), root.user(), root.group());
      }
      if (disk_->ok()) {
        const QString config = root_.configDir();
        for (const QString& name : QDir(config).entryList(QDir::Files))
          QFile::copy(config + "/" + name, disk_->path() + "/" + name);
        QDir(config).removeRecursively();
        QFile::link(disk_->path(), config);
      }
    }
    QDir().mkpath(root_.path() + "/state");
    QDir().mkpath(root_.path() + "/runtime");
    ::chmod(QFile::encodeName(root_.path() + "/runtime").constData(), 0700);
    root_.writeFile("Config/lang.dat", shippedLang());
  }
  ~Runs() {
    initialSettings().restore();
    g_szConfigPath[0] = '\0';
    AsRoot root;
    disk_.reset();
  }
  QString config() const { return root_.configDir(); }
  QString file() const { return config() + "/serverconfig.dat"; }
  QString beside() const { return SettingsNotSavedMarker(config()); }
  QString inHome() const { return SettingsNotSavedMarker(root_.homeDir()); }
  QString inState() const { return root_.path() + "/state/tessaly-serverconfig.dat.not-saved"; }
  QString inRuntime() const { return root_.path() + "/runtime/tessaly-serverconfig.dat.not-saved"; }
  QString path() const { return root_.path(); }
  SmallDisk* disk() const { return disk_.get(); }

  QStringList start() {
    initialSettings().restore();
    g_nDebugLevel = 0;
    g_strCurLang.clear();
    tessaly::settings::holdNextRead(file());
    CreateConfigFile();
    load_ = SetConfigDirPath() == 0 ? (GuiInit(), GetLangInfo(), ReadCfgValue()) : -2;
    for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
      delete *box;
      *box = nullptr;
    }
    return told_.take();
  }
  int load() const { return load_; }
  bool quit() { return SaveQuitSettings(QFile::encodeName(file()).constData()); }

 private:
  static ScopedEnvironment PlacesOf(const TempAppRoot& root) {
    return ScopedEnvironment({{"XDG_STATE_HOME", QFile::encodeName(root.path() + "/state")},
                              {"XDG_RUNTIME_DIR", QFile::encodeName(root.path() + "/runtime")}});
  }
  TempAppRoot root_;
  ScopedEnvironment places_;
  std::unique_ptr<SmallDisk> disk_;
  StartBoxesTold told_;
  int load_ = 0;
};

// The places before the one the copy is to go to hold folders (no place a
// quit writes to); for a name of the user's own every place does.
std::vector<QString> BlockedPlaces(const Runs& runs, CopyIs copy) {
  const std::vector<QString> order = {runs.beside(), runs.inHome(), runs.inState(), runs.inRuntime()};
  size_t blocked = 0;
  switch (copy) {
    case CopyIs::InHome: blocked = 1; break;
    case CopyIs::InState: blocked = 2; break;
    case CopyIs::InRuntime: blocked = 3; break;
    case CopyIs::UnderOwnName: blocked = 4; break;
    case CopyIs::RunsChanges: blocked = 1; break;
    default: break;
  }
  return std::vector<QString>(order.begin(), order.begin() + long(blocked));
}

// Where the quit kept the copy: the first place not blocked, else a name
// of the user's own beside one; empty where none is.
QString WhereTheCopyIs(const Runs& runs) {
  const QStringList places = {runs.beside(), runs.inHome(), runs.inState(), runs.inRuntime()};
  for (const QString& place : places) {
    if (QFileInfo(place).isFile() && !QFileInfo(place).isSymLink()) return place;
  }
  const QRegularExpression ownName("\\.[a-z0-9]{12}$");
  for (const QString& place : places) {
    for (const QString& name : QDir(QFileInfo(place).path()).entryList({QFileInfo(place).fileName() + ".*"}, QDir::Files)) {
      if (ownName.match(name).hasMatch()) return QFileInfo(place).path() + "/" + name;
    }
  }
  return QString();
}

// The key the user's edit takes out: one of a group that keeps others, in
// the middle of the file.
QString KeyToRemove(const QByteArray& file) {
  const QStringList keys = tessaly::settings::settingsKeysInOrder(file);
  for (int i = keys.size() / 2; i + 1 < keys.size(); ++i) {
    if (keys[i].section('/', 0, 0) == keys[i + 1].section('/', 0, 0) && !keys[i].startsWith("COMMON/") &&
        !keys[i].startsWith("LANGUAGE/"))
      return keys[i];
  }
  return QString();
}

// The key whose value a run on the shipped folder's settings started from
// and did not change (a calibration of the user's): the last of the file
// outside COMMON and LANGUAGE, not the one the user's edit takes out.
QString KeyTheRunDidNotChange(const QByteArray& file, const QString& removedKey) {
  const QStringList keys = tessaly::settings::settingsKeysInOrder(file);
  for (int i = keys.size() - 1; i >= 0; --i) {
    if (keys[i] != removedKey && !keys[i].startsWith("COMMON/") && !keys[i].startsWith("LANGUAGE/")) return keys[i];
  }
  return QString();
}

// The line of key in file ("name=value"), empty where it holds none.
QByteArray LineOf(const QByteArray& file, const QString& key) {
  QString group;
  for (const QByteArray& line : file.split('\n')) {
    if (line.startsWith('[')) group = QString::fromLatin1(line.mid(1, line.indexOf(']') - 1));
    if (!line.startsWith('[') && line.contains('=') &&
        group + "/" + QString::fromLatin1(line.left(line.indexOf('='))) == key)
      return line.trimmed();
  }
  return QByteArray();
}

QByteArray WithoutKey(const QByteArray& file, const QString& key) {
  QByteArray out;
  QString group;
  for (const QByteArray& line : file.split('\n')) {
    if (line.startsWith('[')) group = QString::fromLatin1(line.mid(1, line.indexOf(']') - 1));
    if (!line.startsWith('[') && line.contains('=') &&
        group + "/" + QString::fromLatin1(line.left(line.indexOf('='))) == key)
      continue;
    out += line + '\n';
  }
  out.chop(1);
  return out;
}

// One cell: the first run writes the file, the second (its folder
// read-only) changes the language and its quit keeps a copy; then the cell
// does what its row says, starts, and the quit after it.
void Cell(FileIs fileIs, CopyIs copyIs, FolderIs folderIs, QStringList& wrong) {
  const QString what = QString("%1, %2, the folder %3").arg(Name(fileIs), Name(copyIs), Name(folderIs));
  Runs runs(folderIs == FolderIs::Full);
  if (runs.disk() != nullptr && !runs.disk()->ok()) {
    wrong << what + ": no small disk: " + runs.disk()->error();
    return;
  }
  const QStringList firstBoxes = runs.start();
  g_nLangtype = kFilesLanguage;
  if (!firstBoxes.isEmpty() || runs.load() != 0 || !runs.quit()) {
    wrong << what + ": the first run did not save";
    return;
  }
  const QByteArray first = ReadBytes(runs.file());
  const QString removedKey = KeyToRemove(first);
  // The run whose quit cannot save: its copy lands where the row says.
  std::vector<QString> blocked = BlockedPlaces(runs, copyIs);
  for (const QString& place : blocked) QDir().mkpath(place);
  QString copy;
  if (fileIs == FileIs::WithASecondName &&
      ::link(QFile::encodeName(runs.file()).constData(), QFile::encodeName(runs.config() + "/second").constData()) != 0)
    wrong << what + ": no second name";
  if (TheServicesOwnCopy(copyIs) || copyIs == CopyIs::WithASecondName) {
    runs.start();
    g_nLangtype = kRunsLanguage;
    if (folderIs == FolderIs::WritableAgain) {
      // The run's folder was read-only: its quit could not save.
      std::unique_ptr<ReadOnlyMount> mount;
      {
        AsRoot root;
        mount = std::make_unique<ReadOnlyMount>(runs.config(), runs.config());
      }
      const bool saved = mount->readOnly() && runs.quit();
      const bool readOnly = mount->readOnly();
      {
        AsRoot root;
        mount.reset();
      }
      if (!readOnly) {
        wrong << what + ": no read-only mount";
        return;
      }
      if (saved) wrong << what + ": the quit saved into a read-only folder";
    } else {
      // The quit's record where its save failed otherwise (the disk full
      // for a moment, a second name it refused): what it keeps is the
      // whole file the save would have written.
      RecordSettingsNotSaved(runs.file(), "cannot be written", WithLanguage(first, kFilesLanguage, kRunsLanguage));
    }
    copy = WhereTheCopyIs(runs);
    if (copy.isEmpty()) {
      wrong << what + ": the quit kept no copy";
      return;
    }
    for (const QString& place : blocked) QDir(place).removeRecursively();
  }
  // A run on the shipped folder's settings: the language changed, another
  // key at the shipped folder's value; only the language recorded.
  const QString unchangedKey = KeyTheRunDidNotChange(first, removedKey);
  const QByteArray usersLine = LineOf(first, unchangedKey);
  if (copyIs == CopyIs::RunsChanges) {
    QByteArray shipped = WithLanguage(first, kFilesLanguage, kRunsLanguage);
    shipped.replace("\n" + usersLine + "\n", "\n" + usersLine.left(usersLine.indexOf('=') + 1) + "987654\n");
    const QStringList changed{"LANGUAGE/Langtype"};
    if (usersLine.isEmpty() || !shipped.contains("987654") || !shipped.contains("\nLangtype=")) {
      wrong << what + ": no key to keep the shipped value in the run's copy";
      return;
    }
    RecordSettingsNotSaved(runs.file(), "is another user's way", shipped, &changed);
    copy = WhereTheCopyIs(runs);
    if (copy.isEmpty()) {
      wrong << what + ": the quit kept no copy";
      return;
    }
    for (const QString& place : blocked) QDir(place).removeRecursively();
  }
  // What another hand left at the copy's name or the set-aside name: a
  // second name is another user's doing in a folder anyone may write.
  if (!TakesNothing(folderIs) &&
      (copyIs == CopyIs::WithASecondName || copyIs == CopyIs::LinkOfTheFile || copyIs == CopyIs::LinkAtUnreadable))
    ::chmod(QFile::encodeName(runs.config()).constData(), 0777);
  QString planted;
  struct stat plantedBefore {};
  switch (copyIs) {
    case CopyIs::WithASecondName:
      planted = copy;
      // A hard link takes no other file system: a row whose copy cannot
      // get its second name is no cell of this table.
      if (::link(QFile::encodeName(copy).constData(), QFile::encodeName(runs.path() + "/copy-second").constData()) != 0)
        wrong << what + ": no second name of the copy";
      break;
    case CopyIs::EmptyRecord:
      WriteBytes(runs.beside(), QByteArray());
      break;
    case CopyIs::AnotherUsersEntry:
      planted = runs.beside();
      WriteBytes(planted, WithLanguage(first, kFilesLanguage, kRunsLanguage));
      {
        AsRoot root;
        ::lchown(QFile::encodeName(planted).constData(), kAnotherUser, kAnotherUser);
      }
      break;
    case CopyIs::LinkOfTheFile:
      planted = runs.beside();
      ::link(QFile::encodeName(runs.file()).constData(), QFile::encodeName(planted).constData());
      break;
    case CopyIs::LinkAtUnreadable:
      planted = runs.file() + ".unreadable";
      WriteBytes(runs.config() + "/UnifiedDevice.xml", "<device/>\n");
      ::link(QFile::encodeName(runs.config() + "/UnifiedDevice.xml").constData(),
             QFile::encodeName(planted).constData());
      break;
    default:
      break;
  }
  if (!planted.isEmpty()) plantedBefore = StatOf(planted);
  // The settings file as the row says.
  switch (fileIs) {
    case FileIs::ChangedAfter:
      WriteBytes(runs.file(), WithoutKey(WithLanguage(first, kFilesLanguage, kUsersEditLanguage), removedKey));
      break;
    case FileIs::Missing:
      QFile::remove(runs.file());
      break;
    case FileIs::Unreadable:
      WriteBytes(runs.file(), QByteArray(64, '\0'));
      break;
    case FileIs::RestoredOldTime:
      WriteBytes(runs.file(), WithLanguage(first, kFilesLanguage, kUsersEditLanguage));
      Touch(runs.file(), -86400);
      break;
    case FileIs::CopyTouchedLater:
      if (!copy.isEmpty()) Touch(copy, 3600);
      break;
    default:
      break;
  }
  const QString copyAfterRecord = copy;
  // The start and what it tells.
  std::unique_ptr<ReadOnlyMount> mount;
  {
    AsRoot root;
    if (folderIs == FolderIs::ReadOnly) mount = std::make_unique<ReadOnlyMount>(runs.config(), runs.config());
    if (folderIs == FolderIs::Full && !runs.disk()->fill(0)) wrong << what + ": the disk was not filled";
  }
  const QStringList boxes = runs.start();
  const Expected e = Oracle(fileIs, copyIs, folderIs, removedKey);
  if (g_nLangtype != e.language)
    wrong << what + QString(": language %1 in use, not %2").arg(g_nLangtype).arg(e.language);
  const QString box = boxes.join(" | ");
  bool asExpected = boxes.size() == e.boxTexts.size();
  for (int i = 0; asExpected && i < boxes.size(); ++i)
    asExpected = boxes[i].startsWith(GetLocalStr(e.boxTexts[i]).section("%1", 0, 0).left(30));
  if (!asExpected) {
    QStringList numbers;
    for (int n : e.boxTexts) numbers << QString::number(n);
    wrong << what + ": not the boxes " + numbers.join(", ") + " but " + (box.isEmpty() ? "none" : box);
  }
  if (e.namesCopy && !box.contains(copyAfterRecord + "-")) wrong << what + ": the box does not name the copy: " + box;
  if (!e.namesCopy && !copy.isEmpty() && box.contains(copy)) wrong << what + ": a box names " + copy + ": " + box;
  if (e.boxTexts.contains(1080)) {
    const QString list = GetLocalStr(1080).section("%1", 0, 0);
    const QString said = box.mid(list.size()).section(GetLocalStr(1080).section("%1", 1, 1).section("%2", 0, 0), 0, 0);
    if (said != e.lost.join(", ")) wrong << what + ": 1080 lists \"" + said + "\", not " + e.lost.join(", ");
  }
  if (e.copyInUse != (SettingsCopyInUse() == copy && !copy.isEmpty()))
    wrong << what + ": the copy in use is \"" + SettingsCopyInUse() + "\"";
  const QStringList folderBox = SettingsLossForTheFolderBox().copies;
  if (e.folderBoxNamesCopy != (folderBox.size() == 1 && folderBox[0].startsWith(copy + "-")))
    wrong << what + ": the folder box names " + folderBox.join(", ");
  if (!e.folderBoxNamesCopy && !e.copyInUse && !e.namesCopy && !folderBox.isEmpty())
    wrong << what + ": the folder box names " + folderBox.join(", ");
  // Another hand's entry: as it was.
  if (!planted.isEmpty() && e.plantedLeft) {
    const struct stat now = StatOf(planted);
    if (now.st_ino != plantedBefore.st_ino || now.st_uid != plantedBefore.st_uid)
      wrong << what + ": " + planted + " was moved or changed";
  }
  // The next quit writes what is in use: into the file where the folder
  // takes it, else into the copy again.
  const int used = g_nLangtype;
  const bool saved = runs.quit();
  {
    AsRoot root;
    mount.reset();
    if (folderIs == FolderIs::Full) runs.disk()->clear();
  }
  QByteArray after;
  if (!TakesNothing(folderIs)) {
    after = ReadBytes(runs.file());
    if (!saved || !after.contains("\nLangtype=" + QByteArray::number(used) + "\n"))
      wrong << what + ": the quit after did not write language " + QString::number(used) + " into the file";
  } else if (e.copyInUse) {
    after = ReadBytes(WhereTheCopyIs(runs));
    if (!after.contains("\nLangtype=" + QByteArray::number(used) + "\n"))
      wrong << what + ": the quit after did not keep language " + QString::number(used) + " in the copy";
  }
  // What the run did not change stays the user's (the defaults' where the
  // file was gone).
  const bool fileGone = fileIs == FileIs::Missing || fileIs == FileIs::Unreadable;
  if (copyIs == CopyIs::RunsChanges && !fileGone && LineOf(after, unchangedKey) != usersLine)
    wrong << what + ": " + unchangedKey + " is \"" + LineOf(after, unchangedKey) + "\", not the user's \"" + usersLine +
                 "\"";
}

// The table's data: every pair of file and folder has exactly one row, and
// the rows are the principle's: the copy's values where the file is what
// the quit left or gone, the file's where the user changed it or the copy
// holds no record of it.
TEST(StartSettingsTable, EveryPairHasOneRowAndTheRowsAreThePrinciples) {
  using Holds = SettingsCopyHolds;
  struct Want {
    Holds copy;
    SettingsFileNow file;
    StartUses writable;
    StartUses readOnly;
  };
  const Want wants[] = {
      {Holds::TheRunsSettings, SettingsFileNow::Fresh, StartUses::TheCopyInTheFilesPlace, StartUses::TheCopyOverTheFile},
      {Holds::TheRunsSettings, SettingsFileNow::AsTheQuitLeftIt, StartUses::TheCopyInTheFilesPlace,
       StartUses::TheCopyOverTheFile},
      {Holds::TheRunsSettings, SettingsFileNow::HoldsTheCopy, StartUses::TheFile, StartUses::TheFile},
      {Holds::TheRunsSettings, SettingsFileNow::ChangedSince, StartUses::TheFile, StartUses::TheFile},
      {Holds::TheRunsSettings, SettingsFileNow::Unrecorded, StartUses::TheFile, StartUses::TheFile},
      {Holds::TheRunsSettings, SettingsFileNow::SameAsUnrecorded, StartUses::TheFile, StartUses::TheFile},
      // A run on the shipped folder's settings: its changed keys alone, over
      // whatever file is there, never the shipped values beside them.
      {Holds::TheRunsChanges, SettingsFileNow::Fresh, StartUses::TheRunsChangesOverTheFile,
       StartUses::TheRunsChangesOverTheFile},
      {Holds::TheRunsChanges, SettingsFileNow::AsTheQuitLeftIt, StartUses::TheRunsChangesOverTheFile,
       StartUses::TheRunsChangesOverTheFile},
      {Holds::TheRunsChanges, SettingsFileNow::HoldsTheCopy, StartUses::TheRunsChangesOverTheFile,
       StartUses::TheRunsChangesOverTheFile},
      {Holds::TheRunsChanges, SettingsFileNow::ChangedSince, StartUses::TheRunsChangesOverTheFile,
       StartUses::TheRunsChangesOverTheFile},
  };
  int rows = 0;
  for (const Want& want : wants) {
    for (const SettingsFolderNow folder : {SettingsFolderNow::TakesAFile, SettingsFolderNow::TakesNothing}) {
      int found = 0;
      for (const StartSettingsRow& row : kStartSettingsTable)
        found += row.copy == want.copy && row.file == want.file && row.folder == folder;
      EXPECT_EQ(found, 1);
      const StartSettingsRow& row = StartSettingsFor(want.copy, want.file, folder);
      EXPECT_EQ(row.copy, want.copy);
      EXPECT_EQ(row.file, want.file);
      EXPECT_EQ(row.folder, folder);
      EXPECT_EQ(row.uses, folder == SettingsFolderNow::TakesAFile ? want.writable : want.readOnly);
      // A copy held over the file is named by the folder's box, and only
      // then: where the folder takes the file, the run's changes are told
      // in their own box.
      const bool heldOver = row.uses == StartUses::TheCopyOverTheFile ||
                            (row.uses == StartUses::TheRunsChangesOverTheFile && folder == SettingsFolderNow::TakesNothing);
      EXPECT_EQ(row.tells == StartTells::CopyInUse, heldOver);
      EXPECT_EQ(row.tells == StartTells::RunsChangesTaken,
                row.uses == StartUses::TheRunsChangesOverTheFile && folder == SettingsFolderNow::TakesAFile);
      ++rows;
    }
  }
  EXPECT_EQ(rows, int(std::size(kStartSettingsTable)));
}

// A copy's record: written at its head as lines the settings reader skips,
// read back whole, and the settings after it unchanged.
TEST(StartSettingsTable, ACopysRecordIsReadBackAndSkippedByTheReader) {
  SettingsFileRecord record;
  record.state = SettingsFileRecord::State::There;
  record.size = 12;
  record.modifiedNs = 1234567890123456789LL;
  record.inode = 77;
  record.device = 2049;
  record.digest = SettingsDigest("[COMMON]\nversion=1\n");
  record.keys = QStringList{"COMMON/version", "AAA/x"};
  record.generation = 3;
  const QByteArray settings = "[COMMON]\nversion=1\n[AAA]\nx=1\n";
  const QByteArray copy = CopyWithRecord(record, settings);
  const SettingsFileRecord back = RecordInCopy(copy);
  EXPECT_EQ(back.state, record.state);
  EXPECT_EQ(back.size, record.size);
  EXPECT_EQ(back.modifiedNs, record.modifiedNs);
  EXPECT_EQ(back.inode, record.inode);
  EXPECT_EQ(back.device, record.device);
  EXPECT_EQ(back.digest, record.digest);
  EXPECT_EQ(back.keys, record.keys);
  EXPECT_EQ(back.generation, record.generation);
  EXPECT_EQ(SettingsInCopy(copy), settings);
  EXPECT_EQ(tessaly::settings::settingsKeysInOrder(copy), tessaly::settings::settingsKeysInOrder(settings));
  EXPECT_EQ(RecordInCopy(settings).state, SettingsFileRecord::State::None);
  SettingsFileRecord missing;
  missing.state = SettingsFileRecord::State::Missing;
  missing.generation = 1;
  EXPECT_EQ(RecordInCopy(CopyWithRecord(missing, settings)).state, SettingsFileRecord::State::Missing);
  EXPECT_EQ(RecordInCopy(copy).holds, SettingsCopyHolds::TheRunsSettings);
  // A run on the shipped folder's settings: the keys it changed, after the
  // other record lines, and the settings unchanged after them.
  for (SettingsFileRecord changes : {record, missing}) {
    changes.holds = SettingsCopyHolds::TheRunsChanges;
    changes.changed = QStringList{"LANGUAGE/Langtype", "PSPARAM/threshold"};
    const QByteArray kept = CopyWithRecord(changes, settings);
    const SettingsFileRecord read = RecordInCopy(kept);
    EXPECT_EQ(read.holds, SettingsCopyHolds::TheRunsChanges);
    EXPECT_EQ(read.changed, changes.changed);
    EXPECT_EQ(read.state, changes.state);
    EXPECT_EQ(SettingsInCopy(kept), settings);
  }
}

// The shipped folder's settings file unreadable beside a working folder of
// its own whose file the start uses: the one box names the file set aside
// and the settings in use, never "the default settings are used".
TEST_F(StartSettingsChoiceTest, AShippedFileSetAsideBesideAWorkingFolderInUseIsToldAsSuch) {
  Runs runs;
  const QString work = runs.path() + "/work";
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(WriteBytes(runs.config() + "/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n"));
  runs.start();
  ASSERT_EQ(runs.load(), 0);
  g_nLangtype = kUsersEditLanguage;
  ASSERT_TRUE(SaveQuitSettings(QFile::encodeName(work + "/serverconfig.dat").constData()));
  ASSERT_TRUE(WriteBytes(runs.file(), QByteArray(64, '\0')));
  const QStringList boxes = runs.start();
  ASSERT_EQ(runs.load(), 0);
  EXPECT_EQ(g_nLangtype, kUsersEditLanguage) << "the working folder's settings are not in use: " << boxes.join(" | ").toStdString() << " " << g_szConfigPath;
  ASSERT_EQ(boxes.size(), 1) << boxes.join(" | ").toStdString();
  const QStringList setAside = QDir(runs.config()).entryList({"serverconfig.dat.unreadable-*"}, QDir::Files);
  ASSERT_EQ(setAside.size(), 1) << boxes.join(" | ").toStdString() << QDir(runs.config()).entryList().join(" ").toStdString();
  EXPECT_EQ(boxes[0], GetLocalStr(1110).arg(runs.config() + "/" + setAside.first(), work + "/serverconfig.dat"));
  // Told: nothing stands set aside under an untold name, and no record of
  // one is left in the shipped folder.
  EXPECT_EQ(QDir(runs.config()).entryList({"*.set-aside", "*.unreadable"}, QDir::AllEntries | QDir::System),
            QStringList());
}

// The whole walk, each cell as the test's user or, with asOrdinaryUser,
// as the ordinary numeric user (root's only for what AsRoot does):
// against the one oracle either way.
void Walk(bool asOrdinaryUser) {
  const FileIs files[] = {FileIs::AsTheQuitLeftIt, FileIs::ChangedAfter,     FileIs::Missing,
                          FileIs::Unreadable,      FileIs::WithASecondName, FileIs::RestoredOldTime,
                          FileIs::CopyTouchedLater};
  const CopyIs copies[] = {CopyIs::None,           CopyIs::Beside,           CopyIs::InHome,
                           CopyIs::InState,        CopyIs::InRuntime,        CopyIs::UnderOwnName,
                           CopyIs::WithASecondName, CopyIs::EmptyRecord,     CopyIs::AnotherUsersEntry,
                           CopyIs::LinkOfTheFile,  CopyIs::LinkAtUnreadable, CopyIs::RunsChanges};
  // The shipped texts each cell's folder gets are read as the test's user:
  // a checkout in a folder closed to others is out of the ordinary user's
  // reach.
  shippedLang();
  QStringList wrong;
  int cells = 0;
  for (const FolderIs folder : {FolderIs::Writable, FolderIs::ReadOnly, FolderIs::Full, FolderIs::WritableAgain}) {
    for (const CopyIs copy : copies) {
      for (const FileIs file : files) {
        // A file gone from a read-only folder is no start of this table:
        // the folder holds no settings and the shipped one is used.
        if (TakesNothing(folder) && (file == FileIs::Missing || file == FileIs::Unreadable)) continue;
        // A read-only folder takes no copy beside its file (the quit kept
        // it in the home folder, the user's own).
        if (folder == FolderIs::WritableAgain && (copy == CopyIs::Beside || copy == CopyIs::WithASecondName)) continue;
        // A second name of the copy is another hand's in a folder anyone
        // may write; the full disk's folder is the user's own, where a
        // second name is the user's and is taken back under one name.
        if (folder == FolderIs::Full && copy == CopyIs::WithASecondName) continue;
        // The run on the shipped folder's settings kept its copy without a
        // quit in this folder: again is as writable.
        if (folder == FolderIs::WritableAgain && copy == CopyIs::RunsChanges) continue;
        // A file set aside in the shipped folder with a second name there
        // is no start this table decides: the shipped folder's check ends it.
        if (copy == CopyIs::LinkOfTheFile && file == FileIs::Unreadable) continue;
        // Only the service's own copy has a "later".
        if (file == FileIs::CopyTouchedLater && !TheServicesOwnCopy(copy)) continue;
        if (asOrdinaryUser) {
          AsOrdinaryUser user;
          if (user.ok()) {
            Cell(file, copy, folder, wrong);
            // Root's right stays with what AsRoot does: the start and the
            // quit after it were the user's.
            if (::geteuid() != kOrdinaryUser || ::getuid() != kOrdinaryUser)
              wrong << QString("%1, %2, the folder %3: the cell ended as user %4")
                           .arg(Name(file), Name(copy), Name(folder))
                           .arg(::geteuid());
          } else {
            wrong << QString("%1, %2, the folder %3: the test could not become user %4")
                         .arg(Name(file), Name(copy), Name(folder))
                         .arg(kOrdinaryUser);
          }
        } else {
          Cell(file, copy, folder, wrong);
        }
        ++cells;
      }
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " of " << cells << " cells wrong:\n"
                               << wrong.mid(0, 60).join("\n").toStdString();
}

TEST_F(StartSettingsChoiceTest, EveryCellOfTheTableUsesTheUsersLatestValuesAndTellsOnlyWhatHappened) {
  Walk(false);
}

// The same table where the start is an ordinary user's: the fixture skips
// where the test is not root (its user is an ordinary one then, walked
// above).
TEST_F(StartSettingsChoiceTest, EveryCellOfTheTableHoldsForAnOrdinaryUserToo) {
  Walk(true);
}

}  // namespace
