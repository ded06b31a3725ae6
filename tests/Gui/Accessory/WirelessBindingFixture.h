#pragma once
// The dongle dialogs against a simulated RF dongle on a pseudo-terminal, as a
// user reaches them: the tray menu's wireless entry of a real main window
// opens the binding dialog, whose deferred step begins the dongle's set-up
// phase. The dongle's reply windows run on a clock ten times faster than real
// time, which stands still while the dongle has a request in hand (its thread
// may be scheduled late), and the dialogs' timers are shortened to a few
// milliseconds.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/ChannelGraph.h"
#include "Gui/Accessory/DongleSignalTest.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Platform/SerialPorts.h"
#include "Pub/Output/LocalTcpService.h"
#include "sim/DongleSim.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

namespace tessaly::test {

class WirelessDialogsTest : public ::testing::Test {
 protected:
  using DongleSim = tessaly::sim::DongleSim;
  using Bytes = DongleSim::Bytes;

  static void shortSleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 5)));
  }
  static void forgetDongle() {
    g_cWireless.CloseCom();
    g_cWireless.ResetDongleFlag();
    g_cWireless.m_nComIndex = 0;
    g_cWireless.m_nTotalActNodes = 0;
    g_cWireless.m_nTotalUnactNodes = 0;
  }

  void SetUp() override {
    ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    tessaly::setSleepForTesting(shortSleep);
    forgetDongle();
    tessaly::platform::setSerialPortsForTesting({dongle_.slavePath()});
    savedLimit_ = g_nTotalConnectNum;
    g_nTotalConnectNum = 4;
    savedNeedConnect_ = g_gui_nNeedConnect;
    g_gui_nNeedConnect = 0;
    savedSocketPort_ = g_nSocketPort;
    g_nSocketPort = 0;  // a service started by a test listens on a port of its own
    savedBinding_ = SetWirelessDlg::defaultTimings();
    SetWirelessDlg::defaultTimings() = {5, 20, 1};
    savedSignal_ = DongleSignalTest::defaultTimings();
    DongleSignalTest::defaultTimings() = {1, 60};
    savedRefresh_ = WirelessImgWidget::defaultRefreshMs();
    WirelessImgWidget::defaultRefreshMs() = 20;
    DeviceScan_ClearFamilies();
    g_gui_nWindowOpened = 0;
    g_gui_nIsSanning = 0;
    GUI_SS = new DizuDavidComm;
    window_ = GUI_SS;
  }

  void TearDown() override {
    if (window_->setWireless != nullptr) {
      if (window_->setWireless->isVisible()) window_->setWireless->close();
      delete window_->setWireless;
    }
    // A close ends the set-up phase through the peers' worker: it ends here,
    // before the dongle and the globals go.
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    delete window_;
    GUI_SS = nullptr;
    DeviceScan_Stop();
    EndSocketThread();
    g_cWireless.DongleSignalDetech_Stop();
    forgetDongle();
    tessaly::platform::resetSerialPortsForTesting();
    g_nTotalConnectNum = savedLimit_;
    g_gui_nNeedConnect = savedNeedConnect_;
    g_nSocketPort = savedSocketPort_;
    SetWirelessDlg::defaultTimings() = savedBinding_;
    DongleSignalTest::defaultTimings() = savedSignal_;
    WirelessImgWidget::defaultRefreshMs() = savedRefresh_;
    g_gui_nWindowOpened = 0;
    g_gui_nIsSanning = 0;
    tessaly::setSleepForTesting(nullptr);
  }

  // A bound node (new module: slot not 0), or a heard one.
  static DongleSim::Node node(std::uint8_t first, const char* name, std::int8_t slot) {
    DongleSim::Node n;
    for (int i = 0; i < 8; ++i) n.ieee[i] = static_cast<std::uint8_t>(first + i);
    n.name = name;
    n.slot = slot;
    n.attr = static_cast<std::uint8_t>(0x40 + first);
    return n;
  }

  // The dongle found by a scan step, and the tray menu rebuilt for it.
  void dongleWith(DongleSim::Generation generation, std::vector<DongleSim::Node> nodes) {
    dongle_.setGeneration(generation);
    if (generation == DongleSim::Generation::Old) {
      for (DongleSim::Node& n : nodes) {
        n.bound = n.slot != 0;
        if (n.bound) n.boundTo = dongle_.ownIeee();
      }
    }
    dongle_.setNodes(nodes);
    ASSERT_EQ(g_cWireless.CheckIfSupportRF(0), 1);
    dongle_.clearReceived();
    window_->SetQiconErr();
  }

  QAction* menuEntry(const char* name) const {
    for (QAction* a : window_->trayIconMenu->actions())
      if (a->objectName() == name) return a;
    return nullptr;
  }

  // The wireless entry of the tray menu chosen; the dialog it opened (null
  // when none).
  SetWirelessDlg* chooseWirelessEntry() {
    QAction* entry = menuEntry("wirelessAction");
    EXPECT_NE(entry, nullptr) << "the menu shows the wireless entry while a dongle is known";
    if (entry == nullptr) return nullptr;
    entry->trigger();
    return window_->setWireless;
  }

  // Opened from the menu and listed (the buttons enabled by the list).
  SetWirelessDlg* openListed() {
    SetWirelessDlg* dialog = chooseWirelessEntry();
    if (dialog == nullptr) return nullptr;
    EXPECT_TRUE(waitUntil([dialog] { return dialog->searchAgainButton()->isEnabled(); })) << "no list";
    return dialog;
  }

  // Frames the dongle received with this command code.
  std::vector<Bytes> sent(std::uint8_t code) const {
    std::vector<Bytes> out;
    for (const Bytes& f : dongle_.received())
      if (f.size() > 3 && f[3] == code) out.push_back(f);
    return out;
  }

  TempAppRoot root_{8};
  DongleSim dongle_{DongleSim::Generation::New};
  tessaly::sim::FastClock clock_{10, &dongle_};
  DizuDavidComm* window_ = nullptr;
  tessaly::test::LanguageScope language_;
  int savedLimit_ = 0;
  int savedNeedConnect_ = 0;
  int savedSocketPort_ = 0;
  int savedRefresh_ = 0;
  WirelessBindingTimings savedBinding_;
  DongleSignalTestTimings savedSignal_;
};

}  // namespace tessaly::test
