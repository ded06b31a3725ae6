// The production page while it waits on a board's thread: Quit stops the
// board connection that the calibration left (the thread's end pause and its
// last exchange, on the real clock), and the information write connects the
// board for its calibration after giving it a second. The page goes on
// painting meanwhile; the figures (longest stall of the GUI thread, how long
// the wait took) are printed, and the bounds hold with a wide margin.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Base/BoardTraits.h"
#include "Com/DeviceGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/BoardStopWait.h"
#include "ProductionTestSupport.h"
#include "sim/EmHidSim.h"

namespace {

using namespace prodtest;
using tessaly::test::boardStatus;
using tessaly::test::GuiWatch;
using tessaly::test::serviceRunning;
using tessaly::test::kLongWaitMs;
using tessaly::test::waitUntil;

constexpr int kComNo = 601;  // HID node 0

// The page's own sleeps played as the fixture plays them, the peers' worker's
// for real: the second the board is given before its connection takes a
// second.
void workerSleepsForReal(int ms) {
  if (QThread::currentThread()->objectName() == "peerwork") {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  playedSleep(ms);
}

// An EM board that tells the watch when the page's write ends (its request
// for no-driver mode, 02 04 02, written on the GUI thread): the stall that
// counts is the one that follows.
class WatchedEmBoard : public tessaly::sim::EmHidSim {
 public:
  explicit WatchedEmBoard(GuiWatch& watch) : EmHidSim(BOARD_EM, 35), watch_(watch) {}
  void onOutputReport(std::uint8_t reportId, const tessaly::sim::Bytes& report) override {
    const bool noDriverMode = report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04 && report[2] == 0x02;
    if (noDriverMode && writeEndMs_.load() < 0 && QThread::currentThread() == qApp->thread()) {
      watch_.restartStall();
      writeEndMs_ = watch_.elapsedMs();
    }
    EmHidSim::onOutputReport(reportId, report);
  }
  qint64 writeEndMs() const { return writeEndMs_.load(); }

 private:
  GuiWatch& watch_;
  std::atomic<qint64> writeEndMs_{-1};
};

class ProductionBoardWaitTest : public ProductionFixture {
 protected:
  void TearDown() override {
    EXPECT_TRUE(peerwork::drain(kLongWaitMs));
    QCoreApplication::processEvents();
    scan_.end();
    ProductionFixture::TearDown();
  }

  tessaly::test::HidOnlyScan scan_;
};

// The page closes at once; the board's thread ends meanwhile on the worker,
// and the scan and the local TCP service start again only after it.
TEST_F(ProductionBoardWaitTest, QuitClosesAtOnceAndTheScanRestartsAfterTheBoardsStop) {
  tessaly::setSleepForTesting(nullptr);
  tessaly::setClockForTesting(nullptr);
  g_gui_nNeedConnect = 1;
  plug(0, SimulatedFlash::Contents::Calibrated);
  openPage();
  // As the calibration leaves it: the board connected on its node, the
  // local TCP service running.
  g_nHidDevIndex = 0;
  ASSERT_EQ(ConnectHidDevice_Start(), 0);
  ASSERT_TRUE(waitUntil([] { return boardStatus(kComNo) == 2; }, kLongWaitMs));
  StartSocketThread();
  ASSERT_TRUE(waitUntil(serviceRunning));

  int disconnections = 0;
  QObject context;
  QObject::connect(&PUB_SS, &PUBComClass::BoardDisconnectd, &context, [&](int comNo) {
    if (comNo == kComNo) ++disconnections;
  });
  GuiWatch watch;
  page_->m_pBtnQuit->click();
  EXPECT_FALSE(page_->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  ASSERT_TRUE(waitUntil([] { return g_gui_nIsSanning.load() == 1; }, kLongWaitMs));
  const qint64 restarted = watch.elapsedMs();
  std::printf("production page quit: longest GUI stall %lld ms, scan restarted after %lld ms\n",
              static_cast<long long>(watch.longestStallMs()), static_cast<long long>(restarted));
  EXPECT_LT(watch.longestStallMs(), restarted / 2);
  EXPECT_TRUE(waitUntil([&] { return disconnections == 1; })) << "the board was not disconnected";
  EXPECT_EQ(g_nDeviceScanStatus.load(), 1);
  EXPECT_TRUE(serviceRunning()) << "the local TCP service was stopped after it had been restarted";
  EXPECT_NE(guiLog().find("DealWithQuit BurnBoardInfo"), std::string::npos);
  EXPECT_TRUE(waitUntil([] { return boardStatus(kComNo) == 2; }, kLongWaitMs))
      << "the restarted scan did not find the board again";
}

// An EM board whose bars have keys but no usable rectangle: after the write
// it is connected for its calibration. The write's own steps stay on the GUI
// thread; the second's pause and the connection do not.
TEST_F(ProductionBoardWaitTest, TheConnectionForCalibrationLeavesThePageAnswering) {
  Entry em;
  em.type = 1, em.subtype = "EM-K", em.serial = "EMKK0000ABCDEF", em.expressKey = 6, em.left = 2;
  em.scr[2] = 65535, em.scr[3] = 65535;
  writeBoardInfo({em});
  writeKeyboard("[1]\nexpresskey=6\n0=51\n1=52\n");
  tessaly::setSleepForTesting(workerSleepsForReal);
  GuiWatch watch;
  auto board = std::make_shared<WatchedEmBoard>(watch);
  board->flash().setRequireTransaction(false);
  replug(board);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("EMKK0000QWERTY");
  ASSERT_TRUE(page_->m_pBtnWriteInfo->isEnabled());

  page_->m_pBtnWriteInfo->click();
  ASSERT_TRUE(waitUntil([this] { return page_->m_pBtnCalibrate->isEnabled(); }, kLongWaitMs)) << comLog();
  ASSERT_GE(board->writeEndMs(), 0) << "the write did not end in no-driver mode";
  const qint64 connectedAfter = watch.elapsedMs() - board->writeEndMs();
  std::printf("production page connection: longest GUI stall %lld ms after the write, connected %lld ms after it\n",
              static_cast<long long>(watch.longestStallMs()), static_cast<long long>(connectedAfter));
  EXPECT_LT(watch.longestStallMs(), connectedAfter / 2);
  EXPECT_EQ(status(), ok(461));
  EXPECT_TRUE(Factory_SlotOccupied(0));
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());
  EXPECT_FALSE(page_->m_pBtnDetect->isEnabled());
  EXPECT_TRUE(page_->m_pSerialNumEdit->isReadOnly());
}

}  // namespace
