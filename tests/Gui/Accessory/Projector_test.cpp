// The projector tag dialog on the offscreen platform, opened through the main
// window's menu entry: the models of projector.dat (none, one, more than 32),
// the request states of the NFC link shown as the status line (no module:
// 506), and every way out clearing the one-dialog flag, with models or none.
// The poll period is shortened through SetProjector::pollMs().

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "Base/AccessoryRecords.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/NfcLink.h"
#include "Gui/Accessory/Projector.h"
#include "Gui/MainWindow.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "sim/NfcModuleSim.h"
#include "support/EndingThread.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::test::waitUntil;

namespace {

// GetLocalStr looks the text up when the helper runs, so call these only once SetUp has chosen the
// language. Comparing the whole rich text checks the colour as well as the string number.
QString okLine(int text) { return "<h2><font color='green'>" + GetLocalStr(text) + "</font></h2>"; }
QString errLine(int text) { return "<h2><font color='red'>" + GetLocalStr(text) + "</font></h2>"; }

// n models "Model 1" .. "Model n", each with a power-on command.
QByteArray modelsFile(int n) {
  QByteArray text;
  // Each model gets its own baud rate, so a test can tell from the bytes sent which one was
  // chosen: model 2 has 9602 and PowerOn=2A,02,0D. The remainder keeps the middle byte at two
  // digits, so model 12 also gets 02. With n = 0 the text is empty.
  for (int i = 1; i <= n; ++i) {
    text += "[" + QByteArray::number(i) + "]\nName=Model " + QByteArray::number(i) +
            "\nCheckBit=0\nLenBit=8\nStopBit=1\nBaudrate=" + QByteArray::number(9600 + i) +
            "\nPowerOn=2A,0" + QByteArray::number(i % 10) + ",0D,\n";
  }
  return text;
}

// The dialog, the main window and the NFC link share process-wide globals. SetUp saves or sets
// them before the window is built, and TearDown puts them back so that the next test starts clean.
class ProjectorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    savedPoll_ = SetProjector::pollMs();
    // pollMs() returns a reference, so this assignment holds for later dialogs too, until TearDown
    // writes the saved period back.
    SetProjector::pollMs() = 5;
    savedNfc_ = g_stNFCIDParm;
    g_stNFCIDParm.nModuleKind = 2;
    g_gui_nShowSetProjectorMenu = 1;
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
    GUI_SS->SetQicon();
  }
  void TearDown() override {
    // The dialog is reached through the window's pointer, so it has to go before the window does.
    // Deleting a null pointer is harmless when no dialog was opened.
    delete GUI_SS->setProjector;
    delete GUI_SS;
    GUI_SS = nullptr;
    // No event loop runs between tests, so objects waiting on deleteLater are destroyed here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_gui_nWindowOpened = 0;
    g_gui_nShowSetProjectorMenu = 0;
    g_stNFCIDParm = savedNfc_;
    SetProjector::pollMs() = savedPoll_;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }
  // trigger() runs a directly connected slot before it returns, so the dialog pointer can be read
  // straight away. EXPECT_NE does not leave the function, hence the separate null check.
  SetProjector* openFromMenu() {
    EXPECT_NE(GUI_SS->setProjectorAction, nullptr);
    if (GUI_SS->setProjectorAction == nullptr) return nullptr;
    GUI_SS->setProjectorAction->trigger();
    return GUI_SS->setProjector;
  }

  tessaly::test::TempAppRoot root_;
  tessaly::test::LanguageScope language_;
  int savedPoll_ = 0;
  tagNFCIDParam savedNfc_{};
};

struct ModelsCase {
  const char* name;
  int modelsInFile;  // -1: no file
  int listed;
};

TEST_F(ProjectorDialogTest, ListsTheModelsOfTheFile) {
  // 33 models must give 32 entries, the most the dialog lists. -1 and 0 keep a missing file apart
  // from one without models.
  const ModelsCase cases[] = {{"no file", -1, 0}, {"empty file", 0, 0}, {"one", 1, 1}, {"33", 33, 32}};
  for (const ModelsCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(root_.configDir() + "/projector.dat");
    // The closing [X] section is not a numbered model and must not be listed. With 0 models it is
    // all the file holds.
    if (c.modelsInFile >= 0) root_.writeFile("Config/projector.dat", modelsFile(c.modelsInFile) + "\n[X]\na=1\n");
    SetProjector* d = openFromMenu();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->ui->comboModel->count(), c.listed);
    EXPECT_EQ(d->ui->btApply->isEnabled(), c.listed > 0);
    if (c.listed == 0) {
      EXPECT_EQ(d->ui->statusLabel->text(), errLine(759));
    } else {
      EXPECT_TRUE(d->ui->statusLabel->text().isEmpty());
      // For 33 models this reads index 31 and expects "Model 32": the first 32 are kept in file
      // order and the last is dropped.
      EXPECT_EQ(d->ui->comboModel->itemText(c.listed - 1), QString("Model %1").arg(c.listed));
    }
    d->close();
  }
}

