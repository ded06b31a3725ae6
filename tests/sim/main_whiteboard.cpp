// tessaly-whiteboard: plays one IR whiteboard on HID for a Tessaly service in
// another process, and a touch script from stdin. See kUsage below.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/PlayerArgs.h"
#include "sim/PlayerLoop.h"
#include "sim/BridgeClient.h"
#include "sim/IrHidWhiteboardSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SimulatedFlash;

namespace {

// Drives one simulated whiteboard through a table of script commands that send pen reports, read
// or change what the board holds, or disturb its link to the service. The handlers share the
// board, the server and one pen hold; each returns an empty string for success or the reason it
// failed, and text to print goes out through the reply argument. Commands that move or lift the
// pen stop a running hold first, so that it does not report against them. The board object lives
// as long as main, which lets its flash outlast a reconnect.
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
    "  hold X1 Y1 X2 Y2\n"
    "                pen down at X1 Y1, then held down by the player itself,\n"
    "                moving between X2 Y2 and X1 Y1 with every report (a drag),\n"
    "                a report every 10 ms until the next touch, hold or up\n"
    "  steady N X Y  N reports of a pen held down at X Y by a steady hand (each\n"
    "                within 3 units of it, 0 on average), back to back: a\n"
    "                touch whole however late the player is scheduled\n"
    "  up            pen up where it last was\n"
    "  calibration   print the calibration the flash holds, as the firmware\n"
    "                reads packages 64..66: \"calibration SAVES X0 Y0 .. X16 Y16\"\n"
    "  refuse on|off acknowledge flash writes as refused (on) or accepted\n"
    "  modes         print every work mode the host set, in order: \"modes M ...\"\n"
    "  reattach [MS] after the service went away, wait for its next connection\n"
    "                (default 60000 ms) and attach the same board, flash and all\n"
    "  heartbeat on|off [MS]\n"
    "                the board's own heartbeat every MS ms (default 1000) while\n"
    "                in driver mode, each answered by the service\n"
    "  deaf          the board takes no transfer from now on: nothing the\n"
    "                service sends is read, and once the link is full its\n"
    "                writes wait for room\n"
    TESSALY_PLAYER_LOOP_USAGE;

using tessaly::sim::parseInt;

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool calibrated = false;
  // -1 stands for not given, because 0 is a valid count.
  long saves = -1;
  const int parsed = tessaly::sim::ParsePlayerArgs(argc, argv, kUsage, path, [&](const std::string& arg, int& i) {
    if (arg == "--saves" && i + 1 < argc && parseInt(argv[i + 1], 0, 255, saves)) {
      ++i;
      return true;
    }
    if (arg != "--calibrated") return false;
    calibrated = true;
    return true;
  });
  if (parsed >= 0) return parsed;

  BridgeServer server(BridgeKind::Hid);
  if (!tessaly::sim::PlayerServe(server, "tessaly-whiteboard", path)) return 2;
  auto board = std::make_shared<IrHidWhiteboardSim>(calibrated ? SimulatedFlash::Contents::Calibrated
                                                               : SimulatedFlash::Contents::Uncalibrated);
  // Written before the board is attached, so the service cannot read an earlier count.
  if (saves >= 0) board->flash().setStoredSaveCount(static_cast<int>(saves));
  if (!tessaly::sim::PlayerAttach(server, "tessaly-whiteboard", board)) return 2;

