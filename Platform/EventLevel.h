#pragma once
// An eventfd used as a level: it polls as readable exactly while a condition
// holds (data waits, or its source has gone), so a reader can sleep in poll()
// on it without ever reading it. The caller's lock guards both arguments.

#include <unistd.h>

#include <cstdint>

namespace tessaly::platform {

// Makes fd readable (holds) or not; level is its present state.
inline void setEventLevel(int fd, bool& level, bool holds) {
  if (fd < 0 || level == holds) return;
  std::uint64_t value = 1;
  if (holds)
    (void)!::write(fd, &value, sizeof value);
  else
    (void)!::read(fd, &value, sizeof value);
  level = holds;
}

}  // namespace tessaly::platform
