// The platform HID layer with its real monitor thread over the virtual HID
// backend: attach, open, input, write, close and removal as a board sees them.

#include "Platform/QXHid.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidMatching.h"
#include "Platform/VirtualHid.h"
#include "sim/SimulatedDevice.h"
#include "support/EndingThread.h"
#include "support/HidLayer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::platform::HidDeviceId;
using tessaly::platform::HidDeviceInfo;
using tessaly::platform::VirtualHidBackend;
using tessaly::sim::Bytes;

// A board that records the output reports it receives.
class RecordingBoard : public tessaly::sim::HidFirmware {
 public:
  explicit RecordingBoard(std::uint16_t product = 0x0100, std::uint16_t usagePage = 0xFF00) {
    info_.vendorId = tessaly::platform::kMakerUsbVendorId;
    info_.productId = product;
    info_.usagePage = usagePage;
    info_.usage = 1;
    info_.path = "board";
  }
  HidDeviceInfo info() const override { return info_; }
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.emplace_back(reportId, report);
  }
  std::vector<std::pair<std::uint8_t, Bytes>> outputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }

 private:
  HidDeviceInfo info_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint8_t, Bytes>> outputs_;
};

using tessaly::test::waitUntil;

// Reads from the ring until n bytes came or the wait ran out.
Bytes readBytes(HIDDevice& dev, std::size_t n) {
  Bytes got;
  waitUntil([&] {
    std::uint8_t buf[256];
    const int k = dev.ReadHID(buf, static_cast<int>(std::min<std::size_t>(sizeof buf, n - got.size())));
    got.insert(got.end(), buf, buf + k);
    return got.size() >= n;
  });
  return got;
}

Bytes report(std::size_t n, std::uint8_t first) {
  Bytes r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(first + i);
  return r;
}

class QXHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
  }
  void TearDown() override {
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
  }

  // Plugs a board in and waits until the layer has entered it.
  HidDeviceId plug(const std::shared_ptr<RecordingBoard>& board, int expectedCount) {
    const HidDeviceId id = tessaly::sim::plugIn(*backend_, board);
    EXPECT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == expectedCount; }));
    return id;
  }

  static int entryOf(HidDeviceId id) {
    for (int i = 0; i < kHidMaxDevices; ++i) {
      if (QXHID_GetEntry(i).hDevice == id) return i;
    }
    return -1;
  }

  tessaly::test::TempAppRoot root_{8};
  VirtualHidBackend* backend_ = nullptr;
};

TEST_F(QXHidTest, NinthMatchingDeviceIsNotEntered) {
  std::vector<std::shared_ptr<RecordingBoard>> boards;
  std::vector<HidDeviceId> ids;
  for (int i = 0; i < 8; ++i) {
    boards.push_back(std::make_shared<RecordingBoard>());
    ids.push_back(plug(boards.back(), i + 1));
    EXPECT_EQ(entryOf(ids.back()), i);  // first free entry upwards
  }
  auto ninth = std::make_shared<RecordingBoard>();
  const HidDeviceId ninthId = tessaly::sim::plugIn(*backend_, ninth);
  // A device that matches no row is never reported at all.
  auto mouse = std::make_shared<RecordingBoard>(0x0100, 0x0001);
  tessaly::sim::plugIn(*backend_, mouse);

  // Events arrive in order: once this removal is seen, the ninth attach was
  // handled before it.
  tessaly::sim::unplug(*backend_, ids[3], *boards[3]);
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 7; }));
  EXPECT_EQ(entryOf(ninthId), -1);
  EXPECT_EQ(QXHID_GetEntry(3).hDevice, 0u);

  // The freed entry serves the next device.
  auto tenth = std::make_shared<RecordingBoard>();
  const HidDeviceId tenthId = plug(tenth, 8);
  EXPECT_EQ(entryOf(tenthId), 3);
}

TEST_F(QXHidTest, OpenedDeviceDeliversItsInputReportsToTheOwner) {
  auto board = std::make_shared<RecordingBoard>();
  const HidDeviceId id = plug(board, 1);
  EXPECT_FALSE(board->sendInput(report(32, 0)));  // not open: nothing flows

  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);
  EXPECT_EQ(dev.IsOpenHID(), 1);
  EXPECT_TRUE(backend_->isOpen(id));
  const tagHIDDevEntry entry = QXHID_GetEntry(0);
  EXPECT_EQ(entry.pOwner, &dev);
  EXPECT_NE(entry.pInReport, nullptr);
  EXPECT_NE(entry.pOutReport, nullptr);

  ASSERT_TRUE(board->sendInput(report(32, 1)));
  ASSERT_TRUE(board->sendInput(report(64, 100)));
  EXPECT_EQ(readBytes(dev, 32), report(32, 1));
  EXPECT_EQ(readBytes(dev, 64), report(64, 100));
  // The input buffer holds 64 bytes: a longer report is cut there.
  ASSERT_TRUE(board->sendInput(report(80, 0)));
  ASSERT_TRUE(board->sendInput(report(4, 1)));
  Bytes expected = report(64, 0);
  const Bytes next = report(4, 1);
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(readBytes(dev, 68), expected);
  dev.CloseHID();
}

