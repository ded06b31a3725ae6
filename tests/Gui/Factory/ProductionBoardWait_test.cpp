// The production page while it waits on a board: Quit stops the board
// connection that the calibration left (the thread's end pause and its last
// exchange, on the real clock), the information write connects the board for
// its calibration after giving it a second, and each flash step (detection,
// writes, read-back) runs on the peers' worker. The page goes on painting
// meanwhile; the figures (longest stall of the GUI thread, how long the wait
// took) are printed, and the bounds hold with a wide margin.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QThread>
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
  // The page's phase lasts until the boards have stopped on the worker.
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  ASSERT_TRUE(waitUntil([] { return g_gui_nIsSanning.load() == 1; }, kLongWaitMs));
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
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
// it is connected for its calibration. The write, the second's pause and the
// connection all run off the GUI thread.
TEST_F(ProductionBoardWaitTest, TheConnectionForCalibrationLeavesThePageAnswering) {
  Entry em;
  em.type = 1, em.subtype = "EM-K", em.serial = "EMKK0000ABCDEF", em.expressKey = 6, em.left = 2;
  em.scr[2] = 65535, em.scr[3] = 65535;
  writeBoardInfo({em});
  writeKeyboard("[1]\nexpresskey=6\n0=51\n1=52\n");
  tessaly::setSleepForTesting(workerSleepsForReal);
  auto board = std::make_shared<tessaly::sim::EmHidSim>(BOARD_EM, 35);
  board->flash().setRequireTransaction(false);
  replug(board);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("EMKK0000QWERTY");
  ASSERT_TRUE(page_->m_pBtnWriteInfo->isEnabled());

  GuiWatch watch;
  page_->m_pBtnWriteInfo->click();
  ASSERT_TRUE(waitUntil([this] { return page_->m_pBtnCalibrate->isEnabled(); }, kLongWaitMs)) << comLog();
  const qint64 connectedAfter = watch.elapsedMs();
  std::printf("production page write and connection: longest GUI stall %lld ms, connected after %lld ms\n",
              static_cast<long long>(watch.longestStallMs()), static_cast<long long>(connectedAfter));
  EXPECT_LT(watch.longestStallMs(), connectedAfter / 2);
  EXPECT_EQ(status(), ok(461));
  EXPECT_TRUE(Factory_SlotOccupied(0));
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());
  EXPECT_FALSE(page_->m_pBtnDetect->isEnabled());
  EXPECT_TRUE(page_->m_pSerialNumEdit->isReadOnly());
}

// The steps that exchange with the board, with their ends on the page.
struct BoardStep {
  const char* name;
  int (BurnBoardInfo::*start)();
  bool refusesConfiguration;  // the board does not take configuration mode
};
constexpr BoardStep kDetection{"detection", &BurnBoardInfo::SetBoardDetailInfo, false};
constexpr BoardStep kInformationWrite{"information write", &BurnBoardInfo::DealWithWrite, true};
constexpr BoardStep kHotkeyWrite{"hotkey write", &BurnBoardInfo::DealWithWriteHotkey, true};
constexpr BoardStep kReadBack{"read-back", &BurnBoardInfo::DealWithRead, false};

class ProductionFlashStepTest : public ProductionBoardWaitTest {
 protected:
  void SetUp() override {
    ProductionBoardWaitTest::SetUp();
    Entry ir;
    ir.type = 0, ir.subtype = "IR-K", ir.serial = "IRKK0000ABCDEF", ir.expressKey = 5, ir.left = 3;
    ir.hotL[0] = 1500, ir.hotL[1] = 8000, ir.hotL[2] = 1500, ir.hotL[3] = 40000;
    writeBoardInfo({ir});
    writeKeyboard("[1]\nexpresskey=5\n0=41\n1=42\n2=44\n");
    g_nCanReadFlash = 1;  // the read-back page: every step has its button
    board_ = plug(0, SimulatedFlash::Contents::Calibrated);
    openPage();
    detectAndChoose(1);
  }

  std::shared_ptr<IrHidWhiteboardSim> board_;
};

// With the peers' worker busy elsewhere, a step waits for it: the board hears
// nothing yet, the buttons that open the board and the record's inputs wait,
// Quit stays usable. Once the worker is free the step runs and gives them
// back.
TEST_F(ProductionFlashStepTest, EachStepRunsOnThePeersWorker) {
  for (const BoardStep& step : {kDetection, kInformationWrite, kHotkeyWrite, kReadBack}) {
    SCOPED_TRACE(step.name);
    board_->setRefusedWorkModes(step.refusesConfiguration ? std::vector<int>{1} : std::vector<int>{});
    tessaly::test::WorkerHold hold;
    board_->clearReceived();
    page_->m_pBtnDetect->setFocus();
    EXPECT_EQ((page_->*step.start)(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(board_->received().empty()) << "the step talked to the board on the GUI thread";
    EXPECT_NE(page_->focusWidget(), page_->m_pBtnQuit) << "an Enter meanwhile would close the page";
    for (QWidget* held : std::initializer_list<QWidget*>{page_->m_pBtnDetect, page_->m_pBtnRead,
                                                          page_->m_pSubTypeCombo, page_->m_pSerialNumEdit}) {
      EXPECT_FALSE(held->isEnabled()) << held->metaObject()->className();
    }
    EXPECT_TRUE(page_->m_pBtnQuit->isEnabled());
    hold.release();
    ASSERT_TRUE(finishBoardSteps());
    EXPECT_FALSE(board_->received().empty());
    for (QWidget* given : std::initializer_list<QWidget*>{page_->m_pBtnDetect, page_->m_pBtnRead,
                                                           page_->m_pSubTypeCombo, page_->m_pSerialNumEdit}) {
      EXPECT_TRUE(given->isEnabled()) << given->metaObject()->className();
    }
  }
  EXPECT_TRUE(page_->m_pReadInfoEdit->toPlainText().startsWith("Read From Flash\n"));
}

// The steps that wait on the board for long, on the page's played clock: the
// page is painted while they still run, and no stall of the GUI thread comes near
// the step's length. The writes meet a board that does not take
// configuration mode and wait out its answer window; the read-back reads the
// whole flash.
TEST_F(ProductionFlashStepTest, LongStepsLeaveThePagePainting) {
  for (const BoardStep& step : {kInformationWrite, kHotkeyWrite, kReadBack}) {
    SCOPED_TRACE(step.name);
    board_->setRefusedWorkModes(step.refusesConfiguration ? std::vector<int>{1} : std::vector<int>{});
    GuiWatch watch;
    watch.watchPaint(page_, peerwork::busy);
    EXPECT_EQ((page_->*step.start)(), 0);
    page_->update();
    ASSERT_TRUE(finishBoardSteps());
    const qint64 answeredMs = watch.elapsedMs();
    std::printf("production page %s: first paint %lld ms, longest GUI stall %lld ms, result after %lld ms\n",
                step.name, static_cast<long long>(watch.firstPaintMs()),
                static_cast<long long>(watch.longestStallMs()), static_cast<long long>(answeredMs));
    EXPECT_TRUE(watch.paintedWhileWaiting()) << "painted only once the step had ended";
    EXPECT_LT(watch.longestStallMs(), answeredMs / 2);
  }
  EXPECT_EQ(status(), "") << "the read-back ends with its lines, no failure";
}

}  // namespace
