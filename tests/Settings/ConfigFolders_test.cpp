// Application and configuration folders, the start-up settings load and its
// version check.

#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTextCodec>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Com/DeviceGlobals.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Pub/ConnectPool.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsHooks.h"
#include "Base/DebugLog.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsFile.h"
#include "Settings/SingleKeySettings.h"
#include "support/CiSkip.h"
#include "support/FileModesBindRoot.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/SmallDisk.h"
#include "support/ThreadAsOrdinaryUser.h"
#include "support/SocketFile.h"
#include "support/StartUpSteps.h"
#include "support/NoWait.h"
#include "support/QuitWhileTheBoxIsUp.h"
#include "support/ScopedEnvironment.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::ModalCloser;
using tessaly::test::TempAppRoot;

namespace {

QString DriverVersion() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

QByteArray SettingsText(const QString& version, int debugLevel = 6) {
  return QString("[COMMON]\nversion=%1\ndebuglevel=%2\nmanufacture=3\n[LANGUAGE]\nLangtype=2\n2=ENG\n")
      .arg(version)
      .arg(debugLevel)
      .toUtf8();
}

// The shipped texts with 476 in words of the test's own, so that a text
// read tells this file from the copy built into the program.
const QByteArray& Lang() {
  static const QByteArray lang = tessaly::test::langWithEnglish(tessaly::test::shippedLang(), 476, "already running");
  return lang;
}

// Every file below folder with its bytes; the debug logs, which a folder
// named by configpos.dat also receives, are left out.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (it.fileName().startsWith("debug_")) continue;
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    files.insert(QDir(folder).relativeFilePath(path), f.readAll());
  }
  return files;
}

class ConfigFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    savedConfig_ = g_szConfigPath;
    language_.use("ENG");
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
      delete *box;
      *box = nullptr;
    }
  }
  // configpos.dat line that names folder relative to the current folder, as
  // the lookup takes only relative names.
  void NameWorkingFolder(const QString& folder) {
    root_.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(folder).toLocal8Bit() + "\n");
  }
  // A working folder share/work that another user's link stands for (the
  // folder itself is share/real, holding workingSettings), in a share
  // anyone may write, named by configpos.dat: the start refuses it.
  QString NameAWorkingFolderBehindAnotherUsersLink(const QByteArray& workingSettings) {
    constexpr uid_t kOther = 4506;
    const QString share = root_.path() + "/share", work = share + "/work";
    root_.writeFile("Config/lang.dat", Lang());
    root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 0));
    root_.writeFile("share/real/serverconfig.dat", workingSettings);
    root_.writeFile("share/real/lang.dat", Lang());
    EXPECT_TRUE(QFile::link("real", work));
    EXPECT_EQ(::lchown(QFile::encodeName(work).constData(), kOther, kOther), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(share).constData(), 0777), 0);
    NameWorkingFolder(work);
    return work;
  }
  QString Shipped() const { return root_.configDir(); }

  TempAppRoot root_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
};

TEST_F(ConfigFoldersTest, RootIsTheExecutablesFolderAndTheLocaleCodecTheSystemOne) {
  GetAppRootDir();
  EXPECT_EQ(QString::fromLocal8Bit(g_szRootDir), QCoreApplication::applicationDirPath());
  EXPECT_EQ(QTextCodec::codecForLocale(), tessaly::settings::systemCodec());
}

TEST_F(ConfigFoldersTest, WithoutConfigposTheShippedFolderIsUsedAndNothingCopied) {
  root_.writeFile("Config/serverconfig.dat", "[COMMON]\nportable=1\n");
  root_.writeFile("Config/lang.dat", Lang());
  const auto before = Snapshot(Shipped());
  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(QString::fromLocal8Bit(g_szConfigPath), Shipped());
  EXPECT_EQ(g_gui_nCfgWay, 3);
  EXPECT_EQ(g_nPortableRun, 1);
  EXPECT_EQ(Snapshot(Shipped()), before);
}

TEST_F(ConfigFoldersTest, ConfigposFolderWithoutSettingsGetsTheShippedTree) {
  root_.writeFile("Config/serverconfig.dat", SettingsText("1"));
  root_.writeFile("Config/lang.dat", Lang());
  root_.writeFile("Config/sub/deep.dat", "deep");
  const QString work = root_.path() + "/work";
  root_.writeFile("work/lang.dat", "old");
  root_.writeFile("work/mine.txt", "keep me");
  NameWorkingFolder(work);

  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(g_gui_nCfgWay, 1);
  EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(g_szConfigPath)).canonicalFilePath(), QFileInfo(work).canonicalFilePath());
  EXPECT_EQ(root_.readFile("work/serverconfig.dat"), SettingsText("1"));
  EXPECT_EQ(root_.readFile("work/lang.dat"), Lang());  // replaced
  EXPECT_EQ(root_.readFile("work/sub/deep.dat"), "deep");
  EXPECT_EQ(root_.readFile("work/mine.txt"), "keep me");  // other files stay
}

TEST_F(ConfigFoldersTest, ConfigposVariants) {
  struct Case {
    const char* name;
    QByteArray line;  // empty: the test makes the line
    int result;
    bool shipped;     // g_szConfigPath is the shipped folder
  };
  root_.writeFile("Config/serverconfig.dat", SettingsText("1"));
  const QString rel = QDir::current().relativeFilePath(root_.path() + "/missing/parent/work");
  const QString longName = QDir::current().relativeFilePath(root_.path() + "/" + QString(300, 'x'));
  const Case cases[] = {
      {"absolute path ignored", (root_.path() + "/abs").toLocal8Bit(), 0, true},
      {"two characters ignored", "ab", 0, true},
      // A folder that cannot be made, or a name too long for the folder
      // global, is no folder: the shipped one is used, as for an unusable line.
      {"parent missing: the shipped folder", rel.toLocal8Bit(), 0, true},
      {"name longer than the folder global: the shipped folder", longName.toLocal8Bit(), 0, true},
      {"over-long line: the shipped folder", QByteArray(5000, 'q'), 0, true},
      {"a plain file: the shipped folder", QDir::current().relativeFilePath(root_.path() + "/plain").toLocal8Bit(), 0,
       true},
      {"an existing folder: used", QDir::current().relativeFilePath(root_.path() + "/usable").toLocal8Bit(), 0, false},
  };
  root_.writeFile("plain", "not a folder");
  QDir().mkpath(root_.path() + "/usable");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("Config/configpos.dat", c.line + "\n");
    g_szConfigPath[0] = 'Z';
    g_szConfigPath[1] = 0;
    EXPECT_EQ(SetConfigDirPath(), c.result);
    if (c.result != 0) {
      EXPECT_STREQ(g_szConfigPath, "");
    } else if (c.shipped) {
      EXPECT_EQ(QString::fromLocal8Bit(g_szConfigPath), Shipped());
      EXPECT_EQ(g_gui_nCfgWay, 3);
    } else {
      EXPECT_EQ(QString::fromLocal8Bit(g_szConfigPath), QString::fromLocal8Bit(c.line));
      EXPECT_EQ(root_.readFile("usable/serverconfig.dat"), SettingsText("1"));
    }
    EXPECT_FALSE(QFileInfo::exists(root_.path() + "/missing"));
    EXPECT_EQ(root_.readFile("plain"), "not a folder");
  }
}

// A configpos.dat that is no file (a pipe, whose open would wait for a
// writer, or a folder) is not read: the shipped folder is used, and the
// start names the refused file once.
TEST_F(ConfigFoldersTest, AConfigposThatIsNoFileIsNamedOnceAndTheShippedFolderUsed) {
  struct Case {
    const char* what;
    std::function<bool(const QString&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }},
      {"a directory", [](const QString& p) { return QDir().mkdir(p); }},
  };
  root_.writeFile("Config/serverconfig.dat", SettingsText("1"));
  root_.writeFile("Config/lang.dat", Lang());
  const QString pos = root_.configDir() + "/configpos.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(pos));
    bool returned = false;
    const int result = tessaly::test::callWithoutWaiting<int>({pos}, [] { return SetConfigDirPath(); }, returned);
    ASSERT_TRUE(returned) << "the look-up waited";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(QString::fromLocal8Bit(g_szConfigPath), Shipped());
    EXPECT_EQ(g_gui_nCfgWay, 3);
    FlushDebugFile();
    EXPECT_EQ(QString::fromLocal8Bit(root_.readFile("log/debug_gui.txt"))
                  .count(QString("%1 is %2, not read").arg(pos, c.what)),
              1);
    QFile::remove(pos);
    QDir().rmdir(pos);
  }
}

TEST_F(ConfigFoldersTest, ShippedFolderWithoutSettingsIsNotEmptiedByCopyingOntoItself) {
  root_.writeFile("Config/lang.dat", Lang());
  root_.writeFile("Config/sub/a.dat", "a");
  const auto before = Snapshot(Shipped());
  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(Snapshot(Shipped()), before);
}

TEST_F(ConfigFoldersTest, CopyOntoItselfUnderAnotherSpellingKeepsEverything) {
  root_.writeFile("Config/a.dat", "a");
  root_.writeFile("Config/sub/b.dat", "b");
  QFile::link(Shipped(), root_.path() + "/link");
  const auto before = Snapshot(Shipped());
  for (const QString& other : {Shipped(), Shipped() + "/./", root_.path() + "/link", root_.path() + "/Config/sub/.."}) {
    SCOPED_TRACE(other.toStdString());
    EXPECT_TRUE(qCopyDirectory(QDir(Shipped()), QDir(other), true));
    EXPECT_EQ(Snapshot(Shipped()), before);
  }
}

TEST_F(ConfigFoldersTest, CopyIntoOwnSubfolderDoesNotRecurse) {
  root_.writeFile("Config/a.dat", "a");
  root_.writeFile("Config/sub/b.dat", "b");
  EXPECT_TRUE(qCopyDirectory(QDir(Shipped()), QDir(Shipped() + "/inner"), true));
  EXPECT_EQ(root_.readFile("Config/inner/a.dat"), "a");
  EXPECT_EQ(root_.readFile("Config/inner/sub/b.dat"), "b");
  EXPECT_FALSE(QFileInfo::exists(Shipped() + "/inner/inner"));
}

TEST_F(ConfigFoldersTest, CopyWithoutOverwriteFailsOnAnExistingFile) {
  root_.writeFile("Config/a.dat", "new");
  root_.writeFile("Config/b.dat", "b");
  root_.writeFile("t/a.dat", "old");
  EXPECT_FALSE(qCopyDirectory(QDir(Shipped()), QDir(root_.path() + "/t"), false));
  EXPECT_EQ(root_.readFile("t/a.dat"), "old");
  EXPECT_TRUE(qCopyDirectory(QDir(Shipped()), QDir(root_.path() + "/t"), true));
  EXPECT_EQ(root_.readFile("t/a.dat"), "new");
  EXPECT_EQ(root_.readFile("t/b.dat"), "b");
}

// One name that cannot be copied (a file the gate will not replace, a
// folder whose place a file takes, an existing file without overwrite)
// keeps none of the others from the target: each is copied, and the copy
// says that not all were.
TEST_F(ConfigFoldersTest, ANameThatCannotBeCopiedKeepsNoOtherFromTheTarget) {
  struct Damage {
    const char* what;
    bool overwrite;
    std::function<void(const QString& target)> place;
  };
  const Damage damages[] = {
      // Another user's (the saver's own with a second name is replaced;
      // a user's test makes it read-only instead, which no replace takes).
      {"another user's file with a second name in a folder everyone writes", true,
       [](const QString& target) {
         const QByteArray file = QFile::encodeName(target + "/b.dat");
         ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0777), 0);
         ASSERT_EQ(link(file.constData(), QFile::encodeName(target + "/second name").constData()), 0);
         ASSERT_EQ(geteuid() == 0 ? lchown(file.constData(), 4431, 4431) : chmod(file.constData(), 0444), 0);
       }},
      {"a file where the source has a folder", true,
       [](const QString& target) {
         QFile sub(target + "/b-sub");
         ASSERT_TRUE(sub.open(QIODevice::WriteOnly));
         sub.write("old");
       }},
      {"an existing file without overwrite", false, [](const QString&) {}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    QTemporaryDir work;
    const QString source = work.path() + "/source", target = work.path() + "/target";
    for (const char* name : {"a.dat", "b.dat", "c.dat", "b-sub/d.dat", "z-sub/e.dat"}) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(source + "/" + name).path()));
      QFile file(source + "/" + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray("new ") + name);
    }
    ASSERT_TRUE(QDir().mkpath(target));
    QFile old(target + "/b.dat");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    d.place(target);
    EXPECT_FALSE(qCopyDirectory(QDir(source), QDir(target), d.overwrite)) << "the copy said every file was copied";
    for (const char* name : {"a.dat", "c.dat", "z-sub/e.dat"}) {
      QFile copied(target + "/" + name);
      EXPECT_TRUE(copied.open(QIODevice::ReadOnly)) << name << " was not copied";
      EXPECT_EQ(copied.readAll(), QByteArray("new ") + name);
    }
  }
}

