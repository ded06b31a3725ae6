// Configuration folders other users may write: what the service reads, writes,
// moves and makes there as root, as a member of the folder's group and as a
// third user.

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>

#include <QDirIterator>
#include <cstdlib>
#include <set>

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;


// A configuration folder shared between users: its group may write it.
// One member's save never writes where another member's link leads, and
// never takes the file from the group, so that every member may save in
// turn.
bool own(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  return ::lchown(name.constData(), uid, gid) == 0 && (mode == 0 || ::chmod(name.constData(), mode) == 0);
}

class SharedConfigFolderTest : public ServiceTest {
 protected:
  static constexpr uid_t kMember = 4401, kOtherMember = 4402;
  static constexpr gid_t kShared = 4400;

  void SetUp() override {
    if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' links and services need root");
    ServiceTest::SetUp();
  }

  // A setting the quit writes back (MT/enableMT) changed in the settings
  // file in place, its owner, group and mode kept: the quit has to save.
  static void changeInPlace(const QString& settings, int enableMT) {
    QTemporaryDir scratch;
    const QString copy = scratch.path() + "/copy.dat";
    ASSERT_TRUE(QFile::copy(settings, copy));
    {
      QSettings edit(copy, QSettings::IniFormat);
      edit.setValue("MT/enableMT", enableMT);
    }
    QFile from(copy), to(settings);
    ASSERT_TRUE(from.open(QIODevice::ReadOnly));
    ASSERT_TRUE(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_GT(to.write(from.readAll()), 0);
  }

  // app with its configuration folder on disk, a setting the quit writes
  // back and no debug notice (every box is the settings').
  void prepareOnDisk(const AppFolder& app, const tessaly::test::SmallDisk& disk) {
    prepare(app);
    app.set("COMMON/debuglevel", 0);
    app.set("MT/enableMT", 1);
    ASSERT_NO_FATAL_FAILURE(moveConfigurationFolderOnto(app, disk));
  }

  // The service on app (with env) quits once disk is full, and the next
  // start, with room again, says that the settings were lost, in its one
  // box; it logs the name passedOver, never taken for the user's copy.
  void quitOnAFullDiskAndStartAgain(const AppFolder& app, tessaly::test::SmallDisk& disk,
                                    const std::map<QString, QString>& env, const QString& passedOver) {
    RuntimeDir runtime;
    {
      Service service(app, *x_, runtime, env);
      service.start();
      ASSERT_TRUE(waitForMainWindow(service.pid())) << "no main window";
      ASSERT_TRUE(disk.fill(0));
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    disk.clear();
    Service service(app, *x_, runtime, env);
    service.start();
    ASSERT_TRUE(waitUntil([&] {
      return find(app.log(), "ReadCfgValue", "the settings of the last run could not be saved at its quit") != nullptr;
    }, kWaitMs, 20)) << "the next start did not say that the settings were lost";
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no box about the settings lost, or more";
    EXPECT_EQ(find(app.log(), "ReadCfgValue", "they are kept in"), nullptr) << "a name told as the user's copy";
    EXPECT_NE(find(app.log(), "ReadCfgValue", passedOver + " "), nullptr) << "the name passed over was not logged";
    service.signal(SIGKILL);
    service.waitForExit();
  }

  // The service on app started as member (with the one supplementary group)
  // and quit by SIGTERM, exit 0, with no failed save in the log that log
  // reads; lines: that log.
  void startAndQuitAs(const AppFolder& app, uid_t member, gid_t group,
                      const std::function<std::vector<LogLine>()>& log, std::vector<LogLine>& lines) {
    RuntimeDir runtime;
    ASSERT_TRUE(own(runtime.path(), member, member, 0700));
    Service service(app, *x_, runtime);
    service.runAs(member, member, group);
    service.start();
    ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
    ASSERT_TRUE(waitUntil([&] { return find(log(), "main", "entering the event loop") != nullptr; }, kWaitMs, 20))
        << "start-up did not reach the event loop";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    lines = log();
    const LogLine* failed = find(lines, "SaveQuitSettings", "failed");
    EXPECT_EQ(failed, nullptr) << failed->text.toStdString();
    EXPECT_NE(find(lines, "DealWithQuit", "Quit app OK!!!"), nullptr);
  }

  // Users save in turn in app's configuration folder: before each turn a
  // setting the quit writes back is changed in the settings file (so the
  // quit has to save) and the logs are emptied; the service is started and
  // quit as that user (with the one supplementary group groupOf gives it).
  // Every quit's settings are saved, in a file of that user's, which check
  // looks at further.
  void saveInTurns(const AppFolder& app, const std::vector<uid_t>& turns, const std::function<gid_t(uid_t)>& groupOf,
                   const std::function<void(const struct stat&)>& check = {}) {
    const QString settings = app.settingsPath();
    for (size_t turn = 0; turn < turns.size(); ++turn) {
      const uid_t saver = turns[turn];
      SCOPED_TRACE("turn " + std::to_string(turn) + ", user " + std::to_string(saver));
      const int value = static_cast<int>((turn + 1) % 2);
      ASSERT_NO_FATAL_FAILURE(changeInPlace(settings, value));
      for (const QString& name : QDir(app.root() + "/log").entryList(QDir::Files)) QFile::remove(app.root() + "/log/" + name);
      std::vector<LogLine> lines;
      ASSERT_NO_FATAL_FAILURE(startAndQuitAs(app, saver, groupOf(saver), [&] { return app.log(); }, lines));
      EXPECT_EQ(app.get("COMMON/enableMT").toInt(), value) << "the quit's settings were not saved";
      struct stat st;
      ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &st), 0);
      EXPECT_EQ(st.st_uid, saver) << "not saved by this user";
      if (check) check(st);
    }
  }
};

constexpr uid_t SharedConfigFolderTest::kMember;
constexpr uid_t SharedConfigFolderTest::kOtherMember;
constexpr gid_t SharedConfigFolderTest::kShared;

