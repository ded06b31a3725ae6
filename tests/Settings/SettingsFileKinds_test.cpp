// The settings file as whatever its name holds: the quit's save and the
// settings window's save over a regular file, one with a byte-order mark, a
// pipe, a folder, links, a device; and the private copies the settings
// objects work on (read again when the file changes, a writer's keys laid
// over another's).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/IniFile.h"
#include "Settings/SettingsFile.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SingleKeySettings.h"
#include "support/CiSkip.h"
#include "support/NoWait.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"
#include "SettingsWriters.h"

using namespace tessaly::test;

namespace {

const SettingsSnapshot& kInitial = initialSettings();

QString fixturePath() { return QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/serverconfig.dat"; }

QByteArray fixtureBytes() {
  QFile f(fixturePath());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QVariant iniValue(const QString& path, const QString& key) {
  QSettings s(path, QSettings::IniFormat);
  return s.value(key);
}

struct Node {
  bool exists = false;
  mode_t type = 0;
  dev_t rdev = 0;
  QString link;
};

Node nodeAt(const QString& path) {
  Node n;
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return n;
  n.exists = true;
  n.type = st.st_mode & S_IFMT;
  n.rdev = st.st_rdev;
  n.link = QFileInfo(path).symLinkTarget();
  return n;
}

class SettingsFileKindsTest : public ::testing::Test {
 public:
  QString configDir() const { return root_.configDir(); }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }
  QString marker() const { return SettingsNotSavedMarker(root_.configDir()); }
  void write(const QString& path, const QByteArray& bytes) const {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

 protected:
  void SetUp() override {
    kInitial.restore();
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  }
  void TearDown() override {
    kInitial.restore();
    g_szConfigPath[0] = '\0';
  }
  QByteArray guiLog() const {
    FlushDebugFile();
    return root_.readFile("log/debug_gui.txt");
  }

  TempAppRoot root_{8};
};

// The quit's save over every kind of thing the settings file's name may
// hold. A regular file (with or without a byte-order mark, or through a
// link) takes the quit's keys and nothing is reported; anything else is left
// as it is, the save reports failure without waiting, and the settings go
// to "serverconfig.dat.not-saved", whole: the settings file as last read
// (here by the cases before), with the quit's keys.
TEST_F(SettingsFileKindsTest, TheQuitsSaveWritesOnlyARegularFileAndKeepsTheSettingsOtherwise) {
  struct Case {
    const char* what;
    std::function<bool(SettingsFileKindsTest&)> make;  // false: cannot be made here (a device needs root)
    bool saved;
    const char* logged;      // the failure's reason in the log line
    bool writtenThrough;     // the keys land at the end of a link
  };
  const QByteArray bom = QByteArray("\xEF\xBB\xBF") + fixtureBytes();
  const std::vector<Case> cases = {
      {"a regular file", [](SettingsFileKindsTest& t) { t.write(t.settingsFile(), fixtureBytes()); return true; },
       true, "", false},
      {"a file with a UTF-8 byte-order mark", [&](SettingsFileKindsTest& t) { t.write(t.settingsFile(), bom); return true; },
       true, "", false},
      {"nothing", [](SettingsFileKindsTest&) { return true; }, true, "", false},
      {"a link to a regular file",
       [](SettingsFileKindsTest& t) {
         t.write(t.configDir() + "/elsewhere.dat", fixtureBytes());
         return QFile::link("elsewhere.dat", t.settingsFile());
       },
       true, "", true},
      {"a FIFO",
       [](SettingsFileKindsTest& t) { return mkfifo(QFile::encodeName(t.settingsFile()).constData(), 0644) == 0; },
       false, "is a FIFO", false},
      {"a directory", [](SettingsFileKindsTest& t) { return QDir().mkdir(t.settingsFile()); }, false, "is a directory",
       false},
      {"a link to nothing", [](SettingsFileKindsTest& t) { return QFile::link("gone.dat", t.settingsFile()); }, false,
       "is a link to nothing", false},
      {"a link to a device node",
       [](SettingsFileKindsTest& t) {
         return mknod(QFile::encodeName(t.configDir() + "/fakefull").constData(), S_IFCHR | 0666, makedev(1, 7)) == 0 &&
                QFile::link("fakefull", t.settingsFile());
       },
       false, "is a link to a character device", false},
  };
  int unavailable = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir(configDir()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(configDir()));
    CloseDebugFile();
    QFile::remove(root_.logDir() + "/debug_gui.txt");
    if (!c.make(*this)) {
      ++unavailable;
      continue;
    }
    const Node before = nodeAt(settingsFile());
    const Node device = nodeAt(configDir() + "/fakefull");
    // Values the quit writes, other than the fixture's.
    g_nEnableMT = 0;
    g_nDualMode = 5;
    bool returned = false;
    const bool saved = callWithoutWaiting<bool>(
        {settingsFile()}, [&] { return SaveQuitSettings(settingsFile().toLocal8Bit().constData()); }, returned);
    ASSERT_TRUE(returned) << "the save waited";
    EXPECT_EQ(saved, c.saved);
    const QByteArray log = guiLog();
    if (c.saved) {
      const QString file = c.writtenThrough ? configDir() + "/elsewhere.dat" : settingsFile();
      EXPECT_EQ(iniValue(file, "COMMON/enableMT").toInt(), 0);
      EXPECT_EQ(iniValue(file, "COMMON/DUAL").toInt(), 5);
      if (std::string(c.what) != "nothing") {
        EXPECT_EQ(iniValue(file, "LAN/enableLan").toInt(), 2);
      }
      EXPECT_EQ(nodeAt(settingsFile()).type, before.exists ? before.type : mode_t(S_IFREG));
      EXPECT_EQ(nodeAt(settingsFile()).link, before.link);
      EXPECT_FALSE(QFileInfo::exists(marker()));
      EXPECT_FALSE(log.contains("failed")) << log.constData();
    } else {
      const Node after = nodeAt(settingsFile());
      EXPECT_EQ(after.type, before.type);
      EXPECT_EQ(after.link, before.link);
      EXPECT_FALSE(QFileInfo::exists(configDir() + "/gone.dat"));
      const Node deviceAfter = nodeAt(configDir() + "/fakefull");
      EXPECT_EQ(deviceAfter.type, device.type);
      EXPECT_EQ(deviceAfter.rdev, device.rdev);
      EXPECT_TRUE(log.contains("[SaveQuitSettings()]saving " + settingsFile().toLocal8Bit() + " failed: it " + c.logged))
          << log.constData();
      EXPECT_TRUE(log.contains("[RecordSettingsNotSaved()]the settings are kept in " + marker().toLocal8Bit()))
          << log.constData();
      // The settings the user had, with the quit's.
      ASSERT_TRUE(QFileInfo(marker()).isFile());
      EXPECT_EQ(iniValue(marker(), "COMMON/enableMT").toInt(), 0);
      EXPECT_EQ(iniValue(marker(), "COMMON/DUAL").toInt(), 5);
      EXPECT_EQ(iniValue(marker(), "LAN/enableLan").toInt(), 2);
      EXPECT_EQ(iniValue(marker(), "Auto1/name").toString(), "SN-AUTO-0001");
      EXPECT_TRUE(iniValue(marker(), "COMMON/version").isValid());
    }
  }
  if (unavailable > 0) TESSALY_SKIP_OUTSIDE_CI("a device node cannot be made here");
}

// The settings window's save: a byte-order mark is no failure, a pipe in
// the file's place is one, reported without waiting and left as it is.
TEST_F(SettingsFileKindsTest, TheSettingsWindowsSaveTellsOnlyARealFailure) {
  write(settingsFile(), QByteArray("\xEF\xBB\xBF") + fixtureBytes());
  g_nDebugLevel = 4;
  EXPECT_TRUE(SaveConfigToFile());
  EXPECT_EQ(iniValue(settingsFile(), "COMMON/debuglevel").toInt(), 4);
  ASSERT_TRUE(QFile::remove(settingsFile()));
  ASSERT_EQ(mkfifo(QFile::encodeName(settingsFile()).constData(), 0644), 0);
  bool returned = false;
  const bool saved = callWithoutWaiting<bool>({settingsFile()}, [] { return SaveConfigToFile(); }, returned);
  ASSERT_TRUE(returned) << "the save waited";
  EXPECT_FALSE(saved);
  EXPECT_EQ(nodeAt(settingsFile()).type, mode_t(S_IFIFO));
  EXPECT_TRUE(guiLog().contains("[SaveConfigToFile()]saving " + settingsFile().toLocal8Bit() + " failed: it is a FIFO"));
}

// A read copy is kept only while the file stays the same: a file rewritten
// in place to the same size and time is read again.
TEST_F(SettingsFileKindsTest, AFileChangedInPlaceIsReadAgain) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  const QString file = configDir() + "/data.dat";
  write(file, "[A]\nkey=1\n");
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toInt(), 1);
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(8));
    ASSERT_EQ(f.write("2"), 1);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
  EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toInt(), 2);
}

