// The package of the debug logs, with the real tar: what it holds, where the
// mail's copy lies, and what another user placed in a log folder others may
// write (the working folder that configpos.dat names) before the pack or
// while tar ran.

#include "Gui/Diagnose/LogPackage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/LinkInTheGap.h"
#include "support/ScopedEnvironment.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

const QStringList kLogs = {"debug_pub.txt", "debug_com.txt", "debug_gui.txt"};

class LogPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  }
  void TearDown() override { snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData()); }

  void WriteLogs(const QString& folder) {
    CloseDebugFile();
    QDir().mkpath(folder);
    for (const QString& name : kLogs) {
      QFile f(folder + "/" + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(name.toLatin1() + " line\n");
    }
  }
  // The names an archive holds, in order.
  static QStringList ArchiveList(const QString& archive) {
    QProcess tar;
    tar.start("tar", {"-tzf", archive});
    EXPECT_TRUE(tar.waitForFinished(10000));
    EXPECT_EQ(tar.exitCode(), 0) << archive.toStdString();
    return QString::fromLocal8Bit(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }
  // One member of an archive.
  static QByteArray ArchiveMember(const QString& archive, const QString& name) {
    QProcess tar;
    tar.start("tar", {"-xzOf", archive, name});
    EXPECT_TRUE(tar.waitForFinished(10000));
    return tar.readAllStandardOutput();
  }
  static QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  TempAppRoot root_;
  QByteArray savedConfig_;
};

// The three logs in their order, in the log folder and in the mail's copy:
// a folder of the process's own (the user's, 0700, outside the log folder),
// removed with the package's last copy. The current folder stays.
TEST_F(LogPackageTest, PacksTheThreeLogsBesideThemAndForTheMailInAFolderOfItsOwn) {
  WriteLogs(root_.logDir());
  root_.writeFile("log/debug.tar.gz", "stale");
  const QString cwd = QDir::currentPath();
  QString privateFolder;
  {
    const LogPackage package = MakeLogPackage();
    EXPECT_EQ(package.result, LOGPACK_OK);
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_EQ(QString::fromLocal8Bit(g_gui_szLogPath), root_.logDir());
    EXPECT_EQ(ArchiveList(root_.logDir() + "/debug.tar.gz"), kLogs);
    ASSERT_TRUE(package.attachment.endsWith("/debug.tar.gz")) << package.attachment.toStdString();
    EXPECT_EQ(Bytes(package.attachment), Bytes(root_.logDir() + "/debug.tar.gz"));
    privateFolder = QFileInfo(package.attachment).path();
    EXPECT_FALSE(privateFolder.startsWith(root_.path())) << privateFolder.toStdString();
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(privateFolder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << (st.st_mode & 07777);
    const LogPackage copy = package;
    EXPECT_EQ(copy.attachment, package.attachment);
  }
  EXPECT_FALSE(QFileInfo::exists(privateFolder)) << "the private folder outlived its package";
}

TEST_F(LogPackageTest, FolderNamedByConfigposHoldsThePackage) {
  const QString work = root_.path() + "/work";
  root_.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s",
           QDir::current().relativeFilePath(work).toLocal8Bit().constData());
  WriteLogs(work);
  EXPECT_EQ(MakeLogPackage().result, LOGPACK_OK);
  EXPECT_EQ(ArchiveList(work + "/debug.tar.gz").size(), 3);
  EXPECT_FALSE(QFile::exists(root_.logDir() + "/debug.tar.gz"));
}

TEST_F(LogPackageTest, FailuresAreReportedNotTakenForAPackage) {
  EXPECT_EQ(MakeLogPackage().result, LOGPACK_NO_LOG_FOLDER);  // no log folder yet

  WriteLogs(root_.logDir());
  const QString bin = root_.path() + "/bin";
  QDir().mkpath(bin);
  tessaly::test::ScopedEnvironment path({{"PATH", QFile::encodeName(bin)}});
  // A tar that fails without making the archive.
  root_.writeFile("bin/tar", "#!/bin/sh\necho 'tar: cannot write' >&2\nexit 2\n");
  QFile::setPermissions(bin + "/tar", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(MakeLogPackage().result, LOGPACK_NO_ARCHIVE);
  EXPECT_FALSE(QFile::exists(root_.logDir() + "/debug.tar.gz"));
  // A tar that reports success but makes nothing.
  root_.writeFile("bin/tar", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(MakeLogPackage().result, LOGPACK_NO_ARCHIVE);
  // No tar at all.
  QFile::remove(bin + "/tar");
  EXPECT_EQ(MakeLogPackage().result, LOGPACK_NOT_STARTED);
}

// The working folder that configpos.dat names, shared by its group (root's,
// 2775), holds the logs; another member places a link there to a file of
// root's own (0600 in a folder of 0700) at the archive's name while tar runs,
// or at a log's name before the pack. Root's pack neither writes that file
// nor reads it into the archive, and leaves the member's link as it is.
TEST_F(LogPackageTest, NoLinkAnotherMemberPlacesInTheLogFolderIsWrittenOrRead) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another member's link needs root");
  constexpr uid_t kMember = 4421;
  constexpr gid_t kGroup = 4420;
  struct Case {
    const char* what;
    const char* at;  // the link's name in the log folder
    bool inTheGap;   // made while tar runs, else before the pack
  };
  const std::vector<Case> cases = {
      {"a link at the archive's name, made while tar runs", "debug.tar.gz", true},
      {"a link at a log's name, made before the pack", "debug_pub.txt", false},
  };
  const QByteArray secret = "root's own file\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root;
    tessaly::test::SharedWorkingFolder scene;
    ASSERT_TRUE(scene.make(root, kGroup, secret));
    const QString work = scene.work, victim = scene.rootsFile;
    WriteLogs(work);
    const QString link = work + "/" + c.at;
    // The member's move: in the gap while tar runs, or before the pack.
    tessaly::test::LinkInTheGap member(link, victim, kMember);
    ASSERT_TRUE(c.inTheGap ? member.whenTarPacks() : member.now());

    const LogPackage package = MakeLogPackage();
    EXPECT_EQ(Bytes(victim), secret) << "root's file was written";
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(victim).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the member's link was replaced";
    EXPECT_EQ(st.st_uid, kMember);
    ASSERT_EQ(package.result, LOGPACK_OK);
    QStringList packed;
    for (const QString& name : ArchiveList(package.attachment)) {
      packed << name;
      EXPECT_NE(ArchiveMember(package.attachment, name), secret) << name.toStdString() << " holds root's file";
    }
    QStringList expected = kLogs;
    if (!c.inTheGap) expected.removeAll(c.at);
    EXPECT_EQ(packed, expected);
  }
}

}  // namespace
