#include "Platform/VirtualHid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/SimulatedDevice.h"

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
    monitor_ = std::thread([this] { backend_.run(kRules, sink_); });
    monitorId_ = monitor_.get_id();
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
  std::thread monitor_;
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

TEST_F(VirtualHidTest, InputReportsArriveInOrderOnlyWhileOpen) {
  const HidDeviceId id = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  startMonitor();
  waitEvents(1);

  EXPECT_FALSE(backend_.sendInput(id, Bytes{0x99})) << "a device nobody opened delivers nothing";
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_TRUE(backend_.isOpen(id));
  std::vector<Bytes> sent;
  for (int i = 0; i < 50; ++i) {
    Bytes report(32, 0);
    report[0] = static_cast<std::uint8_t>(i);
    report[31] = static_cast<std::uint8_t>(0xFF - i);
    sent.push_back(report);
    ASSERT_TRUE(backend_.sendInput(id, report));
  }
  const auto events = waitEvents(1 + sent.size());
  ASSERT_EQ(events.size(), 1 + sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(events[1 + i].kind, 'I');
    EXPECT_EQ(events[1 + i].id, id);
    EXPECT_EQ(events[1 + i].data, sent[i]) << "report " << i;
    EXPECT_EQ(events[1 + i].thread, monitorId_);
  }

  backend_.close(id);
  EXPECT_FALSE(backend_.isOpen(id));
  EXPECT_FALSE(backend_.sendInput(id, Bytes{0x42}));
  // Empty and oversized reports are refused.
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_FALSE(backend_.sendInput(id, Bytes{}));
  EXPECT_FALSE(backend_.sendInput(id, Bytes(kVirtualHidMaxReport + 1, 0)));
  settle();
  EXPECT_EQ(sink_.count(), 1 + sent.size() + 1);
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

// Takes its time over each input report, as a loaded machine's monitor
// thread does; writes one report back from inside the first delivery.
class SlowSink : public HidEventRecorder {
 public:
  void hidInputReport(HidDeviceId id, const std::uint8_t* report, std::size_t length) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    HidEventRecorder::hidInputReport(id, report, length);
    if (writeBackFrom != nullptr && !wroteBack.exchange(true)) {
      const std::uint8_t again = 0x22;
      const auto start = std::chrono::steady_clock::now();
      writeBackFrom->writeOutputReport(id, 0, &again, 1);
      writeBackMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    }
  }
  VirtualHidBackend* writeBackFrom = nullptr;
  std::atomic<bool> wroteBack{false};
  std::atomic<long> writeBackMs{-1};
};

// A board's answer to a write is with the host when the write returns, however
// slow the monitor thread is; a write made on the monitor thread itself does
// not wait for the monitor.
TEST(VirtualHidAnswers, AnAnswerHasReachedTheSinkWhenTheWriteReturns) {
  VirtualHidBackend backend;
  SlowSink sink;
  auto device = std::make_shared<AnsweringDevice>(makeInfo(0x1CBE, 0x0117));
  device->backend = &backend;
  const HidDeviceId id = backend.attach(device);
  std::thread monitor([&] { backend.run(kRules, sink); });
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  ASSERT_EQ(backend.open(id), 0);
  for (std::uint8_t i = 0; i < 3; ++i) {
    const std::uint8_t request = i;
    ASSERT_EQ(backend.writeOutputReport(id, 0, &request, 1), 0);
    EXPECT_EQ(sink.count(), 2u + i) << "answer " << int(i) << " not delivered when the write returned";
  }
  sink.writeBackFrom = &backend;
  const std::uint8_t request = 0x11;
  ASSERT_EQ(backend.writeOutputReport(id, 0, &request, 1), 0);
  ASSERT_TRUE(sink.waitForCount(6, kWaitMs));  // the answer to the write made from the sink too
  EXPECT_GE(sink.writeBackMs.load(), 0);
  EXPECT_LT(sink.writeBackMs.load(), VirtualHidBackend::kAnswerWaitMs / 2);
  backend.stop();
  monitor.join();
  const auto events = sink.events();
  EXPECT_EQ(events[1].data, Bytes{0xFF});
  EXPECT_EQ(events[5].data, Bytes{0xDD});
}

// Holds the monitor thread inside the delivery of the first input report
// until released, so reports can be queued behind it at will.
class GatedSink : public HidEventRecorder {
 public:
  void hidInputReport(HidDeviceId id, const std::uint8_t* report, std::size_t length) override {
    {
      std::unique_lock<std::mutex> lock(gateMutex_);
      inside_ = true;
      entered_.notify_all();
      opened_.wait(lock, [this] { return released_; });
    }
    HidEventRecorder::hidInputReport(id, report, length);
  }
  bool waitInside() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    return entered_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return inside_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    released_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex gateMutex_;
  std::condition_variable entered_, opened_;
  bool inside_ = false, released_ = false;
};