// A writer's keys are laid over what another writer saved meanwhile, as
// QSettings does with its own file.
TEST_F(SettingsFileKindsTest, AWritersKeysGoOverWhatAnotherSavedMeanwhile) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  const QString file = configDir() + "/data.dat";
  write(file, "[A]\nkept=1\n");
  IniFile first(file, Codec::System, IniFile::ReadWrite);
  {
    IniFile second(file, Codec::System, IniFile::ReadWrite);
    second->setValue("B/second", 2);
    ASSERT_TRUE(second.save());
  }
  first->setValue("C/first", 3);
  ASSERT_TRUE(first.save());
  EXPECT_EQ(iniValue(file, "A/kept").toInt(), 1);
  EXPECT_EQ(iniValue(file, "B/second").toInt(), 2);
  EXPECT_EQ(iniValue(file, "C/first").toInt(), 3);
  // Nothing set, nothing written: a missing file stays missing.
  const QString none = configDir() + "/none.dat";
  EXPECT_TRUE(IniFile(none, Codec::System, IniFile::ReadWrite).save());
  EXPECT_FALSE(QFileInfo::exists(none));
}

}  // namespace

namespace {

// A file that stays the same is copied once for all its readers: the
// settings read key by key (GetConfigValue) at start-up and at run time cost
// a look at the file each, not a copy.
TEST_F(SettingsFileKindsTest, AnUnchangedFileIsCopiedOnceForAllItsReaders) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  const QString file = configDir() + "/data.dat";
  write(file, "[A]\nkey=1\n");
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0), 0);
  const QString folder = tessaly::settings::privateCopyFolder();
  ASSERT_FALSE(folder.isEmpty());
  const auto copies = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden); };
  const QStringList before = copies();
  EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toInt(), 1);
  const QStringList first = copies();
  EXPECT_EQ(first.size(), before.size() + 1) << first.join(" ").toStdString();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toInt(), 1);
    EXPECT_EQ(IniFile(file, Codec::System)->value("A/key").toInt(), 1);
  }
  EXPECT_EQ(copies(), first);
}