  using tessaly::sim::PlayerCommand;
  // Declared after board and so destroyed before it: the callback given to start() refers to that
  // variable.
  tessaly::sim::PenHold hold;
  const std::vector<PlayerCommand> commands = {
      {"touch",
       [&board, &hold](std::istringstream& args, std::string&) -> std::string {
         long x = 0, y = 0;
         const std::string bad = tessaly::sim::ReadXY(args, x, y);
         if (!bad.empty()) return bad;
         // Stopped only once the coordinates are good, so a mistyped touch leaves a running hold
         // going.
         hold.stop();
         return board->touch(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true) ? ""
                                                                                                 : "not connected";
       }},
      {"hold",
       [&board, &hold](std::istringstream& args, std::string&) -> std::string {
         long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
         std::string bad = tessaly::sim::ReadXY(args, x1, y1);
         // The second pair is read only when the first was good, so the reply tells of the first
         // mistake.
         if (bad.empty()) bad = tessaly::sim::ReadXY(args, x2, y2);
         if (!bad.empty()) return bad;
         hold.stop();
         // Puts the pen down at once, so a lost connection fails the command here and no hold is
         // started.
         if (!board->touch(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1), true)) return "not connected";
         // Every report moves: a pen the service lifted after a silence
         // (the player not scheduled in time) lands and drags again.
         hold.start(
             [&board, x1, y1, x2, y2](int i) {
               return i % 2 == 0 ? board->touch(static_cast<std::uint16_t>(x2), static_cast<std::uint16_t>(y2), true)
                                 : board->touch(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1), true);
             },
             10);
         return "";
       }},
      {"steady",
       [&board, &hold](std::istringstream& args, std::string&) -> std::string {
         std::string count;
         args >> count;
         long n = 0, x = 0, y = 0;
         if (!parseInt(count, 1, 1000, n)) return "expects N X Y";
         const std::string bad = tessaly::sim::ReadXY(args, x, y);
         if (!bad.empty()) return bad;
         hold.stop();
         for (long k = 0; k < n; ++k) {
           // Both offsets run through -3..3 once in seven reports and so add up to 0, but in
           // different orders: k = 0, 1, 2, 3 gives x -3, -2, -1, 0 and y -3, 0, 3, -1. The clamp
           // keeps a pen at the edge from wrapping in the 16-bit cast: x = 1 with k = 0 would be
           // -2, sent as 65534, and is sent as 0 instead. There the average is no longer 0.
           const long jx = std::clamp(x + k % 7 - 3, 0L, 65535L), jy = std::clamp(y + k * 3 % 7 - 3, 0L, 65535L);
           if (!board->touch(static_cast<std::uint16_t>(jx), static_cast<std::uint16_t>(jy), true)) return "not connected";
         }
         return "";
       }},
      {"up", [&board, &hold](std::istringstream&, std::string&) -> std::string {
         hold.stop();
         return board->release() ? "" : "not connected";
       }},
      {"calibration",
       [&board](std::istringstream&, std::string& reply) -> std::string {
         std::ostringstream out;
         out << "calibration " << board->flash().storedSaveCount();
         for (const auto& p : board->flash().storedCalibration()) out << " " << p.first << " " << p.second;
         reply = out.str();
         return "";
       }},
      {"reattach",
       [&board, &server](std::istringstream& args, std::string&) -> std::string {
         std::string a;
         args >> a;
         long ms = 60000;
         // Without an argument the default stays; 0 is accepted as a value.
         if (!a.empty() && !parseInt(a, 0, 3600000, ms)) return "expects [MS]";
         // The old connection has to be gone before a new one is accepted. Each wait gets the full
         // time, so reattach 5000 can take about 10 seconds in all.
         if (!server.waitForDisconnect(static_cast<int>(ms)) || !server.accept(static_cast<int>(ms)))
           return "the service did not connect again: " + server.lastError();
         // The same object goes in again, not a fresh one, so what its flash holds carries over.
         return server.plug(1, board) ? "" : "cannot attach the board";
       }},
      {"modes",
       [&board](std::istringstream&, std::string& reply) -> std::string {
         std::ostringstream out;
         out << "modes";
         for (int mode : board->workModes()) out << " " << mode;
         reply = out.str();
         return "";
       }},
      {"refuse",
       [&board](std::istringstream& args, std::string&) -> std::string {
         std::string a;
         args >> a;
         if (a != "on" && a != "off") return "expects on or off";
         // Stays in force until the next refuse command; it changes how later writes are answered,
         // not what the flash holds now.
         board->flash().setRefuseWrites(a == "on");
         return "";
       }},
      {"heartbeat",
       [&board](std::istringstream& args, std::string&) -> std::string {
         bool on = false;
         int periodMs = 0;
         const std::string bad = tessaly::sim::parseHeartbeat(args, 1000, on, periodMs);
         // Applied only after a good parse, so a mistyped command leaves the present heartbeat as
         // it was.
         if (bad.empty()) board->setHeartbeat(on, periodMs);
         return bad;
       }},
      {"deaf", [&server](std::istringstream&, std::string&) -> std::string {
         // Acts on the server's end of the link; this handler does not touch the board object.
         server.stopReading();
         return "";
       }},
  };
  const int result = tessaly::sim::RunPlayerCommands(
      std::cin, std::cout, {[&board] { return board->workMode() == 3; }, "the board is not in driver mode"}, commands);
  // Input may end without an up while a hold is still running; it has to stop before the
  // connection it reports through is closed.
  hold.stop();
  server.closeConnection();
  return result;
}
