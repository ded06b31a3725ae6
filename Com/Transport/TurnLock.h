#pragma once
// A recursive lock handed over in the order it was asked for. A thread that
// releases it and takes it again at once (a read loop) goes behind the
// threads already waiting, instead of winning every time and keeping them out
// for as long as it loops. Usable with std::lock_guard.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TurnLock {
 public:
  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    if (owner_ == self) {
      ++depth_;
      return;
    }
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    owner_ = self;
    depth_ = 1;
  }

  // Threads waiting for their turn now.
  int waiting() {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool held = owner_ != std::thread::id();
    return static_cast<int>(nextTicket_ - serving_) - (held ? 1 : 0);
  }

  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    ++serving_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::thread::id owner_;
  unsigned depth_ = 0;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};
