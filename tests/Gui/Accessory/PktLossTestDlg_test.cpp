// The packet-loss test dialog, opened through the main window's entry and run
// against a simulated RF dongle on a pseudo-terminal: the deferred disconnect
// step, the count's validation, the result lines and every way of closing.
// The dialog's timers run at their intervals only where a test says so: a
// test checks the interval, then shortens it to let the timer fire at once.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegExpValidator>
#include <QTimer>
#include <functional>
#include <memory>

#include "Com/DeviceGlobals.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Dongle/DongleBoards.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Gui/BoardStopWait.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "Settings/Localisation.h"
#include "sim/DongleSim.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "support/GuiTestSupport.h"
#include "support/HidLayer.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"
#include "support/Wait.h"

using tessaly::sim::DongleSim;
using tessaly::test::ensureApplication;
using tessaly::test::boardStatus;
using tessaly::test::expectPaintedWhileTheBoardsStopped;
using tessaly::test::GuiWatch;
using tessaly::test::HidOnlyScan;
using tessaly::test::serviceRunning;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kSavedLimit = 3;

class PktLossTestDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    std::snprintf(g_com_acDevName, sizeof g_com_acDevName, "%s", dongle_.slavePath().c_str());
    savedLimit_ = g_nTotalConnectNum;
    savedNeedConnect_ = g_gui_nNeedConnect;
    g_nTotalConnectNum = kSavedLimit;
    g_gui_nNeedConnect = 0;
    g_gui_nWindowOpened = 0;
    GUI_SS = new DizuDavidComm;
    window_ = GUI_SS;
  }
  void TearDown() override {
    DongleDataPkgTest_Stop();
    EXPECT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }, 3000));
    delete window_;
    GUI_SS = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tessaly::test::deleteTopLevelWindows<PktLossTestDlg>();
    g_gui_nWindowOpened = 0;
    g_nTotalConnectNum = savedLimit_;
    g_gui_nNeedConnect = savedNeedConnect_;
    g_com_acDevName[0] = '\0';
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
  }
  // The tray entry, then the deferred step 1 ms later.
  PktLossTestDlg* open() {
    window_->pktLossTestAction->trigger();
    PktLossTestDlg* dialog = window_->pktLossTest;
    if (dialog == nullptr) return nullptr;
    EXPECT_FALSE(dialog->m_pBtnStart->isEnabled()) << "enabled before the boards are disconnected";
    EXPECT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }));
    return dialog;
  }
  // Starts a test of count packets; the test thread is running on return.
  void start(PktLossTestDlg* dialog, const QString& count) {
    dialog->lePktNum->setText(count);
    dialog->m_pBtnStart->click();
    ASSERT_TRUE(waitUntil([] { return DongleDataPkgTest_Running(); }));
  }
  QByteArray guiLog() const { return root_.readFile("log/debug_gui.txt"); }
  QByteArray pubLog() const { return root_.readFile("log/debug_pub.txt"); }

  TempAppRoot root_;
  DongleSim dongle_{DongleSim::Generation::New};
  tessaly::test::LanguageScope language_;
  int savedLimit_ = 0;
  int savedNeedConnect_ = 0;
  DizuDavidComm* window_ = nullptr;
};

TEST_F(PktLossTestDialog, TheEntryOpensItAndTheDeferredStepTakesTheDongle) {
  window_->pktLossTestAction->trigger();
  PktLossTestDlg* dialog = window_->pktLossTest;
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), GetLocalStr(540));
  EXPECT_EQ(dialog->size(), QSize(300, 215));
  EXPECT_EQ(dialog->lePktNum->text(), "255");
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  EXPECT_FALSE(dialog->m_pBtnStart->isEnabled());
  EXPECT_EQ(g_nTotalConnectNum, kSavedLimit) << "taken before the window is painted";
  ASSERT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }));
  EXPECT_EQ(g_nTotalConnectNum, 0);
  EXPECT_EQ(timesLogged(guiLog(), "    start disconnectTimer!!"), 1);
  EXPECT_EQ(timesLogged(guiLog(), "Disconnect all board ok!!"), 1);
  // A second request while it is open builds nothing.
  window_->pktLossTestAction->trigger();
  EXPECT_EQ(window_->pktLossTest, dialog);
  EXPECT_EQ(timesLogged(guiLog(), "    start disconnectTimer!!"), 1);
  dialog->close();
  EXPECT_EQ(g_nTotalConnectNum, kSavedLimit);
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  // The next request builds a new dialog; the closed one goes.
  QPointer<PktLossTestDlg> old = dialog;
  PktLossTestDlg* again = open();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, old.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  again->close();
}

