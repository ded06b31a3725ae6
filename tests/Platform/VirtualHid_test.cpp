#include "Platform/VirtualHid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/SimulatedDevice.h"
#include "support/EndingThread.h"
#include "support/InputDescriptor.h"

using namespace tessaly::platform;
using tessaly::sim::Bytes;
using tessaly::sim::HidEventRecorder;
using tessaly::sim::RecordedEvent;

namespace {

constexpr int kWaitMs = 5000;  // only reached when a test fails

const std::vector<HidMatchRule> kRules = {{0x1CBE, 0x0117, 0xFF00, 1}, {0x1477, 0x1223, 0xFF01, 1}};

HidDeviceInfo makeInfo(std::uint16_t vid, std::uint16_t pid, std::uint16_t page = 0xFF00, std::uint16_t usage = 1) {
  HidDeviceInfo info;
  info.vendorId = vid;
  info.productId = pid;
  info.usagePage = page;
  info.usage = usage;
  info.path = "sim";
  return info;
}

using Input = tessaly::test::InputDescriptor;

// Records the output reports it receives and the thread they came on.
class RecordingDevice : public SimulatedHidDevice {
 public:
  explicit RecordingDevice(HidDeviceInfo info, int result = 0) : info_(std::move(info)), result_(result) {}
  HidDeviceInfo info() const override { return info_; }
  int onOutputReport(std::uint8_t reportId, const std::vector<std::uint8_t>& report) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(reportId, report);
    threads.push_back(std::this_thread::get_id());
    return result_;
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint8_t, Bytes>> reports;
  std::vector<std::thread::id> threads;

 private:
  HidDeviceInfo info_;
  int result_;
};

class VirtualHidTest : public ::testing::Test {
 protected:
  void startMonitor() {
    monitor_.start([this] { backend_.run(kRules, sink_); });
    monitorId_ = monitor_.id();
  }
  void TearDown() override { stopMonitor(); }
  void stopMonitor() {
    backend_.stop();
    if (monitor_.joinable()) monitor_.join();
  }
  std::vector<RecordedEvent> waitEvents(std::size_t count) {
    EXPECT_TRUE(sink_.waitForCount(count, kWaitMs)) << "only " << sink_.count() << " of " << count << " events";
    return sink_.events();
  }
  // Waits until the monitor thread has taken every queued event: a marker
  // device attached last is reported after all of them.
  void settle() {
    const HidDeviceId marker = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1477, 0x1223, 0xFF01)));
    ASSERT_TRUE(sink_.waitUntil([&](const auto& events) { return !events.empty() && events.back().id == marker; },
                                kWaitMs));
  }

  HidEventRecorder sink_;
  VirtualHidBackend backend_;
  tessaly::test::EndingThread monitor_{"the backend's monitor", [this] { backend_.stop(); }};
  std::thread::id monitorId_;
};

TEST_F(VirtualHidTest, ReportsPresentAndLaterDevicesOnTheMonitorThreadOnlyWhenMatching) {
  const HidDeviceId before = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  const HidDeviceId foreignBefore = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0118)));
  startMonitor();
  auto events = waitEvents(1);
  const HidDeviceId after = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1477, 0x1223, 0xFF01)));
  // Matching needs all four keys: the usage differs here.
  const HidDeviceId wrongUsage = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117, 0xFF00, 2)));
  settle();
  events = sink_.events();

  ASSERT_EQ(events.size(), 3u);  // before, after, the settle marker
  EXPECT_EQ(events[0].kind, 'A');
  EXPECT_EQ(events[0].id, before);
  EXPECT_EQ(events[0].hidInfo.vendorId, 0x1CBE);
  EXPECT_EQ(events[0].hidInfo.productId, 0x0117);
  EXPECT_EQ(events[1].id, after);
  EXPECT_EQ(events[1].hidInfo.usagePage, 0xFF01);
  for (const RecordedEvent& e : events) EXPECT_EQ(e.thread, monitorId_);
  EXPECT_NE(monitorId_, std::this_thread::get_id());
  EXPECT_NE(before, 0u);
  EXPECT_NE(before, after);

  // A device never reported can be neither opened nor written.
  EXPECT_EQ(backend_.open(foreignBefore), -ENODEV);
  EXPECT_EQ(backend_.open(wrongUsage), -ENODEV);
  const std::uint8_t byte = 1;
  EXPECT_EQ(backend_.writeOutputReport(foreignBefore, 1, &byte, 1), -EBADF);
  // Removing it produces no event.
  EXPECT_TRUE(backend_.remove(foreignBefore));
  settle();
  for (const RecordedEvent& e : sink_.events()) EXPECT_NE(e.id, foreignBefore);
}

