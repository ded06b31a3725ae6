// The language file as the start-up and every later look-up read it: no text
// is ever shown as "0" or empty, whatever lang.dat holds at the start or
// becomes while the service runs; a file that cannot be read is set aside
// and replaced; the user is told once per start, in one box, and never by a
// later reading.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/DebugLog.h"
#include "Base/ProcessStart.h"
#include "Base/Runtime.h"
#include "Gui/GuiGlobals.h"
#include "Gui/Startup/Startup.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/QuitWhileTheBoxIsUp.h"
#include "support/StartUpSteps.h"
#include "support/TempAppRoot.h"

using tessaly::test::ModalCloser;
using tessaly::test::TempAppRoot;
using namespace tessaly::test;

namespace {

// The language columns of the shipped file, and one that only a user's file
// may hold (language number 14).
const char* const kCodes[] = {"CHS", "ENG", "BOL", "HUN", "TAI", "ITA", "KOR",
                              "RUS", "DUT", "GER", "CHT", "SPA", "FRE", "IDN"};

QString DriverVersion() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

QByteArray SettingsFor(int language, int debugLevel = 0) {
  return QString("[COMMON]\nversion=%1\ndebuglevel=%2\n[LANGUAGE]\nLangtype=%3\nTotal=14\n1=CHS\n2=ENG\n"
                 "3=BOL\n4=HUN\n5=TAI\n6=ITA\n7=KOR\n8=RUS\n9=DUT\n10=GER\n11=CHT\n12=SPA\n13=FRE\n14=IDN\n")
      .arg(DriverVersion())
      .arg(debugLevel)
      .arg(language)
      .toUtf8();
}

// The shipped text as QSettings reads the repository's file: what every
// look-up must give where the file in use does not; null where it lacks it.
QString ShippedText(int id, const QString& code) { return shippedColumns().value(id).value(code); }

// A text that the file in use gives in place of the shipped one; code "*"
// stands for every code.
struct Own {
  int id;
  const char* code;
  const char* text;
};

// The text own gives for id in code; null where it gives none.
QString OwnText(const std::vector<Own>& own, int id, const QString& code) {
  for (const Own& o : own) {
    if (o.id == id && (QString(o.code) == "*" || QString(o.code) == code)) return QString::fromUtf8(o.text);
  }
  return QString();
}

// Every text of the shipped file and of own, in every code, that the
// look-up gives otherwise than expected, or as "0" or empty: the file's
// text, else the shipped one, else (a code the shipped file lacks) the
// file's English, else the shipped English.
QStringList WrongTexts(const std::vector<Own>& own) {
  QList<int> ids = shippedColumns().keys();
  for (const Own& o : own) {
    if (!ids.contains(o.id)) ids << o.id;
  }
  const QString savedCode = g_strCurLang;
  QStringList wrong;
  for (const char* code : kCodes) {
    g_strCurLang = code;
    for (int id : ids) {
      QString want = OwnText(own, id, code);
      if (want.isNull()) want = ShippedText(id, code);
      if (want.isNull()) want = OwnText(own, id, "ENG");
      if (want.isNull()) want = ShippedText(id, "ENG");
      const QString got = GetLocalStr(id);
      if (got != want || got.trimmed().isEmpty() || got == "0")
        wrong << QString("%1 %2: \"%3\", not \"%4\"").arg(code).arg(id).arg(got, want);
      if (wrong.size() > 10) break;
    }
  }
  g_strCurLang = savedCode;
  return wrong;
}

// The same from a thread of its own, as a board's receive thread looks
// texts up: one rule for every reading.
QStringList WrongTextsOnAnotherThread(const std::vector<Own>& own) {
  QStringList wrong;
  tessaly::test::runOnItsOwnThread("the other reader", [&] { wrong = WrongTexts(own); });
  return wrong;
}

std::string Lines(const QStringList& lines) { return lines.join('\n').toStdString(); }

// Writes bytes to path in place (the same file, truncated first).
void Rewrite(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Puts a new file with bytes in path's place, as an editor that saves to a
// copy and renames it does.
void RenameOver(const QString& path, const QByteArray& bytes) {
  const QString copy = path + ".new";
  Rewrite(copy, bytes);
  ASSERT_EQ(rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
}

QByteArray WithCrLf(QByteArray bytes) { return bytes.replace("\n", "\r\n"); }

QByteArray BuiltInLang() {
  QFile file(BuiltInShippedFile("lang.dat"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LanguageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    savedConfig_ = g_szConfigPath;
    savedCode_ = g_strCurLang;
    savedLanguage_ = g_nLanguage;
    ASSERT_FALSE(shippedColumns().isEmpty());
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    g_strCurLang = savedCode_;
    g_nLanguage = savedLanguage_;
  }

  // The start-up steps up to the settings load, as main runs them, in root
  // with language number language; lang.dat holds lang, or is missing where
  // lang is null. The boxes shown are answered and kept by the caller's
  // ModalCloser.
  static void StartUp(TempAppRoot& root, int language, const QByteArray& lang, int debugLevel = 0) {
    root.writeFile("Config/serverconfig.dat", SettingsFor(language, debugLevel));
    if (!lang.isNull()) root.writeFile("Config/lang.dat", lang);
    RunStartUpToTheSettingsLoad();
  }

  QByteArray savedConfig_;
  QString savedCode_;
  int savedLanguage_ = 0;
};

struct StartCase {
  const char* what;
  QByteArray lang;  // null: no lang.dat
  int language;
  LanguageFileNoticeKind notice;
  std::vector<Own> own;
  // What stands in lang.dat's place instead, when not null.
  std::function<void(const QString& path)> inPlace = nullptr;
};

// Whatever lang.dat holds at the start, every text in every language is the
// file's where it gives one, else the shipped copy's, else English; a file
// that cannot be read is set aside (a missing one gets a copy), and one box
// tells the user once: not once per missing text, not again when the file
// is read again, not at a second call.
TEST_F(LanguageFileTest, EveryTextIsWholeWhateverTheFileHoldsAtTheStart) {
  const QByteArray shipped = shippedLang();
  const QByteArray mine = "\"mine\"";
  const StartCase cases[] = {
      {"only [STRID_1]", "[STRID_1]\nLANG_ENG=\"one\"\n", 2, LanguageFileNoticeKind::Incomplete, {{1, "*", "one"}}},
      {"the shipped file cut after ten groups", langCutAfterGroups(langWithEnglish(shipped, 2, "mine"), 10), 2,
       LanguageFileNoticeKind::Incomplete, {{2, "ENG", "mine"}}},
      {"the shipped file without its LANG_ENG lines", langWithoutCode(langWithLine(shipped, 2, "TAI", mine), "ENG"), 2,
       LanguageFileNoticeKind::Incomplete, {{2, "TAI", "mine"}}},
      {"a column lacking texts (TAI)",
       langWithLine(langWithLine(langWithLine(shipped, 671, "TAI", QByteArray()), 476, "TAI", QByteArray()), 2, "TAI",
                    mine),
       5, LanguageFileNoticeKind::Incomplete, {{2, "TAI", "mine"}}},
      {"a column only the file has: its texts, else the file's English",
       langWithLine(langWithEnglish(shipped, 476, "own English"), 671, "IDN", "\"Tessaly IDN\""), 14,
       LanguageFileNoticeKind::None, {{671, "IDN", "Tessaly IDN"}, {476, "ENG", "own English"}}},
      {"a column only the file has, lacking its English: the shipped English",
       langWithLine(langWithLine(shipped, 476, "ENG", QByteArray()), 671, "IDN", "\"Tessaly IDN\""), 14,
       LanguageFileNoticeKind::Incomplete, {{671, "IDN", "Tessaly IDN"}}},
      {"an empty text (LANG_RUS=\"\")", langWithLine(shipped, 671, "RUS", "\"\""), 8,
       LanguageFileNoticeKind::Incomplete, {}},
      {"a text \"0\"", langWithLine(shipped, 476, "ENG", "\"0\""), 2, LanguageFileNoticeKind::Incomplete, {}},
      {"a text with a comma, unquoted (a list)", langWithLine(shipped, 2, "GER", "Tafel, Stift"), 10,
       LanguageFileNoticeKind::Incomplete, {}},
      {"a text of blanks", langWithLine(shipped, 2, "FRE", "\"   \""), 13, LanguageFileNoticeKind::Incomplete, {}},
      {"whole, with a byte-order mark and CR LF line ends", "\xef\xbb\xbf" + WithCrLf(langWithEnglish(shipped, 2, "mine")),
       2, LanguageFileNoticeKind::None, {{2, "ENG", "mine"}}},
      {"missing", QByteArray(), 2, LanguageFileNoticeKind::PutInPlace, {}},
      {"a link to nothing", QByteArray(), 2, LanguageFileNoticeKind::SetAside, {},
       [](const QString& path) { ASSERT_TRUE(QFile::link(path + ".gone", path)); }},
      {"cut inside a character", shipped + "\xe4\xb8", 2, LanguageFileNoticeKind::SetAside, {}},
      {"the shipped file", shipped, 2, LanguageFileNoticeKind::None, {}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(0);
    const QString path = root.configDir() + "/lang.dat";
    if (c.inPlace) c.inPlace(path);
    ModalCloser closer;
    StartUp(root, c.language, c.lang);
    const bool told = c.notice != LanguageFileNoticeKind::None;
    EXPECT_EQ(closer.count(), told ? 1 : 0) << Lines(closer.texts);
    const QStringList kept =
        QDir(root.configDir()).entryList({"lang.dat.unreadable-*"}, QDir::Files | QDir::System);
    EXPECT_EQ(kept.size(), c.notice == LanguageFileNoticeKind::SetAside ? 1 : 0);
    if (told && closer.count() == 1) {
      EXPECT_EQ(closer.titles[0], GetLocalStr(671));
      EXPECT_EQ(closer.texts[0], LanguageFileNoticeText(c.notice, path,
                                                        kept.isEmpty() ? QString() : root.configDir() + "/" + kept[0]));
      EXPECT_TRUE(closer.texts[0].contains(path)) << closer.texts[0].toStdString();
    }
    if (c.notice == LanguageFileNoticeKind::SetAside || c.notice == LanguageFileNoticeKind::PutInPlace) {
      EXPECT_EQ(root.readFile("Config/lang.dat"), BuiltInLang());
    } else {
      EXPECT_EQ(root.readFile("Config/lang.dat"), c.lang);
    }
    EXPECT_TRUE(WrongTexts(c.own).isEmpty()) << Lines(WrongTexts(c.own));
    EXPECT_TRUE(WrongTextsOnAnotherThread(c.own).isEmpty());
    // Logged whatever the level (the settings switch the log off).
    FlushDebugFile();
    const QByteArray log = root.readFile("log/debug_gui.txt");
    EXPECT_EQ(log.contains("[TellOfLanguageFile()]the user is told: "), told) << log.constData();

    // Not again: neither a second call nor a reading of a changed file tells.
    TellOfLanguageFile();
    Rewrite(path, langCutAfterGroups(shipped, 3));
    EXPECT_TRUE(WrongTexts(c.own).isEmpty()) << Lines(WrongTexts(c.own));
    TellOfLanguageFile();
    EXPECT_EQ(closer.count(), told ? 1 : 0) << Lines(closer.texts);
  }
}

struct Change {
  const char* what;
  std::function<void(const QString& path)> make;
  std::vector<Own> inUse;  // the texts in use afterwards, beside the shipped ones
};

// While the service runs, lang.dat is edited, cut, emptied, replaced or
// removed: each look-up after the change, on any thread, gives the texts in
// use unless the file is whole and readable again, and no box comes up.
TEST_F(LanguageFileTest, TextsStayWholeWhateverTheFileBecomesWhileRunning) {
  const QByteArray shipped = shippedLang();
  const QByteArray start = langWithEnglish(shipped, 671, "start");
  const QByteArray edited = langWithEnglish(shipped, 671, "edited");
  const std::vector<Own> startTexts = {{671, "ENG", "start"}};
  const std::vector<Own> editedTexts = {{671, "ENG", "edited"}};
  const QByteArray begun = langWithEnglish(shipped, 671, "begun");  // as long as start
  const std::vector<Own> begunTexts = {{671, "ENG", "begun"}};
  TempAppRoot root(6);
  const QString path = root.configDir() + "/lang.dat";
  ModalCloser closer;
  StartUp(root, 2, start, 6);
  ASSERT_EQ(closer.count(), 0) << Lines(closer.texts);
  ASSERT_TRUE(WrongTexts(startTexts).isEmpty()) << Lines(WrongTexts(startTexts));
  struct stat started {};
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &started), 0);
  const timespec startTimes[2] = {started.st_atim, started.st_mtim};
  const auto rewrite = [](QByteArray bytes) { return [bytes](const QString& path) { Rewrite(path, bytes); }; };
  const Change changes[] = {
      // A whole file as long and as old as the start's, as a copy kept with
      // its time brings back: read as what it is, not as what was read of
      // a file of that size and time before.
      {"replaced by a whole file as long and as old",
       [&](const QString& path) {
         RenameOver(path, begun);
         ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), startTimes, 0), 0);
       },
       begunTexts},
      {"replaced by a cut copy", [&](const QString& path) { RenameOver(path, langCutAfterGroups(begun, 10)); },
       begunTexts},
      {"cut in place", rewrite(langCutAfterGroups(begun, 10)), begunTexts},
      {"emptied, as an editor's save begins", rewrite(QByteArray()), begunTexts},
      {"one text emptied", rewrite(langWithLine(begun, 476, "RUS", "\"\"")), begunTexts},
      {"one text \"0\"", rewrite(langWithLine(begun, 476, "ENG", "\"0\"")), begunTexts},
      {"without one language's lines", rewrite(langWithoutCode(begun, "GER")), begunTexts},
      {"cut inside a character", rewrite(begun + "\xe4\xb8"), begunTexts},
      {"a pipe in its place",
       [](const QString& path) {
         QFile::remove(path);
         ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
       },
       begunTexts},
      {"removed", [](const QString& path) { QFile::remove(path); }, begunTexts},
      {"whole again, one text edited", rewrite(edited), editedTexts},
      {"the edited file cut", rewrite(langCutAfterGroups(edited, 10)), editedTexts},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make(path);
    EXPECT_TRUE(WrongTexts(change.inUse).isEmpty()) << Lines(WrongTexts(change.inUse));
    EXPECT_TRUE(WrongTextsOnAnotherThread(change.inUse).isEmpty()) << Lines(WrongTextsOnAnotherThread(change.inUse));
    TellOfLanguageFile();
    EXPECT_EQ(closer.count(), 0) << Lines(closer.texts);
  }
  FlushDebugFile();
  const QByteArray log = root.readFile("log/debug_gui.txt");
  EXPECT_TRUE(log.contains("[GetLocalStr()]" + path.toLocal8Bit() +
                           " changed and lacks 1 of the shipped texts: the texts in use stay until the next start"))
      << log.right(3000).constData();
  EXPECT_TRUE(log.contains("[GetLocalStr()]" + path.toLocal8Bit() +
                           " changed and is not exist: the texts in use stay until the next start"));
}

