#pragma once
// A virtual HID backend whose input reports can be waited for. A firmware
// plugged through plug() sends each input report straight into the opened
// device's input descriptor, where the code under test reads it whenever it
// reads after a pause; so a test clock whose sleep calls settle() runs time
// windows of seconds on the virtual clock at no real cost and without
// depending on thread timing.

#include <memory>
#include <vector>

#include "Platform/VirtualHid.h"
#include "sim/SimulatedDevice.h"

namespace tessaly::sim {

class SettledHidBackend : public platform::VirtualHidBackend {
 public:
  ~SettledHidBackend() override;

  // Attaches a firmware as tessaly::sim::plugIn does, counting its input
  // reports; its id, 0 for a null firmware. Remove it with tessaly::sim::unplug.
  platform::HidDeviceId plug(std::shared_ptr<HidFirmware> firmware);

  // Every report a firmware has sent is in its device's input descriptor
  // once the send returns: nothing is left in flight, so there is nothing
  // to wait for (true at once).
  bool settle(int maxRealMs = 500);
};

}  // namespace tessaly::sim
