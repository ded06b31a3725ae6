#pragma once
// A thread a test runs beside its own body (a service thread, as its starter
// would run it; a call that blocks, as its caller would make it), joined on
// every way out of the test. A test that leaves before it asked for the
// thread's end (a failed assertion returns at once) has the guard's
// `unblock` run, the stop the test would have asked for, and the thread
// joined: the failure ends that test only, never the test program, as a
// std::thread left joinable would (std::terminate).
//
// The join waits for the end as long as a busy machine needs (kWaitMs) and
// no longer, so a stop that does not end the thread fails the test at once
// instead of holding the run to its time limit. Such a thread cannot be left
// behind (it uses what the test set up for it: a line, a module, the
// registry), so the test program ends there, after the failure has been
// printed: the thread's own fault, not the assertion's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "support/Wait.h"

namespace tessaly::test {

class EndingThread {
 public:
  // unblock: what makes the thread's body return when the test has not
  // asked for it (none: the body returns by itself).
  explicit EndingThread(std::string what, std::function<void()> unblock = {})
      : what_(std::move(what)), unblock_(std::move(unblock)) {}
  ~EndingThread() { end(); }
  EndingThread(const EndingThread&) = delete;
  EndingThread& operator=(const EndingThread&) = delete;

  void start(std::function<void()> body) {
    end();  // a thread of an earlier start the test did not join
    ended_ = false;
    thread_ = std::thread([this, body = std::move(body)] {
      body();
      ended_ = true;
    });
  }
  bool joinable() const { return thread_.joinable(); }
  // Whether the body has returned.
  bool ended() const { return ended_.load(); }
  // Once the thread's stop has been asked for.
  void join() {
    if (!waitUntil([this] { return ended_.load(); }, kWaitMs)) {
      ADD_FAILURE() << what_ << " did not end on its stop within " << kWaitMs << " ms";
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    thread_.join();
  }
  // The thread unblocked (when its body still runs) and joined: for a
  // fixture's TearDown, before it puts back what the thread still uses.
  void end() {
    if (!thread_.joinable()) return;
    if (unblock_ && !ended_) unblock_();
    join();
  }

 private:
  const std::string what_;
  const std::function<void()> unblock_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace tessaly::test
