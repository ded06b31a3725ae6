// The settings file saved by another writer while the service runs, whole:
// what that writer changed is kept by every save of the service.

#include <gtest/gtest.h>
#include <stdio.h>

#include <QFile>
#include <QSettings>
#include <string>

#include "Settings/ConfigFolders.h"
#include "Settings/StartSettingsChoice.h"
#include "Settings/SingleKeySettings.h"
#include "SettingsWriters.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

QByteArray fixtureBytes() {
  QFile f(QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/serverconfig.dat");
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsSavedByAnotherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initialSettings().restore();
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    initialSettings().restore();
  }
  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }

  TempAppRoot root_{8};
  QByteArray savedConfig_;
};

// Another writer (an editor, the access-point window of another run) saves
// the settings file whole while the service runs, with other values for
// keys the service reads but never writes (the access point's address and
// network name), in place or as a new file renamed over it. Every save of
// the service that comes after (the quit, the settings window, one key, a
// writer that read the file before the change) writes its own keys and
// keeps the other writer's values: the file still holds whole what the
// service holds, so nothing is written back from it.
TEST_F(SettingsSavedByAnotherTest, EverySaveKeepsTheValuesAnotherWriterSavedMeanwhile) {
  struct Way {
    const char* what;
    bool renamedOver;
  };
  const QByteArray before = fixtureBytes();
  ASSERT_TRUE(before.contains("IP=192.168.10.23\n") && before.contains("ssid=Classroom-101\n"));
  QByteArray changed = before;
  changed.replace("IP=192.168.10.23\n", "IP=192.168.10.99\n").replace("ssid=Classroom-101\n", "ssid=Room-202\n");
  for (const SettingsWriter& w : settingsWriters()) {
    for (const Way& way : {Way{"in place", false}, Way{"a new file renamed over it", true}}) {
      SCOPED_TRACE(std::string(w.what) + ", " + way.what);
      initialSettings().restore();
      root_.writeFile("Config/serverconfig.dat", before);
      // Read as at start-up.
      ASSERT_EQ(GetConfigString("COMMON/version", settingsFile().toLocal8Bit().constData()), "26.01.05");
      const SettingsWriter::Save save = w.open(settingsFile());
      if (way.renamedOver) {
        root_.writeFile("Config/serverconfig.dat.edit", changed);
        ASSERT_EQ(::rename(QFile::encodeName(settingsFile() + ".edit").constData(),
                           QFile::encodeName(settingsFile()).constData()),
                  0);
      } else {
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(changed) == changed.size());
      }
      EXPECT_TRUE(save());
      QSettings file(settingsFile(), QSettings::IniFormat);
      EXPECT_EQ(file.value("AP/IP").toString(), "192.168.10.99");
      EXPECT_EQ(file.value("AP/ssid").toString(), "Room-202");
      EXPECT_EQ(file.value(w.key).toInt(), 5);
      EXPECT_EQ(file.value("COMMON/version").toString(), "26.01.05");
      EXPECT_FALSE(QFile::exists(SettingsNotSavedMarker(root_.configDir())));
    }
  }
}

}  // namespace
