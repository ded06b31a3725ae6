// Every file the start takes as the user's settings under one rule, walked
// against one oracle: after the start the user's latest values are in use,
// or a box names the one file that holds them; after the quit they are in
// the settings file or in that file still; and no box says what did not
// happen (nothing was unreadable, nothing was cut, nothing was lost).
//
// The files: the settings file, the copy a quit kept beside it, in the home,
// the state and the runtime folders and under a name of the user's own, a
// copy beside an older settings file; the language file, the data files
// and the two XML files. Each is walked with a second name made for it by
// the user, by a member of the group the settings folder is shared with
// and by an outsider in none of its groups (in its own folder, in another
// one; a folder only the user may write, one its group may write, one
// anyone may write: what a start can see of who made it), before the start
// and, for the file the quit saves, during the run; wherever the kernel's
// link protection in force lets that user make it (a file of the user's
// alone, or one the member may read and write), and the kernel's refusal
// is required where it does not. A file given one name again gives no one
// more than the old file did. And
// every hand edit of the settings file made while the service was stopped
// (each group's last key, each group, the file's very last key and group,
// its final newline, CRLF line ends, a value changed and a key removed),
// with an older whole copy beside it and without.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <string>
#include <vector>

#include "Base/FileAccess.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/DefaultSettings.h"
#include "Settings/IniFile.h"
#include "Settings/LangFile.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/CiSkip.h"
#include "support/ScopedEnvironment.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

// The user's latest value of CONNECTION/port, and the older one.
constexpr int kLatest = 9;
constexpr int kOlder = 5;

QByteArray WithPort(const QByteArray& bytes, int port) {
  QString text = QString::fromLatin1(bytes);
  text.replace(QRegularExpression("\\nport=[^\\n]*\\n"), QString("\nport=%1\n").arg(port));
  return text.toLatin1();
}

bool SetTime(const QString& path, qint64 secondsAgo) {
  const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
  const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Write(const QString& path, const QByteArray& bytes, qint64 secondsAgo) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
  file.close();
  return SetTime(path, secondsAgo);
}

constexpr int kNoPort = -100000;

