/*
 * Drives the virtual USB backend from both ends, with the test acting as host and as board. Attach
 * and removal events go through the backend's own thread to a recorder, so a test waits for the
 * recorder's count before it relies on a device having been reported. Host writes run the device's
 * handler directly on the writer's thread, while bytes for the host are queued by endpoint until a
 * bulk read takes them. A device must match the rule given to start() and then be opened before
 * transfers work.
 */
#include "Platform/VirtualUsb.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "sim/SimulatedDevice.h"

using namespace tessaly::platform;
using tessaly::sim::Bytes;
using tessaly::sim::RecordedEvent;
using tessaly::sim::UsbEventRecorder;

namespace {

constexpr int kWaitMs = 5000;  // only reached when a test fails
// A board with these ids but three endpoints, or with product id 0x0003, is not reported under
// this rule.
const UsbMatchRule kRule = {0x04D8, 0x0002, 1, 0, 2};

// The defaults give a board that kRule matches; changing either argument makes one that it does
// not.
SimulatedUsbDescriptor board(std::uint8_t endpoints = 2, std::uint16_t pid = 0x0002) {
  SimulatedUsbDescriptor d;
  d.info.vendorId = 0x04D8;
  d.info.productId = pid;
  d.info.path = "sim";
  d.endpointCount = endpoints;
  return d;
}

// Keeps each bulk write with the thread it came on. Tests hold the public mutex while they look at
// the vectors.
class RecordingDevice : public SimulatedUsbDevice {
 public:
  explicit RecordingDevice(SimulatedUsbDescriptor d = board()) : descriptor_(std::move(d)) {}
  SimulatedUsbDescriptor descriptor() const override { return descriptor_; }
  int onBulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) override {
    std::lock_guard<std::mutex> lock(mutex);
    writes.emplace_back(endpoint, data);
    threads.push_back(std::this_thread::get_id());
    // Accepting the full length is what makes bulkWrite return 4 for a 4-byte command.
    return static_cast<int>(data.size());
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint8_t, Bytes>> writes;
  std::vector<std::thread::id> threads;

 private:
  SimulatedUsbDescriptor descriptor_;
};

class VirtualUsbTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void start() { ASSERT_EQ(backend_.start(kRule, sink_), 0); }
  // Needs a started backend, otherwise no event arrives and the wait runs out. The count is taken
  // before the attach so that this device's own event ends the wait.
  UsbDeviceId attachOpen(std::shared_ptr<RecordingDevice> device = std::make_shared<RecordingDevice>()) {
    const std::size_t before = sink_.count();
    const UsbDeviceId id = backend_.attach(device);
    EXPECT_TRUE(sink_.waitForCount(before + 1, kWaitMs));
    EXPECT_EQ(backend_.open(id), 0);
    return id;
  }
  // Trims the buffer to the bytes received. A timeout (0) and a failure (-1) both leave it empty,
  // so only the return value tells them apart.
  int read(UsbDeviceId id, Bytes& out, std::size_t length, int timeoutMs, int endpoint = 1) {
    out.assign(length, 0);
    const int n = backend_.bulkRead(id, endpoint, out.data(), out.size(), timeoutMs);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
  }

  // Members are destroyed in reverse order, so it has to stay declared before backend_.
  UsbEventRecorder sink_;  // outlives the backend's thread
  VirtualUsbBackend backend_;
};

TEST_F(VirtualUsbTest, NotificationsComeOnTheBackendThreadForMatchingInterfacesOnly) {
  const UsbDeviceId present = backend_.attach(std::make_shared<RecordingDevice>());
  const UsbDeviceId threeEndpoints = backend_.attach(std::make_shared<RecordingDevice>(board(3)));
  start();
  const UsbDeviceId later = backend_.attach(std::make_shared<RecordingDevice>());
  const UsbDeviceId otherProduct = backend_.attach(std::make_shared<RecordingDevice>(board(2, 0x0003)));
  // Both attaches must be recorded before the removal, so that the order checked below is fixed.
  ASSERT_TRUE(sink_.waitForCount(2, kWaitMs));
  ASSERT_TRUE(backend_.remove(later));
  ASSERT_TRUE(backend_.remove(threeEndpoints));
  // Attached last, so a wrongly reported event for threeEndpoints or otherProduct would show up
  // among the first four and break the checks.
  const UsbDeviceId marker = backend_.attach(std::make_shared<RecordingDevice>());
  // present, later, later's removal, marker
  ASSERT_TRUE(sink_.waitForCount(4, kWaitMs));
  const auto events = sink_.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, 'A');
  EXPECT_EQ(events[0].id, present);
  EXPECT_EQ(events[0].usbInfo.vendorId, 0x04D8);
  EXPECT_EQ(events[1].id, later);
  EXPECT_EQ(events[2].kind, 'R');
  EXPECT_EQ(events[2].id, later);
  EXPECT_EQ(events[3].id, marker);
  for (const RecordedEvent& e : events) {
    EXPECT_NE(e.thread, std::this_thread::get_id());
    EXPECT_EQ(e.thread, events[0].thread);
  }
  EXPECT_EQ(backend_.open(otherProduct), -ENODEV);
  EXPECT_EQ(backend_.start(kRule, sink_), -EBUSY);
}

