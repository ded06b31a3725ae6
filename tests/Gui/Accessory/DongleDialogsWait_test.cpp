// The dongle dialogs while the dongle is slow to answer: the binding dialog is
// painted and its close button answers while the node list is read, and the
// signal test's refresh leaves the graph redrawing while the dongle's line is
// busy. The figures (first paint, longest stall of the GUI thread) are
// printed; the bounds hold with a wide margin against the dongle's delay.

#include <QTest>

#include <cstdio>

#include "Gui/Widgets/PeerWork.h"
#include "GuiWatch.h"
#include "Settings/Localisation.h"
#include "WirelessBindingFixture.h"

using tessaly::test::GuiWatch;
using tessaly::test::kLongWaitMs;
using tessaly::test::waitUntil;

namespace {

using Gen = tessaly::sim::DongleSim::Generation;

class DongleDialogsWait : public tessaly::test::WirelessDialogsTest {
 protected:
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
    SetWirelessDlg* dialog = chooseWirelessEntry();
    if (dialog != nullptr) watch.watchPaint(dialog);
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
  ASSERT_GE(watch.firstPaintMs(), 0);
  EXPECT_LT(watch.firstPaintMs(), answered) << "painted only once the dongle had answered";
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
// refresh waits for the line on the peers' worker, never on the GUI thread.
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
  for (int round = 2; round <= 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(waitUntil([&] { return test->refreshButton()->isEnabled(); }));
    ASSERT_TRUE(dongle_.quietSignalReports(tessaly::test::kWaitMs));
    watch.restartStall();
    test->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return starts() == round; }, kLongWaitMs));
    longest = std::max(longest, watch.longestStallMs());
  }
  std::printf("signal test refresh: longest GUI stall %lld ms\n", static_cast<long long>(longest));
  EXPECT_LT(longest, 250);
  test->close();
}

}  // namespace
