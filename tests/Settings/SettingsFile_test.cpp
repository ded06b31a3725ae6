// serverconfig.dat as a whole: load, save and reload of every group, keys the
// program does not know, the group dispatchers and the save without a file.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/TuioControl.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsFile.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

// Taken during static initialisation, before any test changes a global.
const SettingsSnapshot& kInitial = initialSettings();

// Durations handed to the sleep hook, in call order. SetUp empties the list, so a test sees only
// its own waits.
std::vector<int> g_sleeps;
// Stands in for the real sleep while a test runs, so a wait of 1000 ms costs no time and can be
// checked afterwards.
void recordSleep(int ms) { g_sleeps.push_back(ms); }

QString fixturePath() { return QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/serverconfig.dat"; }

// The raw "key=value" lines of an INI file, by "section/key".
QMap<QString, QByteArray> rawLines(const QString& path) {
  // A file that cannot be opened gives an empty map, just like a file without keys, so callers
  // that rely on content must check for it themselves.
  QMap<QString, QByteArray> lines;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return lines;
  QString section;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith('[')) {
      // For "[LAN]" the bracket is at index 4, so mid(1, 3) yields "LAN".
      section = QString::fromUtf8(line.mid(1, line.indexOf(']') - 1));
    } else if (line.contains('=')) {
      // The name ends at the first '=', so a value may contain more of them. The whole line is
      // stored for byte comparison, and a repeated key keeps its last line.
      lines.insert(section + "/" + QString::fromUtf8(line.left(line.indexOf('='))), line);
    }
  }
  return lines;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // The settings are process-wide globals, so each test starts by putting them back before it
  // points the config path at its own directory.
  void SetUp() override {
    kInitial.restore();
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    g_sleeps.clear();
    tessaly::setSleepForTesting(recordSleep);
  }
  // The hook must go and the TUIO server must stop before the globals are restored, and the
  // emptied path keeps later code away from this test's directory.
  void TearDown() override {
    tessaly::setSleepForTesting(nullptr);
    UseTuioServer_Stop();
    kInitial.restore();
    g_szConfigPath[0] = '\0';
  }
  // Built from root_ and not from g_szConfigPath, so it still names the same file after a test
  // redirects the global.
  QString workingFile() const { return root_.configDir() + "/serverconfig.dat"; }
  void installFixture() const {
    // QFile::copy refuses to overwrite an existing file, so an old copy has to go first.
    QFile::remove(workingFile());
    ASSERT_TRUE(QFile::copy(fixturePath(), workingFile()));
    // The copy takes over the permissions of its source. A read-only source tree would otherwise
    // leave a file that the save cannot write.
    QFile::setPermissions(workingFile(), QFile::ReadOwner | QFile::WriteOwner);
  }
  QByteArray guiLog() const { return root_.readFile("log/debug_gui.txt"); }

  // GoogleTest builds a new fixture object for each test, so every test gets its own root, ready
  // before SetUp reads it.
  TempAppRoot root_{8};
};

