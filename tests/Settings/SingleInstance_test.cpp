// One running service per user: a second start is refused, an unrelated
// program whose command line names the service is not taken for one.

#include "Settings/SingleInstance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/ReadOnlyMount.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::ModalCloser;
using tessaly::test::ReadOnlyMount;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    ReleaseInstanceLock();
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    root_.writeFile("Config/lang.dat", "[STRID_671]\nLANG_ENG=Tessaly\n[STRID_476]\nLANG_ENG=Already running\n");
    language_.use("ENG");
  }
  void TearDown() override {
    ReleaseInstanceLock();
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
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
  QByteArray savedRuntime_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
};

TEST_F(SingleInstanceTest, LockLivesInTheUsersRuntimeFolder) {
  EXPECT_EQ(InstanceLockPath(), runtime_.path() + "/Tessaly.lock");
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
  if (!mount.bound()) GTEST_SKIP() << "bind mounts are not allowed here";
  ASSERT_TRUE(mount.readOnly()) << "the mount can still be written";
  const QByteArray savedTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", temp.path().toLocal8Bit());
  const QString fallback = QString("%1/tessaly-%2/Tessaly.lock").arg(temp.path()).arg(getuid());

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
  if (savedTemp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", savedTemp);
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

}  // namespace
