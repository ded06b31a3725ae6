// Single-key access to INI files: sentinels, note and list syntax, codecs.

#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <vector>

#include "Settings/SettingsGlobals.h"
#include "Settings/SingleKeySettings.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

// Gives each test its own keys.dat in a temporary application root, so a write in one test can't
// change what another reads. COMMON holds plain values, NOTE values with a remark after a slash or
// with commas.
class SingleKeySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.writeFile("Config/keys.dat",
                    "[COMMON]\n"
                    "manufacture=12\n"
                    "DUAL=3\n"
                    "letters=abc\n"
                    "empty=\n"
                    "rate=2.5\n"
                    "[NOTE]\n"
                    "five=5/five\n"
                    "slash=/note\n"
                    "empty=\n"
                    "name=\"  Board A  /a note\"\n"
                    "rate=0.75/three quarters\n"
                    "one=abc\n"
                    "onecomma=abc,\n"
                    "two=a,b,\n"
                    "gap=a,,b,\n"
                    "listnote=5,6/x\n");
    // Kept as a member because path() hands out a pointer into this buffer, which must outlive
    // each call that takes it.
    path_ = (root_.configDir() + "/keys.dat").toLocal8Bit();
  }
  const char* path() const { return path_.constData(); }
  TempAppRoot root_{3};
  QByteArray path_;
};

// The results tell failures apart: -1 for a null argument, -100 for a missing key or file, and -99
// from the note reader for a key that is present but gives no text.
TEST_F(SingleKeySettingsTest, IntegerReadersAndTheirSentinels) {
  struct Case {
    const char* key;
    int plain;  // GetConfigValue
    int note;   // GetNoteCfgValue
  };
  // "5/five" as a whole is no number, so the plain reader gives 0, while the note reader takes the
  // part before the slash and gives 5. "/note" leaves nothing before the slash and gives 0, unlike
  // a wholly empty value, which gives -99.
  const std::vector<Case> cases = {
      {"COMMON/manufacture", 12, 12},
      {"COMMON/letters", 0, 0},  // present, no number: 0, not -100
      {"COMMON/empty", 0, -99},
      {"COMMON/missing", -100, -100},
      {"NOTE/five", 0, 5},
      {"NOTE/slash", 0, 0},
      {"NOTE/listnote", 0, -99},  // a comma makes a list, which is no text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetConfigValue(c.key, path()), c.plain) << c.key;
    EXPECT_EQ(GetNoteCfgValue(c.key, path()), c.note) << c.key;
  }
  EXPECT_EQ(GetConfigValue("COMMON/manufacture", "/no/such/file.dat"), -100);
  EXPECT_EQ(GetConfigValue(nullptr, path()), -1);
  EXPECT_EQ(GetNoteCfgValue("NOTE/five", nullptr), -1);
  EXPECT_EQ(GetDualInfo(path()), 3);
  EXPECT_EQ(GetManufactureInfo(path()), 12);
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains("[GetConfigValue()]config == NULL or szConfigFilePath == NULL"));
}

// Here a missing key gives 0.0, not -100, so a caller can't tell it from a stored zero. Null still
// gives -1 and an empty note value -99.
TEST_F(SingleKeySettingsTest, FloatingPointReaders) {
  EXPECT_DOUBLE_EQ(GetConfigValueDouble("COMMON/rate", path()), 2.5);
  EXPECT_DOUBLE_EQ(GetConfigValueDouble("COMMON/missing", path()), 0.0);
  EXPECT_DOUBLE_EQ(GetConfigValueDouble(nullptr, path()), -1.0);
  EXPECT_DOUBLE_EQ(GetNoteCfgDoubleValue("NOTE/rate", path()), 0.75);
  EXPECT_DOUBLE_EQ(GetNoteCfgDoubleValue("NOTE/empty", path()), -99.0);
  EXPECT_DOUBLE_EQ(GetNoteCfgDoubleValue("NOTE/missing", path()), 0.0);
}

TEST_F(SingleKeySettingsTest, TextAndListReaders) {
  EXPECT_EQ(GetConfigString("COMMON/letters", path()), QString("abc"));
  EXPECT_EQ(GetConfigString("COMMON/missing", path()), QString());
  // The quotes in the file keep the outer spaces, so it is the reader that cuts at the slash and
  // trims "  Board A  " to "Board A".
  EXPECT_EQ(GetNoteCfgString("NOTE/name", path()), QString("Board A"));
  EXPECT_EQ(GetNoteCfgString("NOTE/missing", path()), QString());
  EXPECT_EQ(GetNoteCfgString("NOTE/listnote", path()), QString());

  struct Case {
    const char* key;
    QStringList expected;
  };
  // "a,,b," splits into a, empty, b, empty; dropping the first empty element leaves a, b and the
  // trailing empty one.
  const std::vector<Case> cases = {
      {"NOTE/one", {}},                   // no comma: no list
      {"NOTE/onecomma", {"abc"}},         // the trailing empty element goes
      {"NOTE/two", {"a", "b"}},
      {"NOTE/gap", {"a", "b", ""}},       // only the first empty element goes
      {"NOTE/missing", {}},
  };
  for (const Case& c : cases) {
    QStringList got;
    for (const QVariant& v : GetNoteCfgList(c.key, path())) got << v.toString();
    EXPECT_EQ(got, c.expected) << c.key;
  }
  EXPECT_TRUE(GetNoteCfgList(nullptr, path()).isEmpty());
}

TEST_F(SingleKeySettingsTest, WriterKeepsNonAsciiTextAndNeverCreatesAFile) {
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  const QString text = QString::fromUtf8(u8"/home/Jürgen/Übungen/Tafel");
  ChangeConfigInfo("PATH/appPath", text, path());
  ChangeConfigInfo("COMMON/threshold", 612, path());
  EXPECT_EQ(GetConfigString("PATH/appPath", path()), text);
  EXPECT_EQ(GetConfigValue("COMMON/threshold", path()), 612);
  // Looks at the raw bytes, since reading back through the same codec would also succeed if the
  // umlauts had been stored as escapes.
  EXPECT_TRUE(root_.readFile("Config/keys.dat").contains(u8"appPath=/home/Jürgen/Übungen/Tafel"));
  EXPECT_EQ(GetConfigValue("COMMON/manufacture", path()), 12);  // other keys stay

  const QString missing = root_.configDir() + "/absent.dat";
  ChangeConfigInfo("COMMON/checkboard", 0, missing.toLocal8Bit().constData());
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains(missing.toLocal8Bit() + " not exits"));
  // The global outlives this test and the fixture doesn't restore it, so it is cleared here.
  g_szConfigPath[0] = '\0';
}

}  // namespace