// A number that no file has in any language: the code asks for a text never
// written. It is the one look-up that gives "0", with a line saying so.
TEST_F(LanguageFileTest, ANumberNoFileHasGivesZeroAndALine) {
  TempAppRoot root(6);
  root.writeFile("Config/lang.dat", shippedLang());
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root.configDir().toLocal8Bit().constData());
  g_strCurLang = "GER";
  EXPECT_EQ(GetLocalStr(99999), "0");
  FlushDebugFile();
  EXPECT_TRUE(root.readFile("log/debug_gui.txt").contains("[GetLocalStr()]text 99999 is in no language file"));
}

// ---- a file the user cannot read ----

// The process's effective user and group become another's until the end
// of the scope (the super-user reads any file: an unreadable one needs
// another user); any other user already is one.
class AsAnotherUser {
 public:
  static constexpr uid_t kNobody = 65534;
  AsAnotherUser() {
    if (geteuid() != 0) return;
    switched_ = setegid(kNobody) == 0 && seteuid(kNobody) == 0;
  }
  ~AsAnotherUser() {
    if (!switched_) return;
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
  }
  // Whether files that are the super-user's are closed to this process now.
  bool ok() const { return geteuid() != 0; }
  uid_t user() const { return geteuid(); }

 private:
  bool switched_ = false;
};

