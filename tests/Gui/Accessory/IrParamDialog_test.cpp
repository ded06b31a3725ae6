// The IR filter rate dialog, opened through the main window's entry: the
// stored values on the sliders and edits, the default button, and Set
// against a simulated IR board on a pseudo-terminal (its receive thread sends
// the rates) with the settings file read back.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <chrono>
#include <thread>

#include "../../Pub/PipelineTestSupport.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "sim/IrSerialSim.h"
#include "support/BoardClock.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::sim::IrSerialSim;
using tessaly::test::ensureApplication;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

using tessaly::test::runningClock;
using tessaly::test::shortSleep;

using tessaly::test::statusOf;

class IrParamDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    tessaly::setClockForTesting(runningClock);
    tessaly::setSleepForTesting(shortSleep);
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    savedIr_ = g_stIRParmSet;
    savedPhd_ = g_nPHDLevel;
    g_stIRParmSet = tagIRParmSet{0, 100, 0};
    g_nPHDLevel = 3;
    g_nIsAPNFC = 0;
    g_nTotalConnectNum = 2;
    g_com_nIRResponseRate = -1;
    g_com_nIREquableRate = -1;
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
    window_ = GUI_SS;
  }
  void TearDown() override {
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
      if (g_cPool.m_nSlotState[seq].load() == 1)
        __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    delete window_;
    GUI_SS = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tessaly::test::deleteTopLevelWindows<SetIRParam>();
    g_gui_nWindowOpened = 0;
    g_stIRParmSet = savedIr_;
    g_nPHDLevel = savedPhd_;
    g_com_nIRResponseRate = -1;
    g_com_nIREquableRate = -1;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(pipetest::testClock);
  }
  SetIRParam* open() {
    window_->irParamAction->trigger();
    return window_->setIrParam;
  }
  QVariant stored(const char* key) const {
    QSettings s(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
    return s.value(key);
  }

  TempAppRoot root_;
  pipetest::PipelineSettings settings_;
  tessaly::test::LanguageScope language_;
  tagIRParmSet savedIr_{};
  int savedPhd_ = 0;
  DizuDavidComm* window_ = nullptr;
};

// Sliders take the stored values clamped to their ranges; the edits show
// them as stored until a slider moves. Default moves the sliders only, so an
// edit whose slider is already at its default keeps its text.
TEST_F(IrParamDialog, StoredValuesAndTheDefaultButton) {
  struct Case {
    int lmd, wdd, phd;
    int sliders[3];
    QStringList edits;
    QStringList editsAfterDefault;
  };
  const Case cases[] = {
      {300, 50, 3, {254, 50, 3}, {"300", "50", "3"}, {"0", "0", "4"}},
      {-5, 101, 9, {0, 100, 5}, {"-5", "101", "9"}, {"-5", "0", "4"}},
      {0, 0, 4, {0, 0, 4}, {"0", "0", "4"}, {"0", "0", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lmd);
    g_stIRParmSet = tagIRParmSet{1, c.lmd, c.wdd};
    g_nPHDLevel = c.phd;
    SetIRParam* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), GetLocalStr(505));
    EXPECT_EQ(dialog->size(), QSize(300, 215));
    QSlider* sliders[] = {dialog->m_pResponseSlider, dialog->m_pEquableSlider, dialog->m_pSmoothSlider};
    QLineEdit* edits[] = {dialog->m_pResponseEdit, dialog->m_pEquableEdit, dialog->m_pSmoothEdit};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sliders[i]->value(), c.sliders[i]) << i;
      EXPECT_EQ(edits[i]->text(), c.edits[i]) << i;
      EXPECT_TRUE(edits[i]->isReadOnly());
    }
    dialog->m_pStatusLabel->setText("earlier");
    dialog->m_pBtnDefault->click();
    EXPECT_EQ(dialog->m_pStatusLabel->text(), "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(edits[i]->text(), c.editsAfterDefault[i]) << i;
    EXPECT_EQ(dialog->m_pResponseSlider->value(), 0);
    EXPECT_EQ(dialog->m_pEquableSlider->value(), 0);
    EXPECT_EQ(dialog->m_pSmoothSlider->value(), 4);
    dialog->m_pBtnClose->click();
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    // Default and close leave file, globals and boards alone.
    EXPECT_FALSE(QFile::exists(root_.configDir() + "/serverconfig.dat"));
    EXPECT_EQ(g_stIRParmSet.LMD, c.lmd);
    EXPECT_EQ(g_stIRParmSet.WDD, c.wdd);
    EXPECT_EQ(g_nPHDLevel, c.phd);
    EXPECT_EQ(g_com_nIRResponseRate.load(), -1);
  }
}