TEST_F(SettingsFileTest, FixtureLoadsIntoTheGlobals) {
  installFixture();
  loadAllGroups(workingFile());

  EXPECT_EQ(g_nManufacture, 10);
  EXPECT_EQ(g_nDualMode, 3);
  EXPECT_EQ(g_nPHDLevel, 5);
  EXPECT_EQ(g_gui_nNeedConnect, 1);  // whatever the file holds
  EXPECT_EQ(g_gui_nMultiIRBasicValue, 480);
  EXPECT_EQ(g_stOtherBoardInfo.supportotherbrd, 1);
  EXPECT_EQ(g_pCalibratePoints[2][8].x, 61000);
  EXPECT_EQ(g_pCalibratePoints[2][8].y, 4000);
  EXPECT_STREQ(g_szAppPath, u8"/opt/Zeichenbrett/Grüße/app");
  EXPECT_STREQ(g_gui_szPrivateParmFileDir, "/var/lib/tessaly/parm");
  EXPECT_EQ(g_strForceKey.hotkeyFlag, 3);
  EXPECT_EQ(g_strForceKey.width, 2000);
  EXPECT_EQ(g_gui_nScanType, 3);
  EXPECT_EQ(g_stScanType.COM, 0);
  EXPECT_EQ(g_stScanType.USB, 1);
  EXPECT_EQ(g_stScanType.HID, 1);
  EXPECT_EQ(g_stScanType.specialcom, -1);
  EXPECT_EQ(g_stPreConInfo.baud, 115200);
  EXPECT_EQ(g_stIRParmSet.LMD, 80);
  EXPECT_EQ(g_gui_nPsThreshold, 800);
  EXPECT_EQ(g_com_nPSThreshold.load(), 800);
  // Comparing the whole list also proves that no other group waits through the hook during the
  // load.
  EXPECT_EQ(g_sleeps, std::vector<int>{1000});  // a changed PS threshold waits 1000 ms
  EXPECT_EQ(g_nEMKeyLMLevel, 4);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[0], 1.5f);
  EXPECT_FLOAT_EQ(g_afEM2IRPosRate[1], 0.014068f);  // a stored 0 takes the built-in rate
  EXPECT_STREQ(g_stNewEMIRBrdInfo.serialnum, "EMIR-SN-000123");
  EXPECT_EQ(g_stNewEMIRBrdInfo.nBottomHotkeyNum, 6);
  EXPECT_EQ(g_stLANParm.enableLan, 2);
  EXPECT_STREQ(g_stLANParm.IP, "192.168.1.77");
  // Compared as six raw bytes, because the leading 0x00 would end a string comparison at once.
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(memcmp(g_stLANParm.mac, mac, 6), 0);
  EXPECT_STREQ(g_gui_szSendMailPwd, "Mail$ecret-24-characters");
  EXPECT_STREQ(g_stBoardPos[1].SN, "SN-RIGHT-0002");
  EXPECT_EQ(g_stBoardPos[1].position, 2);
  EXPECT_STREQ(g_stBoardScr[0].SN, "SN-MAIN-0042");
  EXPECT_EQ(g_stBoardScr[1].position, 2);
  EXPECT_EQ(g_nIsAPNFC, 2);
  EXPECT_STREQ(g_stAPParm.localip, "192.168.10.23");
  EXPECT_STREQ(g_stAPParm.pwd, "wifi-pass-2024");
  EXPECT_STREQ(g_stAPParm.ndef, "room-101-tag");
  EXPECT_STREQ(g_stBoardCalInfo[2].SN, "Left wall");
  EXPECT_EQ(g_stBoardCalInfo[2].points[16].x, 49152);
  EXPECT_EQ(g_stAutoCalInfo[7].points[3].x, 333);
  EXPECT_EQ(g_gui_nCapMinThreshold, 120);
  EXPECT_EQ(g_nShowMTMenu, 0);
  EXPECT_EQ(g_nMTPenPressure, 12000);
  EXPECT_EQ(g_nScreenResolutionNum, 2);
  EXPECT_EQ(g_stScreenResolution[1].height, 768);
  EXPECT_EQ(g_gui_nTuioHide, 1);
  EXPECT_EQ(g_stTUIOParam.port, 39333);
  EXPECT_EQ(g_nAutoCaliMultipleValue, 8192);
  EXPECT_EQ(g_gui_nShowSetProjectorMenu, 1);
}

TEST_F(SettingsFileTest, SaveAndReloadKeepsEveryGlobalAndLeavesUnknownKeysAlone) {
  installFixture();
  loadAllGroups(workingFile());
  const SettingsSnapshot loaded = SettingsSnapshot::take();

  SaveConfigToFile();
  // Wipes the loaded values from memory, so a match after the reload can only come from what the
  // save put into the file.
  kInitial.restore();
  loadAllGroups(workingFile());
  EXPECT_EQ(loaded.differences(SettingsSnapshot::take()), QStringList());

  // The keys that the save writes, found by saving into an empty file.
  const QString probe = root_.path() + "/probe";
  QDir().mkpath(probe);
  // The save creates no file of its own, so an empty one must exist first. The temporary QFile
  // closes it at the end of the statement.
  QFile(probe + "/serverconfig.dat").open(QIODevice::WriteOnly);
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", probe.toLocal8Bit().constData());
  SaveConfigToFile();
  QSet<QString> written;
  for (const QString& key : rawLines(probe + "/serverconfig.dat").keys()) written.insert(key);
  // The sum is 83, one term per group saved. Group 17 alone has 204 keys when saved by itself, so
  // a full save does not cover every group that SaveConfigByField can write.
  ASSERT_EQ(written.size(), 35 + 4 + 8 + 4 + 1 + 2 + 1 + 1 + 9 + 1 + 1 + 4 + 6 + 3 + 2 + 1);

  const QMap<QString, QByteArray> before = rawLines(fixturePath());
  const QMap<QString, QByteArray> after = rawLines(workingFile());
  int skipped = 0;
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    if (written.contains(it.key())) continue;
    ++skipped;
    // A key that the save dropped yields an empty array here and fails, as does any changed byte
    // in its line.
    EXPECT_EQ(after.value(it.key()), it.value()) << qPrintable(it.key());
  }
  // Guards against a loop that checked nothing, for example because the fixture could not be read
  // and the map was empty.
  EXPECT_GT(skipped, 60);
  // Known keys are written in the program's own form.
  EXPECT_EQ(after.value("LAN/mac"), QByteArray("mac=00-1A-2B-3C-4D-5E"));
  EXPECT_EQ(after.value("MT/showMTMenu"), QByteArray("showMTMenu=0"));
  EXPECT_EQ(after.value("PATH/appPath"), QByteArray(u8"appPath=/opt/Zeichenbrett/Grüße/app"));
}