// The private copies' folder removed under the service (a cleaner of the
// temporary folder, a runtime folder gone at logout): the next read makes
// it again and reads the file, a kept copy included, and saves go on.
TEST_F(SettingsFileKindsTest, APrivateFolderThatWentIsMadeAgain) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  const QString file = configDir() + "/data.dat";
  write(file, "[A]\nkey=1\n");
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0), 0);
  EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toInt(), 1);
  const QString folder = tessaly::settings::privateCopyFolder();
  ASSERT_FALSE(folder.isEmpty());
  ASSERT_TRUE(QDir(folder).removeRecursively());
  EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toInt(), 1);
  EXPECT_TRUE(QFileInfo(tessaly::settings::privateCopyFolder()).isDir());
  IniFile writer(file, Codec::System, IniFile::ReadWrite);
  writer->setValue("A/key", 2);
  EXPECT_TRUE(writer.save());
  EXPECT_EQ(iniValue(file, "A/key").toInt(), 2);
}

}  // namespace

namespace {

// The fixture with a key of [LAN] that the service reads when present and
// never writes.
QByteArray fixtureWithDiscovery() {
  QByteArray bytes = fixtureBytes();
  bytes.replace("[LAN]\n", "[LAN]\ndiscoveryaddr=127.0.0.9\n");
  return bytes;
}

// A group header behind what is no printable text (two files joined behind
// a byte-order mark, a space pasted from elsewhere, a Unicode line
// separator, a control character, a byte that is no UTF-8) opens its group:
// its keys are neither read into the group before it nor written back there.
// Line ends and blanks the reader always took stay as they were read.
TEST_F(SettingsFileKindsTest, AGroupHeaderIsReadWhateverInvisibleMarkStandsBeforeIt) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  struct Case {
    const char* what;
    QByteArray before;  // before "[LAN]"
    QByteArray after;   // after it, on its line
    QByteArray lineEnd;
    QByteArray beforeKey;  // before "discoveryaddr"
  };
  const std::vector<Case> cases = {
      {"a byte-order mark", "\xEF\xBB\xBF", "", "\n", ""},
      {"a zero-width space", "\xE2\x80\x8B", "", "\n", ""},
      {"a no-break space", "\xC2\xA0", "", "\n", ""},
      {"a word joiner", "\xE2\x81\xA0", "", "\n", ""},
      {"a narrow no-break space", "\xE2\x80\xAF", "", "\n", ""},
      {"a left-to-right mark", "\xE2\x80\x8E", "", "\n", ""},
      {"a form feed", "\f", "", "\n", ""},
      {"blanks and marks mixed", " \t\xEF\xBB\xBF \xE2\x80\x8B", "", "\n", ""},
      {"a byte-order mark before a key", "", "", "\n", "\xEF\xBB\xBF"},
      {"a header with trailing blanks", "", " \t ", "\n", ""},
      {"carriage returns only", "", "", "\r", ""},
      {"carriage returns and line feeds", "\xEF\xBB\xBF", "", "\r\n", ""},
      {"a line separator", "\xE2\x80\xA8", "", "\n", ""},
      {"a paragraph separator", "\xE2\x80\xA9", "", "\n", ""},
      {"a next-line mark", "\xC2\x85", "", "\n", ""},
      {"an escape character", "\x1B", "", "\n", ""},
      {"a variation selector", "\xEF\xB8\x8F", "", "\n", ""},
      {"a no-break space saved as Latin-1", "\xA0", "", "\n", ""},
      {"a character cut short", "\xE2\x80", "", "\n", ""},
      {"an overlong form of a slash", "\xC0\xAF", "", "\n", ""},
      {"a next-line mark before a key", "", "", "\n", "\xC2\x85"},
      // Letters and symbols that show blank: the header is known by its shape.
      {"U+3164 HANGUL FILLER", "\xE3\x85\xA4", "", "\n", ""},
      {"U+FFA0 HALFWIDTH HANGUL FILLER", "\xEF\xBE\xA0", "", "\n", ""},
      {"U+115F HANGUL CHOSEONG FILLER", "\xE1\x85\x9F", "", "\n", ""},
      {"U+1160 HANGUL JUNGSEONG FILLER", "\xE1\x85\xA0", "", "\n", ""},
      {"U+2800 BRAILLE PATTERN BLANK", "\xE2\xA0\x80", "", "\n", ""},
      {"a blank letter, then trailing blanks", "\xE3\x85\xA4", " \t", "\n", ""},
      {"a blank letter, with carriage returns", "\xE2\xA0\x80", "", "\r\n", ""},
  };
  const QString file = configDir() + "/joined.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray text = "[COMMON]\nversion=1\n[IRPARAM]\nLMD=80\n" + c.before + "[LAN]" + c.after + "\n" + c.beforeKey +
                      "discoveryaddr=127.0.0.9\nenableLan=1\n[TUIO]\nport=3333\n";
    text.replace("\n", c.lineEnd);
    write(file, text);
    {
      IniFile read(file, Codec::System);
      EXPECT_EQ(read->value("LAN/discoveryaddr").toString(), "127.0.0.9");
      EXPECT_EQ(read->value("LAN/enableLan").toInt(), 1);
      EXPECT_FALSE(read->value("IRPARAM/discoveryaddr").isValid());
    }
    IniFile writer(file, Codec::System, IniFile::ReadWrite);
    writer->setValue("IRPARAM/LMD", 81);
    ASSERT_TRUE(writer.save());
    QSettings plain(file, QSettings::IniFormat);
    plain.beginGroup("IRPARAM");
    EXPECT_EQ(plain.childKeys(), QStringList{"LMD"});
    plain.endGroup();
    EXPECT_EQ(plain.value("IRPARAM/LMD").toInt(), 81);
    EXPECT_EQ(plain.value("LAN/discoveryaddr").toString(), "127.0.0.9");
    EXPECT_EQ(plain.value("LAN/enableLan").toInt(), 1);
    EXPECT_EQ(plain.value("TUIO/port").toInt(), 3333);
  }
  // A value continued on the next line keeps what begins that line.
  write(file, "[A]\nkey=one\\\n\xC2\xA0two\n");
  EXPECT_EQ(IniFile(file, Codec::Utf8)->value("A/key").toString(), QString::fromUtf8("one\xC2\xA0two"));
}

