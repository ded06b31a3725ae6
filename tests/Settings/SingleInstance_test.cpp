// One running service per user and display: a second start is refused
// however the running one's runtime folder fares, one of another user or
// display runs beside it, an unrelated program whose command line names the
// service is not taken for one.

#include "Settings/SingleInstance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/ReadOnlyMount.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedProcess.h"
#include "support/NoWait.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::ModalCloser;
using tessaly::test::ReadOnlyMount;
using tessaly::test::ScopedEnvironment;
using tessaly::test::ScriptedProcess;

namespace {

// Display names of this process alone (no X server has numbers this large),
// so that tests running side by side never meet in the abstract names.
QByteArray ownDisplay(int which = 0) { return ":" + QByteArray::number(getpid() * 10 + which); }

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    environment_.emplace(
        std::map<const char*, QByteArray>{{"XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit()}, {"DISPLAY", ownDisplay()}});
    ReleaseInstanceLock();
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    root_.writeFile("Config/lang.dat", "[STRID_671]\nLANG_ENG=Tessaly\n[STRID_476]\nLANG_ENG=Already running\n");
    language_.use("ENG");
  }
  void TearDown() override {
    ReleaseInstanceLock();
    environment_.reset();
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
  }
  // Another process that holds the service's lock, as a running instance
  // does: a lock file, or a folder (opened for reading only).
  static void StartHolder(QProcess& holder, const QString& lock = InstanceLockPath()) {
    QDir().mkpath(QFileInfo(lock).path());
    holder.start("sh", {"-c",
                        "if [ -d \"$0\" ]; then exec 9<\"$0\"; else exec 9>\"$0\"; fi; "
                        "flock -n 9 || exit 3; echo locked; exec sleep 30",
                        lock});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    ASSERT_EQ(holder.readAll().trimmed(), "locked");
  }
  // While another process holds lock, a start is refused with one box.
  static void expectRefusedWhileHeld(const QString& lock) {
    QProcess holder;
    StartHolder(holder, lock);
    ModalCloser closer;
    EXPECT_EQ(check_app_run(), 1);
    EXPECT_EQ(closer.count(), 1);
    holder.kill();
    holder.waitForFinished(5000);
  }

  QTemporaryDir runtime_;
  tessaly::test::TempAppRoot root_;
  std::optional<ScopedEnvironment> environment_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
};

TEST_F(SingleInstanceTest, LockLivesInTheUsersRuntimeFolderNamedByTheDisplay) {
  EXPECT_EQ(InstanceLockPath(), runtime_.path() + "/Tessaly-" + ownDisplay() + ".lock");
  qunsetenv("DISPLAY");
  EXPECT_EQ(InstanceLockPath(), runtime_.path() + "/Tessaly.lock");
}

// Every spelling of one display is one name; another number, host or form
// is another.
TEST_F(SingleInstanceTest, TheDisplayHasOneNameForAllItsSpellings) {
  const struct {
    const char* display;
    const char* name;
  } cases[] = {
      {":1", ":1"},         {":1.0", ":1"},     {":1.2", ":1"},       {"unix:1", ":1"},
      {"unix:1.0", ":1"},   {":01", ":1"},      {":10", ":10"},       {"localhost:10.0", "localhost:10"},
      {"host.lan:3", "host.lan:3"},             {"", ""},             {"wayland-0", "wayland-0"},
      {":x", ":x"},
  };
  for (const auto& c : cases) {
    qputenv("DISPLAY", c.display);
    EXPECT_EQ(InstanceDisplay(), QString(c.name)) << c.display;
    EXPECT_EQ(InstanceName(), "tessaly/" + QByteArray::number(getuid()) + "/" + c.name) << c.display;
  }
}

TEST_F(SingleInstanceTest, TheApplicationFolderIsLockedItself) {
  EXPECT_EQ(FolderLockPath(), root_.path());
  ModalCloser closer;
  EXPECT_EQ(check_app_run(), 0);
  // Nothing is made in the folder for the lock.
  EXPECT_FALSE(QFileInfo::exists(root_.logDir() + "/Tessaly.lock"));
  QProcess other;
  other.start("sh", {"-c", "exec 9<\"$0\"; flock -n 9 && echo free || echo held", root_.path()});
  ASSERT_TRUE(other.waitForFinished(5000));
  EXPECT_EQ(other.readAll().trimmed(), "held");
}

// An application folder on a read-only mount: an instance of it that sees
// another runtime folder is still found, and nothing is written there.
TEST_F(SingleInstanceTest, AReadOnlyApplicationFolderIsLockedToo) {
  QTemporaryDir at;
  ReadOnlyMount mount(root_.path(), at.path());
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";
  const QByteArray savedRoot = g_szRootDir;
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", at.path().toLocal8Bit().constData());
  const QStringList before = QDir(at.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  expectRefusedWhileHeld(FolderLockPath());
  ReleaseInstanceLock();
  // Another runtime folder, the running instance gone: this one runs.
  QTemporaryDir otherRuntime;
  qputenv("XDG_RUNTIME_DIR", otherRuntime.path().toLocal8Bit());
  EXPECT_EQ(check_app_run(), 0);
  EXPECT_EQ(QDir(at.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
  ReleaseInstanceLock();
  snprintf(g_szRootDir, sizeof g_szRootDir, "%s", savedRoot.constData());
}

// A runtime folder on a read-only mount holds no lock file: the lock is
// taken where it is taken without a runtime folder, so that a second
// service of this user, from another application folder, is still found.
TEST_F(SingleInstanceTest, AReadOnlyRuntimeFolderIsPassedOverLikeAMissingOne) {
  QTemporaryDir at;
  QTemporaryDir temp;
  ReadOnlyMount mount(runtime_.path(), at.path());
  if (!mount.bound()) TESSALY_SKIP_OUTSIDE_CI("bind mounts are not allowed here");
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";
  const ScopedEnvironment ownTemp({{"TMPDIR", temp.path().toLocal8Bit()}});
  const QString fallback = QString("%1/tessaly-%2/Tessaly-%3.lock").arg(temp.path()).arg(getuid()).arg(QString(ownDisplay()));

  // No runtime folder, then the read-only one (kept for the rest).
  for (const QString& runtime : {QString(), at.path()}) {
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    EXPECT_EQ(InstanceLockPath(), fallback) << "runtime folder \"" << runtime.toStdString() << '"';
  }
  // The running instance, from another application folder.
  expectRefusedWhileHeld(fallback);
  ReleaseInstanceLock();
  EXPECT_EQ(check_app_run(), 0);
  ReleaseInstanceLock();
}

// An instance of this application folder that sees another runtime folder
// (its lock there is not ours) is found by the folder's own lock.
TEST_F(SingleInstanceTest, SecondInstanceIsDetectedAndWarned) {
  for (const QString& lock : {InstanceLockPath(), FolderLockPath()}) {
    SCOPED_TRACE(lock.toStdString());
    QProcess holder;
    StartHolder(holder, lock);
    ModalCloser closer;
    EXPECT_EQ(check_app_run(), 1);
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.titles[0], "Tessaly");
    EXPECT_EQ(closer.texts[0], "Already running");
    holder.kill();
    holder.waitForFinished(5000);
    // The instance has ended: the lock is free again.
    EXPECT_EQ(check_app_run(), 0);
    EXPECT_EQ(closer.count(), 1);
    ReleaseInstanceLock();
  }
}

TEST_F(SingleInstanceTest, FirstInstanceHoldsTheLockUntilItEnds) {
  ModalCloser closer;
  EXPECT_EQ(check_app_run(), 0);
  EXPECT_EQ(check_app_run(), 0);  // asking again is no second instance
  QProcess other;
  other.start("sh", {"-c", "exec 9>\"$0\"; flock -n 9 && echo free || echo held", InstanceLockPath()});
  ASSERT_TRUE(other.waitForFinished(5000));
  EXPECT_EQ(other.readAll().trimmed(), "held");
  EXPECT_EQ(closer.count(), 0);
}

// The lock file's name taken by something else: a pipe (whose open would
// wait for a writer), a folder, a link (even to a file). The check neither
// waits nor follows it: the name is left as it is, the refusal logged, and
// the application folder's own lock still takes the start.
TEST_F(SingleInstanceTest, ALockFileThatIsNotAFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::function<bool(const QString&)> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, "is a FIFO"},
      {"a directory", [](const QString& p) { return QDir().mkdir(p); }, "is a directory"},
      {"a link to a file",
       [](const QString& p) {
         QFile f(p + ".file");
         return f.open(QIODevice::WriteOnly) && QFile::link(p + ".file", p);
       },
       "is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseInstanceLock();
    const QString lock = InstanceLockPath();
    QFile::remove(lock);
    QDir().rmdir(lock);
    ASSERT_TRUE(c.make(lock));
    const QFileInfo before(lock);
    ModalCloser closer;
    bool returned = false;
    const int running = tessaly::test::callWithoutWaiting<int>({lock}, [] { return check_app_run(); }, returned);
    ASSERT_TRUE(returned) << "the check waited";
    EXPECT_EQ(running, 0);
    EXPECT_EQ(closer.count(), 0);
    EXPECT_EQ(QFileInfo(lock).isSymLink(), before.isSymLink());
    EXPECT_EQ(QFileInfo(lock).isDir(), before.isDir());
    FlushDebugFile();
    EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains(("open " + lock + ": it " + c.why).toLocal8Bit()));
    QFile::remove(lock);
    QDir().rmdir(lock);
  }
  ReleaseInstanceLock();
}

TEST_F(SingleInstanceTest, UnrelatedProcessesNamedLikeTheServiceAreNoInstance) {
  // Programs whose command lines contain the service's name, including one
  // started by the name itself, with a stale lock file left behind.
  QProcess named;
  named.start("bash", {"-c", "exec -a Tessaly sleep 30"});
  ASSERT_TRUE(named.waitForStarted(5000));
  QProcess editor;
  editor.start("sleep", {"30", "Tessaly.cpp"});
  editor.waitForStarted(5000);
  QFile stale(InstanceLockPath());
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("12345\n");
  stale.close();
  ModalCloser closer;
  EXPECT_EQ(check_app_run(), 0);
  EXPECT_EQ(closer.count(), 0);
  named.kill();
  editor.kill();
  named.waitForFinished(5000);
  editor.waitForFinished(5000);
}


// The user another user's processes run as in these tests.
constexpr unsigned kOtherUser = 65534;

// The unshare options that put a process in a network namespace of its
// own: a plain one for root, one inside a user namespace otherwise; empty
// where neither can be made.
const std::vector<std::string>& ownNetworkOptions() {
  static const std::vector<std::string> options = [] {
    for (const std::vector<std::string>& candidate : {std::vector<std::string>{"-n"}, {"-r", "-n"}}) {
      QProcess probe;
      QStringList arguments;
      for (const std::string& option : candidate) arguments << QString::fromStdString(option);
      probe.start("unshare", arguments << "true");
      if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return candidate;
    }
    return std::vector<std::string>();
  }();
  return options;
}

// What a running service is kept apart from the test by: nothing, its user,
// or its network (the abstract names are a network namespace's own).
enum class Apart { Nothing, User, Network };

// A running service in a process of its own: the single-instance check of
// tessaly-instance, taken from its own application folder with the
// environment given, and held until the object goes. As another user
// (root and setpriv only) or in a network of its own when asked: empty
// where that cannot be made here.
std::unique_ptr<ScriptedProcess> runningService(const QString& appFolder,
                                                const std::map<const char*, QByteArray>& environment,
                                                Apart apart = Apart::Nothing, const char* verb = "take",
                                                const QByteArray& what = {}) {
  std::vector<std::string> command;
  if (apart == Apart::User) {
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (geteuid() != 0 || setpriv.isEmpty()) return nullptr;
    const std::string id = std::to_string(kOtherUser);
    command = {setpriv.toStdString(), "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  } else if (apart == Apart::Network) {
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (ownNetworkOptions().empty() || unshare.isEmpty()) return nullptr;
    command = {unshare.toStdString()};
    command.insert(command.end(), ownNetworkOptions().begin(), ownNetworkOptions().end());
  }
  command.push_back(std::string(TESSALY_BIN_DIR) + "/tessaly-instance");
  command.push_back(verb);
  command.push_back(what.isEmpty() ? appFolder.toStdString() : what.toStdString());
  const ScopedEnvironment scoped(environment);
  return std::make_unique<ScriptedProcess>(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
}

// A folder another user may own and reach: below a temporary folder that
// everyone may pass through.
class OtherUsersFolder {
 public:
  explicit OtherUsersFolder(const QString& name) : path_(base_.path() + "/" + name) {
    ::chmod(base_.path().toLocal8Bit().constData(), 0711);
    QDir().mkpath(path_);
    ::chmod(path_.toLocal8Bit().constData(), 0700);
    (void)!::chown(path_.toLocal8Bit().constData(), kOtherUser, kOtherUser);
  }
  const QString& path() const { return path_; }

 private:
  QTemporaryDir base_;
  QString path_;
};

// A second start beside a running service (from another application folder,
// so that only the user's and display's lock can refuse it), after what was
// done to the running service's runtime folder: refused for the same user
// and display, however the folder fared; run beside it for another user or
// another display.
TEST_F(SingleInstanceTest, ASecondStartBesideTheRunningServiceTable) {
  struct Row {
    const char* what;
    QByteArray runningDisplay;
    bool runningAsOtherUser;
    // Done to the running service's runtime folder; the runtime folder the
    // second start sees (empty: the same). A false return: the machine
    // does not allow it here (set in lacking).
    std::function<bool(const QString& runtime, QString& secondRuntime, std::string& lacking)> afterwards;
    QByteArray secondDisplay;
    int expected;  // check_app_run: 1 refused, 0 runs
    bool noTemporaryFolder = false;  // neither start has one to make a runtime folder in
  };
  const auto nothing = [](const QString&, QString&, std::string&) { return true; };
  std::unique_ptr<ReadOnlyMount> mount;
  QTemporaryDir mountedAt;
  const Row rows[] = {
      {"the runtime folder deleted", ownDisplay(), false,
       [](const QString& runtime, QString&, std::string&) { return QDir(runtime).removeRecursively(); }, ownDisplay(),
       1},
      {"the runtime folder emptied", ownDisplay(), false,
       [](const QString& runtime, QString&, std::string&) {
         for (const QString& name : QDir(runtime).entryList(QDir::Files | QDir::Hidden))
           if (!QFile::remove(runtime + "/" + name)) return false;
         return QDir(runtime).isEmpty();
       },
       ownDisplay(), 1},
      {"the runtime folder replaced by a file", ownDisplay(), false,
       [](const QString& runtime, QString&, std::string&) {
         QFile plain(runtime);
         return QDir(runtime).removeRecursively() && plain.open(QIODevice::WriteOnly);
       },
       ownDisplay(), 1},
      {"the runtime folder made read-only", ownDisplay(), false,
       [&](const QString& runtime, QString& secondRuntime, std::string& lacking) {
         mount = std::make_unique<ReadOnlyMount>(runtime, mountedAt.path());
         if (!mount->bound()) {
           lacking = "bind mounts are not allowed here";
           return false;
         }
         secondRuntime = mountedAt.path();
         return mount->readOnly();
       },
       ownDisplay(), 1},
      {"the display named with its screen (:N against :N.0)", ownDisplay(), false, nothing, ownDisplay() + ".0", 1},
      {"the display named with its host (unix:N against :N)", "unix" + ownDisplay(), false, nothing, ownDisplay(), 1},
      {"another user on the same display", ownDisplay(), true, nothing, ownDisplay(), 0},
      {"another display for the same user", ownDisplay(), false, nothing, ownDisplay(1), 0},
      // No runtime folder and no temporary folder to make one in: the
      // name alone holds.
      {"no runtime folder and no temporary folder", ownDisplay(), false,
       [](const QString&, QString& secondRuntime, std::string&) {
         secondRuntime = "";
         return true;
       },
       ownDisplay(), 1, true},
  };
  QTemporaryDir temp;
  std::string lackingAll;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReleaseInstanceLock();
    mount.reset();
    const bool noTemp = row.noTemporaryFolder;
    OtherUsersFolder runningApp("app"), runningRuntime("run");
    QTemporaryDir ownRuntime;
    const QString runtime = row.runningAsOtherUser ? runningRuntime.path() : ownRuntime.path();
    // A temporary folder nothing can be made in, not even by the super-user.
    const QByteArray tmp = noTemp ? QByteArray("/proc") : temp.path().toLocal8Bit();
    const auto running =
        runningService(runningApp.path(), {{"XDG_RUNTIME_DIR", noTemp ? QByteArray() : runtime.toLocal8Bit()},
                                           {"DISPLAY", row.runningDisplay},
                                           {"TMPDIR", tmp}},
                       row.runningAsOtherUser ? Apart::User : Apart::Nothing);
    if (!running) {
      lackingAll += std::string(row.what) + ": another user's process needs root and setpriv; ";
      continue;
    }
    ASSERT_EQ(running->readLine(), "taken");
    QString secondRuntime = ownRuntime.path();
    std::string lacking;
    if (!row.afterwards(runtime, secondRuntime, lacking)) {
      if (lacking.empty()) ADD_FAILURE() << "the runtime folder could not be changed";
      else lackingAll += std::string(row.what) + ": " + lacking + "; ";
      continue;
    }
    const ScopedEnvironment second({{"XDG_RUNTIME_DIR", secondRuntime.toLocal8Bit()},
                                    {"DISPLAY", row.secondDisplay},
                                    {"TMPDIR", tmp}});
    ModalCloser closer;
    EXPECT_EQ(check_app_run(), row.expected);
    EXPECT_EQ(closer.count(), row.expected);
    ReleaseInstanceLock();
  }
  mount.reset();
  if (!lackingAll.empty()) TESSALY_SKIP_OUTSIDE_CI(lackingAll);
}

// The check's time while it waits for a run that quits: a test clock that
// only its sleeps move; the first sleep runs what the case does meanwhile.
int g_waitClock = 0;
int g_sleeps = 0;
std::function<void()> g_onFirstSleep;
// The check reads its clock as it begins and for each line it logs; at level
// 3 the first line is the refusal's, logged after the try and before the
// look at the run that refused it. The second reading runs what the case
// does between the two.
int g_clockReadings = 0;
std::function<void()> g_onSecondReading;

int waitClock() {
  if (++g_clockReadings == 2 && g_onSecondReading) g_onSecondReading();
  return g_waitClock;
}
void waitSleep(int ms) {
  if (g_sleeps++ == 0 && g_onFirstSleep) g_onFirstSleep();
  g_waitClock += ms;
}

class WaitClockScope {
 public:
  WaitClockScope() {
    g_waitClock = 1000000;
    g_sleeps = 0;
    g_clockReadings = 0;
    tessaly::setClockForTesting(waitClock);
    tessaly::setSleepForTesting(waitSleep);
  }
  ~WaitClockScope() {
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    g_onFirstSleep = nullptr;
    g_onSecondReading = nullptr;
  }
};

// A start beside a run that holds the instance: a run that quits is waited
// for (its end lets the start go on; one that does not end within 10 s
// refuses it after exactly that long); a running one, or a quit mark that
// is not the holder's, refuses it at once, without a wait.
TEST_F(SingleInstanceTest, AStartWaitsForARunThatQuitsAndForNoOther) {
  enum class Holder {
    Running,              // the name and the locks held
    Quitting,             // ...and the quit begun (the lock file marked)
    QuittingElsewhere,    // the lock file alone held and marked: the name is in another network namespace,
                          // the lock's taker (flock) gone, the shell it was taken for holds it
    MarkOfAnEndedRun,     // the name held by a run of another runtime folder; the lock file holds an old mark
    FolderHeld,           // the application folder held by another run; the lock file, free, holds an old mark
  };
  struct Case {
    const char* what;
    Holder holder;
    bool endsWhileWaited;
    int expected;      // check_app_run
    int waitedMs;      // on the check's clock
  };
  const Case cases[] = {
      {"a running instance", Holder::Running, false, 1, 0},
      {"an instance that quits and ends", Holder::Quitting, true, 0, 20},
      {"an instance that quits and does not end", Holder::Quitting, false, 1, 10000},
      {"a quitting instance seen through its lock file alone, which ends", Holder::QuittingElsewhere, true, 0, 20},
      {"another run under the name, an ended run's mark in the lock file", Holder::MarkOfAnEndedRun, false, 1, 0},
      {"the application folder held by another run, an ended run's mark in the free lock file", Holder::FolderHeld,
       false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseInstanceLock();
    QTemporaryDir runningApp, otherRuntime;
    const QString lock = InstanceLockPath();
    std::unique_ptr<ScriptedProcess> running;
    QProcess lockHolder;
    if (c.holder == Holder::QuittingElsewhere || c.holder == Holder::FolderHeld) {
      StartHolder(lockHolder, c.holder == Holder::FolderHeld ? FolderLockPath() : lock);
      QFile mark(lock);
      ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
      mark.write("quitting " + QByteArray::number(lockHolder.processId()) + "\n");
    } else {
      const QByteArray runtime = (c.holder == Holder::MarkOfAnEndedRun ? otherRuntime.path() : runtime_.path()).toLocal8Bit();
      running = runningService(runningApp.path(), {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ownDisplay()}});
      ASSERT_EQ(running->readLine(), "taken");
      if (c.holder == Holder::Quitting) {
        ASSERT_EQ(running->command("quit"), "quitting");
      }
      if (c.holder == Holder::MarkOfAnEndedRun) {
        QFile mark(lock);
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.write("quitting " + QByteArray::number(getpid()) + "\n");
      }
    }
    if (c.holder == Holder::Quitting) {
      QFile mark(lock);
      ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
      EXPECT_TRUE(mark.readAll().startsWith("quitting ")) << "the quit left no mark";
    }
    WaitClockScope clock;
    if (c.endsWhileWaited) {
      g_onFirstSleep = [&] {
        running.reset();
        lockHolder.kill();
        lockHolder.waitForFinished(5000);
      };
    }
    ModalCloser closer;
    EXPECT_EQ(check_app_run(), c.expected);
    EXPECT_EQ(closer.count(), c.expected) << "the box only for a refusal";
    EXPECT_EQ(g_waitClock - 1000000, c.waitedMs);
    if (c.expected == 0) {
      QFile mark(lock);
      ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
      EXPECT_EQ(mark.readAll(), QByteArray()) << "the quitting run's mark stayed";
    }
    lockHolder.kill();
    lockHolder.waitForFinished(5000);
    ReleaseInstanceLock();
  }
}

// A process that has ended: its id names no process (until the machine
// hands it out again).
pid_t endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

// Every way a start can meet a run of this user and display that holds the
// instance, whatever either one's runtime folder: the run's runtime folder
// (a folder, or none: the private folder in the temporary folder) against
// the start's (the same, another folder, none, or a folder where the run has
// none), the run in the start's network or in one of its own (where its
// name cannot be seen), from the start's application folder or another,
// running, signalled, quitting or ending, also between the start's try and
// its look at the run. One rule for every combination: the start is refused
// when the run holds anything the start must take (the name in a shared
// network, the lock file in a shared runtime folder, the application
// folder); a refusing run that has been sent its signal, quits, or whose end
// has begun, is waited for until it ends, one that has gone by the look is
// not waited for, a running one refuses at once, and marks of other runs in
// either lock file change nothing. (How long a run that does not end is
// waited for does not depend on what refused the start: see above.)
TEST_F(SingleInstanceTest, AStartWaitsForTheQuittingRunWhateverRefusedItAndWhereverEitherRuntimeFolderIs) {
  enum class Runtime { FolderA, FolderB, None };
  enum class State {
    Running,          // the lock files hold marks of other runs: the test's own and an ended one's
    Signalled,        // sent SIGTERM, not taken yet (no mark): it ends while waited for
    QuitsAndEnds,     // the quit begun, the run ends while waited for
    EndBegunAndEnds,  // its main thread gone (as while its process ends), it ends while waited for
    EndsAsLookedAt,   // the quit begun, the run ends between the start's try and its look at the run
  };
  const char* const runtimeNames[] = {"folder A", "folder B", "none"};
  const char* const stateNames[] = {"running", "signalled", "quits and ends", "its end begun",
                                    "ending between the try and the look"};
  const struct {
    Runtime run, start;
  } runtimes[] = {
      {Runtime::FolderA, Runtime::FolderA}, {Runtime::FolderA, Runtime::FolderB}, {Runtime::FolderA, Runtime::None},
      {Runtime::None, Runtime::None},       {Runtime::None, Runtime::FolderA},
  };
  const pid_t ended = endedProcess();
  ASSERT_GT(ended, 0);
  // Refusals and waits only: the refusal's line is the check's first.
  struct LevelScope {
    const int saved = g_nDebugLevel;
    LevelScope() { g_nDebugLevel = 3; }
    ~LevelScope() { g_nDebugLevel = saved; }
  } level;
  std::string lacking;
  for (const auto& [holderRuntime, startRuntime] : runtimes) {
    for (bool sharedNetwork : {true, false}) {
      for (bool sharedApp : {true, false}) {
        for (State state : {State::Running, State::Signalled, State::QuitsAndEnds, State::EndBegunAndEnds,
                            State::EndsAsLookedAt}) {
          const std::string what = std::string("run's runtime ") + runtimeNames[static_cast<int>(holderRuntime)] +
                                   ", start's " + runtimeNames[static_cast<int>(startRuntime)] +
                                   (sharedNetwork ? ", one network" : ", the run in its own network") +
                                   (sharedApp ? ", one application folder" : ", two application folders") +
                                   ", the run " + stateNames[static_cast<int>(state)];
          SCOPED_TRACE(what);
          // The rule: refused when anything is shared, and then only by a
          // run that neither quits nor ends; a quitting run still there is
          // waited for (one look's sleep here), one gone holds nothing.
          const bool refused = sharedNetwork || holderRuntime == startRuntime || sharedApp;
          const bool quits = state != State::Running;
          const int expected = refused && !quits ? 1 : 0;
          const int waitedMs = refused && quits && state != State::EndsAsLookedAt ? 20 : 0;

          ReleaseInstanceLock();
          QTemporaryDir folderA, folderB, temp, otherApp;
          const auto runtime = [&](Runtime r) {
            return r == Runtime::FolderA ? folderA.path().toLocal8Bit()
                                         : r == Runtime::FolderB ? folderB.path().toLocal8Bit() : QByteArray();
          };
          const std::map<const char*, QByteArray> holderEnvironment = {
              {"XDG_RUNTIME_DIR", runtime(holderRuntime)}, {"DISPLAY", ownDisplay()}, {"TMPDIR", temp.path().toLocal8Bit()}};
          std::unique_ptr<ScriptedProcess> holder =
              runningService(sharedApp ? root_.path() : otherApp.path(), holderEnvironment,
                             sharedNetwork ? Apart::Nothing : Apart::Network);
          if (!holder) {
            lacking = "no network namespace can be made here";
            continue;
          }
          ASSERT_EQ(holder->readLine(), "taken");
          QString holderLock;
          {
            const ScopedEnvironment asTheHolder(holderEnvironment);
            holderLock = InstanceLockPath();
          }
          const ScopedEnvironment start(
              {{"XDG_RUNTIME_DIR", runtime(startRuntime)}, {"TMPDIR", temp.path().toLocal8Bit()}});
          const QString startLock = InstanceLockPath();
          ASSERT_EQ(holderLock == startLock, holderRuntime == startRuntime);
          if (state == State::Running) {
            const auto mark = [](const QString& path, pid_t run) {
              QFile file(path);
              return file.open(QIODevice::WriteOnly) && file.write("quitting " + QByteArray::number(run) + "\n") > 0;
            };
            ASSERT_TRUE(mark(holderLock, getpid()));
            if (startLock != holderLock) {
              ASSERT_TRUE(mark(startLock, ended));
            }
          } else if (state == State::EndBegunAndEnds) {
            ASSERT_EQ(holder->command("end"), "ending");
          } else if (state == State::Signalled) {
            ASSERT_EQ(holder->command("signalled"), "signalled");
          } else {
            ASSERT_EQ(holder->command("quit"), "quitting");
          }

          WaitClockScope clock;
          if (state == State::EndsAsLookedAt)
            g_onSecondReading = [&] { holder.reset(); };
          else if (quits)
            g_onFirstSleep = [&] { holder.reset(); };
          ModalCloser closer;
          EXPECT_EQ(check_app_run(), expected);
          EXPECT_EQ(closer.count(), expected) << "the box only for a refusal";
          EXPECT_EQ(g_waitClock - 1000000, waitedMs);
          QFile taken(startLock);
          if (expected == 0 && taken.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(taken.readAll(), QByteArray()) << "an earlier mark stayed in the lock file the start took";
          }
          ReleaseInstanceLock();
        }
      }
    }
  }
  if (!lacking.empty()) TESSALY_SKIP_OUTSIDE_CI(lacking);
}

// A process of another user that holds this user's name (to keep the
// service out) does not refuse a start; the start is logged as not holding
// the name.
TEST_F(SingleInstanceTest, ANameHeldByAnotherUserDoesNotRefuseAStart) {
  const auto squatter = runningService(QString(), {}, Apart::User, "squat", InstanceName());
  if (!squatter) TESSALY_SKIP_OUTSIDE_CI("another user's process needs root and setpriv");
  ASSERT_EQ(squatter->readLine(), "bound");
  ModalCloser closer;
  EXPECT_EQ(check_app_run(), 0);
  EXPECT_EQ(closer.count(), 0);
  FlushDebugFile();
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt")
                  .contains("instance name " + InstanceName() + " held by another user (uid " +
                            QByteArray::number(kOtherUser) + "): not taken"));
}

}  // namespace
