// tessaly-oem: plays one OEM multi-touch frame on HID for a Tessaly service in
// another process, and a finger script from stdin. See kUsage below.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/PlayerLoop.h"
#include "sim/BridgeClient.h"
#include "sim/OemSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::OemSim;

namespace {

const char kUsage[] =
    "usage: tessaly-oem SOCKET\n"
    "\n"
    "Serves the Unix socket SOCKET (start the service with TESSALY_VHID=SOCKET),\n"
    "waits for the service to connect and attaches one OEM multi-touch frame with\n"
    "an initialised flash. Fingers are packed from record 0. Prints \"listening\n"
    "SOCKET\", then \"attached\" once the service has connected, then one line per\n"
    "command: \"ok ...\" or \"fail ...\". Exits at end of input or quit: 0 when\n"
    "every command succeeded, 1 otherwise, 2 for a usage error or when the service\n"
    "never connected.\n"
    "\n"
    "Commands, one per line (coordinates 0..65535, ids 0..9):\n"
    "  report F...   one touch report; each F is d:ID:X:Y (touching) or u:ID:X:Y\n"
    "                (released)\n"
    "  heartbeat     the board's heartbeat FE A5\n"
    "  wait MS       pause\n"
    "  ready [MS]    wait until the service has put the board into driver mode\n"
    "                (default 10000 ms)\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";


}  // namespace

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (path.empty() && !arg.empty() && arg[0] != '-') {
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
    std::cerr << "tessaly-oem: cannot listen on " << path << ": " << server.lastError() << "\n";
    return 2;
  }
  std::cout << "listening " << path << std::endl;
  if (!server.accept(60000)) {
    std::cerr << "tessaly-oem: the service did not connect: " << server.lastError() << "\n";
    return 2;
  }
  auto board = std::make_shared<OemSim>();
  if (!server.plug(1, board)) {
    std::cerr << "tessaly-oem: cannot attach the board\n";
    return 2;
  }
  std::cout << "attached" << std::endl;

  using tessaly::sim::PlayerCommand;
  const std::vector<PlayerCommand> commands = {
      {"report",
       [&board](std::istringstream& args, std::string&) -> std::string {
         return tessaly::sim::reportFingers(args, [&board](const auto& fingers) { return board->touch(fingers); });
       }},
      {"heartbeat", [&board](std::istringstream&, std::string&) -> std::string {
         return board->heartbeat() ? "" : "not connected";
       }},
  };
  // In service: the last work mode set is the driver mode.
  const auto inDriverMode = [&board] {
    const std::vector<int> modes = board->workModes();
    return !modes.empty() && modes.back() == 1;
  };
  const int result = tessaly::sim::RunPlayerCommands(std::cin, std::cout,
                                                     {inDriverMode, "the board is not in driver mode"}, commands);
  server.closeConnection();
  return result;
}
