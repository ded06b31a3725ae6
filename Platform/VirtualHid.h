#pragma once
// The virtual HID backend: a registry of simulated devices that tests (or the
// bridge to another process) attach, feed with input reports and remove. It
// behaves towards the layer above like the Linux backend: attach and removal
// events arrive on the HID monitor thread (the thread inside run()), only for
// devices matching a rule; an opened device's input reports go into its input
// descriptor (a sequenced-packet socket pair: one report per read, as from a
// hidraw node), which the opener reads on its own thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/HidBackend.h"

namespace tessaly::platform {

// Wakes a poll() loop from other threads: an eventfd that reads as ready
// while a wake-up is pending.
class WakeupFd {
 public:
  WakeupFd();
  ~WakeupFd();
  WakeupFd(const WakeupFd&) = delete;
  WakeupFd& operator=(const WakeupFd&) = delete;

  int fd() const { return fd_; }
  void signal();
  // Clears pending wake-ups (called by the loop before it looks at its queue).
  void drain();
  // Waits until a wake-up is signalled or extraFd (when >= 0) is readable,
  // clearing the wake-up. Without an eventfd it polls every 50 ms. Returns
  // false when poll fails (errno set); extraReady tells whether extraFd woke it.
  bool wait(int extraFd, bool& extraReady);

 private:
  int fd_;
};

// Largest input or output report the virtual devices carry (the hidraw limit).
constexpr std::size_t kVirtualHidMaxReport = 4096;

// A device played by a test or a simulator. The backend calls it from the
// thread that writes the output report, never from two threads at once for
// the same device.
class SimulatedHidDevice {
 public:
  virtual ~SimulatedHidDevice() = default;
  // Vendor, product, usage page and usage used for matching; path as a name.
  virtual HidDeviceInfo info() const = 0;
  // One output report. 0 when the device took it, else an error code that
  // writeOutputReport returns to the layer.
  virtual int onOutputReport(std::uint8_t reportId, const std::vector<std::uint8_t>& report) = 0;
  // Called on the opener's thread when an open has made the device's input
  // descriptor: inputWrite is its write end (a report per send), valid during
  // the call (a device that keeps it makes a copy). The backend's lock is not
  // held.
  virtual void onOpened(int /*inputWrite*/) {}
  // Tells the device its id before any event of it can reach the sink (so a
  // reply to the first output report can name it). Called inside attach()
  // with the backend's lock held: store the id, call nothing of the backend.
  virtual void onAttached(HidDeviceId /*id*/) {}
};

class VirtualHidBackend : public HidBackend {
 public:
  VirtualHidBackend();
  ~VirtualHidBackend() override;  // stops run() and waits a little for it to return

  // HidBackend. run() reports the devices present at its start, then
  // attaches, input reports and removals in the order they happened.
  void run(const std::vector<HidMatchRule>& rules, HidEventSink& sink) override;
  void stop() override;
  // open: 0, or -ENODEV for a device that is gone or was never reported to
  // the sink (not matching, or run() has not seen it yet), or -EMFILE when no
  // descriptor could be made. Every open makes a new input descriptor: the
  // reports of an earlier open are not read any more.
  int open(HidDeviceId id) override;
  // Closing, and the device's removal, end its input descriptor: what was
  // sent before is still read, then it reads as ended.
  void close(HidDeviceId id) override;
  int inputDescriptor(HidDeviceId id) override;
  // 0, -ENODEV (no such device), -EBADF (not open), -EINVAL (no data or more
  // than kVirtualHidMaxReport bytes), or the device's own error code. The
  // report reaches the device on the calling thread; what the device sends
  // while it takes the report (its answer) is in the input descriptor when
  // this returns, as a board on a bus answers within the host's pause.
  int writeOutputReport(HidDeviceId id, std::uint8_t reportId, const std::uint8_t* data,
                        std::size_t length) override;

  // Test and bridge side; callable from any thread.
  // Attaches a device; its id (0 for a null device).
  HidDeviceId attach(std::shared_ptr<SimulatedHidDevice> device);
  // Puts one input report into the open device's input descriptor. False
  // when the device is gone, not open, the report is empty or too long, or
  // the descriptor holds as much unread input as it can (then nothing is
  // delivered; logged).
  bool sendInput(HidDeviceId id, const std::uint8_t* report, std::size_t length);
  bool sendInput(HidDeviceId id, const std::vector<std::uint8_t>& report) {
    return sendInput(id, report.data(), report.size());
  }
  // Unplugs a device: writes fail at once, the sink hears hidRemoved (when it
  // heard of the device). False for an unknown id.
  bool remove(HidDeviceId id);
  bool isOpen(HidDeviceId id) const;
  std::size_t deviceCount() const;

  // Unread input a device's descriptor is asked to hold (the kernel may
  // allow less): a flooding simulator cannot exhaust memory.
  static constexpr int kInputBufferBytes = 4 << 20;

 protected:
  // A descriptor that run() polls besides its wake-up, or -1; and the handler
  // called on the monitor thread when it is readable or hung up. The bridge
  // reads its socket through these.
  virtual int extraPollFd() { return -1; }
  virtual void onExtraPollFdReady() {}
  // Called on the monitor thread when run() starts and before it returns.
  virtual void onRunStarted() {}
  virtual void onRunStopping() {}
  // Asks run() to return and waits (bounded) until it has; destructors of
  // derived backends call it first, while their hooks still exist.
  void stopAndWait();

 private:
  struct Device {
    std::shared_ptr<SimulatedHidDevice> sim;
    HidDeviceInfo info;
    bool open = false;
    bool reported = false;  // the sink has heard hidAttached
    // The input descriptor's two ends while open (the backend writes, the
    // opener reads a copy of the other); closed by endInput, never by a
    // destructor (entries are moved).
    int inputWrite = -1;
    int inputRead = -1;
    std::shared_ptr<std::mutex> outputMutex = std::make_shared<std::mutex>();
  };
  enum class EventType { Attach, Removal };
  struct Event {
    EventType type;
    HidDeviceId id;
    HidDeviceInfo info;
  };

  bool matches(const HidDeviceInfo& info) const;  // against rules_, under mutex_
  bool queueEvent(Event event);                   // under mutex_; false when not queued
  static void endInput(Device& device);           // under mutex_
  // open() under mutex_: the device and a copy of its input's write end for onOpened.
  int openLocked(HidDeviceId id, std::shared_ptr<SimulatedHidDevice>& sim, int& inputWrite);

  mutable std::mutex mutex_;
  std::map<HidDeviceId, Device> devices_;
  std::deque<Event> events_;
  std::vector<HidMatchRule> rules_;
  bool running_ = false;
  std::condition_variable runEnded_;
  HidDeviceId nextId_ = 1;
  std::atomic<bool> stopRequested_{false};
  WakeupFd wakeup_;
};

}  // namespace tessaly::platform
