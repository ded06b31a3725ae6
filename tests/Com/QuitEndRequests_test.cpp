// What a board's receive thread owes its board at its end is written at the
// quit, for every family that has an end request: the switch back to
// no-driver mode (HID boards, each side of the newer EM/IR board), the OEM
// frame's work mode 0, the IR serial boards' two stop commands, the USB IR
// board's stop. The boards run with their own heartbeats on, as at a real
// quit; the quit's device steps run in its order (every exchange stopped,
// the scan stopped, the board threads stopped and waited for) on real
// threads, the real clock and the real pauses. The bytes each simulated board
// received after the quit began are its end request exactly, and the quit
// ends within its second, widened by the stall the machine imposed.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RealTimeBoards.h"
#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Com/DeviceGlobals.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Family/Oem/OemScan.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/SerialPorts.h"
#include "Platform/VirtualHid.h"
#include "Platform/VirtualUsb.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"
#include "sim/EmHidSim.h"
#include "sim/IrSerialSim.h"
#include "sim/MultiTouchSim.h"
#include "sim/SimulatedBoards.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/EndingThread.h"
#include "support/HidLayer.h"
#include "support/ScanPasses.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessaly::test::statusOf;
using tessaly::test::waitUntil;

constexpr int kQuitBoundMs = 1000;

Bytes padded(Bytes b, std::size_t n) {
  b.resize(n, 0);
  return b;
}

// The HID no-driver switch in a report of n bytes.
Bytes noDriver(std::size_t n) { return padded({0x02, 0x04, 0x02}, n); }

// One family's board: how it is plugged and connected, and what it must
// receive after the quit began, interface by interface (a serial line's
// bytes are one entry).
struct EndRow {
  const char* name;
  enum class Bus { Hid, NewEmIr, Serial, Usb } bus;
  std::vector<Bytes> ends;
  int boardType = 0;  // Hid: a board made here (0: the simulated board named)
  std::uint8_t hardware = 35;        // an EM pen board's hardware type
  std::uint32_t firmwareDate = 0;    // a multi-touch frame's (0: an EM pen board)
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class QuitEndRequests : public ::testing::TestWithParam<EndRow> {
 protected:
  void SetUp() override {
    tessaly::test::useRealTimeAndRecordedDesktop();
    savedTotal_ = g_nTotalConnectNum;
    g_nTotalConnectNum = 1;
    g_com_nEMIRHIDBurnDoubleMod = 0;
  }
  void TearDown() override {
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 10000));
    waitUntil([] { return g_com_nIRConnStatus.load() == 0 && g_com_nEMConnStatus.load() == 0; }, 5000);
    tessaly::platform::allowExchangesAfterQuitForTesting();
    for (const HidBoard& board : hid_) board.setHeartbeat(false);
    if (serial_) {
      serial_->setHeartbeat(false);
      serial_.reset();
      tessaly::platform::resetSerialPortsForTesting();
    }
    if (hidOpen_) {
      QXHID_Close();
      tessaly::platform::installHidBackend(nullptr);
    }
    if (usb_) {
      QXUSB_Close();
      tessaly::platform::installUsbBackend(nullptr);
    }
    g_nTotalConnectNum = savedTotal_;
  }

  // Plugs and connects the row's board (a serial board with its periodic
  // report on); its comNo.
  int connect(const EndRow& row);
  // Everything each interface received so far.
  std::vector<std::vector<Bytes>> received() const;

  struct HidBoard {
    std::shared_ptr<tessaly::sim::HidFirmware> firmware;
    std::function<void(bool)> heartbeat;
    void setHeartbeat(bool on) const {
      if (heartbeat) heartbeat(on);
    }
  };

  tessaly::test::TempAppRoot root_{6};
  int savedTotal_ = 1;
  tessaly::platform::VirtualHidBackend* hidBackend_ = nullptr;
  bool hidOpen_ = false;
  std::vector<HidBoard> hid_;
  std::shared_ptr<tessaly::sim::SerialBoardSim> serial_;
  tessaly::platform::VirtualUsbBackend* usbBackend_ = nullptr;
  std::shared_ptr<tessaly::sim::UsbIrBoardSim> usb_;
};

