// The start-up load as a whole: the group order of the real loader, and every
// COMMON default that a file without the group gives.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsKeys.h"
#include "support/LangFiles.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

const SettingsSnapshot& kInitial = initialSettings();
void noSleep(int) {}

QString DriverVersion() {
  char text[50] = {0};
  Pub_GetDriverVersion(text);
  return QString::fromLatin1(text);
}

class SettingsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kInitial.restore();
    tessaly::setSleepForTesting(noSleep);
    savedConfig_ = g_szConfigPath;
    // An application folder holds its texts.
    root_.writeFile("Config/lang.dat", shippedLang());
  }
  void TearDown() override {
    tessaly::setSleepForTesting(nullptr);
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    kInitial.restore();
  }
  TempAppRoot root_{3};
  QByteArray savedConfig_;
};

// Each group holds one value its reader must log (a number beyond its
// global's range, or a text too long for its field), so the order of the
// readers' level-3 lines is the order in which the real loader reads the
// groups. The groups without a reader (IRNext, 24, 25, Pcba) leave no line.
QByteArray OneLoggedValuePerGroup(const QString& version, const QByteArray& commonExtra = QByteArray()) {
  const QByteArray big = "99999999999";
  const QByteArray longText(400, 'z');
  return "[COMMON]\nversion=" + version.toLatin1() + "\nmanufacture=" + big + "\n" + commonExtra +
         "[PATH]\nappPath=" + longText + "\n"
         "[DIAGNOSE]\nmailserver=" + longText + "\n"
         "[HOTKEYSET]\nhotkeyflag=" + big + "\n"
         "[IRPARAM]\nLMD=" + big + "\n"
         "[PSPARAM]\nthreshold=" + big + "\n"
         "[EMPARAM]\nLMD=" + big + "\n"
         "[EMIRPARAM]\nemirtogether=" + big + "\n"
         "[LAN]\nport=" + big + "\n"
         "[SCANSET]\nscantype=" + big + "\n"
         "[CONNECTION]\nbaud=" + big + "\n"
         "[Class1]\nname=" + longText + "\n"
         "[Auto1]\nname=" + longText + "\n"
         "[BoardPosition]\nLeftSN=" + longText + "\n"
         "[BoardScreen1]\nposition=" + big + "\n"
         "[BoardScreen2]\nposition=" + big + "\n"
         "[AP]\nshowmenu=" + big + "\n"
         "[CAPPARAM]\nsensivity=" + big + "\n"
         "[MT]\nenableMT=" + big + "\n"
         "[ScreenResolution]\nnum=11\n"
         "[TUIO]\nport=" + big + "\n"
         "[NoDriverCalibrate]\nmultiplevalue=" + big + "\n"
         "[Projector]\nshowmenu=" + big + "\n";
}

// The readers, in the load order of the groups.
const std::vector<std::string> kStartupOrder = {
    "ReadCommonField",       "ReadPathField",         "ReadDiagnoseField",     "ReadHotkeysetField",
    "ReadIRParamField",      "ReadPSParamField",      "ReadEMParamField",      "ReadEMIRParamField",
    "ReadLanField",          "ReadScansetField",      "ReadConnectionField",   "ReadBoardClassField",
    "ReadAutoClassField",    "ReadBoardPositionField", "ReadBoardScreen1Field", "ReadBoardScreen2Field",
    "ReadAPField",           "ReadCapSenStatusField", "ReadMTField",           "ReadScreenField",
    "ReadTUIOField",         "ReadNoDriverCalibrateField", "ReadProjectorField",
};

std::vector<std::string> ReadersInLog(const QByteArray& log) {
  std::vector<std::string> readers;
  const QRegularExpression line("\\]\\[(Read\\w+)\\(\\)\\].*(out of range|longer than|out of 0\\.\\.)");
  for (const QByteArray& l : log.split('\n')) {
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
    if (m.hasMatch() && (readers.empty() || readers.back() != m.captured(1).toStdString()))
      readers.push_back(m.captured(1).toStdString());
  }
  return readers;
}

TEST_F(SettingsLoadTest, StartupLoadReadsTheGroupsInOrder) {
  // The load takes its debug level from the file it reads.
  root_.writeFile("Config/serverconfig.dat", OneLoggedValuePerGroup(DriverVersion(), "debuglevel=3\n"));
  ASSERT_EQ(SetConfigDirPath(), 0);
  ASSERT_EQ(ReadCfgValue(), 0);
  FlushDebugFile();
  EXPECT_EQ(ReadersInLog(root_.readFile("log/debug_gui.txt")), kStartupOrder);
}