// A board that sends twice what the receive ring holds before its owner reads
// anything: what does not fit waits in the input descriptor, so every report
// comes out, whole and in order, none dropped at a full ring.
TEST_F(QXHidTest, ReportsBeyondTheRingWaitInTheDescriptorUntilTheOwnerReads) {
  auto board = std::make_shared<RecordingBoard>();
  plug(board, 1);
  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);
  constexpr int kReports = 2 * HIDDevice::kRingSize / kHidReportBufferSize;
  Bytes expected;
  for (int i = 0; i < kReports; ++i) {
    const Bytes r = report(kHidReportBufferSize, static_cast<std::uint8_t>(3 * i));
    ASSERT_TRUE(board->sendInput(r)) << i;
    expected.insert(expected.end(), r.begin(), r.end());
  }
  const Bytes got = readBytes(dev, expected.size());
  EXPECT_EQ(got.size(), expected.size()) << "reports dropped at the full ring";
  EXPECT_TRUE(got == expected) << "reports out of order or cut";
  dev.CloseHID();
}

// A backend whose monitor thread can be held fast inside its own work.
class HeldMonitorBackend : public VirtualHidBackend {
 public:
  HeldMonitorBackend() { EXPECT_EQ(pipe(gate_), 0); }
  ~HeldMonitorBackend() override {
    release();
    stopAndWait();
    ::close(gate_[0]);
    ::close(gate_[1]);
  }
  // Returns once the monitor thread is held.
  bool hold() {
    EXPECT_EQ(::write(gate_[1], "h", 1), 1);
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(tessaly::test::kWaitMs), [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 protected:
  int extraPollFd() override { return gate_[0]; }
  void onExtraPollFdReady() override {
    char byte;
    (void)!::read(gate_[0], &byte, 1);
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

 private:
  int gate_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
};

// The monitor thread takes no part in a board's reports: held fast, the
// board's reports still wake the thread that opened it, which reads them.
TEST(QXHidMonitor, ReportsReachTheOwnerWhileTheMonitorIsHeld) {
  tessaly::test::TempAppRoot root{8};
  auto owned = std::make_unique<HeldMonitorBackend>();
  HeldMonitorBackend* backend = owned.get();
  tessaly::platform::installHidBackend(std::move(owned));
  QXHID_Open();
  auto board = std::make_shared<RecordingBoard>();
  tessaly::sim::plugIn(*backend, board);
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  {
    HIDDevice dev;
    ASSERT_EQ(dev.OpenHID("0"), 1);
    ASSERT_GE(dev.InputDescriptor(), 0);
    ASSERT_TRUE(backend->hold());
    ASSERT_TRUE(board->sendInput(report(32, 7)));
    EXPECT_TRUE(dev.WaitForData(Pub_GetCurrentTimeClick() + tessaly::test::kWaitMs)) << "the report went by the monitor";
    Bytes got(32);
    EXPECT_EQ(dev.GetIRData(got.data(), 32, 0), 32);
    EXPECT_EQ(got, report(32, 7));
    backend->release();
  }
  QXHID_Close();
  tessaly::platform::installHidBackend(nullptr);
}

// A quit that exits the process without QXHID_Close (the X display lost)
// while the monitor thread runs: the process ends with its exit code, not
// with an abort from a thread object destroyed while its thread runs.
TEST(QXHidExit, TheProcessExitsWhileTheMonitorRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tessaly::platform::installHidBackend(std::make_unique<VirtualHidBackend>());
        QXHID_Open();
        waitUntil([] { return gHID_ManagerRef.load() != nullptr; });
        std::exit(gHID_ManagerRef.load() != nullptr ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(QXHidTest, EachWriteSendsTheNextReportId) {
  auto board = std::make_shared<RecordingBoard>();
  plug(board, 1);
  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);
  Bytes a = report(32, 0x10), b = report(64, 0x20);
  EXPECT_EQ(dev.WriteHID(a.data(), 32), 32);
  EXPECT_EQ(dev.WriteHID(b.data(), 64), 64);
  Bytes tooLong(65, 0x01);
  EXPECT_EQ(dev.WriteHID(tooLong.data(), 65), 0);
  EXPECT_EQ(dev.WriteHID(nullptr, 32), 0);

  const auto outputs = board->outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].first, 1);
  EXPECT_EQ(outputs[0].second, a);
  EXPECT_EQ(outputs[1].first, 2);
  EXPECT_EQ(outputs[1].second, b);
  EXPECT_EQ(QXHID_GetEntry(0).nWriteCount, 2);

  // The report id is the low byte of the running count.
  for (int i = 0; i < 254; ++i) ASSERT_EQ(dev.WriteHID(a.data(), 8), 8);
  EXPECT_EQ(board->outputs().back().first, 0);  // count 256
  dev.CloseHID();
  EXPECT_EQ(dev.WriteHID(a.data(), 8), 0);
}

TEST_F(QXHidTest, UnpluggingAnOpenBoardClosesItsOwner) {
  auto board = std::make_shared<RecordingBoard>();
  const HidDeviceId id = plug(board, 1);
  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);
  ASSERT_TRUE(board->sendInput(report(16, 0)));
  EXPECT_EQ(readBytes(dev, 16), report(16, 0));

  tessaly::sim::unplug(*backend_, id, *board);
  ASSERT_TRUE(waitUntil([&] { return dev.IsOpenHID() == 0; }));
  EXPECT_EQ(gHID_DeviceCount.load(), 0);
  Bytes out = report(32, 0);
  EXPECT_EQ(dev.WriteHID(out.data(), 32), 0);
  std::uint8_t buf[64];
  EXPECT_EQ(dev.ReadHID(buf, 64), 0);
  const tagHIDDevEntry entry = QXHID_GetEntry(0);
  EXPECT_EQ(entry.hDevice, 0u);
  EXPECT_EQ(entry.pOwner, nullptr);
  EXPECT_EQ(entry.pInReport, nullptr);
  EXPECT_EQ(entry.pOutReport, nullptr);

  // The next board gets the entry and works through a new owner.
  auto next = std::make_shared<RecordingBoard>(0x0101);
  plug(next, 1);
  HIDDevice dev2;
  ASSERT_EQ(dev2.OpenHID("0"), 1);
  dev.CloseHID();  // the stale owner's close leaves the new owner alone
  EXPECT_EQ(QXHID_GetEntry(0).pOwner, &dev2);
  EXPECT_EQ(dev2.WriteHID(out.data(), 32), 32);
  ASSERT_TRUE(next->sendInput(report(8, 5)));
  EXPECT_EQ(readBytes(dev2, 8), report(8, 5));
  dev2.CloseHID();
}

TEST_F(QXHidTest, OpenFailuresKeepTheIndexUntilClosed) {
  HIDDevice dev;
  EXPECT_EQ(dev.IsOpenHID(), 0);
  struct Case {
    const char* name;
    int index;
  };
  for (const Case& c : {Case{"3", 3}, Case{"12", 12}, Case{"7abc", 7}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dev.OpenHID(c.name), -1);
    EXPECT_EQ(dev.m_nDevIndex.load(), c.index);
    EXPECT_EQ(dev.IsOpenHID(), 1);
    EXPECT_EQ(dev.CloseHID(), 1);
    EXPECT_EQ(dev.IsOpenHID(), 0);
  }
  // A name without leading digits is node 0.
  auto board = std::make_shared<RecordingBoard>();
  plug(board, 1);
  EXPECT_EQ(dev.OpenHID("/dev/board"), 1);
  EXPECT_EQ(QXHID_GetEntry(0).pOwner, &dev);
  dev.CloseHID();
}

TEST_F(QXHidTest, CloseKeepsTheDeviceAttachedForTheNextOpen) {
  auto board = std::make_shared<RecordingBoard>();
  const HidDeviceId id = plug(board, 1);
  {
    HIDDevice dev;
    ASSERT_EQ(dev.OpenHID("0"), 1);
    EXPECT_EQ(dev.CloseHID(), 1);
    EXPECT_EQ(dev.IsOpenHID(), 0);
  }
  tagHIDDevEntry entry = QXHID_GetEntry(0);
  EXPECT_EQ(entry.hDevice, id);
  EXPECT_EQ(entry.pOwner, nullptr);
  EXPECT_EQ(entry.pInReport, nullptr);
  EXPECT_FALSE(backend_->isOpen(id));
  EXPECT_FALSE(board->sendInput(report(8, 0)));

  {
    // An owner that goes away without closing lets go of the entry.
    HIDDevice dev;
    ASSERT_EQ(dev.OpenHID("0"), 1);
  }
  entry = QXHID_GetEntry(0);
  EXPECT_EQ(entry.hDevice, id);
  EXPECT_EQ(entry.pOwner, nullptr);
  EXPECT_FALSE(backend_->isOpen(id));
}

TEST_F(QXHidTest, ASecondOpenerTakesTheDeviceOver) {
  auto board = std::make_shared<RecordingBoard>();
  plug(board, 1);
  HIDDevice first, second;
  ASSERT_EQ(first.OpenHID("0"), 1);
  ASSERT_EQ(second.OpenHID("0"), 1);
  EXPECT_EQ(first.IsOpenHID(), 0);
  ASSERT_TRUE(board->sendInput(report(8, 1)));
  EXPECT_EQ(readBytes(second, 8), report(8, 1));
  Bytes out = report(8, 0);
  EXPECT_EQ(first.WriteHID(out.data(), 8), 0);
  first.CloseHID();
  EXPECT_EQ(QXHID_GetEntry(0).pOwner, &second);
  EXPECT_EQ(second.WriteHID(out.data(), 8), 8);
  second.CloseHID();
}

// Reports stream in while the owner reads; then the board is unplugged. Every
// report the board sent is either read whole and in order or counted as
// dropped (the board is unplugged only once all of them are accounted for, so
// a report lost silently makes the wait fail).
TEST_F(QXHidTest, StreamingThenUnpluggingLosesNothingSilently) {
  auto board = std::make_shared<RecordingBoard>();
  const HidDeviceId id = plug(board, 1);
  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);

