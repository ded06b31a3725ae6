#pragma once
// Argument and command parsing shared by the command-line board players.

#include <cerrno>
#include <cstdlib>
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

}  // namespace tessaly::sim
