// Byte-for-byte pins of what the settings store writes: the default
// serverconfig.dat, the group writers' file and the settings dump. The golden
// files were written by the store before its keys moved into tables; a change
// of any key, value, default, order or format shows here.
//
// TESSALY_WRITE_GOLDEN=1 rewrites the golden files from the current code
// (and fails the test, so that a rewrite is never taken for a pass).

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/DefaultSettings.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsDump.h"
#include "Settings/SettingsFile.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

const SettingsSnapshot& kInitial = initialSettings();
void noSleep(int) {}

const QString kGoldenDir = QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/golden/";
const QString kFixture = QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/serverconfig.dat";

// The driver version follows the build's date: the golden file holds a mark.
QByteArray withVersionMark(QByteArray bytes) {
  char version[50] = {0};
  Pub_GetDriverVersion(version);
  return bytes.replace("version=" + QByteArray(version), "version=@VERSION@");
}

void expectGolden(const QString& name, const QByteArray& actual) {
  const QString path = kGoldenDir + name;
  if (qEnvironmentVariableIsSet("TESSALY_WRITE_GOLDEN")) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(actual);
    FAIL() << "golden file rewritten: " << qPrintable(path);
  }
  QFile in(path);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << qPrintable(path);
  const QByteArray expected = in.readAll();
  if (expected == actual) return;
  const QList<QByteArray> e = expected.split('\n');
  const QList<QByteArray> a = actual.split('\n');
  for (int i = 0; i < qMax(e.size(), a.size()); ++i) {
    const QByteArray el = i < e.size() ? e.at(i) : QByteArray("<none>");
    const QByteArray al = i < a.size() ? a.at(i) : QByteArray("<none>");
    if (el != al) {
      ADD_FAILURE() << qPrintable(name) << " line " << i + 1 << ": expected \"" << el.constData() << "\", got \""
                    << al.constData() << "\"";
      return;
    }
  }
  ADD_FAILURE() << qPrintable(name) << " differs";
}

class SettingsGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kInitial.restore();
    tessaly::setSleepForTesting(noSleep);
  }
  void TearDown() override {
    tessaly::setSleepForTesting(nullptr);
    kInitial.restore();
  }
  TempAppRoot root_{0};
};

TEST_F(SettingsGoldenTest, DefaultFileIsByteForByteTheSame) {
  g_nThreshold = 612;
  g_cMainIEEE[2] = 0x31;
  const QString path = root_.configDir() + "/serverconfig.dat";
  ASSERT_EQ(SetConfigInfo(path.toLocal8Bit().constData()), 0);
  expectGolden("default_serverconfig.dat", withVersionMark(root_.readFile("Config/serverconfig.dat")));
}

TEST_F(SettingsGoldenTest, GroupWritersAreByteForByteTheSame) {
  loadAllGroups(kFixture);
  g_cMainIEEE[0] = 0x12;
  g_cMainIEEE[5] = 0x80;
  const QString path = root_.configDir() + "/written.dat";
  {
    QSettings settings(path, QSettings::IniFormat);
    tessaly::settings::applyCodec(settings, tessaly::settings::Codec::System);
    for (int field = FIELD_COMMON; field <= FIELD_PROJECTOR; ++field)
      SaveConfigByField(settings, static_cast<field_type>(field));
    settings.sync();
  }
  expectGolden("written_serverconfig.dat", root_.readFile("Config/written.dat"));
}

TEST_F(SettingsGoldenTest, DumpIsByteForByteTheSame) {
  loadAllGroups(kFixture);
  CloseDebugFile();
  QFile::remove(root_.logDir() + "/debug_gui.txt");
  g_nDebugLevel = 7;
  PutConfigInfoToLog();
  FlushDebugFile();
  const QByteArray marker = "[PutConfigInfoToLog()]";
  QByteArray messages;
  for (const QByteArray& line : root_.readFile("log/debug_gui.txt").split('\n')) {
    const int at = line.indexOf(marker);
    if (at >= 0) messages += line.mid(at + marker.size()) + '\n';
  }
  ASSERT_FALSE(messages.isEmpty());
  expectGolden("dump.txt", messages);
}

}  // namespace

namespace {

// The quit's keys as the quit wrote them before they moved into the tables.
TEST_F(SettingsGoldenTest, QuitSaveIsByteForByteTheSame) {
  loadAllGroups(kFixture);
  g_nEnableMT = 1;
  g_stBoardScr[1].position = 7;
  g_nLangtype = 5;
  for (int saveLang : {1, 0}) {
    g_gui_nSaveLangFlag = saveLang;
    const QString path = root_.configDir() + QString("/quit%1.dat").arg(saveLang);
    EXPECT_TRUE(SaveQuitSettings(path.toLocal8Bit().constData()));
    expectGolden(QString("quit_serverconfig%1.dat").arg(saveLang), root_.readFile(QString("Config/quit%1.dat").arg(saveLang)));
  }
}

}  // namespace

namespace {

// The quit's save reports whether the file was written: a file that cannot
// be written gives false and a level-3 log line, so that the quit does not
// report the save as done.
TEST_F(SettingsGoldenTest, QuitSaveReportsAFileThatCannotBeWritten) {
  loadAllGroups(kFixture);
  root_.writeFile("plain", "a file where the folder should be");
  const QString path = root_.path() + "/plain/serverconfig.dat";
  g_nDebugLevel = 3;
  EXPECT_FALSE(SaveQuitSettings(path.toLocal8Bit().constData()));
  FlushDebugFile();
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_TRUE(log.contains("[SaveQuitSettings()]saving " + path.toLocal8Bit() + " failed: it cannot be looked at"))
      << log.constData();
  EXPECT_EQ(root_.readFile("plain"), "a file where the folder should be");
}

}  // namespace
