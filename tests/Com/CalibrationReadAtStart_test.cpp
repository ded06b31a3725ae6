// A HID board is never run on a calibration it did not read. The scan reads
// the calibration (flash packages 64..66) before the board's thread switches
// it to driver mode; a package whose answer does not come in time is asked
// again, and a board whose calibration is still not read is not started (the
// next scan pass asks again). One oracle over every outcome: a board that
// was switched to anything but no-driver mode is registered with exactly the
// calibration its flash holds; a board that was not read is neither
// registered nor switched. The lost answer is planted by the simulated
// firmware (it leaves the request unanswered), so the walk needs no load to
// meet it; the same walk then runs beside busy loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/DeviceGlobals.h"
#include "Com/Hid/HidScan.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"
#include "sim/EmHidSim.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatedFlash.h"
#include "support/BoardClock.h"
#include "support/BusyLoops.h"
#include "support/HidLayer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessaly::sim::SimulatedFlash;
using tessaly::test::statusOf;
using tessaly::test::waitUntil;

constexpr int kComNo = 601;  // HID node 0
// Scan passes a board whose answers the machine delays may need.
constexpr int kMostPasses = 10;

// Protocol pauses (60 ms answer waits, 250 ms before a work mode) kept short:
// the board answers at once unless the walk makes it lose an answer.
void shortSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 25))); }

struct FamilyRow {
  const char* name;
  std::function<std::shared_ptr<tessaly::sim::IrHidWhiteboardSim>()> make;
};
void PrintTo(const FamilyRow& row, std::ostream* os) { *os << row.name; }

// Which calibration package loses its answer, and how often.
struct Loss {
  int package;
  int times;  // kAlways: every request
};
constexpr int kAlways = 1000;

bool isWorkModeRequest(const Bytes& r) { return r.size() >= 3 && r[0] == 0x02 && r[1] == 0x04; }
// A request that switches the board on: any work mode but no-driver (2).
bool switchesOn(const Bytes& r) { return isWorkModeRequest(r) && r[2] != 0x02; }

class CalibrationReadAtStart : public ::testing::TestWithParam<FamilyRow> {
 protected:
  void SetUp() override {
    savedTotal_ = g_nTotalConnectNum;
    g_nTotalConnectNum = 1;
    g_nSupportNewEMIR = 0;
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(shortSleep);
    tessaly::platform::setPauseForTesting(nullptr);
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
  }
  void TearDown() override {
    unplug();
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    g_nTotalConnectNum = savedTotal_;
  }

  void plug() {
    board_ = GetParam().make();
    id_ = tessaly::sim::plugIn(*backend_, board_);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  }
  void unplug() {
    if (!board_) return;
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 10000));
    tessaly::sim::unplug(*backend_, id_, *board_);
    EXPECT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
    board_.reset();
  }

  // The oracle, after a scan pass: a board switched on runs on the
  // calibration its flash holds, and one that was not registered was never
  // switched on. True when the board runs.
  bool expectRunsOnlyOnItsCalibration(int scanResult) {
    const int seq = g_cPool.GetSeq(kComNo);
    if (scanResult != 0 || seq < 0) {
      const auto got = board_->outputsReceived();
      EXPECT_TRUE(std::none_of(got.begin(), got.end(), switchesOn))
          << "a board that was not started was switched on";
      return false;
    }
    EXPECT_TRUE(waitUntil([] { return statusOf(kComNo) == 2; }));
    EXPECT_TRUE(waitUntil([this] {
      const auto got = board_->outputsReceived();
      return std::any_of(got.begin(), got.end(), switchesOn);
    })) << "the walk's own check: a started board is switched on";
    tagCalMapInfo cal;
    EXPECT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
    EXPECT_EQ(cal.IsCalibrateOK, 1) << "the board runs without the calibration its flash holds";
    const auto stored = board_->flash().storedCalibration();
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(cal.CalPoints[i].x, stored[static_cast<std::size_t>(i)].first) << "point " << i;
      EXPECT_EQ(cal.CalPoints[i].y, stored[static_cast<std::size_t>(i)].second) << "point " << i;
    }
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].FlashUsedTimes, board_->flash().storedSaveCount());
    return true;
  }

  // Plugs the board with the loss planted and scans it as the device scan
  // does, pass after pass until it runs (at most passes); whether it runs.
  bool connectWith(const Loss& loss, int passes) {
    plug();
    if (HasFatalFailure()) return false;
    board_->flash().setSilentReads(loss.package, loss.times);
    for (int pass = 0; pass < passes; ++pass) {
      SCOPED_TRACE("scan pass " + std::to_string(pass + 1));
      if (expectRunsOnlyOnItsCalibration(HID_Scan(0))) return true;
    }
    return false;
  }

  std::string comLog() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }

  tessaly::test::TempAppRoot root_{6};
  int savedTotal_ = 1;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<tessaly::sim::IrHidWhiteboardSim> board_;
  tessaly::platform::HidDeviceId id_{};
};

// An answer lost once, or twice, at each calibration package: the package is
// asked again, the board runs, and on the calibration its flash holds.
TEST_P(CalibrationReadAtStart, AnAnswerLostIsAskedAgainAndTheBoardRunsOnItsCalibration) {
  for (int package : {64, 65, 66}) {
    for (int times : {1, 2}) {
      SCOPED_TRACE("package " + std::to_string(package) + " unanswered " + std::to_string(times) + " time(s)");
      EXPECT_TRUE(connectWith({package, times}, 1)) << "the board was not started on the first pass";
      const auto reads = board_->flash().reads();
      EXPECT_EQ(std::count(reads.begin(), reads.end(), package), times + 1) << "the package was not asked again";
      unplug();
      if (HasFailure()) return;
    }
  }
}

// A package never answered: the board is not started, nor switched on, pass
// after pass; the log says why.
TEST_P(CalibrationReadAtStart, ACalibrationNeverReadIsNeverRunOn) {
  for (int package : {64, 65, 66}) {
    SCOPED_TRACE("package " + std::to_string(package) + " never answered");
    EXPECT_FALSE(connectWith({package, kAlways}, 3)) << "the board ran on a calibration it did not read";
    const auto reads = board_->flash().reads();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), package), 3 * 3);
    unplug();
    if (HasFailure()) return;
  }
  EXPECT_NE(comLog().find("calibrate info not read: board not started, asked again at the next scan"), std::string::npos);
}

// The same walk beside sixteen busy loops, twenty times: whatever the machine
// withholds, the oracle holds, and a board whose answer was lost once runs
// within the passes of a scan.
TEST_P(CalibrationReadAtStart, TwentyStartsBesideBusyLoopsNeverRunOnAnUnreadCalibration) {
  tessaly::test::BusyLoops busy(16, -1);
  constexpr int kRuns = 20;
  int ran = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const int package = 64 + run % 3;
    if (connectWith({package, 1}, kMostPasses)) ++ran;
    unplug();
    if (HasFailure()) break;
  }
  EXPECT_EQ(ran, kRuns) << "a board whose answer was lost once did not run within " << kMostPasses << " passes";
}

INSTANTIATE_TEST_SUITE_P(
    HidFamilies, CalibrationReadAtStart,
    ::testing::Values(FamilyRow{"IrHidWhiteboard", [] { return std::make_shared<tessaly::sim::IrHidWhiteboardSim>(); }},
                      FamilyRow{"EmHidBoard", [] { return std::make_shared<tessaly::sim::EmHidSim>(BOARD_EM, 35); }}),
    [](const ::testing::TestParamInfo<FamilyRow>& info) { return std::string(info.param.name); });

}  // namespace
