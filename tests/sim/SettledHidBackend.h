#pragma once
// A virtual HID backend whose input reports can be waited for. Firmwares
// plugged through plug() have every input report they send counted, and
// every report the monitor thread hands to the service is counted too;
// settle() returns once the two agree. A test clock whose sleep calls
// settle() then finds a board's answer in the HIDDevice's ring whenever the
// code under test reads after a pause, so time windows of seconds run on the
// virtual clock at no real cost and without depending on thread timing.

#include <atomic>
#include <memory>
#include <vector>

#include "Platform/VirtualHid.h"
#include "sim/SimulatedDevice.h"

namespace tessaly::sim {

class SettledHidBackend : public platform::VirtualHidBackend {
 public:
  ~SettledHidBackend() override;

  void run(const std::vector<platform::HidMatchRule>& rules, platform::HidEventSink& sink) override;

  // Attaches a firmware as tessaly::sim::plugIn does, counting its input
  // reports; its id, 0 for a null firmware. Remove it with tessaly::sim::unplug.
  platform::HidDeviceId plug(std::shared_ptr<HidFirmware> firmware);

  // Waits (really) until every counted input report has been delivered, at
  // most maxRealMs; false on the time-out (the counts are then made to agree,
  // so one report dropped for a closed device costs one wait only).
  bool settle(int maxRealMs = 500);

 private:
  class CountingSink;
  std::atomic<long> sent_{0};
  std::atomic<long> delivered_{0};
};

}  // namespace tessaly::sim