// A stored response rate of 300 goes out as 254; the serial board's thread
// sends each rate once (18 v 00 18+v, then 19 e 00 19+e), and the file keeps
// what was sent.
TEST_F(IrParamDialog, SetSendsTheRatesToTheSerialBoardOnceAndSavesThem) {
  IrSerialSim board;
  IrSerialSim::Identity id;
  id.digits = "4203";
  board.setIdentity(id);
  ASSERT_EQ(IRCOM_Scan(0, board.slavePath().c_str(), WIRE_COM, 0, -1), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  g_stIRParmSet = tagIRParmSet{0, 300, 0};
  SetIRParam* dialog = open();
  ASSERT_NE(dialog, nullptr);
  struct Step {
    int equable, smooth;
    int response;  // moved to before Set; -1 left as opened
    Bytes first, second;
  };
  const Step steps[] = {
      {20, 2, -1, {0x18, 254, 0x00, 0x16}, {0x19, 20, 0x00, 0x2D}},
      {0, 5, 7, {0x18, 7, 0x00, 0x1F}, {0x19, 0, 0x00, 0x19}},
  };
  int sets = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(sets);
    if (s.response >= 0) dialog->m_pResponseSlider->setValue(s.response);
    dialog->m_pEquableSlider->setValue(s.equable);
    dialog->m_pSmoothSlider->setValue(s.smooth);
    dialog->m_pBtnSet->click();
    ++sets;
    EXPECT_EQ(dialog->m_pStatusLabel->text(), FormatOKString(GetLocalStr(513)));
    ASSERT_TRUE(waitUntil([&] { return board.countOf(0x18) == sets && board.countOf(0x19) == sets; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Bytes> rates;
    for (const auto& cmd : board.commands())
      if (cmd.bytes[0] == 0x18 || cmd.bytes[0] == 0x19) rates.push_back(cmd.bytes);
    ASSERT_EQ(rates.size(), static_cast<size_t>(2 * sets));
    EXPECT_EQ(rates[rates.size() - 2], s.first);
    EXPECT_EQ(rates[rates.size() - 1], s.second);
    const int response = s.first[1];
    EXPECT_EQ(g_stIRParmSet.LMD, response);
    EXPECT_EQ(g_stIRParmSet.WDD, s.equable);
    EXPECT_EQ(g_nPHDLevel, s.smooth);
    EXPECT_EQ(stored("IRPARAM/LMD").toInt(), response);
    EXPECT_EQ(stored("IRPARAM/WDD").toInt(), s.equable);
    EXPECT_EQ(stored("COMMON/PHD").toInt(), s.smooth);
  }
  dialog->close();
}

// Rates the board side refuses: the error line, only the smooth level saved,
// nothing pending.
TEST_F(IrParamDialog, RefusedRatesSaveOnlyTheSmoothLevel) {
  SetIRParam* dialog = open();
  ASSERT_NE(dialog, nullptr);
  // Beyond what the slider allows: only a widened range reaches the refusal.
  dialog->m_pResponseSlider->setMaximum(255);
  dialog->m_pResponseSlider->setValue(255);
  dialog->m_pSmoothSlider->setValue(1);
  EXPECT_EQ(dialog->DealWithSet(), -1);
  EXPECT_EQ(dialog->m_pStatusLabel->text(), FormatErrString(GetLocalStr(514)));
  EXPECT_EQ(g_nPHDLevel, 1);
  EXPECT_EQ(stored("COMMON/PHD").toInt(), 1);
  EXPECT_FALSE(stored("IRPARAM/LMD").isValid());
  EXPECT_FALSE(stored("IRPARAM/WDD").isValid());
  EXPECT_EQ(g_stIRParmSet.LMD, 100);
  EXPECT_EQ(g_com_nIRResponseRate.load(), -1);
  dialog->close();
}

}  // namespace