// The quit's save in a configuration folder that others may write, with
// serverconfig.dat made a link to a file elsewhere while the service (root)
// runs: only a link that no other user can have placed is written through;
// any other is refused like a link to a device, the file it leads to left
// as it was, and the settings kept beside it for the next start to tell.
TEST_F(SharedConfigFolderTest, TheQuitWritesThroughNoLinkAnotherUserPlaced) {
  struct Case {
    const char* what;
    uid_t folderOwner;
    gid_t group;
    mode_t folderMode;
    uid_t linkOwner;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"another member's link in the group-writable folder", 0, kShared, 0775, kOtherMember, false},
      {"another user's link in a sticky world-writable folder", 0, 0, 01777, kOtherMember, false},
      // The owner could replace the file, but not write where the link
      // leads with root's rights.
      {"the owner's link in the owner's sticky world-writable folder", kOtherMember, kOtherMember, 01777, kOtherMember,
       false},
      {"root's own link in the group-writable folder", 0, kShared, 0775, 0, true},
  };
  struct Run {
    const Case* c;
    std::unique_ptr<AppFolder> app;
    std::unique_ptr<RuntimeDir> runtime;
    std::unique_ptr<Service> service;
    QString elsewhere;
  };
  const QByteArray theirs = "[their own]\nkept=1\n";
  std::vector<Run> runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run run{&c, std::make_unique<AppFolder>(), std::make_unique<RuntimeDir>(), nullptr, {}};
    prepare(*run.app);
    run.app->set("MT/enableMT", 1);  // written back by the quit under COMMON
    run.service = std::make_unique<Service>(*run.app, *x_, *run.runtime);
    ASSERT_TRUE(startToTheEventLoop(*run.service, *run.app));
    const QString config = run.app->root() + "/Config";
    ASSERT_TRUE(own(config, c.folderOwner, c.group, c.folderMode));
    // Another member's file, which the saver could write; root's own where
    // root's link leads to it (another user's file in root's folder is
    // never taken as root's).
    run.elsewhere = run.app->home() + "/their-settings.dat";
    {
      QFile f(run.elsewhere);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_EQ(f.write(theirs), theirs.size());
    }
    ASSERT_TRUE(own(run.elsewhere, c.followed ? 0 : kOtherMember, kShared, 0666));
    ASSERT_TRUE(QFile::remove(config + "/serverconfig.dat"));
    ASSERT_TRUE(QFile::link(run.elsewhere, config + "/serverconfig.dat"));
    ASSERT_TRUE(own(config + "/serverconfig.dat", c.linkOwner, c.linkOwner, 0));
    runs.push_back(std::move(run));
  }
  for (Run& run : runs) run.service->signal(SIGTERM);
  for (Run& run : runs) {
    SCOPED_TRACE(run.c->what);
    const QString config = run.app->root() + "/Config";
    const QString file = config + "/serverconfig.dat";
    EXPECT_EQ(run.service->waitForExit(), 0);
    const std::vector<LogLine> log = run.app->log();
    EXPECT_EQ(QFileInfo(file).symLinkTarget(), run.elsewhere) << "the link was replaced";
    if (run.c->followed) {
      EXPECT_EQ(find(log, "SaveQuitSettings", "failed"), nullptr);
      EXPECT_EQ(QSettings(run.elsewhere, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1)
          << "the quit's settings were not saved through the link";
      continue;
    }
    const LogLine* failed = find(log, "SaveQuitSettings", "saving " + file + " failed: it ");
    ASSERT_NE(failed, nullptr) << "the refusal was not logged";
    EXPECT_TRUE(failed->text.endsWith("is a link that another user may have placed")) << failed->text.toStdString();
    EXPECT_EQ(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
    QFile f(run.elsewhere);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), theirs) << "the file the link leads to was written";
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(run.elsewhere).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherMember);
    // The settings kept, for the next start to tell.
    const QString kept = config + "/serverconfig.dat.not-saved";
    ASSERT_TRUE(QFileInfo(kept).isFile());
    EXPECT_EQ(QSettings(kept, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1);
  }
}

// Another user's name where a quit keeps the settings it could not save (a
// link to the user's own file, or a file of their own that holds settings),
// and a quit that finds no room anywhere: the next start does not call that
// name the user's copy, leaves it and what it leads to as they are, and
// says that the settings were lost.
TEST_F(SharedConfigFolderTest, AnotherUsersNameIsNeverToldAsTheSettingsTheUserKept) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "another user's link to the user's file" : "another user's file");
    AppFolder app;
    tessaly::test::SmallDisk disk(2 << 20);
    if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
    ASSERT_NO_FATAL_FAILURE(prepareOnDisk(app, disk));
    const QString config = app.root() + "/Config";
    // Home and runtime folders on the same disk: no room anywhere.
    const QString home = disk.path() + "/home", run = disk.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(run) && ::chmod(run.toLocal8Bit().constData(), 0700) == 0);
    const std::map<QString, QString> env = {{"HOME", home}, {"XDG_RUNTIME_DIR", run}};
    const QString mine = app.home() + "/mine.dat";
    const QByteArray myBytes = "[mine]\nkept=1\n";
    {
      QFile f(mine);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(myBytes) == myBytes.size());
    }
    const QString theirs = config + "/serverconfig.dat.not-saved";
    if (link) {
      ASSERT_TRUE(QFile::link(mine, theirs));
    } else {
      ASSERT_TRUE(QFile::copy(app.settingsPath(), theirs));
    }
    ASSERT_TRUE(own(theirs, kOtherMember, kOtherMember, 0));
    ASSERT_NO_FATAL_FAILURE(quitOnAFullDiskAndStartAgain(app, disk, env, theirs));
    struct stat st;
    ASSERT_EQ(::lstat(theirs.toLocal8Bit().constData(), &st), 0) << "the other user's name was moved";
    EXPECT_EQ(st.st_uid, kOtherMember);
    EXPECT_EQ(S_ISLNK(st.st_mode), link);
    EXPECT_EQ(QDir(config).entryList({"serverconfig.dat.not-saved-*"}, QDir::AllEntries | QDir::System).size(), 0);
    QFile f(mine);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), myBytes);
  }
}

// Another user's name where a quit records the loss of the settings beside
// them (a link, a FIFO, a folder, an empty file, a file of their own) in a
// folder everyone may write, a quit that finds no room for a copy, and no
// other place to keep a copy (no home folder, the runtime folder on the
// full disk): the loss is recorded where an empty file fits, and the next
// start tells it in its one box. The other user's name stays as it was and
// is never told as the user's.
TEST_F(SharedConfigFolderTest, ALossIsToldWhateverAnotherUserPlantedBesideTheSettings) {
  struct Kind {
    const char* what;
    std::function<bool(const QString& at, const QString& settings)> plant;
    mode_t type;
  };
  const std::vector<Kind> kinds = {
      {"a link", [](const QString& at, const QString& settings) { return QFile::link(settings, at); }, S_IFLNK},
      {"a FIFO",
       [](const QString& at, const QString&) { return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0; },
       S_IFIFO},
      {"a folder", [](const QString& at, const QString&) { return QDir().mkdir(at); }, S_IFDIR},
      {"an empty file", [](const QString& at, const QString&) { return QFile(at).open(QIODevice::WriteOnly); },
       S_IFREG},
      {"a file of their own", [](const QString& at, const QString& settings) { return QFile::copy(settings, at); },
       S_IFREG},
  };
  // One row: ends where an assertion fails, the next starts afresh.
  const auto row = [&](const Kind& kind) {
    AppFolder app;
    tessaly::test::SmallDisk disk(2 << 20);
    if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
    ASSERT_NO_FATAL_FAILURE(prepareOnDisk(app, disk));
    const QString config = app.root() + "/Config";
    ASSERT_TRUE(own(disk.path(), 0, 0, 01777));
    const QString planted = config + "/serverconfig.dat.not-saved";
    ASSERT_TRUE(kind.plant(planted, app.settingsPath()));
    ASSERT_TRUE(own(planted, kOtherMember, kOtherMember, 0));
    // No home folder, and the runtime folder on the full disk too: no other
    // place takes a copy. (Without one the service makes its own runtime
    // folder in the temporary folder, which would take it.)
    const QString runtime = disk.path() + "/runtime";
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_TRUE(own(runtime, 0, 0, 0700));
    const std::map<QString, QString> env = {{"HOME", app.root() + "/no-home"}, {"XDG_RUNTIME_DIR", runtime}};
    ASSERT_NO_FATAL_FAILURE(quitOnAFullDiskAndStartAgain(app, disk, env, planted));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &st), 0) << "the other user's name was moved";
    EXPECT_EQ(st.st_mode & S_IFMT, kind.type);
    EXPECT_EQ(st.st_uid, kOtherMember);
    // The record, once told, is gone; nothing else was made beside.
    EXPECT_EQ(QDir(config).entryList({"serverconfig.dat.not-saved?*"}, QDir::AllEntries | QDir::System).size(), 0);
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    row(kind);
    if (IsSkipped()) return;
  }
}

