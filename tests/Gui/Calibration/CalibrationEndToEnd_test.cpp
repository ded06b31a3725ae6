// A calibration end to end, in process: the simulated IR whiteboard (flash
// without a calibration) behind the virtual HID backend, the real HID monitor
// and receive thread, the touch pipeline, the main window's routing, the
// screen-assignment dialog and the page. The test touches each target at the
// board position a frame model gives for the target's centre; afterwards the
// points are the board's mapping, in serverconfig.dat and in the board's
// flash (as the firmware reads it back), and a touch lands where it should.

#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Base/DebugLog.h"
#include "CalibrationTestSupport.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/ClassInstance.h"
#include "Gui/MainWindow.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/PubSignals.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "support/BoardClock.h"
#include "support/EndingThread.h"
#include "support/Wait.h"

using caltest::CalibrationFixture;
using tessaly::platform::VirtualHidBackend;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SimulatedFlash;
using tessaly::test::kLongWaitMs;
using tessaly::test::waitUntil;

namespace {

constexpr int kComNo = 601;

// The receive thread's time-outs (the flash write's answers, heartbeats) need
// a clock that moves: the monotonic clock plus an offset the test moves on.
std::atomic<int> g_offset{0};
int movingClock() {
  using namespace std::chrono;
  return 10000000 +
         static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_offset.load();
}

void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }

using tessaly::test::statusOf;

// How the uncalibrated frame sees the screen: an offset and a scale per axis.
struct FrameModel {
  int width, height;
  int rawX(int px) const { return 2500 + static_cast<int>(static_cast<long long>(px) * 60000 / width); }
  int rawY(int py) const { return 1800 + static_cast<int>(static_cast<long long>(py) * 61000 / height); }
};

class CalibrationEndToEnd : public CalibrationFixture {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    g_offset = 0;
    tessaly::setClockForTesting(movingClock);
    tessaly::setSleepForTesting(cappedSleep);
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    recorder_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    auto backend = std::make_unique<VirtualHidBackend>();
    backend_ = backend.get();
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
    board_ = std::make_shared<IrHidWhiteboardSim>(SimulatedFlash::Contents::Uncalibrated);
    board_->flash().setStoredSaveCount(4);
    id_ = tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    GUI_SS = new DizuDavidComm;
    SetSignalSlot_PubGui();
    g_gui_nWindowOpened = 0;
    g_strForceKey.hotkeyFlag = 1;
    startThread();
  }
  void TearDown() override {
    const int seq = g_cPool.GetSeq(kComNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    thread_.end();
    waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; });
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    if (GUI_SS->calibrate != nullptr) pages_.push_back(GUI_SS->calibrate);
    delete GUI_SS->setScreen;
    QObject::disconnect(&PUB_SS, nullptr, GUI_SS, nullptr);
    delete GUI_SS;
    GUI_SS = nullptr;
    g_gui_nWindowOpened = 0;
    CalibrationFixture::TearDown();
  }

  // Registers the board as the HID scan does and starts its receive thread.
  void startThread() {
    tagConnectInfo c = pipetest::boardRecord(kComNo, 0, "E2E-WB");
    c.nStatus = 0;
    c.connectType = WIRE_HID;
    c.FlashUsedTimes = 4;
    c.CalibratePoints = 3;
    c.CalibrateOffset = 500;
    c.CalibrateJump = 1200;
    snprintf(c.sDeviceName, sizeof c.sDeviceName, "0");
    ASSERT_EQ(pipetest::connectFromScanThread(c), 0);
    seq_ = g_cPool.GetSeq(kComNo);
    ASSERT_GE(seq_, 0);
    tagConnectInfo* record = &g_cPool.m_stConnectInfo[seq_];
    thread_.start([record] { IRHID_ThreadFn(record); });
    ASSERT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; })) << "thread did not start";
    QCoreApplication::processEvents();
  }

  // The tray's screen entry and the row's calibrate button.
  Calibrate* openPageFromTheScreenDialog() {
    GUI_SS->SetScreenDialog();
    EXPECT_NE(GUI_SS->setScreen, nullptr);
    if (GUI_SS->setScreen == nullptr) return nullptr;
    GUI_SS->setScreen->m_pCalibrateBtn[seq_]->click();
    return GUI_SS->calibrate;
  }

  // Touches the shown target as a user does: CalibratePoints + 1 samples a
  // few units apart, then a lift; when the page did not advance, once more
  // (at most three more times).
  bool touchShownTarget(Calibrate* page, const FrameModel& model) {
    const QRect r = page->m_rectTarget[page->m_nPaintCount];
    const int x = model.rawX(r.left() + 10), y = model.rawY(r.top() + 10);
    const int before = page->m_nAdjustCount;
    for (int attempt = 0; attempt < 4; ++attempt) {
      for (int i = 0; i < 4; ++i) board_->touch(static_cast<std::uint16_t>(x + 3 * i), static_cast<std::uint16_t>(y - 2 * i));
      board_->release();
      if (waitUntil([&] { return page->m_nAdjustCount != before; }, 1000)) return true;
    }
    return false;
  }

  tessaly::platform::RecordingDesktopInput* recorder_ = nullptr;
  VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<IrHidWhiteboardSim> board_;
  tessaly::platform::HidDeviceId id_ = 0;
  // The board's receive thread; its stop is the one TearDown asks for.
  tessaly::test::EndingThread thread_{"the receive thread"};
  int seq_ = -1;
};

