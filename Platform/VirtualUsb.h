#pragma once
// The virtual USB-bulk backend: a registry of simulated devices that tests (or
// the bridge to another process) attach, feed with bulk-in data and remove.
// Attach and removal notifications arrive on a thread of the backend, only for
// devices matching the rule; bulk reads wait for queued data up to their
// time-out; bulk writes reach the device on the writer's thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/UsbBackend.h"
#include "Platform/VirtualHid.h"  // WakeupFd

namespace tessaly::platform {

// What the virtual backend matches a device on. The defaults are the shape of
// the boards' bulk interface.
struct SimulatedUsbDescriptor {
  UsbDeviceInfo info;
  std::uint8_t configuration = 1;
  std::uint8_t interfaceNumber = 0;
  std::uint8_t endpointCount = 2;
};

// A device played by a test or a simulator.
class SimulatedUsbDevice {
 public:
  virtual ~SimulatedUsbDevice() = default;
  virtual SimulatedUsbDescriptor descriptor() const = 0;
  // One bulk-out transfer, on the writer's thread, one at a time per device.
  // The byte count taken, or a negative value for a failed transfer.
  virtual int onBulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) = 0;
  // As for SimulatedHidDevice: the id, inside attach() under the backend's lock.
  virtual void onAttached(UsbDeviceId /*id*/) {}
};

class VirtualUsbBackend : public UsbBackend {
 public:
  VirtualUsbBackend();
  ~VirtualUsbBackend() override;  // stops the notification thread

  // UsbBackend. start() reports the devices present on the backend's thread,
  // then arrivals and removals in order; -EBUSY when already started.
  int start(const UsbMatchRule& rule, UsbEventSink& sink) override;
  // Ends and joins the thread (from the sink's callbacks it only asks it to end).
  void stop() override;
  // 0, or -ENODEV for a device that is gone or was never reported to the sink.
  int open(UsbDeviceId id) override;
  // Closing ends the reads waiting on the device (they return -1).
  void close(UsbDeviceId id) override;
  // One queued bulk-in packet (at most length bytes of it; the rest of a
  // longer packet stays queued for the next read), 0 when nothing came within
  // timeoutMs, -1 when the device is not open, is closed or removed meanwhile.
  int bulkRead(UsbDeviceId id, int endpoint, std::uint8_t* buffer, std::size_t length, int timeoutMs) override;
  // The device's count, or -1 when it is not open, gone, or refuses the data.
  int bulkWrite(UsbDeviceId id, int endpoint, const std::uint8_t* data, std::size_t length, int timeoutMs) override;
  // An eventfd of the device that is set while bulk-in data is queued and
  // once the device is closed or removed.
  int inputDescriptor(UsbDeviceId id) override;

  // Test and bridge side; callable from any thread.
  UsbDeviceId attach(std::shared_ptr<SimulatedUsbDevice> device);
  // Queues one bulk-in packet for endpoint; it waits, open or not, until read.
  // False for an unknown device or empty data.
  bool pushBulkIn(UsbDeviceId id, std::uint8_t endpoint, const std::uint8_t* data, std::size_t length);
  bool pushBulkIn(UsbDeviceId id, std::uint8_t endpoint, const std::vector<std::uint8_t>& data) {
    return pushBulkIn(id, endpoint, data.data(), data.size());
  }
  bool remove(UsbDeviceId id);
  bool isOpen(UsbDeviceId id) const;
  std::size_t deviceCount() const;

  // Bulk-in bytes queued per device beyond this are dropped, oldest first
  // (logged), so a device nobody reads cannot exhaust memory.
  static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

 protected:
  // As for the virtual HID backend: a descriptor the notification thread
  // polls besides its wake-up, and its handler on that thread.
  virtual int extraPollFd() { return -1; }
  virtual void onExtraPollFdReady() {}
  virtual void onThreadStarted() {}
  virtual void onThreadStopping() {}

 private:
  struct Device {
    std::shared_ptr<SimulatedUsbDevice> sim;
    SimulatedUsbDescriptor descriptor;
    bool open = false;
    bool reported = false;
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> bulkIn;
    std::size_t queuedBytes = 0;
    // The input descriptor and whether it is set; closed by the backend
    // explicitly, never by a destructor (entries are moved).
    int readyFd = -1;
    bool ready = false;
    std::shared_ptr<std::mutex> outMutex = std::make_shared<std::mutex>();
  };
  struct Event {
    bool attach;  // else removal
    UsbDeviceId id;
    UsbDeviceInfo info;
  };

  void threadBody(UsbEventSink* sink, std::vector<std::pair<UsbDeviceId, UsbDeviceInfo>> present);
  bool matches(const SimulatedUsbDescriptor& d) const;  // under mutex_
  static void setReady(Device& device, bool ready);      // under mutex_
  // Not ready, whatever the level was thought to be: a raise made after the
  // lock was given up may come after the last packet was taken (under mutex_).
  static void clearReady(Device& device);

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // data queued, device closed or removed
  std::map<UsbDeviceId, Device> devices_;
  std::deque<Event> events_;
  UsbMatchRule rule_{};
  bool running_ = false;
  UsbDeviceId nextId_ = 1;
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
  WakeupFd wakeup_;
};

}  // namespace tessaly::platform