// Every file and folder below the root becomes owner's.
void GiveTree(const QString& folder, uid_t owner) {
  ASSERT_EQ(chown(QFile::encodeName(folder).constData(), owner, owner), 0);
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)) {
    if (entry.isDir()) {
      GiveTree(entry.absoluteFilePath(), owner);
    } else {
      ASSERT_EQ(lchown(QFile::encodeName(entry.absoluteFilePath()).constData(), owner, owner), 0);
    }
  }
}

// lang.dat closed to the user: the super-user's, mode 000 (for any other
// user: its own, mode 000).
void CloseToTheUser(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(name.constData(), 0, 0), 0);
  }
  ASSERT_EQ(chmod(name.constData(), 0), 0);
}

struct UnreadableCase {
  const char* what;
  bool folderWritable;
  LanguageFileNoticeKind notice;
};

// A lang.dat that the user cannot read at the start is set aside and
// replaced where the folder lets it, and read as missing where it does not;
// either way every text is whole and one box says what happened.
TEST_F(LanguageFileTest, AFileTheUserCannotReadIsSetAsideAndTold) {
  const UnreadableCase cases[] = {
      {"in a folder the user may change", true, LanguageFileNoticeKind::SetAside},
      {"in a folder the user may not change", false, LanguageFileNoticeKind::Unreadable},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(0);
    root.writeFile("Config/serverconfig.dat", SettingsFor(2));
    root.writeFile("Config/lang.dat", shippedLang());
    const QString path = root.configDir() + "/lang.dat";
    const uid_t user = getuid() == 0 ? AsAnotherUser::kNobody : getuid();
    ASSERT_NO_FATAL_FAILURE(GiveTree(root.path(), user));
    ASSERT_NO_FATAL_FAILURE(CloseToTheUser(path));
    if (!c.folderWritable) {
      // The folder is the super-user's (or, for another user, closed).
      if (geteuid() == 0) {
        ASSERT_EQ(chown(QFile::encodeName(root.configDir()).constData(), 0, 0), 0);
      }
      ASSERT_EQ(chmod(QFile::encodeName(root.configDir()).constData(), 0555), 0);
    }
    QStringList kept;
    {
      AsAnotherUser other;
      if (!other.ok()) TESSALY_SKIP_OUTSIDE_CI("the super-user cannot become another user here");
    ASSERT_EQ(access(QFile::encodeName(root.configDir()).constData(), R_OK | X_OK), 0)
        << "the other user cannot reach " << root.configDir().toStdString() << " (the temporary folder's parents)";
      QFile probe(path);
      ASSERT_FALSE(probe.open(QIODevice::ReadOnly)) << "the user can read the file";
      ModalCloser closer;
      EXPECT_EQ(SetConfigDirPath(), 0);
      EXPECT_EQ(GuiInit(), 1);
      GetLangInfo();
      EXPECT_EQ(ReadCfgValue(), 0);
      kept = QDir(root.configDir()).entryList({"lang.dat.unreadable-*"}, QDir::Files | QDir::System);
      ASSERT_EQ(kept.size(), c.folderWritable ? 1 : 0);
      ASSERT_EQ(closer.count(), 1) << Lines(closer.texts);
      EXPECT_EQ(closer.texts[0], LanguageFileNoticeText(c.notice, path,
                                                        kept.isEmpty() ? QString() : root.configDir() + "/" + kept[0]));
      EXPECT_TRUE(WrongTexts({}).isEmpty()) << Lines(WrongTexts({}));
      TellOfLanguageFile();
      EXPECT_EQ(closer.count(), 1);
      FlushDebugFile();
    }
    for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
      delete *box;
      *box = nullptr;
    }
    const QByteArray log = root.readFile("log/debug_gui.txt");
    if (c.folderWritable) {
      EXPECT_EQ(root.readFile("Config/lang.dat"), BuiltInLang());
      // Set aside under its untold name, which it kept until its box was seen.
      EXPECT_TRUE(log.contains("[KeepUnreadableSettingsFile()]" + path.toLocal8Bit() +
                               " cannot be opened (Permission denied): kept as " + path.toLocal8Bit() + ".unreadable,"))
          << log.constData();
    } else {
      EXPECT_TRUE(log.contains("[GetLocalStr()]" + path.toLocal8Bit() +
                               " cannot be opened (Permission denied): the shipped texts are shown"))
          << log.constData();
    }
    chmod(QFile::encodeName(root.configDir()).constData(), 0755);
  }
}

