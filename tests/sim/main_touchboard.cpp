// tessaly-touchboard: plays one touch-protocol board on HID (either
// generation) for a Tessaly service in another process, and a touch script
// from stdin. See kUsage below.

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
#include "sim/TouchBoardSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::TouchBoardSim;

namespace {

const char kUsage[] =
    "usage: tessaly-touchboard SOCKET [--generation 1|2] [--heartbeat MS]\n"
    "\n"
    "Serves the Unix socket SOCKET (start the service with TESSALY_VHID=SOCKET),\n"
    "waits for the service to connect and attaches one touch board (HID board\n"
    "type 13) of touch protocol 2 (the standard generation; --generation 1 for\n"
    "the first). Its flash holds a configuration and a stored calibration; with\n"
    "--heartbeat it sends its own heartbeat every MS while in driver mode.\n"
    "Prints \"listening SOCKET\", then \"attached\" once the service\n"
    "has connected, then one line per command: \"ok ...\" or \"fail ...\".\n"
    "Exits at end of input or quit: 0 when every command succeeded, 1 otherwise,\n"
    "2 for a usage error or when the service never connected.\n"
    "\n"
    "Commands, one per line (coordinates 0..65535):\n"
    "  touch X Y     finger down, or move while down\n"
    "  up            finger up where it last was\n"
    "  wait MS       pause\n"
    "  ready [MS]    wait until the service has put the board into driver\n"
    "                mode (default 10000 ms)\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";

using tessaly::sim::parseInt;

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  long generation = 2, heartbeat = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--generation" && i + 1 < argc && parseInt(argv[i + 1], 1, 2, generation)) {
      ++i;
    } else if (arg == "--heartbeat" && i + 1 < argc && parseInt(argv[i + 1], 1, 60000, heartbeat)) {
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
    std::cerr << "tessaly-touchboard: cannot listen on " << path << ": " << server.lastError() << "\n";
    return 2;
  }
  std::cout << "listening " << path << std::endl;
  if (!server.accept(60000)) {
    std::cerr << "tessaly-touchboard: the service did not connect: " << server.lastError() << "\n";
    return 2;
  }
  TouchBoardSim::Identity id;
  id.touchProtocol = static_cast<int>(generation);
  auto board = std::make_shared<TouchBoardSim>(id);
  board->storeDefaults();
  if (heartbeat > 0) board->setHeartbeat(true, static_cast<int>(heartbeat));
  std::uint16_t lastX = 0, lastY = 0;
  if (!server.plug(1, board)) {
    std::cerr << "tessaly-touchboard: cannot attach the board\n";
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
      } else {
        lastX = static_cast<std::uint16_t>(x);
        lastY = static_cast<std::uint16_t>(y);
      }
    } else if (command == "up") {
      if (!board->touch(lastX, lastY, false)) error = "not connected";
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