TEST_F(PktLossTestDialog, ARequestWhileAnotherToolDialogIsOpenBuildsNothing) {
  g_gui_nWindowOpened = 1;
  window_->pktLossTestAction->trigger();
  EXPECT_EQ(window_->pktLossTest, nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(g_nTotalConnectNum, kSavedLimit);
}

// Closed before its deferred step ran: the step takes nothing, since no close
// is left to give the limit back.
TEST_F(PktLossTestDialog, ClosedBeforeTheDeferredStepTheBoardsStayConnected) {
  window_->pktLossTestAction->trigger();
  PktLossTestDlg* dialog = window_->pktLossTest;
  ASSERT_NE(dialog, nullptr);
  dialog->close();
  ASSERT_TRUE(waitUntil([this] { return !window_->disconnectTimer->isActive(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(g_nTotalConnectNum, kSavedLimit);
  EXPECT_FALSE(dialog->HoldsDongle());
  EXPECT_EQ(timesLogged(guiLog(), "Disconnect all board ok!!"), 0);
}

TEST_F(PktLossTestDialog, TheCountIsCheckedBeforeAnythingStarts) {
  PktLossTestDlg* dialog = open();
  ASSERT_NE(dialog, nullptr);
  struct Case {
    const char* typed;
    int result;
    QString line;
    int total;      // m_nTotalPktNum after the start
    int testMs;     // the test timer's length; 0 not started
  };
  const Case cases[] = {
      {"0255", 1, "", 255, 7040},
      {"1", 1, "", 1, 5008},
      {"256", 0, FormatErrString(GetLocalStr(544)), 256, 0},
      {"", 0, "Error!Packet Num is Empty!!", -1, 0},
      {"99999999999", 0, "", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog->m_nTotalPktNum = -1;
    dialog->m_pLblResult->setText("earlier line");
    dialog->lePktNum->setText(c.typed);
    EXPECT_EQ(dialog->DealWithStart(), c.result);
    EXPECT_EQ(dialog->m_pLblResult->text(), c.line);
    EXPECT_EQ(dialog->m_nTotalPktNum, c.total);
    EXPECT_EQ(dialog->testTimer->isActive(), c.testMs != 0);
    EXPECT_EQ(dialog->refreshTimer->isActive(), c.testMs != 0);
    EXPECT_EQ(dialog->m_pBtnStart->isEnabled(), c.testMs == 0);
    if (c.testMs != 0) {
      EXPECT_EQ(dialog->testTimer->interval(), c.testMs);
      EXPECT_EQ(dialog->refreshTimer->interval(), 1000);
      EXPECT_EQ(dialog->m_nTestRunning, 1);
      // The test's end, at once.
      dialog->testTimer->setInterval(1);
      ASSERT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }));
      EXPECT_EQ(dialog->m_nTestRunning, 0);
      EXPECT_FALSE(dialog->refreshTimer->isActive());
      ASSERT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }));
    }
  }
  int pos = 0;
  QString zero = "0";
  EXPECT_NE(dialog->m_pPktNumValidator->validate(zero, pos), QValidator::Acceptable);
  QString letters = "12a";
  EXPECT_EQ(dialog->m_pPktNumValidator->validate(letters, pos), QValidator::Invalid);
  dialog->close();
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The packets the dongle plays, and the line the refresh then shows.
TEST_F(PktLossTestDialog, TheRefreshShowsReceivedAgainstExpected) {
  std::vector<Bytes> twoHundredOf255;
  for (int s = 0; s < 199; ++s) twoHundredOf255.push_back(DongleSim::testPacket(s, 255));
  twoHundredOf255.push_back(DongleSim::testPacket(254, 255));
  std::vector<Bytes> all255;
  for (int s = 0; s < 255; ++s) all255.push_back(DongleSim::testPacket(s, 255));
  std::vector<Bytes> tenOfEight;
  for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 5, 7}) tenOfEight.push_back(DongleSim::testPacket(s, 255));
  struct Case {
    const char* name;
    std::vector<Bytes> play;
    const char* line;
  };
  const Case cases[] = {
      {"200 of 255", {join(twoHundredOf255)}, "200/255 = 78.4%"},
      {"more received than expected", {join(tenOfEight)}, "10/8 = 100%"},
      // As many as expected is a ratio, not the capped line.
      {"all received", {join(all255)}, "255/255 = 100%"},
      {"a silent dongle", {}, "Error!The packet num need is 0"},
  };
  PktLossTestDlg* dialog = open();
  ASSERT_NE(dialog, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dongle_.setTestPlay(c.play);
    start(dialog, "255");
    dialog->m_pLblResult->clear();
    const QString want = c.line;
    dialog->refreshTimer->setInterval(5);
    EXPECT_TRUE(waitUntil([&] { return dialog->m_pLblResult->text() == want; }, 3000))
        << dialog->m_pLblResult->text().toStdString();
    dialog->testTimer->setInterval(1);
    ASSERT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }));
    ASSERT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }));
  }
  ASSERT_FALSE(dongle_.received().empty());
  EXPECT_EQ(dongle_.received()[0], (Bytes{0x7E, 0x04, 0x00, 0x21, 0xFF, 0xCE}));
  dialog->close();
}

