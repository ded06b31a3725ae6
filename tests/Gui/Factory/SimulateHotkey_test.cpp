#include "Gui/Factory/SimulateHotkey.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Widgets/DialogHelpers.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/Localisation.h"
#include "support/GuiTestSupport.h"
#include "support/Wait.h"
#include "support/TempAppRoot.h"

namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

// Solution 2: a key for the service only, one for the client only, one for
// both.
const char kSolutions[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<UnifiedDevice>
  <SOLUTIONS>
    <SOLUTION ID="2">
      <BUTTON ID="0" TYPE="SERVERONLY">
        <FUNCTION CONTENT="COPY"/>
      </BUTTON>
      <BUTTON ID="1" TYPE="APPONLY">
      </BUTTON>
      <BUTTON ID="2" TYPE="COMPOUND">
        <FUNCTION CONTENT="PAGEDOWN"/>
      </BUTTON>
    </SOLUTION>
  </SOLUTIONS>
</UnifiedDevice>
)";

using Frame = std::vector<unsigned char>;

Frame buttonFrame(int solution, int key) {
  return {0xF3, 0x0B, 0x10, static_cast<unsigned char>(key), static_cast<unsigned char>(solution), 0, 0, 0, 0, 0,
          0xF4};
}

class SimulateHotkeyTest : public ::testing::Test {
 protected:
  SimulateHotkeyTest() { memcpy(savedXml_.get(), g_strXMLInfo, sizeof g_strXMLInfo); }

  void SetUp() override {
    tessaly::test::ensureApplication();
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
    manufacture_ = g_nManufacture;
    oem_ = g_nSupportOEMSoftware;
    g_nManufacture = 1;
    g_nSupportOEMSoftware = 0;
    root_.writeFile("Config/UnifiedDevice.xml", kSolutions);
    ASSERT_EQ(GetXMLInfo(qPrintable(root_.configDir() + "/UnifiedDevice.xml")), 1);
    takeFrames();
    g_nAppRunning = 1;  // a client application is connected
    g_gui_nWindowOpened = 1;  // as the tray-menu slot leaves it
    dialog_ = std::make_unique<SimulateHotkey>();
  }

  void TearDown() override {
    dialog_.reset();
    takeFrames();
    g_nAppRunning = 0;
    g_gui_nWindowOpened = 0;
    g_nManufacture = manufacture_;
    g_nSupportOEMSoftware = oem_;
    memcpy(g_strXMLInfo, savedXml_.get(), sizeof g_strXMLInfo);
  }

  static std::vector<Frame> takeFrames() {
    std::vector<Frame> out;
    char buf[SOCKET_MAX_FRAME_LEN];
    int len = 0;
    while (GetSendBuffer(buf, len) == 1) {
      out.emplace_back(buf, buf + len);
      FreeSendBuffer();
    }
    return out;
  }

  void fill(const char* solution, const char* key) {
    dialog_->leHotkeySolution->setText(solution);
    dialog_->leKeyNo->setText(key);
  }

  std::string guiLog() const { return root_.readFile("log/debug_gui.txt").toStdString(); }

  QString sentText() const { return FormatOKString(GetLocalStr(488)); }

  TempAppRoot root_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::unique_ptr<SimulateHotkey> dialog_;
  std::unique_ptr<tagXMLInfo[]> savedXml_{new tagXMLInfo[kXmlSolutionsMax * kXmlButtonsMax]};
  int manufacture_ = 0;
  int oem_ = 0;
};

TEST_F(SimulateHotkeyTest, BuiltWithItsFieldsAndFocus) {
  // Titled with its own text, and as large as its contents: fixed, with the
  // fields, the buttons and the status line, and no empty room around them.
  EXPECT_EQ(dialog_->windowTitle(), GetLocalStr(487));
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
  EXPECT_EQ(dialog_->height(), dialog_->layout()->totalSizeHint().height());
  EXPECT_LE(dialog_->width(), std::max(360, dialog_->layout()->totalSizeHint().width()));
  EXPECT_EQ(dialog_->btnSend->text(), GetLocalStr(484));
  EXPECT_EQ(dialog_->btnQuit->text(), GetLocalStr(10));
  EXPECT_EQ(dialog_->lbHotkeySolution->text(), GetLocalStr(485));
  EXPECT_EQ(dialog_->lbKeyNo->text(), GetLocalStr(486));
  EXPECT_TRUE(dialog_->m_pClearTimer->isSingleShot());
  EXPECT_FALSE(dialog_->isVisible());
  dialog_->show();
  dialog_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  EXPECT_EQ(QApplication::focusWidget(), dialog_->leHotkeySolution);
}