// A copy over a folder whose names hold other things: a pipe in the source
// is no file to copy; in the target, a pipe is left as it is, a link's file
// takes the copy (the link kept), and the other files are copied. Nothing
// waits.
TEST_F(ConfigFoldersTest, ACopyCopiesAndReplacesOnlyFilesAndLinks) {
  root_.writeFile("Config/a.dat", "a");
  root_.writeFile("Config/b.dat", "b");
  root_.writeFile("Config/c.dat", "c");
  ASSERT_EQ(mkfifo(QFile::encodeName(Shipped() + "/0-pipe.dat").constData(), 0644), 0);
  const QString target = root_.path() + "/t";
  root_.writeFile("t/elsewhere.dat", "kept");
  ASSERT_EQ(mkfifo(QFile::encodeName(target + "/a.dat").constData(), 0644), 0);
  ASSERT_TRUE(QFile::link("elsewhere.dat", target + "/b.dat"));
  bool returned = false;
  const bool copied = tessaly::test::callWithoutWaiting<bool>(
      {Shipped() + "/0-pipe.dat", target + "/a.dat"},
      [&] { return qCopyDirectory(QDir(Shipped()), QDir(target), true); }, returned);
  ASSERT_TRUE(returned) << "the copy waited";
  EXPECT_TRUE(copied);
  struct stat st;
  ASSERT_EQ(lstat(QFile::encodeName(target + "/a.dat").constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(QFileInfo(target + "/b.dat").isSymLink());
  EXPECT_EQ(root_.readFile("t/elsewhere.dat"), "b");
  EXPECT_EQ(root_.readFile("t/c.dat"), "c");
  EXPECT_FALSE(QFileInfo::exists(target + "/0-pipe.dat"));
}

TEST_F(ConfigFoldersTest, SharedFolderPermissionsNeverIncludeOthers) {
  root_.writeFile("shared/a.dat", "a");
  QDir(root_.path()).mkpath("shared/sub");
  QFile::setPermissions(root_.path() + "/shared/a.dat", QFile::ReadOwner | QFile::ReadGroup);
  EXPECT_EQ(SetFilesPermission(QDir(root_.path() + "/shared")), 0);
  for (const QString& entry : {QString("a.dat"), QString("sub")}) {
    const auto p = QFile::permissions(root_.path() + "/shared/" + entry);
    EXPECT_TRUE(p & QFile::WriteGroup) << entry.toStdString();
    EXPECT_FALSE(p & QFile::WriteOther) << entry.toStdString();
  }
  EXPECT_EQ(SetFilesPermission(QDir(root_.path() + "/nowhere")), -1);
}

// What another member placed in the shared folder keeps its mode, and so does
// whatever it leads to: the folder's group gains write on the service's own
// files only.
TEST_F(ConfigFoldersTest, SharedFolderPermissionsNeverReachThroughALink) {
  const auto modeOf = [](const QString& path) {
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : ~0u;
  };
  root_.writeFile("theirs/file.dat", "theirs");
  root_.writeFile("shared/a.dat", "a");
  QDir(root_.path()).mkpath("theirs/folder");
  const QString theirs = root_.path() + "/theirs";
  ASSERT_EQ(chmod(QFile::encodeName(theirs + "/file.dat").constData(), 0444), 0);
  ASSERT_EQ(chmod(QFile::encodeName(theirs + "/folder").constData(), 0555), 0);
  const QString shared = root_.path() + "/shared";
  ASSERT_TRUE(QFile::link(theirs + "/file.dat", shared + "/lang.dat"));
  ASSERT_TRUE(QFile::link(theirs + "/folder", shared + "/default"));
  ASSERT_EQ(mkfifo(QFile::encodeName(shared + "/pipe.dat").constData(), 0600), 0);
  ASSERT_EQ(chmod(QFile::encodeName(shared + "/a.dat").constData(), 0444), 0);

  EXPECT_EQ(SetFilesPermission(QDir(shared)), 0);
  EXPECT_EQ(modeOf(theirs + "/file.dat"), 0444u);
  EXPECT_EQ(modeOf(theirs + "/folder"), 0555u);
  EXPECT_EQ(modeOf(shared + "/pipe.dat"), 0600u);
  EXPECT_EQ(modeOf(shared + "/a.dat"), 0664u);
}

TEST_F(ConfigFoldersTest, CreateConfigFileWritesTheDefaultOnlyWhenMissing) {
  CreateConfigFile();
  const QByteArray path = (Shipped() + "/serverconfig.dat").toLocal8Bit();
  EXPECT_EQ(GetConfigString("COMMON/version", path.constData()), DriverVersion());
  root_.writeFile("Config/serverconfig.dat", "[COMMON]\nversion=mine\n");
  CreateConfigFile();
  EXPECT_EQ(root_.readFile("Config/serverconfig.dat"), "[COMMON]\nversion=mine\n");
}

// Makes root's settings folder for a start: the shipped one, or with
// configpos a working folder it names (the shipped folder then holds good
// settings of this version). The folder that the start will use.
QString StartFolder(const TempAppRoot& root, bool configpos) {
  root.writeFile("Config/lang.dat", Lang());
  const QString work = configpos ? root.path() + "/work" : root.configDir();
  if (configpos) {
    root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
    root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 5));
    root.writeFile("work/lang.dat", Lang());
  }
  QDir().mkpath(work);
  return work;
}

// Whatever holds the settings file's name that the settings reader cannot
// take (a link to nothing, to itself, to a folder or a device; a pipe, a
// socket, a folder; an empty file) is set aside under a name of its own, as
// it is, and a fresh settings file takes its place: the start goes on with
// the defaults and says so once, in the shipped folder and in a working
// folder alike. Never the version box.
TEST_F(ConfigFoldersTest, WhateverTheSettingsFileIsThatCannotBeReadIsSetAsideAndTheStartGoesOn) {
  struct Case {
    const char* what;
    std::function<bool(const QString& path)> make;
    mode_t kept;  // what is kept aside
  };
  const std::vector<Case> cases = {
      {"a link to nothing", [](const QString& p) { return QFile::link(p + ".gone", p); }, S_IFLNK},
      {"a link to itself", [](const QString& p) { return symlink("serverconfig.dat", QFile::encodeName(p).constData()) == 0; },
       S_IFLNK},
      {"a link to a folder", [](const QString& p) { return QDir().mkdir(p + ".d") && QFile::link(p + ".d", p); }, S_IFLNK},
      {"a link to a device", [](const QString& p) { return QFile::link("/dev/null", p); }, S_IFLNK},
      {"a FIFO", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, S_IFIFO},
      {"a socket", tessaly::test::makeSocketFile, S_IFSOCK},
      {"a folder", [](const QString& p) { return QDir().mkdir(p); }, S_IFDIR},
      {"an empty file", [](const QString& p) { QFile f(p); return f.open(QIODevice::WriteOnly); }, S_IFREG},
  };
  for (bool configpos : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(configpos ? "configpos folder, " : "shipped folder, ") + c.what);
      TempAppRoot root;
      const QString work = StartFolder(root, configpos);
      const QString path = work + "/serverconfig.dat";
      ASSERT_TRUE(c.make(path));
      ModalCloser closer;
      EXPECT_EQ(CreateConfigFile(), 0);
      ASSERT_EQ(SetConfigDirPath(), 0);
      EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(g_szConfigPath)).canonicalFilePath(), QFileInfo(work).canonicalFilePath());
      EXPECT_EQ(ReadCfgValue(), 0);
      EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
      EXPECT_EQ(GetConfigString("COMMON/version", path.toLocal8Bit().constData()), DriverVersion());
      const QStringList kept =
          QDir(work).entryList({"serverconfig.dat.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
      ASSERT_EQ(kept.size(), 1) << QDir(work).entryList(QDir::AllEntries | QDir::System).join(" ").toStdString();
      struct stat st;
      ASSERT_EQ(lstat(QFile::encodeName(work + "/" + kept.first()).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.kept);
      ASSERT_EQ(closer.count(), 1);
      EXPECT_TRUE(closer.texts[0].startsWith(GetLocalStr(881))) << closer.texts[0].toStdString();
      EXPECT_TRUE(closer.texts[0].endsWith("/" + kept.first())) << closer.texts[0].toStdString();
    }
  }
}

// A working serverconfig.dat whose version cannot be read (empty, binary, all
// zeros) would stop every start with the version box (shipped folder) or be
// deleted by the refresh (a configpos.dat folder). It is kept under another
// name, a fresh copy takes its place, a log line and a box say so, and
// start-up runs.
TEST_F(ConfigFoldersTest, UnreadableWorkingSettingsAreKeptAsideAndReplaced) {
  QByteArray binary;
  for (int i = 0; i < 3000; ++i) binary.append(static_cast<char>((i * 37 + 11) & 0xFF));
  const QByteArray contents[] = {QByteArray(), binary, QByteArray(4096, '\0')};
  for (bool configpos : {false, true}) {
    for (const QByteArray& damaged : contents) {
      SCOPED_TRACE(std::string(configpos ? "configpos folder, " : "shipped folder, ") +
                   std::to_string(damaged.size()) + " bytes");
      TempAppRoot root;
      const QString work = StartFolder(root, configpos);
      QFile file(work + "/serverconfig.dat");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(damaged);
      file.close();

      ModalCloser closer;
      EXPECT_EQ(CreateConfigFile(), 0);
      ASSERT_EQ(SetConfigDirPath(), 0);
      EXPECT_EQ(ReadCfgValue(), 0);
      EXPECT_EQ(GetConfigString("COMMON/version", (work + "/serverconfig.dat").toLocal8Bit().constData()),
                DriverVersion());
      const QStringList kept = QDir(work).entryList({"serverconfig.dat.unreadable-*"}, QDir::Files);
      ASSERT_EQ(kept.size(), 1) << QDir(work).entryList().join(" ").toStdString();
      ASSERT_EQ(closer.count(), 1);
      EXPECT_TRUE(closer.texts[0].endsWith("/" + kept.first())) << closer.texts[0].toStdString();
      QFile old(work + "/" + kept.first());
      ASSERT_TRUE(old.open(QIODevice::ReadOnly));
      EXPECT_EQ(old.readAll(), damaged);
      FlushDebugFile();
      QFile log(QString::fromLocal8Bit(root.path().toLocal8Bit()) + "/log/debug_gui.txt");
      QByteArray logText;
      if (log.open(QIODevice::ReadOnly)) logText = log.readAll();
      QFile workLog(work + "/debug_gui.txt");
      if (workLog.open(QIODevice::ReadOnly)) logText += workLog.readAll();
      EXPECT_TRUE(logText.contains("has no readable version (empty or damaged): kept as")) << logText.right(500).constData();
    }
  }
  // A readable file of another version in the shipped folder still stops start-up.
  root_.writeFile("Config/serverconfig.dat", SettingsText("0.0.1"));
  EXPECT_EQ(CreateConfigFile(), 0);
  EXPECT_EQ(root_.readFile("Config/serverconfig.dat"), SettingsText("0.0.1"));
  EXPECT_TRUE(QDir(Shipped()).entryList({"serverconfig.dat.unreadable-*"}).isEmpty());
}

// The debug log of a start in root: the application's log folder, and the
// working folder when configpos.dat names one.
QByteArray StartLog(const TempAppRoot& root, const QString& work) {
  FlushDebugFile();
  QByteArray text = root.readFile("log/debug_gui.txt");
  QFile workLog(work + "/debug_gui.txt");
  if (work != root.configDir() && workLog.open(QIODevice::ReadOnly)) text += workLog.readAll();
  return text;
}

