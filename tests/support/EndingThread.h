#pragma once
// A thread a test runs beside its own body (a service thread, as its starter
// would run it; a call that blocks, as its caller would make it), joined on
// every way out of the test. A test that leaves before it asked for the
// thread's end (a failed assertion returns at once) has the guard's
// `unblock` run, the stop the test would have asked for, and the thread
// joined: the failure ends that test only, never the test program, as a
// std::thread left joinable would (std::terminate).
//
// The join waits for the end as long as a busy machine needs (kWaitMs, or
// the bound a body of long work is given) and no longer, so a stop that does not end the thread fails the test at once
// instead of holding the run to its time limit. Such a thread cannot be left
// behind (it uses what the test set up for it: a line, a module, the
// registry), so the test program ends there, after the failure has been
// printed: the thread's own fault, not the assertion's.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/Wait.h"

namespace tessaly::test {

class EndingThread {
 public:
  // unblock: what makes the thread's body return when the test has not
  // asked for it (none: the body returns by itself). endWithinMs: how long
  // the body may still run once the join begins (its stop asked for, or
  // its own work under way).
  explicit EndingThread(std::string what, std::function<void()> unblock = {}, int endWithinMs = kWaitMs)
      : what_(std::move(what)), unblock_(std::move(unblock)), endWithinMs_(endWithinMs) {}
  ~EndingThread() { end(); }
  EndingThread(const EndingThread&) = delete;
  EndingThread& operator=(const EndingThread&) = delete;

  // start and join may be called from different threads (a simulator's
  // thread starts what the test's thread joins): the thread object is
  // stored under the lock before anyone may join it, and a join waits for a
  // thread that was started and has ended, never for the end of an earlier
  // one.
  void start(std::function<void()> body) {
    end();  // a thread of an earlier start the test did not join
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = false;
    started_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
      body();
      ended_ = true;
    });
  }
  bool joinable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable();
  }
  std::thread::id id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.get_id();
  }
  // Whether the body has returned.
  bool ended() const { return ended_.load(); }
  // Once the thread's stop has been asked for. The wait delivers the test
  // thread's Qt events meanwhile: the body may wait for one of them.
  void join() { joinOnceEnded(waitUntil([this] { return startedAndEnded(); }, endWithinMs_)); }
  // The join as a bare thread's: what the body queued for the test thread
  // is still undelivered when it returns, for a test that looks at it there.
  void joinHoldingEvents() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(endWithinMs_);
    while (!startedAndEnded() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    joinOnceEnded(startedAndEnded());
  }
  // The thread unblocked (when its body still runs) and joined: for a
  // fixture's TearDown, before it puts back what the thread still uses.
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started_) return;
    }
    if (unblock_ && !ended_) unblock_();
    join();
  }

 private:
  bool startedAndEnded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_ && ended_;
  }
  void joinOnceEnded(bool ended) {
    if (!ended) {
      bool started = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        started = started_;
      }
      ADD_FAILURE() << what_ << (started ? " did not end on its stop" : " was never started") << " within "
                    << endWithinMs_ << " ms";
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    thread_.join();
    started_ = false;
  }

  const std::string what_;
  const std::function<void()> unblock_;
  const int endWithinMs_;
  mutable std::mutex mutex_;
  bool started_ = false;  // a thread was started and not yet joined
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// body run on a thread of its own, for a call whose caller must not be the
// test's thread (a scan's, a device's); returns once body has, with what it
// queued for the test thread not yet delivered. The join waits for the whole
// call (a scan's reply windows), not for a stop: long work's bound.
inline void runOnItsOwnThread(const std::string& what, std::function<void()> body, int endWithinMs = kLongWaitMs) {
  EndingThread thread(what, {}, endWithinMs);
  thread.start(std::move(body));
  thread.joinHoldingEvents();
}

}  // namespace tessaly::test
