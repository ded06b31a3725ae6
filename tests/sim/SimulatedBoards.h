#pragma once
// The table of simulated board firmwares. Each entry declares the board type
// its firmware reports, the bus it sits on and the features it has; the
// generic suites (tests/Com/GenericBoard_test.cpp) run every behaviour over
// every entry that has the feature. A family added later gets identify,
// connect, pen, heartbeat or silence, unplug and flash-read tests by adding
// its simulator here.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/SerialBoardSim.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatedFlash.h"

namespace tessaly::sim {

enum BoardFeature : unsigned {
  kFeatureIdentify = 1u << 0,   // found and registered by its bus's scan
  kFeatureConnect = 1u << 1,    // a receive thread serves it once registered
  kFeaturePen = 1u << 2,        // pen down, move and up
  kFeatureHeartbeat = 1u << 3,  // keeps its connection alive with heartbeats; silence ends it
  kFeatureUnplug = 1u << 4,     // its removal ends the connection
  kFeatureFlashRead = 1u << 5,  // its calibration is read from its flash at connect
};

struct SimulatedBoardKind {
  const char* name;
  int boardType;  // the type its handshake reports
  int wire;       // the _wiretype_t of its bus
  unsigned features;
  // A fresh firmware with a stored calibration whose raw and calibrated units
  // agree.
  std::function<std::shared_ptr<HidFirmware>()> make;
  // Pen report at raw board coordinates: down (or moving) or up.
  std::function<bool(HidFirmware&, std::uint16_t x, std::uint16_t y, bool down)> pen;
  // The board's own heartbeat on or off.
  std::function<void(HidFirmware&, bool on)> heartbeat;
  // Serial boards: a fresh firmware on a pseudo-terminal, named by the serial
  // port table at index 0; its pen and periodic report are the serial
  // board's own (the HID members above stay empty).
  std::function<std::shared_ptr<SerialBoardSim>()> makeSerial = {};
  // The family's silence limit: no report for longer than this ends it.
  int silenceMs = 5999;
  // The touch protocol of its whiteboard answer (0 none): such a board is
  // served by the family of its protocol, whatever its board type.
  int touchProtocol = 0;
  // A family that claims no board type (its scan entry finds its boards by
  // itself): the family list's name for it; null finds it by board type.
  const char* family = nullptr;
};

const std::vector<SimulatedBoardKind>& SimulatedBoards();
// The simulator of that name; throws where the table has none.
const SimulatedBoardKind& SimulatedBoardNamed(const std::string& name);

// Test names and messages show the simulator by its name.
inline void PrintTo(const SimulatedBoardKind& kind, std::ostream* os) { *os << kind.name; }

}  // namespace tessaly::sim
