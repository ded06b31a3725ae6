// The records a quit leaves where it could not save the settings: where
// they go, what is made for them, and what the next start tells of them,
// whatever another user placed at their names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <functional>
#include <string>
#include <vector>

#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/DefaultSettings.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/ScopedEnvironment.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

constexpr uid_t kAnotherUser = 4402;

mode_t modeOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

uid_t ownerOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The process's file mode mask, for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

class LossRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    initialSettings().restore();
    savedConfig_ = g_szConfigPath;
    root_.writeFile("Config/lang.dat", shippedLang());
    ASSERT_EQ(SetConfigInfo(settingsFile().toLocal8Bit().constData()), 0);
    ASSERT_EQ(SetConfigDirPath(), 0);
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    initialSettings().restore();
  }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }
  QByteArray settingsBytes() const { return root_.readFile("Config/serverconfig.dat"); }

  TempAppRoot root_{3};
  QByteArray savedConfig_;
};

// Where the settings folder and the home folder hold other names at the
// record's name, the copy goes to the user's state folder. Where that
// folder is not there yet it is made for the user alone (0700), and so is
// the folder above it (~/.local) where that is missing too, whatever the
// file mode mask; a folder above that is there keeps its mode.
TEST_F(LossRecordsTest, TheStateFolderIsMadeForTheUserAlone) {
  const QString home = root_.homeDir();
  struct Case {
    const char* what;
    QByteArray stateHome;  // XDG_STATE_HOME; empty: unset
    QString above;         // the folder above the state folder
    bool aboveThere;       // made before, 0755
  };
  const std::vector<Case> cases = {
      {"neither ~/.local nor its state folder there", "", home + "/.local", false},
      {"~/.local there, its state folder not", "", home + "/.local", true},
      {"XDG_STATE_HOME naming a folder not made yet", QFile::encodeName(root_.path() + "/xdg/state"),
       root_.path() + "/xdg", true},
  };
  ScopedUmask mask(022);
  ASSERT_TRUE(QDir().mkpath(root_.configDir() + "/serverconfig.dat.not-saved"));
  ASSERT_TRUE(QDir().mkpath(home + "/serverconfig.dat.not-saved"));
  const QByteArray settings = settingsBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(c.above).removeRecursively();
    if (c.aboveThere) {
      ASSERT_TRUE(QDir().mkpath(c.above));
      ASSERT_EQ(::chmod(QFile::encodeName(c.above).constData(), 0755), 0);
    }
    ScopedEnvironment env({{"XDG_STATE_HOME", c.stateHome}, {"XDG_RUNTIME_DIR", ""}});
    RecordSettingsNotSaved(settingsFile(), "cannot be written", settings);
    const QString state = c.above + "/state";
    EXPECT_EQ(modeOf(state) & 07777, mode_t(0700));
    EXPECT_EQ(modeOf(c.above) & 07777, mode_t(c.aboveThere ? 0755 : 0700));
    EXPECT_EQ(SettingsInCopy(root_.readFile(QDir(root_.path()).relativeFilePath(state) +
                                            "/tessaly-serverconfig.dat.not-saved")),
              settings);
  }
  QDir(home + "/.local").removeRecursively();
}