// Two members of the folder's group, each with a group of their own as the
// first, start and quit the service in turn, each quit saving settings
// that differ from the last: every save is done, and the file stays the
// group's, with its mode, so that the next member may save in turn.
TEST_F(SharedConfigFolderTest, MembersOfTheFolderGroupSaveInTurn) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
  AppFolder app;
  prepare(app);
  const QString config = app.root() + "/Config";
  const QString settings = config + "/serverconfig.dat";
  // The members reach the application folder and write the log, their home
  // and the configuration folder (through the group only).
  ASSERT_TRUE(own(QFileInfo(app.root()).path(), 0, 0, 0755));
  ASSERT_TRUE(own(app.root(), 0, 0, 0755));
  ASSERT_TRUE(own(app.root() + "/Tessaly", 0, 0, 0755));
  ASSERT_TRUE(QDir().mkpath(app.root() + "/log"));
  ASSERT_TRUE(own(app.root() + "/log", 0, 0, 01777));
  ASSERT_TRUE(own(app.home(), 0, 0, 01777));
  ASSERT_TRUE(own(config, kMember, kShared, 0775));
  for (const QString& name : QDir(config).entryList(QDir::Files)) ASSERT_TRUE(own(config + "/" + name, kMember, kShared, 0664));

  saveInTurns(app, {kMember, kOtherMember, kMember}, [](uid_t) { return kShared; }, [](const struct stat& st) {
    EXPECT_EQ(st.st_gid, kShared) << "the file left the folder's group";
    EXPECT_EQ(st.st_mode & 07777, 0664u);
  });
}

// Files and folders another user placed where the service works, or aimed
// at a third user's files: nothing the service reads, writes, moves or
// makes leaves what the user or root placed, and what it makes for a
// group stays that group's.
class ForeignFilesServiceTest : public SharedConfigFolderTest {
 protected:
  // A third user, whose private files another member's links aim at.
  static constexpr uid_t kThird = 4403;

  static bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  }
  static QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The names and bytes of every entry of a folder.
  static std::map<QString, QByteArray> contents(const QString& folder) {
    std::map<QString, QByteArray> all;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      all[name] = readBytes(folder + "/" + name);
    return all;
  }
  // The folders above the application folder, the application folder and
  // its log reached and written by other users (as an installation is).
  static void openToMembers(const AppFolder& app) {
    ASSERT_TRUE(own(QFileInfo(app.root()).path(), 0, 0, 0755));
    ASSERT_TRUE(own(app.root(), 0, 0, 0755));
    ASSERT_TRUE(own(app.root() + "/Tessaly", 0, 0, 0755));
    ASSERT_TRUE(QDir().mkpath(app.root() + "/log"));
    ASSERT_TRUE(own(app.root() + "/log", 0, 0, 01777));
    ASSERT_TRUE(own(app.home(), 0, 0, 01777));
  }
  // A folder of the third user's, 0700, holding files of theirs.
  static QString thirdUsersFolder(const AppFolder& app, const std::map<QString, QByteArray>& files) {
    const QString folder = app.home() + "/third";
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(writeBytes(folder + "/" + name, bytes));
      EXPECT_TRUE(own(folder + "/" + name, kThird, kThird, 0600));
    }
    EXPECT_TRUE(own(folder, kThird, kThird, 0700));
    return folder;
  }
  // The settings file's entry is made a link to target by its owner.
  static void linkAs(const QString& link, const QString& target, uid_t owner) {
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(own(link, owner, owner, 0));
  }
  // app prepared and opened to members, its configuration folder (0755)
  // and files (0644) a member's own. The folder's path.
  QString configFolderOfAMember(const AppFolder& app) {
    prepare(app);
    openToMembers(app);
    const QString config = app.root() + "/Config";
    EXPECT_TRUE(own(config, kMember, kMember, 0755));
    for (const QString& name : QDir(config).entryList(QDir::Files)) EXPECT_TRUE(own(config + "/" + name, kMember, kMember, 0644));
    return config;
  }
  // app prepared and opened to members, with a setting its quit writes
  // back (so that the quit saves), its configuration folder root's with
  // group and mode. The folder's path.
  QString rootsConfigFolder(const AppFolder& app, gid_t group, mode_t mode) {
    prepare(app);
    openToMembers(app);
    app.set("MT/enableMT", 1);
    const QString config = app.root() + "/Config";
    EXPECT_TRUE(own(config, 0, group, mode));
    return config;
  }
  // Root's service on app, started, its debug notice closed, through its
  // start into the event loop, where running (when given) runs, and quit
  // by SIGTERM: exit 0.
  void startAndQuitFromTheEventLoop(const AppFolder& app, const std::function<void()>& running = {}) {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    if (running) {
      ASSERT_NO_FATAL_FAILURE(running());
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  // Root's service on app, started until it has a window (its start has
  // gone on: its main window, or a box it shows before it) and quit by
  // SIGTERM: exit 0.
  void startAndQuitOnceAWindowIsUp(const AppFolder& app) {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(service.pid()).empty(); }, kWaitMs, 20)) << "the start did not go on";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  // A working folder in use that root and the group share: share/work
  // (both root's, the group's to write, 2775), named by configpos.dat,
  // holding the shipped files but those left out. Its path.
  static QString sharedWorkingFolder(const AppFolder& app, const QStringList& leftOut) {
    const QString share = app.root() + "/share";
    const QString work = share + "/work";
    EXPECT_TRUE(QDir().mkpath(work));
    EXPECT_TRUE(own(share, 0, kShared, 02775));
    EXPECT_TRUE(own(work, 0, kShared, 02775));
    EXPECT_TRUE(writeBytes(app.root() + "/Config/configpos.dat", "share/work\n"));
    for (const QString& name : QDir(app.root() + "/Config").entryList(QDir::Files)) {
      if (name != "configpos.dat" && !leftOut.contains(name)) {
        EXPECT_TRUE(QFile::copy(app.root() + "/Config/" + name, work + "/" + name)) << name.toStdString();
      }
    }
    return work;
  }
  // Another member's own settings file (COMMON/enableMT 0), made in the
  // settings file's folder (so the folder's group's) with mode and the ACL
  // entries acl (none when empty), renamed into the settings file's place.
  static void plantMembersSettings(const QString& settings, mode_t mode, const QString& acl = QString()) {
    const QString planted = QFileInfo(settings).path() + "/planted.dat";
    ASSERT_TRUE(QFile::copy(settings, planted));
    {
      QSettings edit(planted, QSettings::IniFormat);
      edit.setValue("COMMON/enableMT", 0);
    }
    ASSERT_TRUE(own(planted, kOtherMember, kShared, mode));
    if (!acl.isEmpty()) {
      ASSERT_TRUE(runQuiet("setfacl", {"-m", acl, planted})) << "this file system takes no ACL";
    }
    ASSERT_EQ(::rename(QFile::encodeName(planted).constData(), QFile::encodeName(settings).constData()), 0);
  }
};