TEST_F(CalibrationEndToEnd, ACalibrationReachesTheMappingTheFileAndTheFlash) {
  Calibrate* page = openPageFromTheScreenDialog();
  ASSERT_NE(page, nullptr);
  const FrameModel model{page->m_nScreenWidth, page->m_nScreenHeight};
  recorder_->take();
  for (int target = 0; target < 9 && page->m_nCalibrateOK == 0; ++target) {
    ASSERT_TRUE(touchShownTarget(page, model)) << "target " << target;
  }
  ASSERT_EQ(page->m_nCalibrateOK, 1);
  // The page stays for the flash write and ends after it.
  ASSERT_TRUE(waitUntil([page] { return page->ended(); }, kLongWaitMs));
  // No pointer moved while the page took the points.
  for (const auto& e : recorder_->take()) EXPECT_NE(e.kind, tessaly::platform::DesktopEvent::Kind::Press);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);

  tagPoint expected[17];
  memcpy(expected, page->m_Pointsbuf, sizeof expected);
  for (int i = 0; i < 9; ++i) {
    const QRect r = page->m_rectTarget[i];
    EXPECT_NEAR(expected[i].x, model.rawX(r.left() + 10) + 4, 5) << i;
    EXPECT_NEAR(expected[i].y, model.rawY(r.top() + 10) - 3, 5) << i;
  }
  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(seq_, cal), 0);
  EXPECT_EQ(cal.IsCalibrateOK, 1);
  {
    QSettings file(settingsFile(), QSettings::IniFormat);
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(file.value(QString("PointInfo0/px%1").arg(i)).toInt(), expected[i].x) << i;
      EXPECT_EQ(file.value(QString("PointInfo0/py%1").arg(i)).toInt(), expected[i].y) << i;
    }
    EXPECT_EQ(file.value("BoardScreen1/SN").toString(), "E2E-WB");
    EXPECT_EQ(file.value("BoardScreen1/position").toInt(), 1);
  }
  const auto flash = board_->flash().storedCalibration();
  ASSERT_EQ(flash.size(), 17u);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(flash[i].first, expected[i].x) << i;
    EXPECT_EQ(flash[i].second, expected[i].y) << i;
  }
  EXPECT_EQ(board_->flash().storedSaveCount(), 5);

  // The calibration is in effect: a touch at a target's board position puts
  // the pointer on the target's centre.
  g_offset += 3000;  // past the settling time after calibration
  const QRect r = page->m_rectTarget[3];
  recorder_->take();
  board_->touch(static_cast<std::uint16_t>(model.rawX(r.left() + 10)), static_cast<std::uint16_t>(model.rawY(r.top() + 10)));
  board_->release();
  ASSERT_TRUE(waitUntil([this] {
    for (const auto& e : recorder_->events())
      if (e.kind == tessaly::platform::DesktopEvent::Kind::Move) return true;
    return false;
  }));
  const auto events = recorder_->events();
  const auto move = std::find_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.kind == tessaly::platform::DesktopEvent::Kind::Move; });
  EXPECT_NEAR(move->x, r.left() + 10, 3);
  EXPECT_NEAR(move->y, r.top() + 10, 3);
}

