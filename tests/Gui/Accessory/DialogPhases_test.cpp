// The dongle dialogs' phases, as a user meets them through the tray menu of a
// real main window against a simulated dongle: the one-dialog flag and the
// connect limit held at 0 belong to a dialog's whole phase (for the binding
// dialog: until its set-up has ended on the peers' worker, whichever way it
// closed), are given back once at its end, and a request for another tool
// dialog meanwhile is refused. The dongle holds its answer to the node list
// while a case acts, so the set-up is under way on the worker at that moment
// on any machine.

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <functional>

#include "Com/DeviceGlobals.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/BoardStopWait.h"
#include "WirelessBindingFixture.h"
#include "support/QuitUndone.h"

using tessaly::test::kLongWaitMs;
using tessaly::test::waitUntil;

namespace {

using Gen = tessaly::sim::DongleSim::Generation;
constexpr int kLimit = 4;  // the fixture's connect limit

class DialogPhases : public tessaly::test::WirelessDialogsTest {
 protected:
  void SetUp() override {
    WirelessDialogsTest::SetUp();
    savedTestFunctions_ = g_nTestFuncFlag;
    g_nTestFuncFlag = 1;  // the packet-loss entry is in the menu
  }
  void TearDown() override {
    dongle_.holdAnswers(false);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<PktLossTestDlg*>(w) != nullptr && w->isVisible()) w->close();
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    g_nTestFuncFlag = savedTestFunctions_;
    WirelessDialogsTest::TearDown();
  }

  // The dongle known and the menu built with both of its entries.
  void dongleKnown() {
    dongleWith(Gen::New, {node(0x01, "Board", 3), node(0x21, "", 0)});
    ASSERT_NE(menuEntry("pktLossTestAction"), nullptr);
  }

  // The binding dialog from the menu, its set-up under way on the worker:
  // the limit held at 0 and the node list asked for, its answer held.
  SetWirelessDlg* openInSetUp() {
    dongle_.holdAnswers(true);
    SetWirelessDlg* dialog = chooseWirelessEntry();
    EXPECT_NE(dialog, nullptr);
    EXPECT_TRUE(waitUntil([this] { return !sent(0x03).empty() && g_nTotalConnectNum == 0; }, kLongWaitMs))
        << "the set-up did not begin";
    return dialog;
  }

  // The packet-loss entry chosen: the dialog it made, or null when the
  // request was refused.
  PktLossTestDlg* choosePktLoss() {
    PktLossTestDlg* before = window_->pktLossTest;
    menuEntry("pktLossTestAction")->trigger();
    return window_->pktLossTest != before ? window_->pktLossTest : nullptr;
  }

  // Every phase over: the flag free and nothing left on the worker.
  bool phasesOver() {
    return waitUntil(
        [] {
          QCoreApplication::processEvents();
          return g_gui_nWindowOpened.load() == 0 && !peerwork::busy();
        },
        kLongWaitMs);
  }

  // What the phase's end leaves: the flag free, the limit back, the boards
  // given back to the scan (the settings ask for connections).
  void expectGivenBack() {
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_nTotalConnectNum, kLimit);
    EXPECT_EQ(SettingHold::holdsOf(g_nTotalConnectNum), 0);
    EXPECT_NE(g_nDeviceScanStatus.load(), 0) << "the scan was not started again";
    EXPECT_EQ(g_gui_nIsSanning.load(), 1);
  }

  // While the binding's set-up still runs: its phase holds the flag and the
  // limit, and the other tool dialogs are refused.
  void expectHeldAndOthersRefused() {
    EXPECT_EQ(g_gui_nWindowOpened.load(), 1) << "the flag was freed before the set-up ended";
    EXPECT_EQ(g_nTotalConnectNum, 0);
    EXPECT_EQ(choosePktLoss(), nullptr) << "a packet-loss test opened beside the binding's set-up";
    window_->SetConfigDialog();
    EXPECT_EQ(window_->setConfig, nullptr) << "the settings window opened beside the binding's set-up";
    EXPECT_FALSE(window_->trayIconMenu->isVisible());
  }

  // The quit as the service takes it: from inside the running event loop.
  void quitFromEventLoop() {
    QTimer::singleShot(0, window_, [this] { window_->DealWithQuit(); });
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
      timedOut = true;
      QCoreApplication::quit();
    });
    guard.start(kLongWaitMs);
    QCoreApplication::exec();
    EXPECT_FALSE(timedOut) << "the quit did not end the event loop";
  }
  // Ready for the next case: the scan and the service stopped, the dongle
  // forgotten.
  void nextCase() {
    dongle_.holdAnswers(false);
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    DeviceScan_Stop();
    EndSocketThread();
    g_gui_nIsSanning = 0;
    g_nTotalConnectNum = kLimit;
    g_gui_nWindowOpened = 0;
    forgetDongle();
  }

  int savedTestFunctions_ = 0;
};

// Each way the binding's phase can end while its set-up runs on the worker;
// then the packet-loss test, which must find the limit as the user set it.
TEST_F(DialogPhases, TheBindingsPhaseLastsUntilItsSetUpHasEnded) {
  struct Case {
    const char* name;
    std::function<void(SetWirelessDlg*)> leave;
  };
  const Case cases[] = {
      {"Escape during the set-up", [](SetWirelessDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"the close button during the set-up", [](SetWirelessDlg* d) { d->quitButton()->click(); }},
      {"the close-window key during the set-up", [](SetWirelessDlg*) { CloseServiceDialogs(); }},
  };
  g_gui_nNeedConnect = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dongleKnown();
    SetWirelessDlg* binding = openInSetUp();
    ASSERT_NE(binding, nullptr);
    c.leave(binding);
    EXPECT_FALSE(binding->isVisible());
    expectHeldAndOthersRefused();
    dongle_.holdAnswers(false);
    ASSERT_TRUE(phasesOver());
    expectGivenBack();
    EXPECT_EQ(g_cWireless.m_nFd, -1) << "the dongle's port is closed";
    nextCase();
  }
}

