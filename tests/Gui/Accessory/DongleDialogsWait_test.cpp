// The dongle dialogs while the dongle is slow to answer: the binding dialog is
// painted and its close button answers while the node list is read, and the
// signal test's refresh and the binding dialog's close leave the GUI thread
// running while the dongle's line is busy. The figures (first paint, longest
// stall of the GUI thread) are printed; the bounds hold with a wide margin
// against the dongle's delay.

#include <QTest>

#include <cstdio>

#include "Base/DebugLog.h"
#include "Gui/DialogKit/PeerWork.h"
#include "GuiWatch.h"
#include "Settings/Localisation.h"
#include "WirelessBindingFixture.h"
#include "support/LogLines.h"

using tessaly::test::GuiWatch;
using tessaly::test::kLongWaitMs;
using tessaly::test::waitUntil;

namespace {

using Gen = tessaly::sim::DongleSim::Generation;

class DongleDialogsWait : public tessaly::test::WirelessDialogsTest {
 protected:
  // Reads of the dongle's line that ended with nothing received.
  int silentWindows() const {
    FlushDebugFile();
    return tessaly::test::timesLogged(root_.readFile("log/debug_pub.txt"), "Recv(0)()");
  }
  void TearDown() override {
    // Exchanges still in hand end before the dongle goes.
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    WirelessDialogsTest::TearDown();
  }
  // The binding dialog opened from the menu, with the node list's 9 s window
  // on a clock four times real time (about 2.3 s), its paint watched.
  SetWirelessDlg* openSlowly(GuiWatch& watch) {
    dongleWith(Gen::New, {node(0x01, "Board", 3)});
    clock_.setFactor(4);
    watch.restart();  // the fixture's probe of the dongle is not the dialog's
    SetWirelessDlg* dialog = chooseWirelessEntry();
    if (dialog != nullptr) watch.watchPaint(dialog, [dialog] { return !dialog->searchAgainButton()->isEnabled(); });
    return dialog;
  }
};

TEST_F(DongleDialogsWait, TheBindingDialogIsPaintedAndAnswersWhileTheListIsRead) {
  GuiWatch watch;
  SetWirelessDlg* dialog = openSlowly(watch);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dialog->searchAgainButton()->isEnabled(); }, kLongWaitMs));
  const qint64 answered = watch.elapsedMs();
  std::printf("binding dialog: first paint %lld ms, longest GUI stall %lld ms, list after %lld ms\n",
              static_cast<long long>(watch.firstPaintMs()), static_cast<long long>(watch.longestStallMs()),
              static_cast<long long>(answered));
  EXPECT_TRUE(watch.paintedWhileWaiting()) << "painted only once the dongle had answered";
  EXPECT_LT(watch.longestStallMs(), answered / 2);
  EXPECT_EQ(dialog->rowCount(), 1);
}

// Closed while the dongle is still being read: the dialog goes at once, and
// the set-up phase ends once the read is over.
TEST_F(DongleDialogsWait, QuitClosesTheBindingDialogWhileTheDongleIsStillRead) {
  GuiWatch watch;
  SetWirelessDlg* dialog = openSlowly(watch);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return watch.firstPaintMs() >= 0; }));
  ASSERT_TRUE(waitUntil([&] { return !sent(0x03).empty(); }, kLongWaitMs)) << "the list was never asked for";
  dialog->quitButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(peerwork::busy()) << "the dongle had answered already";
  EXPECT_LT(watch.longestStallMs(), 1000);
  ASSERT_TRUE(waitUntil([] { return g_gui_nWindowOpened.load() == 0; }, kLongWaitMs));
  EXPECT_EQ(g_nTotalConnectNum, 4);
  EXPECT_EQ(g_cWireless.m_nFd, -1) << "the dongle's port is closed";
  EXPECT_EQ(dialog->rowCount(), 0) << "a list read for a closed dialog is not shown";
}