int PortIn(const QByteArray& bytes) {
  const QRegularExpressionMatch m = QRegularExpression("\\[CONNECTION\\][^\\[]*\\nport=(-?\\d+)").match(bytes);
  return m.hasMatch() ? m.captured(1).toInt() : kNoPort;
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a box text is text id, whatever it names.
bool Says(const QString& box, int id) {
  QStringList pieces;
  for (const QString& piece : GetLocalStr(id).split(QRegularExpression("%[12]"))) pieces << QRegularExpression::escape(piece);
  // 881 names its file after its text.
  const QString pattern = "^" + pieces.join("(.+)") + (id == 881 ? "(.+)" : "") + "$";
  return !GetLocalStr(id).isEmpty() && QRegularExpression(pattern).match(box).hasMatch();
}

// Who makes a second name: the user the test runs as, a member of the
// group a settings folder may be shared with, and an outsider in none of
// the test's groups.
enum class Maker { User, Member, Outsider };
constexpr uid_t kMember = 4502, kOutsider = 4506;
constexpr gid_t kGroup = 4500;
const Maker kMakers[] = {Maker::User, Maker::Member, Maker::Outsider};

const char* NameOf(Maker maker) {
  switch (maker) {
    case Maker::User: return "the user";
    case Maker::Member: return "a member";
    case Maker::Outsider: return "an outsider";
  }
  return "?";
}

// How the settings folder is shared: the user's alone, with its group
// (setgid, as a shared folder is set up), with everyone.
enum class Sharing { Users, Group, Everyone };

const char* NameOf(Sharing sharing) {
  switch (sharing) {
    case Sharing::Users: return "a folder of the user's";
    case Sharing::Group: return "a settings folder its group may write";
    case Sharing::Everyone: return "a settings folder anyone may write";
  }
  return "?";
}

// Runs what in a child process as maker (the user: this process's own
// user); its exit code, or -1 where it could not become that user.
int AsMaker(Maker maker, const std::function<int()>& what) {
  const pid_t child = fork();
  if (child == 0) {
    if (maker != Maker::User) {
      const uid_t uid = maker == Maker::Member ? kMember : kOutsider;
      const gid_t gid = maker == Maker::Member ? kGroup : kOutsider;
      if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(255);
    }
    _exit(what());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// Whether the kernel refuses a hard link to another user's file that the
// maker may not both read and write.
bool HardlinksProtected() {
  QFile setting("/proc/sys/fs/protected_hardlinks");
  return !setting.open(QIODevice::ReadOnly) || setting.readAll().trimmed() != "0";
}

// Whether maker may give a file of the user's a second name at the link
// protection in force: an outsider may not where it is on, whatever the
// file (the gate never leaves one that everyone may write).
bool MayLink(Maker maker) { return maker != Maker::Outsider || !HardlinksProtected(); }

// Gives the file of the user's at path the mode that lets maker give it a
// second name: the user's alone (what a second name must never publish),
// but at the link protection, for the member, one the member may read and
// write (as the gate leaves a file in a folder its group writes).
bool PrepareFor(Maker maker, const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (maker == Maker::Member && HardlinksProtected())
    return ::chown(name.constData(), geteuid(), kGroup) == 0 && ::chmod(name.constData(), 0660) == 0;
  return ::chmod(name.constData(), 0600) == 0;
}

// Gives the file at path the second name other, as maker; the error the
// kernel answered (0 where the link was made).
int LinkAs(Maker maker, const QString& path, const QString& other) {
  const QByteArray from = QFile::encodeName(path), to = QFile::encodeName(other);
  return AsMaker(maker, [&] { return ::link(from.constData(), to.constData()) == 0 ? 0 : errno; });
}

// Whether each user but the user may read and write the file at path.
QString AccessOf(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  QString text;
  for (const Maker maker : {Maker::Member, Maker::Outsider}) {
    for (const int what : {R_OK, W_OK}) text += AsMaker(maker, [&] { return faccessat(AT_FDCWD, name.constData(), what, AT_EACCESS) == 0 ? 1 : 0; }) == 1 ? '1' : '0';
  }
  return text;
}

class UsersFilesOneRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    initialSettings().restore();
    savedConfig_ = g_szConfigPath;
    savedPort_ = g_stPreConInfo.port;
    root_.writeFile("Config/lang.dat", shippedLang());
    for (const QString& folder : {root_.homeDir(), state(), runtime(), elsewhere()}) ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime()).constData(), 0700), 0);
    // The member and the outsider reach the user's files (but in the
    // runtime folder, the user's alone) and have a folder each of their own.
    ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
    for (const Maker maker : {Maker::Member, Maker::Outsider}) {
      const QByteArray own = QFile::encodeName(ElsewhereOf(maker));
      ASSERT_TRUE(QDir().mkpath(ElsewhereOf(maker)));
      if (geteuid() == 0) {
        ASSERT_EQ(::chown(own.constData(), maker == Maker::Member ? kMember : kOutsider, 0), 0);
      }
    }
    // A whole settings file as a quit of this build writes it.
    ASSERT_EQ(SetConfigInfo(settingsFile().toLocal8Bit().constData()), 0);
    ASSERT_EQ(SetConfigDirPath(), 0);
    {
      ModalCloser closer;
      ASSERT_EQ(ReadCfgValue(), 0);
    }
    ASSERT_TRUE(SaveQuitSettings(settingsFile().toLocal8Bit().constData()));
    whole_ = ReadBytes(settingsFile());
    ASSERT_TRUE(LackOfWholeCopy(whole_, tessaly::settings::settingsVersionIn(whole_)).isEmpty());
    ASSERT_NE(PortIn(whole_), kNoPort);
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    g_stPreConInfo.port = savedPort_;
    initialSettings().restore();
  }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }
  QString state() const { return root_.path() + "/state"; }
  QString runtime() const { return root_.path() + "/runtime"; }
  QString elsewhere() const { return root_.path() + "/elsewhere"; }

  // Where maker puts a second name that is not beside its file: a folder
  // of the user's, or the maker's own.
  QString ElsewhereOf(Maker maker) const {
    return maker == Maker::User ? elsewhere() : root_.path() + (maker == Maker::Member ? "/member" : "/outsider");
  }

  // Empties the places a start looks in, and shares the config folder.
  void Clear(Sharing sharing) {
    for (const QString& folder : {root_.configDir(), root_.homeDir(), state(), runtime(), elsewhere(),
                                  ElsewhereOf(Maker::Member), ElsewhereOf(Maker::Outsider)}) {
      QDir dir(folder);
      for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (name != "lang.dat") QFile::remove(dir.filePath(name));
      }
    }
    const QByteArray config = QFile::encodeName(root_.configDir());
    if (geteuid() == 0) (void)!::chown(config.constData(), 0, sharing == Sharing::Group ? kGroup : 0);
    ::chmod(config.constData(), sharing == Sharing::Group ? 02775 : sharing == Sharing::Everyone ? 0777 : 0755);
  }
  void Clear(bool sharedFolder) { Clear(sharedFolder ? Sharing::Everyone : Sharing::Users); }

  // Whether maker may write the folder that holds path (a settings folder
  // shared so, or the home, state or runtime folder: the user's).
  bool MayWriteBeside(Maker maker, const QString& path, Sharing sharing) const {
    if (maker == Maker::User) return true;
    if (QFileInfo(path).path() != root_.configDir()) return false;
    return sharing == Sharing::Everyone || (maker == Maker::Member && sharing == Sharing::Group);
  }

  // Gives the file of the user's at path a second name as maker, beside it
  // or in a folder of the maker's (other: its name), with a mode that lets
  // the maker at the link protection in force; true where it stands. A
  // cell that should be made and is not, or one the protection should
  // refuse and does not, is wrong.
  bool SecondNameBy(Maker maker, const QString& path, bool beside, const QString& what, QStringList& wrong, QString& other) {
    other = (beside ? QFileInfo(path).path() : ElsewhereOf(maker)) + "/keep";
    return NameAs(maker, path, other, what, wrong);
  }
  // Gives the file of the user's at path the name other as maker, as above.
  bool NameAs(Maker maker, const QString& path, const QString& other, const QString& what, QStringList& wrong) {
    if (!PrepareFor(maker, path)) {
      wrong << what + ": the file's mode cannot be set";
      return false;
    }
    const int error = LinkAs(maker, path, other);
    if (MayLink(maker)) {
      if (error != 0) wrong << what + QString(": the second name cannot be made (%1)").arg(error < 0 ? "no such user" : strerror(error));
      return error == 0;
    }
    if (error != EPERM)
      wrong << what + QString(": the link protection in force should refuse it, the kernel answered %1").arg(error == 0 ? "with a link" : strerror(error));
    return false;
  }

  // A file given one name again (its name holds what the file the other
  // name keeps holds, in a file of its own) gives neither the member nor
  // the outsider read or write the old file did not.
  void ExpectNoMoreThanTheOldFile(const QString& path, const QString& other, const QString& what, QStringList& wrong) {
    struct stat now, old;
    if (geteuid() != 0 || ::lstat(QFile::encodeName(path).constData(), &now) != 0 ||
        ::lstat(QFile::encodeName(other).constData(), &old) != 0 || now.st_ino == old.st_ino ||
        ReadBytes(path) != ReadBytes(other))
      return;
    const QString given = AccessOf(path), had = AccessOf(other);
    for (int i = 0; i < given.size(); ++i) {
      if (given[i] == '1' && had[i] != '1')
        wrong << what + QString(": given one name again, it lets %1 %2 it, which the old file did not (mode %3, old %4)")
                            .arg(i < 2 ? "the member" : "the outsider", i % 2 == 0 ? "read" : "write")
                            .arg(now.st_mode & 07777, 0, 8)
                            .arg(old.st_mode & 07777, 0, 8);
    }
  }

  // One start's boxes.
  QStringList Start() {
    ModalCloser closer;
    EXPECT_EQ(CreateConfigFile(), 0);
    EXPECT_EQ(SetConfigDirPath(), 0);
    EXPECT_EQ(ReadCfgValue(), 0);
    return closer.texts;
  }

  // The oracle: the user's latest value in use, or in the file one box
  // names (by the name the box gives it); what the boxes say happened.
  void ExpectTheUsersValue(const QStringList& boxes, const QString& what, QStringList& wrong) {
    for (const QString& box : boxes) {
      for (int id : {881, 882, 1041, 1077})
        if (Says(box, id)) wrong << what + ": a box says what did not happen: " + box;
    }
    if (g_stPreConInfo.port == kLatest) return;
    QDirIterator files(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      if (PortIn(ReadBytes(path)) != kLatest) continue;
      for (const QString& box : boxes) {
        if (box.contains(path)) return;
      }
    }
    wrong << what + QString(": port %1 in use, and no box names a file holding %2 (boxes: %3)")
                        .arg(g_stPreConInfo.port)
                        .arg(kLatest)
                        .arg(boxes.join(" | "));
  }

  // After the quit: the settings file holds the latest value, or a file
  // that holds it is still there.
  void ExpectKeptAfterTheQuit(const QString& what, QStringList& wrong) {
    SaveQuitSettings(settingsFile().toLocal8Bit().constData());
    if (PortIn(ReadBytes(settingsFile())) == kLatest) return;
    QDirIterator files(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      if (QFileInfo(path).fileName() == "keep") continue;  // the other name's old file
      if (PortIn(ReadBytes(path)) == kLatest) return;
    }
    wrong << what + QString(": after the quit no file holds port %1, the settings file holds %2")
                        .arg(kLatest)
                        .arg(PortIn(ReadBytes(settingsFile())));
  }

  TempAppRoot root_{3};
  QByteArray savedConfig_;
  int savedPort_ = 0;
  QByteArray whole_;
};

