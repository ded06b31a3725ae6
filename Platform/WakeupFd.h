#pragma once
// Wakes a thread sleeping in poll() from other threads.
//
// A pipe rather than an eventfd or a condition variable: a pipe write wakes
// its reader as a synchronous hand-over, so the scheduler may run the reader
// on the writer's CPU as soon as the writer sleeps, instead of waking an idle
// CPU for it (tens to hundreds of microseconds on a virtual machine). Every
// hand-over on the path from a board's report to the desktop is one of these
// or a socket write.
//
// At most one byte is ever pending, so signal() never blocks and the pipe
// never fills however often it is called.

#include <atomic>

namespace tessaly::platform {

class WakeupFd {
 public:
  WakeupFd();
  ~WakeupFd();
  WakeupFd(const WakeupFd&) = delete;
  WakeupFd& operator=(const WakeupFd&) = delete;

  // The descriptor to poll for POLLIN; -1 when the pipe could not be made.
  int fd() const { return readFd_; }
  void signal();
  // Clears a pending wake-up. A waiter clears before it looks at the state
  // the wake-up announces, so a signal made after that look is never lost.
  void drain();
  // Waits until a wake-up is signalled or extraFd (when >= 0) is readable,
  // clearing the wake-up. Without a pipe it polls every 50 ms. Returns false
  // when poll fails (errno set); extraReady tells whether extraFd woke it.
  bool wait(int extraFd, bool& extraReady);
  // Waits at most timeoutMs (>= 0) for a wake-up and leaves it pending;
  // true when one is pending.
  bool waitFor(int timeoutMs) const;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::atomic<bool> pending_{false};
};

}  // namespace tessaly::platform