// A working settings file set aside while the debug level is not known yet
// (it was to come from that very file): the event is remembered and logged
// once the refreshed file has given the level.
TEST_F(ConfigFoldersTest, AFileSetAsideBeforeTheLevelIsKnownIsLoggedOnceItIs) {
  TempAppRoot root(0);
  root.writeFile("Config/lang.dat", Lang());
  const QString work = root.path() + "/work";
  const QString named = QDir::current().relativeFilePath(work);
  root.writeFile("Config/configpos.dat", named.toLocal8Bit() + "\n");
  root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 5));
  root.writeFile("work/serverconfig.dat", QByteArray(4096, '\0'));
  ModalCloser closer;
  EXPECT_EQ(CreateConfigFile(), 0);
  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(ReadCfgValue(), 0);
  EXPECT_EQ(g_nDebugLevel, 5);
  const QByteArray log = StartLog(root, work);
  // The folder's name as configpos.dat gives it: relative.
  EXPECT_TRUE(log.contains("[KeepUnreadableSettingsFile()]")) << log.right(800).constData();
  EXPECT_TRUE(log.contains((named + "/serverconfig.dat").toLocal8Bit() +
                           " has no readable version (empty or damaged): kept as"))
      << log.right(800).constData();
}

// A settings, text or XML file larger than the limit would hold start-up for
// as long as reading it takes: it is refused like an unreadable one, kept
// aside with a log line written whatever the level, and a shipped copy takes
// its place: the application folder's, or the one built into the program
// where the application folder's is the file refused. A settings file set
// aside is told to the user in a box.
TEST_F(ConfigFoldersTest, FilesTooLargeToReadAreKeptAsideAndTheShippedCopyUsed) {
  // Valid content first, padded past the limit with a comment.
  auto padded = [](const QByteArray& head, const QByteArray& open, const QByteArray& close) {
    return head + open + QByteArray(kMaxConfigFileBytes, 'p') + close;
  };
  struct Case {
    const char* name;
    QByteArray big;      // the working file
    QByteArray shipped;  // the shipped file of that name
  };
  const QByteArray client = "<AutoUpdater><Updater><Version>3.00.00.00</Version></Updater></AutoUpdater>";
  const Case cases[] = {
      {"serverconfig.dat", padded(SettingsText(DriverVersion(), 7), "; ", "\n"), SettingsText(DriverVersion(), 5)},
      {"lang.dat", padded("[STRID_671]\nLANG_ENG=\"Big\"\n", "; ", "\n"), Lang()},
      {"ClientUpdate.xml", padded(client, "<!-- ", " -->"), client},
      {"UnifiedDevice.xml", padded("<Solutions>\n", "<!-- ", " -->\n</Solutions>\n"), "<Solutions>\n</Solutions>\n"},
  };
  for (bool configpos : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(configpos ? "configpos folder, " : "shipped folder, ") + c.name);
      const std::string name = c.name;
      TempAppRoot root(6);
      const QString work = configpos ? root.path() + "/work" : root.configDir();
      root.writeFile("Config/lang.dat", Lang());
      root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 5));
      root.writeFile(QString("Config/") + c.name, c.shipped);
      if (configpos) {
        root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
        QDir().mkpath(work);
        for (const char* file : {"serverconfig.dat", "lang.dat"})
          QFile::copy(root.configDir() + "/" + file, work + "/" + file);
      }
      const QString path = work + "/" + c.name;
      // The log names the folder as configpos.dat gives it.
      const QString logged = (configpos ? QDir::current().relativeFilePath(work) : work) + "/" + c.name;
      QFile::remove(path);
      QFile big(path);
      ASSERT_TRUE(big.open(QIODevice::WriteOnly));
      ASSERT_EQ(big.write(c.big), c.big.size());
      big.close();

      ModalCloser closer;
      tessaly::test::RunStartUpToTheSettingsLoad();

      const QStringList kept = QDir(work).entryList({QString(c.name) + ".unreadable-*"}, QDir::Files);
      ASSERT_EQ(kept.size(), 1) << QDir(work).entryList().join(" ").toStdString();
      EXPECT_EQ(QFileInfo(work + "/" + kept.first()).size(), c.big.size());
      // The user's settings or texts are gone: a box says so once, naming
      // the file kept. Other files are the service's own and are replaced
      // silently.
      if (name == "serverconfig.dat") {
        ASSERT_EQ(closer.count(), 1);
        EXPECT_TRUE(closer.texts[0].endsWith("/" + kept.first())) << closer.texts[0].toStdString();
        EXPECT_EQ(closer.titles[0], "Tessaly");
      } else if (name == "lang.dat") {
        ASSERT_EQ(closer.count(), 1);
        EXPECT_EQ(closer.texts[0],
                  LanguageFileNoticeText(LanguageFileNoticeKind::SetAside, logged,
                                         QFileInfo(logged).path() + "/" + kept.first()));
      } else {
        EXPECT_EQ(closer.count(), 0);
      }
      // What is read now is a copy of the shipped file (the settings file:
      // the fresh default, whose level 0 leaves the log off).
      if (name == "serverconfig.dat") {
        EXPECT_EQ(g_nDebugLevel, configpos ? 5 : 0);
      } else {
        QFile source(configpos ? root.configDir() + "/" + c.name : BuiltInShippedFile(c.name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray expected = source.readAll();
        const QByteArray now = root.readFile(QDir(root.path()).relativeFilePath(path));
        if (name == "ClientUpdate.xml") {
          // The start-up wrote its version into the copy.
          EXPECT_TRUE(now.contains("<Version>3." + DriverVersion().toLatin1())) << now.constData();
        } else {
          EXPECT_EQ(now, expected);
        }
      }
      if (name == "lang.dat") {
        EXPECT_EQ(GetLocalStr(671), "Tessaly");
        EXPECT_NE(GetLocalStr(476), "0");
      }
      EXPECT_LT(QFileInfo(path).size(), kMaxConfigFileBytes);
      const QByteArray log = StartLog(root, work);
      // The settings file's reason is its reader's own.
      const QString reason = name == "serverconfig.dat" ? QString(" bytes: kept as") : " bytes or not a plain file: kept as";
      EXPECT_TRUE(log.contains((logged + " is larger than " + QString::number(kMaxConfigFileBytes) + reason).toLocal8Bit()))
          << log.right(800).constData();
      for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
        delete *box;
        *box = nullptr;
      }
    }
  }
}

QByteArray ShippedFile(const char* name) {
  QFile f(QString(TESSALY_SOURCE_DIR) + "/Config/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// The start-up steps up to the settings load; the boxes they show are
// answered and counted by closer.
void StartUp(ModalCloser& closer) {
  Q_UNUSED(closer);
  tessaly::test::RunStartUpToTheSettingsLoad();
}

// What cannot be read as a file: a pipe (which would hold start-up
// forever), a link to an endless device, or one too large.
enum class Unreadable { Fifo, LinkToZero, TooLarge };

void MakeUnreadable(const QString& path, Unreadable kind) {
  QFile::remove(path);
  const QByteArray name = path.toLocal8Bit();
  switch (kind) {
    case Unreadable::Fifo: ASSERT_EQ(mkfifo(name.constData(), 0644), 0); break;
    case Unreadable::LinkToZero: ASSERT_EQ(symlink("/dev/zero", name.constData()), 0); break;
    case Unreadable::TooLarge: {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_TRUE(f.resize(kMaxConfigFileBytes + 1));
      break;
    }
  }
}

// A text or XML file of the working folder that cannot be read is replaced by
// the copy built into the program, so that the next start, too, shows every
// text: where the working folder is the application folder's own, and where
// it is another folder whose application folder holds a copy refused as well
// (a copy taken from there would be refused again at once). The replacement
// can be written by its owner like every file of the folder, although its
// source, a resource, is read-only (the bits are checked: the suite runs as
// root, which writes a 0444 file all the same).
TEST_F(ConfigFoldersTest, AnUnreadableFileIsReplacedByTheBuiltInCopyWhereNoReadableCopyIsShipped) {
  for (bool separateFolder : {false, true}) {
    for (Unreadable kind : {Unreadable::Fifo, Unreadable::LinkToZero, Unreadable::TooLarge}) {
      for (const char* name : {"lang.dat", "ClientUpdate.xml", "UnifiedDevice.xml"}) {
        SCOPED_TRACE(std::string(separateFolder ? "separate folder, " : "application folder, ") + name + " kind " +
                     std::to_string(static_cast<int>(kind)));
        TempAppRoot root(6);
        for (const char* file : {"lang.dat", "ClientUpdate.xml", "UnifiedDevice.xml"})
          root.writeFile(QString("Config/") + file, ShippedFile(file));
        root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 6));
        QString work = root.configDir();
        if (separateFolder) {
          work = root.path() + "/work";
          ASSERT_TRUE(QDir().mkpath(work));
          for (const char* file : {"serverconfig.dat", "lang.dat", "ClientUpdate.xml", "UnifiedDevice.xml"})
            ASSERT_TRUE(QFile::copy(root.configDir() + "/" + file, work + "/" + file));
          root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
          // The application folder's copy: a plain file, but too large.
          ASSERT_NO_FATAL_FAILURE(MakeUnreadable(root.configDir() + "/" + name, Unreadable::TooLarge));
        }
        const QString path = work + "/" + name;
        ASSERT_NO_FATAL_FAILURE(MakeUnreadable(path, kind));
        for (int start = 1; start <= 2; ++start) {
          SCOPED_TRACE(start);
          ModalCloser closer;
          StartUp(closer);
          // A language file set aside is told, by the first start alone.
          EXPECT_EQ(closer.count(), std::string(name) == "lang.dat" && start == 1 ? 1 : 0);
          // Set aside once, by the first start.
          EXPECT_EQ(QDir(work).entryList({QString(name) + ".unreadable-*"}, QDir::Files | QDir::System).size(), 1);
          EXPECT_TRUE(QFileInfo(path).isFile());
          EXPECT_FALSE(IsRefusedFile(path));
          EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::WriteOwner)
              << "the replacement is read-only: Qt permissions 0x" << std::hex
              << static_cast<int>(QFileInfo(path).permissions());
          EXPECT_EQ(GetLocalStr(476), "Tessaly is already running.");
          EXPECT_GT(g_nGetXMLInfoOK, 1);  // the solutions are read
        }
        if (std::string(name) == "lang.dat") {
          EXPECT_EQ(root.readFile(QDir(root.path()).relativeFilePath(path)), ShippedFile("lang.dat"));
        }
      }
    }
  }
}

// A text file that QSettings reads without complaint but that yields no
// text (saved as UTF-16, random bytes, no text group) would show every text
// as "0" on every start: it is refused like one too large, set aside for the
// built-in copy, with a line written although the settings keep the log off.
TEST_F(ConfigFoldersTest, ATextFileThatIsNoUtf8OrHoldsNoTextGroupIsReplacedByTheBuiltInCopy) {
  const QByteArray shipped = ShippedFile("lang.dat");
  QByteArray utf16("\xff\xfe");
  const QString text = QString::fromUtf8(shipped);
  utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  QByteArray noise(8192, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"UTF-16", utf16, "is not UTF-8 text"},
      {"random bytes", noise, "is not UTF-8 text"},
      {"cut inside a character", shipped + "\xe4\xb8", "is not UTF-8 text"},
      {"no text group", "[LANGUAGE]\nLANG_ENG=\"Tessaly\"\n[STRID]\n[ STRID_1\n", "holds no text group"},
      {"empty", "", "holds no text group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(0);
    for (const char* file : {"ClientUpdate.xml", "UnifiedDevice.xml"})
      root.writeFile(QString("Config/") + file, ShippedFile(file));
    root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 0));
    root.writeFile("Config/lang.dat", c.bytes);
    ModalCloser closer;
    StartUp(closer);
    const QStringList kept = QDir(root.configDir()).entryList({"lang.dat.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.texts[0], LanguageFileNoticeText(LanguageFileNoticeKind::SetAside, root.configDir() + "/lang.dat",
                                                      root.configDir() + "/" + kept.first()));
    EXPECT_EQ(root.readFile("Config/" + kept.first()), c.bytes);
    QFile builtIn(BuiltInShippedFile("lang.dat"));
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    EXPECT_EQ(root.readFile("Config/lang.dat"), builtIn.readAll());
    EXPECT_EQ(GetLocalStr(476), "Tessaly is already running.");
    EXPECT_EQ(g_nDebugLevel, 0);
    const QByteArray log = root.readFile("log/debug_gui.txt");
    // Set aside under its untold name, which it kept until its box was seen.
    EXPECT_TRUE(log.contains("[KeepUnreadableSettingsFile()]" + root.configDir().toLocal8Bit() + "/lang.dat " +
                             c.reason + ": kept as " + root.configDir().toLocal8Bit() + "/lang.dat.unreadable,"))
        << log.constData();
  }
  // The shipped file itself is read as it is.
  TempAppRoot root(0);
  root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 0));
  root.writeFile("Config/lang.dat", shipped);
  ModalCloser closer;
  StartUp(closer);
  EXPECT_TRUE(QDir(root.configDir()).entryList({"lang.dat.unreadable-*"}, QDir::Files).isEmpty());
}