TEST_F(SimulateHotkeyTest, SendFiresTheKeyForTheClientApplication) {
  dialog_->show();
  QTest::keyClicks(dialog_->leHotkeySolution, "2");
  QTest::keyClicks(dialog_->leKeyNo, "1");
  QTest::mouseClick(dialog_->btnSend, Qt::LeftButton);
  EXPECT_EQ(takeFrames(), (std::vector<Frame>{buttonFrame(2, 1)}));
  EXPECT_TRUE(input_->take().empty());  // the client's key: no desktop input
  EXPECT_EQ(dialog_->lbStatus->text(), sentText());
  EXPECT_TRUE(dialog_->m_pClearTimer->isActive());
  EXPECT_EQ(dialog_->m_pClearTimer->interval(), 5000);
  EXPECT_NE(guiLog().find("SimulateKeyPress nSolutionID == 2, nKeyNo == 1"), std::string::npos);
}

TEST_F(SimulateHotkeyTest, FieldsAndKeysDecideWhatIsSent) {
  struct Case {
    const char* solution;
    const char* key;
    int result;
    int frames;  // button frames queued for the client
  };
  const Case cases[] = {
      {"", "1", -1, 0},   {"12a", "1", -1, 0}, {"2", "", -1, 0},  {"2", "x", -1, 0},
      {"2", "-1", 0, 0},  // negative key: nothing sent
      {"2", "3", 0, 0},   // at the key count
      {"2", "2", 0, 1},   {"2", "0", 0, 0},    // service-only key
      {"12", "0", 0, 0},  // unknown solution
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.solution << "' '" << c.key << "'");
    dialog_->ClearStatusText();
    fill(c.solution, c.key);
    EXPECT_EQ(dialog_->DealWithSend(), c.result);
    EXPECT_EQ(takeFrames().size(), static_cast<size_t>(c.frames));
    if (c.result == -1) {
      // Nothing changes on screen.
      EXPECT_EQ(dialog_->lbStatus->text(), "");
      EXPECT_FALSE(dialog_->m_pClearTimer->isActive());
      EXPECT_EQ(dialog_->leHotkeySolution->text(), c.solution);
    } else {
      EXPECT_EQ(dialog_->lbStatus->text(), sentText());
    }
  }
  const std::string log = guiLog();
  EXPECT_NE(log.find("leHotkeySolution->text().toInt(&bIsOk) error!!"), std::string::npos);
  EXPECT_NE(log.find("leKeyNo->text().toInt(&bIsOk) error!!"), std::string::npos);
  EXPECT_TRUE(input_->take().empty());
}

// A press that no client application takes is not reported as sent.
TEST_F(SimulateHotkeyTest, WithoutAClientTheSendSaysSoAndIsClearedLater) {
  g_nAppRunning = 0;
  fill("2", "1");
  EXPECT_EQ(dialog_->DealWithSend(), 0);
  EXPECT_TRUE(takeFrames().empty());
  EXPECT_EQ(dialog_->lbStatus->text(), FormatErrString(GetLocalStr(823)));

  // A second send restarts the 5000 ms.
  dialog_->m_pClearTimer->start(1000);  // as if 4000 ms had passed
  fill("2", "2");
  EXPECT_EQ(dialog_->DealWithSend(), 0);
  EXPECT_GT(dialog_->m_pClearTimer->remainingTime(), 4000);

  // The timer's end clears the status line and both fields.
  dialog_->m_pClearTimer->start(1);
  ASSERT_TRUE(tessaly::test::waitUntil([this] { return !dialog_->m_pClearTimer->isActive(); }));
  EXPECT_EQ(dialog_->lbStatus->text(), "");
  EXPECT_EQ(dialog_->leHotkeySolution->text(), "");
  EXPECT_EQ(dialog_->leKeyNo->text(), "");
  EXPECT_FALSE(dialog_->m_pClearTimer->isActive());
}

TEST_F(SimulateHotkeyTest, ReturnPressesNoButton) {
  dialog_->show();
  fill("2", "1");
  QTest::keyClick(dialog_->leKeyNo, Qt::Key_Return);
  QTest::keyClick(dialog_->leKeyNo, Qt::Key_Enter);
  EXPECT_TRUE(takeFrames().empty());
  EXPECT_EQ(dialog_->lbStatus->text(), "");
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(SimulateHotkeyTest, EscQuitAndCloseClearTheOneDialogFlag) {
  dialog_->show();
  QTest::keyClick(dialog_->leHotkeySolution, Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened, 0);

  g_gui_nWindowOpened = 1;
  dialog_->show();
  QTest::mouseClick(dialog_->btnQuit, Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened, 0);

  g_gui_nWindowOpened = 1;
  dialog_->show();
  EXPECT_TRUE(dialog_->close());  // the window's close button
  EXPECT_EQ(g_gui_nWindowOpened, 0);
}

}  // namespace