// A lang.dat closed to the user while the service runs: the texts in use
// stay, and nothing is set aside or told.
TEST_F(LanguageFileTest, AFileClosedToTheUserWhileRunningKeepsTheTextsInUse) {
  TempAppRoot root(6);
  root.writeFile("Config/serverconfig.dat", SettingsFor(2, 6));
  root.writeFile("Config/lang.dat", langWithEnglish(shippedLang(), 671, "start"));
  const QString path = root.configDir() + "/lang.dat";
  const uid_t user = getuid() == 0 ? AsAnotherUser::kNobody : getuid();
  ASSERT_NO_FATAL_FAILURE(GiveTree(root.path(), user));
  {
    AsAnotherUser other;
    if (!other.ok()) TESSALY_SKIP_OUTSIDE_CI("the super-user cannot become another user here");
    ASSERT_EQ(access(QFile::encodeName(root.configDir()).constData(), R_OK | X_OK), 0)
        << "the other user cannot reach " << root.configDir().toStdString() << " (the temporary folder's parents)";
    ModalCloser closer;
    EXPECT_EQ(SetConfigDirPath(), 0);
    EXPECT_EQ(GuiInit(), 1);
    GetLangInfo();
    EXPECT_EQ(ReadCfgValue(), 0);
    ASSERT_EQ(closer.count(), 0) << Lines(closer.texts);
    ASSERT_TRUE(WrongTexts({{671, "ENG", "start"}}).isEmpty());
    // Closed by the super-user (or by the user itself).
    if (getuid() == 0) {
      ASSERT_EQ(seteuid(0), 0);
    }
    CloseToTheUser(path);
    if (getuid() == 0) {
      ASSERT_EQ(seteuid(AsAnotherUser::kNobody), 0);
    }
    QFile probe(path);
    ASSERT_FALSE(probe.open(QIODevice::ReadOnly));
    EXPECT_TRUE(WrongTexts({{671, "ENG", "start"}}).isEmpty()) << Lines(WrongTexts({{671, "ENG", "start"}}));
    EXPECT_TRUE(WrongTextsOnAnotherThread({{671, "ENG", "start"}}).isEmpty());
    TellOfLanguageFile();
    EXPECT_EQ(closer.count(), 0);
    EXPECT_TRUE(QDir(root.configDir()).entryList({"lang.dat.unreadable-*"}, QDir::Files).isEmpty());
    FlushDebugFile();
  }
  for (QMessageBox** box : {&g_gui_updateMsgBox, &g_gui_aboutMsgBox, &g_gui_warningBox}) {
    delete *box;
    *box = nullptr;
  }
  EXPECT_TRUE(root.readFile("log/debug_gui.txt")
                  .contains("[GetLocalStr()]" + path.toLocal8Bit() +
                            " changed and cannot be opened (Permission denied): the texts in use stay until the next start"));
}

