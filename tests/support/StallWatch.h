#pragma once
// Whether the machine let the test's process run while a timed step ran: a
// thread of its own sleeps a few milliseconds again and again and keeps the
// longest it woke late. A bound on the step is checked only where the watch
// saw no stall that the bound could not absorb; a run on a stalled machine
// is played again instead of passing on a loose bound.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tessaly::test {

class StallWatch {
 public:
  explicit StallWatch(int stepMs = 5) : stepMs_(stepMs), thread_([this] { run(); }) {}
  ~StallWatch() {
    stop_ = true;
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // The longest a wake-up came after its time, in milliseconds.
  int longestLateMs() const { return longest_.load(); }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    while (!stop_) {
      const auto due = Clock::now() + std::chrono::milliseconds(stepMs_);
      std::this_thread::sleep_until(due);
      const int late = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due).count());
      longest_ = std::max(longest_.load(), late);
    }
  }

  const int stepMs_;
  std::atomic<bool> stop_{false};
  std::atomic<int> longest_{0};
  std::thread thread_;
};

}  // namespace tessaly::test
