#include "sim/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "sim/HeldLine.h"

namespace tessaly::sim {

PtyLine::PtyLine() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return;
  }
  if (const char* name = ptsname(master)) slavePath_ = name;
  keepOpen_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (keepOpen_ >= 0) {
    termios tio{};
    cfmakeraw(&tio);
    tcsetattr(keepOpen_, TCSANOW, &tio);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  master_ = master;
}

PtyLine::~PtyLine() {
  if (keepOpen_ >= 0) close(keepOpen_);
  const int master = master_.exchange(-1);
  if (master >= 0) close(master);
}

void PtyLine::write(const Bytes& bytes, const std::atomic<bool>& stop) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  std::size_t done = 0;
  while (done < bytes.size() && !stop && !hungUp_) {
    const int master = master_.load();
    const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd pfd{master, POLLOUT, 0};
      poll(&pfd, 1, 10);
    }
  }
}

bool PtyLine::takeIn(const std::function<void(const std::uint8_t*, std::size_t)>& take) {
  const int master = master_.load();
  if (master < 0) return false;
  pollfd pfd{master, POLLIN, 0};
  if (poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN)) return false;
  // Set before the bytes leave the line, cleared once they are taken in:
  // holdsRequest() never sees a gap between the two.
  taking_ = true;
  std::uint8_t buf[512];
  const ssize_t n = read(master, buf, sizeof buf);
  if (n > 0) take(buf, static_cast<std::size_t>(n));
  taking_ = false;
  return n > 0;
}

bool PtyLine::fillTowardsDevice() { return fillAndHoldLine(keepOpen_); }

void PtyLine::hangUp() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  hungUp_ = true;
  const int master = master_.exchange(-1);
  if (master >= 0) close(master);
}

bool PtyLine::holdsRequest() const {
  if (hungUp_) return false;
  // The line before the flag: bytes move from the one to the other.
  return readable(master_.load()) || taking_.load();
}

std::size_t PtyLine::unreadFromService() const {
  const int master = master_.load();
  // The poll moves bytes on their way into the queue that FIONREAD counts.
  if (hungUp_ || !readable(master)) return 0;
  int n = 0;
  return ioctl(master, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool PtyLine::serviceHasUnread() const { return readable(keepOpen_); }

bool PtyLine::readable(int fd) {
  if (fd < 0) return false;
  // A terminal's poll first waits for bytes the kernel has not yet moved to
  // the input queue (FIONREAD counts only the queue).
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

}  // namespace tessaly::sim
