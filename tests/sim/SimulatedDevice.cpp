/*
 * Connects firmwares written from the board's side to the virtual HID and USB backends, and
 * records what a backend reports. plugIn wraps a firmware in a device that passes the backend's
 * output to it, and gives the firmware a port through which its input goes back under the device's
 * id; unplug undoes both. The recorders turn sink calls into events that a test can wait for.
 * Firmwares and recorders guard their state with a mutex, but call ports and hooks only after
 * releasing it.
 */
#include "sim/SimulatedDevice.h"

#include <atomic>
#include <chrono>

namespace tessaly::sim {

bool HidFirmware::sendInput(const Bytes& report) {
  InputPort port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The port is copied and called outside the lock, as the call may lead back to this firmware
    // and mutex_ is not recursive. A send that took its copy before unplug() can therefore still
    // go out after it.
    port = port_;
  }
  return port ? port(report) : false;
}

bool HidFirmware::isPlugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(port_);
}

void HidFirmware::plug(InputPort port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = std::move(port);
}

void HidFirmware::unplug() { plug(nullptr); }

void HidFirmware::recordOutput(const Bytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputs_.push_back(report);
}

std::vector<Bytes> HidFirmware::outputsReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputs_;
}

bool UsbFirmware::sendBulkIn(std::uint8_t endpoint, const Bytes& data) {
  BulkInPort port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied for the same reason as in HidFirmware::sendInput.
    port = port_;
  }
  return port ? port(endpoint, data) : false;
}

bool UsbFirmware::isPlugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(port_);
}

void UsbFirmware::plug(BulkInPort port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = std::move(port);
}

void UsbFirmware::unplug() { plug(nullptr); }

namespace {

// The in-process device standing for a firmware.
class FirmwareHidDevice : public platform::SimulatedHidDevice {
 public:
  explicit FirmwareHidDevice(std::shared_ptr<HidFirmware> firmware) : firmware_(std::move(firmware)) {}
  platform::HidDeviceInfo info() const override { return firmware_->info(); }
  int onOutputReport(std::uint8_t reportId, const std::vector<std::uint8_t>& report) override {
    // Recorded before the firmware handles it, so a test that has seen the answer finds the
    // request in outputsReceived() too.
    firmware_->recordOutput(report);
    firmware_->onOutputReport(reportId, report);
    return 0;
  }
  void onAttached(platform::HidDeviceId id) override { id_.store(id); }
  platform::HidDeviceId id() const { return id_.load(); }

 private:
  std::shared_ptr<HidFirmware> firmware_;
  std::atomic<platform::HidDeviceId> id_{0};
};

class FirmwareUsbDevice : public platform::SimulatedUsbDevice {
 public:
  explicit FirmwareUsbDevice(std::shared_ptr<UsbFirmware> firmware) : firmware_(std::move(firmware)) {}
  platform::SimulatedUsbDescriptor descriptor() const override { return firmware_->descriptor(); }
  int onBulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) override {
    firmware_->onBulkOut(endpoint, data);
    return static_cast<int>(data.size());
  }
  void onAttached(platform::UsbDeviceId id) override { id_.store(id); }
  platform::UsbDeviceId id() const { return id_.load(); }

 private:
  std::shared_ptr<UsbFirmware> firmware_;
  std::atomic<platform::UsbDeviceId> id_{0};
};

}  // namespace

platform::HidDeviceId plugIn(platform::VirtualHidBackend& backend, std::shared_ptr<HidFirmware> firmware) {
  if (!firmware) return 0;
  auto device = std::make_shared<FirmwareHidDevice>(firmware);
  // The port looks the id up through the device, which learns it before any
  // event of it can reach the service.
  std::weak_ptr<FirmwareHidDevice> weak = device;
  // The device holds the firmware and the firmware holds this port, so a shared pointer here would
  // be a cycle. Once the device is gone, lock() gives null and the send returns false.
  firmware->plug([&backend, weak](const Bytes& report) {
    auto d = weak.lock();
    return d && backend.sendInput(d->id(), report);
  });
  const platform::HidDeviceId id = backend.attach(device);
  // No id means nothing was attached; taking the port back makes isPlugged() agree.
  if (id == 0) firmware->unplug();
  return id;
}

