// The judgements a start makes of the settings a quit kept: whether a copy
// holds this build's settings whole (LackOfWholeCopy), and what a settings
// file changed after such a copy was kept lost of what it held then, left
// out by its writer (LeftOutBeside). Each is walked: a copy lacking exactly one key,
// for every key every settings file holds; a file lacking one key or two,
// one whole group, its final newline; against one oracle written from the
// rule. The fixture writes its files in an order that is not the names'.
//
// The keys come from the golden files, not from the code under test: the
// default file as the first start writes it, and the file a quit writes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "Base/Runtime.h"
#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/IniFile.h"

namespace {

QString DriverVersion() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

std::set<QString> GoldenKeys(const char* name) {
  QSettings s(QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/golden/" + name, QSettings::IniFormat);
  const QStringList keys = s.allKeys();
  return {keys.begin(), keys.end()};
}

// The rule's key sets: what the default file holds from the first start on,
// what a file holds once a quit wrote it, and what only a quit writes.
struct KeySets {
  std::set<QString> ofTheDefaultFile = GoldenKeys("default_serverconfig.dat");
  std::set<QString> ofEveryFile;
  std::set<QString> onlyAQuitWrites;
  KeySets() {
    ofEveryFile = ofTheDefaultFile;
    for (const QString& key : GoldenKeys("quit_serverconfig0.dat")) {
      ofEveryFile.insert(key);
      if (!ofTheDefaultFile.count(key)) onlyAQuitWrites.insert(key);
    }
  }
};

const KeySets& Keys() {
  static const KeySets keys;
  return keys;
}

// The order this fixture writes keys in: group by group, groups and keys
// each in reverse name order, so that a judgement reading keys in name
// order rather than in the order their lines stand is seen.
bool WrittenBefore(const QString& a, const QString& b) {
  const QString groupA = a.section('/', 0, 0);
  const QString groupB = b.section('/', 0, 0);
  return groupA != groupB ? groupA > groupB : a.section('/', 1) > b.section('/', 1);
}

// keys in the order WrittenBefore gives (each split once: the walks sort
// many large sets).
std::vector<QString> InWrittenOrder(const std::set<QString>& keys) {
  struct Split {
    QString group, name, key;
  };
  std::vector<Split> split;
  split.reserve(keys.size());
  for (const QString& key : keys) split.push_back({key.section('/', 0, 0), key.section('/', 1), key});
  std::sort(split.begin(), split.end(), [](const Split& a, const Split& b) {
    return a.group != b.group ? a.group > b.group : a.name > b.name;
  });
  std::vector<QString> order;
  order.reserve(split.size());
  for (const Split& s : split) order.push_back(s.key);
  return order;
}

// A settings file of this build holding keys (each "GROUP/key") in the
// order WrittenBefore gives, its COMMON/version the one given.
QByteArray FileOf(const std::set<QString>& keys, const QString& version) {
  QByteArray bytes;
  QString group;
  for (const QString& key : InWrittenOrder(keys)) {
    if (key.section('/', 0, 0) != group) {
      if (!group.isEmpty()) bytes += "\n";
      group = key.section('/', 0, 0);
      bytes += "[" + group.toLatin1() + "]\n";
    }
    const QByteArray value = key == "COMMON/version" ? version.toLatin1() : QByteArray("0");
    bytes += key.section('/', 1).toLatin1() + "=" + value + "\n";
  }
  return bytes;
}

std::set<QString> Without(std::set<QString> keys, const QString& key) {
  keys.erase(key);
  return keys;
}

// The oracle, from the rule: a file changed after a whole copy holding
// copyKeys was kept holds the user's word, whatever its shape. What it
// lost of what it held then (heldThen, the copy's record) was left out by
// its writer, the last key included: a group it holds no key of is named
// "[GROUP]", another key by its name, each once, in the order the copy's
// lines stand. The version is no setting to name; a key the file never
// held (one only a quit writes, in a file no quit wrote yet) is not named.
QStringList Expected(const std::set<QString>& fileKeys, const std::set<QString>& copyKeys,
                     const std::set<QString>& heldThen) {
  const std::vector<QString> order = InWrittenOrder(copyKeys);
  std::set<QString> groupsHeld;
  for (const QString& key : fileKeys) groupsHeld.insert(key.section('/', 0, 0));
  QStringList leftOut;
  for (const QString& key : order) {
    if (fileKeys.count(key) || key == "COMMON/version") continue;
    if (!heldThen.count(key)) continue;
    const QString group = key.section('/', 0, 0);
    const QString named = groupsHeld.count(group) ? key : "[" + group + "]";
    if (!leftOut.contains(named)) leftOut << named;
  }
  return leftOut;
}

void ExpectLeftOut(const QByteArray& file, const std::set<QString>& fileKeys, const std::set<QString>& copyKeys,
                   const std::set<QString>& heldThen, const QString& driver, const QString& what, QStringList& wrong) {
  const QStringList expected = Expected(fileKeys, copyKeys, heldThen);
  const QStringList judged = LeftOutBeside(file, FileOf(copyKeys, driver), QStringList(heldThen.begin(), heldThen.end()));
  if (judged != expected)
    wrong << what + ": left out " + expected.join(", ") + ", judged left out " + judged.join(", ");
}

// What a judgement says of a single key lacking names it; "" where the oracle
// finds nothing lacking, the judgement must say nothing.
void ExpectJudged(const QString& said, const std::set<QString>& lacking, const QString& what, QStringList& wrong) {
  if (lacking.empty()) {
    if (!said.isEmpty()) wrong << what + ": lacks nothing, judged \"" + said + "\"";
    return;
  }
  if (said.isEmpty()) {
    wrong << what + ": lacks " + *lacking.begin() + ", judged whole";
    return;
  }
  if (lacking.size() == 1 && !said.contains("(" + *lacking.begin() + ")"))
    wrong << what + ": lacks " + *lacking.begin() + ", judged \"" + said + "\"";
}

TEST(KeptCopyJudgement, TheKeySetsOfTheRuleAreWhatTheGoldenFilesHold) {
  // The walks below mean something only where each set has keys in it.
  EXPECT_GT(Keys().ofTheDefaultFile.size(), 800u);
  EXPECT_FALSE(Keys().onlyAQuitWrites.empty());
  EXPECT_EQ(Keys().ofEveryFile.size(), Keys().ofTheDefaultFile.size() + Keys().onlyAQuitWrites.size());
}

// A copy is whole only with every key every settings file of this build
// holds: one lacking any single key is not taken, whichever key it is.
TEST(KeptCopyJudgement, ACopyLackingAnyOneKeyIsNotWhole) {
  const QString driver = DriverVersion();
  ASSERT_FALSE(driver.isEmpty());
  QStringList wrong;
  ExpectJudged(LackOfWholeCopy(FileOf(Keys().ofEveryFile, driver), driver), {}, "the whole copy", wrong);
  for (const QString& key : Keys().ofEveryFile) {
    if (key == "COMMON/version") continue;  // below, with the other versions
    ExpectJudged(LackOfWholeCopy(FileOf(Without(Keys().ofEveryFile, key), driver), driver), {key},
                 "a copy without " + key, wrong);
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " judged wrong:\n" << wrong.join("\n").toStdString();

  // What is no key: the version, and the end of the last line.
  const QByteArray whole = FileOf(Keys().ofEveryFile, driver);
  EXPECT_EQ(LackOfWholeCopy(FileOf(Without(Keys().ofEveryFile, "COMMON/version"), driver), driver), "holds no version");
  EXPECT_EQ(LackOfWholeCopy(FileOf(Keys().ofEveryFile, "99.12.31"), driver),
            QString("holds version 99.12.31, not %1").arg(driver));
  EXPECT_EQ(LackOfWholeCopy(whole.left(whole.size() - 3), driver), "was cut inside its last line");
}

// What a file left out is named in the order the copy's lines stand, not
// in the order of the names: two keys, and two whole groups.
TEST(KeptCopyJudgement, WhatWasLeftOutIsNamedInTheOrderTheCopysLinesStand) {
  const QByteArray copy = "[ZZZ]\nb=0\na=0\n[COMMON]\nversion=1\n[AAA]\nz=0\ny=0\n";
  const QStringList heldThen = {"ZZZ/b", "ZZZ/a", "COMMON/version", "AAA/z", "AAA/y"};
  EXPECT_EQ(LeftOutBeside("[ZZZ]\na=0\n[COMMON]\nversion=1\n[AAA]\nz=0\n", copy, heldThen),
            (QStringList{"ZZZ/b", "AAA/y"}));
  EXPECT_EQ(LeftOutBeside("[COMMON]\nversion=1\n", copy, heldThen), (QStringList{"[ZZZ]", "[AAA]"}));
  // Only what the file held when the copy was kept is named: a key it never
  // held is none it lost.
  EXPECT_EQ(LeftOutBeside("[COMMON]\nversion=1\n", copy, {"COMMON/version", "AAA/y"}), (QStringList{"[AAA]"}));
}

// A file changed after a whole copy was kept, lacking any one key (the
// last included), any one whole group (the last included), any two keys
// (the first written with every other: their order is the copy's), its
// final newline, with CRLF line ends, or with a value changed and a key
// removed: it has its end by the user's word, and what it lacks is named in
// the order the copy's lines stand. A file no quit wrote yet is not asked
// for the keys only a quit writes.
TEST(KeptCopyJudgement, WhatAFileChangedAfterTheCopyLacksIsLeftOutInTheCopysOrder) {
  const QString driver = DriverVersion();
  ASSERT_FALSE(driver.isEmpty());
  const std::set<QString>& every = Keys().ofEveryFile;
  const std::set<QString>& defaults = Keys().ofTheDefaultFile;
  QStringList wrong;
  const auto beside = [&](const std::set<QString>& fileKeys, const std::set<QString>& heldThen, const QString& what) {
    ExpectLeftOut(FileOf(fileKeys, driver), fileKeys, every, heldThen, driver, what, wrong);
  };
  beside(every, every, "a whole file");
  beside(defaults, defaults, "the default file no quit wrote yet");
  const std::vector<QString> order = InWrittenOrder(every);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), WrittenBefore));
  const QString first = order.front() == "COMMON/version" ? order[1] : order.front();
  for (const QString& key : every) {
    if (key == "COMMON/version") continue;
    beside(Without(every, key), every, "a file a quit wrote without " + key);
  }
  // Two keys: the first written with each group's last (the file's last
  // included), whose order a reading in name order turns round.
  for (size_t i = 0; i < order.size(); ++i) {
    const bool lastOfItsGroup = i + 1 == order.size() || order[i + 1].section('/', 0, 0) != order[i].section('/', 0, 0);
    if (!lastOfItsGroup || order[i] == first || order[i] == "COMMON/version") continue;
    beside(Without(Without(every, order[i]), first), every, "a file without " + first + " and " + order[i]);
  }
  for (const QString& key : defaults) {
    if (key == "COMMON/version") continue;
    beside(Without(defaults, key), defaults, "the default file without " + key);
  }
  std::set<QString> groups;
  for (const QString& key : every) groups.insert(key.section('/', 0, 0));
  for (const QString& group : groups) {
    if (group == "COMMON") continue;  // its version goes with it
    std::set<QString> without;
    for (const QString& key : every) {
      if (key.section('/', 0, 0) != group) without.insert(key);
    }
    beside(without, every, "a file without [" + group + "]");
    if (Expected(without, every, every) != QStringList{"[" + group + "]"})
      wrong << "the oracle: [" + group + "] taken out is not left out";
  }
  // Whole in another shape: no key is lacking.
  const QByteArray whole = FileOf(every, driver);
  ExpectLeftOut(whole.left(whole.size() - 1), every, every, every, driver, "a file without its final newline", wrong);
  QByteArray crlf = whole;
  ExpectLeftOut(crlf.replace("\n", "\r\n"), every, every, every, driver, "a file with CRLF line ends", wrong);
  // A value changed and a key removed: only the key is lacking.
  const QString last = order.back();
  QByteArray changed = FileOf(Without(every, last), driver);
  changed.replace("\ndebuglevel=0\n", "\ndebuglevel=7\n");
  ExpectLeftOut(changed, Without(every, last), every, every, driver, "a value changed and the last key removed", wrong);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " judged wrong:\n" << wrong.mid(0, 40).join("\n").toStdString();
  // The walks met what they are for: the last key and the order of two.
  EXPECT_EQ(Expected(Without(every, last), every, every), QStringList{last});
  const QString second = order[2];
  EXPECT_EQ(Expected(Without(Without(every, second), first), every, every), (QStringList{first, second}));
  EXPECT_TRUE(WrittenBefore("ZZZ/a", "AAA/a")) << "the fixture writes in an order that is not the names'";
}

}  // namespace