constexpr uid_t ForeignFilesServiceTest::kThird;

// A sticky, world-writable working folder of another user B, whose link
// stands in the settings file's place and leads to a third user's private
// file: the start does not take that file for its settings, nor moves B's
// link (both said in the log), and the quit does not write it.
TEST_F(ForeignFilesServiceTest, TheStickyFolderOwnersLinkIsNeitherReadByTheStartNorWrittenByTheQuit) {
  AppFolder app;
  prepare(app);
  app.set("MT/enableMT", 1);
  const QString config = app.root() + "/Config";
  const QString settings = config + "/serverconfig.dat";
  // The third user's file holds settings the service would take as its own.
  const QByteArray theirs = readBytes(settings);
  const QString folder = thirdUsersFolder(app, {{"settings.dat", theirs}});
  const QString victim = folder + "/settings.dat";
  ASSERT_TRUE(own(config, kOtherMember, kOtherMember, 01777));
  linkAs(settings, victim, kOtherMember);
  {
    // The start: the link is refused and left (its box ends the run).
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    const bool refused = waitUntil(
        [&] {
          return find(app.log(), "KeepUnreadableSettingsFile",
                      "is a link that another user may have placed and cannot be renamed: it is another user's") != nullptr;
        },
        kWaitMs, 20);
    EXPECT_TRUE(refused) << "the start took the link's file for its settings, or moved the link";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  EXPECT_EQ(readBytes(victim), theirs);
  EXPECT_EQ(QFileInfo(settings).symLinkTarget(), victim) << "B's link was moved";
  // A settings file of the defaults in its place, as a first start makes.
  ASSERT_TRUE(QFile::remove(settings));
  SetConfigInfo(QFile::encodeName(settings).constData());
  {
    // The quit: the owner puts the link in place while the service runs.
    prepare(app);
    app.set("MT/enableMT", 1);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    linkAs(settings, victim, kOtherMember);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    const std::vector<LogLine> lines = app.log();
    const LogLine* failed = find(lines, "SaveQuitSettings", "saving " + settings + " failed: it ");
    ASSERT_NE(failed, nullptr) << "the quit wrote through the link";
    EXPECT_TRUE(failed->text.endsWith("is a link that another user may have placed")) << failed->text.toStdString();
  }
  EXPECT_EQ(readBytes(victim), theirs) << "the third user's file was written";
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, kThird);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(folder).size(), 1u) << "something was made or moved in the third user's folder";
}

// configpos.dat names share/cfg, share a folder its group shares and cfg
// another member's link to a third user's folder holding files the start
// would set aside (settings and texts it cannot read): the folder is refused
// whole, the start goes on with the shipped folder, and nothing in the third
// user's folder is renamed, read into the service's boxes or written.
TEST_F(ForeignFilesServiceTest, AStartLeavesAFolderBehindAnotherMembersLinkAsItIs) {
  AppFolder app;
  prepare(app);
  const QString share = app.root() + "/share";
  ASSERT_TRUE(QDir().mkpath(share));
  ASSERT_TRUE(own(share, 0, kShared, 02775));
  const QString folder =
      thirdUsersFolder(app, {{"serverconfig.dat", "not settings\n"}, {"lang.dat", "not texts either\n"}});
  const std::map<QString, QByteArray> before = contents(folder);
  linkAs(share + "/cfg", folder, kOtherMember);
  ASSERT_TRUE(writeBytes(app.root() + "/Config/configpos.dat", "share/cfg\n"));
  ASSERT_NO_FATAL_FAILURE(startAndQuitOnceAWindowIsUp(app));
  EXPECT_EQ(contents(folder), before) << "the third user's folder was changed";
  EXPECT_EQ(QFileInfo(share + "/cfg").symLinkTarget(), folder) << "the link was changed";
  EXPECT_EQ(QDir(share).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"cfg"});
}

// configpos.dat names a working folder that does not exist yet, in a folder
// its group shares: the first member's start makes it, under umask 022, as
// the group's and writable by it (with the settings file and the logs in
// it), and the other members save in turn.
TEST_F(ForeignFilesServiceTest, AWorkingFolderTheServiceMakesForAGroupStaysWritableByEveryMember) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
  AppFolder app;
  prepare(app);
  openToMembers(app);
  const QString share = app.root() + "/share";
  ASSERT_TRUE(QDir().mkpath(share));
  ASSERT_TRUE(own(share, 0, kShared, 02775));
  ASSERT_TRUE(writeBytes(app.root() + "/Config/configpos.dat", "share/work\n"));
  const QString work = share + "/work";
  const QString settings = work + "/serverconfig.dat";
  const mode_t mask = ::umask(022);
  const std::vector<uid_t> turns = {kMember, kOtherMember, kMember};
  for (size_t turn = 0; turn < turns.size(); ++turn) {
    const uid_t member = turns[turn];
    SCOPED_TRACE("turn " + std::to_string(turn) + ", member " + std::to_string(member));
    if (turn > 0) {
      ASSERT_NO_FATAL_FAILURE(changeInPlace(settings, static_cast<int>(turn % 2)));
    }
    std::vector<LogLine> lines;
    ASSERT_NO_FATAL_FAILURE(startAndQuitAs(
        app, member, kShared, [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); }, lines));
    if (turn > 0) {
      EXPECT_EQ(QSettings(settings, QSettings::IniFormat).value("COMMON/enableMT").toInt(), static_cast<int>(turn % 2))
          << "the quit's settings were not saved";
    }
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(work).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, kShared);
    EXPECT_EQ(st.st_mode & 07777, 02775u) << std::oct << (st.st_mode & 07777);
    for (const QString& name : {QString("serverconfig.dat"), QString("debug_gui.txt")}) {
      SCOPED_TRACE(name.toStdString());
      ASSERT_EQ(::stat(QFile::encodeName(work + "/" + name).constData(), &st), 0);
      EXPECT_EQ(st.st_gid, kShared);
      EXPECT_EQ(st.st_mode & 0666, 0664u) << std::oct << (st.st_mode & 07777);
    }
  }
  ::umask(mask);
}