// Every file taken as the user's settings with a second name: where it
// lies, who made the other name and in which folder, who may write the
// settings folder, made before the start or (the settings file, which the
// quit saves) during the run. A copy with a second name in a folder anyone
// may write is no copy of the service's: it is never opened.
TEST_F(UsersFilesOneRuleTest, EveryFileTakenAsTheUsersWithASecondNameKeepsTheUsersValues) {
  ScopedEnvironment env({{"HOME", QFile::encodeName(root_.homeDir())},
                         {"XDG_STATE_HOME", QFile::encodeName(state())},
                         {"XDG_RUNTIME_DIR", QFile::encodeName(runtime())}});
  const QByteArray latest = WithPort(whole_, kLatest);
  const QByteArray older = WithPort(whole_, kOlder);
  struct Kind {
    const char* what;
    QString path;        // the file that gets a second name, holding the latest values
    bool settingsThere;  // an older settings file beside it
    bool duringTheRun;   // its second name may come while the service runs
  };
  const QString config = root_.configDir();
  const std::vector<Kind> kinds = {
      {"the settings file", settingsFile(), false, true},
      {"the copy beside the settings file", SettingsNotSavedMarker(config), false, false},
      {"the copy beside an older settings file", SettingsNotSavedMarker(config), true, false},
      {"the copy in the home folder", SettingsNotSavedMarker(root_.homeDir()), false, false},
      {"the copy in the state folder", state() + "/tessaly-serverconfig.dat.not-saved", false, false},
      {"the copy in the runtime folder", runtime() + "/tessaly-serverconfig.dat.not-saved", false, false},
      {"the copy under a name of the user's own", SettingsNotSavedMarker(config) + ".a1b2c3d4e5f6", false, false},
  };
  QStringList wrong;
  int walked = 0, refused = 0;
  for (const Kind& kind : kinds) {
    for (const Maker maker : kMakers) {
      if (geteuid() != 0 && maker != Maker::User) continue;
      // The runtime folder is the user's alone: no one else reaches its
      // files.
      if (maker != Maker::User && kind.path.startsWith(runtime())) continue;
      int made = 0;
      for (const Sharing sharing : {Sharing::Users, Sharing::Group, Sharing::Everyone}) {
        // The group matters to its member alone.
        if (sharing == Sharing::Group && maker != Maker::Member) continue;
        for (const bool sameFolder : {true, false}) {
          if (sameFolder && !MayWriteBeside(maker, kind.path, sharing)) continue;
          for (const bool duringTheRun : {false, true}) {
            if (duringTheRun && !kind.duringTheRun) continue;
            const QString what = QString("%1, its second name made by %2 %3, %4, %5")
                                     .arg(kind.what, NameOf(maker), sameFolder ? "beside it" : "in another folder",
                                          NameOf(sharing), duringTheRun ? "during the run" : "before the start");
            SCOPED_TRACE(what.toStdString());
            Clear(sharing);
            const bool isSettings = kind.path == settingsFile();
            if (!isSettings && kind.settingsThere) {
              ASSERT_TRUE(Write(settingsFile(), older, 300));
            }
            ASSERT_TRUE(Write(kind.path, latest, isSettings ? 0 : 100));
            QString other;
            if (!duringTheRun && !SecondNameBy(maker, kind.path, sameFolder, what, wrong, other)) {
              ++refused;
              continue;
            }
            const QStringList boxes = Start();
            if (duringTheRun && !SecondNameBy(maker, kind.path, sameFolder, what, wrong, other)) {
              ++refused;
              continue;
            }
            ++made;
            if (!isSettings && sharing != Sharing::Users && QFileInfo(kind.path).path() == config) {
              // In a folder others may write, anyone there may have given
              // the copy's name to any file of the user's: one with other
              // names is never opened, nor named, and is left as it is.
              struct stat st {};
              if (::lstat(QFile::encodeName(kind.path).constData(), &st) != 0 || st.st_nlink != 2)
                wrong << what + ": the copy with another name was not left as it is";
              if (g_stPreConInfo.port == kLatest) wrong << what + ": the copy with another name was read";
              for (const QString& box : boxes) {
                if (box.contains(kind.path)) wrong << what + ": a box names the copy with another name: " + box;
              }
              continue;
            }
            ExpectNoMoreThanTheOldFile(kind.path, other, what, wrong);
            ExpectTheUsersValue(boxes, what, wrong);
            ExpectKeptAfterTheQuit(what, wrong);
          }
        }
      }
      // Each file is walked with a second name of each user who may reach
      // it and whom the link protection in force lets make one.
      if (MayLink(maker) && made == 0)
        wrong << QString("%1: no second name made by %2").arg(kind.what, NameOf(maker));
      walked += made;
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong (" << walked << " cells made, " << refused
                               << " refused by the link protection):\n" << wrong.join("\n").toStdString();
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("the member's and the outsider's second names need root");
}

// The language file, the data files and the XML files the user keeps in
// the settings folder with a second name (made by the user, a member or an
// outsider; beside it, in another folder; a folder only the user may
// write, one its group may write, one anyone may write): what they hold
// stays in use, under their one name again, never replaced by a shipped
// copy nor passed over by their readers in silence. And a file of the
// user's elsewhere that another user named so in the settings folder,
// holding what no such file holds (a secret of the user's), is never taken
// under that name as the user's.
TEST_F(UsersFilesOneRuleTest, ALanguageOrDataFileWithASecondNameKeepsWhatItHolds) {
  struct File {
    const char* name;
    QByteArray bytes;
  };
  const std::vector<File> kinds = {
      {"lang.dat", langWithEnglish(shippedLang(), 476, "already running, in words of mine")},
      {"ir_usb.dat", "[1]\ntype=7\nhotkeysolution=2\n"},
      {"projector.dat", "[1]\nName=mine\n"},
      {"multi_ir.dat", "[1]\nsubtype=mine\n"},
      // Whole documents under the top element each file's reader reads.
      {"ClientUpdate.xml", "<AutoUpdater><Updater><UpdateConfigUrl>mine</UpdateConfigUrl></Updater></AutoUpdater>\n"},
      {"UnifiedDevice.xml", "<UnifiedDevice><SOLUTIONS><SOLUTION ID=\"2\"/></SOLUTIONS></UnifiedDevice>\n"},
  };
  // What no file of these names holds: no INI text, no language text, no
  // XML.
  const QByteArray secret = "token: 0123456789abcdef\n";
  QStringList wrong;
  for (const File& kind : kinds) {
    const QString path = root_.configDir() + "/" + kind.name;
    for (const Maker maker : kMakers) {
      if (geteuid() != 0 && maker != Maker::User) continue;
      int made = 0;
      for (const Sharing sharing : {Sharing::Users, Sharing::Group, Sharing::Everyone}) {
        if (sharing == Sharing::Group && maker != Maker::Member) continue;
        for (const bool sameFolder : {true, false}) {
          if (sameFolder && !MayWriteBeside(maker, path, sharing)) continue;
          const QString what = QString("%1, its second name made by %2 %3, %4")
                                   .arg(kind.name, NameOf(maker), sameFolder ? "beside it" : "in another folder", NameOf(sharing));
          SCOPED_TRACE(what.toStdString());
          Clear(sharing);
          ASSERT_TRUE(Write(path, kind.bytes, 100));
          QString other;
          if (!SecondNameBy(maker, path, sameFolder, what, wrong, other)) continue;
          ++made;
          const QStringList boxes = Start();
          ExpectNoMoreThanTheOldFile(path, other, what, wrong);
          if (ReadBytes(path) != kind.bytes) wrong << what + ": what it held was replaced; boxes: " + boxes.join(" | ");
          struct stat st;
          if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_nlink != 1)
            wrong << what + ": not taken back under its one name";
          // Read as its readers read it: through the gate.
          QByteArray read;
          QString why;
          if (tessaly::files::readWhole(path, read, kMaxConfigFileBytes, &why) != tessaly::files::Found::Regular)
            wrong << what + ": its readers are refused it: " + why;
          if (kind.name == QString("lang.dat") && !LangFileRefusal(path).isEmpty())
            wrong << what + ": the look-ups refuse it: " + LangFileRefusal(path);
          if (kind.name != QString("lang.dat")) QFile::remove(path);
        }
        // The user's secret elsewhere, named so in the settings folder by
        // whoever may write it.
        if (!MayWriteBeside(maker, path, sharing)) continue;
        const QString what = QString("a secret of the user's named %1 by %2, %3").arg(kind.name, NameOf(maker), NameOf(sharing));
        SCOPED_TRACE(what.toStdString());
        Clear(sharing);
        QFile::remove(path);
        const QString mine = elsewhere() + "/secret";
        ASSERT_TRUE(Write(mine, secret, 100));
        if (!NameAs(maker, mine, path, what, wrong)) continue;
        const QStringList boxes = Start();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_nlink == 1 && ReadBytes(path) == secret)
          wrong << what + ": taken as the user's under that one name";
        ExpectNoMoreThanTheOldFile(path, mine, what, wrong);
        if (kind.name != QString("lang.dat")) QFile::remove(path);
      }
      if (MayLink(maker) && made == 0) wrong << QString("%1: no second name made by %2").arg(kind.name, NameOf(maker));
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong:\n" << wrong.join("\n").toStdString();
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("the member's and the outsider's second names need root");
}

// The user's choice of working folder (configpos.dat in the shipped
// folder) with a second name made by the user, a member or an outsider,
// beside it or in another folder, in a folder only the user may write, one
// its group may write and one anyone may: the folder it names stays the
// working folder, and the file keeps what it holds.
TEST_F(UsersFilesOneRuleTest, TheWorkingFolderChoiceWithASecondNameKeepsNamingTheUsersFolder) {
  const QString working = root_.path() + "/mine";
  ASSERT_TRUE(QDir().mkpath(working));
  const QString choice = root_.configDir() + "/configpos.dat";
  const QByteArray line = QDir::current().relativeFilePath(working).toLocal8Bit() + "\n";
  QStringList wrong;
  for (const Maker maker : kMakers) {
    if (geteuid() != 0 && maker != Maker::User) continue;
    for (const Sharing sharing : {Sharing::Users, Sharing::Group, Sharing::Everyone}) {
      if (sharing == Sharing::Group && maker != Maker::Member) continue;
      for (const bool sameFolder : {true, false}) {
        if (sameFolder && !MayWriteBeside(maker, choice, sharing)) continue;
        const QString what = QString("its second name made by %1 %2, %3")
                                 .arg(NameOf(maker), sameFolder ? "beside it" : "in another folder", NameOf(sharing));
        SCOPED_TRACE(what.toStdString());
        Clear(sharing);
        ASSERT_TRUE(Write(choice, line, 100));
        QString other;
        if (!SecondNameBy(maker, choice, sameFolder, what, wrong, other)) continue;
        const QStringList boxes = Start();
        ExpectNoMoreThanTheOldFile(choice, other, what, wrong);
        const QString used = QDir(QString::fromLocal8Bit(g_szConfigPath)).canonicalPath();
        if (used != QDir(working).canonicalPath())
          wrong << what + ": the working folder is " + used + "; boxes: " + boxes.join(" | ");
        if (ReadBytes(choice) != line) wrong << what + ": what it held was replaced";
        QFile::remove(choice);
      }
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join("\n").toStdString();
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("the member's and the outsider's second names need root");
}

// Whether the file st describes gives anyone more than the old file did:
// the oracle of a file given one name again. Its group's bits count only
// for the old file's group.
QString GrantsMore(const struct stat& st, mode_t oldMode, gid_t oldGroup) {
  const mode_t group = st.st_gid == oldGroup ? (oldMode & 070) : 0;
  const mode_t allowed = (oldMode & 0700) | group | (oldMode & 007);
  const mode_t more = st.st_mode & 0777 & ~allowed;
  if (more == 0) return QString();
  return QString("mode %1 (group %2) where the old file was %3 (group %4)")
      .arg(st.st_mode & 0777, 4, 8, QChar('0'))
      .arg(st.st_gid)
      .arg(oldMode, 4, 8, QChar('0'))
      .arg(oldGroup);
}

// A file of the user's own that another user gave a second name in a
// folder others may write (a group's setgid folder, one anyone may write)
// is given one name again by a new file: every kind the start takes so
// (the settings file, configpos.dat, a data file, an XML file), each old
// mode. The new file never gives anyone more than the old one did, and
// it is given one name again.
TEST_F(UsersFilesOneRuleTest, AFileGivenOneNameAgainNeverGrantsMoreThanTheOldFileDid) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("a folder of another group needs root to be made");
  constexpr gid_t kGroup = 4600;
  const QString working = root_.path() + "/mine";
  ASSERT_TRUE(QDir().mkpath(working));
  struct Kind {
    const char* name;
    QByteArray bytes;
  };
  const std::vector<Kind> kinds = {
      {"serverconfig.dat", whole_},
      {"configpos.dat", QDir::current().relativeFilePath(working).toLocal8Bit() + "\n"},
      {"projector.dat", "[1]\nName=mine\n"},
      {"ClientUpdate.xml", ReadBytes(QString(TESSALY_SOURCE_DIR) + "/Config/ClientUpdate.xml")},
  };
  ASSERT_FALSE(kinds.back().bytes.isEmpty());
  struct Folder {
    const char* what;
    gid_t group;
    mode_t mode;
  };
  const std::vector<Folder> folders = {{"a group's setgid folder", kGroup, 02775}, {"a folder anyone may write", 0, 0777}};
  QStringList wrong;
  for (const Kind& kind : kinds) {
    for (const Folder& folder : folders) {
      for (const mode_t oldMode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0660)}) {
        const QString what = QString("%1 of mode %2 in %3").arg(kind.name).arg(oldMode, 4, 8, QChar('0')).arg(folder.what);
        SCOPED_TRACE(what.toStdString());
        Clear(true);
        const QByteArray config = QFile::encodeName(root_.configDir());
        ASSERT_EQ(::chown(config.constData(), 0, folder.group), 0);
        ASSERT_EQ(::chmod(config.constData(), folder.mode), 0);
        const QString path = root_.configDir() + "/" + kind.name;
        if (kind.name != QString("serverconfig.dat")) {
          ASSERT_TRUE(Write(settingsFile(), whole_, 100));
        }
        ASSERT_TRUE(Write(path, kind.bytes, 100));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), oldMode), 0);
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(root_.configDir() + "/keep").constData()), 0);
        const QStringList boxes = Start();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
          wrong << what + ": gone";
          continue;
        }
        if (st.st_nlink != 1) wrong << what + ": not given one name again; boxes: " + boxes.join(" | ");
        const QString more = GrantsMore(st, oldMode, 0);
        if (!more.isEmpty()) wrong << what + ": " + more;
      }
    }
  }
  ::chown(QFile::encodeName(root_.configDir()).constData(), 0, 0);
  ::chmod(QFile::encodeName(root_.configDir()).constData(), 0755);
  QFile::remove(root_.configDir() + "/configpos.dat");
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join("\n").toStdString();
}