// A board whose flash refuses the write: level-3 line, the page ends, the
// new calibration in mapping and file, the old one whole in the flash.
TEST_F(CalibrationEndToEnd, ARefusingFlashKeepsItsOldCalibration) {
  board_->flash().setRefuseWrites(true);
  const auto before = board_->flash().storedCalibration();
  Calibrate* page = openPageFromTheScreenDialog();
  ASSERT_NE(page, nullptr);
  const FrameModel model{page->m_nScreenWidth, page->m_nScreenHeight};
  for (int target = 0; target < 9 && page->m_nCalibrateOK == 0; ++target) {
    ASSERT_TRUE(touchShownTarget(page, model)) << "target " << target;
  }
  // The board acknowledges every package as refused; the writer gives up on
  // its time-out, which the clock plays at once.
  ASSERT_TRUE(waitUntil(
      [page] {
        g_offset += 50;
        return page->ended();
      },
      kLongWaitMs))
      << "save state " << g_cPool.m_stConnectInfo[seq_].nCalSaveState;
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].nCalSaveState, -1);
  EXPECT_EQ(board_->flash().storedCalibration(), before);
  QSettings file(settingsFile(), QSettings::IniFormat);
  EXPECT_EQ(file.value("PointInfo0/px0").toInt(), page->m_Pointsbuf[0].x);
}

// Esc, a posted right-button quit and an unplugged board each end the page
// without a save; afterwards a touch moves the pointer again.
TEST_F(CalibrationEndToEnd, QuitRequestsAndUnplugEndThePageWithoutASave) {
  // A board calibrated before: its mapping stays in effect.
  tagPoint identity[CALIBRATE_POINT_NUM];
  pipetest::identityCalibration(identity);
  ASSERT_EQ(g_cPool.SetCalInfo(seq_, CALIBRATE_POINT_NUM, identity), 0);
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    if (which == 2) {
      // The file as it was; the flash is watched for any write.
      QFile::remove(settingsFile());
    }
    board_->flash().clearLog();
    Calibrate* page = openPageFromTheScreenDialog();
    ASSERT_NE(page, nullptr);
    pages_.push_back(page);
    const FrameModel model{page->m_nScreenWidth, page->m_nScreenHeight};
    ASSERT_TRUE(touchShownTarget(page, model));
    if (which == 0) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(page, &esc);
    } else if (which == 1) {
      tessaly::test::runOnItsOwnThread("the device thread", [] { PUB_SS.PostQuitCalibrate(kComNo); });
    } else {
      tessaly::sim::unplug(*backend_, id_, *board_);
    }
    ASSERT_TRUE(waitUntil([page] { return page->ended(); }, 5000));
    EXPECT_FALSE(QFile::exists(settingsFile()));
    EXPECT_TRUE(board_->flash().writes().empty());
    if (which < 2) {
      EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
      // The board is back on the desktop: the next touch moves the pointer.
      g_offset += 3000;
      recorder_->take();
      board_->touch(30000, 30000);
      board_->release();
      EXPECT_TRUE(waitUntil([this] {
        for (const auto& e : recorder_->events())
          if (e.kind == tessaly::platform::DesktopEvent::Kind::Move) return true;
        return false;
      }));
      GUI_SS->setScreen->close();
      delete GUI_SS->setScreen;
      GUI_SS->setScreen = nullptr;
      GUI_SS->calibrate = nullptr;
    } else {
      GUI_SS->calibrate = nullptr;
    }
  }
}

}  // namespace
