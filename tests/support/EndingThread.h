#pragma once
// A service thread a test runs itself (as its starter would) and later asks
// to stop: its join waits for the end as long as a busy machine needs
// (kWaitMs) and no longer, so a stop that does not end the thread fails the
// test at once instead of holding the run to its time limit. Such a thread
// cannot be left behind (it uses what the test set up for it: a line, a
// module, the registry), so the test program ends there, after the failure
// has been printed.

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
  explicit EndingThread(std::string what) : what_(std::move(what)) {}
  ~EndingThread() {
    if (thread_.joinable()) join();
  }
  EndingThread(const EndingThread&) = delete;
  EndingThread& operator=(const EndingThread&) = delete;

  void start(std::function<void()> body) {
    ended_ = false;
    thread_ = std::thread([this, body = std::move(body)] {
      body();
      ended_ = true;
    });
  }
  bool joinable() const { return thread_.joinable(); }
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

 private:
  const std::string what_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace tessaly::test