// A group header is known by its shape: a line whose text ends in "]"
// after a "[" with no "=" before it. Whatever stands before the "[" is
// dropped and logged; a key's value that ends in a bracket, a comment and
// a line with more after its "]" are no header.
TEST_F(SettingsFileKindsTest, AGroupHeaderIsKnownByItsShape) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  struct Case {
    const char* what;
    QByteArray line;     // between [A]'s key and the key "moved"
    const char* group;   // where "moved" is read
    const char* logged;  // what the log says was dropped; nullptr: nothing
  };
  const std::vector<Case> cases = {
      {"a blank letter", "\xE3\x85\xA4[B]", "B", "U+3164 before a group header, dropped"},
      {"a blank symbol and a blank", "\xE2\xA0\x80 [B]", "B", "U+2800  before a group header, dropped"},
      {"a letter", "x[B]", "B", "x before a group header, dropped"},
      {"a byte that is no UTF-8", "\xFF[B]", "B", "\\xff before a group header, dropped"},
      {"a plain header", "[B]", "B", nullptr},
      {"a key whose value is in brackets", "note=[B]", "A", nullptr},
      {"a comment", "; [B]", "A", nullptr},
      {"a comment of its own sign", "# [B]", "A", nullptr},
      {"a word after the bracket", "\xE3\x85\xA4[B] word", "A", nullptr},
  };
  const QString file = configDir() + "/shape.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseDebugFile();
    QFile::remove(root_.logDir() + "/debug_gui.txt");
    write(file, "[A]\nkept=1\n" + c.line + "\nmoved=2\n");
    IniFile read(file, Codec::Utf8);
    EXPECT_EQ(read->value(QString("%1/moved").arg(c.group)).toInt(), 2);
    EXPECT_EQ(read->value("A/kept").toInt(), 1);
    EXPECT_EQ(read->childGroups().contains("B"), std::string(c.group) == "B");
    const QByteArray log = guiLog();
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(file.toLocal8Bit() + ", line 3: " + c.logged)) << log.constData();
    } else {
      EXPECT_FALSE(log.contains("before a group header")) << log.constData();
    }
  }
}