// A second name another user gave one of the user's files at the name of
// configpos.dat or of an XML file the service reads whole, in a folder
// anyone may write: a file that merely fits the shape (any text, anything
// that starts with "<") is not taken for the service's own. It keeps both
// names and its mode, and nothing else comes to hold what it holds.
// The name of a file given one name again is replaced only while it still
// holds the file read: another file of the user's (or nothing) put at the
// name between the read and the replace (while what was read is judged)
// keeps the name, as it is.

TEST_F(UsersFilesOneRuleTest, AFileGivenOneNameAgainIsReplacedOnlyWhileItsNameHoldsTheFileRead) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "the name emptied" : "another file of the user's put at the name");
    Clear(true);
    const QString path = root_.configDir() + "/projector.dat", other = root_.configDir() + "/other.ini";
    ASSERT_TRUE(Write(path, "[1]\nName=mine\n", 100));
    ASSERT_TRUE(Write(other, "[wifi-security]\npsk=secret\n", 100));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(elsewhere() + "/keep").constData()), 0);
    struct stat swapped = {};
    int judged = 0;
    const auto swapWhileJudged = [&](const QByteArray& bytes) {
      ++judged;
      if (removed) {
        QFile::remove(path);
      } else {
        ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData());
        ::lstat(QFile::encodeName(path).constData(), &swapped);
      }
      return bytes == "[1]\nName=mine\n";
    };
    QString why;
    const OwnFileNames names = GiveOwnFileOneName(path, swapWhileJudged, false, &why);
    EXPECT_EQ(judged, 1) << "what was read was not judged once";
    EXPECT_EQ(names, OwnFileNames::NotTaken) << why.toStdString();
    struct stat now;
    if (removed) {
      EXPECT_NE(::lstat(QFile::encodeName(path).constData(), &now), 0) << "a file was made where the one read went";
    } else {
      ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &now), 0);
      EXPECT_EQ(now.st_ino, swapped.st_ino) << "the file put at the name was replaced";
      EXPECT_EQ(ReadBytes(path), QByteArray("[wifi-security]\npsk=secret\n"));
    }
  }
}

