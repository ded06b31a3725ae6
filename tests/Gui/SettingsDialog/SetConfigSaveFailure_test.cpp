// OK and Apply of the settings window when the settings cannot be saved: a
// box says so, and where the quit will keep them, instead of a silent loss
// at the end of the run.

#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <utility>

#include "Base/DebugLog.h"
#include "Settings/SettingsFile.h"
#include "SettingsDialogFixture.h"

using tessaly::test::ModalCloser;
using tessaly::test::SettingsDialogTest;

namespace {

class SetConfigSaveFailureTest : public SettingsDialogTest {};

// The box names the settings file where it is, also where the working
// folder's name is relative (as configpos.dat may give it).
TEST_F(SetConfigSaveFailureTest, AFailedSaveIsShownInABox) {
  const QByteArray absolute = g_szConfigPath;
  const QByteArray relative = QDir::current().relativeFilePath(root_.configDir()).toLocal8Bit();
  ASSERT_FALSE(QDir::isAbsolutePath(QString::fromLocal8Bit(relative)));
  for (const auto& [button, folder] : {std::pair<const char*, QByteArray>{"applyBtn", absolute}, {"okBtn", absolute},
                                       {"applyBtn", relative}, {"okBtn", relative}}) {
    SCOPED_TRACE(std::string(button) + " " + folder.toStdString());
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", folder.constData());
    open();
    {
      // Saved: no box.
      ModalCloser closer;
      w<QPushButton>("applyBtn")->click();
      EXPECT_EQ(closer.count(), 0);
    }
    // A folder where the file should be: the save fails for every user, the
    // super-user too.
    const QByteArray saved = fileBytes();
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(QDir().mkpath(settingsPath()));
    ModalCloser closer;
    // Clicked from an event loop, as a user clicks: the window that OK
    // closes goes only once that loop has it back.
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
      w<QPushButton>(button)->click();
      loop.quit();
    });
    loop.exec();
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.titles[0], GetLocalStr(671));
    // The folder takes a file: the quit keeps the settings there, beside
    // the settings file, and the box says so.
    EXPECT_EQ(closer.texts[0].toStdString(),
              GetLocalStr(1102).arg(settingsPath(), root_.configDir() + "/serverconfig.dat.not-saved").toStdString());
    FlushDebugFile();
    EXPECT_TRUE(debugLog().contains("[SaveConfigToFile()]saving " + QString::fromLocal8Bit(folder) +
                                    "/serverconfig.dat failed: it is a directory"));
    ASSERT_TRUE(QDir(settingsPath()).removeRecursively());
    root_.writeFile("Config/serverconfig.dat", saved);
    drain();
  }
  snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", absolute.constData());
}

}  // namespace
