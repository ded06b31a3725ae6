/*
 * Puts a receive thread to sleep in poll on two descriptors, its serial line and an eventfd. The
 * pause listener callback writes the eventfd, so a ring from another thread ends the wait early.
 */
#include "Com/Family/LineWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Base/Runtime.h"

namespace {
constexpr int kMaxWaitMs = 1000;
std::atomic<tessaly::LineWaitObserver> g_observer{nullptr};
}  // namespace

void tessaly::setLineWaitObserverForTesting(LineWaitObserver observer) { g_observer.store(observer); }

LineWait::LineWait(int lineFd) : line_(lineFd), bell_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  tessaly::platform::addPauseListener(this);
}

LineWait::~LineWait() {
  tessaly::platform::removePauseListener(this);
  if (bell_ >= 0) close(bell_);
}

void LineWait::pauseBellRung() {
  if (bell_ >= 0) eventfd_write(bell_, 1);
}

void LineWait::until(int deadline) {
  if (tessaly::LineWaitObserver observer = g_observer.load()) observer();
  const int remaining = std::min(deadline - Pub_GetCurrentTimeClick(), kMaxWaitMs);
  if (remaining <= 0) return;
  // poll skips a negative descriptor, so a hung-up line drops out while the bell still works.
  pollfd fds[2] = {{bell_, POLLIN, 0}, {hungUp_ ? -1 : line_, POLLIN, 0}};
  if (poll(fds, 2, remaining) <= 0) return;
  if (fds[0].revents & POLLIN) {
    eventfd_t rings = 0;
    // Resets the counter to 0; left unread, it would end each later wait at once.
    eventfd_read(bell_, &rings);
  }
  // Hung up: the next waits leave the line alone (the passes still read what
  // was left on it).
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) hungUp_ = true;
}
