// The judgements a start makes of the settings a quit kept: whether a copy
// holds this build's settings whole (LackOfWholeCopy), and whether the
// settings file beside such a copy has lost its end (LossBeside) or has its
// end and lacks what its writer left out. Each is walked:
// a copy lacking exactly one key, for every key every settings file holds;
// a file lacking exactly one key, for every key a quit writes, or one whole
// group, or cut at every line's end; against one oracle written from the
// rule.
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

// A settings file of this build holding keys (each "GROUP/key"), its
// COMMON/version the one given.
QByteArray FileOf(const std::set<QString>& keys, const QString& version) {
  std::map<QString, QByteArray> groups;
  for (const QString& key : keys) {
    const QString group = key.section('/', 0, 0);
    const QString name = key.section('/', 1);
    const QByteArray value = key == "COMMON/version" ? version.toLatin1() : QByteArray("0");
    groups[group] += name.toLatin1() + "=" + value + "\n";
  }
  QByteArray bytes;
  for (const auto& [group, lines] : groups) bytes += "[" + group.toLatin1() + "]\n" + lines + "\n";
  return bytes;
}

std::set<QString> Without(std::set<QString> keys, const QString& key) {
  keys.erase(key);
  return keys;
}

// The order FileOf writes keys in: group by group, each in name order.
bool WrittenBefore(const QString& a, const QString& b) {
  const QString groupA = a.section('/', 0, 0);
  const QString groupB = b.section('/', 0, 0);
  return groupA != groupB ? groupA < groupB : a.section('/', 1) < b.section('/', 1);
}