int QuitEndRequests::connect(const EndRow& row) {
  using Bus = EndRow::Bus;
  if (row.bus == Bus::Serial) {
    const auto& kind = tessaly::sim::SimulatedBoardNamed(row.name);
    serial_ = kind.makeSerial();
    if (!serial_->ok()) return -1;
    tessaly::platform::setSerialPortsForTesting({serial_->slavePath()});
    serial_->setHeartbeat(true, 40);
    const std::string path = serial_->slavePath();
    if (!tessaly::test::scanUntilConnected([&path] { return IRCOM_Scan(0, path.c_str(), WIRE_COM, 0, -1); }))
      return -1;
    return 1;
  }
  if (row.bus == Bus::Usb) {
    auto backend = std::make_unique<tessaly::platform::VirtualUsbBackend>();
    usbBackend_ = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
    usb_ = std::make_shared<tessaly::sim::UsbIrBoardSim>();
    tessaly::sim::plugIn(*usbBackend_, usb_);
    QXUSB_Open();
    if (!waitUntil([] { return QXUSB_deviceCount() == 1; })) return -1;
    if (!tessaly::test::scanUntilConnected([] { return IRUSB_Scan(0); })) return -1;
    return 301;
  }
  tessaly::test::openVirtualHidLayer(hidBackend_);
  hidOpen_ = true;
  auto plug = [this](std::shared_ptr<tessaly::sim::HidFirmware> firmware, std::function<void(bool)> heartbeat) {
    hid_.push_back({firmware, heartbeat});
    tessaly::sim::plugIn(*hidBackend_, firmware);
    const int n = static_cast<int>(hid_.size());
    return waitUntil([n] { return gHID_DeviceCount.load() == n; });
  };
  auto emBoard = [&](int boardType, std::uint8_t hardware) {
    auto sim = std::make_shared<tessaly::sim::EmHidSim>(boardType, hardware);
    return plug(sim, [sim](bool on) { sim->setEmHeartbeat(on, 40); });
  };
  if (row.bus == Bus::NewEmIr) {
    if (!emBoard(BOARD_NEW_EMIR, row.hardware) || !emBoard(BOARD_NEW_EMIR_EM, row.hardware)) return -1;
  } else if (row.firmwareDate != 0) {
    auto sim = std::make_shared<tessaly::sim::MultiTouchSim>(row.boardType, row.firmwareDate);
    if (!plug(sim, [sim](bool on) { sim->setHeartbeat(on, 40); })) return -1;
  } else if (row.boardType != 0) {
    if (!emBoard(row.boardType, row.hardware)) return -1;
  } else {
    const auto& kind = tessaly::sim::SimulatedBoardNamed(row.name);
    auto firmware = kind.make();
    if (!plug(firmware, [&kind, firmware](bool on) { kind.heartbeat(*firmware, on); })) return -1;
  }
  const bool oem = row.boardType == 0 && row.bus == Bus::Hid && tessaly::sim::SimulatedBoardNamed(row.name).family != nullptr;
  if (!tessaly::test::scanUntilConnected([oem] { return oem ? OEM_Scan(0) : HID_Scan(0); })) return -1;
  return 601;
}

std::vector<std::vector<Bytes>> QuitEndRequests::received() const {
  if (serial_) return {{serial_->received()}};
  if (usb_) return {usb_->received()};
  std::vector<std::vector<Bytes>> all;
  for (const HidBoard& board : hid_) all.push_back(board.firmware->outputsReceived());
  return all;
}

// The outputs after the first `from` of each interface; a serial line's
// bytes after the first from[0].size() bytes.
std::vector<Bytes> after(const std::vector<Bytes>& now, const std::vector<Bytes>& from, bool bytes) {
  if (bytes) {
    const Bytes& all = now.front();
    const std::size_t seen = from.front().size();
    return {Bytes(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end())};
  }
  return std::vector<Bytes>(now.begin() + static_cast<std::ptrdiff_t>(std::min(from.size(), now.size())), now.end());
}