// The whole space of one line between two keys of a group: what it is
// (a header, a key, a key whose value is in brackets, a comment) × what
// shows blank before it × what follows its text × whether the line before
// runs on into it (its value ends in a backslash). One oracle, from the
// shape: the line is a header exactly when it is "[B]" with nothing but
// blanks or a comment after it; a line the line before runs on into, and
// is no header, belongs to that line's value; every key is named by its
// own letters, never by a mark before them; and what was dropped is logged
// as what it was (an indent of blanks and tabs is not).
TEST_F(SettingsFileKindsTest, ALineIsAHeaderByItsShapeAloneAndAKeyByItsOwnLetters) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  enum class Is { Header, Key, BracketedValue, Comment };
  struct Line {
    Is is;
    QByteArray text;
  };
  const Line lines[] = {
      {Is::Header, "[B]"}, {Is::Key, "name=v"}, {Is::BracketedValue, "note=[B]"}, {Is::Comment, "; [B]"}};
  struct Mark {
    QByteArray bytes;
    const char* shown;  // as the log shows it; nullptr: not logged (an indent)
  };
  const Mark marks[] = {
      {"", nullptr},
      {" ", nullptr},
      {"  ", nullptr},
      {"\t", nullptr},
      {" \t ", nullptr},
      {"\xE3\x85\xA4", "U+3164"},
      {"\xEF\xBE\xA0", "U+FFA0"},
      {"\xE1\x85\x9F", "U+115F"},
      {"\xE1\x85\xA0", "U+1160"},
      {"\xE2\xA0\x80", "U+2800"},
      {" \xE3\x85\xA4\t", " U+3164U+0009"},
      {"\xEF\xBB\xBF", "U+FEFF"},
      {"\xE2\x80\x8B", "U+200B"},
      {"\xE2\x81\xA0", "U+2060"},
      {"\xC2\xA0", "U+00A0"},
      {"\xA0", "\\xa0"},
      {"\xE3\x80\x80", "U+3000"},
  };
  struct Tail {
    QByteArray bytes;
    bool blank;  // blanks or a comment only: a header keeps its shape
  };
  const Tail tails[] = {{"", true},          {" \t", true},   {"\xE3\x85\xA4", true}, {"\xE2\x80\x8B ", true},
                        {"; a note", true},  {" y", false},   {"y", false},          {"] y", false},
                        {"=1", false}};
  struct Before {
    QByteArray line;
    bool runsOn;
  };
  const Before befores[] = {{"prev=1", false}, {"prev=a folder\\", true}};

  const QString file = configDir() + "/shape.dat";
  QStringList wrong;
  int cells = 0;
  for (const Line& l : lines) {
    for (const Mark& m : marks) {
      for (const Tail& t : tails) {
        for (const Before& b : befores) {
          ++cells;
          const QByteArray line = m.bytes + l.text + t.bytes;
          const QString what = QString("\"%1\" after \"%2\"")
                                   .arg(QString::fromLatin1(line.toPercentEncoding(" []=;\\")),
                                        QString::fromLatin1(b.line));
          // The oracle.
          const bool header = l.is == Is::Header && t.blank;
          const bool runOn = b.runsOn && !header;
          QSet<QString> expected = {"A/kept", "A/prev", header ? "B/moved" : "A/moved", "C/c"};
          if (!runOn && l.is == Is::Key) expected << "A/name";
          if (!runOn && l.is == Is::BracketedValue) expected << "A/note";
          QByteArray logged;  // after the file's name
          if (!runOn) {
            if (header && m.shown != nullptr)
              logged = ", line 4: " + QByteArray(m.shown) + " before a group header, dropped";
            else if (l.is == Is::Header && !header)
              logged = ", line 4: \"" + l.text;  // the line's text, then why
            else if ((l.is == Is::Key || l.is == Is::BracketedValue) && m.shown != nullptr)
              logged = ", line 4: " + QByteArray(m.shown) + " before a key, dropped";
          }

          CloseDebugFile();
          QFile::remove(root_.logDir() + "/debug_gui.txt");
          write(file, "[A]\nkept=1\n" + b.line + "\n" + line + "\nmoved=2\n[C]\nc=3\n");
          const IniFile read(file, Codec::Utf8);
          const QStringList keys = read->allKeys();
          const QSet<QString> found(keys.begin(), keys.end());
          QStringList groups = read->childGroups();
          groups.sort();
          const QStringList expectedGroups = header ? QStringList{"A", "B", "C"} : QStringList{"A", "C"};
          const QByteArray log = guiLog();
          QStringList broken;
          if (found != expected) broken << "keys " + QStringList(found.values()).join(",");
          if (groups != expectedGroups) broken << "groups " + groups.join(",");
          if (!found.contains("A/kept") || read->value("A/kept").toInt() != 1) broken << "A/kept lost";
          if (!logged.isEmpty() && !log.contains(file.toLocal8Bit() + logged)) broken << "not logged: " + logged;
          if (l.is == Is::Header && !header && !runOn && !log.contains("is no group header"))
            broken << "not logged as no group header";
          if (logged.isEmpty() && log.contains(", dropped")) broken << "logged: " + QString::fromUtf8(log);
          if (!broken.isEmpty()) wrong << what + ": " + broken.join("; ");
        }
      }
    }
  }
  EXPECT_EQ(cells, 4 * 17 * 9 * 2);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " of " << cells << " lines read wrong:\n"
                               << wrong.join("\n").toStdString();
}

