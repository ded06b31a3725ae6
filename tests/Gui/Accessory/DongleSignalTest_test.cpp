// The dongle's signal test, opened from the binding dialog of a real main
// window against a simulated dongle that streams channel reports: the graph
// follows the dongle, every way out stops the detection once and brings the
// binding dialog back, a detection that cannot start says so, and the refresh
// button starts it again.

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTest>

#include <QLabel>
#include <functional>

#include "Base/DebugLog.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Settings/Localisation.h"
#include "WirelessBindingFixture.h"
#include "support/LogLines.h"

using tessaly::test::timesLogged;
using tessaly::test::waitUntil;

namespace {

using Gen = tessaly::sim::DongleSim::Generation;

class DongleSignal : public tessaly::test::WirelessDialogsTest {
 protected:
  // The binding dialog listed, then its signal-test button.
  DongleSignalTest* openTest() {
    dongleWith(Gen::New, {node(0x01, "Board", 3)});
    binding_ = openListed();
    if (binding_ == nullptr) return nullptr;
    dongle_.clearReceived();
    binding_->signalTestButton()->click();
    return binding_->signalTest();
  }
  static void releaseClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  SetWirelessDlg* binding_ = nullptr;
};

// The graph fits its dialog in every language's length: it keeps its whole
// size, inside the window, and the legend lines start below it, clear of the
// current-channel marker.
TEST_F(DongleSignal, TheGraphFitsItsDialog) {
  for (const char* language : {"ENG", "GER", "CHS"}) {
    SCOPED_TRACE(language);
    language_.use(language);
    DongleSignalTest test(nullptr);
    test.show();
    QCoreApplication::processEvents();
    WirelessImgWidget* graph = test.graph();
    const QRect placed(graph->mapTo(&test, QPoint(0, 0)), graph->size());
    EXPECT_EQ(graph->size(), graph->minimumSize());
    EXPECT_TRUE(test.rect().contains(placed)) << placed.width() << "x" << placed.height() << " in " << test.width()
                                              << "x" << test.height();
    for (QLabel* legend : test.findChildren<QLabel*>()) {
      if (legend->objectName() == "m_pStatusLabel") continue;
      EXPECT_GE(legend->mapTo(&test, QPoint(0, 0)).y(), placed.bottom()) << legend->text().toStdString();
    }
    // For a look by eye: TESSALY_SCREENSHOTS names a folder for the pictures.
    const QString shots = qEnvironmentVariable("TESSALY_SCREENSHOTS");
    if (!shots.isEmpty()) test.grab().save(shots + "/signal-test-" + language + ".png");
    test.close();
  }
}

// The dongle reports channel 15 (index 5) with raw values 0, 10, ... 150;
// the table holds 255 minus each, and the graph draws them.
TEST_F(DongleSignal, TheGraphShowsWhatTheDongleReports) {
  std::vector<std::uint8_t> raw(16);
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<std::uint8_t>(10 * i);
  dongle_.setSignalReport(15, raw);
  DongleSignalTest* test = openTest();
  ASSERT_NE(test, nullptr);
  EXPECT_FALSE(binding_->isVisible());
  EXPECT_TRUE(test->isVisible());
  EXPECT_EQ(test->windowTitle(), GetLocalStr(673));
  EXPECT_GE(test->width(), 550);
  EXPECT_GE(test->height(), 500);
  EXPECT_TRUE(test->refreshButton()->isVisibleTo(test)) << "the refresh button is shown";
  // In the button row, left of the close button.
  EXPECT_EQ(test->refreshButton()->geometry().top(), test->closeButton()->geometry().top());
  EXPECT_LT(test->refreshButton()->geometry().right(), test->closeButton()->geometry().left());
  EXPECT_TRUE(test->refreshButton()->isEnabled());
  EXPECT_EQ(test->statusText(), "");
  EXPECT_TRUE(waitUntil([this] { return sent(0x23).size() == 1; })) << "one signal-on frame";
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);

  ASSERT_TRUE(waitUntil([] { return g_gui_nDongleCurIndex == 5 && g_gui_acDongleSignalValue[15] == 255 - 150; }));
  const QImage image = test->graph()->grab().toImage();
  const int left = test->graph()->imageRect().left();
  auto at = [&](int channel, int row) { return image.pixel(left + 30 * (channel - 1) + 10, row) & 0xFFFFFF; };
  const QRgb green = QColor("green").rgb() & 0xFFFFFF, yellow = QColor("yellow").rgb() & 0xFFFFFF,
             red = QColor("red").rgb() & 0xFFFFFF, grey = QColor(Qt::darkGray).rgb() & 0xFFFFFF;
  EXPECT_EQ(at(5, 299), green);
  EXPECT_EQ(at(1, 0), yellow);       // 255: the full height
  EXPECT_EQ(at(16, 177), red);       // 105: top row 300 - 123
  EXPECT_EQ(at(16, 176), grey);
  EXPECT_EQ(image.pixel(left + 30 * 4 + 10, 320) & 0xFFFFFF, green);  // the marker under channel 5
}