TEST_F(UsersFilesOneRuleTest, AFileThatMerelyFitsTheShapeIsNotTakenForTheServicesOwn) {
  struct Row {
    const char* name;
    QByteArray bytes;
  };
  // Text no folder has a name of (the run's own, so that no earlier run
  // can have made one), which a start that took it would make as the
  // working folder, in the current folder.
  const QByteArray unique = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "-" + QByteArray::number(::getpid());
  const QByteArray secret = "password=hunter2 " + unique, noFolder = "no such folder " + unique;
  const std::vector<Row> rows = {
      {"configpos.dat", secret + "\n"},
      {"configpos.dat", noFolder + "\n"},
      {"ClientUpdate.xml", "<token>secret</token>\n"},
      {"ClientUpdate.xml", "<secret token, no XML at all\n"},
      {"UnifiedDevice.xml", "<AutoUpdater><secret/></AutoUpdater>\n"},
      // Another INI file of the user's under each data file's name.
      {"ir_usb.dat", "[wifi-security]\npsk=" + unique + "\n"},
      {"projector.dat", "[wifi-security]\npsk=" + unique + "\n"},
      {"multi_ir.dat", "[wifi-security]\npsk=" + unique + "\n"},
  };
  QStringList wrong;
  for (const Row& row : rows) {
    const QString what = QString("%1 holding %2").arg(row.name, QString::fromLatin1(row.bytes.trimmed()));
    SCOPED_TRACE(what.toStdString());
    Clear(true);
    ASSERT_TRUE(Write(settingsFile(), whole_, 100));
    const QString path = root_.configDir() + "/" + row.name;
    ASSERT_TRUE(Write(path, row.bytes, 100));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    const QString other = elsewhere() + "/keep";
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    Start();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
      wrong << what + ": its name was taken from it";
    } else {
      if (st.st_nlink != 2) wrong << what + ": given one name again, taken for the service's own";
      if ((st.st_mode & 0777) != 0600) wrong << what + QString(": mode %1").arg(st.st_mode & 0777, 4, 8, QChar('0'));
    }
    QDirIterator files(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString found = files.next();
      if (found == path || found == other) continue;
      if (ReadBytes(found).contains(row.bytes.trimmed())) wrong << what + ": what it holds is in " + found;
    }
    QFile::remove(path);
    QFile::remove(other);
  }
  ::chmod(QFile::encodeName(root_.configDir()).constData(), 0755);
  for (const QByteArray& made : {secret, noFolder}) QDir(QString::fromLocal8Bit(made)).removeRecursively();
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join("\n").toStdString();
}