// A report still queued when the device is closed belongs to that open: a
// reader that opens the device again right away must not receive it.
TEST(VirtualHidReopen, ReportsOfAnEarlierOpenAreNotDeliveredToTheNextOne) {
  VirtualHidBackend backend;
  GatedSink sink;
  const HidDeviceId id = backend.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  std::thread monitor([&] { backend.run(kRules, sink); });
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  ASSERT_EQ(backend.open(id), 0);
  ASSERT_TRUE(backend.sendInput(id, Bytes{0x01}));
  ASSERT_TRUE(sink.waitInside());  // the monitor holds report 1; report 2 waits behind it
  ASSERT_TRUE(backend.sendInput(id, Bytes{0x02}));
  backend.close(id);
  ASSERT_EQ(backend.open(id), 0);
  ASSERT_TRUE(backend.sendInput(id, Bytes{0x03}));
  sink.release();
  ASSERT_TRUE(sink.waitForCount(3, kWaitMs));
  backend.stop();
  monitor.join();
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].data, Bytes{0x01});
  EXPECT_EQ(events[2].data, Bytes{0x03}) << "report 2 was sent before the close";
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
  ASSERT_TRUE(backend_.sendInput(id, Bytes{1, 2}));
  ASSERT_TRUE(backend_.remove(id));
  const auto events = waitEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, 'I');
  EXPECT_EQ(events[2].kind, 'R');
  EXPECT_EQ(events[2].id, id);
  EXPECT_EQ(events[2].thread, monitorId_);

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

TEST_F(VirtualHidTest, FloodWhileTheMonitorIsBusyIsBoundedNotBlocking) {
  std::mutex gateMutex;
  std::condition_variable gate;
  bool release = false;
  bool blocked = false;
  sink_.setHook([&](const RecordedEvent& e) {
    if (e.kind != 'I' || blocked) return;
    std::unique_lock<std::mutex> lock(gateMutex);
    blocked = true;
    gate.notify_all();
    gate.wait(lock, [&] { return release; });
  });
  const HidDeviceId id = backend_.attach(std::make_shared<RecordingDevice>(makeInfo(0x1CBE, 0x0117)));
  startMonitor();
  waitEvents(1);
  ASSERT_EQ(backend_.open(id), 0);
  ASSERT_TRUE(backend_.sendInput(id, Bytes{0}));
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return blocked; }));
  }
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < VirtualHidBackend::kMaxQueuedInputs + 10; ++i) {
    if (backend_.sendInput(id, Bytes{1})) ++accepted;
  }
  EXPECT_EQ(accepted, VirtualHidBackend::kMaxQueuedInputs);
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    release = true;
  }
  gate.notify_all();
  waitEvents(2 + accepted);
  // The queue drained: reports are accepted again.
  EXPECT_TRUE(backend_.sendInput(id, Bytes{2}));
  stopMonitor();  // the hook uses this test's locals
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
  sink_.setHook([&](const RecordedEvent& e) {
    if (e.kind != 'A') return;
    EXPECT_EQ(backend_.open(e.id), 0);
    const std::uint8_t request[2] = {0xA1, 0xA2};
    writeResult = backend_.writeOutputReport(e.id, 3, request, sizeof request);
  });
  startMonitor();
  const HidDeviceId id = backend_.attach(std::make_shared<Responder>(backend_));
  const auto events = waitEvents(2);
  EXPECT_EQ(writeResult.load(), 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, 'I');
  EXPECT_EQ(events[1].id, id);
  EXPECT_EQ(events[1].data, Bytes({3, 0xA1, 0xA2}));
  stopMonitor();  // the hook uses this test's locals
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
  const std::uint8_t request[3] = {1, 2, 3};
  EXPECT_EQ(backend.writeOutputReport(id, 0x44, request, 3), 0);
  ASSERT_TRUE(sink.waitForCount(2, kWaitMs));
  EXPECT_EQ(sink.events()[1].data, Bytes({0x44, 3, 2, 1}));

  tessaly::sim::unplug(backend, id, *firmware);
  ASSERT_TRUE(sink.waitForCount(3, kWaitMs));
  EXPECT_EQ(sink.events()[2].kind, 'R');
  EXPECT_FALSE(firmware->isPlugged());
  EXPECT_FALSE(firmware->sendInput(Bytes{1}));
}

}  // namespace
