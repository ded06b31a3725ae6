// The generic board suites: every simulated firmware of the table in
// tests/sim/SimulatedBoards.cpp runs, for each feature it declares, through
// the family that serves its board type: identify and connect through the
// family's scan entry, the calibration read from its flash, pen down, move
// and up reaching the pointer of a real X server, heartbeats keeping the
// connection and silence ending it, and unplugging.
//
// Time: the real monotonic clock plus an offset that a test moves on to play
// long windows at once; sleeps are real but capped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Com/Scan/Families.h"
#include "Platform/DesktopInput.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/SerialPorts.h"
#include "Platform/VirtualHid.h"
#include "sim/SimulatedBoards.h"
#include "support/BoardClock.h"
#include "support/HidLayer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using namespace pipetest;
using tessaly::sim::SimulatedBoardKind;
using tessaly::sim::SimulatedBoards;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::XSeen;
using tessaly::test::Xvfb;

namespace {

constexpr int kNode = 0;  // HID node 0 (port number 601); serial boards: port index 0 (1)

std::atomic<int> g_offset{0};
int offsetClock() {
  using namespace std::chrono;
  return 30000000 + static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() %
                                     100000000) +
         g_offset.load();
}
void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }


using tessaly::test::statusOf;

const BoardFamily* familyNamed(const char* name) {
  std::size_t count = 0;
  const BoardFamily* const* all = Families_All(&count);
  for (std::size_t i = 0; i < count; ++i)
    if (std::string(all[i]->name) == name) return all[i];
  return nullptr;
}

class GenericBoard : public ::testing::TestWithParam<SimulatedBoardKind> {
 protected:
  void SetUp() override {
    const SimulatedBoardKind& kind = GetParam();
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    observer_ = std::make_unique<XObserver>(xvfb_.display(), XObserver::Buttons);
    ASSERT_TRUE(observer_->ok());
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    g_offset = 0;
    tessaly::setClockForTesting(offsetClock);
    tessaly::setSleepForTesting(cappedSleep);
    family_ = kind.family != nullptr        ? familyNamed(kind.family)
              : kind.touchProtocol != 0     ? Families_FindTouch(kind.wire, kind.touchProtocol)
                                            : Families_Find(kind.wire, kind.boardType);
    if (kind.makeSerial) {
      serial_ = kind.makeSerial();
      ASSERT_TRUE(serial_->ok());
      tessaly::platform::setSerialPortsForTesting({serial_->slavePath()});
      comNo_ = kNode + 1;
    } else {
      ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
      board_ = kind.make();
      id_ = tessaly::sim::plugIn(*backend_, board_);
      ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
      comNo_ = kNode + 601;
    }
    ASSERT_NE(family_, nullptr) << "no family serves board type " << kind.boardType;
  }
  void TearDown() override {
    const int comNo = comNo_;
    const int seq = g_cPool.GetSeq(comNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; });
    heartbeat(false);
    if (serial_) {
      serial_.reset();
      tessaly::platform::resetSerialPortsForTesting();
    } else {
      QXHID_Close();
      tessaly::platform::installHidBackend(nullptr);
    }
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
    // The X backend goes while its server still runs.
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    observer_.reset();
  }
  bool has(unsigned feature) const { return (GetParam().features & feature) != 0; }

  // Through the family's own scan entry, as the device scan calls it.
  int scan() {
    const DeviceScanFamilies& s = family_->scan;
    if (!serial_) {
      if (s.HID_Scan) return s.HID_Scan(kNode);
      return s.OEM_Scan ? s.OEM_Scan(kNode) : 1;
    }
    const std::string path = serial_->slavePath();
    if (s.EMCOM_Scan) return s.EMCOM_Scan(kNode, path.c_str(), WIRE_COM, 0);
    if (s.IRCOM_Scan) return s.IRCOM_Scan(kNode, path.c_str(), WIRE_COM, 0, -1);
    return 1;
  }
  bool connect() {
    const int comNo = comNo_;
    return scan() == 0 && waitUntil([comNo] { return statusOf(comNo) == 2; });
  }
  bool pen(std::uint16_t x, std::uint16_t y, bool down) {
    return serial_ ? serial_->pen(x, y, down) : GetParam().pen(*board_, x, y, down);
  }
  void heartbeat(bool on) {
    if (serial_) serial_->setHeartbeat(on, 40);
    if (board_ && GetParam().heartbeat) GetParam().heartbeat(*board_, on);
  }

  // The pointer within two pixels of (px, py): the smoothing may stop short.
  bool pointerNear(int px, int py) {
    int x = -1, y = -1;
    const bool ok = waitUntil([&] {
      observer_->pointer(x, y);
      return std::abs(x - px) <= 2 && std::abs(y - py) <= 2;
    });
    if (!ok) ADD_FAILURE() << "pointer at " << x << "," << y << " instead of " << px << "," << py;
    return ok;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  Xvfb xvfb_{"1280x1024x24"};
  std::unique_ptr<XObserver> observer_;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<tessaly::sim::HidFirmware> board_;
  std::shared_ptr<tessaly::sim::SerialBoardSim> serial_;
  int comNo_ = 0;
  tessaly::platform::HidDeviceId id_ = 0;
  const BoardFamily* family_ = nullptr;
};