// The user's way: Escape on the binding while it reads the dongle, the
// packet-loss test (refused until the binding's set-up is over, then opened),
// its close: the limit is what it was, the one-dialog flag free, and the scan
// runs with it. Also the packet-loss test alone.
TEST_F(DialogPhases, ThePacketLossTestAfterAnEscapedBindingGivesTheLimitBack) {
  for (const bool afterBinding : {true, false}) {
    SCOPED_TRACE(afterBinding ? "the binding, then the packet-loss test" : "the packet-loss test alone");
    g_gui_nNeedConnect = 1;
    dongleKnown();
    std::vector<PktLossTestDlg*> opened;
    if (afterBinding) {
      SetWirelessDlg* binding = openInSetUp();
      ASSERT_NE(binding, nullptr);
      QTest::keyClick(binding, Qt::Key_Escape);
      // The user asks at once, while the set-up is still under way.
      if (PktLossTestDlg* early = choosePktLoss()) opened.push_back(early);
      EXPECT_TRUE(opened.empty()) << "a packet-loss test opened beside the binding's set-up";
      dongle_.holdAnswers(false);
      // The binding's set-up over on the worker, its end delivered.
      ASSERT_TRUE(waitUntil(
          [] {
            QCoreApplication::processEvents();
            return !peerwork::busy();
          },
          kLongWaitMs));
      QCoreApplication::processEvents();
    }
    if (opened.empty()) {
      PktLossTestDlg* test = choosePktLoss();
      ASSERT_NE(test, nullptr);
      opened.push_back(test);
    }
    for (PktLossTestDlg* test : opened)
      ASSERT_TRUE(waitUntil([test] { return test->m_pBtnStart->isEnabled(); }, kLongWaitMs));
    EXPECT_EQ(g_nTotalConnectNum, 0);
    EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
    for (PktLossTestDlg* test : opened) test->m_pBtnQuit->click();
    ASSERT_TRUE(phasesOver());
    expectGivenBack();
    nextCase();
  }
}

// Not in the user's reports: the signal test opened from the binding and left
// with Escape (the binding comes back, still in its phase), then Escape on
// the binding: one phase, ended once, after the detection has stopped.
TEST_F(DialogPhases, TheSignalTestAndAnEscapedBindingShareOnePhase) {
  g_gui_nNeedConnect = 1;
  dongleKnown();
  dongle_.setSignalReport(15, std::vector<std::uint8_t>(16, 40));
  SetWirelessDlg* binding = openListed();
  ASSERT_NE(binding, nullptr);
  binding->signalTestButton()->click();
  DongleSignalTest* test = binding->signalTest();
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(waitUntil([this] { return dongle_.signalOn(); }, kLongWaitMs));
  QTest::keyClick(test, Qt::Key_Escape);
  EXPECT_TRUE(binding->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  // The binding's close comes after the detection's stop on the worker,
  // which is held here until the checks are done.
  tessaly::test::WorkerHold hold;
  QTest::keyClick(binding, Qt::Key_Escape);
  expectHeldAndOthersRefused();
  hold.release();
  ASSERT_TRUE(phasesOver());
  expectGivenBack();
  EXPECT_FALSE(dongle_.signalOn()) << "the detection outlived the phase";
  EXPECT_FALSE(g_cWireless.SignalThreadRunning());
  nextCase();
}

// The quit while the binding's set-up runs: the quit ends the phase (the
// flag and the limit back, with the set-up's own hold), starts no scan, and
// the set-up's late end on the worker changes nothing after it. Not in the
// user's reports: the worker abandoned at the quit (a call in it that does
// not end) while the phase holds the flag.
TEST_F(DialogPhases, TheQuitEndsAPhaseWhateverTheWorkerStillHolds) {
  for (const bool abandoned : {false, true}) {
    SCOPED_TRACE(abandoned ? "the worker abandoned at the quit" : "the worker still running");
    g_gui_nNeedConnect = 1;
    dongleKnown();
    SetWirelessDlg* binding = openInSetUp();
    ASSERT_NE(binding, nullptr);
    // Behind the set-up: a call that does not end before the quit's wait.
    auto stuck = abandoned ? std::make_unique<tessaly::test::WorkerHold>() : nullptr;
    QTest::keyClick(binding, Qt::Key_Escape);
    quitFromEventLoop();
    // As the application's end does, once the quit's end of the dongle's line
    // has ended the set-up and the call behind it is in hand.
    if (abandoned) {
      ASSERT_TRUE(waitUntil([&stuck] { return stuck->holding(); }, kLongWaitMs));
      EXPECT_FALSE(peerwork::shutdown(50)) << "the call in hand ended";
    }
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_nTotalConnectNum, kLimit);
    EXPECT_EQ(SettingHold::holdsOf(g_nTotalConnectNum), 0);
    // The set-up's end, late: nothing is started after the quit. The held
    // node list goes unanswered (an answer would wait on the line for the
    // next case's probe, the port being closed).
    dongle_.dropHeldAnswer();
    if (stuck) stuck->release();
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_nTotalConnectNum, kLimit);
    EXPECT_EQ(g_nDeviceScanStatus.load(), 0) << "the scan was started after the quit";
    EXPECT_EQ(g_gui_nIsSanning.load(), 0);
    // The next case is a new run.
    tessaly::test::undoQuitForTheNextTests();
    nextCase();
  }
}

}  // namespace
