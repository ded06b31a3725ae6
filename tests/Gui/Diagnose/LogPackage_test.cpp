// The package of the debug logs, read back with the archive library: what it
// holds, where the mail's copy lies, that no program is started to make it,
// and what another user placed in a log folder others may write (the
// working folder that configpos.dat names) before the pack or while it is
// made.

#include "Gui/Diagnose/LogPackage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "support/ArchiveRead.h"
#include "support/CiSkip.h"
#include "support/LinkInTheGap.h"
#include "support/ScopedEnvironment.h"
#include "support/TempAppRoot.h"
#include "support/ThreadAsOrdinaryUser.h"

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
  // The names an archive holds, in order; none where it cannot be read whole.
  static QStringList ArchiveList(const QString& archive) {
    const tessaly::test::ArchiveContents contents = tessaly::test::readArchive(archive);
    EXPECT_TRUE(contents.ok) << archive.toStdString() << ": " << contents.error.toStdString();
    EXPECT_EQ(contents.filter, "gzip") << archive.toStdString();
    return contents.names();
  }
  static QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  TempAppRoot root_;
  QByteArray savedConfig_;
};

// The three logs in their order, in the mail's package only: a folder of
// the process's own (the user's, 0700, outside the log folder), removed
// with the package's last copy. None is left beside the logs (an earlier
// run's goes). The current folder stays.
TEST_F(LogPackageTest, PacksTheThreeLogsForTheMailInAFolderOfItsOwnAndLeavesNoPackageBesideThem) {
  WriteLogs(root_.logDir());
  // A log bigger than one read, with every byte value.
  QByteArray big;
  for (int i = 0; i < 200000; ++i) big.append(static_cast<char>(i * 7 + i / 256));
  root_.writeFile("log/debug_com.txt", big);
  root_.writeFile("log/debug.tar.gz", "stale");
  const QString cwd = QDir::currentPath();
  QString privateFolder;
  {
    const LogPackage package = MakeLogPackage();
    EXPECT_EQ(package.result, LOGPACK_OK);
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_EQ(QString::fromLocal8Bit(g_gui_szLogPath), root_.logDir());
    EXPECT_FALSE(QFileInfo::exists(root_.logDir() + "/debug.tar.gz")) << "a package beside the logs";
    EXPECT_EQ(ArchiveList(package.attachment), kLogs);
    EXPECT_TRUE(package.leftOut.empty());
    EXPECT_EQ(package.failure, LogPackFailure::None);
    const tessaly::test::ArchiveContents contents = tessaly::test::readArchive(package.attachment);
    EXPECT_EQ(contents.member("debug_pub.txt"), "debug_pub.txt line\n");
    EXPECT_EQ(contents.member("debug_com.txt"), big);
    // The GUI's log takes the pack's own lines meanwhile.
    EXPECT_FALSE(contents.member("debug_gui.txt").isEmpty());
    ASSERT_TRUE(package.attachment.endsWith("/debug.tar.gz")) << package.attachment.toStdString();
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

TEST_F(LogPackageTest, TheLogsOfTheFolderNamedByConfigposArePacked) {
  const QString work = root_.path() + "/work";
  root_.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s",
           QDir::current().relativeFilePath(work).toLocal8Bit().constData());
  WriteLogs(work);
  root_.writeFile("work/debug_pub.txt", "the working folder's log\n");
  const LogPackage package = MakeLogPackage();
  EXPECT_EQ(package.result, LOGPACK_OK);
  EXPECT_EQ(ArchiveList(package.attachment), kLogs);
  EXPECT_EQ(tessaly::test::readArchive(package.attachment).member("debug_pub.txt"), "the working folder's log\n");
  EXPECT_FALSE(QFile::exists(work + "/debug.tar.gz"));
  EXPECT_FALSE(QFile::exists(root_.logDir() + "/debug.tar.gz"));
}

// A log that cannot be packed, refused at its opening or failing when it is
// read, is left out and named with why; the others are packed whole, and
// the package is made. Each way a log can be lost, alone and together.
TEST_F(LogPackageTest, ALogThatCannotBePackedIsNamedAndTheOthersArePacked) {
  // The kernel opens this one but answers its first read with an error.
  const char kFailsReading[] = "/sys/class/net/lo/speed";
  {
    QFile reading(kFailsReading);
    char byte = 0;
    if (!reading.open(QIODevice::ReadOnly) || ::read(reading.handle(), &byte, 1) >= 0)
      TESSALY_SKIP_OUTSIDE_CI(kFailsReading << " gives no read error here");
  }
  // The pack runs with file modes holding for it, as for an ordinary user.
  tessaly::test::ThreadAsOrdinaryUser ordinary;
  ASSERT_TRUE(ordinary.ok()) << "file modes cannot be made to hold for this thread";
  const QString logs = root_.logDir();
  const auto unreadable = [&](const QString& name) {
    return ::chmod(QFile::encodeName(logs + "/" + name).constData(), 0) == 0;
  };
  const auto failsReading = [&](const QString& name) {
    return QFile::remove(logs + "/" + name) && QFile::link(kFailsReading, logs + "/" + name);
  };
  const auto fifo = [&](const QString& name) {
    return QFile::remove(logs + "/" + name) && ::mkfifo(QFile::encodeName(logs + "/" + name).constData(), 0644) == 0;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<QString, std::function<bool(const QString&)>>> lost;
  };
  const std::vector<Case> cases = {
      {"refused at its opening (mode 000)", {{"debug_gui.txt", unreadable}}},
      {"failing when read", {{"debug_pub.txt", failsReading}}},
      {"no regular file", {{"debug_com.txt", fifo}}},
      {"one at its opening, one when read", {{"debug_pub.txt", failsReading}, {"debug_gui.txt", unreadable}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLogs(logs);
    QStringList kept = kLogs, named;
    for (const auto& [name, plant] : c.lost) {
      ASSERT_TRUE(plant(name)) << name.toStdString();
      kept.removeAll(name);
      named << logs + "/" + name;
    }
    const LogPackage package = MakeLogPackage();
    EXPECT_EQ(package.result, LOGPACK_OK);
    EXPECT_EQ(package.failure, LogPackFailure::LogNotRead);
    EXPECT_EQ(package.failedAt, named.join(", "));
    ASSERT_EQ(package.leftOut.size(), static_cast<size_t>(named.size()));
    for (size_t i = 0; i < package.leftOut.size(); ++i) {
      EXPECT_EQ(package.leftOut[i].path, named[static_cast<int>(i)]);
      EXPECT_FALSE(package.leftOut[i].why.isEmpty());
    }
    const tessaly::test::ArchiveContents contents = tessaly::test::readArchive(package.attachment);
    ASSERT_TRUE(contents.ok) << contents.error.toStdString();
    EXPECT_EQ(contents.names(), kept);
    for (const QString& name : kept) {
      if (name != "debug_gui.txt") {
        EXPECT_EQ(contents.member(name), name.toLatin1() + " line\n");
      }
    }
    EXPECT_FALSE(QFileInfo::exists(logs + "/debug.tar.gz"));
    for (const auto& entry : c.lost) QFile::remove(logs + "/" + entry.first);
  }
}

TEST_F(LogPackageTest, FailuresAreReportedNotTakenForAPackage) {
  EXPECT_EQ(MakeLogPackage().result, LOGPACK_NO_LOG_FOLDER);  // no log folder yet
  WriteLogs(root_.logDir());
  // No folder of the process's own can be made (the runtime and temporary
  // folders are ones anyone may write and replace in): no archive, neither
  // for the mail nor beside the logs.
  QTemporaryDir anyones;
  ASSERT_EQ(::chmod(QFile::encodeName(anyones.path()).constData(), 0777), 0);
  tessaly::test::ScopedEnvironment nowhere(
      {{"XDG_RUNTIME_DIR", QFile::encodeName(anyones.path())}, {"TMPDIR", QFile::encodeName(anyones.path())}});
  const LogPackage none = MakeLogPackage();
  EXPECT_EQ(none.result, LOGPACK_NO_ARCHIVE);
  EXPECT_TRUE(none.attachment.isEmpty()) << none.attachment.toStdString();
  EXPECT_FALSE(QFile::exists(root_.logDir() + "/debug.tar.gz"));
  EXPECT_TRUE(QDir(anyones.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// The package is made in the process: an archiver or a compressor first on
// PATH (another user's, were the service root) is never started, whatever
// the archive needs.
TEST_F(LogPackageTest, NoProgramIsStartedToMakeThePackage) {
  WriteLogs(root_.logDir());
  const QString bin = root_.path() + "/bin";
  QDir().mkpath(bin);
  for (const char* program : {"tar", "gzip", "pigz", "bsdtar", "sh", "env"}) {
    root_.writeFile(QString("bin/") + program,
                    QString("#!/bin/sh\necho %1 >> '%2/started'\nexit 0\n").arg(program, bin).toLocal8Bit());
    QFile::setPermissions(bin + "/" + program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  tessaly::test::ScopedEnvironment path({{"PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH")}});
  const LogPackage package = MakeLogPackage();
  ASSERT_EQ(package.result, LOGPACK_OK);
  EXPECT_EQ(ArchiveList(package.attachment), kLogs);
  EXPECT_FALSE(QFile::exists(bin + "/started")) << root_.readFile("bin/started").toStdString();
}

// The working folder that configpos.dat names, shared by its group (root's,
// 2775), holds the logs; another member places a link there to a file of
// root's own (0600 in a folder of 0700) at the name of an earlier run's
// package while the pack removes it, or at a log's name before the pack.
// Root's pack neither writes that file nor reads it into the archive, and
// leaves the member's link as it is.
TEST_F(LogPackageTest, NoLinkAnotherMemberPlacesInTheLogFolderIsWrittenOrRead) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another member's link needs root");
  constexpr uid_t kMember = 4421;
  constexpr gid_t kGroup = 4420;
  struct Case {
    const char* what;
    const char* at;  // the link's name in the log folder
    bool inTheGap;   // made while the package is made, else before
  };
  const std::vector<Case> cases = {
      {"a link at an earlier package's name, made while the pack removes it", "debug.tar.gz", true},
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
    root.writeFile(QDir(root.path()).relativeFilePath(work) + "/debug.tar.gz", "an earlier run's package");
    const QString link = work + "/" + c.at;
    // The member's move: in the gap while the package is made, or before it.
    tessaly::test::LinkInTheGap member(link, victim, kMember);
    ASSERT_TRUE(c.inTheGap ? member.whenTheGateReachesIt() : member.now());

    const LogPackage package = MakeLogPackage();
    if (c.inTheGap) {
      EXPECT_TRUE(member.made()) << "the gate never stood between a look and a use of the name";
    }
    EXPECT_EQ(Bytes(victim), secret) << "root's file was written";
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(victim).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the member's link was replaced";
    EXPECT_EQ(st.st_uid, kMember);
    ASSERT_EQ(package.result, LOGPACK_OK);
    const tessaly::test::ArchiveContents contents = tessaly::test::readArchive(package.attachment);
    QStringList packed;
    for (const auto& [name, bytes] : contents.members) {
      packed << name;
      EXPECT_NE(bytes, secret) << name.toStdString() << " holds root's file";
    }
    QStringList expected = kLogs;
    if (!c.inTheGap) expected.removeAll(c.at);
    EXPECT_EQ(packed, expected);
  }
}

}  // namespace
