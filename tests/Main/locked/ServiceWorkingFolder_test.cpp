// The working folder that configpos.dat names: made for a fresh
// installation, it holds the settings from the first quit on; one that can
// be read but not written is used, and the start says that the settings
// will not be kept.

#include <grp.h>
#include <sys/wait.h>

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

bool own(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  return ::lchown(name.constData(), uid, gid) == 0 && (mode == 0 || ::chmod(name.constData(), mode) == 0);
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names and bytes of every entry of a folder.
std::map<QString, QByteArray> contents(const QString& folder) {
  std::map<QString, QByteArray> all;
  for (const QString& name :
       QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    all[name] = bytesOf(folder + "/" + name);
  return all;
}

// The names whose bytes differ between two snapshots of a folder, or that
// only one of them holds.
QStringList changedNames(const std::map<QString, QByteArray>& before, const std::map<QString, QByteArray>& after) {
  QStringList changed;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end() || now->second != bytes) changed << name;
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) changed << name;
  }
  return changed;
}

// The settings a quit could not save, wherever one is kept.
QStringList keptCopies(const QStringList& folders) {
  QStringList found;
  for (const QString& folder : folders) {
    for (const QString& name :
         QDir(folder).entryList({"*not-saved*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      found << folder + "/" + name;
  }
  return found;
}

constexpr uid_t kMember = 4451, kOtherMember = 4452;
constexpr gid_t kShared = 4450;

// An installation of root's that members reach: the application folder,
// the program and the shipped folder root's and 0755; the home folder
// writable by all (each member's kept settings would land there).
void installedByRoot(const AppFolder& app) {
  ASSERT_TRUE(own(QFileInfo(app.root()).path(), 0, 0, 0755));
  for (const QString& path : {app.root(), app.root() + "/Tessaly", app.root() + "/Config"})
    ASSERT_TRUE(own(path, 0, 0, 0755));
  for (const QString& name : QDir(app.root() + "/Config").entryList(QDir::Files))
    ASSERT_TRUE(own(app.root() + "/Config/" + name, 0, 0, 0644));
  ASSERT_TRUE(own(app.home(), 0, 0, 01777));
}

// A runtime folder of the member's own.
std::unique_ptr<RuntimeDir> runtimeOf(uid_t member) {
  auto runtime = std::make_unique<RuntimeDir>();
  EXPECT_TRUE(own(runtime->path(), member, member, 0700));
  return runtime;
}

// configpos.dat naming folder (relative to the application folder).
void namesWorkingFolder(const AppFolder& app, const QByteArray& folder) {
  QFile pos(app.root() + "/Config/configpos.dat");
  ASSERT_TRUE(pos.open(QIODevice::WriteOnly) && pos.write(folder + "\n") > 0);
}

// A fresh installation of root's (no settings file in the shipped folder)
// naming share/cfg, share root's and the group's 2775; cfg made so too
// where made.
void freshInstallationNamingAGroupFolder(const AppFolder& app, bool made) {
  ASSERT_TRUE(QFile::remove(app.settingsPath()));
  ASSERT_NO_FATAL_FAILURE(installedByRoot(app));
  const QString share = app.root() + "/share";
  ASSERT_TRUE(QDir().mkpath(made ? share + "/cfg" : share));
  ASSERT_TRUE(own(share, 0, kShared, 02775));
  if (made) ASSERT_TRUE(own(share + "/cfg", 0, kShared, 02775));
  ASSERT_NO_FATAL_FAILURE(namesWorkingFolder(app, "share/cfg"));
}

// The user's working folder share/cfg (root:G 2775 under share, root:G
// 2775) holding a copy of the shipped files with the values given, whose
// name the other member replaced by a link of theirs to the same folder
// (share/cfg.real): the gate refuses that way. Gives the folder's name.
QString refusedByAMembersLink(const AppFolder& app, const std::map<QString, QVariant>& values) {
  const QString share = app.root() + "/share", work = share + "/cfg", real = share + "/cfg.real";
  EXPECT_TRUE(QDir().mkpath(work));
  for (const QString& name : QDir(app.root() + "/Config").entryList(QDir::Files))
    EXPECT_TRUE(QFile::copy(app.root() + "/Config/" + name, work + "/" + name));
  {
    QSettings edit(work + "/serverconfig.dat", QSettings::IniFormat);
    for (const auto& [key, value] : values) edit.setValue(key, value);
  }
  for (const QString& name : QDir(work).entryList(QDir::Files)) EXPECT_TRUE(own(work + "/" + name, 0, kShared, 0664));
  EXPECT_TRUE(own(work, 0, kShared, 02775));
  EXPECT_TRUE(own(share, 0, kShared, 02775));
  namesWorkingFolder(app, "share/cfg");
  EXPECT_EQ(::rename(QFile::encodeName(work).constData(), QFile::encodeName(real).constData()), 0);
  EXPECT_TRUE(QFile::link("cfg.real", work));
  EXPECT_TRUE(own(work, kOtherMember, kShared, 0));
  return work;
}

// The other member puts the folder back in its name.
void folderPutBack(const QString& work) {
  ASSERT_TRUE(QFile::remove(work));
  ASSERT_EQ(::rename(QFile::encodeName(work + ".real").constData(), QFile::encodeName(work).constData()), 0);
}

bool asRootWithMembers() {
  return geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty();
}

class WorkingFolderServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("other users' services need root");
    if (!asRootWithMembers()) TESSALY_SKIP_OUTSIDE_CI("no setpriv to run as a member");
    ServiceTest::SetUp();
  }
};

// A fresh installation of root's, whose shipped folder holds no settings
// file yet; configpos.dat names share/cfg, share a folder its group shares,
// cfg not made yet. A member's start makes cfg and its settings there and
// shows no box (none about the shipped folder it cannot write); the quit
// saves there; the other member's next start reads them (the debug level
// put in them shows its notice, the one box, and writes the log) and its
// quit saves there too. No settings are kept anywhere else.
TEST_F(WorkingFolderServiceTest, AWorkingFolderMadeForAFreshInstallationHoldsTheSettingsFromTheFirstQuitOn) {
  AppFolder app;
  prepare(app);
  ASSERT_NO_FATAL_FAILURE(freshInstallationNamingAGroupFolder(app, false));
  const QString work = app.root() + "/share/cfg", settings = work + "/serverconfig.dat";
  const std::map<QString, QByteArray> shipped = contents(app.root() + "/Config");
  const auto runtime = runtimeOf(kMember);
  {
    Service service(app, *x_, *runtime);
    service.runAs(kMember, kMember, kShared);
    // Held once the start's boxes would have been shown.
    service.holdAt("main window");
    service.start();
    ASSERT_TRUE(waitUntil(
        [&] { return service.ended() || allThreadsStopped(service.pid()) || visibleWindows(service.pid()) > 0; },
        kWaitMs, 10));
    EXPECT_EQ(visibleWindows(service.pid()), 0) << "a box at the start";
    EXPECT_TRUE(allThreadsStopped(service.pid())) << "the start was not held where it was to be";
    service.signal(SIGCONT);
    ASSERT_TRUE(waitForMainWindow(service.pid())) << "no main window";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &st), 0) << "no settings in the working folder";
  EXPECT_EQ(st.st_uid, kMember);
  EXPECT_EQ(st.st_gid, kShared);
  EXPECT_EQ(st.st_mode & 0060, 0060u) << "the group may not save in turn: " << std::oct << (st.st_mode & 07777);
  EXPECT_FALSE(QSettings(settings, QSettings::IniFormat).value("COMMON/version").toString().isEmpty());
  EXPECT_EQ(contents(app.root() + "/Config"), shipped) << "the shipped folder was changed";
  EXPECT_EQ(keptCopies({app.home(), app.home() + "/.local/state", work, app.root() + "/Config", runtime->path()}),
            QStringList())
      << "settings kept elsewhere";

  // The other member's start reads them.
  {
    QSettings edit(settings, QSettings::IniFormat);
    edit.setValue("COMMON/debuglevel", 8);
    edit.setValue("MT/enableMT", 1);  // written back by the quit under COMMON
  }
  const auto otherRuntime = runtimeOf(kOtherMember);
  Service next(app, *x_, *otherRuntime);
  next.runAs(kOtherMember, kOtherMember, kShared);
  next.start();
  EXPECT_TRUE(answerTheOneBox(next.pid())) << "not the debug notice alone";
  const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
  ASSERT_TRUE(waitUntil([&] { return find(log(), "main", "entering the event loop") != nullptr; }, kWaitMs, 20))
      << "the settings of the working folder were not read";
  EXPECT_NE(find(log(), "ReadCfgValue", "acServerConfigPath == share/cfg/serverconfig.dat"), nullptr);
  next.signal(SIGTERM);
  EXPECT_EQ(next.waitForExit(), 0);
  EXPECT_EQ(find(log(), "SaveQuitSettings", "failed"), nullptr);
  EXPECT_NE(find(log(), "DealWithQuit", "Quit app OK!!!"), nullptr);
  EXPECT_EQ(QSettings(settings, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1)
      << "the quit did not save in the working folder";
  EXPECT_EQ(QSettings(settings, QSettings::IniFormat).value("COMMON/debuglevel").toInt(), 8);
  EXPECT_EQ(keptCopies({app.home(), app.home() + "/.local/state", work, app.root() + "/Config", otherRuntime->path()}),
            QStringList());
}

// configpos.dat names a working folder that holds the user's settings (the
// debug level among them, as root's last quit saved them) and can be read
// but not written: on a read-only mount (root's service), or a folder of
// root's that the member may not write. Its settings are used: the start
// says that changes to them will not be kept (the first box), then shows
// the debug notice the settings ask for; nothing of the folder is changed,
// and the quit, which changed nothing, keeps no settings elsewhere.
TEST_F(WorkingFolderServiceTest, AWorkingFolderThatCannotBeWrittenIsUsedAndTheStartSaysTheSettingsWillNotBeKept) {
  struct Case {
    const char* what;
    bool mount;  // else a folder the member may not write
  };
  for (const Case& c : {Case{"a read-only mount", true}, Case{"a folder the member may not write", false}}) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    app.set("COMMON/debuglevel", 0);
    ASSERT_NO_FATAL_FAILURE(installedByRoot(app));
    const QString work = app.root() + "/work";
    ASSERT_TRUE(QDir().mkpath(work));
    for (const QString& name : QDir(app.root() + "/Config").entryList(QDir::Files))
      ASSERT_TRUE(QFile::copy(app.root() + "/Config/" + name, work + "/" + name));
    {
      QSettings edit(work + "/serverconfig.dat", QSettings::IniFormat);
      edit.setValue("COMMON/debuglevel", 8);
    }
    {
      QFile pos(app.root() + "/Config/configpos.dat");
      ASSERT_TRUE(pos.open(QIODevice::WriteOnly) && pos.write("work\n") > 0);
    }
    ASSERT_TRUE(own(work, 0, 0, 0755));
    {
      // The settings as root's last quit left them there: a quit that
      // changed nothing has nothing to save.
      const auto runtime = runtimeOf(0);
      Service last(app, *x_, *runtime);
      last.start();
      ASSERT_TRUE(answerTheOneBox(last.pid())) << "no debug notice";
      last.signal(SIGTERM);
      ASSERT_EQ(last.waitForExit(), 0);
    }
    if (!c.mount) {
      // The logs, which go to the working folder, may be written.
      for (const char* name : {"debug_gui.txt", "debug_pub.txt", "debug_com.txt"})
        ASSERT_TRUE(own(work + "/" + name, 0, 0, 0666));
    }
    std::unique_ptr<tessaly::test::ReadOnlyMount> mount;
    if (c.mount) {
      mount = std::make_unique<tessaly::test::ReadOnlyMount>(work, work);
      if (!mount->bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
      ASSERT_TRUE(mount->readOnly()) << "the mount can still be written";
    }
    std::map<QString, QByteArray> before = contents(work);
    const uid_t user = c.mount ? 0 : kMember;
    const auto runtime = runtimeOf(user);
    Service service(app, *x_, *runtime);
    if (!c.mount) service.runAs(kMember, kMember, kMember);
    service.start();
    ASSERT_TRUE(closeBox(service.pid())) << "no box that the settings will not be kept";
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "no debug notice after it: the folder's settings were not used";
    if (!c.mount) {
      const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
      ASSERT_TRUE(waitUntil([&] { return find(log(), "main", "entering the event loop") != nullptr; }, kWaitMs, 20));
      EXPECT_NE(find(log(), "WarnWhenSettingsCannotBeKept", "the folder work cannot be written"), nullptr)
          << "the box was not about the working folder";
      EXPECT_NE(find(log(), "ReadCfgValue", "acServerConfigPath == work/serverconfig.dat"), nullptr);
      for (const char* name : {"debug_gui.txt", "debug_pub.txt", "debug_com.txt"}) before.erase(name);
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    std::map<QString, QByteArray> after = contents(work);
    if (!c.mount) {
      for (const char* name : {"debug_gui.txt", "debug_pub.txt", "debug_com.txt"}) after.erase(name);
    }
    EXPECT_EQ(after, before) << "the working folder was changed";
    EXPECT_EQ(keptCopies({app.home(), app.home() + "/.local/state", app.root() + "/Config", runtime->path()}),
              QStringList())
        << "a quit that changed nothing kept settings elsewhere";
  }
}

// A working folder on a read-only mount holds the user's settings, and the
// quit has a choice of the user's to keep (the multi-touch switch, read
// from MT and written under COMMON). Three starts in a row: each tells of
// the folder in one box, the second and third naming the one copy the
// last quit kept aside in the home folder; that copy keeps its name and
// holds the choice after every quit, and no other copy is kept.
TEST_F(WorkingFolderServiceTest, StartsOnAFolderThatCannotBeWrittenTellItOnceAndKeepOneCopyOfTheLastChoices) {
  AppFolder app;
  prepare(app);
  const QString work = app.root() + "/work";
  ASSERT_TRUE(QDir().mkpath(work));
  for (const QString& name : QDir(app.root() + "/Config").entryList(QDir::Files))
    ASSERT_TRUE(QFile::copy(app.root() + "/Config/" + name, work + "/" + name));
  {
    QSettings edit(work + "/serverconfig.dat", QSettings::IniFormat);
    edit.setValue("COMMON/debuglevel", 0);  // no notice: the folder's box is the start's one box
    edit.setValue("MT/enableMT", 1);
    edit.setValue("COMMON/enableMT", 0);
  }
  {
    QFile pos(app.root() + "/Config/configpos.dat");
    ASSERT_TRUE(pos.open(QIODevice::WriteOnly) && pos.write("work\n") > 0);
  }
  tessaly::test::ReadOnlyMount mount(work, work);
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";
  const std::map<QString, QByteArray> before = contents(work);
  const QString copy = app.home() + "/serverconfig.dat.not-saved";
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    const auto runtime = runtimeOf(0);
    Service service(app, *x_, *runtime);
    service.start();
    EXPECT_TRUE(answerTheOneBox(service.pid())) << "not one box about the folder";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(keptCopies({app.home(), app.home() + "/.local/state", app.root() + "/Config", runtime->path()})
                  .join(", ")
                  .toStdString(),
              copy.toStdString());
    EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1)
        << "the copy does not hold the choice";
    EXPECT_EQ(contents(work), before) << "the working folder was changed";
  }
}