// Every hand edit of the settings file made while the service was stopped,
// with an older whole copy beside it (a failed quit's) and without: the
// edited file keeps its place, what it holds is in use, nothing it does not
// hold is told as cut, and the copy, where there is one, is named.
TEST_F(UsersFilesOneRuleTest, EveryHandEditKeepsItsPlaceBesideAnOlderCopyAndWithout) {
  ScopedEnvironment env({{"HOME", QFile::encodeName(root_.homeDir())},
                         {"XDG_STATE_HOME", QFile::encodeName(state())},
                         {"XDG_RUNTIME_DIR", QFile::encodeName(runtime())}});
  const QByteArray user = WithPort(whole_, kLatest);
  const QByteArray copy = WithPort(whole_, 11);
  struct Edit {
    QString what;
    QByteArray bytes;
  };
  std::vector<Edit> edits;
  // Each group's last key line, and each group whole; the last of each is
  // the file's own last key and group.
  QList<int> headers;
  for (int at = 0; (at = user.indexOf('[', at)) >= 0; ++at) {
    if (at == 0 || user[at - 1] == '\n') headers << at;
  }
  ASSERT_GT(headers.size(), 10);
  for (int i = 0; i < headers.size(); ++i) {
    const int end = i + 1 < headers.size() ? headers[i + 1] : user.size();
    const QByteArray group = user.mid(headers[i], end - headers[i]);
    const QString name = QString::fromLatin1(group.left(group.indexOf(']') + 1));
    if (name == "[COMMON]" || name == "[CONNECTION]") continue;  // the version and the value watched
    int lastLine = group.lastIndexOf('\n', group.endsWith("\n\n") ? group.size() - 3 : group.size() - 2) + 1;
    if (lastLine > group.indexOf('\n'))
      edits.push_back({"the last key of " + name + " removed",
                       user.left(headers[i]) + group.left(lastLine) + group.mid(group.indexOf('\n', lastLine) + 1) +
                           user.mid(end)});
    edits.push_back({name + " removed", user.left(headers[i]) + user.mid(end)});
  }
  edits.push_back({"the final newline missing", user.chopped(1)});
  {
    QByteArray crlf = user;
    edits.push_back({"CRLF line ends", crlf.replace("\n", "\r\n")});
  }
  {
    QByteArray changed = user;
    changed.replace("\ndebuglevel=3\n", "\ndebuglevel=2\n");
    edits.push_back({"a value changed and the last key removed", changed.left(changed.lastIndexOf('\n', changed.size() - 2) + 1)});
  }
  QStringList wrong;
  for (const Edit& edit : edits) {
    for (const bool withCopy : {true, false}) {
      const QString what = edit.what + (withCopy ? ", an older copy beside" : ", no copy");
      SCOPED_TRACE(what.toStdString());
      Clear(false);
      if (withCopy) {
        ASSERT_TRUE(Write(SettingsNotSavedMarker(root_.configDir()), copy, 300));
      }
      ASSERT_TRUE(Write(settingsFile(), edit.bytes, 0));
      const QStringList boxes = Start();
      for (const QString& box : boxes) {
        if (Says(box, 881) || Says(box, 1041) || Says(box, 1042))
          wrong << what + ": a box says the file was not used: " + box;
      }
      if (g_stPreConInfo.port != kLatest) wrong << what + QString(": port %1 in use").arg(g_stPreConInfo.port);
      if (ReadBytes(settingsFile()) != edit.bytes) wrong << what + ": the settings file is not the user's";
      if (!QDir(root_.configDir()).entryList({"serverconfig.dat.unreadable*"}, QDir::Files).isEmpty())
        wrong << what + ": the user's file was set aside";
      if (withCopy && boxes.isEmpty()) wrong << what + ": no box names the copy";
      for (const QString& box : boxes) {
        if (withCopy && !box.contains(SettingsNotSavedMarker(root_.configDir()) + "-"))
          wrong << what + ": a box names no copy: " + box;
      }
    }
  }
  EXPECT_GT(edits.size(), 40u);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong:\n" << wrong.mid(0, 40).join("\n").toStdString();
}

}  // namespace