// Escape, the close button and the window's close: the binding dialog back,
// the detection stopped with one signal-off frame, the binding dialog still
// holding the one-dialog flag.
TEST_F(DongleSignal, EveryWayOutStopsTheDetectionOnceAndShowsTheBindingDialog) {
  struct Case {
    const char* name;
    std::function<void(DongleSignalTest*)> leave;
  };
  const Case cases[] = {
      {"Escape", [](DongleSignalTest* t) { QTest::keyClick(t, Qt::Key_Escape); }},
      {"close button", [](DongleSignalTest* t) { t->closeButton()->click(); }},
      {"window close", [](DongleSignalTest* t) { t->close(); }},
  };
  dongle_.setSignalReport(20, std::vector<std::uint8_t>(16, 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<DongleSignalTest> test = openTest();
    ASSERT_FALSE(test.isNull());
    ASSERT_TRUE(waitUntil([this] { return dongle_.signalOn(); }));
    EXPECT_TRUE(waitUntil([] { return g_cWireless.SignalThreadRunning(); }));
    c.leave(test);
    EXPECT_TRUE(binding_->isVisible());
    // The stop goes to the dongle off the GUI thread.
    EXPECT_TRUE(waitUntil([] { return !g_cWireless.SignalThreadRunning(); }));
    EXPECT_TRUE(waitUntil([this] { return sent(0x24).size() == 1; })) << "one signal-off frame";
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(sent(0x24).size(), 1u);
    EXPECT_FALSE(dongle_.signalOn());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
    releaseClosed();
    EXPECT_TRUE(test.isNull()) << "a closed test dialog is released";
    // The binding dialog goes on working: its own close ends the phase.
    binding_->close();
    EXPECT_TRUE(waitUntil([] { return g_gui_nWindowOpened.load() == 0; }));
    EXPECT_EQ(g_nTotalConnectNum, 4);
    forgetDongle();
  }
}

// The quit closes every shown dialog: a binding dialog closed while its test
// runs stops the detection before its port closes, then ends the set-up
// phase.
TEST_F(DongleSignal, ClosingTheBindingDialogDuringATestStopsTheDetectionFirst) {
  dongle_.setSignalReport(12, std::vector<std::uint8_t>(16, 90));
  QPointer<DongleSignalTest> test = openTest();
  ASSERT_FALSE(test.isNull());
  ASSERT_TRUE(waitUntil([this] { return dongle_.signalOn(); }));
  binding_->close();
  EXPECT_FALSE(binding_->isVisible());
  // The stop, then the phase's end, once the dongle has answered the stop.
  EXPECT_TRUE(waitUntil([] { return g_gui_nWindowOpened.load() == 0; }));
  EXPECT_FALSE(g_cWireless.SignalThreadRunning());
  EXPECT_TRUE(waitUntil([this] { return sent(0x24).size() == 1; })) << "one signal-off frame";
  EXPECT_FALSE(dongle_.signalOn());
  EXPECT_EQ(g_nTotalConnectNum, 4);
  releaseClosed();
  EXPECT_TRUE(test.isNull());
}

// The dongle gone before the test starts: the error line, the refresh button
// at hand, and a close that logs the failed stop and still returns.
TEST_F(DongleSignal, ADetectionThatCannotStartShowsTheErrorLine) {
  dongleWith(Gen::New, {node(0x01, "Board", 3)});
  binding_ = openListed();
  ASSERT_NE(binding_, nullptr);
  g_cWireless.ResetDongleFlag();
  binding_->signalTestButton()->click();
  QPointer<DongleSignalTest> test = binding_->signalTest();
  ASSERT_FALSE(test.isNull());
  EXPECT_TRUE(waitUntil([&] { return test->statusText() == FormatErrString(GetLocalStr(976)); }));
  EXPECT_TRUE(test->refreshButton()->isEnabled());
  EXPECT_FALSE(g_cWireless.SignalThreadRunning());

  // A refresh tries again and fails again at once.
  test->refreshButton()->click();
  EXPECT_FALSE(test->refreshButton()->isEnabled());
  EXPECT_EQ(test->statusText(), "");
  ASSERT_TRUE(waitUntil([&] { return test->refreshButton()->isEnabled(); }));
  EXPECT_EQ(test->statusText(), FormatErrString(GetLocalStr(976)));

  test->close();
  EXPECT_TRUE(binding_->isVisible());
  ASSERT_TRUE(peerwork::drain(tessaly::test::kWaitMs));
  FlushDebugFile();
  const QByteArray log = root_.readFile("log/debug_gui.txt");
  EXPECT_EQ(timesLogged(log, "DongleSignalDetech_Start Error! Error Number:"), 2);
  EXPECT_EQ(timesLogged(log, "DongleSignalDetech_Stop error! nRet:"), 1);
}

// A refresh sends the signal-on frame again and keeps its button disabled for
// the button time.
TEST_F(DongleSignal, ARefreshStartsTheDetectionAgain) {
  DongleSignalTest::defaultTimings() = {1, 400};
  dongle_.setSignalReport(11, std::vector<std::uint8_t>(16, 0));
  DongleSignalTest* test = openTest();
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(waitUntil([this] { return sent(0x23).size() == 1; }));
  test->refreshButton()->click();
  EXPECT_FALSE(test->refreshButton()->isEnabled());
  ASSERT_TRUE(waitUntil([this] { return sent(0x23).size() == 2; }));
  EXPECT_FALSE(test->refreshButton()->isEnabled()) << "held for the button time";
  EXPECT_TRUE(waitUntil([&] { return test->refreshButton()->isEnabled(); }));
  EXPECT_EQ(test->statusText(), "");
  EXPECT_TRUE(g_cWireless.SignalThreadRunning());
}

}  // namespace