TEST_P(GenericBoard, IsIdentifiedAndConnectedAsItsBoardType) {
  if (!has(tessaly::sim::kFeatureIdentify | tessaly::sim::kFeatureConnect))
    GTEST_SKIP() << "this simulator is not identified and connected by a scan";
  ASSERT_TRUE(connect());
  const int seq = g_cPool.GetSeq(comNo_);
  ASSERT_GE(seq, 0);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].boardType, GetParam().boardType);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].connectType, GetParam().wire);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
}

TEST_P(GenericBoard, ItsCalibrationIsReadFromItsFlash) {
  if (!has(tessaly::sim::kFeatureFlashRead)) GTEST_SKIP() << "this simulator keeps no calibration in a flash";
  ASSERT_TRUE(connect());
  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(g_cPool.GetSeq(comNo_), cal), 0);
  EXPECT_EQ(cal.IsCalibrateOK, 1);
}

TEST_P(GenericBoard, PenDownMoveAndUpReachTheXPointer) {
  if (!has(tessaly::sim::kFeaturePen)) GTEST_SKIP() << "this simulator plays no pen";
  ASSERT_TRUE(connect());
  // Several reports at each place: the smoothing settles on the last one.
  auto hold = [&](int px, int py, bool down) {
    for (int i = 0; i < 6; ++i) {
      if (!pen(rawX(px), rawY(py), down)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  ASSERT_TRUE(hold(300, 200, true));
  EXPECT_TRUE(pointerNear(300, 200));
  ASSERT_TRUE(hold(500, 400, true));
  EXPECT_TRUE(pointerNear(500, 400));
  ASSERT_TRUE(pen(rawX(500), rawY(400), false));
  // The stroke ends with the button up: every press has its release.
  auto count = [](const std::vector<XSeen>& seen, int type) {
    return std::count_if(seen.begin(), seen.end(), [&](const XSeen& e) { return e.type == type && e.detail == 1; });
  };
  EXPECT_TRUE(observer_->waitFor([&](const std::vector<XSeen>& seen) {
    return count(seen, ButtonPress) >= 1 && count(seen, ButtonRelease) == count(seen, ButtonPress);
  })) << "a press without its release";
}

TEST_P(GenericBoard, HeartbeatsKeepItAndSilenceEndsIt) {
  if (!has(tessaly::sim::kFeatureHeartbeat)) GTEST_SKIP() << "this simulator sends no heartbeat";
  ASSERT_TRUE(connect());
  const int comNo = comNo_;
  heartbeat(true);
  for (int i = 0; i < 3; ++i) {
    g_offset += 3000;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  EXPECT_EQ(statusOf(comNo), 2) << "ended while its heartbeats flowed";
  heartbeat(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  g_offset += GetParam().silenceMs + 101;
  EXPECT_TRUE(waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; })) << "silence did not end the connection";
}

TEST_P(GenericBoard, UnpluggingEndsTheConnection) {
  if (!has(tessaly::sim::kFeatureUnplug)) GTEST_SKIP() << "this simulator plays no unplugging";
  ASSERT_TRUE(connect());
  tessaly::sim::unplug(*backend_, id_, *board_);
  g_offset += 200;  // the next host heartbeat finds the device gone
  const int comNo = comNo_;
  EXPECT_TRUE(waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; }));
}

INSTANTIATE_TEST_SUITE_P(Simulators, GenericBoard, ::testing::ValuesIn(SimulatedBoards()),
                         [](const ::testing::TestParamInfo<SimulatedBoardKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