// Another user, whom the default ACL of the folder that will hold the
// working folder lets write, tries again and again to put links in it
// while the start makes it: at the name of a shipped file the start copies
// there (ClientUpdate.xml) and at the settings' name, each leading to a
// private file of the saver's. The working folder is made for the saver
// alone and opened up after, so that no link of theirs ever gets in: the
// private file keeps its bytes, and nothing in the working folder is the
// other user's. As root and as a member (whose service makes its working
// folder in a folder of its own).
TEST_F(WorkingFolderServiceTest, AWorkingFolderIsMadeClosedWhileAnotherUserTriesToPutLinksInIt) {
  if (QStandardPaths::findExecutable("setfacl").isEmpty()) TESSALY_SKIP_OUTSIDE_CI("no setfacl (package acl)");
  constexpr uid_t kRacer = 4453;
  for (const uid_t saver : {uid_t(0), kMember}) {
    SCOPED_TRACE(saver == 0 ? "root" : "a member");
    AppFolder app;
    prepare(app);
    ASSERT_TRUE(QFile::remove(app.settingsPath()));
    ASSERT_NO_FATAL_FAILURE(installedByRoot(app));
    const QString share = app.root() + "/share", work = share + "/cfg";
    const QString secret = app.root() + "/secret/file";
    ASSERT_TRUE(QDir().mkpath(share) && QDir().mkpath(app.root() + "/secret"));
    {
      QFile f(secret);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("secret\n") == 7);
    }
    ASSERT_TRUE(own(secret, saver, saver, 0600));
    ASSERT_TRUE(own(app.root() + "/secret", saver, saver, 0700));
    ASSERT_TRUE(own(share, saver, saver, 0755));
    ASSERT_TRUE(runQuiet("setfacl", {"-d", "-m", QString("u:%1:rwx").arg(kRacer), share}))
        << "this file system takes no default ACL";
    {
      QFile pos(app.root() + "/Config/configpos.dat");
      ASSERT_TRUE(pos.open(QIODevice::WriteOnly) && pos.write("share/cfg\n") > 0);
    }
    // The other user's process: links at both names, as fast as it can,
    // until it is stopped.
    const pid_t racer = fork();
    if (racer == 0) {
      const gid_t group = kRacer;
      if (setgroups(1, &group) != 0 || setresgid(kRacer, kRacer, kRacer) != 0 || setresuid(kRacer, kRacer, kRacer) != 0)
        _exit(2);
      const QByteArray target = QFile::encodeName(secret);
      const QByteArray first = QFile::encodeName(work + "/ClientUpdate.xml");
      const QByteArray second = QFile::encodeName(work + "/serverconfig.dat");
      for (;;) {
        (void)symlink(target.constData(), first.constData());
        (void)symlink(target.constData(), second.constData());
      }
    }
    ASSERT_GT(racer, 0);
    const auto runtime = runtimeOf(saver);
    {
      Service service(app, *x_, *runtime);
      if (saver != 0) service.runAs(kMember, kMember, kMember);
      service.start();
      const bool up = waitForMainWindow(service.pid());
      service.signal(SIGTERM);
      service.waitForExit();
      EXPECT_TRUE(up) << "no main window";
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("secret\n")) << "the saver's private file was written through another user's link";
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(work).constData(), &st), 0) << "no working folder made";
    for (const QString& name : QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      ASSERT_EQ(::lstat(QFile::encodeName(work + "/" + name).constData(), &st), 0);
      EXPECT_NE(st.st_uid, kRacer) << name.toStdString() << " is the other user's: it got into the working folder";
    }
  }
}