// The settings file cannot be read (a pipe, a link to an endless device,
// random bytes): set aside, the defaults used, and the user told once in a
// box; its log line is written although the fresh settings switch logging
// off.
TEST_F(ConfigFoldersTest, AnUnreadableSettingsFileIsToldOnceInABoxAndTheLog) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    TempAppRoot root(0);
    root.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
    const QString settings = root.configDir() + "/serverconfig.dat";
    if (kind < 2) {
      MakeUnreadable(settings, kind == 0 ? Unreadable::Fifo : Unreadable::LinkToZero);
    } else {
      QByteArray noise(4096, '\0');
      for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
      root.writeFile("Config/serverconfig.dat", noise);
    }
    {
      ModalCloser closer;
      StartUp(closer);
      ASSERT_EQ(closer.count(), 1);
      const QStringList kept = QDir(root.configDir()).entryList({"serverconfig.dat.unreadable-*"}, QDir::Files | QDir::System);
      ASSERT_EQ(kept.size(), 1);
      language_.use("ENG");
      EXPECT_EQ(closer.texts[0], GetLocalStr(881) + root.configDir() + "/" + kept.first());
      EXPECT_TRUE(GetLocalStr(881).startsWith("The settings file could not be read"));
    }
    EXPECT_EQ(g_nDebugLevel, 0);
    const QByteArray log = root.readFile("log/debug_gui.txt");
    EXPECT_TRUE(log.contains("[KeepUnreadableSettingsFile()]" + settings.toLocal8Bit())) << log.constData();
    EXPECT_TRUE(log.contains("[ReadCfgValue()]the settings file could not be read, the default settings are used"))
        << log.constData();
    // The next start reads the fresh settings: nothing to tell.
    ModalCloser again;
    StartUp(again);
    EXPECT_EQ(again.count(), 0);
  }
}

// The configuration folder's disk is full (an empty file can still be made
// there): the start warns that changes will be kept in the home folder's
// copy (text 1101), or, where the home folder is on the full disk too, that
// they will not be kept (text 883); the
// quit's save fails without touching the file, and the settings go to the
// home folder. The next start, with room again, names that copy (text 1040)
// once. Where the home folder cannot take them either (on the same full
// disk), the empty mark left beside the settings makes the next start say
// that they were lost (text 882), once.
TEST_F(ConfigFoldersTest, AFullDiskIsToldAtStartAndTheNextStartNamesTheCopyOrSaysItWasLost) {
  for (bool homeOnTheFullDisk : {false, true}) {
    SCOPED_TRACE(homeOnTheFullDisk ? "home on the full disk" : "home elsewhere");
    TempAppRoot root;
    tessaly::test::SmallDisk disk(1 << 20);
    if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
    const QString work = disk.path() + "/work";
    ASSERT_TRUE(QDir().mkpath(work));
    const QString home = homeOnTheFullDisk ? disk.path() + "/home" : root.homeDir();
    ASSERT_TRUE(QDir().mkpath(home));
    tessaly::test::ScopedEnvironment homeVariable({{"HOME", QFile::encodeName(home)}});
    root.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
    root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 6));
    root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
    {
      ModalCloser closer;
      StartUp(closer);
      EXPECT_EQ(closer.count(), 0);
      EXPECT_FALSE(WarnWhenSettingsCannotBeKept(work));
      EXPECT_EQ(closer.count(), 0);
    }
    const QString settings = work + "/serverconfig.dat";
    QFile saved(settings);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray kept = saved.readAll();
    saved.close();

    ASSERT_TRUE(disk.fill(0));
    ASSERT_TRUE(FolderIsWritable(work)) << "an empty file can no longer be made";
    {
      ModalCloser closer;
      EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
      ASSERT_EQ(closer.count(), 1);
      // Where the home folder takes a copy, the box names it, and the quit
      // keeps the settings there; else nothing will be kept.
      EXPECT_EQ(closer.texts[0], homeOnTheFullDisk ? GetLocalStr(883) + work
                                                   : GetLocalStr(1101).arg(work, SettingsNotSavedMarker(home)));
    }
    // A change the quit cannot save.
    const int savedMT = g_nEnableMT;
    g_nEnableMT = 7;
    EXPECT_FALSE(SaveQuitSettings(settings.toLocal8Bit().constData()));
    g_nEnableMT = savedMT;
    QFile after(settings);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), kept);
    EXPECT_EQ(QFileInfo::exists(SettingsNotSavedMarker(work)), homeOnTheFullDisk);

    disk.clear();
    {
      ModalCloser closer;
      StartUp(closer);
      ASSERT_EQ(closer.count(), 1);
      if (homeOnTheFullDisk) {
        EXPECT_EQ(closer.texts[0], GetLocalStr(882));
        EXPECT_TRUE(GetLocalStr(882).startsWith("The settings could not be saved"));
        EXPECT_TRUE(StartLog(root, work).contains("[ReadCfgValue()]the settings of the last run could not be saved"));
      } else {
        const QStringList copies = QDir(home).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_NE(copies.first(), "serverconfig.dat.not-saved");
        const QString copy = home + "/" + copies.first();
        EXPECT_EQ(closer.texts[0], GetLocalStr(1040).arg(copy));
        EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("COMMON/enableMT").toInt(), 7);
        EXPECT_TRUE(StartLog(root, work).contains("they are kept in " + copy.toLocal8Bit()));
      }
    }
    EXPECT_FALSE(QFileInfo::exists(SettingsNotSavedMarker(work)));
    ModalCloser again;
    StartUp(again);
    EXPECT_EQ(again.count(), 0);
  }
}

// The configuration folder's disk stays full over three runs, each of whose
// quits has a choice of the user's to keep (the port a board came on): every
// start after the first tells of the full disk in one box that names the
// copy the last quit kept in the home folder (text 1051), runs on the
// choice that copy holds, and leaves the copy its name; each quit keeps the
// last choice there, in place of the older one. One copy, never a dated one.
TEST_F(ConfigFoldersTest, AFullDiskKeepsTheSettingsInOneCopyThatEachStartNamesInItsOneBox) {
  TempAppRoot root;
  tessaly::test::SmallDisk disk(1 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  const QString work = disk.path() + "/work";
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir().mkpath(root.homeDir()));
  root.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
  root.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 6));
  root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
  {
    ModalCloser closer;
    StartUp(closer);
  }
  ASSERT_TRUE(disk.fill(0));
  const QString settings = work + "/serverconfig.dat";
  const QString copy = root.homeDir() + "/serverconfig.dat.not-saved";
  const int savedPort = g_stPreConInfo.port;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ModalCloser closer;
    if (run > 1) StartUp(closer);
    EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
    ASSERT_EQ(closer.count(), 1) << closer.texts.join(" | ").toStdString();
    EXPECT_EQ(closer.texts[0], run == 1 ? GetLocalStr(1101).arg(work, copy) : GetLocalStr(1051).arg(work, copy));
    if (run > 1) {
      EXPECT_EQ(g_stPreConInfo.port, 10 + run - 1) << "the copy's choice is not in use";
    }
    g_stPreConInfo.port = 10 + run;
    EXPECT_FALSE(SaveQuitSettings(settings.toLocal8Bit().constData()));
    EXPECT_EQ(QDir(root.homeDir()).entryList({"*not-saved*"}, QDir::Files), QStringList{"serverconfig.dat.not-saved"});
    EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("CONNECTION/port").toInt(), 10 + run);
  }
  g_stPreConInfo.port = savedPort;
}

// Writes bytes at path with a time secondsAgo.
bool WriteAged(const QString& path, const QByteArray& bytes, int secondsAgo) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return false;
  f.close();
  const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
  const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// A configuration folder that cannot take the settings at a start (its
// disk full, or it cannot be written), where the last quits lost settings
// or kept copies of them: the start tells it all in one box, in the user's
// language (each of lang.dat's), one whole text a case: the settings no
// copy holds (texts 1083, 1082), a copy older than the settings file, not
// in use (1085, 1084), the copy in use beside an earlier one (1087, 1086).
// The copies carry the quit's record of the settings file they stand for.
// Each copy told takes its dated name once the box is seen, a record of a
// loss goes; the next start tells the folder alone.
TEST_F(ConfigFoldersTest, AFolderThatCannotKeepTheSettingsIsToldInOneBoxWithWhatTheLastQuitsCouldNotSave) {
  const int savedPort = g_stPreConInfo.port;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "a full disk" : "a folder that cannot be written");
    TempAppRoot root;
    std::unique_ptr<tessaly::test::SmallDisk> disk;
    if (full) {
      disk = std::make_unique<tessaly::test::SmallDisk>(1 << 20);
      if (!disk->ok()) {
        g_stPreConInfo.port = savedPort;
        TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk->error().toStdString());
      }
    }
    const QString work = (full ? disk->path() : root.path()) + "/work";
    const QString home = root.homeDir();
    const QString state = root.path() + "/state";
    const QString runtime = root.path() + "/runtime";
    for (const QString& folder : {work, home, state, runtime}) ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    tessaly::test::ScopedEnvironment places({{"HOME", QFile::encodeName(home)},
                                             {"XDG_STATE_HOME", QFile::encodeName(state)},
                                             {"XDG_RUNTIME_DIR", QFile::encodeName(runtime)}});
    root.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
    root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
    {
      QFile lang(work + "/lang.dat");
      const QByteArray texts = ShippedFile("lang.dat");
      ASSERT_TRUE(lang.open(QIODevice::WriteOnly) && lang.write(texts) == texts.size());
    }
    const QString settings = work + "/serverconfig.dat";
    const QString inHome = SettingsNotSavedMarker(home);
    const QString inState = state + "/tessaly-serverconfig.dat.not-saved";
    // The folder as the start finds it; root is bound by the modes, as
    // every other user is, while it cannot be written.
    std::unique_ptr<tessaly::test::FileModesBindRoot> bound;
    const auto cannotKeep = [&] {
      if (full) return disk->fill(0);
      bound = std::make_unique<tessaly::test::FileModesBindRoot>();
      return ::chmod(QFile::encodeName(work).constData(), 0555) == 0;
    };
    const auto canKeep = [&] {
      if (full) {
        disk->clear();
        return;
      }
      bound.reset();
      ::chmod(QFile::encodeName(work).constData(), 0755);
    };
    // The home folder takes a copy: each box names it as where the quit
    // will keep the changes.
    const int lostText = full ? 1107 : 1106;
    const int copyText = full ? 1109 : 1108;
    const int earlierText = full ? 1087 : 1086;
    const int inUseText = full ? 1051 : 1050;
    const int folderText = full ? 1101 : 1100;
    enum Case { Lost, CopyNotInUse, CopyInUseBesideAnEarlierOne };
    for (int langtype = 1; langtype <= 13; ++langtype) {
      const QString code = tessaly::test::kLanguageCodes[langtype - 1];
      for (Case c : {Lost, CopyNotInUse, CopyInUseBesideAnEarlierOne}) {
        SCOPED_TRACE(code.toStdString() + " case " + std::to_string(c));
        canKeep();
        for (const QString& folder : {home, state}) {
          for (const QString& name : QDir(folder).entryList({"*not-saved*"}, QDir::Files))
            QFile::remove(folder + "/" + name);
        }
        QByteArray file = QString("[COMMON]\nversion=%1\ndebuglevel=0\n[CONNECTION]\nport=5\n[LANGUAGE]\nLangtype=%2\n")
                              .arg(DriverVersion())
                              .arg(langtype)
                              .toUtf8();
        for (int i = 1; i <= 13; ++i) file += QByteArray::number(i) + "=" + tessaly::test::kLanguageCodes[i - 1] + "\n";
        ASSERT_TRUE(WriteAged(settings, file, 600));
        QByteArray copy = file;
        copy.replace("port=5", "port=9");
        switch (c) {
          case Lost:
            ASSERT_TRUE(WriteAged(inHome, QByteArray(), 100));
            break;
          case CopyNotInUse: {
            // Kept beside a file the user changed since.
            SettingsFileRecord earlier = RecordOfSettingsFile(settings, 1);
            earlier.digest = SettingsDigest("the file as it was before the user's edit");
            ASSERT_TRUE(WriteAged(inHome, CopyWithRecord(earlier, copy), 900));
            break;
          }
          case CopyInUseBesideAnEarlierOne:
            // Both kept beside the file as it is, the one in the home
            // folder by the later quit.
            ASSERT_TRUE(WriteAged(inState, CopyWithRecord(RecordOfSettingsFile(settings, 1), file), 300));
            ASSERT_TRUE(WriteAged(inHome, CopyWithRecord(RecordOfSettingsFile(settings, 2), copy), 100));
            break;
        }
        ASSERT_TRUE(cannotKeep());
        ASSERT_FALSE(FolderIsWritable(work, kSettingsProbeBytes));
        {
          ModalCloser closer;
          StartUp(closer);
          // Until the folder's one box is seen, every copy keeps its name
          // and a record of a loss stays: the box tells them.
          EXPECT_EQ(closer.count(), 0) << closer.texts.join(" | ").toStdString();
          EXPECT_EQ(QDir(home).entryList({"serverconfig.dat.not-saved*"}, QDir::Files),
                    QStringList{"serverconfig.dat.not-saved"});
          EXPECT_EQ(QDir(state).entryList({"tessaly-serverconfig.dat.not-saved*"}, QDir::Files),
                    c == CopyInUseBesideAnEarlierOne ? QStringList{"tessaly-serverconfig.dat.not-saved"} : QStringList{});
          EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
          ASSERT_EQ(closer.count(), 1) << closer.texts.join(" | ").toStdString();
          ASSERT_EQ(g_strCurLang, code);
          const QStringList inHomeNow = QDir(home).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
          const QStringList inStateNow = QDir(state).entryList({"tessaly-serverconfig.dat.not-saved*"}, QDir::Files);
          switch (c) {
            case Lost:
              EXPECT_EQ(closer.texts[0], LocalTextIn(lostText, code).arg(work, inHome));
              EXPECT_TRUE(inHomeNow.isEmpty()) << "the record of the loss stays";
              break;
            case CopyNotInUse:
              ASSERT_EQ(inHomeNow.size(), 1);
              EXPECT_TRUE(inHomeNow.first().startsWith("serverconfig.dat.not-saved-"));
              EXPECT_EQ(closer.texts[0], LocalTextIn(copyText, code).arg(work, home + "/" + inHomeNow.first(), inHome));
              EXPECT_EQ(g_stPreConInfo.port, 5);
              break;
            case CopyInUseBesideAnEarlierOne:
              ASSERT_EQ(inStateNow.size(), 1);
              EXPECT_TRUE(inStateNow.first().startsWith("tessaly-serverconfig.dat.not-saved-"));
              EXPECT_EQ(inHomeNow, QStringList{"serverconfig.dat.not-saved"}) << "the copy in use keeps its name";
              EXPECT_EQ(closer.texts[0],
                        LocalTextIn(earlierText, code).arg(work, inHome, state + "/" + inStateNow.first()));
              EXPECT_EQ(g_stPreConInfo.port, 9);
              break;
          }
        }
        ModalCloser again;
        StartUp(again);
        EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
        ASSERT_EQ(again.count(), 1);
        EXPECT_EQ(again.texts[0], c == CopyInUseBesideAnEarlierOne ? LocalTextIn(inUseText, code).arg(work, inHome)
                                                                 : LocalTextIn(folderText, code).arg(work, inHome));
      }
    }
    canKeep();
  }
  g_stPreConInfo.port = savedPort;
}

