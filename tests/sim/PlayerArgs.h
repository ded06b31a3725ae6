#pragma once
// Argument and command parsing shared by the command-line board players.

#include <cerrno>
#include <cstdlib>
#include <istream>
#include <string>

namespace tessaly::sim {

// A whole decimal, hex (0x) or octal number within [min, max].
inline bool parseInt(const std::string& text, long min, long max, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// "on|off [MS]" of a heartbeat command: MS the period (default
// defaultMs, 10..60000). The text of a failure, empty on success.
inline std::string parseHeartbeat(std::istream& args, int defaultMs, bool& on, int& periodMs) {
  std::string state, period;
  args >> state >> period;
  if (state != "on" && state != "off") return "expects on or off";
  long ms = defaultMs;
  if (!period.empty() && !parseInt(period, 10, 60000, ms)) return "expects a period of 10 to 60000 ms";
  on = state == "on";
  periodMs = static_cast<int>(ms);
  return "";
}

}  // namespace tessaly::sim