TEST_F(SettingsLoadTest, DefaultReloadReadsTheSameOrderWithoutScreenResolution) {
  root_.writeFile("Config/serverconfig.dat", "[COMMON]\nversion=" + DriverVersion().toLatin1() + "\n");
  // The reload takes its debug level from the factory copy.
  root_.writeFile("Config/default",
                  OneLoggedValuePerGroup(DriverVersion(), "debuglevel=3\n") + "[LANGUAGE]\nLangtype=2\n");
  ASSERT_EQ(SetConfigDirPath(), 0);
  ASSERT_EQ(ReadDefaultCfgValue(), 0);
  FlushDebugFile();
  std::vector<std::string> expected = kStartupOrder;
  expected.erase(std::find(expected.begin(), expected.end(), "ReadScreenField"));
  EXPECT_EQ(ReadersInLog(root_.readFile("log/debug_gui.txt")), expected);
}

// A file without the group COMMON: maker 1, one board at a time, the listed
// ones, and 0 for every other key. Every global is spoiled first, so a key
// the reader skips shows.
TEST_F(SettingsLoadTest, EveryCommonDefault) {
  struct Default {
    const char* key;
    const int* global;
    int value;
  };
  const Default defaults[] = {
      {"release", &g_gui_nIsRelease, 0},
      {"hotkeytestpage", &g_nTestFuncFlag, 0},
      {"writeflash", &g_nCanWriteFlash, 0},
      {"readflash", &g_nCanReadFlash, 0},
      {"threshold", &g_nThreshold, 0},
      {"manufacture", &g_nManufacture, 1},
      {"DUAL", &g_nDualMode, 0},
      {"frequencetimes", &g_nFakeMultiple, 1},
      {"howtostartapp", &g_nHowToStartApp, 1},
      {"oemboard", &g_nSupportOEMBoard, 0},
      {"oemsoftware", &g_nSupportOEMSoftware, 0},
      {"totalconnect", &g_nTotalConnectNum, 1},
      {"simulatehotkey", &g_gui_nCanSimulateHotkey, 0},
      {"checkboard", &g_nCheckBoardFlag, 0},
      {"PHD", &g_nPHDLevel, 3},
      {"usesocket", &g_nUseSocketWithAPP, 0},
      {"filterrate", &g_nFilterRate, 0},
      {"savelangtype", &g_gui_nSaveLangFlag, 1},
      {"multiirtest", &g_gui_nMultiIRTest, 0},
      {"supporttrel", &g_nSupportTrel, 0},
      {"lineartest", &g_gui_nLinearTestFlag, 0},
      {"multiirbasic", &g_gui_nMultiIRBasicValue, 500},
      {"multiirdiff", &g_gui_nMultiIRDiffPercent, 15},
      {"multiircompare", &g_gui_nMultiIRComparePercent, 33},
      {"showTouchMenu", &g_nShowTouchMenu, 0},
      {"remotediagnose", &g_gui_nRemoteDiagnoseFlag, 1},
      {"config", &g_gui_nConfigFlag, 1},
      {"rover", &g_nRoverFlag, 1},
      {"hotkeymode", &g_nHotkeyMode, 0},
      {"portable", &g_nPortableRun, 0},
      {"needconnect", &g_gui_nNeedConnect, 1},
      {"needcreateMD5", &g_gui_nNeedCreateMD5, 1},
      {"doubleclick", &g_nDoubleClick, 1},
      {"rightclick", &g_nRightClick, 1},
      {"captest", &g_gui_nShowCapTest, 0},
      {"slowsmoothLMD", &g_nSlowSmoothLMD, 10},
      {"supportotherbrd", &g_stOtherBoardInfo.supportotherbrd, 0},
  };
  for (const Default& d : defaults) *const_cast<int*>(d.global) = 12345;
  for (auto& set : g_pCalibratePoints)
    for (tagPoint& p : set) p = {12345, 12345};
  root_.writeFile("Config/nocommon.dat", "[PATH]\nappPath=/x\n");
  {
    QSettings s(root_.configDir() + "/nocommon.dat", QSettings::IniFormat);
    tessaly::settings::applyCodec(s, tessaly::settings::Codec::System);
    ReadCommonField(s);
  }
  for (const Default& d : defaults) EXPECT_EQ(*d.global, d.value) << d.key;
  for (auto& set : g_pCalibratePoints)
    for (tagPoint& p : set) EXPECT_EQ(p.x + p.y, 0);

  // The key table that drives the reader holds every key of the list, with
  // that default, and reads no other COMMON key.
  const tessaly::settings::SettingsGroup& table = tessaly::settings::commonKeys();
  int read = 0;
  for (size_t i = 0; i < table.count; ++i) {
    const tessaly::settings::SettingsKey& key = table.keys[i];
    if (!(key.roles & tessaly::settings::kRead)) continue;
    ++read;
    const QString name = QString(key.path).section('/', 1);
    bool listed = false;
    for (const Default& d : defaults) listed |= name == d.key && key.defaultValue == d.value;
    EXPECT_TRUE(listed) << key.path;
  }
  EXPECT_EQ(read, static_cast<int>(sizeof defaults / sizeof defaults[0]));
}

}  // namespace
