// The test page end to end, in process: the simulated EM HID board behind
// the virtual HID backend, the real HID monitor and receive thread, the
// touch pipeline in test state and the main window's routing; a pen-down
// reaches the page as pen 1's row with its frequency and a red dot.

#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <thread>

#include "FactoryTestSupport.h"
#include "Com/Hid/HidScan.h"
#include "Gui/ClassInstance.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/MainWindow.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/PubSignals.h"
#include "sim/EmHidSim.h"
#include "sim/SimulatedBoards.h"
#include "support/BoardClock.h"
#include "support/Wait.h"

using tessaly::sim::EmHidSim;
using tessaly::test::waitUntil;

namespace {

// Clamps each wait to 0..20 ms: a request for 1000 sleeps 20 ms, one for -5 does not sleep at all.
void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }

using tessaly::test::statusOf;

// SetUp builds the chain from the far end inwards: input recorder, HID backend, board, connection,
// then the GUI objects. Each wait confirms one stage before the next one uses it.
class TestPageEndToEnd : public factorytest::FactoryFixture {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    tessaly::setSleepForTesting(cappedSleep);
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    // The raw pointer is taken before the move hands ownership over; it dangles once TearDown
    // installs another desktop input.
    recorder_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
    backend_ = backend.get();
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
    // The cast is unchecked, so the name must belong to a kind whose make() yields an EmHidSim.
    // With no match board_ stays null and the assertion below stops the set-up.
    for (const auto& kind : tessaly::sim::SimulatedBoards())
      if (std::string(kind.name) == "EmHidBoard") board_ = std::static_pointer_cast<EmHidSim>(kind.make());
    ASSERT_NE(board_, nullptr);
    tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    ASSERT_EQ(HID_Scan(0), 0);
    ASSERT_TRUE(waitUntil([] { return g_cPool.GetValidSeq(0) >= 0; }));
    seq_ = g_cPool.GetValidSeq(0);
    comNo_ = g_cPool.m_stConnectInfo[seq_].comNo;
    // A local copy lets the lambda capture the number by value, without capturing this.
    const int comNo = comNo_;
    ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }));
    GUI_SS = new DizuDavidComm;
    SetSignalSlot_PubGui();
  }
  void TearDown() override {
    const int comNo = comNo_;
    // The slot is looked up again by connection number; a negative result skips the write, which
    // would otherwise index before the array.
    const int seq = g_cPool.GetSeq(comNo);
    // The release store publishes the status to other threads. The wait that follows lets the
    // connection leave the pool while the HID backend is still installed.
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; });
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    if (GUI_SS != nullptr) {
      // The page goes before its owner, whose pointer is needed to reach it; deleting null is
      // harmless if no page was opened.
      delete GUI_SS->hotKeyTest;
      QObject::disconnect(&PUB_SS, nullptr, GUI_SS, nullptr);
      delete GUI_SS;
      GUI_SS = nullptr;
    }
    FactoryFixture::TearDown();
  }

  tessaly::platform::RecordingDesktopInput* recorder_ = nullptr;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<EmHidSim> board_;
  int seq_ = -1;
  int comNo_ = -1;
};

TEST_F(TestPageEndToEnd, EmPenDownShowsPenOneRowWithFrequencyAndRedDot) {
  gui_seqNo = seq_;
  GUI_SS->HotKeytest();
  HotKeyTest* page = GUI_SS->hotKeyTest;
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->m_nCalibrated, 1);
  // Empties the recorder, so the check near the end covers only what the pen causes.
  recorder_->take();
  const int rawX = 20000, rawY = 30000;
  // Every poll sends the pen-down again, so the test does not hang on a single report getting
  // through.
  ASSERT_TRUE(waitUntil([&] {
    board_->pen(rawX, rawY, true);
    return page->lastPoint().em && page->lastPoint().rows.size() == 2;
  }));
  const testpage::PointView v = page->lastPoint();
  EXPECT_EQ(v.rows[0].text.toStdString(), "Pen 1, pen type 1");
  const QRegularExpression row("^Pen 1: X (\\d+), Y (\\d+), frequency ([0-9.]+)$");
  const QRegularExpressionMatch m = row.match(v.rows[1].text);
  ASSERT_TRUE(m.hasMatch()) << v.rows[1].text.toStdString();
  EXPECT_GE(m.captured(1).toInt(), rawX);
  EXPECT_LE(m.captured(1).toInt(), rawX + 9);
  EXPECT_GE(m.captured(2).toInt(), rawY);
  EXPECT_LE(m.captured(2).toInt(), rawY + 9);
  // The pen's tip-down count (22000) against the board's frequency base.
  const int clock = g_cPool.m_stConnectInfo[seq_].nEMFrequency;
  ASSERT_GT(clock, 0);
  // The divisor 22000.0 keeps the fraction: a base of 33000 gives "1.50", where integer division
  // would give 1.
  EXPECT_EQ(m.captured(3).toStdString(), QString::asprintf("%.2f", clock / 22000.0).toStdString());
  tagPoint pix{0, 0};
  // The expected pixel comes from the coordinates sent, not from the row's text, so dot and row
  // are checked independently.
  Pub_PixlMap(comNo_, tagPoint{rawX, rawY}, pix);
  EXPECT_EQ(QColor(page->image().pixel(pix.x, pix.y)), QColor(255, 0, 0));
  // Test state: the pen leaves the desktop alone.
  EXPECT_TRUE(recorder_->take().empty());
  // No wait follows the key press: the status must be back to normal by the time the key event has
  // been handled.
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
}

}  // namespace