  constexpr int kReports = 3000;
  std::atomic<int> accepted{0};
  std::atomic<int> received{0};
  std::atomic<bool> accounted{false};
  // Its last step waits for the reports to be accounted for.
  tessaly::test::EndingThread producer("the producer", {}, tessaly::test::kLongWaitMs);
  producer.start([&] {
    for (int i = 0; i < kReports; ++i) {
      Bytes r(16, static_cast<std::uint8_t>(i * 7));
      std::memcpy(r.data(), &i, sizeof i);
      if (board->sendInput(r)) ++accepted;
    }
    accounted = waitUntil([&] { return received.load() + dev.GetDroppedReports() == accepted.load(); });
    tessaly::sim::unplug(*backend_, id, *board);
  });

  int last = -1;
  std::uint8_t buf[16];
  bool inOrder = true;
  for (;;) {
    // Seen closed before the read: every report came before the removal, so
    // an empty read then means the ring is drained.
    const bool closed = dev.IsOpenHID() == 0;
    if (dev.GetIRData(buf, 16, 0) == 16) {
      int seq;
      std::memcpy(&seq, buf, sizeof seq);
      inOrder = inOrder && seq > last && buf[15] == static_cast<std::uint8_t>(seq * 7);
      last = seq;
      ++received;
      continue;
    }
    if (closed) break;
    std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(accounted);
  EXPECT_EQ(received.load() + dev.GetDroppedReports(), accepted.load());
  EXPECT_EQ(accepted.load(), kReports);
  EXPECT_GT(received.load(), 0);
}

TEST_F(QXHidTest, CloseStopsTheMonitorAndReleasesOwners) {
  auto board = std::make_shared<RecordingBoard>();
  const HidDeviceId id = plug(board, 1);
  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);
  QXHID_Close();
  EXPECT_EQ(dev.IsOpenHID(), 0);
  EXPECT_EQ(gHID_DeviceCount.load(), 0);
  EXPECT_EQ(gHID_ManagerRef.load(), nullptr);
  EXPECT_FALSE(backend_->isOpen(id));

  // Started again, the monitor finds the board that is still plugged in.
  QXHID_Open();
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  EXPECT_EQ(QXHID_GetEntry(0).hDevice, id);
  EXPECT_EQ(dev.OpenHID("0"), 1);
  dev.CloseHID();
}

TEST_F(QXHidTest, LogsAttachOpenCloseAndRemoval) {
  auto board = std::make_shared<RecordingBoard>();
  const HidDeviceId id = plug(board, 1);
  {
    HIDDevice dev;
    ASSERT_EQ(dev.OpenHID("0"), 1);
    dev.CloseHID();
  }
  tessaly::sim::unplug(*backend_, id, *board);
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
  const QByteArray log = root_.readFile("log/debug_com.txt");
  for (const char* line : {"[HID MAC]Thread Success", "[HID_MAC]Install HID Monitor OK(0)",
                           "[HID_MAC]A HID device attached", "register callback", "unregister callback",
                           "[HID_MAC]A HID device terminated"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

}  // namespace