// A configuration folder shared through an ACL (no default entry) that
// names both members, its settings file too: each member's save keeps the
// file's ACL, so that the other may save in turn.
TEST_F(ForeignFilesServiceTest, MembersOfAFolderSharedByAnAclSaveInTurn) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  if (setfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  AppFolder app;
  const QString config = configFolderOfAMember(app);
  const QString settings = config + "/serverconfig.dat";
  const QString entries = QString("u:%1:rwx,u:%2:rwx").arg(kMember).arg(kOtherMember);
  ASSERT_TRUE(runQuiet(setfacl, {"-m", entries, config})) << "this file system takes no ACL";
  ASSERT_TRUE(runQuiet(setfacl, {"-m", QString("u:%1:rw,u:%2:rw").arg(kMember).arg(kOtherMember), settings}));
  saveInTurns(app, {kOtherMember, kMember, kOtherMember}, [](uid_t user) { return user; });
}

// A configuration folder of root's (0750) shared through a named group
// entry of its ACL, its own group not writing it: members in that group
// (besides their own) and root save in turn, each after any other.
TEST_F(ForeignFilesServiceTest, MembersOfAFolderSharedByANamedGroupSaveInTurn) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  if (setfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  AppFolder app;
  const QString config = rootsConfigFolder(app, 0, 0750);
  ASSERT_TRUE(runQuiet(setfacl, {"-m", QString("g:%1:rwx").arg(kShared), config})) << "this file system takes no ACL";
  // Root's settings as root's save there leaves them: the group's to write.
  ASSERT_TRUE(runQuiet(setfacl, {"-m", QString("g:%1:rw").arg(kShared), app.settingsPath()}));
  saveInTurns(app, {kMember, kOtherMember, 0, kMember}, [](uid_t) { return kShared; });
}

// Root's quit saves over a settings file another member put in its place
// while the service ran (their own, writable by everyone) in a folder the
// group shares: the saved file is root's and the group's, not the member's,
// and no longer writable by every user.
TEST_F(ForeignFilesServiceTest, RootsSaveOverAFileAnotherMemberPlacedLeavesItNeitherTheirsNorEveryonesToWrite) {
  AppFolder app;
  const QString config = rootsConfigFolder(app, kShared, 02775);
  const QString settings = config + "/serverconfig.dat";
  ASSERT_NO_FATAL_FAILURE(startAndQuitFromTheEventLoop(app, [&] { plantMembersSettings(settings, 0666); }));
  EXPECT_EQ(find(app.log(), "SaveQuitSettings", "failed"), nullptr);
  EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
  struct stat st;
  ASSERT_EQ(::lstat(QFile::encodeName(settings).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the saved settings are the member's";
  EXPECT_EQ(st.st_gid, kShared);
  EXPECT_EQ(st.st_mode & 0002, 0u) << "the saved settings are writable by every user: " << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(st.st_mode & 0020, 0020u) << "the group may not write the saved settings";
}

// Whether user uid (group gid, the one supplementary group) may open the
// file at path to append to it, asked of the kernel as that user.
bool mayAppendAs(uid_t uid, gid_t gid, gid_t group, const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[] = {group};
    if (setgroups(1, groups) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every regular file below folder whose bytes hold text, but for the files
// listed (by their inode).
QStringList filesHolding(const QString& folder, const QByteArray& text, const std::set<ino_t>& but) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || but.count(st.st_ino) > 0)
      continue;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text)) found << path;
  }
  return found;
}

// A member gives a third user's private settings file and update list a
// second name each, in the working folder that root's service and the
// group share (root:G 2775): root's start reads neither as its own (the
// settings are not taken, the update list is not rewritten from it), and
// nothing of them reaches a file that the member (or anyone) could read:
// the quit saves only root's own settings.
TEST_F(ForeignFilesServiceTest, ASecondNameOfAThirdUsersFileIsNeitherReadByRootsStartNorWrittenByItsQuit) {
  AppFolder app;
  prepare(app);
  const QString work = sharedWorkingFolder(app, {"serverconfig.dat", "ClientUpdate.xml"});
  // The third user's own settings, of this version, with a setting the
  // quit writes back (so that a quit that took them saves them), and update
  // list, each with a mark of theirs.
  const QByteArray mark = "third-users-private-4403";
  app.set("MT/enableMT", 1);
  QByteArray settings = readBytes(app.settingsPath());
  settings += "\n[THIRD]\nsecret=" + mark + "\n";
  QByteArray updates = app.bytes("Config/ClientUpdate.xml");
  updates.insert(updates.indexOf("<AutoUpdater>"), "<!-- " + mark + " -->\n");
  const QString folder = thirdUsersFolder(app, {{"serverconfig.dat", settings}, {"ClientUpdate.xml", updates}});
  std::set<ino_t> theirs;
  for (const char* name : {"serverconfig.dat", "ClientUpdate.xml"}) {
    const QByteArray from = QFile::encodeName(folder + "/" + name), to = QFile::encodeName(work + "/" + name);
    ASSERT_EQ(::link(from.constData(), to.constData()), 0);
    struct stat st;
    ASSERT_EQ(::stat(from.constData(), &st), 0);
    theirs.insert(st.st_ino);
  }
  // The working folder's settings not taken, the defaults keep the log
  // off: the main window tells that the start has gone on.
  ASSERT_NO_FATAL_FAILURE(startAndQuitOnceAWindowIsUp(app));
  const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
  for (const QString& folder : {app.root(), app.home()}) {
    const QStringList holding = filesHolding(folder, mark, theirs);
    EXPECT_TRUE(holding.isEmpty()) << "the third user's file was read and written into " << holding.join(", ").toStdString();
  }
  const std::vector<LogLine> lines = log();
  const LogLine* refused = find(lines, "KeepUnreadableSettingsFile", "share/work/serverconfig.dat ");
  EXPECT_TRUE(refused != nullptr && refused->text.contains("has other names, in a folder that others may write"))
      << "the second name was not refused";
  for (const char* name : {"serverconfig.dat", "ClientUpdate.xml"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(work + "/" + name).constData(), &st), 0);
    EXPECT_EQ(theirs.count(st.st_ino), 1u) << "the second name was moved or replaced";
    EXPECT_EQ(st.st_uid, kThird);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 2u);
  }
}