// A working folder of root's that its group shares (share/cfg, share
// root:G 2775) whose name another member replaced by a link of theirs to
// the same folder. The gate refuses that way, and the start says so in a
// box (and on the standard error), naming the folder and where the run's
// settings are kept; the quit keeps them there (the settings it writes
// back, MT/enableMT under COMMON) and writes nothing into the shipped
// folder nor the refused one. Once the folder is put back, the next start
// uses it and names the copy the refused run kept. As root and as a
// member.
TEST_F(WorkingFolderServiceTest, ARefusedWorkingFolderIsToldAndTheRunsSettingsAreKeptForItNotInTheShippedFolder) {
  for (const uid_t user : {uid_t(0), kMember}) {
    SCOPED_TRACE(user == 0 ? "root" : "a member");
    AppFolder app;
    prepare(app);
    app.set("COMMON/debuglevel", 0);
    app.set("MT/enableMT", 1);
    app.set("COMMON/enableMT", 0);
    ASSERT_NO_FATAL_FAILURE(installedByRoot(app));
    const QString work = refusedByAMembersLink(app, {{"PSPARAM/threshold", 42}, {"COMMON/debuglevel", 8}});
    ASSERT_FALSE(HasFailure());
    const QString real = work + ".real";
    const std::map<QString, QByteArray> shipped = contents(app.root() + "/Config");
    const std::map<QString, QByteArray> folder = contents(real);
    const QString copy = app.home() + "/serverconfig.dat.not-saved";
    const auto runtime = runtimeOf(user);
    QTemporaryDir streams;
    const QString told = streams.path() + "/stderr";
    {
      Service service(app, *x_, *runtime);
      if (user != 0) service.runAs(kMember, kMember, kShared);
      service.sendStandardStreamsTo(told);
      service.start();
      ASSERT_TRUE(closeBox(service.pid())) << "no box about the refused folder";
      ASSERT_TRUE(waitForMainWindow(service.pid())) << "no main window";
      EXPECT_EQ(visibleWindows(service.pid()), 0) << "more than one box at the start";
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    const QString said = QString::fromLocal8Bit(bytesOf(told));
    EXPECT_TRUE(said.contains("the configuration folder " + work + " ") && said.contains("kept in " + copy))
        << "the standard error says: " << said.toStdString();
    EXPECT_EQ(changedNames(shipped, contents(app.root() + "/Config")), QStringList())
        << "the run saved into the shipped folder";
    EXPECT_EQ(changedNames(folder, contents(real)), QStringList()) << "the refused folder was changed";
    ASSERT_TRUE(QFileInfo(copy).isFile()) << "the run's settings were kept nowhere";
    EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 1)
        << "the copy does not hold what the quit writes back";

    // The folder put back: the next start uses it and names the copy.
    ASSERT_NO_FATAL_FAILURE(folderPutBack(work));
    {
      Service service(app, *x_, *runtime);
      if (user != 0) service.runAs(kMember, kMember, kShared);
      service.start();
      const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
      ASSERT_TRUE(waitUntil([&] { return find(log(), "ReadCfgValue", copy) != nullptr; }, kWaitMs, 20))
          << "the start that met the folder again did not name the copy";
      EXPECT_NE(find(log(), "ReadCfgValue", "acServerConfigPath == share/cfg/serverconfig.dat"), nullptr);
      service.signal(SIGTERM);
      EXPECT_EQ(service.waitForExit(), 0);
    }
    EXPECT_EQ(QSettings(work + "/serverconfig.dat", QSettings::IniFormat).value("PSPARAM/threshold").toInt(), 42)
        << "the user's values were lost";
  }
}

