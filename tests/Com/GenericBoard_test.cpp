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
#include "Platform/VirtualHid.h"
#include "sim/SimulatedBoards.h"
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

constexpr int kNode = 0;
constexpr int kComNo = 601;  // HID node 0

std::atomic<int> g_offset{0};
int offsetClock() {
  using namespace std::chrono;
  return 30000000 + static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() %
                                     100000000) +
         g_offset.load();
}
void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }


int statusOf(int comNo) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return -1;
  return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
}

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
    auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
    backend_ = backend.get();
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
    board_ = kind.make();
    id_ = tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    family_ = kind.family != nullptr ? familyNamed(kind.family) : Families_Find(kind.wire, kind.boardType);
    ASSERT_NE(family_, nullptr) << "no family serves board type " << kind.boardType;
  }
  void TearDown() override {
    const int seq = g_cPool.GetSeq(kComNo);
    if (seq >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; });
    if (board_ && GetParam().heartbeat) GetParam().heartbeat(*board_, false);
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
    // The X backend goes while its server still runs.
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    observer_.reset();
  }
  bool has(unsigned feature) const { return (GetParam().features & feature) != 0; }

  // Through the family's own scan entry, as the device scan calls it.
  int scan() {
    if (family_->scan.HID_Scan) return family_->scan.HID_Scan(kNode);
    return family_->scan.OEM_Scan ? family_->scan.OEM_Scan(kNode) : 1;
  }
  bool connect() { return scan() == 0 && waitUntil([] { return statusOf(kComNo) == 2; }); }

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
  tessaly::platform::HidDeviceId id_ = 0;
  const BoardFamily* family_ = nullptr;
};

TEST_P(GenericBoard, IsIdentifiedAndConnectedAsItsBoardType) {
  if (!has(tessaly::sim::kFeatureIdentify | tessaly::sim::kFeatureConnect)) GTEST_SKIP();
  ASSERT_TRUE(connect());
  const int seq = g_cPool.GetSeq(kComNo);
  ASSERT_GE(seq, 0);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].boardType, GetParam().boardType);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].connectType, GetParam().wire);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
}

TEST_P(GenericBoard, ItsCalibrationIsReadFromItsFlash) {
  if (!has(tessaly::sim::kFeatureFlashRead)) GTEST_SKIP();
  ASSERT_TRUE(connect());
  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(g_cPool.GetSeq(kComNo), cal), 0);
  EXPECT_EQ(cal.IsCalibrateOK, 1);
}

TEST_P(GenericBoard, PenDownMoveAndUpReachTheXPointer) {
  if (!has(tessaly::sim::kFeaturePen)) GTEST_SKIP();
  ASSERT_TRUE(connect());
  const auto& pen = GetParam().pen;
  // Several reports at each place: the smoothing settles on the last one.
  auto hold = [&](int px, int py, bool down) {
    for (int i = 0; i < 6; ++i) {
      if (!pen(*board_, rawX(px), rawY(py), down)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  ASSERT_TRUE(hold(300, 200, true));
  EXPECT_TRUE(pointerNear(300, 200));
  ASSERT_TRUE(hold(500, 400, true));
  EXPECT_TRUE(pointerNear(500, 400));
  ASSERT_TRUE(pen(*board_, rawX(500), rawY(400), false));
  // The stroke ends with the button up: every press has its release.
  auto count = [](const std::vector<XSeen>& seen, int type) {
    return std::count_if(seen.begin(), seen.end(), [&](const XSeen& e) { return e.type == type && e.detail == 1; });
  };
  EXPECT_TRUE(observer_->waitFor([&](const std::vector<XSeen>& seen) {
    return count(seen, ButtonPress) >= 1 && count(seen, ButtonRelease) == count(seen, ButtonPress);
  })) << "a press without its release";
}

TEST_P(GenericBoard, HeartbeatsKeepItAndSilenceEndsIt) {
  if (!has(tessaly::sim::kFeatureHeartbeat)) GTEST_SKIP();
  ASSERT_TRUE(connect());
  GetParam().heartbeat(*board_, true);
  for (int i = 0; i < 3; ++i) {
    g_offset += 3000;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  EXPECT_EQ(statusOf(kComNo), 2) << "ended while its heartbeats flowed";
  GetParam().heartbeat(*board_, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  g_offset += 6100;
  EXPECT_TRUE(waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; })) << "silence did not end the connection";
}

TEST_P(GenericBoard, UnpluggingEndsTheConnection) {
  if (!has(tessaly::sim::kFeatureUnplug)) GTEST_SKIP();
  ASSERT_TRUE(connect());
  tessaly::sim::unplug(*backend_, id_, *board_);
  g_offset += 200;  // the next host heartbeat finds the device gone
  EXPECT_TRUE(waitUntil([] { return g_cPool.GetSeq(kComNo) < 0; }));
}

INSTANTIATE_TEST_SUITE_P(Simulators, GenericBoard, ::testing::ValuesIn(SimulatedBoards()),
                         [](const ::testing::TestParamInfo<SimulatedBoardKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