TEST_F(VirtualUsbTest, BulkWriteReachesTheDevice) {
  start();
  auto device = std::make_shared<RecordingDevice>();
  const UsbDeviceId id = backend_.attach(device);
  ASSERT_TRUE(sink_.waitForCount(1, kWaitMs));
  const std::uint8_t command[4] = {0x16, 0xFF, 0xFF, 0x14};
  EXPECT_EQ(backend_.bulkWrite(id, 2, command, 4, 100), -1) << "not open";
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_EQ(backend_.bulkWrite(id, 2, command, 4, 100), 4);
  // 300 does not fit the 8-bit endpoint the device receives; cut down it would be 44. The single
  // recorded write below shows that neither refused call reached the device.
  EXPECT_EQ(backend_.bulkWrite(id, 300, command, 4, 100), -1);
  std::lock_guard<std::mutex> lock(device->mutex);
  ASSERT_EQ(device->writes.size(), 1u);
  EXPECT_EQ(device->writes[0].first, 2);
  EXPECT_EQ(device->writes[0].second, Bytes({0x16, 0xFF, 0xFF, 0x14}));
  EXPECT_EQ(device->threads[0], std::this_thread::get_id());
}

TEST_F(VirtualUsbTest, BulkReadReturnsQueuedPacketsInOrderPerEndpoint) {
  start();
  const UsbDeviceId id = attachOpen();
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, Bytes{0xFF, 0x96, 0x20}));
  // Pushed between two packets for endpoint 1, yet it must neither disturb their order nor be
  // returned by their reads.
  ASSERT_TRUE(backend_.pushBulkIn(id, 3, Bytes{0x33}));
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(backend_.pushBulkIn(id, 1, Bytes{})) << "an empty packet is refused";

  Bytes got;
  // The 64-byte buffer has room for both packets, but a read returns one packet at most.
  EXPECT_EQ(read(id, got, 64, 1000), 3);
  EXPECT_EQ(got, Bytes({0xFF, 0x96, 0x20}));
  // A packet longer than the buffer comes over several reads, nothing lost.
  EXPECT_EQ(read(id, got, 8, 1000), 8);
  EXPECT_EQ(got, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(read(id, got, 8, 1000), 2);
  EXPECT_EQ(got, Bytes({9, 10}));
  EXPECT_EQ(read(id, got, 8, 1000, 3), 1);
  EXPECT_EQ(got, Bytes({0x33}));
}

TEST_F(VirtualUsbTest, ReadWaitsForDataAndTimesOutWithZero) {
  start();
  const UsbDeviceId id = attachOpen();
  Bytes got;
  EXPECT_EQ(read(id, got, 8, 20), 0);
  EXPECT_EQ(read(id, got, 8, 0), 0);

  // Data pushed while the read waits ends the wait.
  auto pending = std::async(std::launch::async, [&] {
    Bytes data;
    const int n = read(id, data, 8, kWaitMs);
    return std::make_pair(n, data);
  });
  // The push may come before the read has begun to wait; the result is the same.
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, Bytes{0xAB}));
  const auto [n, data] = pending.get();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(data, Bytes({0xAB}));
}

// The input descriptor polls as readable exactly while data waits, and once
// the device is closed or removed, so its reader sleeps in poll() otherwise.
TEST_F(VirtualUsbTest, TheInputDescriptorIsSetWhileDataWaitsAndAtTheEnd) {
  start();
  const UsbDeviceId id = attachOpen();
  // Fetched once and polled across the close and reopen below. The test closes it itself at the
  // end.
  const int fd = backend_.inputDescriptor(id);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(backend_.inputDescriptor(99), -1);
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout samples the state without waiting.
    return poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, Bytes{1, 2}));
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, Bytes{3}));
  EXPECT_TRUE(readable());
  Bytes got;
  EXPECT_EQ(read(id, got, 8, 10), 2);
  EXPECT_TRUE(readable()) << "a packet still waits";
  EXPECT_EQ(read(id, got, 8, 10), 1);
  EXPECT_FALSE(readable());
  backend_.close(id);
  EXPECT_TRUE(readable()) << "a reader asleep on it would not see the close";
  // Opening again clears the end signal that the close left set.
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_FALSE(readable());
  ASSERT_TRUE(backend_.remove(id));
  EXPECT_TRUE(readable()) << "a reader asleep on it would not see the removal";
  ::close(fd);
}