// A member puts a settings file of theirs in the place of root's while
// root's service runs, with ACL entries giving themselves and a user
// outside the group write: whatever root's quit makes of it, root's
// settings end in a file that neither that user (nor, in a sticky folder,
// where members may not replace each other's files, the member) may
// append to, and that carries none of the member's entries.
TEST_F(ForeignFilesServiceTest, RootsSettingsTakeNoneOfTheAclEntriesAMemberPutOnTheFileItReplaces) {
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  if (setfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  struct Case {
    const char* what;
    gid_t group;
    mode_t mode;
    bool memberMayWrite;  // a member of the folder's group, in a folder they may write
  };
  const std::vector<Case> cases = {
      {"a group folder", kShared, 02775, true},
      {"a sticky world-writable folder", 0, 01777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    const QString config = rootsConfigFolder(app, c.group, c.mode);
    const QString settings = config + "/serverconfig.dat";
    ASSERT_NO_FATAL_FAILURE(startAndQuitFromTheEventLoop(app, [&] {
      plantMembersSettings(settings, 0664, QString("u:%1:rw,u:%2:rw").arg(kOtherMember).arg(kThird));
    }));
    // Where root's settings are: saved, or kept beside for the next start.
    QString roots = settings;
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(settings).constData(), &st), 0);
    if (st.st_uid != 0) roots = settings + ".not-saved";
    ASSERT_EQ(QSettings(roots, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1)
        << "root's settings are neither saved nor kept";
    EXPECT_FALSE(mayAppendAs(kThird, kThird, kThird, roots)) << "the user the member named may write root's settings";
    EXPECT_EQ(mayAppendAs(kOtherMember, kOtherMember, kShared, roots), c.memberMayWrite);
    QProcess get;
    get.start("getfacl", {"-cp", roots});
    ASSERT_TRUE(get.waitForFinished(5000));
    const QByteArray acl = get.readAllStandardOutput();
    EXPECT_FALSE(acl.contains(QByteArray::number(kThird))) << acl.toStdString();
    EXPECT_FALSE(acl.contains(QByteArray::number(kOtherMember))) << acl.toStdString();
  }
}

// A folder shared through an ACL with one user (0750 root:G plus
// u:member:rwx): its group may not write it, whatever the ACL's mask shows
// in the mode's group bits. Root's start and quit there leave nothing its
// group may write: another member of that group cannot append to the
// settings, while the user the ACL names can.
TEST_F(ForeignFilesServiceTest, AFolderSharedByAnAclWithOneUserIsNotSharedWithItsGroup) {
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  if (setfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  AppFolder app;
  const QString config = rootsConfigFolder(app, kShared, 0750);
  const QString settings = config + "/serverconfig.dat";
  ASSERT_TRUE(runQuiet(setfacl, {"-m", QString("u:%1:rwx").arg(kMember), config})) << "this file system takes no ACL";
  ASSERT_NO_FATAL_FAILURE(startAndQuitFromTheEventLoop(app));
  EXPECT_EQ(find(app.log(), "SaveQuitSettings", "failed"), nullptr);
  EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
  for (const QString& name : QDir(config).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(mayAppendAs(kOtherMember, kOtherMember, kShared, config + "/" + name))
        << "a member of the group, who may not write the folder, may write it";
  }
  EXPECT_TRUE(mayAppendAs(kMember, kMember, kMember, settings)) << "the user who may write the folder may not save";
}

// A folder that its owner shares with a member through an ACL only (with
// and without a default ACL): the member saves, then the owner, then the
// member again: every save is made, the owner never locked out of the
// file the member's save left.
TEST_F(ForeignFilesServiceTest, TheOwnerOfAFolderSharedByAnAclSavesAfterAMember) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
  const QString setfacl = QStandardPaths::findExecutable("setfacl");
  if (setfacl.isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  for (bool withDefault : {false, true}) {
    SCOPED_TRACE(withDefault ? "with a default ACL" : "without a default ACL");
    // The owner's folder and files; the member named with write.
    AppFolder app;
    const QString config = configFolderOfAMember(app);
    const QString settings = config + "/serverconfig.dat";
    const QString member = QString("u:%1:rwx").arg(kOtherMember);
    ASSERT_TRUE(runQuiet(setfacl, {"-m", member, config})) << "this file system takes no ACL";
    if (withDefault) {
      ASSERT_TRUE(runQuiet(setfacl, {"-d", "-m", member, config}));
    }
    ASSERT_TRUE(runQuiet(setfacl, {"-m", QString("u:%1:rw").arg(kOtherMember), settings}));
    saveInTurns(app, {kOtherMember, kMember, kOtherMember}, [](uid_t user) { return user; });
  }
}

// A member of the group that shares the working folder makes, before the
// service's start, every name the service would give its new files and
// its write probe if those names followed from its process id and an
// unseeded random sequence: the working folder is used all the same, and
// the quit saves there; none of the member's names is touched.
TEST_F(ForeignFilesServiceTest, NamesAMemberMadeBeforehandStopNeitherTheWorkingFolderNorASave) {
  AppFolder app;
  prepare(app);
  const QString work = sharedWorkingFolder(app, {});
  const QString settings = work + "/serverconfig.dat";
  QSettings(settings, QSettings::IniFormat).setValue("MT/enableMT", 1);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.holdAt("folders");
  service.start();
  ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(service.pid()); }, kWaitMs, 10)) << "the start was not held";
  // glibc's random() unseeded: the sequence of seed 1.
  char state[128];
  random_data sequence = {};
  ASSERT_EQ(initstate_r(1, state, sizeof state, &sequence), 0);
  QStringList made;
  for (unsigned n = 0; n < 300; ++n) {
    int32_t value = 0;
    random_r(&sequence, &value);
    for (const char* base : {".serverconfig.dat", "..tessaly-write-probe"}) {
      const QString name = QString("%1.new-%2-%3-%4").arg(base).arg(service.pid()).arg(n).arg(value, 0, 16);
      const QString at = work + "/" + (name.startsWith("..") ? name.mid(1) : name);
      ASSERT_TRUE(writeBytes(at, "the member's\n"));
      ASSERT_TRUE(own(at, kMember, kShared, 0644));
      made << at;
    }
  }
  service.signal(SIGCONT);
  ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return find(readLog(work + "/debug_gui.txt", "debug_gui.txt"), "main", "entering the event loop") != nullptr; },
                        kWaitMs, 20))
      << "no log in the working folder";
  EXPECT_NE(find(readLog(work + "/debug_gui.txt", "debug_gui.txt"), "ReadCfgValue", "g_szConfigPath == share/work"),
            nullptr)
      << "the working folder was dropped for the shipped one";
  changeInPlace(settings, 0);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  const std::vector<LogLine> lines = readLog(work + "/debug_gui.txt", "debug_gui.txt");
  const LogLine* failed = find(lines, "SaveQuitSettings", "failed");
  EXPECT_EQ(failed, nullptr) << failed->text.toStdString();
  EXPECT_EQ(QSettings(settings, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1) << "the quit did not save";
  for (const QString& at : made) {
    if (readBytes(at) != "the member's\n") ADD_FAILURE() << at.toStdString() << " was changed";
  }
}