// The opener reads the reports from the device's input descriptor, in order,
// one report per read; the monitor thread never sees them.
TEST_F(VirtualHidTest, InputReportsReachTheOpenersDescriptorInOrderOnlyWhileOpen) {
  const HidDeviceId id = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  startMonitor();
  waitEvents(1);

  EXPECT_EQ(backend_.inputDescriptor(id), -1) << "not open";
  EXPECT_FALSE(backend_.sendInput(id, Bytes{0x99})) << "a device nobody opened delivers nothing";
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_TRUE(backend_.isOpen(id));
  Input input(backend_.inputDescriptor(id));
  ASSERT_GE(input.fd(), 0);
  std::vector<Bytes> sent;
  for (int i = 0; i < 50; ++i) {
    Bytes report(32, 0);
    report[0] = static_cast<std::uint8_t>(i);
    report[31] = static_cast<std::uint8_t>(0xFF - i);
    sent.push_back(report);
    ASSERT_TRUE(backend_.sendInput(id, report));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(input.next(), sent[i]) << "report " << i;
  EXPECT_TRUE(input.empty());

  // Sent before the close: still read, then the descriptor ends.
  ASSERT_TRUE(backend_.sendInput(id, Bytes{0x41}));
  backend_.close(id);
  EXPECT_FALSE(backend_.isOpen(id));
  EXPECT_FALSE(backend_.sendInput(id, Bytes{0x42}));
  EXPECT_EQ(input.next(), Bytes{0x41});
  EXPECT_EQ(input.next(), Bytes{});
  // Empty and oversized reports are refused.
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_FALSE(backend_.sendInput(id, Bytes{}));
  EXPECT_FALSE(backend_.sendInput(id, Bytes(kVirtualHidMaxReport + 1, 0)));
  settle();
  for (const RecordedEvent& e : sink_.events()) EXPECT_NE(e.kind, 'I') << "the monitor carried a report";
}

// Answers every output report at once with one input report of its own.
class AnsweringDevice : public SimulatedHidDevice {
 public:
  explicit AnsweringDevice(HidDeviceInfo info) : info_(std::move(info)) {}
  HidDeviceInfo info() const override { return info_; }
  void onAttached(HidDeviceId id) override { id_ = id; }
  int onOutputReport(std::uint8_t, const std::vector<std::uint8_t>& report) override {
    Bytes answer = report;
    answer[0] ^= 0xFF;
    backend->sendInput(id_, answer);
    return 0;
  }
  VirtualHidBackend* backend = nullptr;

 private:
  HidDeviceInfo info_;
  HidDeviceId id_ = 0;
};

// A board's answer to a write is with the host when the write returns: in
// the input descriptor, with no thread between.
TEST(VirtualHidAnswers, AnAnswerIsInTheInputDescriptorWhenTheWriteReturns) {
  VirtualHidBackend backend;
  HidEventRecorder sink;
  auto device = std::make_shared<AnsweringDevice>(makeInfo(0x1CBE, 0x0117));
  device->backend = &backend;
  const HidDeviceId id = backend.attach(device);
  tessaly::test::EndingThread monitor("the backend's monitor", [&] { backend.stop(); });
  monitor.start([&] { backend.run(kRules, sink); });
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  ASSERT_EQ(backend.open(id), 0);
  Input input(backend.inputDescriptor(id));
  for (std::uint8_t i = 0; i < 3; ++i) {
    const std::uint8_t request = i;
    ASSERT_EQ(backend.writeOutputReport(id, 0, &request, 1), 0);
    ASSERT_FALSE(input.empty()) << "answer " << int(i) << " not there when the write returned";
    EXPECT_EQ(input.next(), Bytes{static_cast<std::uint8_t>(0xFF ^ i)});
  }
  backend.stop();
  monitor.join();
}

// Like a hidraw node opened again: the reports of an earlier open are read
// only from that open's descriptor, which then ends.
TEST(VirtualHidReopen, ReportsOfAnEarlierOpenAreNotDeliveredToTheNextOne) {
  VirtualHidBackend backend;
  HidEventRecorder sink;
  const HidDeviceId id = backend.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  tessaly::test::EndingThread monitor("the backend's monitor", [&] { backend.stop(); });
  monitor.start([&] { backend.run(kRules, sink); });
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  ASSERT_EQ(backend.open(id), 0);
  Input first(backend.inputDescriptor(id));
  ASSERT_TRUE(backend.sendInput(id, Bytes{0x01}));
  ASSERT_TRUE(backend.sendInput(id, Bytes{0x02}));
  backend.close(id);
  ASSERT_EQ(backend.open(id), 0);
  Input second(backend.inputDescriptor(id));
  ASSERT_TRUE(backend.sendInput(id, Bytes{0x03}));
  EXPECT_EQ(second.next(), Bytes{0x03});
  EXPECT_TRUE(second.empty()) << "a report of the earlier open came to the next one";
  EXPECT_EQ(first.next(), Bytes{0x01});
  EXPECT_EQ(first.next(), Bytes{0x02});
  EXPECT_EQ(first.next(), Bytes{});
  backend.stop();
  monitor.join();
}

TEST_F(VirtualHidTest, OutputReportReachesTheDeviceOnTheWritersThread) {
  auto device = std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117));
  const HidDeviceId id = backend_.attach(device);
  startMonitor();
  waitEvents(1);

  const std::uint8_t report[4] = {0x5A, 0x01, 0x02, 0x03};
  EXPECT_EQ(backend_.writeOutputReport(id, 7, report, sizeof report), -EBADF) << "not open yet";
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_EQ(backend_.writeOutputReport(id, 7, report, sizeof report), 0);
  EXPECT_EQ(backend_.writeOutputReport(id, 8, report, 1), 0);
  EXPECT_EQ(backend_.writeOutputReport(id, 9, nullptr, 3), -EINVAL);
  std::vector<std::uint8_t> tooLong(kVirtualHidMaxReport + 1, 0);
  EXPECT_EQ(backend_.writeOutputReport(id, 9, tooLong.data(), tooLong.size()), -EINVAL);

  std::lock_guard<std::mutex> lock(device->mutex);
  ASSERT_EQ(device->reports.size(), 2u);
  EXPECT_EQ(device->reports[0].first, 7);
  EXPECT_EQ(device->reports[0].second, Bytes({0x5A, 0x01, 0x02, 0x03}));
  EXPECT_EQ(device->reports[1].first, 8);
  EXPECT_EQ(device->reports[1].second, Bytes({0x5A}));
  EXPECT_EQ(device->threads[0], std::this_thread::get_id());
}