struct LanguageStart {
  QByteArray lang;  // what lang.dat holds at the start; null: what the last start left there
  bool quit;        // a termination signal ends the start's first box
};

// The principle, as an oracle over a run of starts: a lang.dat set aside
// keeps its untold name ("lang.dat.unreadable", ".1") until a box naming it
// was seen; every start tells all those untold, of its own and of earlier
// starts a quit ended while their box was up, in one box naming each by the
// dated name it takes; once that box was seen each has that name, its bytes
// kept; a quit leaves them untold and the name the box gave to nothing.
// A file lacking texts is told in a box of its own after it, unless a quit
// ended the first.
TEST_F(LanguageFileTest, AFileSetAsideKeepsItsUntoldNameUntilItsBoxWasSeen) {
  // No text group: refused and set aside.
  const auto refused = [](int n) { return QByteArray("[LANGUAGE]\nLANG_ENG=\"start ") + QByteArray::number(n) + "\"\n"; };
  const QByteArray lacking = "[STRID_1]\nLANG_ENG=\"one\"\n";
  const struct {
    const char* what;
    std::vector<LanguageStart> starts;
  } cases[] = {
      {"its box seen at once", {{refused(1), false}, {QByteArray(), false}}},
      {"a quit, then a start that tells it", {{refused(1), true}, {QByteArray(), false}, {QByteArray(), false}}},
      {"a quit, then a quit of a start with a file of its own, then one that tells both",
       {{refused(1), true}, {refused(2), true}, {QByteArray(), false}, {QByteArray(), false}}},
      {"a quit, then a start that tells its own file and the earlier one",
       {{refused(1), true}, {refused(2), false}, {QByteArray(), false}}},
      {"a quit, then a start whose file lacks texts: the earlier file, then the lack",
       {{refused(1), true}, {lacking, false}, {QByteArray(), false}}},
      {"a quit, then a quit of a start whose file lacks texts", {{refused(1), true}, {lacking, true}, {QByteArray(), false}}},
  };
  const QRegularExpression datedShape("lang\\.dat\\.unreadable-[0-9]{8}-[0-9]{6}(-[0-9]+)?");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppRoot root(0);
    root.writeFile("Config/serverconfig.dat", SettingsFor(2));
    const QString path = root.configDir() + "/lang.dat";
    const QDir config(root.configDir());
    QList<QByteArray> untold;  // the bytes of each file set aside and not told, in the order set aside
    QByteArray langNow;
    int datedBefore = 0;
    for (size_t i = 0; i < c.starts.size(); ++i) {
      const LanguageStart& start = c.starts[i];
      SCOPED_TRACE("start " + std::to_string(i + 1));
      if (!start.lang.isNull()) {
        root.writeFile("Config/lang.dat", start.lang);
        langNow = start.lang;
        if (start.lang != lacking) {
          untold << start.lang;
          langNow = BuiltInLang();
        }
      }
      QStringList texts;
      if (start.quit) {
        tessaly::test::QuitWhileTheBoxIsUp quit;
        tessaly::test::RunStartUpToTheSettingsLoad();
        texts = quit.texts;
      } else {
        ModalCloser closer;
        tessaly::test::RunStartUpToTheSettingsLoad();
        texts = closer.texts;
      }
      EXPECT_EQ(root.readFile("Config/lang.dat"), langNow);
      const bool lackTold = langNow == lacking && !(start.quit && !untold.isEmpty());
      ASSERT_EQ(texts.size(), (untold.isEmpty() ? 0 : 1) + (lackTold ? 1 : 0)) << Lines(texts);
      if (lackTold) {
        EXPECT_EQ(texts.last(), LanguageFileNoticeText(LanguageFileNoticeKind::Incomplete, path));
      }
      if (untold.isEmpty()) {
        EXPECT_EQ(config.entryList({"lang.dat.unreadable-*"}, QDir::Files).size(), datedBefore);
        continue;
      }
      QStringList named;
      for (auto m = datedShape.globalMatch(texts[0]); m.hasNext();) named << root.configDir() + "/" + m.next().captured(0);
      ASSERT_EQ(named.size(), untold.size()) << texts[0].toStdString();
      EXPECT_EQ(texts[0], LanguageFileNoticeText(LanguageFileNoticeKind::SetAside, path, named.join(", ")));
      const QStringList untoldNames = config.entryList({"lang.dat.unreadable", "lang.dat.unreadable.*"}, QDir::Files);
      if (start.quit) {
        ASSERT_EQ(untoldNames.size(), untold.size()) << Lines(untoldNames);
        for (int k = 0; k < untold.size(); ++k) {
          EXPECT_EQ(untoldNames[k], k == 0 ? QString("lang.dat.unreadable") : QString("lang.dat.unreadable.%1").arg(k));
          EXPECT_EQ(root.readFile("Config/" + untoldNames[k]), untold[k]);
          EXPECT_FALSE(QFileInfo::exists(named[k])) << named[k].toStdString();
        }
        EXPECT_EQ(config.entryList({"lang.dat.unreadable-*"}, QDir::Files).size(), datedBefore);
        continue;
      }
      EXPECT_TRUE(untoldNames.isEmpty()) << Lines(untoldNames);
      for (int k = 0; k < untold.size(); ++k)
        EXPECT_EQ(root.readFile(QDir(root.path()).relativeFilePath(named[k])), untold[k]);
      datedBefore += untold.size();
      EXPECT_EQ(config.entryList({"lang.dat.unreadable-*"}, QDir::Files).size(), datedBefore);
      untold.clear();
    }
  }
}