// Another user's regular files at a log's name and at another log's ".1"
// in the log folder that everyone may write: root's service neither
// appends to, empties, renames nor removes them; the log refused is named
// in another log.
TEST_F(ForeignFilesServiceTest, RootsLogLeavesAnotherUsersFilesAtItsNamesAsTheyAre) {
  AppFolder app;
  prepare(app);
  openToMembers(app);
  const QString log = app.root() + "/log";
  const std::vector<QString> names = {log + "/debug_pub.txt", log + "/debug_gui.txt.1", log + "/debug_pub.txt.1",
                                      log + "/debug_com.txt.1"};
  std::map<QString, struct stat> before;
  for (const QString& name : names) {
    ASSERT_TRUE(writeBytes(name, "theirs\n"));
    ASSERT_TRUE(own(name, kThird, kThird, 0666));
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &before[name]), 0);
  }
  ASSERT_NO_FATAL_FAILURE(startAndQuitFromTheEventLoop(app));
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &st), 0) << "removed or renamed";
    EXPECT_EQ(st.st_ino, before[name].st_ino) << "replaced";
    EXPECT_EQ(st.st_uid, kThird);
    EXPECT_EQ(st.st_mode, before[name].st_mode);
    EXPECT_EQ(readBytes(name), QByteArray("theirs\n")) << "written";
  }
  EXPECT_NE(find(readLog(log + "/debug_gui.txt", "debug_gui.txt"), "LogToDebugFile",
                 "the debug log " + names[0] + " is another user's, in a folder that others may write"),
            nullptr)
      << "the refused log was not named";
}

// A user the system's lists know (nobody), in none of the test's groups,
// with a file at a log's name in a working folder the group shares (2775):
// one carrying the group (made while the user was still a member, or in
// any folder of the group's whose set-group-id bit gave it the group; the
// test places it, as the user's group list is fixed), or the user's own
// group. A member is known by who the user is, never by the group a file
// carries: root's start and a member's start neither replace, write nor
// read either file as a member's.
TEST_F(ForeignFilesServiceTest, AFileCarryingTheGroupOfAUserNotInItIsLeftByRootAndByAMember) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
  constexpr uid_t kNotAMember = 65534;
  const struct passwd* known = ::getpwuid(kNotAMember);
  if (known == nullptr) TESSALY_SKIP_OUTSIDE_CI("no user " << kNotAMember << " in the system's lists");
  ASSERT_NE(known->pw_gid, kShared);
  for (const gid_t group : {static_cast<gid_t>(kShared), static_cast<gid_t>(known->pw_gid)}) {
    SCOPED_TRACE("the file's group " + std::to_string(group));
    AppFolder app;
    prepare(app);
    openToMembers(app);
    const QString work = sharedWorkingFolder(app, {});
    const QString theirs = work + "/debug_pub.txt";
    ASSERT_TRUE(writeBytes(theirs, "not a member's\n"));
    ASSERT_TRUE(own(theirs, kNotAMember, group, 0664));
    struct stat before;
    ASSERT_EQ(::lstat(QFile::encodeName(theirs).constData(), &before), 0);
    const auto leftAsItWas = [&] {
      struct stat st;
      ASSERT_EQ(::lstat(QFile::encodeName(theirs).constData(), &st), 0) << "removed or renamed";
      EXPECT_EQ(st.st_ino, before.st_ino) << "replaced";
      EXPECT_EQ(st.st_uid, kNotAMember);
      EXPECT_EQ(st.st_gid, group);
      EXPECT_EQ(st.st_mode, before.st_mode);
      EXPECT_EQ(readBytes(theirs), QByteArray("not a member's\n")) << "written";
    };
    const auto guiLog = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
    {
      SCOPED_TRACE("root's start");
      RuntimeDir runtime;
      Service service(app, *x_, runtime);
      service.start();
      ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
      ASSERT_TRUE(waitUntil([&] { return find(guiLog(), "main", "entering the event loop") != nullptr; }, kWaitMs, 20))
          << "start-up did not reach the event loop";
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
      ASSERT_NO_FATAL_FAILURE(leftAsItWas());
    }
    {
      SCOPED_TRACE("a member's start");
      std::vector<LogLine> lines;
      ASSERT_NO_FATAL_FAILURE(startAndQuitAs(app, kMember, kShared, guiLog, lines));
      ASSERT_NO_FATAL_FAILURE(leftAsItWas());
    }
  }
}