// A heartbeat answer of the host (HID 02 03, OEM FE A4, an EM pen frame
// 80 04 00 7A 52 CE): what a running board is owed until its thread ends.
bool heartbeatAnswer(const Bytes& b) {
  if (b.size() >= 2 && ((b[0] == 0x02 && b[1] == 0x03) || (b[0] == 0xFE && b[1] == 0xA4))) return true;
  return b.size() >= 6 && b[0] == 0x80 && b[1] == 0x04 && b[3] == 0x7A && b[4] == 0x52 && b[5] == 0xCE;
}

TEST_P(QuitEndRequests, TheQuitWritesTheBoardsEndRequestExactly) {
  const EndRow& row = GetParam();
  const int comNo = connect(row);
  ASSERT_GT(comNo, 0) << "the board was not connected";
  ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }));
  if (row.bus == EndRow::Bus::NewEmIr) {
    ASSERT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 2; }));
  }
  // Running: the boards beat as they do while the service quits.
  for (const HidBoard& board : hid_) board.setHeartbeat(true);
  // A few heartbeats go by, answered, before the quit.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const std::vector<std::vector<Bytes>> before = received();

  int tookMs = -1;
  int boundMs = 0;
  {
    tessaly::test::StallWatch watch;
    const auto begun = std::chrono::steady_clock::now();
    tessaly::platform::stopExchangesForQuit();
    DeviceScan_Stop();
    Threads_Stop();
    tookMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
    boundMs = watch.boundMs(kQuitBoundMs);
  }
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0) << "a board's thread did not end";
  EXPECT_LT(tookMs, boundMs) << "the quit came late";

  // A board on a line reads it on a thread of its own: what the quit wrote
  // reaches its record a moment later, so the check waits for every
  // interface's end request to arrive (or the wait to run out).
  const auto endsArrived = [&](const std::vector<std::vector<Bytes>>& all) {
    if (all.size() != row.ends.size()) return false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::vector<Bytes> got = after(all[i], before[i], row.bus == EndRow::Bus::Serial);
      if (got.empty()) return false;
      const Bytes& last = got.back();
      const Bytes& end = row.ends[i];
      if (last.size() < end.size() || !std::equal(end.rbegin(), end.rend(), last.rbegin())) return false;
    }
    return true;
  };
  waitUntil([&] { return endsArrived(received()); });
  const std::vector<std::vector<Bytes>> now = received();
  ASSERT_EQ(now.size(), row.ends.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    SCOPED_TRACE("interface " + std::to_string(i));
    // Heartbeat answers while the thread still runs, then the end request,
    // whole, and nothing after it.
    std::vector<Bytes> got = after(now[i], before[i], row.bus == EndRow::Bus::Serial);
    const auto end = std::find_if_not(got.begin(), got.end(), heartbeatAnswer);
    EXPECT_EQ(std::vector<Bytes>(end, got.end()), std::vector<Bytes>{row.ends[i]})
        << "the board did not receive its end request, whole and last";
  }
}

// How many descriptors of the process are open on path.
int descriptorsOn(const std::string& path) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) ++count;
  }
  closedir(dir);
  return count;
}

int msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

using QuitIrSerialEnd = QuitEndRequests;