// Root's installation (the shipped folder 0755, no settings file in it),
// configpos.dat naming a working folder root and the group share: a member
// saves; root runs once under umask 077; then both members start and save
// in turn. Root's run writes nothing into the shipped folder, and no start
// after it ends on a box; each quit saves into the working folder.
TEST_F(WorkingFolderServiceTest, RootsRunUnderAClosedUmaskShutsNoMemberOut) {
  AppFolder app;
  prepare(app);
  ASSERT_NO_FATAL_FAILURE(freshInstallationNamingAGroupFolder(app, true));
  const QString settings = app.root() + "/share/cfg/serverconfig.dat";
  const std::map<QString, QByteArray> shipped = contents(app.root() + "/Config");
  struct Turn {
    uid_t user;
    mode_t umask;
  };
  const std::vector<Turn> turns = {{kMember, 022}, {0, 077}, {kMember, 022}, {kOtherMember, 022}};
  for (size_t turn = 0; turn < turns.size(); ++turn) {
    const Turn& t = turns[turn];
    SCOPED_TRACE("turn " + std::to_string(turn) + ", user " + std::to_string(t.user));
    const int value = static_cast<int>(turn % 2);
    if (QFileInfo::exists(settings)) {
      // Changed in place, its owner and mode kept: the quit has to save.
      QTemporaryDir scratch;
      const QString edited = scratch.path() + "/edited.dat";
      ASSERT_TRUE(QFile::copy(settings, edited));
      {
        QSettings edit(edited, QSettings::IniFormat);
        edit.setValue("MT/enableMT", value);
      }
      const QByteArray bytes = bytesOf(edited);
      QFile f(settings);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    }
    const auto runtime = runtimeOf(t.user);
    Service service(app, *x_, *runtime);
    if (t.user != 0) service.runAs(t.user, t.user, kShared);
    const mode_t before = ::umask(t.umask);
    service.start();
    ::umask(before);
    ASSERT_TRUE(waitForMainWindow(service.pid())) << "the start did not reach its main window";
    EXPECT_EQ(visibleWindows(service.pid()), 0) << "a box at the start";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_EQ(changedNames(shipped, contents(app.root() + "/Config")), QStringList()) << "the shipped folder was written";
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &st), 0) << "no settings in the working folder";
    EXPECT_EQ(st.st_uid, t.user) << "the quit did not save";
    EXPECT_EQ(st.st_mode & 0060, 0060u) << "the group may not save in turn: " << std::oct << (st.st_mode & 07777);
    if (turn > 0) {
      EXPECT_EQ(QSettings(settings, QSettings::IniFormat).value("COMMON/enableMT").toInt(), value)
          << "the quit did not save what changed";
    }
  }
}

