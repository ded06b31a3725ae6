#pragma once
// The command loop of the command-line board players: one command per line
// from `in`, one line per command on `out`, "ok COMMAND" (or the command's
// own reply) or "fail COMMAND: why". Blank lines and lines starting with #
// are skipped. The loop itself answers
//   quit          ends the loop
//   wait MS       pause
//   ready [MS]    wait until the player's board is in service (default 10000 ms)
// and hands every other command to the player's table.

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/Fingers.h"

// The loop's own commands as the HID players' usage texts list them, after
// their own ones.
#define TESSALY_PLAYER_LOOP_USAGE                                                 \
  "  wait MS       pause\n"                                                       \
  "  ready [MS]    wait until the service has put the board into driver mode\n"  \
  "                (default 10000 ms)\n"                                          \
  "  quit\n"                                                                      \
  "Lines starting with # and blank lines are ignored.\n"

namespace tessaly::sim {

class BridgeServer;
class HidFirmware;

// A player's command line: -h or --help prints usage on stdout: 0. Each other
// argument goes to option(arg, i) first, which takes it (true; it moves i
// past a value it reads too) or not; a word that no option takes and that
// does not start with '-' is the socket path, once. Anything else, or no
// path, prints usage on stderr: 2. -1 when the player goes on.
int ParsePlayerArgs(int argc, char** argv, const char* usage, std::string& path,
                    const std::function<bool(const std::string& arg, int& i)>& option = {});

// The player's side of the HID bridge up to the service: serves path (prints
// "listening PATH") and waits up to 60 s for the service to connect. False
// when it cannot, with the reason on stderr after program's name.
bool PlayerServe(BridgeServer& server, const char* program, const std::string& path);
// Plugs board as device 1 and prints "attached"; false, with the reason on
// stderr, when the bridge refuses it.
bool PlayerAttach(BridgeServer& server, const char* program, std::shared_ptr<HidFirmware> board);

struct PlayerCommand {
  std::string name;
  // The line's words after the command in `args`. Returns the text of a
  // failure, empty on success; may replace `reply` ("ok NAME").
  std::function<std::string(std::istringstream& args, std::string& reply)> run;
};

struct PlayerReady {
  std::function<bool()> inService;
  std::string notYet;  // the failure text when it does not come in time
};

// A pen held on the board by the player itself: report(i) for i = 0, 1, 2,
// ... every periodMs from a thread of its own until stop(), so that the pen
// stays down however late the script's next line comes (the service lifts a
// pen that falls silent for a few tens of milliseconds).
class PenHold {
 public:
  ~PenHold() { stop(); }
  // Stops a hold under way, then starts this one.
  void start(std::function<bool(int i)> report, int periodMs);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Polls done until it holds (true) or ms have passed (false).
bool waitFor(const std::function<bool()>& done, long ms);

// 0 when every command succeeded, 1 otherwise.
int RunPlayerCommands(std::istream& in, std::ostream& out, const PlayerReady& ready,
                      const std::vector<PlayerCommand>& commands);

// The next two words as raw coordinates 0..65535: an empty text on success,
// else the failure text.
std::string ReadXY(std::istringstream& args, long& x, long& y);

// The command loop of a frame's player (the multi-touch and the OEM frame):
// "report" (reportFingers) and "heartbeat" on board, which is in service once
// the last work mode the service set is driverMode.
template <typename Frame>
int RunFramePlayer(std::istream& in, std::ostream& out, Frame& board, int driverMode) {
  const std::vector<PlayerCommand> commands = {
      {"report",
       [&board](std::istringstream& args, std::string&) -> std::string {
         return reportFingers(args, [&board](const auto& fingers) { return board.touch(fingers); });
       }},
      {"heartbeat", [&board](std::istringstream&, std::string&) -> std::string {
         return board.heartbeat() ? "" : "not connected";
       }},
  };
  const auto inDriverMode = [&board, driverMode] {
    const std::vector<int> modes = board.workModes();
    return !modes.empty() && modes.back() == driverMode;
  };
  return RunPlayerCommands(in, out, {inDriverMode, "the board is not in driver mode"}, commands);
}

}  // namespace tessaly::sim