TEST_F(VirtualUsbTest, RemovalEndsAWaitingReadWithMinusOne) {
  start();
  const UsbDeviceId id = attachOpen();
  std::promise<void> reading;
  auto pending = std::async(std::launch::async, [&] {
    // Signals just before the read, so the removal may still come first; the read must return -1
    // in that case too.
    reading.set_value();
    Bytes data;
    // Far longer than kWaitMs, so the read's own timeout cannot be what ends it in time.
    return read(id, data, 8, 30000);
  });
  reading.get_future().wait();
  ASSERT_TRUE(backend_.remove(id));
  // If this fails, leaving the test still waits for the read, because a future from std::async
  // blocks in its destructor.
  ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(pending.get(), -1);
  ASSERT_TRUE(sink_.waitForCount(2, kWaitMs));
  EXPECT_EQ(sink_.events()[1].kind, 'R');

  Bytes got;
  EXPECT_EQ(read(id, got, 8, 10), -1);
  const std::uint8_t byte = 0;
  EXPECT_EQ(backend_.bulkWrite(id, 2, &byte, 1, 10), -1);
  EXPECT_FALSE(backend_.pushBulkIn(id, 1, Bytes{1}));
  EXPECT_EQ(backend_.open(id), -ENODEV);
}

TEST_F(VirtualUsbTest, CloseEndsAWaitingReadAndReadsOfAClosedDeviceFail) {
  start();
  const UsbDeviceId id = attachOpen();
  auto pending = std::async(std::launch::async, [&] {
    Bytes data;
    return read(id, data, 8, 30000);
  });
  // Whether the read already waits or not, after close it must end with -1.
  backend_.close(id);
  ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(pending.get(), -1);
  // Data that came while closed waits for the next open.
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, Bytes{7}));
  Bytes got;
  // The queued byte does not help: a closed device fails the read at once, and the byte stays for
  // the read after open.
  EXPECT_EQ(read(id, got, 8, 10), -1);
  ASSERT_EQ(backend_.open(id), 0);
  EXPECT_EQ(read(id, got, 8, 1000), 1);
}

TEST_F(VirtualUsbTest, QueueOfAnUnreadDeviceIsBounded) {
  start();
  const UsbDeviceId id = attachOpen();
  const Bytes chunk(64 * 1024, 0x11);
  // Rounded down, so these chunks fit and one more exceeds the limit even if the limit is no
  // multiple of 64 KiB.
  std::size_t pushes = VirtualUsbBackend::kMaxQueuedBytes / chunk.size();
  for (std::size_t i = 0; i < pushes; ++i) ASSERT_TRUE(backend_.pushBulkIn(id, 1, chunk));
  Bytes newest(chunk.size(), 0x22);
  ASSERT_TRUE(backend_.pushBulkIn(id, 1, newest));  // the oldest packet makes room
  Bytes got;
  std::size_t packets = 0;
  Bytes last;
  // With a zero timeout the read returns 0 once the queue is empty, which ends the loop.
  while (read(id, got, chunk.size(), 0) > 0) {
    ++packets;
    last = got;
  }
  // One packet was dropped and one added, so the count is unchanged.
  EXPECT_EQ(packets, pushes);
  EXPECT_EQ(last, newest);
}

TEST_F(VirtualUsbTest, StopJoinsAndARestartReportsThePresentDevices) {
  start();
  const UsbDeviceId id = attachOpen();
  backend_.stop();
  // Counted after stop() has joined the thread, so a further event can only come from the restart.
  const std::size_t before = sink_.count();
  start();
  ASSERT_TRUE(sink_.waitForCount(before + 1, kWaitMs));
  EXPECT_EQ(sink_.events().back().id, id);
}

TEST(VirtualUsbFirmware, FirmwareRunsInProcess) {
  // Answers a 4-byte command on endpoint 2 with an 8-byte reply on endpoint 1.
  class CommandFirmware : public tessaly::sim::UsbFirmware {
   public:
    SimulatedUsbDescriptor descriptor() const override { return board(); }
    void onBulkOut(std::uint8_t endpoint, const Bytes& data) override {
      // For the command below, 0x16 | 0x80 gives the 0x96 expected in the second reply byte.
      if (endpoint == 2 && data.size() == 4) sendBulkIn(1, Bytes{0xFF, static_cast<std::uint8_t>(data[0] | 0x80), 0x20, 0, 0, 0, 0, 0});
    }
  };
  UsbEventRecorder sink;
  VirtualUsbBackend backend;
  ASSERT_EQ(backend.start(kRule, sink), 0);
  auto firmware = std::make_shared<CommandFirmware>();
  const UsbDeviceId id = tessaly::sim::plugIn(backend, firmware);
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  ASSERT_EQ(backend.open(id), 0);
  const std::uint8_t start[4] = {0x16, 0xFF, 0xFF, 0x14};
  ASSERT_EQ(backend.bulkWrite(id, 2, start, 4, 100), 4);
  std::uint8_t reply[8] = {};
  ASSERT_EQ(backend.bulkRead(id, 1, reply, 8, 1000), 8);
  EXPECT_EQ(reply[0], 0xFF);
  EXPECT_EQ(reply[1], 0x96);
  EXPECT_EQ(reply[2], 0x20);
  tessaly::sim::unplug(backend, id, *firmware);
  ASSERT_TRUE(sink.waitForCount(2, kWaitMs));
  // Once unplugged, the firmware has no host to send to, and the send reports false.
  EXPECT_FALSE(firmware->sendBulkIn(1, Bytes{1}));
}

}  // namespace