TEST_F(VirtualHidTest, DeviceErrorIsReturnedToTheWriter) {
  const HidDeviceId id = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117), -EPIPE));
  startMonitor();
  waitEvents(1);
  ASSERT_EQ(backend_.open(id), 0);
  const std::uint8_t byte = 0;
  EXPECT_EQ(backend_.writeOutputReport(id, 1, &byte, 1), -EPIPE);
}

TEST_F(VirtualHidTest, RemovalIsReportedAndEndsWritesAndInputs) {
  auto device = std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117));
  const HidDeviceId id = backend_.attach(device);
  startMonitor();
  waitEvents(1);
  ASSERT_EQ(backend_.open(id), 0);
  Input input(backend_.inputDescriptor(id));
  ASSERT_TRUE(backend_.sendInput(id, Bytes{1, 2}));
  ASSERT_TRUE(backend_.remove(id));
  const auto events = waitEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, 'R');
  EXPECT_EQ(events[1].id, id);
  EXPECT_EQ(events[1].thread, monitorId_);
  // A report sent before the unplug is still read, then the descriptor ends.
  EXPECT_EQ(input.next(), (Bytes{1, 2}));
  EXPECT_EQ(input.next(), Bytes{});

  const std::uint8_t byte = 0;
  EXPECT_EQ(backend_.writeOutputReport(id, 1, &byte, 1), -ENODEV);
  EXPECT_FALSE(backend_.sendInput(id, Bytes{3}));
  EXPECT_EQ(backend_.open(id), -ENODEV);
  EXPECT_FALSE(backend_.remove(id));
  EXPECT_EQ(backend_.deviceCount(), 0u);
  std::lock_guard<std::mutex> lock(device->mutex);
  EXPECT_TRUE(device->reports.empty());

  // A new device never gets the old id.
  const HidDeviceId next = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  EXPECT_NE(next, id);
}

TEST_F(VirtualHidTest, AttachAndRemovalBeforeTheMonitorTakesThemReportNothing) {
  // Queued while the monitor thread is busy in a callback: the attach and the
  // removal of the same device cancel out, the sink never hears of it.
  std::mutex gateMutex;
  std::condition_variable gate;
  bool release = false;
  bool blocked = false;
  sink_.setHook([&](const RecordedEvent& e) {
    if (e.kind != 'A' || blocked) return;
    std::unique_lock<std::mutex> lock(gateMutex);
    blocked = true;
    gate.notify_all();
    gate.wait(lock, [&] { return release; });
  });
  backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  startMonitor();
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return blocked; }));
  }
  const HidDeviceId brief = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  ASSERT_TRUE(backend_.remove(brief));
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    release = true;
  }
  gate.notify_all();
  settle();
  for (const RecordedEvent& e : sink_.events()) EXPECT_NE(e.id, brief);
  stopMonitor();  // the hook uses this test's locals
}

