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

// Brings up a simulated board with its default settings and lets the shared frame player drive it
// from standard input. main goes through fixed stages: take the socket path, serve it, attach the
// board, run the commands, close the link. Failing to serve or attach returns 2; otherwise the
// player's result becomes the exit code.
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
    TESSALY_PLAYER_LOOP_USAGE;


}  // namespace

int main(int argc, char** argv) {
  std::string path;
  // No option handler is passed, so main itself gets nothing but the socket path from the command
  // line; a result of 0 or more ends the run with that code.
  const int parsed = tessaly::sim::ParsePlayerArgs(argc, argv, kUsage, path);
  if (parsed >= 0) return parsed;

  BridgeServer server(BridgeKind::Hid);
  if (!tessaly::sim::PlayerServe(server, "tessaly-oem", path)) return 2;
  auto board = std::make_shared<OemSim>();
  if (!tessaly::sim::PlayerAttach(server, "tessaly-oem", board)) return 2;

  const int result = tessaly::sim::RunFramePlayer(std::cin, std::cout, *board, 1);
  // Closed only after the last command has run, with the result already kept.
  server.closeConnection();
  return result;
}