// The share as people read it: cut to one decimal, never rounded up to 100%.
TEST(PktLossRateLine, TheShareHasOneDecimalAtMost) {
  struct Case {
    int received, expected;
    const char* line;
  };
  const Case cases[] = {{60, 100, "60/100 = 60%"},  {50, 60, "50/60 = 83.3%"},       {200, 255, "200/255 = 78.4%"},
                        {2, 3, "2/3 = 66.6%"},      {1999, 2000, "1999/2000 = 99.9%"}, {0, 5, "0/5 = 0%"},
                        {255, 255, "255/255 = 100%"}, {10, 8, "10/8 = 100%"}};
  for (const Case& c : cases) EXPECT_EQ(PktLossTestDlg::RateLine(c.received, c.expected), c.line) << c.line;
}

// The dongle stops early or loses packets: the end counts what came against
// every packet asked for, not against the highest packet seen.
TEST_F(PktLossTestDialog, TheEndCountsAgainstThePacketsAskedFor) {
  std::vector<Bytes> first60;
  for (int s = 0; s < 60; ++s) first60.push_back(DongleSim::testPacket(s, 100));
  std::vector<Bytes> tenLost;
  for (int s = 0; s < 60; ++s)
    if (s < 30 || s > 39) tenLost.push_back(DongleSim::testPacket(s, 60));
  struct Case {
    const char* name;
    const char* count;
    std::vector<Bytes> play;
    const char* running;  // the refresh while the test runs
    const char* end;      // the line the end leaves
  };
  const Case cases[] = {
      {"the dongle stops after packet 59 of 100", "100", {join(first60)}, "60/60 = 100%", "60/100 = 60%"},
      {"packets 30 to 39 of 60 lost", "60", {join(tenLost)}, "50/60 = 83.3%", "50/60 = 83.3%"},
  };
  PktLossTestDlg* dialog = open();
  ASSERT_NE(dialog, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dongle_.setTestPlay(c.play);
    start(dialog, c.count);
    const QString running = c.running;
    dialog->refreshTimer->setInterval(5);
    ASSERT_TRUE(waitUntil([&] { return dialog->m_pLblResult->text() == running; }, 3000))
        << dialog->m_pLblResult->text().toStdString();
    dialog->testTimer->setInterval(1);
    ASSERT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }));
    EXPECT_EQ(dialog->m_pLblResult->text(), c.end);
    ASSERT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }));
  }
  dialog->close();
}

// Each way out of a running test: the test thread ends, the timers stop, the
// flag clears and the connect limit comes back.
TEST_F(PktLossTestDialog, EveryCloseStopsARunningTestAndGivesTheLimitBack) {
  struct Case {
    const char* name;
    std::function<void(PktLossTestDlg*)> close;
  };
  const Case cases[] = {
      {"close button", [](PktLossTestDlg* d) { d->m_pBtnQuit->click(); }},
      {"Escape",
       [](PktLossTestDlg* d) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d, &press);
       }},
      {"the window's close button", [](PktLossTestDlg* d) { d->close(); }},
      {"the close-window hotkey", [](PktLossTestDlg*) { CloseServiceDialogs(); }},
  };
  dongle_.setTestPlay({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PktLossTestDlg* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(g_nTotalConnectNum, 0);
    start(dialog, "200");
    c.close(dialog);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }, 1000));
    EXPECT_EQ(dialog->m_nTestRunning, 0);
    EXPECT_FALSE(dialog->refreshTimer->isActive());
    EXPECT_FALSE(dialog->testTimer->isActive());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_nTotalConnectNum, kSavedLimit);
    EXPECT_FALSE(dialog->HoldsDongle());
  }
}