// Another user's name at the record's name beside the settings (a link to a
// file of the user's, a FIFO, a folder, an empty file, a file of their own
// holding settings), with no other place to write (no home, no state nor
// runtime folder), and a quit that could keep a copy or none: the loss is
// recorded beside the settings under a name of the user's own, and the
// next start tells of it in its one box (the copy named, or the settings
// lost); the other user's name stays as it was and is not told as the
// user's.
TEST_F(LossRecordsTest, ALossIsToldWhateverAnotherUserPlacedAtItsName) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("names of another user need root");
  const QString config = root_.configDir();
  const QString planted = config + "/serverconfig.dat.not-saved";
  const QString mine = root_.path() + "/mine.dat";
  root_.writeFile("mine.dat", "[mine]\nkept=1\n");
  struct Kind {
    const char* what;
    std::function<bool()> plant;
    mode_t type;
  };
  const std::vector<Kind> kinds = {
      {"a link", [&] { return QFile::link(mine, planted); }, S_IFLNK},
      {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(planted).constData(), 0644) == 0; }, S_IFIFO},
      {"a folder", [&] { return QDir().mkdir(planted); }, S_IFDIR},
      {"an empty file", [&] { return QFile(planted).open(QIODevice::WriteOnly); }, S_IFREG},
      {"a file of their own", [&] { return QFile::copy(settingsFile(), planted); }, S_IFREG},
  };
  const QByteArray settings = settingsBytes();
  ScopedEnvironment env({{"HOME", QFile::encodeName(root_.path() + "/no-home")},
                         {"XDG_STATE_HOME", ""},
                         {"XDG_RUNTIME_DIR", ""}});
  // One row: ends where an assertion fails, the next starts afresh.
  const auto row = [&](const Kind& kind, bool copyKept) {
    ASSERT_TRUE(kind.plant());
    ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), kAnotherUser, kAnotherUser), 0);
    const QStringList before = QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    RecordSettingsNotSaved(settingsFile(), "cannot be written", copyKept ? settings : QByteArray());
    QStringList recorded = QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : before) recorded.removeOne(name);
    ASSERT_EQ(recorded.size(), 1) << recorded.join(' ').toStdString();
    const QString record = config + "/" + recorded.first();
    EXPECT_EQ(SettingsInCopy(root_.readFile("Config/" + recorded.first())), copyKept ? settings : QByteArray());
    {
      ModalCloser closer;
      EXPECT_EQ(ReadCfgValue(), 0);
      ASSERT_EQ(closer.count(), 1) << closer.texts.join(" | ").toStdString();
      if (copyKept) {
        EXPECT_TRUE(closer.texts[0].startsWith(GetLocalStr(1040).section("%1", 0, 0))) << closer.texts[0].toStdString();
        EXPECT_TRUE(closer.texts[0].contains(record + "-")) << closer.texts[0].toStdString();
      } else {
        EXPECT_EQ(closer.texts[0], GetLocalStr(882));
      }
    }
    // Told: the copy keeps the name its box gave, a mark goes.
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(QDir(config).entryList({recorded.first() + "-*"}, QDir::Files).size(), copyKept ? 1 : 0);
    // The other user's name as it was.
    EXPECT_EQ(modeOf(planted) & S_IFMT, kind.type);
    EXPECT_EQ(ownerOf(planted), kAnotherUser);
    if (kind.type == S_IFLNK) {
      EXPECT_EQ(QFileInfo(planted).symLinkTarget(), mine);
    }
  };
  for (const Kind& kind : kinds) {
    for (const bool copyKept : {true, false}) {
      SCOPED_TRACE(std::string(kind.what) + (copyKept ? ", a copy kept" : ", no copy kept"));
      QDir().rmdir(planted);
      const QDir folder(config);
      for (const QString& name : folder.entryList({"serverconfig.dat.not-saved*"}, QDir::AllEntries | QDir::System)) {
        QFile::remove(config + "/" + name);
      }
      row(kind, copyKept);
    }
  }
  EXPECT_EQ(root_.readFile("mine.dat"), "[mine]\nkept=1\n");
}

// What a quit keeps for itself where it could not save the settings goes
// only where no other user can move it or reach it, and is opened up to
// no one: the home, state and runtime folders each a link of the user's
// own into another user's folder anyone may write (no sticky bit), or that
// folder itself, keep nothing, and the start that follows looks for
// nothing there; a folder of the user's own holds the copy, for the user
// alone, whatever the file mode mask.
TEST_F(LossRecordsTest, WhatAQuitKeepsForItselfGoesNowhereAnotherUserMayReach) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's folder needs root to be made");
  const QString theirs = root_.path() + "/theirs";
  ASSERT_TRUE(QDir().mkpath(theirs));
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kAnotherUser, kAnotherUser), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
  const QString link = root_.path() + "/link";
  ASSERT_TRUE(QFile::link(theirs, link));
  const QString own = root_.path() + "/own";
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
  // The settings file's folder is gone: nothing can be kept beside it.
  const QString gone = root_.path() + "/gone";
  const QByteArray settings = settingsBytes();
  struct Row {
    const char* what;
    QString home, state, runtime;
    QString kept;  // the oracle: where the copy is kept, empty where nowhere
  };
  const std::vector<Row> rows = {
      {"all three a link into their folder", link, link + "/state", link, QString()},
      {"all three their folder itself", theirs, theirs + "/state", theirs, QString()},
      {"a home of the user's own", own, link + "/state", link, own + "/serverconfig.dat.not-saved"},
      {"a runtime folder of the user's own", link, theirs + "/state", own, own + "/tessaly-serverconfig.dat.not-saved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedEnvironment env({{"HOME", QFile::encodeName(row.home)},
                           {"XDG_STATE_HOME", QFile::encodeName(row.state)},
                           {"XDG_RUNTIME_DIR", QFile::encodeName(row.runtime)}});
    ScopedUmask mask(000);
    EXPECT_EQ(WhereAQuitKeepsTheSettings(gone), row.kept);
    RecordSettingsNotSaved(gone + "/serverconfig.dat", "cannot be written", settings);
    EXPECT_EQ(QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList())
        << "something of the service's in the other user's folder";
    if (!row.kept.isEmpty()) {
      EXPECT_EQ(SettingsInCopy(root_.readFile(QDir(root_.path()).relativeFilePath(row.kept))), settings);
      EXPECT_EQ(modeOf(row.kept) & 07777, 0600u) << "the copy is opened up to others";
      QFile::remove(row.kept);
    }
    for (const QString& name : QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      QFile::remove(theirs + "/" + name);
  }
}

}  // namespace