// The shipped file offers its generic models.
TEST_F(ProjectorDialogTest, TheShippedFileOffersItsModels) {
  QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/projector.dat", root_.configDir() + "/projector.dat");
  SetProjector* d = openFromMenu();
  ASSERT_NE(d, nullptr);
  EXPECT_GE(d->ui->comboModel->count(), 1);
  EXPECT_TRUE(d->ui->btApply->isEnabled());
  d->close();
}

struct WayOut {
  const char* name;
  bool models;
  void (*leave)(SetProjector*);
};

TEST_F(ProjectorDialogTest, EveryWayOutClearsTheFlagAndASecondRequestBuildsNothing) {
  const WayOut cases[] = {
      {"cancel", true, [](SetProjector* d) { d->ui->btCancel->click(); }},
      {"cancel, no models", false, [](SetProjector* d) { d->ui->btCancel->click(); }},
      {"Escape", true, [](SetProjector* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"Escape, no models", false, [](SetProjector* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close button", true, [](SetProjector* d) { d->close(); }},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(root_.configDir() + "/projector.dat");
    if (c.models) root_.writeFile("Config/projector.dat", modelsFile(2));
    SetProjector* d = openFromMenu();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(g_gui_nWindowOpened.load(), 1);
    // Called directly while the flag is 1, this must leave the window's dialog pointer as it was.
    GUI_SS->DealWithSetProjector();
    EXPECT_EQ(GUI_SS->setProjector, d) << "a second request built a dialog";
    c.leave(d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    // Deferred deletes are flushed only after the last use of d, which may be among the objects
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// No module: the request fails at once and the first poll shows 506.
TEST_F(ProjectorDialogTest, NoModuleShowsTheFailureAtTheFirstPoll) {
  root_.writeFile("Config/projector.dat", modelsFile(2));
  g_stNFCIDParm.nModuleKind = 2;
  SetProjector* d = openFromMenu();
  ASSERT_NE(d, nullptr);
  // The kind changes only after the dialog has opened, so it is the request that meets the missing
  // module.
  g_stNFCIDParm.nModuleKind = 0;
  d->ui->btApply->click();
  ASSERT_TRUE(waitUntil([d] { return d->ui->statusLabel->text() == errLine(506); }));
  EXPECT_FALSE(d->m_pStatusTimer->isActive());
  d->close();
}

// The projector tag module on a pty, served by the real NFC thread: the
// pending line while the module writes, then the done line; the module got
// the chosen model's serial settings.
TEST_F(ProjectorDialogTest, TheModuleWritesTheChosenModel) {
  tessaly::sim::NfcModuleSim module(tessaly::sim::NfcModuleSim::kProjectorTagKind);
  ASSERT_TRUE(module.ok());
  const int savedBoards = g_cPool.m_nTotalNum.load();
  std::snprintf(g_stNFCIDParm.szDevPath, sizeof g_stNFCIDParm.szDevPath, "%s", module.slavePath().c_str());
  g_stNFCIDParm.nModuleKind = 2;
  // The count is raised before the thread starts, and setting it to 0 is how the thread is told to
  // end.
  g_cPool.m_nTotalNum = 1;
  tessaly::test::EndingThread nfc("the NFC module's thread", [] { g_cPool.m_nTotalNum = 0; });
  nfc.start([] { NFCCOM_ProcThread(nullptr); });
  root_.writeFile("Config/projector.dat", modelsFile(3));
  SetProjector* d = openFromMenu();
  ASSERT_NE(d, nullptr);
  // Index 1 is Model 2. Choosing something other than the first entry shows that the selection
  // reaches the module.
  d->ui->comboModel->setCurrentIndex(1);
  d->ui->btApply->click();
  EXPECT_TRUE(waitUntil([d] { return d->ui->statusLabel->text() == okLine(758); }));
  EXPECT_TRUE(waitUntil([d] { return d->ui->statusLabel->text() == okLine(498); }));
  EXPECT_FALSE(d->m_pStatusTimer->isActive());
  // Frame 145: the serial settings of model 2 (9602 baud, low byte first).
  bool serial = false;
  for (const auto& f : module.frames()) {
    // Bytes 5 to 7 repeat CheckBit 0, LenBit 8 and StopBit 1 from the file. 9602 is 0x2582, so
    // byte 8 is 0x82 and byte 9 is 0x25. The size test keeps these reads in range, and if several
    // such frames arrive the last one decides.
    if (f.size() > 11 && f[4] == 145)
      serial = f[5] == 0 && f[6] == 8 && f[7] == 1 && f[8] == (9602 & 0xFF) && f[9] == (9602 >> 8);
  }
  EXPECT_TRUE(serial);
  d->close();
  // The count drops to 0 before the join, which would otherwise wait on a running thread. The
  // saved count returns only after it, so the thread cannot see a nonzero value again.
  g_cPool.m_nTotalNum = 0;
  nfc.join();
  g_cPool.m_nTotalNum = savedBoards;
  // This status is global and the fixture does not restore it, so the result of this request is
  // cleared here for later tests.
  g_com_nSavePjtInfoStatus = -1;
}

}  // namespace
