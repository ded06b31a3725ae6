#pragma once
// In-process set-up of the factory pages' end-to-end tests: one simulated
// HID board behind the virtual HID backend, the real HID monitor and receive
// thread, the touch pipeline and the main window's routing. The board is
// made by the test (make()), so each test plays the board it needs.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FactoryTestSupport.h"
#include "Com/Hid/HidScan.h"
#include "Gui/ClassInstance.h"
#include "Gui/MainWindow.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "Base/Runtime.h"
#include "Pub/PubSignals.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedBoards.h"
#include "sim/SimulatedDevice.h"
#include "support/Wait.h"

namespace factorytest {

inline void cappedSleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20)));
}

// The pipeline's clock for these tests: the real one plus an offset that a
// test moves on to play a time window without waiting for it.
inline std::atomic<int>& clockOffset() {
  static std::atomic<int> offset{0};
  return offset;
}
inline int offsetClock() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<int>(ms & 0x3FFFFFFF) + clockOffset().load();
}

inline int boardStatus(int comNo) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return -1;
  return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
}

// The simulated IR whiteboard with a stored calibration, so that it drives
// the desktop in normal state.
inline std::shared_ptr<tessaly::sim::IrHidWhiteboardSim> calibratedWhiteboard() {
  for (const auto& kind : tessaly::sim::SimulatedBoards())
    if (std::string(kind.name) == "IrHidWhiteboard")
      return std::static_pointer_cast<tessaly::sim::IrHidWhiteboardSim>(kind.make());
  return nullptr;
}

template <typename Board>
class HidBoardFixture : public FactoryFixture {
 protected:
  virtual std::shared_ptr<Board> make() = 0;

  void SetUp() override {
    FactoryFixture::SetUp();
    tessaly::setSleepForTesting(cappedSleep);
    clockOffset() = 0;
    tessaly::setClockForTesting(offsetClock);
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    recorder_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
    backend_ = backend.get();
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(tessaly::test::waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
    board_ = make();
    ASSERT_NE(board_, nullptr);
    tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(tessaly::test::waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    ASSERT_EQ(HID_Scan(0), 0);
    ASSERT_TRUE(tessaly::test::waitUntil([] { return g_cPool.GetValidSeq(0) >= 0; }));
    seq_ = g_cPool.GetValidSeq(0);
    comNo_ = g_cPool.m_stConnectInfo[seq_].comNo;
    const int comNo = comNo_;
    ASSERT_TRUE(tessaly::test::waitUntil([comNo] { return boardStatus(comNo) == 2; }));
    GUI_SS = new DizuDavidComm;
    SetSignalSlot_PubGui();
  }

  void TearDown() override {
    const int comNo = comNo_;
    const int seq = g_cPool.GetSeq(comNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    tessaly::test::waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; });
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(nullptr);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    if (GUI_SS != nullptr) {
      GUI_SS->burnBoardInfo = nullptr;
      QObject::disconnect(&PUB_SS, nullptr, GUI_SS, nullptr);
      delete GUI_SS;
      GUI_SS = nullptr;
    }
    FactoryFixture::TearDown();
  }

  tessaly::platform::RecordingDesktopInput* recorder_ = nullptr;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<Board> board_;
  int seq_ = -1;
  int comNo_ = -1;
};

}  // namespace factorytest