// Every character a reader of the file sees as nothing (no ink: spaces of
// every width, joiners and marks of direction, the fillers and blank
// symbols of scripts and notations) is judged alike before a group header
// and before a key: dropped, logged as what it was, and the key is named by
// its own letters. The list is the oracle, written from what is drawn, not
// from any category the reader asks.
TEST_F(SettingsFileKindsTest, WhatShowsNothingIsDroppedBeforeAKeyAsBeforeAGroupHeader) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  const uint noInk[] = {
      0x00A0,  0x00AD,  0x034F,  0x061C,  0x115F,  0x1160,  0x17B4,  0x17B5,  0x180E,  0x2000,  0x2001,
      0x2002,  0x2003,  0x2004,  0x2005,  0x2006,  0x2007,  0x2008,  0x2009,  0x200A,  0x200B,  0x200C,
      0x200D,  0x200E,  0x200F,  0x2028,  0x2029,  0x202F,  0x205F,  0x2060,  0x2061,  0x2062,  0x2063,
      0x2064,  0x206A,  0x206B,  0x206C,  0x206D,  0x206E,  0x206F,  0x2800,  0x3000,  0x3164,  0xFE0F,
      0xFEFF,  0xFFA0,  0x1D159, 0x1D173, 0x1D174, 0x1D175, 0x1D176, 0x1D177, 0x1D178, 0x1D179, 0x1D17A,
      0xE0001, 0xE0020, 0xE0100, 0x0085,
  };
  const QString file = configDir() + "/blank.dat";
  QStringList wrong;
  for (const uint c : noInk) {
    // Encoded by hand: a decoder takes a leading U+FEFF for a byte-order mark.
    QByteArray mark;
    if (c < 0x800) {
      mark += static_cast<char>(0xC0 | c >> 6);
    } else if (c < 0x10000) {
      mark += static_cast<char>(0xE0 | c >> 12);
      mark += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    } else {
      mark += static_cast<char>(0xF0 | c >> 18);
      mark += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      mark += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    }
    mark += static_cast<char>(0x80 | (c & 0x3F));
    const QByteArray shown = "U+" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
    CloseDebugFile();
    QFile::remove(root_.logDir() + "/debug_gui.txt");
    write(file, "[A]\nkept=1\n" + mark + "[B]\nmoved=2\n" + mark + "name=v\n");
    const IniFile read(file, Codec::Utf8);
    QStringList keys = read->allKeys();
    keys.sort();
    const QByteArray log = guiLog();
    QStringList broken;
    if (keys != QStringList({"A/kept", "B/moved", "B/name"})) broken << "keys " + keys.join(",");
    for (const QByteArray& told : {file.toLocal8Bit() + ", line 3: " + shown + " before a group header, dropped",
                                   file.toLocal8Bit() + ", line 5: " + shown + " before a key, dropped"}) {
      if (!log.contains(told)) broken << "not logged: " + QString::fromUtf8(told);
    }
    if (!broken.isEmpty()) wrong << QString::fromLatin1(shown) + ": " + broken.join("; ");
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " of " << sizeof noInk / sizeof noInk[0]
                               << " characters judged apart:\n" << wrong.join("\n").toStdString();
}