// An installation whose configpos.dat names a working folder of its own,
// with the home, state and runtime folders a quit keeps copies in (the
// environment naming them), and the working folder's settings file (port
// 5) and language file as a quit left them ten minutes ago.
struct KeptCopiesPlaces {
  TempAppRoot root;
  const QString work = root.path() + "/work";
  const QString home = root.homeDir();
  const QString state = root.path() + "/state";
  const QString runtime = root.path() + "/runtime";
  const QByteArray file =
      QString("[COMMON]\nversion=%1\ndebuglevel=0\n[CONNECTION]\nport=5\n[LANGUAGE]\nLangtype=1\n").arg(DriverVersion()).toUtf8();
  tessaly::test::ScopedEnvironment places{{{"HOME", QFile::encodeName(home)},
                                           {"XDG_STATE_HOME", QFile::encodeName(state)},
                                           {"XDG_RUNTIME_DIR", QFile::encodeName(runtime)}}};
  KeptCopiesPlaces() {
    for (const QString& folder : {work, home, state, runtime}) EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    root.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
    root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
    EXPECT_TRUE(WriteAged(work + "/lang.dat", ShippedFile("lang.dat"), 600));
    EXPECT_TRUE(WriteAged(work + "/serverconfig.dat", file, 600));
  }
};

// Where the settings live in a copy the last quit kept in the state folder
// (the home folder took none then) and the working folder cannot be
// written, the next quit keeps them in the first place that takes them,
// the home folder, and the copy in use goes: one copy holds the user's last
// choices, never two. A copy named beside it takes its dated name only
// once the folder's one box was seen.
TEST_F(ConfigFoldersTest, TheCopyInUseGoesWhenTheQuitKeepsTheSettingsElsewhere) {
  const int savedPort = g_stPreConInfo.port;
  KeptCopiesPlaces at;
  ASSERT_FALSE(HasFailure());
  const QString &work = at.work, &home = at.home, &state = at.state, &runtime = at.runtime;
  QByteArray copy = at.file;
  copy.replace("port=5", "port=9");
  QByteArray earlier = at.file;
  earlier.replace("port=5", "port=7");
  const QString inUse = state + "/tessaly-serverconfig.dat.not-saved";
  const QString inRuntime = runtime + "/tessaly-serverconfig.dat.not-saved";
  // Both kept beside the file as it is; the later quit's (its record's
  // generation) is in use.
  const QString settingsFile = work + "/serverconfig.dat";
  ASSERT_TRUE(WriteAged(inUse, CopyWithRecord(RecordOfSettingsFile(settingsFile, 2), copy), 100));
  ASSERT_TRUE(WriteAged(inRuntime, CopyWithRecord(RecordOfSettingsFile(settingsFile, 1), earlier), 300));
  tessaly::test::FileModesBindRoot bound;
  ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0555), 0);
  {
    ModalCloser closer;
    StartUp(closer);
    EXPECT_EQ(g_stPreConInfo.port, 9);
    EXPECT_EQ(SettingsCopyInUse(), inUse);
    EXPECT_EQ(QDir(runtime).entryList(QDir::Files), QStringList{"tessaly-serverconfig.dat.not-saved"})
        << "a copy is dated before the box that names it was seen";
    EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
    ASSERT_EQ(closer.count(), 1);
    const QStringList dated = QDir(runtime).entryList(QDir::Files);
    ASSERT_EQ(dated.size(), 1);
    EXPECT_EQ(closer.texts[0], GetLocalStr(1086).arg(work, inUse, runtime + "/" + dated.first()));
  }
  g_stPreConInfo.port = 12;
  EXPECT_FALSE(SaveQuitSettings((work + "/serverconfig.dat").toLocal8Bit().constData()));
  EXPECT_FALSE(QFileInfo::exists(inUse)) << "the copy in use is left beside the one the quit kept";
  EXPECT_EQ(QSettings(SettingsNotSavedMarker(home), QSettings::IniFormat).value("CONNECTION/port").toInt(), 12);
  ::chmod(QFile::encodeName(work).constData(), 0755);
  g_stPreConInfo.port = savedPort;
}

// The folder's one box ended by a termination signal was not seen: every
// copy it names keeps its untold name and a record of a loss stays, so that
// the next start tells them again, in the same box, and only once that box
// was seen do they take their dated names.
TEST_F(ConfigFoldersTest, TheFolderBoxEndedByASignalLeavesEveryCopyItsUntoldNameForTheNextStart) {
  const int savedPort = g_stPreConInfo.port;
  enum Case { Lost, CopyNotInUse, CopyInUseBesideAnEarlierOne };
  for (Case c : {Lost, CopyNotInUse, CopyInUseBesideAnEarlierOne}) {
    SCOPED_TRACE("case " + std::to_string(c));
    KeptCopiesPlaces at;
    ASSERT_FALSE(HasFailure());
    const QString &work = at.work, &home = at.home, &state = at.state;
    const QByteArray& file = at.file;
    QByteArray copy = file;
    copy.replace("port=5", "port=9");
    const QString inHome = SettingsNotSavedMarker(home);
    const QString inState = state + "/tessaly-serverconfig.dat.not-saved";
    switch (c) {
      case Lost:
        ASSERT_TRUE(WriteAged(inHome, QByteArray(), 100));
        break;
      case CopyNotInUse:
        ASSERT_TRUE(WriteAged(inHome, copy, 900));
        break;
      case CopyInUseBesideAnEarlierOne:
        // Both kept over the file as it is; the later quit's (its record's
        // generation) is in use.
        ASSERT_TRUE(WriteAged(inState, CopyWithRecord(RecordOfSettingsFile(work + "/serverconfig.dat", 1), file), 300));
        ASSERT_TRUE(WriteAged(inHome, CopyWithRecord(RecordOfSettingsFile(work + "/serverconfig.dat", 2), copy), 100));
        break;
    }
    const auto names = [&] { return QDir(home).entryList(QDir::Files) + QDir(state).entryList(QDir::Files); };
    const QStringList untold = names();
    tessaly::test::FileModesBindRoot bound;
    ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0555), 0);
    // The dated names a box gives are of its own moment: two boxes telling
    // the same copies differ only there.
    const auto undated = [](QString text) {
      return text.replace(QRegularExpression("-[0-9]{8}-[0-9]{6}(-[0-9]+)?"), "-<dated>");
    };
    QString endedBox;
    {
      tessaly::test::QuitWhileTheBoxIsUp quit;
      tessaly::test::RunStartUpToTheSettingsLoad();
      ASSERT_TRUE(quit.texts.isEmpty()) << quit.texts.join(" | ").toStdString();
      EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
      ASSERT_EQ(quit.texts.size(), 1);
      endedBox = quit.texts[0];
      EXPECT_EQ(names(), untold) << "the box a signal ended gave the copies it names their dated names";
    }
    {
      ModalCloser closer;
      StartUp(closer);
      EXPECT_TRUE(WarnWhenSettingsCannotBeKept(work));
      ASSERT_EQ(closer.count(), 1);
      EXPECT_EQ(undated(closer.texts[0]), undated(endedBox)) << "the next start tells another box";
    }
    const QStringList now = names();
    switch (c) {
      case Lost:
        EXPECT_TRUE(now.isEmpty()) << "the record of the loss stays once its box was seen";
        break;
      case CopyNotInUse:
        ASSERT_EQ(now.size(), 1);
        EXPECT_TRUE(now.first().startsWith("serverconfig.dat.not-saved-")) << now.first().toStdString();
        break;
      case CopyInUseBesideAnEarlierOne:
        ASSERT_EQ(now.size(), 2);
        EXPECT_EQ(now.first(), "serverconfig.dat.not-saved") << "the copy in use keeps its name";
        EXPECT_TRUE(now.last().startsWith("tessaly-serverconfig.dat.not-saved-")) << now.last().toStdString();
        break;
    }
    ::chmod(QFile::encodeName(work).constData(), 0755);
  }
  g_stPreConInfo.port = savedPort;
}

// A quit whose save finds a folder in the settings file's place keeps the
// settings beside it; the next start keeps them under a name of their own
// and tells the user that name (text 1040), once.
TEST_F(ConfigFoldersTest, SettingsAQuitCouldNotSaveAreKeptAndTheNextStartSaysWhere) {
  root_.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
  root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 6));
  {
    ModalCloser closer;
    StartUp(closer);
    EXPECT_EQ(closer.count(), 0);
  }
  const QString settings = Shipped() + "/serverconfig.dat";
  const QByteArray good = root_.readFile("Config/serverconfig.dat");
  ASSERT_TRUE(QFile::remove(settings));
  ASSERT_TRUE(QDir().mkdir(settings));
  const int savedMT = g_nEnableMT;
  g_nEnableMT = 7;
  EXPECT_FALSE(SaveQuitSettings(settings.toLocal8Bit().constData()));
  g_nEnableMT = savedMT;
  EXPECT_TRUE(QFileInfo(settings).isDir());
  ASSERT_TRUE(QDir().rmdir(settings));
  root_.writeFile("Config/serverconfig.dat", good);
  {
    ModalCloser closer;
    StartUp(closer);
    const QStringList kept = QDir(Shipped()).entryList({"serverconfig.dat.not-saved*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_NE(kept.first(), "serverconfig.dat.not-saved");
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.texts[0], GetLocalStr(1040).arg(Shipped() + "/" + kept.first()));
    EXPECT_TRUE(GetLocalStr(1040).startsWith("The settings could not be saved"));
    QSettings copy(Shipped() + "/" + kept.first(), QSettings::IniFormat);
    EXPECT_EQ(copy.value("COMMON/enableMT").toInt(), 7);
    EXPECT_EQ(copy.value("COMMON/version").toString(), DriverVersion());
  }
  ModalCloser again;
  StartUp(again);
  EXPECT_EQ(again.count(), 0);
}

