#include "Gui/Factory/SimulateHotkey.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QFile>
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
#include "Gui/DialogKit/DialogHelpers.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/Localisation.h"
#include "support/GuiTestSupport.h"
#include "support/LanguageScreens.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

using tessaly::test::takeQueuedFrames;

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
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    ASSERT_EQ(GetXMLInfo(qPrintable(root_.configDir() + "/UnifiedDevice.xml")), 1);
    takeQueuedFrames();
    g_nAppRunning = 1;  // a client application is connected
    g_gui_nWindowOpened = 1;  // as the tray-menu slot leaves it
    dialog_ = std::make_unique<SimulateHotkey>();
  }

  void TearDown() override {
    dialog_.reset();
    takeQueuedFrames();
    g_nAppRunning = 0;
    g_gui_nWindowOpened = 0;
    g_nManufacture = manufacture_;
    g_nSupportOEMSoftware = oem_;
    g_szConfigPath[0] = '\0';
    memcpy(g_strXMLInfo, savedXml_.get(), sizeof g_strXMLInfo);
  }

  void fill(const char* solution, const char* key) {
    dialog_->leHotkeySolution->setText(solution);
    dialog_->leKeyNo->setText(key);
  }

  std::string guiLog() const { return root_.readFile("log/debug_gui.txt").toStdString(); }

  TempAppRoot root_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::unique_ptr<SimulateHotkey> dialog_;
  std::unique_ptr<tagXMLInfo[]> savedXml_{new tagXMLInfo[kXmlSolutionsMax * kXmlButtonsMax]};
  int manufacture_ = 0;
  int oem_ = 0;
  tessaly::test::LanguageScope language_;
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

// With the send ring full the press is not queued, and the dialog says so
// rather than "sent".
TEST_F(SimulateHotkeyTest, APressTheRingRefusesIsNotReportedAsSent) {
  char filler[4] = {'\xF3', 4, 1, '\xF4'};
  while (PutToSendBuffer(filler, sizeof filler)) {
  }
  fill("2", "1");
  EXPECT_EQ(dialog_->DealWithSend(), 0);
  EXPECT_EQ(dialog_->lbStatus->text(), FormatErrString(GetLocalStr(947)));
  EXPECT_EQ(takeQueuedFrames().size(), static_cast<size_t>(SOCKET_BUF_NUM - 1));  // the fillers only
}

// A press that no client application takes is not reported as sent.
TEST_F(SimulateHotkeyTest, WithoutAClientTheSendSaysSoAndIsClearedLater) {
  g_nAppRunning = 0;
  fill("2", "1");
  EXPECT_EQ(dialog_->DealWithSend(), 0);
  EXPECT_TRUE(takeQueuedFrames().empty());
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
  EXPECT_TRUE(takeQueuedFrames().empty());
  EXPECT_EQ(dialog_->lbStatus->text(), "");
  EXPECT_TRUE(dialog_->isVisible());
}

// Each way out of a dialog made as the tray slot makes it.
TEST_F(SimulateHotkeyTest, EscQuitAndCloseClearTheOneDialogFlag) {
  const struct {
    const char* name;
    std::function<void(SimulateHotkey&)> leave;
  } cases[] = {
      {"Escape", [](SimulateHotkey& d) { QTest::keyClick(d.leHotkeySolution, Qt::Key_Escape); }},
      {"Quit", [](SimulateHotkey& d) { QTest::mouseClick(d.btnQuit, Qt::LeftButton); }},
      {"the window's close button", [](SimulateHotkey& d) { EXPECT_TRUE(d.close()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialog_.reset();
    g_gui_nWindowOpened = 1;
    dialog_ = std::make_unique<SimulateHotkey>();
    dialog_->show();
    c.leave(*dialog_);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened, 0);
  }
}

// The dialog with a client application connected to the running service.
class SimulateHotkeyWithClient : public SimulateHotkeyTest {
 protected:
  void SetUp() override {
    SimulateHotkeyTest::SetUp();
    g_nAppRunning = 0;  // the service says when the client is there
    InstallClientLinkHandler();
    StartSocketThreadOnPort(0);
    ASSERT_TRUE(tessaly::test::waitUntil([] { return GetSocketListenPort() != 0; }));
    ASSERT_TRUE(client_.connectTo(GetSocketListenPort())) << strerror(errno);
    ASSERT_TRUE(tessaly::test::waitUntil([] { return IsAppRuning() == 1; }));
  }

  void TearDown() override {
    EndSocketThread();
    SimulateHotkeyTest::TearDown();
  }

  tessaly::test::LoopbackClient client_;
};

// For each way a press can go, what the client receives is what the status
// line says, in every language: "sent" with the frame, otherwise why nothing
// went, or which field lacks a number.
TEST_F(SimulateHotkeyWithClient, WhatTheClientReceivesIsWhatTheDialogSays) {
  struct Case {
    const char* solution;
    const char* key;
    bool oem;     // an installation that passes no hotkeys to the client
    int text;     // the status line's text
    bool queued;  // the client receives the key's frame
  };
  const Case cases[] = {
      {"2", "1", false, 488, true},    // a key for the client
      {"2", "2", false, 488, true},    // a key for both
      {"1", "2", false, 943, false},   // no solution 1 loaded
      {"2", "3", false, 944, false},   // at the key count
      {"2", "-1", false, 944, false},  // below the first key
      {"2", "0", false, 945, false},   // the service's key
      {"2", "1", true, 946, false},    // hotkeys not passed on here
      {"", "", false, 940, false},     // both fields empty
      {"", "1", false, 941, false},    // no solution
      {"x", "1", false, 941, false},   // no number as solution
      {"2", "", false, 942, false},    // no key
  };
  for (const char* language : tessaly::test::kLayoutLanguages) {
    language_.use(language);
    QStringList shown;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << language << " '" << c.solution << "' '" << c.key << "'"
                                      << (c.oem ? " oem" : ""));
      g_nManufacture = c.oem ? 10 : 1;
      g_nSupportOEMSoftware = c.oem ? 1 : 0;
      dialog_->ClearStatusText();
      fill(c.solution, c.key);
      dialog_->DealWithSend();
      const QString text = GetLocalStr(c.text);
      ASSERT_FALSE(text.isEmpty());
      ASSERT_NE(text, "0") << "text " << c.text << " missing";
      EXPECT_EQ(dialog_->lbStatus->text().toStdString(),
                (c.queued ? FormatOKString(text) : FormatErrString(text)).toStdString());
      const std::vector<Frame> expected =
          c.queued ? std::vector<Frame>{buttonFrame(atoi(c.solution), atoi(c.key))} : std::vector<Frame>{};
      EXPECT_EQ(client_.framesSoFar(), expected);
      if (!shown.contains(text)) shown << text;
    }
    // One whole message per case: the eight outcomes never share a text.
    EXPECT_EQ(shown.size(), 8) << language;
  }
  EXPECT_TRUE(input_->take().empty());  // nothing reached the desktop
}

}  // namespace
