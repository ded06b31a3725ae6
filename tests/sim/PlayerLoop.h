#pragma once
// The command loop of the command-line board players: one command per line
// from `in`, one line per command on `out`, "ok COMMAND" (or the command's
// own reply) or "fail COMMAND: why". Blank lines and lines starting with #
// are skipped. The loop itself answers
//   quit          ends the loop
//   wait MS       pause
//   ready [MS]    wait until the player's board is in service (default 10000 ms)
// and hands every other command to the player's table.

#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly::sim {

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

// 0 when every command succeeded, 1 otherwise.
int RunPlayerCommands(std::istream& in, std::ostream& out, const PlayerReady& ready,
                      const std::vector<PlayerCommand>& commands);

// The next two words as raw coordinates 0..65535: an empty text on success,
// else the failure text.
std::string ReadXY(std::istringstream& args, long& x, long& y);

}  // namespace tessaly::sim
