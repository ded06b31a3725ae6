/*
 * Plugs a firmware into the virtual backend through an in-process device that hands it output
 * reports and sends its input reports back under the id learnt on attach.
 */
#include "sim/SettledHidBackend.h"

#include <atomic>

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

SettledHidBackend::~SettledHidBackend() { stopAndWait(); }

platform::HidDeviceId SettledHidBackend::plug(std::shared_ptr<HidFirmware> firmware) {
  if (!firmware) return 0;
  auto device = std::make_shared<SettledFirmwareDevice>(firmware);
  std::weak_ptr<SettledFirmwareDevice> weak = device;
  // The device owns the firmware and the firmware keeps this port, so a strong pointer here would
  // close a cycle that is never freed.
  firmware->plug([this, weak](const Bytes& report) {
    auto d = weak.lock();
    return d && sendInput(d->id(), report);
  });
  // The port is in place before the attach, so the firmware can send from the first event on; an
  // id of 0 takes it back.
  const platform::HidDeviceId id = attach(device);
  if (id == 0) firmware->unplug();
  return id;
}

bool SettledHidBackend::settle(int /*maxRealMs*/) { return true; }

}  // namespace tessaly::sim