// A text longer than a screenful is cut, with a log line; one of exactly that
// length is shown whole.
TEST_F(ConfigFoldersTest, TextsLongerThanAScreenfulAreCut) {
  for (int length : {kMaxTextChars, kMaxTextChars + 1, 300000}) {
    SCOPED_TRACE(length);
    TempAppRoot root(6);
    root.writeFile("Config/lang.dat", "[STRID_671]\nLANG_ENG=\"" + QByteArray(length, 'a') + "\"\n");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root.configDir().toLocal8Bit().constData());
    EXPECT_EQ(GetLocalStr(671), QString(std::min(length, kMaxTextChars), 'a'));
    FlushDebugFile();
    const bool logged = root.readFile("log/debug_gui.txt")
                            .contains(QString("[GetLocalStr()]text 671 of %1 characters cut to %2")
                                          .arg(length)
                                          .arg(kMaxTextChars)
                                          .toLocal8Bit());
    EXPECT_EQ(logged, length > kMaxTextChars);
  }
}

// A working folder that cannot be written: start-up goes on, and a box says
// where the quit will keep changes to the settings (the first place that
// takes a copy, as the quit asks them), or, where no place would, that they
// will not be kept; the folder is named where it is.
TEST_F(ConfigFoldersTest, AFolderThatCannotBeWrittenIsToldAtStartUp) {
  root_.writeFile("Config/lang.dat", tessaly::test::langWithEnglish(Lang(), 802, "not kept: "));
  ASSERT_EQ(SetConfigDirPath(), 0);
  {
    ModalCloser closer;
    EXPECT_FALSE(WarnWhenSettingsCannotBeKept(root_.configDir()));
    EXPECT_EQ(closer.count(), 0);
  }
  // A folder of the kernel's: not even the super-user makes a file there.
  const QString readOnly = root_.path() + "/kernel";
  ASSERT_TRUE(QFile::link("/sys/kernel", readOnly));
  if (FolderIsWritable(readOnly)) TESSALY_SKIP_OUTSIDE_CI("/sys/kernel can be written here");
  const QString inHome = SettingsNotSavedMarker(root_.homeDir());
  struct Case {
    const char* what;
    QByteArray home, state, runtime;
    QString text;
  };
  const Case cases[] = {
      {"the home folder takes a copy", QFile::encodeName(root_.homeDir()), "/sys/kernel", "/sys/kernel",
       GetLocalStr(1100).arg(readOnly, inHome)},
      {"no place takes a copy", "/sys/kernel", "/sys/kernel", "/sys/kernel", "not kept: " + readOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::test::ScopedEnvironment places(
        {{"HOME", c.home}, {"XDG_STATE_HOME", c.state}, {"XDG_RUNTIME_DIR", c.runtime}});
    ModalCloser closer;
    EXPECT_TRUE(WarnWhenSettingsCannotBeKept(readOnly));
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.titles[0], "Tessaly");
    EXPECT_EQ(closer.texts[0].toStdString(), c.text.toStdString());
    FlushDebugFile();
    const QByteArray log = root_.readFile("log/debug_gui.txt");
    EXPECT_TRUE(log.contains("[WarnWhenSettingsCannotBeKept()]the folder " + readOnly.toLocal8Bit() +
                             " cannot be written"));
    EXPECT_TRUE(log.contains("[WarnWhenSettingsCannotBeKept()]the box says: " + c.text.toLocal8Bit()));
    EXPECT_FALSE(QFileInfo::exists(inHome)) << "the question left a file where the copy will go";
  }
}

// The box names the folder where it is, however the name was given: a
// relative name (the working folder as configpos.dat gives it) is taken from
// the current folder, which it is relative to.
TEST_F(ConfigFoldersTest, TheBoxOfAFolderThatCannotBeWrittenNamesItWhereItIs) {
  root_.writeFile("Config/lang.dat", tessaly::test::langWithEnglish(Lang(), 802, "not kept: "));
  ASSERT_EQ(SetConfigDirPath(), 0);
  // A folder of the kernel's: not even the super-user makes a file there.
  const QString readOnly = root_.path() + "/kernel";
  ASSERT_TRUE(QFile::link("/sys/kernel", readOnly));
  if (FolderIsWritable(readOnly)) TESSALY_SKIP_OUTSIDE_CI("/sys/kernel can be written here");
  const QString relative = QDir::current().relativeFilePath(readOnly);
  ASSERT_FALSE(QDir::isAbsolutePath(relative));
  const QString names[] = {readOnly, relative, "./" + relative, relative + "/", root_.path() + "/../" +
                           QFileInfo(root_.path()).fileName() + "/kernel"};
  // No place takes a copy: the box says that changes will not be kept.
  tessaly::test::ScopedEnvironment nowhere(
      {{"HOME", "/sys/kernel"}, {"XDG_STATE_HOME", "/sys/kernel"}, {"XDG_RUNTIME_DIR", "/sys/kernel"}});
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    ModalCloser closer;
    EXPECT_TRUE(WarnWhenSettingsCannotBeKept(name));
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.texts[0].toStdString(), ("not kept: " + readOnly).toStdString());
  }
}

// The style sheet of the current folder is parsed whole on the GUI thread: a
// larger one than the bound is passed over with a log line and the default
// style stays; one within it is applied.
TEST_F(ConfigFoldersTest, AStyleSheetLargerThanTheBoundIsPassedOver) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  const QString savedFolder = QDir::currentPath();
  const QString savedSheet = app->styleSheet();
  ASSERT_TRUE(QDir::setCurrent(root_.path()));
  const QByteArray rule = "QWidget { color: red; }\n";
  for (qint64 size : {kMaxStyleSheetBytes, kMaxStyleSheetBytes + 1}) {
    SCOPED_TRACE(size);
    app->setStyleSheet(QString());
    QByteArray sheet = rule;
    sheet.append(QByteArray(static_cast<int>(size) - rule.size(), ' '));
    root_.writeFile("Tessaly.qss", sheet);
    ApplyStyleSheet(*app);
    EXPECT_EQ(app->styleSheet(), size <= kMaxStyleSheetBytes ? QString::fromLatin1(sheet) : QString());
    FlushDebugFile();
    EXPECT_EQ(root_.readFile("log/debug_gui.txt")
                  .contains("[ApplyStyleSheet()]Tessaly.qss is larger than " +
                            QByteArray::number(kMaxStyleSheetBytes) + " bytes, the default style is kept"),
              size > kMaxStyleSheetBytes);
  }
  app->setStyleSheet(savedSheet);
  QDir::setCurrent(savedFolder);
}

// The shipped settings file replaced by another version's while a whole
// copy of this build's settings, kept aside by a quit that could not save
// them, lies beside it: the fatal version box names that copy; without one
// it names none.
TEST_F(ConfigFoldersTest, TheFatalVersionBoxNamesAWholeCopyOfThisVersionsSettings) {
  QStringList named;
  SettingsHooks saved = Settings_Hooks();
  Settings_Hooks().showFatalVersionBox = [&](const QString& copy) { named << copy; };
  TempAppRoot root;
  root.writeFile("Config/lang.dat", ShippedFile("lang.dat"));
  const QString settings = root.configDir() + "/serverconfig.dat";
  const QString otherVersion = SettingsText("25.01.01");
  const auto startOnAnotherVersion = [&] {
    QFile::remove(settings);
    root.writeFile("Config/serverconfig.dat", otherVersion.toUtf8());
    ASSERT_EQ(SetConfigDirPath(), 0);
    EXPECT_EQ(ReadCfgValue(), -1);
  };
  startOnAnotherVersion();
  EXPECT_EQ(named, QStringList{QString()}) << "a copy named where there is none";
  // A whole file of this build, which a quit cannot save (a folder in its
  // place): the copy is kept beside it.
  QFile::remove(settings);
  ASSERT_EQ(CreateConfigFile(), 0);
  {
    ModalCloser closer;
    StartUp(closer);
  }
  ASSERT_TRUE(QFile::remove(settings) && QDir().mkdir(settings));
  EXPECT_FALSE(SaveQuitSettings(settings.toLocal8Bit().constData()));
  ASSERT_TRUE(QDir().rmdir(settings));
  const QString copy = SettingsNotSavedMarker(root.configDir());
  ASSERT_TRUE(QFileInfo(copy).isFile());
  named.clear();
  startOnAnotherVersion();
  EXPECT_EQ(named, QStringList{copy});
  Settings_Hooks() = saved;
}

// No shipped configuration folder at all (a plain file in its place): no
// settings file can be made, and the box names the folder instead of
// blaming the version.
TEST_F(ConfigFoldersTest, AMissingShippedFolderIsNamedInTheBox) {
  QStringList named;
  int versionBoxes = 0;
  SettingsHooks saved = Settings_Hooks();
  Settings_Hooks().showFolderNotWritableBox = [&](const QString& folder) { named << folder; };
  Settings_Hooks().showFatalVersionBox = [&](const QString&) { ++versionBoxes; };
  TempAppRoot root;
  QDir(root.configDir()).removeRecursively();
  QFile plain(root.configDir());
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  EXPECT_EQ(CreateConfigFile(), -1);
  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(ReadCfgValue(), -1);
  EXPECT_EQ(named, QStringList{root.configDir()});
  EXPECT_EQ(versionBoxes, 0);
  Settings_Hooks() = saved;
}

// The shipped folder's name is made from the root's: a root whose folder
// name would not fit whole ends the start, never working on a cut name that
// is another folder.
TEST_F(ConfigFoldersTest, ARootTooLongForItsShippedFoldersNameEndsTheStart) {
  const QByteArray kept(g_szRootDir);
  const int room = TESSALY_PATH_LEN - 1 - static_cast<int>(strlen("/Config"));
  for (const bool tooLong : {false, true}) {
    SCOPED_TRACE(tooLong ? "one byte too long" : "the name just fits");
    const int length = room + (tooLong ? 1 : 0);
    QByteArray root = QFile::encodeName(root_.path()) + "/r";
    // Two levels: one name may not be longer than 255 bytes.
    const int fill = length - root.size();
    root += QByteArray(fill / 2, 'a') + "/" + QByteArray(fill - fill / 2 - 1, 'b');
    ASSERT_EQ(root.size(), length);
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + "/Config")));
    snprintf(g_szRootDir, sizeof g_szRootDir, "%s", root.constData());
    const int result = SetConfigDirPath();
    snprintf(g_szRootDir, sizeof g_szRootDir, "%s", kept.constData());
    if (!tooLong) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(QByteArray(g_szConfigPath), root + "/Config");
    } else {
      EXPECT_NE(result, 0);
      EXPECT_STREQ(g_szConfigPath, "") << "the start works in a folder of a cut name";
    }
  }
}

