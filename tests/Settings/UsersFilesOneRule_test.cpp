// Every file the start takes as the user's settings under one rule, walked
// against one oracle: after the start the user's latest values are in use,
// or a box names the one file that holds them; after the quit they are in
// the settings file or in that file still; and no box says what did not
// happen (nothing was unreadable, nothing was cut, nothing was lost).
//
// The files: the settings file, the copy a quit kept beside it, in the home,
// the state and the runtime folders and under a name of the user's own, a
// copy beside an older settings file. Each is walked with a second name
// made for it (in its own folder, in another one; a folder only the user
// may write, one anyone may write: what a start can see of who made it),
// before the start and, for the file the quit saves, during the run. And
// every hand edit of the settings file made while the service was stopped
// (each group's last key, each group, the file's very last key and group,
// its final newline, CRLF line ends, a value changed and a key removed),
// with an older whole copy beside it and without.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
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

  // Empties the places a start looks in, and makes the config folder one
  // only the user may write or one anyone may.
  void Clear(bool sharedFolder) {
    for (const QString& folder : {root_.configDir(), root_.homeDir(), state(), runtime(), elsewhere()}) {
      QDir dir(folder);
      for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (name != "lang.dat") QFile::remove(dir.filePath(name));
      }
    }
    ::chmod(QFile::encodeName(root_.configDir()).constData(), sharedFolder ? 0777 : 0755);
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
// lies, which folder holds the other name, whether anyone may write the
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
  int walked = 0;
  for (const Kind& kind : kinds) {
    for (const bool sharedFolder : {false, true}) {
      for (const bool sameFolder : {true, false}) {
        for (const bool duringTheRun : {false, true}) {
          if (duringTheRun && !kind.duringTheRun) continue;
          const QString what = QString("%1, its second name %2, %3, %4")
                                   .arg(kind.what, sameFolder ? "beside it" : "in another folder",
                                        sharedFolder ? "a settings folder anyone may write" : "a folder of the user's",
                                        duringTheRun ? "made during the run" : "made before the start");
          SCOPED_TRACE(what.toStdString());
          Clear(sharedFolder);
          const bool isSettings = kind.path == settingsFile();
          if (!isSettings && kind.settingsThere) {
            ASSERT_TRUE(Write(settingsFile(), older, 300));
          }
          ASSERT_TRUE(Write(kind.path, latest, isSettings ? 0 : 100));
          const QString other = (sameFolder ? QFileInfo(kind.path).path() : elsewhere()) + "/keep";
          const auto link = [&] { return ::link(QFile::encodeName(kind.path).constData(), QFile::encodeName(other).constData()) == 0; };
          if (!duringTheRun) {
            ASSERT_TRUE(link());
          }
          const QStringList boxes = Start();
          if (duringTheRun) {
            ASSERT_TRUE(link());
          }
          if (!isSettings && sharedFolder && QFileInfo(kind.path).path() == config) {
            // In a folder anyone may write, anyone may have given the
            // copy's name to any file of the user's: one with other names
            // is never opened, nor named, and is left as it is.
            struct stat st {};
            if (::lstat(QFile::encodeName(kind.path).constData(), &st) != 0 || st.st_nlink != 2)
              wrong << what + ": the copy with another name was not left as it is";
            if (g_stPreConInfo.port == kLatest) wrong << what + ": the copy with another name was read";
            for (const QString& box : boxes) {
              if (box.contains(kind.path)) wrong << what + ": a box names the copy with another name: " + box;
            }
            ++walked;
            continue;
          }
          ExpectTheUsersValue(boxes, what, wrong);
          ExpectKeptAfterTheQuit(what, wrong);
          ++walked;
        }
      }
    }
  }
  EXPECT_EQ(walked, 32);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong:\n" << wrong.join("\n").toStdString();
}

// The language file and the data files the user keeps in the settings
// folder with a second name (beside it, in another folder; a folder only
// the user may write, one anyone may write): what they hold stays in use,
// under their one name again, never replaced by a shipped copy nor passed
// over by their readers in silence.
TEST_F(UsersFilesOneRuleTest, ALanguageOrDataFileWithASecondNameKeepsWhatItHolds) {
  struct File {
    const char* name;
    QByteArray bytes;
  };
  const std::vector<File> kinds = {
      {"lang.dat", langWithEnglish(shippedLang(), 476, "already running, in words of mine")},
      {"ir_usb.dat", "[1]\ntype=7\nhotkeysolution=2\n"},
      {"projector.dat", "[1]\nname=mine\n"},
      {"multi_ir.dat", "[1]\ncount=2\n"},
  };
  QStringList wrong;
  for (const File& kind : kinds) {
    for (const bool sharedFolder : {false, true}) {
      for (const bool sameFolder : {true, false}) {
        const QString what = QString("%1, its second name %2, %3")
                                 .arg(kind.name, sameFolder ? "beside it" : "in another folder",
                                      sharedFolder ? "a settings folder anyone may write" : "a folder of the user's");
        SCOPED_TRACE(what.toStdString());
        Clear(sharedFolder);
        const QString path = root_.configDir() + "/" + kind.name;
        ASSERT_TRUE(Write(path, kind.bytes, 100));
        const QString other = (sameFolder ? root_.configDir() : elsewhere()) + "/keep";
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
        const QStringList boxes = Start();
        if (ReadBytes(path) != kind.bytes) wrong << what + ": what it held was replaced; boxes: " + boxes.join(" | ");
        // Read as its readers read it: through the gate.
        QByteArray read;
        QString why;
        if (tessaly::files::readWhole(path, read, kMaxConfigFileBytes, &why) != tessaly::files::Found::Regular)
          wrong << what + ": its readers are refused it: " + why;
        if (kind.name == QString("lang.dat") && !LangFileRefusal(path).isEmpty())
          wrong << what + ": the look-ups refuse it: " + LangFileRefusal(path);
        if (kind.name != QString("lang.dat")) QFile::remove(path);
      }
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join("\n").toStdString();
}

// The user's choice of working folder (configpos.dat in the shipped
// folder) with a second name, beside it or in another folder, in a folder
// only the user may write and in one anyone may: the folder it names stays
// the working folder, and the file keeps what it holds.
TEST_F(UsersFilesOneRuleTest, TheWorkingFolderChoiceWithASecondNameKeepsNamingTheUsersFolder) {
  const QString working = root_.path() + "/mine";
  ASSERT_TRUE(QDir().mkpath(working));
  const QString choice = root_.configDir() + "/configpos.dat";
  const QByteArray line = QDir::current().relativeFilePath(working).toLocal8Bit() + "\n";
  QStringList wrong;
  for (const bool sharedFolder : {false, true}) {
    for (const bool sameFolder : {true, false}) {
      const QString what = QString("its second name %1, %2")
                               .arg(sameFolder ? "beside it" : "in another folder",
                                    sharedFolder ? "a shipped folder anyone may write" : "a folder of the user's");
      Clear(sharedFolder);
      ASSERT_TRUE(Write(choice, line, 100));
      const QString other = (sameFolder ? root_.configDir() : elsewhere()) + "/keep";
      ASSERT_EQ(::link(QFile::encodeName(choice).constData(), QFile::encodeName(other).constData()), 0);
      const QStringList boxes = Start();
      const QString used = QDir(QString::fromLocal8Bit(g_szConfigPath)).canonicalPath();
      if (used != QDir(working).canonicalPath())
        wrong << what + ": the working folder is " + used + "; boxes: " + boxes.join(" | ");
      if (ReadBytes(choice) != line) wrong << what + ": what it held was replaced";
      QFile::remove(choice);
    }
  }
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
