#include "Platform/WakeupFd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Base/DebugLog.h"

namespace tessaly::platform {

WakeupFd::WakeupFd() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogToDebugFile(DBG_COM, "WakeupFd", 3, "pipe failed: %s", strerror(errno));
    return;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

WakeupFd::~WakeupFd() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

void WakeupFd::signal() {
  if (writeFd_ < 0) return;
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;  // a byte is already on its way
  const char one = 1;
  ssize_t n;
  do {
    n = ::write(writeFd_, &one, 1);
  } while (n < 0 && errno == EINTR);
}

void WakeupFd::drain() {
  if (readFd_ < 0) return;
  char bytes[16];
  while (::read(readFd_, bytes, sizeof bytes) > 0) {
  }
  // Cleared after the read, so a set flag always means a byte in the pipe or
  // on its way. Cleared before, a signal in between would have its byte read
  // here and leave the flag set over an empty pipe: every later signal would
  // write nothing, and a loop back in poll() would sleep through them.
  pending_.store(false, std::memory_order_release);
}

bool WakeupFd::wait(int extraFd, bool& extraReady) {
  extraReady = false;
  pollfd fds[2];
  nfds_t count = 0;
  fds[count++] = {readFd_, POLLIN, 0};
  if (extraFd >= 0) fds[count++] = {extraFd, POLLIN, 0};
  const int ready = ::poll(fds, count, readFd_ >= 0 ? -1 : 50);
  if (ready < 0) return errno == EINTR;
  if (ready > 0 && (fds[0].revents & POLLIN)) drain();
  extraReady = ready > 0 && count > 1 && fds[1].revents != 0;
  return true;
}

bool WakeupFd::waitFor(int timeoutMs) const {
  if (pending_.load(std::memory_order_acquire)) return true;
  if (readFd_ < 0) {
    // No pipe: the caller's timers still run, at a coarse step.
    usleep(static_cast<useconds_t>(timeoutMs < 50 ? timeoutMs : 50) * 1000);
    return pending_.load(std::memory_order_acquire);
  }
  pollfd p{readFd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace tessaly::platform
