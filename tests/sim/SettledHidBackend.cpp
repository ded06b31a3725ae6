#include "sim/SettledHidBackend.h"

#include <chrono>
#include <thread>

namespace tessaly::sim {

namespace {

// The in-process device standing for a firmware (as plugIn makes it).
class SettledFirmwareDevice : public platform::SimulatedHidDevice {
 public:
  explicit SettledFirmwareDevice(std::shared_ptr<HidFirmware> firmware) : firmware_(std::move(firmware)) {}
  platform::HidDeviceInfo info() const override { return firmware_->info(); }
  int onOutputReport(std::uint8_t reportId, const std::vector<std::uint8_t>& report) override {
    firmware_->onOutputReport(reportId, report);
    return 0;
  }
  void onAttached(platform::HidDeviceId id) override { id_.store(id); }
  platform::HidDeviceId id() const { return id_.load(); }

 private:
  std::shared_ptr<HidFirmware> firmware_;
  std::atomic<platform::HidDeviceId> id_{0};
};

}  // namespace

class SettledHidBackend::CountingSink : public platform::HidEventSink {
 public:
  CountingSink(platform::HidEventSink& inner, std::atomic<long>& delivered) : inner_(inner), delivered_(delivered) {}
  void hidAttached(platform::HidDeviceId id, const platform::HidDeviceInfo& info) override {
    inner_.hidAttached(id, info);
  }
  void hidInputReport(platform::HidDeviceId id, const std::uint8_t* report, std::size_t length) override {
    inner_.hidInputReport(id, report, length);
    delivered_.fetch_add(1);
  }
  void hidRemoved(platform::HidDeviceId id) override { inner_.hidRemoved(id); }

 private:
  platform::HidEventSink& inner_;
  std::atomic<long>& delivered_;
};

SettledHidBackend::~SettledHidBackend() { stopAndWait(); }

void SettledHidBackend::run(const std::vector<platform::HidMatchRule>& rules, platform::HidEventSink& sink) {
  CountingSink counting(sink, delivered_);
  VirtualHidBackend::run(rules, counting);
}

platform::HidDeviceId SettledHidBackend::plug(std::shared_ptr<HidFirmware> firmware) {
  if (!firmware) return 0;
  auto device = std::make_shared<SettledFirmwareDevice>(firmware);
  std::weak_ptr<SettledFirmwareDevice> weak = device;
  firmware->plug([this, weak](const Bytes& report) {
    auto d = weak.lock();
    if (!d || !sendInput(d->id(), report)) return false;
    sent_.fetch_add(1);
    return true;
  });
  const platform::HidDeviceId id = attach(device);
  if (id == 0) firmware->unplug();
  return id;
}

bool SettledHidBackend::settle(int maxRealMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxRealMs);
  while (delivered_.load() < sent_.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      delivered_.store(sent_.load());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

}  // namespace tessaly::sim
