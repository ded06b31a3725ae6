// What a start reads of the settings file: the file as it finds it, whatever
// this process read of it before.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <functional>
#include <vector>

#include "Base/Runtime.h"
#include "Settings/ConfigFolders.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/Localisation.h"
#include "Settings/SingleKeySettings.h"
#include "support/GuiTestSupport.h"
#include "support/LangFiles.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"

using namespace tessaly::test;

namespace {

class SettingsStartReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    initialSettings().restore();
    savedConfig_ = g_szConfigPath;
    root_.writeFile("Config/lang.dat", shippedLang());
  }
  void TearDown() override {
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData());
    initialSettings().restore();
  }
  QString settingsPath() const { return root_.configDir() + "/serverconfig.dat"; }
  QStringList setAside() const {
    return QDir(root_.configDir()).entryList({"serverconfig.dat.unreadable-*"}, QDir::AllEntries);
  }

  TempAppRoot root_{3};
  QByteArray savedConfig_;
};

// A settings file emptied after a run of this process read it whole (its
// load, and the start's first look at it): the steps of the next start
// judge it as it is. The load sets the working folder's file aside, says so
// and runs on a fresh copy; the working folder's set-up reads no portable
// mark in the shipped folder's. What the earlier reads held never stands in
// for the file.
TEST_F(SettingsStartReadsTest, AStartJudgesTheSettingsFileAsItFindsIt) {
  char driver[50] = {0};
  Pub_GetDriverVersion(driver);
  const QByteArray whole =
      QByteArray("[COMMON]\nversion=") + QByteArray(driver) + "\nportable=1\n[LANGUAGE]\nLangtype=10\n";
  const QString work = root_.path() + "/work";
  struct Step {
    const char* what;
    QString emptied;
    std::function<void()> run;
    std::function<void()> check;
  };
  const std::vector<Step> steps = {
      {"the settings load", work + "/serverconfig.dat",
       [&] {
         ModalCloser closer;
         EXPECT_EQ(ReadCfgValue(), 0);
         ASSERT_EQ(closer.count(), 1);
         EXPECT_TRUE(closer.texts[0].startsWith(GetLocalStr(881))) << closer.texts[0].toStdString();
       },
       [&] { EXPECT_EQ(QDir(work).entryList({"serverconfig.dat.unreadable-*"}, QDir::Files).size(), 1); }},
      {"the working folder's set-up", root_.configDir() + "/serverconfig.dat",
       [] { EXPECT_EQ(SetConfigDirPath(), 0); }, [] { EXPECT_EQ(g_nPortableRun, 0); }},
  };
  root_.writeFile("Config/configpos.dat", QDir::current().relativeFilePath(work).toLocal8Bit() + "\n");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    QDir(work).removeRecursively();
    root_.writeFile("work/lang.dat", shippedLang());
    for (const QString& file : {root_.configDir() + "/serverconfig.dat", work + "/serverconfig.dat"}) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(whole) == whole.size());
    }
    ASSERT_EQ(SetConfigDirPath(), 0);
    ASSERT_EQ(QString::fromLocal8Bit(g_szConfigPath), QDir::current().relativeFilePath(work));
    ASSERT_EQ(ReadCfgValue(), 0);
    ASSERT_EQ(g_nPortableRun, 1);
    ASSERT_EQ(GetConfigValue("LANGUAGE/Langtype", (work + "/serverconfig.dat").toLocal8Bit().constData()), 10);
    QFile(step.emptied).resize(0);
    step.run();
    step.check();
  }
}

}  // namespace