// A refused folder's run whose user changed a value: what the member's
// link kept out of reach holds the user's threshold (42) and calibration
// (Auto1/px0 1234), where the shipped folder the run used holds 0 for
// both. The user chooses another language through the client port, and
// the quit keeps the run's settings with the keys it changed. Once the
// folder is put back, the next start puts only those keys over the user's
// file: the threshold and the calibration stay the user's, the language is
// the run's, and its one box says so, naming the copy; its quit writes
// them into the file. Root's runs (the client port is the machine's).
class SharedNetworkWorkingFolderTest : public SharedNetworkServiceTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another member's link needs root");
    SharedNetworkServiceTest::SetUp();
  }
};

TEST_F(SharedNetworkWorkingFolderTest, ARefusedRunsChangeIsTakenBackOverTheUsersFileWhoseOtherValuesStay) {
  AppFolder app;
  prepare(app);
  app.set("LAN/enableLan", 0);
  app.set("TUIO/enabletuio", 0);
  app.set("COMMON/savelangtype", 1);
  app.set("LANGUAGE/Langtype", 1);
  app.set("PSPARAM/threshold", 0);
  app.set("Auto1/px0", 0);
  app.set("COMMON/debuglevel", 0);
  ASSERT_NO_FATAL_FAILURE(installedByRoot(app));
  const QString work =
      refusedByAMembersLink(app, {{"PSPARAM/threshold", 42}, {"Auto1/px0", 1234}, {"COMMON/debuglevel", 8}});
  ASSERT_FALSE(HasFailure());
  const QString settings = work + "/serverconfig.dat";
  const QString copy = app.home() + "/serverconfig.dat.not-saved";
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.shareNetwork();
    service.start();
    ASSERT_TRUE(answerTheOneBox(service.pid())) << "no box about the refused folder, or more";
    // The run writes no log (its folder is the one refused): the
    // heartbeat's answer after the language says the language was taken,
    // the frames of one connection being taken in order.
    QTcpSocket client;
    ASSERT_TRUE(waitUntil(
        [&] {
          client.abort();
          client.connectToHost(QHostAddress::LocalHost, 9000);
          return client.waitForConnected(1000);
        },
        kWaitMs, 50))
        << "no local TCP service";
    const char setLanguageThenHeartbeat[] = {'\xF3', 0x05, 0x06, 0x03, '\xF4', '\xF3', 0x04, 0x01, '\xF4'};
    client.write(setLanguageThenHeartbeat, sizeof setLanguageThenHeartbeat);
    ASSERT_TRUE(client.waitForBytesWritten(kWaitMs));
    ASSERT_TRUE(waitUntil(
        [&] {
          client.waitForReadyRead(100);
          return client.bytesAvailable() >= 4;
        },
        kWaitMs, 10))
        << "no answer to the heartbeat after the language";
    client.disconnectFromHost();
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  ASSERT_TRUE(QFileInfo(copy).isFile()) << "the run's settings were kept nowhere";
  EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("PSPARAM/threshold").toInt(), 0)
      << "the copy does not hold what the run started from";
  ASSERT_NO_FATAL_FAILURE(folderPutBack(work));
  {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    const auto log = [&] { return readLog(work + "/debug_gui.txt", "debug_gui.txt"); };
    // The debug level the user's file holds shows its notice; the run's
    // change its own box, and nothing else.
    ASSERT_TRUE(closeBox(service.pid())) << "no box at the start";
    ASSERT_TRUE(answerTheOneBox(service.pid())) << "no second box at the start, or more";
    EXPECT_NE(find(log(), "ReadCfgValue", "LANGUAGE/Langtype, which the run on the shipped folder's settings changed; "
                                          "they are kept in " + copy + "-"),
              nullptr)
        << "no box of the run's change naming the copy";
    EXPECT_EQ(find(log(), "ReadCfgValue", "PSPARAM/threshold, which the run"), nullptr);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
  QSettings after(settings, QSettings::IniFormat);
  EXPECT_EQ(after.value("LANGUAGE/Langtype").toInt(), 3) << "the run's change was not taken back";
  EXPECT_EQ(after.value("PSPARAM/threshold").toInt(), 42) << "the user's threshold was lost";
  EXPECT_EQ(after.value("Auto1/px0").toInt(), 1234) << "the user's calibration was lost";
  EXPECT_FALSE(QFileInfo(copy).exists()) << "the copy told was not given its dated name";
}

}  // namespace
