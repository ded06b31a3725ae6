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

// Turns the options into a simulated board, then hands that board to the shared frame player,
// which takes the commands from standard input and gives the exit code. The order in main matters:
// the arguments are settled first, the socket is served next, and the board gets its finger layout
// before it is attached, so no report can go out in another layout. A stage that fails ends the
// program, so the player only runs with an attached board.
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
    TESSALY_PLAYER_LOOP_USAGE;

using tessaly::sim::parseInt;

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  long type = 8, date = 20120731;
  bool atIdSlot = false;
  const int parsed = tessaly::sim::ParsePlayerArgs(argc, argv, kUsage, path, [&](const std::string& arg, int& i) {
    // 10, 11 and 12 lie inside the parsed range but are not taken as types; such a value falls
    // through the tests below and returns false, like an unknown option.
    if (arg == "--type" && i + 1 < argc && parseInt(argv[i + 1], 8, 15, type) && type != 10 && type != 11 &&
        type != 12) {
      ++i;
      return true;
    }
    // The bounds keep the date at eight digits, so its reading in base 16 fits 32 bits: 20120731
    // becomes 0x20120731.
    if (arg == "--date" && i + 1 < argc && parseInt(argv[i + 1], 19000101, 29991231, date)) {
      ++i;
      return true;
    }
    if (arg != "--at-id-slot") return false;
    atIdSlot = true;
    return true;
  });
  // 0 or more is the exit code of a run that ends here; a negative value means go on.
  if (parsed >= 0) return parsed;
  // The decimal digits of the date are its BCD nibbles.
  const auto bcd = static_cast<std::uint32_t>(std::strtoul(std::to_string(date).c_str(), nullptr, 16));

  BridgeServer server(BridgeKind::Hid);
  if (!tessaly::sim::PlayerServe(server, "tessaly-multitouch", path)) return 2;
  auto board = std::make_shared<MultiTouchSim>(static_cast<int>(type), bcd);
  board->setLayout(atIdSlot ? MultiTouchSim::Layout::AtIdSlot : MultiTouchSim::Layout::Packed);
  if (!tessaly::sim::PlayerAttach(server, "tessaly-multitouch", board)) return 2;

  const int result = tessaly::sim::RunFramePlayer(std::cin, std::cout, *board, 3);
  server.closeConnection();
  return result;
}