// A device whose reports nobody reads fills its descriptor up to a bound;
// sends are then refused, never blocked, until the reader takes some.
TEST_F(VirtualHidTest, FloodOfAnUnreadDescriptorIsBoundedNotBlocking) {
  const HidDeviceId id = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  startMonitor();
  waitEvents(1);
  ASSERT_EQ(backend_.open(id), 0);
  Input input(backend_.inputDescriptor(id));
  const Bytes report(64, 0x5A);
  std::size_t accepted = 0;
  while (accepted < 1000000 && backend_.sendInput(id, report)) ++accepted;
  EXPECT_GT(accepted, 100u);
  EXPECT_LT(accepted, 1000000u) << "unbounded";
  EXPECT_FALSE(backend_.sendInput(id, report));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(input.next(), report);
  EXPECT_TRUE(backend_.sendInput(id, report)) << "room again once read";
}

TEST_F(VirtualHidTest, SinkMayOpenAndWriteFromItsCallbacks) {
  // The layer opens a device from its attach callback and writes at once: the
  // backend must not hold its lock while calling the sink or the device.
  class Responder : public SimulatedHidDevice {
   public:
    explicit Responder(VirtualHidBackend& backend) : backend_(backend) {}
    HidDeviceInfo info() const override { return makeInfo(0x1CBE, 0x0117); }
    void onAttached(HidDeviceId id) override { id_ = id; }
    int onOutputReport(std::uint8_t reportId, const std::vector<std::uint8_t>& report) override {
      Bytes reply = report;
      reply.insert(reply.begin(), reportId);
      return backend_.sendInput(id_, reply) ? 0 : -EIO;
    }

   private:
    VirtualHidBackend& backend_;
    std::atomic<HidDeviceId> id_{0};
  };
  std::atomic<int> writeResult{1};
  std::atomic<int> inputFd{-1};
  sink_.setHook([&](const RecordedEvent& e) {
    if (e.kind != 'A' || inputFd.load() >= 0) return;  // the responder, not the marker of settle()
    EXPECT_EQ(backend_.open(e.id), 0);
    inputFd = backend_.inputDescriptor(e.id);
    const std::uint8_t request[2] = {0xA1, 0xA2};
    writeResult = backend_.writeOutputReport(e.id, 3, request, sizeof request);
  });
  startMonitor();
  backend_.attach(std::make_shared<Responder>(backend_));
  waitEvents(1);
  settle();
  stopMonitor();  // the hook uses this test's locals
  EXPECT_EQ(writeResult.load(), 0);
  Input input(inputFd.load());
  ASSERT_GE(input.fd(), 0);
  EXPECT_EQ(input.next(), Bytes({3, 0xA1, 0xA2}));
}

TEST_F(VirtualHidTest, StopEndsRunAndARestartReportsThePresentDevicesAgain) {
  const HidDeviceId id = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  startMonitor();
  waitEvents(1);
  stopMonitor();  // joins: run() returned
  startMonitor();
  const auto events = waitEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, 'A');
  EXPECT_EQ(events[1].id, id);
}

TEST(VirtualHidFirmware, FirmwareRunsInProcess) {
  // A firmware written once: answers every output report with an input
  // report made of the report id and the bytes reversed.
  class EchoFirmware : public tessaly::sim::HidFirmware {
   public:
    HidDeviceInfo info() const override { return makeInfo(0x1CBE, 0x0117); }
    void onOutputReport(std::uint8_t reportId, const Bytes& report) override {
      Bytes reply(report.rbegin(), report.rend());
      reply.insert(reply.begin(), reportId);
      sendInput(reply);
    }
  };
  HidEventRecorder sink;
  VirtualHidBackend backend;
  tessaly::sim::HidMonitorThread monitor(backend, kRules, sink);
  auto firmware = std::make_shared<EchoFirmware>();
  const HidDeviceId id = tessaly::sim::plugIn(backend, firmware);
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  ASSERT_EQ(backend.open(id), 0);
  Input input(backend.inputDescriptor(id));
  const std::uint8_t request[3] = {1, 2, 3};
  EXPECT_EQ(backend.writeOutputReport(id, 0x44, request, 3), 0);
  EXPECT_EQ(input.next(), Bytes({0x44, 3, 2, 1}));

  tessaly::sim::unplug(backend, id, *firmware);
  ASSERT_TRUE(sink.waitForCount(2, kWaitMs));
  EXPECT_EQ(sink.events()[1].kind, 'R');
  EXPECT_FALSE(firmware->isPlugged());
  EXPECT_FALSE(firmware->sendInput(Bytes{1}));
}

}  // namespace