// A line the INI reader would run on into the next (its line end escaped
// by a backslash, a quote left open) ends where it stands when a group
// header follows, whatever stands before the header: the group is read as
// its own and the line's value as far as it went. An escaped backslash
// ends its line; a continued line that meets no header runs on.
TEST_F(SettingsFileKindsTest, ALineThatWouldRunIntoAGroupHeaderEndsBeforeIt) {
  using tessaly::settings::Codec;
  using tessaly::settings::IniFile;
  struct Case {
    const char* what;
    QByteArray text;
    const char* note;  // A/note as read
  };
  const std::vector<Case> cases = {
      {"a backslash at its end", "[A]\nnote=one\\\n[B]\nb=1\n", "one\\"},
      {"a backslash, then a header behind a blank letter", "[A]\nnote=one\\\n\xE3\x85\xA4[B]\nb=1\n", "one\\"},
      {"a backslash, then a header behind a byte-order mark", "[A]\nnote=one\\\n\xEF\xBB\xBF[B]\nb=1\n", "one\\"},
      {"a quote left open", "[A]\nnote=\"one\n[B]\nb=1\n", "one"},
      {"an escaped backslash", "[A]\nnote=one\\\\\n[B]\nb=1\n", "one\\"},
      {"carriage returns and a backslash", "[A]\r\nnote=one\\\r\n[B]\r\nb=1\r\n", "one\\"},
  };
  const QString file = configDir() + "/running.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, c.text);
    IniFile read(file, Codec::Utf8);
    EXPECT_EQ(read->value("B/b").toInt(), 1);
    EXPECT_EQ(read->childGroups(), QStringList({"A", "B"}));
    read->beginGroup("A");
    EXPECT_EQ(read->childKeys(), QStringList{"note"});
    read->endGroup();
    EXPECT_EQ(read->value("A/note").toString(), QString::fromUtf8(c.note));
  }
  write(file, "[A]\nnote=one\\\ntwo\n[B]\nb=1\n");
  IniFile read(file, Codec::Utf8);
  EXPECT_TRUE(read->value("A/note").toString().startsWith("one")) << read->value("A/note").toString().toStdString();
  EXPECT_TRUE(read->value("A/note").toString().endsWith("two")) << read->value("A/note").toString().toStdString();
  EXPECT_EQ(read->value("B/b").toInt(), 1);
}