// While the detection runs and the dongle's reports have fallen quiet, the
// detect thread holds the line for its 1 s read windows (real time here): a
// refresh waits for the line on the peers' worker, never on the GUI thread,
// and has it after the read in progress.
TEST_F(DongleDialogsWait, TheSignalTestsRefreshLeavesTheGraphRedrawing) {
  dongleWith(Gen::New, {node(0x01, "Board", 3)});
  dongle_.setSignalReport(15, std::vector<std::uint8_t>(16, 40));
  SetWirelessDlg* binding = openListed();
  ASSERT_NE(binding, nullptr);
  clock_.setFactor(1);
  binding->signalTestButton()->click();
  DongleSignalTest* test = binding->signalTest();
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(waitUntil([this] { return dongle_.signalOn(); }));
  // Each start sends the signal-on frame, once it has the line.
  auto starts = [this] { return static_cast<int>(sent(0x23).size()); };
  ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
  GuiWatch watch;
  qint64 longest = 0;
  qint64 slowestStart = 0;
  for (int round = 2; round <= 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(waitUntil([&] { return test->refreshButton()->isEnabled(); }));
    ASSERT_TRUE(dongle_.quietSignalReports(tessaly::test::kWaitMs));
    watch.restartStall();
    const qint64 clicked = watch.elapsedMs();
    test->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return starts() == round; }, kLongWaitMs));
    slowestStart = std::max(slowestStart, watch.elapsedMs() - clicked);
    longest = std::max(longest, watch.longestStallMs());
  }
  std::printf("signal test refresh: longest GUI stall %lld ms, slowest start %lld ms\n",
              static_cast<long long>(longest), static_cast<long long>(slowestStart));
  EXPECT_LT(longest, 250);
  // The refresh has the line after the read in progress: the detect thread,
  // taking it back at once after each read, must not keep it out.
  EXPECT_LT(slowestStart, tessaly::test::kWaitMs);
  test->close();
}

// The binding dialog closed while the signal-detect thread holds the dongle's
// line for its 1 s read windows (the reports have fallen quiet; real time
// here): the port closes on the peers' worker once it has the line, never on
// the GUI thread, and the set-up phase ends after it. With the signal test
// open, the close stops the detection first; a detection left running
// without its dialog ends with the port.
TEST_F(DongleDialogsWait, TheBindingDialogClosesWhileTheDonglesLineIsHeld) {
  constexpr int kHoldMs = 1000;  // the detect thread's read window
  struct Case {
    const char* name;
    bool testOpen;
  };
  const Case cases[] = {{"signal test open", true}, {"detection without its dialog", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.setFactor(10);
    dongleWith(Gen::New, {node(0x01, "Board", 3)});
    dongle_.setSignalReport(15, std::vector<std::uint8_t>(16, 40));
    SetWirelessDlg* binding = openListed();
    ASSERT_NE(binding, nullptr);
    ASSERT_EQ(g_nTotalConnectNum, 0);
    clock_.setFactor(1);
    if (c.testOpen) {
      binding->signalTestButton()->click();
      ASSERT_NE(binding->signalTest(), nullptr);
    } else {
      ASSERT_EQ(DongleSignalTest::StartDetection("TheBindingDialogClosesWhileTheDonglesLineIsHeld"), 0);
    }
    ASSERT_TRUE(waitUntil([] { return g_cWireless.SignalThreadRunning(); }, kLongWaitMs));
    ASSERT_TRUE(waitUntil([this] { return sent(0x23).size() == 1; }, kLongWaitMs));
    ASSERT_TRUE(waitUntil([] { return !peerwork::busy(); }, kLongWaitMs));
    ASSERT_TRUE(dongle_.quietSignalReports(tessaly::test::kWaitMs));
    // A silent window has ended: the detect thread holds the line for the
    // next one from here.
    const int silent = silentWindows();
    ASSERT_TRUE(waitUntil([&] { return silentWindows() > silent; }, kLongWaitMs, 5));
    const int stopsLogged = QString::fromUtf8(root_.readFile("log/debug_pub.txt")).count("get stopped status");
    GuiWatch watch;
    binding->close();
    EXPECT_FALSE(binding->isVisible());
    ASSERT_TRUE(waitUntil([] { return g_gui_nWindowOpened.load() == 0; }, kLongWaitMs));
    const qint64 ended = watch.elapsedMs();
    std::printf("binding dialog closed (%s): longest GUI stall %lld ms, phase over after %lld ms\n", c.name,
                static_cast<long long>(watch.longestStallMs()), static_cast<long long>(ended));
    EXPECT_LT(watch.longestStallMs(), kHoldMs / 2);
    EXPECT_EQ(g_cWireless.m_nFd, -1) << "the dongle's port is closed";
    EXPECT_EQ(g_nTotalConnectNum, 4) << "the connect limit is given back";
    EXPECT_TRUE(waitUntil([] { return !g_cWireless.SignalThreadRunning(); }, kLongWaitMs));
    // Told to stop, not left to find the port closed under it: its reads
    // would otherwise keep taking the line from the close.
    EXPECT_EQ(QString::fromUtf8(root_.readFile("log/debug_pub.txt")).count("get stopped status"), stopsLogged + 1);
    EXPECT_EQ(sent(0x24).size(), c.testOpen ? 1u : 0u) << "signal-off frames";
    ASSERT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    forgetDongle();
  }
}

}  // namespace
