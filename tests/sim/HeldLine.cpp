#include "sim/HeldLine.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <thread>

namespace tessaly::sim {

bool fillAndHoldLine(int fd) {
  // The line's room comes in pieces: what takes no chunk may still take a
  // byte. A round after a pause that takes nothing ends the fill.
  const unsigned char chunk[4096] = {};
  for (int round = 0; round < 100; ++round) {
    bool took = false;
    for (const std::size_t size : {sizeof chunk, std::size_t{1}}) {
      while (::write(fd, chunk, size) > 0) took = true;
      if (errno != EAGAIN) return false;
    }
    if (!took && round > 0) return tcflow(fd, TCOOFF) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool releaseLine(int fd) { return tcflow(fd, TCOON) == 0; }

}  // namespace tessaly::sim