// The settings file emptied, cut (its version kept or not, inside its last
// value), stripped of a key, removed or overwritten without a version by
// someone else while the service runs: every writer of it (the quit, the
// settings window, a single key, a writer that read it before the damage)
// writes the settings read last whole, with its own keys, never its keys
// alone; the keys it does not own survive.
TEST_F(SettingsFileKindsTest, ASaveOverASettingsFileThatLostItsSettingsWritesThemWhole) {
  struct Damage {
    const char* what;
    std::function<void(SettingsFileKindsTest&)> make;
    bool removed;
  };
  const std::vector<Damage> damages = {
      {"emptied", [](SettingsFileKindsTest& t) { t.write(t.settingsFile(), ""); }, false},
      {"cut", [](SettingsFileKindsTest& t) { t.write(t.settingsFile(), fixtureWithDiscovery().left(20)); }, false},
      {"cut inside the version", [](SettingsFileKindsTest& t) {
         const QByteArray bytes = fixtureWithDiscovery();
         t.write(t.settingsFile(), bytes.left(bytes.indexOf("version=") + 8));
       }, false},
      {"another writer's keys alone", [](SettingsFileKindsTest& t) { t.write(t.settingsFile(), "[LAN]\nenableLan=1\n"); },
       false},
      {"cut in half, its version kept",
       [](SettingsFileKindsTest& t) {
         const QByteArray bytes = fixtureWithDiscovery();
         t.write(t.settingsFile(), bytes.left(bytes.size() / 2));
       }, false},
      {"cut inside its last value",
       [](SettingsFileKindsTest& t) {
         const QByteArray bytes = fixtureWithDiscovery();
         t.write(t.settingsFile(), bytes.left(bytes.trimmed().size() - 1));
       }, false},
      {"a key taken out", [](SettingsFileKindsTest& t) {
         t.write(t.settingsFile(), fixtureWithDiscovery().replace("discoveryaddr=127.0.0.9\n", ""));
       }, false},
      {"removed", [](SettingsFileKindsTest& t) { QFile::remove(t.settingsFile()); }, true},
      // The next start of this build would refuse a file of another version.
      {"another version in place",
       [](SettingsFileKindsTest& t) {
         t.write(t.settingsFile(), fixtureWithDiscovery().replace("version=26.01.05", "version=27.02.01"));
       }, false},
      {"another version's file", [](SettingsFileKindsTest& t) {
         t.write(t.settingsFile(), "[COMMON]\nversion=27.02.01\nDUAL=1\n[LAN]\nenableLan=1\n");
       }, false},
  };
  // Each writer is opened before the damage and saves after it.
  const std::vector<SettingsWriter> writers = settingsWriters();
  for (const SettingsWriter& w : writers) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(w.what) + ", " + d.what);
      kInitial.restore();
      write(settingsFile(), fixtureWithDiscovery());
      // Read as at start-up.
      ASSERT_EQ(GetConfigString("COMMON/version", settingsFile().toLocal8Bit().constData()), "26.01.05");
      const SettingsWriter::Save save = w.open(settingsFile());
      d.make(*this);
      const bool saved = save();
      g_nDebugLevel = 8;
      if (d.removed && !w.createsAMissingFile) {
        EXPECT_FALSE(QFileInfo::exists(settingsFile()));
        continue;
      }
      EXPECT_TRUE(saved);
      EXPECT_EQ(iniValue(settingsFile(), "COMMON/version").toString(), "26.01.05");
      EXPECT_EQ(iniValue(settingsFile(), "LAN/discoveryaddr").toString(), "127.0.0.9");
      EXPECT_EQ(iniValue(settingsFile(), "Auto1/name").toString(), "SN-AUTO-0001");
      EXPECT_EQ(iniValue(settingsFile(), w.key).toInt(), 5);
      EXPECT_FALSE(QFileInfo::exists(marker()));
    }
  }
}

}  // namespace