// A member's process that watches a folder (inotify) from before the
// service starts: each file made there it tries to open for writing at
// once and over and over until its name is gone (a save's new file renamed
// into place) or the watch ends; a file it opened it writes its own bytes
// into once that name is gone. It tells how many files it saw made and how
// many it opened.
class MemberWatchingAFolder {
 public:
  MemberWatchingAFolder(const QString& folder, uid_t uid, gid_t group, const QByteArray& bytes) {
    int stop[2], report[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
    const std::string watched = QFile::encodeName(folder).toStdString();
    child_ = ::fork();
    if (child_ == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      if (::setgroups(1, &group) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(2);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      if (watch < 0 || ::inotify_add_watch(watch, watched.c_str(), IN_CREATE) < 0) _exit(3);
      const char ready = 'r';
      if (::write(report[1], &ready, 1) != 1) _exit(4);
      unsigned seen = 0, opened = 0;
      std::vector<std::pair<int, std::string>> held;
      // Writes into each file held whose name is gone.
      const auto writeRenamed = [&held, &bytes] {
        for (auto it = held.begin(); it != held.end();) {
          struct stat st;
          if (::lstat(it->second.c_str(), &st) == 0) {
            ++it;
            continue;
          }
          (void)!::pwrite(it->first, bytes.constData(), static_cast<size_t>(bytes.size()), 0);
          ::close(it->first);
          it = held.erase(it);
        }
      };
      for (;;) {
        pollfd waits[2] = {{watch, POLLIN, 0}, {stop[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) continue;
        if ((waits[1].revents & (POLLIN | POLLHUP)) != 0) break;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if ((event->mask & IN_CREATE) == 0 || event->len == 0) continue;
          ++seen;
          const std::string path = watched + "/" + event->name;
          // Until the name is gone, a second at most (a file made to stay).
          for (int tries = 0; tries < 200000; ++tries) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
              ++opened;
              held.emplace_back(fd, path);
              break;
            }
            if (errno == ENOENT) break;
          }
        }
        writeRenamed();
      }
      writeRenamed();
      const unsigned counts[2] = {seen, opened};
      _exit(::write(report[1], counts, sizeof counts) == static_cast<ssize_t>(sizeof counts) ? 0 : 5);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
    char ready = 0;
    ready_ = child_ > 0 && ::read(report_, &ready, 1) == 1 && ready == 'r';
  }
  ~MemberWatchingAFolder() {
    end();
    if (report_ >= 0) ::close(report_);
  }
  // The watch is set.
  bool ready() const { return ready_; }
  // Ends the watch: how many files were seen made and how many opened for
  // writing; false where the member's process did not tell.
  bool end(unsigned& seen, unsigned& opened) {
    if (!end()) return false;
    seen = counts_[0];
    opened = counts_[1];
    return told_;
  }

 private:
  bool end() {
    if (stop_ < 0) return told_;
    ::close(stop_);
    stop_ = -1;
    told_ = ::read(report_, counts_, sizeof counts_) == static_cast<ssize_t>(sizeof counts_);
    int status = 0;
    if (child_ > 0) ::waitpid(child_, &status, 0);
    return told_;
  }

  pid_t child_ = -1;
  int stop_ = -1;
  int report_ = -1;
  bool ready_ = false;
  bool told_ = false;
  unsigned counts_[2] = {0, 0};
};

// Root's saves under umask 002 in its configuration folder of the group's
// that the group may not write (2755): every file made there is the
// saver's alone from its first moment. A member watching the folder, who
// opens each file made there the moment it appears and writes into it once
// it has been renamed into place, never opens one for writing, and root's
// settings stay root's. Root's service and the member's process share one
// processor, so that the member's process, woken by the file's making, runs
// before the service's next step. Each round the start makes the settings
// anew (a first save) and the quit saves over them.
TEST_F(ForeignFilesServiceTest, AMemberWatchingRootsFolderNeverOpensWhatRootsSaveMakes) {
  AppFolder app;
  const QString config = rootsConfigFolder(app, kShared, 02755);
  const QString settings = config + "/serverconfig.dat";
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const mode_t mask = ::umask(002);
  // The test's processor and umask come back however the rounds end.
  const std::unique_ptr<void, std::function<void(void*)>> restore(&all, [mask](void* processors) {
    ::umask(mask);
    ::sched_setaffinity(0, sizeof(cpu_set_t), static_cast<cpu_set_t*>(processors));
  });
  const QByteArray members = "[COMMON]\nenableMT=7\nthe member's bytes\n";
  MemberWatchingAFolder member(config, kMember, kShared, members);
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds && member.ready(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_NO_FATAL_FAILURE(startAndQuitOnceAWindowIsUp(app));
  }
  unsigned seen = 0, opened = 0;
  ASSERT_TRUE(member.ready()) << "the member's process could not watch the folder";
  ASSERT_TRUE(member.end(seen, opened)) << "the member's process did not tell";
  EXPECT_GE(seen, static_cast<unsigned>(kRounds)) << "fewer files made than starts that saved";
  EXPECT_EQ(opened, 0u) << "the member opened " << opened << " of the " << seen << " files made for writing";
  EXPECT_FALSE(readBytes(settings).contains("the member's bytes")) << "the member wrote into root's settings";
  struct stat st;
  ASSERT_EQ(::lstat(QFile::encodeName(settings).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "root's settings may be written by others: " << std::oct << (st.st_mode & 07777);
}

// ---------------------------------------------------------------------------
}  // namespace

namespace {

using namespace tessaly::test::service;

// Another member makes a second name of the user's own settings file in a
// folder the group shares (as anyone may where the kernel's link
// protection is off, or who may write the file): the user's start (root's,
// and a member's) still uses the user's settings, and its quit saves them
// into a file of one name; the other name keeps the old file, never
// written.
TEST_F(ForeignFilesServiceTest, ASecondNameAnotherUserMadeOfTheUsersOwnSettingsFileLeavesTheirSettingsInUse) {
  for (const uid_t saver : {uid_t(0), kMember}) {
    SCOPED_TRACE("saver " + std::to_string(saver));
    AppFolder app;
    prepare(app);
    openToMembers(app);
    const QString work = sharedWorkingFolder(app, {});
    const QString settings = work + "/serverconfig.dat";
    // The user's own choice, which neither the defaults nor the shipped
    // file hold (0): the quit writes it back as COMMON/enableMT.
    {
      QSettings edit(settings, QSettings::IniFormat);
      edit.setValue("MT/enableMT", 1);
    }
    ASSERT_TRUE(own(settings, saver, kShared, 0664));
    const QByteArray before = readBytes(settings);
    const QString keep = app.home() + "/keep";
    ASSERT_EQ(::link(QFile::encodeName(settings).constData(), QFile::encodeName(keep).constData()), 0);
    const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
    std::vector<LogLine> lines;
    ASSERT_NO_FATAL_FAILURE(startAndQuitAs(app, saver, kShared, log, lines));
    EXPECT_NE(find(log(), "ReadCfgValue", "has another name that another user made: its settings are used"), nullptr);
    const LogLine* failed = find(log(), "SaveQuitSettings", "failed");
    EXPECT_EQ(failed, nullptr) << failed->text.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the settings file keeps the other name";
    EXPECT_EQ(st.st_uid, saver);
    QSettings saved(settings, QSettings::IniFormat);
    EXPECT_EQ(saved.value("COMMON/enableMT").toInt(), 1) << "the quit saved the defaults, not the user's settings";
    EXPECT_EQ(saved.value("MT/enableMT").toInt(), 1) << "the user's settings were not kept";
    EXPECT_EQ(readBytes(keep), before) << "the other name was written";
    struct stat kept;
    ASSERT_EQ(::stat(QFile::encodeName(keep).constData(), &kept), 0);
    EXPECT_EQ(kept.st_nlink, 1u);
    EXPECT_TRUE(QDir(work).entryList({"serverconfig.dat.*", "*.not-saved*"}, QDir::AllEntries | QDir::Hidden).isEmpty())
        << "a copy was kept as if the settings could not be saved";
  }
}

// The same second name of a file of the user's own that holds no settings
// of this build (another user may give the settings file's name to any
// file of the user's): it is never read, the start says why in a box and
// goes on with the defaults, and nothing of the file reaches another file.
TEST_F(ForeignFilesServiceTest, ASecondNameOfTheUsersOwnFileThatHoldsNoSettingsIsNotReadAndTheUserIsTold) {
  AppFolder app;
  prepare(app);
  openToMembers(app);
  const QString work = sharedWorkingFolder(app, {});
  const QString settings = work + "/serverconfig.dat";
  const QByteArray mark = "users-private-file-0";
  ASSERT_TRUE(writeBytes(settings, "[PRIVATE]\nsecret=" + mark + "\n"));
  ASSERT_TRUE(own(settings, 0, 0, 0600));
  const QString keep = app.home() + "/keep";
  ASSERT_EQ(::link(QFile::encodeName(settings).constData(), QFile::encodeName(keep).constData()), 0);
  struct stat theirs;
  ASSERT_EQ(::stat(QFile::encodeName(keep).constData(), &theirs), 0);
  const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return find(log(), "ReadCfgValue", "): not read, the default settings are used") != nullptr; }, kWaitMs, 20))
        << "the start did not say why the file is not read";
    EXPECT_TRUE(closeBox(service.pid())) << "no box told the user";
    EXPECT_TRUE(closeBox(service.pid())) << "no debug notice";
    ASSERT_TRUE(waitUntil([&] { return find(log(), "main", "entering the event loop") != nullptr; }, kWaitMs, 20));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  EXPECT_EQ(readBytes(keep), "[PRIVATE]\nsecret=" + mark + "\n") << "the other name was written";
  for (const QString& folder : {app.root(), app.home()}) {
    const QStringList holding = filesHolding(folder, mark, {theirs.st_ino});
    EXPECT_TRUE(holding.isEmpty()) << "the file was read and written into " << holding.join(", ").toStdString();
  }
  QSettings saved(settings, QSettings::IniFormat);
  EXPECT_FALSE(saved.value("COMMON/version").toString().isEmpty()) << "the defaults did not take its place";
}

}  // namespace