// Another user's entry at an untold name is none this service set aside:
// it keeps its name and no box names it, a line says so; the user's own
// file set aside beside it takes the next untold name and is told alone.
TEST_F(LanguageFileTest, AnotherUsersEntryAtAnUntoldNameIsLeftAndLogged) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("only the super-user gives a file to another user");
  TempAppRoot root(0);
  root.writeFile("Config/serverconfig.dat", SettingsFor(2));
  const QByteArray mine = "[LANGUAGE]\nLANG_ENG=\"mine\"\n";
  root.writeFile("Config/lang.dat", mine);
  const QString theirs = root.configDir() + "/lang.dat.unreadable";
  root.writeFile("Config/lang.dat.unreadable", "theirs");
  ASSERT_EQ(chown(QFile::encodeName(theirs).constData(), AsAnotherUser::kNobody, AsAnotherUser::kNobody), 0);
  ModalCloser closer;
  tessaly::test::RunStartUpToTheSettingsLoad();
  EXPECT_EQ(root.readFile("Config/lang.dat.unreadable"), "theirs");
  const QStringList dated = QDir(root.configDir()).entryList({"lang.dat.unreadable-*"}, QDir::Files);
  ASSERT_EQ(dated.size(), 1);
  EXPECT_EQ(root.readFile("Config/" + dated[0]), mine);
  EXPECT_TRUE(QDir(root.configDir()).entryList({"lang.dat.unreadable.*"}, QDir::Files).isEmpty());
  ASSERT_EQ(closer.count(), 1) << Lines(closer.texts);
  EXPECT_EQ(closer.texts[0], LanguageFileNoticeText(LanguageFileNoticeKind::SetAside, root.configDir() + "/lang.dat",
                                                    root.configDir() + "/" + dated[0]));
  FlushDebugFile();
  EXPECT_TRUE(root.readFile("log/debug_gui.txt")
                  .contains("[ReadCfgValue()]" + theirs.toLocal8Bit() + " belongs to another user, left as it is"));
}

}  // namespace
