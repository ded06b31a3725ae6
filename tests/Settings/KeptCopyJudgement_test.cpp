// The two judgements a start makes of the settings a quit kept: whether a
// copy holds this build's settings whole (LackOfWholeCopy), and whether the
// settings file lacks what such a copy beside it holds (LossBeside). Each
// is walked key by key: a copy lacking exactly one key, for every key every
// settings file holds, and a file lacking exactly one key, for every key a
// quit writes, against one oracle written from the rule.
//
// The keys come from the golden files, not from the code under test: the
// default file as the first start writes it, and the file a quit writes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <map>
#include <set>
#include <string>

#include "Base/Runtime.h"
#include "Settings/ConfigFolders.h"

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

// The oracle: what a file holding fileKeys lacks beside a whole copy
// holding copyKeys. Every key of the default file; and every key the copy
// holds, but where no quit wrote the file yet (it holds none of the keys
// only a quit writes) those keys, which it never had.
std::set<QString> Lost(const std::set<QString>& fileKeys, const std::set<QString>& copyKeys) {
  bool aQuitWroteIt = false;
  for (const QString& key : Keys().onlyAQuitWrites) aQuitWroteIt = aQuitWroteIt || fileKeys.count(key) > 0;
  std::set<QString> lost;
  for (const QString& key : Keys().ofTheDefaultFile) {
    if (!fileKeys.count(key)) lost.insert(key);
  }
  for (const QString& key : copyKeys) {
    if (fileKeys.count(key)) continue;
    if (!aQuitWroteIt && Keys().onlyAQuitWrites.count(key)) continue;
    lost.insert(key);
  }
  return lost;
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

// Beside a whole copy, a file lacking any single key a quit writes has lost
// it, whether the default file holds that key or only a quit writes it; a
// file no quit wrote yet (none of the keys only a quit writes) lacks only
// what it never had, and has lost any single key of the default file.
TEST(KeptCopyJudgement, AFileLackingAnyOneKeyBesideAWholeCopyHasLostIt) {
  const QString driver = DriverVersion();
  ASSERT_FALSE(driver.isEmpty());
  const std::set<QString>& every = Keys().ofEveryFile;
  const std::set<QString>& defaults = Keys().ofTheDefaultFile;
  const QByteArray copy = FileOf(every, driver);
  QStringList wrong;
  const auto judge = [&](const std::set<QString>& fileKeys, const std::set<QString>& copyKeys, const QString& what) {
    ExpectJudged(LossBeside(FileOf(fileKeys, driver), FileOf(copyKeys, driver), driver), Lost(fileKeys, copyKeys),
                 what, wrong);
  };
  judge(every, every, "a whole file");
  judge(defaults, every, "the default file no quit wrote yet");
  for (const QString& key : every) {
    if (key == "COMMON/version") continue;
    judge(Without(every, key), every, "a file a quit wrote without " + key);
  }
  for (const QString& key : defaults) {
    if (key == "COMMON/version") continue;
    judge(Without(defaults, key), every, "the default file without " + key);
  }
  // A key the copy holds beyond every file's is lost too.
  std::set<QString> more = every;
  more.insert("Projector/extra");
  judge(every, more, "a whole file beside a copy with one key more");
  EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " judged wrong:\n" << wrong.join("\n").toStdString();
  // Each walk judged a loss somewhere and none elsewhere: the oracle is not
  // empty on either side.
  EXPECT_FALSE(Lost(Without(every, *Keys().onlyAQuitWrites.begin()), every).empty());
  EXPECT_TRUE(Lost(defaults, every).empty());

  EXPECT_EQ(LossBeside(FileOf(every, "99.12.31"), copy, driver), QString("holds version 99.12.31, not %1").arg(driver));
  EXPECT_EQ(LossBeside(copy.left(copy.size() - 3), copy, driver), "was cut inside its last line");
}

}  // namespace
