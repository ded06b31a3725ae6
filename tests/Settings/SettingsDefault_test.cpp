// The default serverconfig.dat written on first start.

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QSettings>
#include <cmath>
#include <cstring>

#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/DefaultSettings.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

// Checks the default settings file that SetConfigInfo writes: its key counts and values, what
// loading it back leaves in the globals, and its key list against the golden files. The settings
// are process-wide globals, so the fixture restores the initial snapshot before and after each
// test, and a temporary root takes the written file.
const SettingsSnapshot& kInitial = initialSettings();

void noSleep(int) {}

class DefaultSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kInitial.restore();
    tessaly::setSleepForTesting(noSleep);
  }
  void TearDown() override {
    // The sleep hook is process-wide too; nullptr takes noSleep out again so that it does not
    // outlive the test.
    tessaly::setSleepForTesting(nullptr);
    kInitial.restore();
  }
  QString path() const { return root_.configDir() + "/serverconfig.dat"; }
  TempAppRoot root_{0};
};

TEST_F(DefaultSettingsTest, WritesEveryKeyOfTheDefaultFile) {
  g_nThreshold = 612;  // the current threshold is what the file gets
  // Set to non-zero values so that the zeros expected after the call show that SetConfigInfo
  // clears these globals.
  g_pCalibratePoints[3][4] = {7, 8};
  g_cMainIEEE[0] = 0x55;
  ASSERT_FALSE(QFile::exists(path()));
  EXPECT_EQ(SetConfigInfo(path().toLocal8Bit().constData()), 0);

  EXPECT_EQ(g_pCalibratePoints[3][4].x, 0);
  EXPECT_EQ(g_cMainIEEE[0], 0);

  QSettings s(path(), QSettings::IniFormat);
  s.setIniCodec("UTF-8");
  const QStringList keys = s.allKeys();
  EXPECT_EQ(keys.size(), 830);
  QMap<QString, int> perGroup;
  // Counts by the text before the first slash: "PointInfo5/name" adds one to "PointInfo5".
  for (const QString& key : keys) perGroup[key.section('/', 0, 0)]++;
  EXPECT_EQ(perGroup.value("COMMON"), 27);
  EXPECT_EQ(perGroup.value("LANGUAGE"), 15);
  EXPECT_EQ(perGroup.value("PointInfo5"), 34);
  EXPECT_EQ(perGroup.value("Class8"), 35);
  EXPECT_EQ(perGroup.value("Auto1"), 35);

  char version[50] = {0};
  Pub_GetDriverVersion(version);
  EXPECT_EQ(s.value("COMMON/version").toString(), QString(version));
  EXPECT_EQ(s.value("COMMON/threshold").toInt(), 612);
  EXPECT_EQ(s.value("COMMON/IEEE1").toInt(), 0);
  EXPECT_EQ(s.value("COMMON/PHD").toInt(), 4);
  EXPECT_EQ(s.value("LANGUAGE/Langtype").toInt(), 0);
  EXPECT_EQ(s.value("LANGUAGE/2").toString(), QString("ENG"));
  EXPECT_EQ(s.value("LANGUAGE/13").toString(), QString("FRE"));
  EXPECT_EQ(s.value("LAN/mac").toString(), QString("00-00-00-00-00-00"));
  for (const QString& key : keys) {
    const QString group = key.section('/', 0, 0);
    if (group.startsWith("PointInfo") || group.startsWith("Class") || group.startsWith("Auto")) {
      // Compared as text, so a zero written as "0.0" would fail as well.
      if (key.endsWith("/name"))
        EXPECT_EQ(s.value(key).toString(), QString()) << qPrintable(key);
      else
        EXPECT_EQ(s.value(key).toString(), QString("0")) << qPrintable(key);
    }
  }
}

// Loading the default file gives what a file without keys gives, except for
// the keys whose default-file value is not the readers' default.
TEST_F(DefaultSettingsTest, LoadsBackToTheDefaults) {
  // A missing path leaves the readers with their own defaults, which become the reference.
  loadAllGroups(root_.path() + "/no-such-file.dat");
  const SettingsSnapshot withoutFile = SettingsSnapshot::take();

  // Both loads must start from the same state, or a global that the second load leaves alone would
  // keep the first one's value and hide the difference.
  kInitial.restore();
  SetConfigInfo(path().toLocal8Bit().constData());
  loadAllGroups(path());
  // The comparison is by order as well as by name. A further name here means that a default-file
  // value and its reader's default have come apart.
  EXPECT_EQ(withoutFile.differences(SettingsSnapshot::take()),
            QStringList({"g_nPHDLevel", "g_stIRParmSet", "g_stLANParm"}));
  EXPECT_EQ(g_nPHDLevel, 4);
  EXPECT_EQ(g_stIRParmSet.LMD, 0);
  EXPECT_EQ(g_stLANParm.enableLan, 1);
  EXPECT_STREQ(g_stLANParm.IP, "0.0.0.0");
  EXPECT_EQ(g_nManufacture, 1);
  EXPECT_EQ(g_gui_nScanType, 7);
  EXPECT_EQ(g_stPreConInfo.port, -1);
  EXPECT_EQ(g_strForceKey.hotkeyFlag, 1);
  EXPECT_EQ(g_nEnableMT, 0);
  // signbit also tells a negative zero, which compares equal to 0.
  EXPECT_TRUE(std::signbit(g_afEM2IRPosRate[2]));
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[7], 32849.547f);
}

// The keys every settings file of this build holds: the default file's
// from its first start on, and those of the quit's file once a quit wrote
// it, as the golden files pin them byte for byte.
TEST_F(DefaultSettingsTest, EverySettingsFileHoldsTheDefaultFilesKeysAndOnceItRanTheQuits) {
  QStringList expected;
  // The order matters, as the keys add up: the first pass compares the default file's alone, the
  // second the union of both files.
  for (const char* golden : {"default_serverconfig.dat", "quit_serverconfig0.dat"}) {
    QSettings s(QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/golden/" + golden, QSettings::IniFormat);
    // QSettings gives no keys for a file that is missing, so an empty list stops the test here.
    ASSERT_FALSE(s.allKeys().isEmpty()) << golden;
    expected << s.allKeys();
    expected.sort();
    expected.removeDuplicates();
    EXPECT_EQ(std::string(golden) == "default_serverconfig.dat" ? KeysOfTheDefaultFile() : KeysOfEverySettingsFile(),
              expected)
        << golden;
  }
}

}  // namespace