platform::UsbDeviceId plugIn(platform::VirtualUsbBackend& backend, std::shared_ptr<UsbFirmware> firmware) {
  if (!firmware) return 0;
  auto device = std::make_shared<FirmwareUsbDevice>(firmware);
  std::weak_ptr<FirmwareUsbDevice> weak = device;
  firmware->plug([&backend, weak](std::uint8_t endpoint, const Bytes& data) {
    auto d = weak.lock();
    return d && backend.pushBulkIn(d->id(), endpoint, data);
  });
  const platform::UsbDeviceId id = backend.attach(device);
  if (id == 0) firmware->unplug();
  return id;
}

void unplug(platform::VirtualHidBackend& backend, platform::HidDeviceId id, HidFirmware& firmware) {
  backend.remove(id);
  firmware.unplug();
}

void unplug(platform::VirtualUsbBackend& backend, platform::UsbDeviceId id, UsbFirmware& firmware) {
  backend.remove(id);
  firmware.unplug();
}

bool EventRecorder::waitForCount(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Events are never dropped, so those recorded before the call count too. At time-out the
  // condition is tested a last time and gives the result.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return events_.size() >= count; });
}

bool EventRecorder::waitUntil(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                              int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // done runs with mutex_ held, so it must look only at its argument: calling events() or count()
  // from it would deadlock.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(events_); });
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::size_t EventRecorder::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void EventRecorder::setHook(std::function<void(const RecordedEvent&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void EventRecorder::record(RecordedEvent event) {
  event.thread = std::this_thread::get_id();
  std::function<void(const RecordedEvent&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    hook = hook_;
  }
  changed_.notify_all();
  // Runs unlocked so that the hook may call events() or count(), which already include this event.
  // Waiters may wake before the hook has finished, and a hook just replaced through setHook may
  // still run.
  if (hook) hook(event);
}

void HidEventRecorder::hidAttached(platform::HidDeviceId id, const platform::HidDeviceInfo& info) {
  RecordedEvent e;
  e.kind = 'A';
  e.id = id;
  e.hidInfo = info;
  record(std::move(e));
}

void HidEventRecorder::hidInputReport(platform::HidDeviceId id, const std::uint8_t* report, std::size_t length) {
  RecordedEvent e;
  e.kind = 'I';
  e.id = id;
  e.data.assign(report, report + length);
  record(std::move(e));
}

void HidEventRecorder::hidRemoved(platform::HidDeviceId id) {
  RecordedEvent e;
  e.kind = 'R';
  e.id = id;
  record(std::move(e));
}

void UsbEventRecorder::usbAttached(platform::UsbDeviceId id, const platform::UsbDeviceInfo& info) {
  RecordedEvent e;
  e.kind = 'A';
  e.id = id;
  e.usbInfo = info;
  record(std::move(e));
}

void UsbEventRecorder::usbRemoved(platform::UsbDeviceId id) {
  RecordedEvent e;
  e.kind = 'R';
  e.id = id;
  record(std::move(e));
}

// The thread starts in the initialiser list and uses backend_, which is declared before thread_
// and so is already set. backend and sink are held by reference and must outlive this object.
HidMonitorThread::HidMonitorThread(platform::HidBackend& backend, std::vector<platform::HidMatchRule> rules,
                                   platform::HidEventSink& sink)
    : backend_(backend), thread_([this, rules = std::move(rules), &sink] { backend_.run(rules, sink); }) {}

HidMonitorThread::~HidMonitorThread() {
  // stop() comes before join(), which would otherwise wait for a run() that nobody has told to
  // end.
  backend_.stop();
  thread_.join();
}

}  // namespace tessaly::sim