TEST_F(SettingsFileTest, SaveWithoutWorkingFileCreatesNothing) {
  QFile::remove(workingFile());
  SaveConfigToFile();
  EXPECT_FALSE(QFile::exists(workingFile()));
  EXPECT_TRUE(guiLog().contains(QByteArray("[SaveConfigToFile()]") + workingFile().toLocal8Bit() + " not exits"));
}

// Reading one group changes only the globals of that group.
TEST_F(SettingsFileTest, ReadDispatchReachesExactlyItsGroup) {
  installFixture();
  const QSet<int> noReader = {FIELD_LANGUAGE, FIELD_IRNEXT, FIELD_POINTINFO, FIELD_RESERVED24, FIELD_RESERVED25,
                              FIELD_PCBA, 29, -1};
  // Runs one step past both ends, -1 and 29, to cover the handling of unknown values.
  for (int field = -1; field <= 29; ++field) {
    SCOPED_TRACE(field);
    // Without this, values read for an earlier group would still be in place and hide what the
    // current one changes.
    kInitial.restore();
    const SettingsSnapshot before = SettingsSnapshot::take();
    {
      QSettings settings(workingFile(), QSettings::IniFormat);
      // The codec has to be set before the first read, since it decides how text values are
      // decoded.
      tessaly::settings::applyCodec(settings, tessaly::settings::Codec::System);
      ReadConfigByField(settings, static_cast<field_type>(field));
    }
    const QStringList changed = before.differences(SettingsSnapshot::take());
    if (noReader.contains(field)) {
      EXPECT_EQ(changed, QStringList());
      continue;
    }
    // Holds only while the fixture has at least one value per readable group that differs from the
    // initial settings. Keep that in mind when editing the fixture.
    EXPECT_FALSE(changed.isEmpty());
    for (const auto& ref : settingsGlobalRefs()) {
      if (changed.contains(ref.name)) {
        EXPECT_EQ(ref.field, field) << ref.name;
      }
    }
  }
  EXPECT_TRUE(guiLog().contains("[ReadConfigByField()]unknown field_type 29"));
  EXPECT_TRUE(guiLog().contains("[ReadConfigByField()]unknown field_type -1"));
}

// Writing one group writes only that group's keys.
TEST_F(SettingsFileTest, SaveDispatchWritesExactlyItsGroup) {
  struct Case {
    int field;
    QStringList sections;
    // Total over all sections of the group: 204 for six PointInfo sections is 34 each, 280 for
    // eight Class sections is 35 each.
    int keys;
  };
  QStringList points, classes, autos;
  for (int i = 0; i < 6; ++i) points << QString("PointInfo%1").arg(i);
  // PointInfo sections count from 0, but Class and Auto sections count from 1. The comma makes
  // both appends part of the loop body.
  for (int i = 1; i <= 8; ++i) classes << QString("Class%1").arg(i), autos << QString("Auto%1").arg(i);
  const std::vector<Case> cases = {
      {0, {"COMMON"}, 35},  {1, {"PATH"}, 4},      {2, {"HOTKEYSET"}, 8},    {3, {"SCANSET"}, 4},
      {4, {"CONNECTION"}, 4}, {5, {"LANGUAGE"}, 1}, {6, {"IRPARAM"}, 2},     {7, {"PSPARAM"}, 1},
      {8, {"EMPARAM"}, 1},  {9, {"EMIRPARAM"}, 9}, {10, {}, 0},              {11, {"LAN"}, 4},
      {12, {}, 0},          {13, {}, 0},           {14, {"BoardScreen1"}, 2}, {15, {"BoardScreen2"}, 2},
      {16, {"AP"}, 1},      {17, points, 204},     {18, classes, 280},       {19, autos, 280},
      {20, {"CAPPARAM"}, 1}, {21, {"MT"}, 6},      {22, {}, 0},              {23, {"TUIO"}, 3},
      {24, {}, 0},          {25, {}, 0},           {26, {}, 0},              {27, {"NoDriverCalibrate"}, 2},
      {28, {"Projector"}, 1}, {29, {}, 0},         {-1, {}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A separate file per group keeps keys of earlier cases out of the count. A group that writes
    // nothing matches even if no file appears, since rawLines then returns an empty map.
    const QString path = root_.path() + QString("/save%1.dat").arg(c.field);
    {
      QSettings settings(path, QSettings::IniFormat);
      tessaly::settings::applyCodec(settings, tessaly::settings::Codec::System);
      SaveConfigByField(settings, static_cast<field_type>(c.field));
      // Flushes the keys to disk before rawLines reads the file directly.
      settings.sync();
    }
    const QStringList keys = rawLines(path).keys();
    QSet<QString> sections;
    for (const QString& key : keys) sections.insert(key.section('/', 0, 0));
    // Set equality fails on an extra section as well as on a missing one.
    EXPECT_EQ(sections, QSet<QString>(c.sections.begin(), c.sections.end()));
    EXPECT_EQ(keys.size(), c.keys);
  }
}

}  // namespace