// Released while shown and testing (the quit's way): the test ends too.
TEST_F(PktLossTestDialog, ReleasingTheDialogEndsARunningTest) {
  dongle_.setTestPlay({});
  PktLossTestDlg* dialog = open();
  ASSERT_NE(dialog, nullptr);
  start(dialog, "100");
  delete dialog;
  EXPECT_EQ(window_->pktLossTest, nullptr);
  EXPECT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }, 1000));
}

// A start that the dongle side refuses (no port to open is not a refusal:
// the thread starts and ends) shows its line; the timers end the test.
TEST_F(PktLossTestDialog, ATestThatCannotStartShowsItsLine) {
  PktLossTestDlg* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->lePktNum->setText("3");
  ASSERT_EQ(dialog->DealWithStart(), 1);
  // A count the test refuses reaches it only past the dialog's checks.
  dialog->m_nTotalPktNum = 0;
  dialog->StartTest();
  EXPECT_EQ(dialog->m_pLblResult->text(), "Test start error!!");
  EXPECT_EQ(dialog->m_nTestRunning, 0);
  EXPECT_TRUE(dialog->testTimer->isActive());
  EXPECT_EQ(timesLogged(guiLog(), "  PkgTest_Start error!!"), 1);
  dialog->close();
}

// A simulated IR whiteboard on the virtual HID backend, found and connected
// by the real scan, with the local TCP service running as in the service. Its
// receive thread ends as a board's does: the end pause and the no-driver
// mode exchange (half a second and more on the real clock).
class PktLossTestWithABoard : public PktLossTestDialog {
 protected:
  static constexpr int kComNo = 601;  // HID node 0

  void SetUp() override {
    PktLossTestDialog::SetUp();
    scan_ = std::make_unique<HidOnlyScan>();
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
    tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    ASSERT_EQ(DeviceScan_Start(), 1);
    StartSocketThread();
    g_gui_nIsSanning = 1;
    ASSERT_TRUE(waitUntil([] { return boardStatus(kComNo) == 2; }, tessaly::test::kLongWaitMs))
        << "the board did not connect";
  }
  void TearDown() override {
    EXPECT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    QCoreApplication::processEvents();
    if (scan_ != nullptr) scan_->end();
    Threads_Stop();
    if (backend_ != nullptr) {
      QXHID_Close();
      tessaly::platform::installHidBackend(nullptr);
    }
    scan_.reset();
    PktLossTestDialog::TearDown();
  }

  std::unique_ptr<HidOnlyScan> scan_;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<tessaly::sim::IrHidWhiteboardSim> board_ = std::make_shared<tessaly::sim::IrHidWhiteboardSim>();
};

// The deferred step stops the board's thread, which takes its end pause and
// its last exchange: the dialog is painted first and the GUI thread goes on
// meanwhile; then the start button comes, with every board disconnected.
TEST_F(PktLossTestWithABoard, TheDialogIsPaintedAndAnswersWhileTheBoardsStop) {
  GuiWatch watch;
  window_->pktLossTestAction->trigger();
  PktLossTestDlg* dialog = window_->pktLossTest;
  ASSERT_NE(dialog, nullptr);
  watch.watchPaint(dialog, [dialog] { return !dialog->m_pBtnStart->isEnabled(); });
  ASSERT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }, tessaly::test::kLongWaitMs));
  expectPaintedWhileTheBoardsStopped(watch, watch.elapsedMs(), "packet-loss test");
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0);
  EXPECT_EQ(g_gui_nIsSanning.load(), 0);
  EXPECT_EQ(g_nTotalConnectNum, 0);
  EXPECT_EQ(timesLogged(guiLog(), "Disconnect all board ok!!"), 1);
  dialog->close();
  EXPECT_EQ(g_nTotalConnectNum, kSavedLimit);
}

