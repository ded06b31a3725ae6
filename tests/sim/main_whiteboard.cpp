// tessaly-whiteboard: plays one IR whiteboard on HID for a Tessaly service in
// another process, and a touch script from stdin. See kUsage below.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sim/PlayerArgs.h"
#include "sim/BridgeClient.h"
#include "sim/IrHidWhiteboardSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SimulatedFlash;

namespace {

const char kUsage[] =
    "usage: tessaly-whiteboard SOCKET [--calibrated] [--saves N]\n"
    "\n"
    "Serves the Unix socket SOCKET (start the service with TESSALY_VHID=SOCKET),\n"
    "waits for the service to connect and attaches one IR whiteboard (HID board\n"
    "type 0). Its flash holds a configuration; with --calibrated also a stored\n"
    "calibration; --saves N: N calibration saves made so far (0..255). Prints \"listening SOCKET\", then \"attached\" once the service\n"
    "has connected, then one line per command: \"ok ...\" or \"fail ...\".\n"
    "Exits at end of input or quit: 0 when every command succeeded, 1 otherwise,\n"
    "2 for a usage error or when the service never connected.\n"
    "\n"
    "Commands, one per line (coordinates 0..65535):\n"
    "  touch X Y     pen down, or move while down\n"
    "  up            pen up where it last was\n"
    "  wait MS       pause\n"
    "  ready [MS]    wait until the service has put the board into driver\n"
    "                mode (default 10000 ms)\n"
    "  calibration   print the calibration the flash holds, as the firmware\n"
    "                reads packages 64..66: \"calibration SAVES X0 Y0 .. X16 Y16\"\n"
    "  refuse on|off acknowledge flash writes as refused (on) or accepted\n"
    "  reattach [MS] after the service went away, wait for its next connection\n"
    "                (default 60000 ms) and attach the same board, flash and all\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";

using tessaly::sim::parseInt;

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool calibrated = false;
  long saves = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--calibrated") {
      calibrated = true;
    } else if (arg == "--saves" && i + 1 < argc && parseInt(argv[i + 1], 0, 255, saves)) {
      ++i;
    } else if (path.empty() && !arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  BridgeServer server(BridgeKind::Hid);
  if (!server.listen(path)) {
    std::cerr << "tessaly-whiteboard: cannot listen on " << path << ": " << server.lastError() << "\n";
    return 2;
  }
  std::cout << "listening " << path << std::endl;
  if (!server.accept(60000)) {
    std::cerr << "tessaly-whiteboard: the service did not connect: " << server.lastError() << "\n";
    return 2;
  }
  auto board = std::make_shared<IrHidWhiteboardSim>(calibrated ? SimulatedFlash::Contents::Calibrated
                                                               : SimulatedFlash::Contents::Uncalibrated);
  if (saves >= 0) board->flash().setStoredSaveCount(static_cast<int>(saves));
  if (!server.plug(1, board)) {
    std::cerr << "tessaly-whiteboard: cannot attach the board\n";
    return 2;
  }
  std::cout << "attached" << std::endl;

  bool failed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, a, b;
    in >> command >> a >> b;
    if (command.empty() || command[0] == '#') continue;
    std::string error;
    long x = 0, y = 0, ms = 0;
    if (command == "quit") {
      std::cout << "ok quit" << std::endl;
      break;
    } else if (command == "touch") {
      if (!parseInt(a, 0, 65535, x) || !parseInt(b, 0, 65535, y)) {
        error = "expects X Y in 0..65535";
      } else if (!board->touch(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true)) {
        error = "not connected";
      }
    } else if (command == "up") {
      if (!board->release()) error = "not connected";
    } else if (command == "wait") {
      if (!parseInt(a, 0, 3600000, ms)) {
        error = "expects MS";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    } else if (command == "ready") {
      ms = 10000;
      if (!a.empty() && !parseInt(a, 0, 3600000, ms)) {
        error = "expects [MS]";
      } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (board->workMode() != 3 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (board->workMode() != 3) error = "the board is not in driver mode";
      }
    } else if (command == "calibration") {
      std::cout << "calibration " << board->flash().storedSaveCount();
      for (const auto& p : board->flash().storedCalibration()) std::cout << " " << p.first << " " << p.second;
      std::cout << std::endl;
    } else if (command == "reattach") {
      ms = 60000;
      if (!a.empty() && !parseInt(a, 0, 3600000, ms)) {
        error = "expects [MS]";
      } else if (!server.waitForDisconnect(static_cast<int>(ms)) || !server.accept(static_cast<int>(ms))) {
        error = "the service did not connect again: " + server.lastError();
      } else if (!server.plug(1, board)) {
        error = "cannot attach the board";
      }
    } else if (command == "refuse") {
      if (a != "on" && a != "off") {
        error = "expects on or off";
      } else {
        board->flash().setRefuseWrites(a == "on");
      }
    } else {
      error = "unknown command";
    }
    if (error.empty()) {
      std::cout << "ok " << command << std::endl;
    } else {
      failed = true;
      std::cout << "fail " << command << ": " << error << std::endl;
    }
  }
  server.closeConnection();
  return failed ? 1 : 0;
}
