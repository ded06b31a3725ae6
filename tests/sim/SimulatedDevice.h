#pragma once
// Bases for simulated board firmwares. A firmware is written once, from the
// board's side: it receives output reports (HID) or bulk-out data (USB) and
// produces input reports or bulk-in data through sendInput / sendBulkIn. The
// same object then runs either in process, plugged into a VirtualHidBackend /
// VirtualUsbBackend, or in another process behind the bridge (BridgeServer).
//
// Threads: onOutputReport / onBulkOut run on the thread that wrote the report
// (in process) or on the bridge's reader thread, one call at a time per
// device. sendInput / sendBulkIn may be called from any thread, including
// from inside those calls.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/HidBackend.h"
#include "Platform/UsbBackend.h"
#include "Platform/VirtualHid.h"
#include "Platform/VirtualUsb.h"

namespace tessaly::sim {

using Bytes = std::vector<std::uint8_t>;

class HidFirmware {
 public:
  virtual ~HidFirmware() = default;
  // Vendor, product, usage page and usage the device presents.
  virtual platform::HidDeviceInfo info() const = 0;
  virtual void onOutputReport(std::uint8_t reportId, const Bytes& report) = 0;

  // One input report to the service; false while unplugged or when refused
  // (in process: the device is not open).
  bool sendInput(const Bytes& report);
  bool isPlugged() const;

  // Every output report the service wrote to the device, in order (in
  // process: as the backend handed it over).
  std::vector<Bytes> outputsReceived() const;

  // Used by the places a firmware is plugged into.
  using InputPort = std::function<bool(const Bytes&)>;
  void plug(InputPort port);
  void unplug();
  void recordOutput(const Bytes& report);

 private:
  mutable std::mutex mutex_;
  InputPort port_;
  std::vector<Bytes> outputs_;
};

class UsbFirmware {
 public:
  virtual ~UsbFirmware() = default;
  // Over the bridge only the vendor and product ids travel; the interface
  // shape there is the default one.
  virtual platform::SimulatedUsbDescriptor descriptor() const = 0;
  virtual void onBulkOut(std::uint8_t endpoint, const Bytes& data) = 0;

  // Queues one bulk-in packet for the service to read; false while unplugged.
  bool sendBulkIn(std::uint8_t endpoint, const Bytes& data);
  bool isPlugged() const;

  using BulkInPort = std::function<bool(std::uint8_t, const Bytes&)>;
  void plug(BulkInPort port);
  void unplug();

 private:
  mutable std::mutex mutex_;
  BulkInPort port_;
};

// In process: attaches the firmware to the backend; the device id, 0 for a
// null firmware. The backend must outlive the plugged firmware's use.
platform::HidDeviceId plugIn(platform::VirtualHidBackend& backend, std::shared_ptr<HidFirmware> firmware);
platform::UsbDeviceId plugIn(platform::VirtualUsbBackend& backend, std::shared_ptr<UsbFirmware> firmware);
// Removes the device and unplugs the firmware.
void unplug(platform::VirtualHidBackend& backend, platform::HidDeviceId id, HidFirmware& firmware);
void unplug(platform::VirtualUsbBackend& backend, platform::UsbDeviceId id, UsbFirmware& firmware);

// Event sinks that record what a backend reports, for tests to wait on.
struct RecordedEvent {
  char kind = 0;  // 'A' attached, 'I' input report, 'R' removed
  std::uint64_t id = 0;
  platform::HidDeviceInfo hidInfo;  // 'A' from a HID backend
  platform::UsbDeviceInfo usbInfo;  // 'A' from a USB backend
  Bytes data;                       // 'I'
  std::thread::id thread;           // the thread that made the call
};

class EventRecorder {
 public:
  // Waits until at least count events are recorded; false on time-out.
  bool waitForCount(std::size_t count, int timeoutMs) const;
  // Waits until the recorded events satisfy done; false on time-out.
  bool waitUntil(const std::function<bool(const std::vector<RecordedEvent>&)>& done, int timeoutMs) const;
  std::vector<RecordedEvent> events() const;
  std::size_t count() const;
  // A hook run on the backend's thread after each event is recorded.
  void setHook(std::function<void(const RecordedEvent&)> hook);

 protected:
  void record(RecordedEvent event);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> hook_;
};

class HidEventRecorder : public platform::HidEventSink, public EventRecorder {
 public:
  void hidAttached(platform::HidDeviceId id, const platform::HidDeviceInfo& info) override;
  void hidInputReport(platform::HidDeviceId id, const std::uint8_t* report, std::size_t length) override;
  void hidRemoved(platform::HidDeviceId id) override;
};

class UsbEventRecorder : public platform::UsbEventSink, public EventRecorder {
 public:
  void usbAttached(platform::UsbDeviceId id, const platform::UsbDeviceInfo& info) override;
  void usbRemoved(platform::UsbDeviceId id) override;
};

// Runs a HID backend's run() on a thread of its own, as the HID monitor
// thread; stops and joins it on destruction (also when a test fails early).
class HidMonitorThread {
 public:
  HidMonitorThread(platform::HidBackend& backend, std::vector<platform::HidMatchRule> rules,
                   platform::HidEventSink& sink);
  ~HidMonitorThread();
  HidMonitorThread(const HidMonitorThread&) = delete;
  HidMonitorThread& operator=(const HidMonitorThread&) = delete;
  std::thread::id id() const { return thread_.get_id(); }

 private:
  platform::HidBackend& backend_;
  std::thread thread_;
};

}  // namespace tessaly::sim