// The oracle, from the rule: beside a whole copy holding copyKeys, a file
// holding fileKeys (its last line whole, its version this build's) has lost
// its end when it lacks the copy's last keys, in the order the copy writes
// them: a cut loses everything from some point on. Else it has its end, and
// what it lacks before its last key was left out by its writer: a group it
// holds no key of is named "[GROUP]", another key by its name. The version
// says nothing of where a file ends; a file no quit wrote yet (it holds
// none of the keys only a quit writes) is not asked for those.
struct Judged {
  std::set<QString> lostEnd;
  QStringList leftOut;
};
Judged Expected(const std::set<QString>& fileKeys, const std::set<QString>& copyKeys) {
  bool aQuitWroteIt = false;
  for (const QString& key : Keys().onlyAQuitWrites) aQuitWroteIt = aQuitWroteIt || fileKeys.count(key) > 0;
  std::vector<QString> order;
  for (const QString& key : copyKeys) {
    if (key == "COMMON/version" || (!aQuitWroteIt && Keys().onlyAQuitWrites.count(key))) continue;
    order.push_back(key);
  }
  std::sort(order.begin(), order.end(), WrittenBefore);
  size_t end = 0;  // one past the file's last key
  for (size_t i = 0; i < order.size(); ++i) {
    if (fileKeys.count(order[i])) end = i + 1;
  }
  std::set<QString> groupsHeld;
  for (const QString& key : fileKeys) groupsHeld.insert(key.section('/', 0, 0));
  Judged judged;
  for (size_t i = end; i < order.size(); ++i) judged.lostEnd.insert(order[i]);
  if (!judged.lostEnd.empty()) return judged;
  for (size_t i = 0; i < end; ++i) {
    if (fileKeys.count(order[i])) continue;
    const QString group = order[i].section('/', 0, 0);
    const QString named = groupsHeld.count(group) ? order[i] : "[" + group + "]";
    if (judged.leftOut.isEmpty() || judged.leftOut.last() != named) judged.leftOut << named;
  }
  return judged;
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

// Both judgements of a file beside a copy against the oracle.
void ExpectBeside(const std::set<QString>& fileKeys, const std::set<QString>& copyKeys, const QString& driver,
                  const QString& what, QStringList& wrong) {
  const QByteArray file = FileOf(fileKeys, driver);
  const QByteArray copy = FileOf(copyKeys, driver);
  const Judged expected = Expected(fileKeys, copyKeys);
  QStringList leftOut;
  ExpectJudged(LossBeside(file, copy, driver, &leftOut), expected.lostEnd, what, wrong);
  if (leftOut != expected.leftOut)
    wrong << what + ": left out " + expected.leftOut.join(", ") + ", judged left out " + leftOut.join(", ");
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

// Beside a whole copy, a file lacking any single key: its last key, and it
// has lost its end (the copy takes its place); any other, and it was left
// out by the file's writer (the file keeps its place, the key takes its
// default). A file no quit wrote yet is not asked for the keys only a quit
// writes.
TEST(KeptCopyJudgement, AFileLackingAnyOneKeyBesideAWholeCopyLostItsEndOrLeftItOut) {
  const QString driver = DriverVersion();
  ASSERT_FALSE(driver.isEmpty());
  const std::set<QString>& every = Keys().ofEveryFile;
  const std::set<QString>& defaults = Keys().ofTheDefaultFile;
  const QByteArray copy = FileOf(every, driver);
  QStringList wrong;
  ExpectBeside(every, every, driver, "a whole file", wrong);
  ExpectBeside(defaults, every, driver, "the default file no quit wrote yet", wrong);
  for (const QString& key : every) {
    if (key == "COMMON/version") continue;
    ExpectBeside(Without(every, key), every, driver, "a file a quit wrote without " + key, wrong);
  }
  for (const QString& key : defaults) {
    if (key == "COMMON/version") continue;
    ExpectBeside(Without(defaults, key), every, driver, "the default file without " + key, wrong);
  }
  // A key the copy holds beyond every file's, written last or first.
  for (const char* extra : {"Projector/zz", "AAA/extra"}) {
    std::set<QString> more = every;
    more.insert(extra);
    ExpectBeside(every, more, driver, QString("a whole file beside a copy that also holds ") + extra, wrong);
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " judged wrong:\n" << wrong.join("\n").toStdString();
  // Each walk met both sides of the rule.
  const QString last = *std::max_element(every.begin(), every.end(), WrittenBefore);
  EXPECT_FALSE(Expected(Without(every, last), every).lostEnd.empty());
  EXPECT_EQ(Expected(Without(every, "COMMON/debuglevel"), every).leftOut, QStringList{"COMMON/debuglevel"});
  EXPECT_TRUE(Expected(defaults, every).lostEnd.empty());

  EXPECT_EQ(LossBeside(FileOf(every, "99.12.31"), copy, driver), QString("holds version 99.12.31, not %1").arg(driver));
  EXPECT_EQ(LossBeside(copy.left(copy.size() - 3), copy, driver), "was cut inside its last line");
}

// Every group taken out of a whole file beside a whole copy: the file has
// its end and keeps its place, the group named as left out, but for the
// group written last, whose loss is a cut's. And the file cut at the end of
// every line has lost its end, wherever the cut falls.
TEST(KeptCopyJudgement, AGroupLeftOutKeepsTheFilesPlaceAndEveryCutAtALineEndLosesItsEnd) {
  const QString driver = DriverVersion();
  ASSERT_FALSE(driver.isEmpty());
  const std::set<QString>& every = Keys().ofEveryFile;
  std::set<QString> groups;
  for (const QString& key : every) groups.insert(key.section('/', 0, 0));
  QStringList wrong;
  for (const QString& group : groups) {
    if (group == "COMMON") continue;  // its version goes with it: below
    std::set<QString> without;
    for (const QString& key : every) {
      if (key.section('/', 0, 0) != group) without.insert(key);
    }
    ExpectBeside(without, every, driver, "a file without [" + group + "]", wrong);
    const Judged expected = Expected(without, every);
    if (group != *groups.rbegin() && expected.leftOut != QStringList{"[" + group + "]"})
      wrong << "the oracle: [" + group + "] taken out is not left out";
  }
  const QByteArray copy = FileOf(every, driver);
  int cuts = 0;
  for (int at = copy.indexOf('\n'); at >= 0 && at + 1 < copy.size(); at = copy.indexOf('\n', at + 1)) {
    const QByteArray cut = copy.left(at + 1);
    if (tessaly::settings::settingsKeysIn(cut).size() == static_cast<int>(every.size())) continue;
    ++cuts;
    QStringList leftOut;
    if (LossBeside(cut, copy, driver, &leftOut).isEmpty())
      wrong << QString("cut after byte %1: judged to have its end").arg(at + 1);
    if (!leftOut.isEmpty()) wrong << QString("cut after byte %1: judged left out").arg(at + 1);
  }
  EXPECT_GT(cuts, 800);
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " judged wrong:\n" << wrong.mid(0, 40).join("\n").toStdString();
  std::set<QString> withoutCommon;
  for (const QString& key : every) {
    if (key.section('/', 0, 0) != "COMMON") withoutCommon.insert(key);
  }
  EXPECT_EQ(LossBeside(FileOf(withoutCommon, driver), copy, driver), "holds no version");
}

}  // namespace
