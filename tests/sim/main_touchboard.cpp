// tessaly-touchboard: plays one touch-protocol board on HID (either
// generation) for a Tessaly service in another process, and a touch script
// from stdin. See kUsage below.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/PlayerArgs.h"
#include "sim/PlayerLoop.h"
#include "sim/BridgeClient.h"
#include "sim/TouchBoardSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::TouchBoardSim;

namespace {

// Builds a touch board from the command line, attaches it and maps two script commands onto its
// touch call. Both commands share the last delivered position, because a lift has to name a point
// and the script's up gives none. Identity, flash and heartbeat are all set before the board is
// attached, so the service meets a finished board. The shared loop then runs the command table,
// together with a check of the board's work mode.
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
    TESSALY_PLAYER_LOOP_USAGE;

using tessaly::sim::parseInt;

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  // A heartbeat of 0 stands for not given, since the option takes 1..60000 only.
  long generation = 2, heartbeat = 0;
  const int parsed = tessaly::sim::ParsePlayerArgs(argc, argv, kUsage, path, [&](const std::string& arg, int& i) {
    if ((arg == "--generation" && i + 1 < argc && parseInt(argv[i + 1], 1, 2, generation)) ||
        (arg == "--heartbeat" && i + 1 < argc && parseInt(argv[i + 1], 1, 60000, heartbeat))) {
      // Steps over the option's value, which would otherwise be looked at as an argument of its
      // own.
      ++i;
      return true;
    }
    return false;
  });
  if (parsed >= 0) return parsed;

  BridgeServer server(BridgeKind::Hid);
  if (!tessaly::sim::PlayerServe(server, "tessaly-touchboard", path)) return 2;
  TouchBoardSim::Identity id;
  id.touchProtocol = static_cast<int>(generation);
  auto board = std::make_shared<TouchBoardSim>(id);
  board->storeDefaults();
  if (heartbeat > 0) board->setHeartbeat(true, static_cast<int>(heartbeat));
  // Starting at 0, 0 means that an up before the first touch is sent there.
  std::uint16_t lastX = 0, lastY = 0;
  if (!tessaly::sim::PlayerAttach(server, "tessaly-touchboard", board)) return 2;

  using tessaly::sim::PlayerCommand;
  const std::vector<PlayerCommand> commands = {
      {"touch",
       [&](std::istringstream& args, std::string&) -> std::string {
         long x = 0, y = 0;
         // An empty string means success in these handlers; other text is the reason for the
         // failure.
         const std::string bad = tessaly::sim::ReadXY(args, x, y);
         if (!bad.empty()) return bad;
         if (!board->touch(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true)) return "not connected";
         // Kept only once the board took the touch: after touch 100 200, a failed touch 300 400
         // still leaves up at 100 200.
         lastX = static_cast<std::uint16_t>(x);
         lastY = static_cast<std::uint16_t>(y);
         return "";
       }},
      {"up", [&](std::istringstream&, std::string&) -> std::string {
         return board->touch(lastX, lastY, false) ? "" : "not connected";
       }},
  };
  // The loop is given a condition on the board and the text for when it does not hold; work mode 3
  // is driver mode here.
  const int result = tessaly::sim::RunPlayerCommands(
      std::cin, std::cout, {[&board] { return board->workMode() == 3; }, "the board is not in driver mode"}, commands);
  server.closeConnection();
  return result;
}