// The IR serial board's end at the quit as it is written: stop, 200 ms, stop,
// 200 ms, close. The board records when each command came whole, a watch
// when the service's descriptor of the line went; a stall of the machine
// meanwhile may shorten what the board saw of a gap, never the gap itself.
TEST_F(QuitIrSerialEnd, TheTwoStopsAndTheCloseAreSpacedAsWritten) {
  const int comNo = connect({"IrSerialBoard16", EndRow::Bus::Serial, {}});
  ASSERT_EQ(comNo, 1) << "the board was not connected";
  ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }));
  auto board = std::dynamic_pointer_cast<tessaly::sim::IrSerialSim>(serial_);
  ASSERT_TRUE(board);
  const std::string line = board->slavePath();
  const int openBefore = descriptorsOn(line);
  ASSERT_GE(openBefore, 2) << "the board's and the service's descriptors of the line";
  const std::size_t commandsBefore = board->commands().size();

  std::atomic<bool> watching{true};
  std::atomic<bool> closeSeen{false};
  std::chrono::steady_clock::time_point closedAt;
  tessaly::test::EndingThread closeWatch("the watch of the line's close", [&] { watching = false; });
  closeWatch.start([&] {
    while (watching.load() && descriptorsOn(line) >= openBefore)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    closedAt = std::chrono::steady_clock::now();
    closeSeen = watching.load();
  });
  tessaly::test::StallWatch watch;
  const auto begun = std::chrono::steady_clock::now();
  tessaly::platform::stopExchangesForQuit();
  DeviceScan_Stop();
  Threads_Stop();
  const int tookMs = msBetween(begun, std::chrono::steady_clock::now());
  ASSERT_TRUE(waitUntil([&] { return closeSeen.load(); }));
  watching = false;
  closeWatch.join();
  ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));
  const int stalledMs = watch.stalledMs();
  EXPECT_LT(tookMs, kQuitBoundMs + stalledMs) << "the quit came late";

  std::vector<tessaly::sim::IrSerialSim::Command> stops;
  const auto commands = board->commands();
  for (std::size_t i = commandsBefore; i < commands.size(); ++i)
    if (commands[i].bytes == Bytes{0x15}) stops.push_back(commands[i]);
  ASSERT_EQ(stops.size(), 2u) << "the board did not receive its two stop commands";
  EXPECT_GE(msBetween(stops[0].at, stops[1].at) + stalledMs, 190) << "the second stop came with the first";
  EXPECT_GE(msBetween(stops[1].at, closedAt) + stalledMs, 190) << "the line was closed behind the second stop";
}

const Bytes kOemEnd = padded({0xFE, 0xA2, 0x00}, 64);
const Bytes kIrSerialEnd = {0x15, 0x15};
const Bytes kUsbEnd = {0x15, 0xFF, 0xFF, 0x13};

INSTANTIATE_TEST_SUITE_P(
    EveryFamilyWithAnEndRequest, QuitEndRequests,
    ::testing::Values(EndRow{"IrHidWhiteboard", EndRow::Bus::Hid, {noDriver(32)}},
                      EndRow{"IrMultiTouch8", EndRow::Bus::Hid, {noDriver(64)}},
                      // A CCD frame switches to driver mode (and back) from
                      // its firmware of 15 August 2012 on.
                      EndRow{"Ccd14OfLaterFirmware", EndRow::Bus::Hid, {noDriver(32)}, BOARD_LXCCD_MULTI, 0, 0x20120816},
                      EndRow{"Capacitive15", EndRow::Bus::Hid, {noDriver(64)}},
                      EndRow{"TouchBoardFirstGeneration", EndRow::Bus::Hid, {noDriver(64)}},
                      EndRow{"TouchBoardStandardGeneration", EndRow::Bus::Hid, {noDriver(64)}},
                      EndRow{"OemMultiTouch", EndRow::Bus::Hid, {kOemEnd}},
                      EndRow{"EmHidBoard", EndRow::Bus::Hid, {noDriver(32)}},
                      EndRow{"EmIrHidBoard", EndRow::Bus::Hid, {noDriver(32)}, BOARD_EMIR, 0x29},
                      EndRow{"NewerEmIrHidBoard", EndRow::Bus::NewEmIr, {noDriver(32), noDriver(32)}, 0, 0x25},
                      EndRow{"IrSerialBoard16", EndRow::Bus::Serial, {kIrSerialEnd}},
                      EndRow{"IrSerialBoard8", EndRow::Bus::Serial, {kIrSerialEnd}},
                      EndRow{"IrUsbBoard", EndRow::Bus::Usb, {kUsbEnd}}),
    [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

}  // namespace
