// tessaly-multitouch: plays one multi-touch frame on HID for a Tessaly service
// in another process, and a finger script from stdin. See kUsage below.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/PlayerArgs.h"
#include "sim/PlayerLoop.h"
#include "sim/BridgeClient.h"
#include "sim/MultiTouchSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::MultiTouchSim;

namespace {

const char kUsage[] =
    "usage: tessaly-multitouch SOCKET [--type N] [--date YYYYMMDD] [--at-id-slot]\n"
    "\n"
    "Serves the Unix socket SOCKET (start the service with TESSALY_VHID=SOCKET),\n"
    "waits for the service to connect and attaches one multi-touch frame of board\n"
    "type N (8, 9, 13, 14 or 15; default 8) with the firmware date given (default\n"
    "20120731). Fingers are packed from slot 0, or with --at-id-slot each at the\n"
    "slot of its id. Prints \"listening SOCKET\", then \"attached\" once the service\n"
    "has connected, then one line per command: \"ok ...\" or \"fail ...\".\n"
    "Exits at end of input or quit: 0 when every command succeeded, 1 otherwise,\n"
    "2 for a usage error or when the service never connected.\n"
    "\n"
    "Commands, one per line (coordinates 0..65535, ids 0..9):\n"
    "  report F...   one touch report; each F is d:ID:X:Y (touching) or u:ID:X:Y\n"
    "                (lifted)\n"
    "  heartbeat     the board's heartbeat 02 03\n"
    "  wait MS       pause\n"
    "  ready [MS]    wait until the service has put the board into driver mode\n"
    "                (default 10000 ms)\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";

using tessaly::sim::parseInt;

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  long type = 8, date = 20120731;
  bool atIdSlot = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--type" && i + 1 < argc && parseInt(argv[i + 1], 8, 15, type) && type != 10 && type != 11 &&
        type != 12) {
      ++i;
    } else if (arg == "--date" && i + 1 < argc && parseInt(argv[i + 1], 19000101, 29991231, date)) {
      ++i;
    } else if (arg == "--at-id-slot") {
      atIdSlot = true;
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
  // The decimal digits of the date are its BCD nibbles.
  const auto bcd = static_cast<std::uint32_t>(std::strtoul(std::to_string(date).c_str(), nullptr, 16));

  BridgeServer server(BridgeKind::Hid);
  if (!server.listen(path)) {
    std::cerr << "tessaly-multitouch: cannot listen on " << path << ": " << server.lastError() << "\n";
    return 2;
  }
  std::cout << "listening " << path << std::endl;
  if (!server.accept(60000)) {
    std::cerr << "tessaly-multitouch: the service did not connect: " << server.lastError() << "\n";
    return 2;
  }
  auto board = std::make_shared<MultiTouchSim>(static_cast<int>(type), bcd);
  board->setLayout(atIdSlot ? MultiTouchSim::Layout::AtIdSlot : MultiTouchSim::Layout::Packed);
  if (!server.plug(1, board)) {
    std::cerr << "tessaly-multitouch: cannot attach the board\n";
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
    return !modes.empty() && modes.back() == 3;
  };
  const int result = tessaly::sim::RunPlayerCommands(std::cin, std::cout,
                                                     {inDriverMode, "the board is not in driver mode"}, commands);
  server.closeConnection();
  return result;
}