// Closed before the boards have stopped: the dialog goes at once; the limit
// comes back and the scan restarts only after the stop, so the scan and the
// service run afterwards and find the board again.
TEST_F(PktLossTestWithABoard, ClosedWhileTheBoardsStopTheScanRestartsAfterTheStop) {
  g_gui_nNeedConnect = 1;
  // The worker is held until the dialog has closed: the close always comes
  // before the stop.
  tessaly::test::WorkerHold hold;
  GuiWatch watch;
  window_->pktLossTestAction->trigger();
  PktLossTestDlg* dialog = window_->pktLossTest;
  ASSERT_NE(dialog, nullptr);
  watch.watchPaint(dialog);
  ASSERT_TRUE(waitUntil([&] { return watch.firstPaintMs() >= 0 && dialog->HoldsDongle(); }));
  dialog->m_pBtnQuit->click();
  EXPECT_FALSE(dialog->isVisible());
  // The dialog's phase lasts until the stop is over: no other tool dialog
  // opens meanwhile.
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  EXPECT_EQ(g_nTotalConnectNum, 0);
  hold.release();
  ASSERT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
  ASSERT_TRUE(waitUntil([] { return g_nTotalConnectNum == kSavedLimit; }, tessaly::test::kLongWaitMs));
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  EXPECT_EQ(g_gui_nIsSanning.load(), 1);
  EXPECT_EQ(g_nDeviceScanStatus.load(), 1) << "the scan was stopped after it had been restarted";
  EXPECT_TRUE(serviceRunning()) << "the local TCP service was stopped after it had been restarted";
  EXPECT_FALSE(dialog->m_pBtnStart->isEnabled());
  EXPECT_TRUE(waitUntil([] { return boardStatus(kComNo) == 2; }, tessaly::test::kLongWaitMs))
      << "the restarted scan did not find the board again";
}

// The dialog takes the boards while the scan is in a board's handshake (its
// limit check already passed, the board's answer held back): the take ends
// the scan before the dialog is ready, so the board stays out of the pool and
// the GUI hears of no board while the dialog is open, even once the board
// answers; the dialog's end starts the scan again and the board connects.
TEST_F(PktLossTestWithABoard, ABoardInItsHandshakeWhenTheBoardsAreTakenStaysOut) {
  g_gui_nNeedConnect = 1;
  const QByteArray admitted = "AddToPool OK, (seq=0, comNo=601)";
  board_->holdAnswersTo([](const Bytes& request) {
    return request.size() >= 2 && request[0] == 0x02 && request[1] == 0x01;  // the whiteboard handshake
  });
  // The board's thread ends; the running scan finds the board again and
  // waits in its handshake for the held answer.
  Threads_Stop();
  ASSERT_TRUE(waitUntil([] { return boardStatus(kComNo) != 2 && g_cPool.m_nTotalNum.load() == 0; },
                        tessaly::test::kLongWaitMs));
  ASSERT_TRUE(waitUntil([this] { return board_->heldRequests() >= 1; }, tessaly::test::kLongWaitMs))
      << "the scan did not come back to the board's handshake";
  const int admittedBefore = timesLogged(pubLog(), admitted.constData());

  window_->pktLossTestAction->trigger();
  PktLossTestDlg* dialog = window_->pktLossTest;
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([dialog] { return dialog->m_pBtnStart->isEnabled(); }, tessaly::test::kLongWaitMs));
  // The take is over: nothing is left that could connect the board.
  EXPECT_EQ(g_nDeviceScanStatus.load(), 0) << "the scan runs beside the dialog";
  EXPECT_FALSE(serviceRunning());
  board_->releaseHeldAnswers();
  // The answer now given ends the board's handshake where a scan still runs:
  // admitted, or refused by the pool; with the scan ended nothing is waited.
  EXPECT_TRUE(waitUntil(
      [this] {
        return g_nDeviceScanStatus.load() == 0 || g_cPool.m_nTotalNum.load() > 0 ||
               pubLog().contains("reach max connect num");
      },
      tessaly::test::kLongWaitMs));
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_NE(boardStatus(kComNo), 2);
  EXPECT_EQ(timesLogged(pubLog(), admitted.constData()), admittedBefore) << "a board was admitted under the dialog";
  EXPECT_TRUE(dialog->isVisible());

  dialog->close();
  ASSERT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
  EXPECT_EQ(g_nTotalConnectNum, kSavedLimit);
  EXPECT_TRUE(waitUntil([] { return boardStatus(kComNo) == 2; }, tessaly::test::kLongWaitMs))
      << "the restarted scan did not connect the board";
  EXPECT_EQ(timesLogged(pubLog(), admitted.constData()), admittedBefore + 1);
}

}  // namespace
