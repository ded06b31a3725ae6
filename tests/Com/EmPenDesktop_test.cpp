// An EM pen on the desktop of a real X server, seen by an independent X
// client: a serial EM board and an EM HID board play the pen's states
// through their receive threads and the touch pipeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Hid/HidScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "sim/EmHidSim.h"
#include "sim/EmSerialSim.h"
#include "sim/SimulatedBoards.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using namespace pipetest;
using tessaly::sim::EmHidSim;
using tessaly::sim::EmSerialSim;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::XSeen;
using tessaly::test::Xvfb;

namespace {

void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }
int statusOf(int comNo) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return -1;
  return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
}
int presses(const std::vector<XSeen>& seen, unsigned button) {
  return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                        [&](const XSeen& e) { return e.type == ButtonPress && e.detail == button; }));
}
int releases(const std::vector<XSeen>& seen, unsigned button) {
  return static_cast<int>(std::count_if(
      seen.begin(), seen.end(), [&](const XSeen& e) { return e.type == ButtonRelease && e.detail == button; }));
}

// The pen as a board plays it: counts of hardware type 35's bands.
struct Pen {
  std::function<bool(std::vector<std::uint8_t>)> send;
  std::uint8_t head;
  bool report(int x, int y, int count) {
    return send({head, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(x >> 8),
                 static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8),
                 static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE});
  }
};
constexpr int kDown = 22000, kUp = 24000, kSide = 26000, kEraser = 19000;

class EmPenDesktop : public ::testing::TestWithParam<bool> {  // true: HID, false: serial
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    observer_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::Buttons);
    ASSERT_TRUE(observer_->ok());
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    tessaly::setSleepForTesting(cappedSleep);
    if (GetParam()) {
      auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
      backend_ = backend.get();
      tessaly::platform::installHidBackend(std::move(backend));
      QXHID_Open();
      ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
      // The generic table's EM HID board: its flash holds a calibration whose
      // raw and calibrated units agree.
      for (const auto& kind : tessaly::sim::SimulatedBoards())
        if (std::string(kind.name) == "EmHidBoard") hid_ = std::static_pointer_cast<EmHidSim>(kind.make());
      ASSERT_NE(hid_, nullptr);
      tessaly::sim::plugIn(*backend_, hid_);
      ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
      comNo_ = 601;
      ASSERT_EQ(HID_Scan(0), 0);
      pen_ = Pen{[this](std::vector<std::uint8_t> b) { return hid_->frame(b); }, 0x80};
    } else {
      serial_ = std::make_unique<EmSerialSim>();
      ASSERT_TRUE(serial_->ok());
      comNo_ = 1;
      ASSERT_EQ(EMCOM_Scan(0, serial_->slavePath().c_str(), WIRE_COM, 0), 0);
      pen_ = Pen{[this](std::vector<std::uint8_t> b) { return serial_->sendRaw(b); }, 0x7E};
    }
    const int comNo = comNo_;
    ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }));
  }
  void TearDown() override {
    const int comNo = comNo_;
    const int seq = g_cPool.GetSeq(comNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; });
    if (GetParam()) {
      QXHID_Close();
      tessaly::platform::installHidBackend(nullptr);
    }
    tessaly::setSleepForTesting(nullptr);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    observer_.reset();
  }
  // Several reports in a row, a little apart, as a board sends them.
  void play(int px, int py, int count, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(pen_.report(rawX(px), rawY(py), count));
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
  bool pointerNear(int px, int py) {
    int x = -1, y = -1;
    return waitUntil([&] {
      observer_->pointer(x, y);
      return std::abs(x - px) <= 2 && std::abs(y - py) <= 2;
    });
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  Xvfb xvfb_{"1280x1024x24"};
  std::unique_ptr<XObserver> observer_;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<EmHidSim> hid_;
  std::unique_ptr<EmSerialSim> serial_;
  Pen pen_;
  int comNo_ = 0;
};

TEST_P(EmPenDesktop, TipDownDragsAndTheSecondUpReportReleases) {
  play(300, 200, kDown, 3);
  play(320, 210, kDown, 3);
  EXPECT_TRUE(pointerNear(320, 210));
  ASSERT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 1) == 1; }));
  play(320, 210, kUp, 1);
  observer_->settle(60);
  EXPECT_EQ(releases(observer_->drain(30), 1), 0) << "released on the first up report";
  play(320, 210, kUp, 1);
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return releases(s, 1) == 1; }));
  // Hovering after the stroke moves the pointer, pressing nothing.
  play(500, 400, kUp, 3);
  EXPECT_TRUE(pointerNear(500, 400));
  EXPECT_EQ(presses(observer_->drain(60), 1), 0);
}

TEST_P(EmPenDesktop, SixSideButtonReportsThenUpMakeOneRightClick) {
  play(400, 300, kUp, 2);
  play(400, 300, kSide, 6);
  play(400, 300, kUp, 1);
  EXPECT_TRUE(observer_->waitFor([](const std::vector<XSeen>& s) { return presses(s, 3) == 1 && releases(s, 3) == 1; }));
  EXPECT_EQ(presses(observer_->drain(60), 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Wires, EmPenDesktop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Hid" : "Serial"; });

}  // namespace