// A fresh installation that its user cannot write, started before anyone
// made its settings file: it runs on the default settings (as the default
// file holds them, where they differ from the readers' own) with no fatal
// box, and the start-up's warning says that changes will not be kept, as
// for an installation whose file was made.
TEST_F(ConfigFoldersTest, AFreshReadOnlyInstallationRunsOnTheDefaults) {
  // Permission bits do not stop the super-user; a folder of the kernel's
  // stops everyone.
  if (FolderIsWritable("/sys/kernel")) TESSALY_SKIP_OUTSIDE_CI("/sys/kernel can be written here");
  QStringList named;
  int versionBoxes = 0;
  SettingsHooks saved = Settings_Hooks();
  Settings_Hooks().showFolderNotWritableBox = [&](const QString& folder) { named << folder; };
  Settings_Hooks().showFatalVersionBox = [&](const QString&) { ++versionBoxes; };
  QTemporaryDir temp;
  const tessaly::test::ScopedEnvironment ownTemp({{"TMPDIR", temp.path().toLocal8Bit()}});
  TempAppRoot root(6);
  QDir(root.configDir()).removeRecursively();
  ASSERT_TRUE(QFile::link("/sys/kernel", root.configDir()));
  g_nPHDLevel = 0;
  g_stLANParm.enableLan = 0;

  EXPECT_EQ(CreateConfigFile(), -1);
  ASSERT_EQ(SetConfigDirPath(), 0);
  {
    // Its folder holds no lang.dat, and none can be put there.
    ModalCloser closer;
    EXPECT_EQ(ReadCfgValue(), 0);
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.texts[0],
              LanguageFileNoticeText(LanguageFileNoticeKind::Unreadable, root.configDir() + "/lang.dat"));
  }
  EXPECT_TRUE(named.isEmpty());
  EXPECT_EQ(versionBoxes, 0);
  EXPECT_EQ(g_nPHDLevel, 4);
  EXPECT_EQ(g_stLANParm.enableLan, 1);
  // The copy of the defaults is gone again.
  EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  FlushDebugFile();
  EXPECT_TRUE(root.readFile("log/debug_gui.txt")
                  .contains("[ReadCfgValue()]  no settings file in " + root.configDir().toLocal8Bit() +
                            ", which cannot be written: the default settings are used"));
  {
    ModalCloser closer;
    EXPECT_TRUE(WarnWhenSettingsCannotBeKept(QString::fromLocal8Bit(g_szConfigPath)));
    EXPECT_EQ(closer.count(), 1);
  }
  Settings_Hooks() = saved;
}

// The service's own hook: the box names the folder that cannot be written.
TEST_F(ConfigFoldersTest, TheServicesBoxNamesTheUnwritableFolder) {
  TempAppRoot root;
  QDir(root.configDir()).removeRecursively();
  QFile plain(root.configDir());
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  ASSERT_EQ(SetConfigDirPath(), 0);
  ModalCloser closer;
  EXPECT_EQ(ReadCfgValue(), -1);
  ASSERT_EQ(closer.count(), 1);
  EXPECT_EQ(closer.texts[0], "Fatal Error!The configuration folder " + root.configDir() + " cannot be written");
}

TEST_F(ConfigFoldersTest, GuiInitWritesVersionReadsLanguageAndRemovesOldBinary) {
  root_.writeFile("Config/serverconfig.dat", "[COMMON]\ndebuglevel=8\n[LANGUAGE]\nLangtype=0\n");
  root_.writeFile("Config/ClientUpdate.xml",
                  "<AutoUpdater><Updater><Version>3.00.00.00</Version></Updater></AutoUpdater>");
  root_.writeFile("old_Tessaly.exe", "x");
  ASSERT_EQ(SetConfigDirPath(), 0);
  g_nLanguage = 99;
  EXPECT_EQ(GuiInit(), 1);
  EXPECT_EQ(g_nLanguage, LanguageForCountry(GetLocalSystemCountry()));
  EXPECT_EQ(g_nDebugLevel, 8);
  EXPECT_FALSE(QFileInfo::exists(root_.path() + "/old_Tessaly.exe"));
  EXPECT_TRUE(root_.readFile("Config/ClientUpdate.xml").contains("<Version>3." + DriverVersion().toLatin1() + "</Version>"));
  EXPECT_NE(g_gui_updateMsgBox, nullptr);
  EXPECT_NE(g_gui_aboutMsgBox, nullptr);
  EXPECT_NE(g_gui_warningBox, nullptr);

  // A settings file without the language: number 1.
  root_.writeFile("Config/serverconfig.dat", "[COMMON]\ndebuglevel=8\n");
  TearDown();
  GuiInit();
  EXPECT_EQ(g_nLanguage, 1);
}

TEST_F(ConfigFoldersTest, ShippedConfigurationOfAnotherVersionIsFatalAndTouchesNothing) {
  root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion() + "x"));
  const QString work = root_.path() + "/work";
  root_.writeFile("work/serverconfig.dat", SettingsText("0.0.1", 7));
  root_.writeFile("work/lang.dat", Lang());
  root_.writeFile("work/mine.txt", "mine");
  NameWorkingFolder(work);
  ASSERT_EQ(SetConfigDirPath(), 0);
  const auto before = Snapshot(work);

  for (bool sharedBox : {false, true}) {
    SCOPED_TRACE(sharedBox ? "shared warning box" : "no shared box yet");
    if (sharedBox) g_gui_warningBox = new QMessageBox();
    g_nManufacture = 12345;
    ModalCloser closer;
    EXPECT_EQ(ReadCfgValue(), -1);
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.texts[0], "Fatal Error!Default config file version is different from DriverVersion");
    EXPECT_EQ(closer.titles[0], "Tessaly");
    EXPECT_EQ(g_nManufacture, 12345);  // no group was read
    EXPECT_EQ(Snapshot(work), before);
  }
}

TEST_F(ConfigFoldersTest, VersionsDifferingInLetterCaseDiffer) {
  const QString upper = DriverVersion().toUpper() + "A";
  root_.writeFile("Config/serverconfig.dat", SettingsText(upper.toLower()));
  ASSERT_EQ(SetConfigDirPath(), 0);
  ModalCloser closer;
  EXPECT_EQ(ReadCfgValue(), -1);
  EXPECT_EQ(closer.count(), 1);
}

// A settings file of this version that is there and cannot be read: no
// private copy of it can be written (the copies' folder closed to this
// user), the shipped one, or the working folder's where the shipped one
// was read before. The start never takes it for a file of another version,
// nor sets it aside as one it cannot take; its one box names the file and
// the cause, and nothing in either folder changes.
TEST_F(ConfigFoldersTest, ASettingsFileThatCannotBeReadIsToldAsSuchNeverAsAnotherVersion) {
  const QString work = root_.path() + "/work";
  for (const bool working : {false, true}) {
    SCOPED_TRACE(working ? "the working folder's settings" : "the shipped settings");
    const QString unread = (working ? work : Shipped()) + "/serverconfig.dat";
    root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion()));
    if (working) {
      root_.writeFile("work/serverconfig.dat", SettingsText(DriverVersion()));
      root_.writeFile("work/lang.dat", Lang());
      NameWorkingFolder(work);
    }
    ASSERT_EQ(SetConfigDirPath(), 0);
    // Written again after the set-up's reads, so that no copy made before
    // stands in for it; the shipped one is read (and its copy kept) now.
    root_.writeFile(working ? "work/serverconfig.dat" : "Config/serverconfig.dat",
                    SettingsText(DriverVersion()) + "[PATH]\nappPath=\n");
    if (working) tessaly::settings::IniFile(Shipped() + "/serverconfig.dat", tessaly::settings::Codec::System);
    const auto before = Snapshot(root_.path());
    const QString copies = tessaly::settings::privateCopyFolder();
    ASSERT_FALSE(copies.isEmpty());
    const QByteArray copiesName = QFile::encodeName(copies);
    int loaded = 0;
    ModalCloser closer;
    {
      tessaly::test::FileModesBindRoot modesBind;
      ASSERT_EQ(::chmod(copiesName.constData(), 0500), 0);
      const int probe = ::open((copiesName + "/probe").constData(), O_WRONLY | O_CREAT, 0600);
      if (probe >= 0) {
        ::close(probe);
        ::unlink((copiesName + "/probe").constData());
        ::chmod(copiesName.constData(), 0700);
        GTEST_SKIP() << "a folder of mode 0500 can still be written here (root keeps its capabilities)";
      }
      if (!working) {
        EXPECT_EQ(CreateConfigFile(), 0);
      }
      loaded = ReadCfgValue();
      ::chmod(copiesName.constData(), 0700);
    }
    EXPECT_EQ(loaded, -1);
    ASSERT_EQ(closer.count(), 1);
    const QString text = closer.texts[0];
    EXPECT_TRUE(text.startsWith("Fatal Error!The settings file " + unread + " cannot be read: ") &&
                text.contains("Permission denied"))
        << text.toStdString();
    EXPECT_EQ(Snapshot(root_.path()), before);
  }
}

// The shipped folder holds a settings file only where it is the run's
// working folder: where configpos.dat names a folder of its own that the
// run uses, the start writes nothing there (a file made under one run's
// umask could shut every other user out); where the run falls back to
// the shipped folder, the file is made, and the folder named is the one
// refused.
TEST_F(ConfigFoldersTest, TheShippedFolderHoldsASettingsFileOnlyWhereItIsTheWorkingFolder) {
  struct Case {
    const char* what;
    QString named;      // configpos.dat's line; empty: no configpos.dat
    bool makeNamed;     // the folder named is there beforehand
    bool shippedUsed;   // the oracle: the run's working folder is the shipped one
  };
  const QString rel = QDir::current().relativeFilePath(root_.path() + "/work");
  const QString missingParent = QDir::current().relativeFilePath(root_.path() + "/missing/work");
  const Case cases[] = {
      {"no configpos.dat", QString(), false, true},
      {"a working folder that is there", rel, true, false},
      {"a working folder the start makes", rel, false, false},
      {"a working folder that cannot be made", missingParent, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(Shipped() + "/serverconfig.dat");
    QFile::remove(Shipped() + "/configpos.dat");
    QDir(root_.path() + "/work").removeRecursively();
    root_.writeFile("Config/lang.dat", Lang());
    if (!c.named.isEmpty()) root_.writeFile("Config/configpos.dat", c.named.toLocal8Bit() + "\n");
    if (c.makeNamed) {
      ASSERT_TRUE(QDir().mkpath(root_.path() + "/work"));
    }
    EXPECT_EQ(CreateConfigFile(), 0);
    ASSERT_EQ(SetConfigDirPath(), 0);
    EXPECT_EQ(QFileInfo::exists(Shipped() + "/serverconfig.dat"), c.shippedUsed);
    EXPECT_EQ(QString::fromLocal8Bit(g_szConfigPath) == Shipped(), c.shippedUsed);
    EXPECT_EQ(RefusedWorkingFolder().folder, c.shippedUsed ? c.named : QString());
    EXPECT_FALSE(RefusedWorkingFolder().behindOthers) << "no other user is in the way";
    if (!c.shippedUsed) {
      EXPECT_FALSE(tessaly::settings::settingsVersionIn(root_.readFile("work/serverconfig.dat")).isEmpty())
          << "the working folder holds no settings";
    }
  }
}

// A shipped settings file that is there and that this user cannot read
// (another user's run made it closed) ends the start with a box naming
// that file and why, never one that says the folder cannot be written.
TEST_F(ConfigFoldersTest, AShippedSettingsFileThatCannotBeReadIsNamedNotItsFolder) {
  QStringList folderBoxes;
  SettingsHooks saved = Settings_Hooks();
  Settings_Hooks().showFolderNotWritableBox = [&](const QString& folder) { folderBoxes << folder; };
  const QString work = root_.path() + "/work";
  root_.writeFile("Config/lang.dat", Lang());
  root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion()));
  root_.writeFile("work/serverconfig.dat", SettingsText(DriverVersion()));
  root_.writeFile("work/lang.dat", Lang());
  NameWorkingFolder(work);
  const QString shipped = Shipped() + "/serverconfig.dat";
  ASSERT_EQ(::chmod(QFile::encodeName(shipped).constData(), 0), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(Shipped()).constData(), 0555), 0);
  int loaded = 0;
  ModalCloser closer;
  {
    tessaly::test::FileModesBindRoot modesBind;
    if (FolderIsWritable(Shipped())) {
      ::chmod(QFile::encodeName(Shipped()).constData(), 0755);
      GTEST_SKIP() << "a folder of mode 0555 can still be written here (root keeps its capabilities)";
    }
    EXPECT_EQ(CreateConfigFile(), 0);
    ASSERT_EQ(SetConfigDirPath(), 0);
    loaded = ReadCfgValue();
  }
  ::chmod(QFile::encodeName(Shipped()).constData(), 0755);
  ::chmod(QFile::encodeName(shipped).constData(), 0644);
  EXPECT_EQ(loaded, -1);
  EXPECT_EQ(folderBoxes, QStringList()) << "the folder was blamed";
  ASSERT_EQ(closer.count(), 1);
  EXPECT_TRUE(closer.texts[0].startsWith("Fatal Error!The settings file " + shipped + " cannot be opened") &&
              closer.texts[0].contains("Permission denied"))
      << closer.texts[0].toStdString();
  Settings_Hooks() = saved;
}

// The working folder configpos.dat names lies behind a link another user
// placed (in a folder others may write): the gate refuses it, the run uses
// the shipped folder, and the box names the folder and the file the quit
// keeps the run's settings in. Neither the window's save nor the quit
// writes into the shipped folder; the quit keeps the settings there, for
// the refused folder's settings file.
TEST_F(ConfigFoldersTest, ARefusedWorkingFolderIsToldAndItsRunSavesNothingIntoTheShippedFolder) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's link needs root to be made");
  const QString work =
      NameAWorkingFolderBehindAnotherUsersLink(SettingsText(DriverVersion(), 0) + "[PSPARAM]\nthreshold=42\n");
  const QString real = root_.path() + "/share/real";
  const tessaly::test::ScopedEnvironment places({{"XDG_STATE_HOME", ""}, {"XDG_RUNTIME_DIR", ""}});
  ASSERT_TRUE(QDir().mkpath(root_.homeDir()));
  const QString copy = root_.homeDir() + "/serverconfig.dat.not-saved";

  EXPECT_EQ(CreateConfigFile(), 0);
  ASSERT_EQ(SetConfigDirPath(), 0);
  EXPECT_EQ(QString::fromLocal8Bit(g_szConfigPath), Shipped());
  EXPECT_EQ(RefusedWorkingFolder().folder, QDir::current().relativeFilePath(work));
  EXPECT_TRUE(RefusedWorkingFolder().behindOthers) << RefusedWorkingFolder().why.toStdString();
  {
    ModalCloser closer;
    ASSERT_EQ(ReadCfgValue(), 0);
  }
  const QString text = WorkingFolderRefusedText();
  EXPECT_EQ(text, GetLocalStr(1130).arg(WhereItIs(RefusedWorkingFolder().folder), Shipped(), copy));
  const QMap<QString, QByteArray> shipped = Snapshot(Shipped());
  const QMap<QString, QByteArray> refused = Snapshot(real);
  const QString settings = Shipped() + "/serverconfig.dat";
  g_stPreConInfo.port = 4321;
  EXPECT_FALSE(SaveConfigToFile()) << "the window's save was told as done";
  EXPECT_FALSE(SaveQuitSettings(settings.toLocal8Bit().constData())) << "the quit's save was told as done";
  EXPECT_EQ(Snapshot(Shipped()), shipped) << "the run saved into the shipped folder";
  EXPECT_EQ(Snapshot(real), refused) << "the run wrote into the refused folder";
  ASSERT_TRUE(QFileInfo(copy).isFile()) << "the run's settings were kept nowhere";
  EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value("CONNECTION/port").toInt(), 4321);
  QFile::remove(copy);
}

// A refused folder's run shows the refusal's box, never the box of a
// folder that cannot be written (the shipped folder it uses saves nothing
// anyway): what the last quits could not save is told in a box of its own
// there, not left to a box that is never shown. The user may not write
// the shipped folder; the last quit kept nothing.
TEST_F(ConfigFoldersTest, ARefusedFoldersRunTellsTheLastQuitsLossInABoxOfItsOwn) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's link needs root to be made");
  NameAWorkingFolderBehindAnotherUsersLink(SettingsText(DriverVersion(), 0));
  const tessaly::test::ScopedEnvironment places({{"XDG_STATE_HOME", ""}, {"XDG_RUNTIME_DIR", ""}});
  ASSERT_TRUE(QDir().mkpath(root_.homeDir()));
  const QString mark = root_.homeDir() + "/serverconfig.dat.not-saved";
  root_.writeFile("home/serverconfig.dat.not-saved", QByteArray());
  ASSERT_TRUE(QFileInfo(mark).isFile());
  EXPECT_EQ(CreateConfigFile(), 0);
  ASSERT_EQ(SetConfigDirPath(), 0);
  ASSERT_FALSE(RefusedWorkingFolder().folder.isEmpty());
  ASSERT_EQ(::chmod(QFile::encodeName(Shipped()).constData(), 0555), 0);
  {
    tessaly::test::ThreadAsOrdinaryUser user;
    ASSERT_TRUE(user.ok());
    ASSERT_FALSE(FolderIsWritable(Shipped(), kSettingsProbeBytes));
    ModalCloser closer;
    ASSERT_EQ(ReadCfgValue(), 0);
    EXPECT_EQ(closer.texts, QStringList{GetLocalStr(882)}) << "the loss was left to the folder's box";
    EXPECT_EQ(SettingsLossForTheFolderBox().lost, false);
  }
  ::chmod(QFile::encodeName(Shipped()).constData(), 0755);
  EXPECT_FALSE(QFileInfo::exists(mark)) << "the loss told stays to be told again";
}

TEST_F(ConfigFoldersTest, StaleWorkingFolderIsRefreshedAndKeepsItsOwnFiles) {
  root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 5));
  root_.writeFile("Config/lang.dat", Lang());
  root_.writeFile("Config/UnifiedDevice.xml", "<SOLUTIONS>\n<SOLUTION ID=\"7\">\n</SOLUTION>\n");
  const QString work = root_.path() + "/work";
  root_.writeFile("work/serverconfig.dat", "[COMMON]\ndebuglevel=7\n");  // no version
  root_.writeFile("work/lang.dat", tessaly::test::langWithEnglish(Lang(), 671, "old"));
  root_.writeFile("work/mine.txt", "mine");
  NameWorkingFolder(work);
  ASSERT_EQ(SetConfigDirPath(), 0);
  g_nManufacture = 12345;

  ModalCloser closer;
  EXPECT_EQ(ReadCfgValue(), 0);
  // The file without a version was set aside: the user is told.
  EXPECT_EQ(closer.count(), 1);
  EXPECT_EQ(root_.readFile("work/serverconfig.dat"), SettingsText(DriverVersion(), 5));
  EXPECT_EQ(root_.readFile("work/lang.dat"), Lang());
  EXPECT_EQ(root_.readFile("work/mine.txt"), "mine");
  EXPECT_EQ(g_nDebugLevel, 5);     // read again from the refreshed file
  EXPECT_EQ(g_nManufacture, 3);    // the groups were read
  EXPECT_EQ(g_nGetXMLInfoOK, 100); // the solutions were read before the refresh
}

// A fresh installation whose shipped folder holds no settings file (nobody
// could write it yet) and a working folder that configpos.dat names: that
// folder holds the settings. Made where it had none, as the shipped file
// would have been; one of another version gives way to the defaults, as it
// would to the shipped file; one of this version is read. No box, and the
// shipped folder is left as it is.
TEST_F(ConfigFoldersTest, WithoutShippedSettingsTheWorkingFolderHoldsTheSettings) {
  struct Case {
    const char* what;
    QByteArray settings;  // the working folder's before the start; empty: no folder
    bool read;            // its groups are read (its maker, 3), else the defaults'
  };
  const Case cases[] = {
      {"no working folder yet", QByteArray(), false},
      {"settings of another version", SettingsText("1", 7), false},
      {"settings of this version", SettingsText(DriverVersion(), 4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root;
    root.writeFile("Config/lang.dat", Lang());
    const QString work = root.path() + "/work";
    if (!c.settings.isEmpty()) {
      root.writeFile("work/serverconfig.dat", c.settings);
      root.writeFile("work/lang.dat", Lang());
    }
    root.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
    const auto shipped = Snapshot(root.configDir());
    ASSERT_EQ(SetConfigDirPath(), 0);
    EXPECT_EQ(g_gui_nCfgWay, 1);
    g_nManufacture = 12345;
    ModalCloser closer;
    EXPECT_EQ(ReadCfgValue(), 0);
    EXPECT_EQ(closer.count(), 0) << closer.texts.join(" | ").toStdString();
    EXPECT_EQ(QSettings(work + "/serverconfig.dat", QSettings::IniFormat).value("COMMON/version").toString(),
              DriverVersion());
    EXPECT_NE(g_nManufacture, 12345) << "no settings were read";
    if (c.read) {
      EXPECT_EQ(g_nManufacture, 3);
    }
    EXPECT_EQ(Snapshot(root.configDir()), shipped);
  }
}

TEST_F(ConfigFoldersTest, MatchingVersionsLoadWithoutCopying) {
  root_.writeFile("Config/serverconfig.dat", SettingsText(DriverVersion(), 5));
  const QString work = root_.path() + "/work";
  root_.writeFile("work/serverconfig.dat", SettingsText(DriverVersion(), 8));
  root_.writeFile("work/UnifiedDevice.xml", "<SOLUTIONS>\n<SOLUTION ID=\"7\">\n</SOLUTION>\n");
  root_.writeFile("work/lang.dat", Lang());
  root_.writeFile("Config/lang.dat", tessaly::test::langWithEnglish(Lang(), 671, "shipped"));
  NameWorkingFolder(work);
  ASSERT_EQ(SetConfigDirPath(), 0);
  memset(g_strXMLInfo, 0, sizeof g_strXMLInfo);
  EXPECT_EQ(ReadCfgValue(), 0);
  EXPECT_EQ(root_.readFile("work/serverconfig.dat"), SettingsText(DriverVersion(), 8));
  EXPECT_EQ(root_.readFile("work/lang.dat"), Lang());
  EXPECT_EQ(g_nGetXMLInfoOK, 1);
  EXPECT_EQ(g_strXMLInfo[0][0].solutionID, 7);
}

TEST_F(ConfigFoldersTest, DefaultReloadNeedsTheFactoryCopy) {
  ASSERT_EQ(SetConfigDirPath(), 0);
  g_nManufacture = 12345;
  EXPECT_EQ(ReadDefaultCfgValue(), -1);
  EXPECT_EQ(g_nManufacture, 12345);
  root_.writeFile("Config/default", SettingsText("any", 4));
  EXPECT_EQ(ReadDefaultCfgValue(), 0);
  EXPECT_EQ(g_nManufacture, 3);
  EXPECT_EQ(g_nLanguage, 2);
  EXPECT_EQ(g_nDebugLevel, 4);
}

TEST_F(ConfigFoldersTest, WarningBoxCarriesTitle671) {
  root_.writeFile("Config/lang.dat", Lang());
  ASSERT_EQ(SetConfigDirPath(), 0);
  ModalCloser closer;
  WarningMsgBox("something is wrong");
  ASSERT_EQ(closer.count(), 1);
  EXPECT_EQ(closer.titles[0], "Tessaly");
  EXPECT_EQ(closer.texts[0], "something is wrong");
}

// A clock that moves only when the code sleeps, so that the stops' waits
// (2500 ms for the boards, up to 8000 ms for the scan) take no time.
int g_fakeNow = 0;
int g_sleptMs = 0;

// A tool dialog's take of the boards stops the scan and the service even
// when the pool is empty (a board may be in its handshake), and with a board
// connected asks its thread to stop too.
TEST_F(ConfigFoldersTest, DisconnectAllBrdStopsWithOrWithoutABoard) {
  g_fakeNow = 0;
  g_sleptMs = 0;
  tessaly::setClockForTesting([] { return g_fakeNow; });
  tessaly::setSleepForTesting([](int ms) {
    g_fakeNow += ms;
    g_sleptMs += ms;
  });
  g_gui_nIsSanning = 1;
  DisconnectAllBrd();  // no board: the scan and the service still stop
  EXPECT_EQ(g_gui_nIsSanning, 0);

  g_gui_nIsSanning = 1;
  tagConnectInfo info{};
  info.comNo = 677;
  info.nStatus = 2;
  tagHotKeyInfo hotkey{};
  tagFreqInfo freq{};
  ASSERT_EQ(g_cPool.AddToPool(info, hotkey, freq), 0);
  const int seq = g_cPool.GetSeq(677);
  DisconnectAllBrd();
  EXPECT_EQ(g_gui_nIsSanning, 0);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nStatus, 1);  // the board was asked to stop
  EXPECT_GE(g_sleptMs, 2500);
  g_cPool.RemoveFromPool(677);
  g_nDeviceScanStatus = 0;  // no scan ran: let later starts work
  tessaly::setSleepForTesting(nullptr);
  tessaly::setClockForTesting(nullptr);
}

TEST_F(ConfigFoldersTest, GuiInitLogsTheSubScreen) {
  root_.writeFile("Config/serverconfig.dat", "[COMMON]\ndebuglevel=8\n");
  ASSERT_EQ(SetConfigDirPath(), 0);
  GuiInit();
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains("g_nSubScreenX == 0, g_nSubScreenY == 0"));
}

TEST_F(ConfigFoldersTest, ScreenInfoCountsTheOffscreenScreens) {
  GetScreenInfo();
  EXPECT_EQ(g_nScreenCount, QGuiApplication::screens().size());
  EXPECT_GE(g_nScreenCount, 1);
  EXPECT_EQ(g_gui_nPriScreenIndex, 0);
}

}  // namespace
