#include "Platform/WakeupFd.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using tessaly::platform::WakeupFd;

int bytesWaiting(const WakeupFd& w) {
  int n = -1;
  ioctl(w.fd(), FIONREAD, &n);
  return n;
}

TEST(WakeupFd, ASignalIsPendingUntilDrained) {
  WakeupFd w;
  ASSERT_GE(w.fd(), 0);
  EXPECT_FALSE(w.waitFor(0));
  w.signal();
  EXPECT_TRUE(w.waitFor(0));
  EXPECT_TRUE(w.waitFor(0)) << "waiting leaves the wake-up pending";
  w.drain();
  EXPECT_FALSE(w.waitFor(0));
  EXPECT_EQ(bytesWaiting(w), 0);
}

// Signals between two drains collapse into one byte: a producer that signals
// every report can never fill the pipe (and block, or lose the wake-up).
TEST(WakeupFd, ManySignalsKeepOneBytePending) {
  WakeupFd w;
  for (int i = 0; i < 100000; ++i) w.signal();
  EXPECT_EQ(bytesWaiting(w), 1);
  w.drain();
  w.signal();
  EXPECT_EQ(bytesWaiting(w), 1);
}

TEST(WakeupFd, ASignalFromAnotherThreadEndsTheWait) {
  WakeupFd w;
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.signal();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.waitFor(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  signaller.join();
}

// Hand-overs from a free-running producer through a poll loop: look at the
// counter, then wait. A signal whose byte a drain swallowed would leave the loop asleep;
// a watchdog on a second descriptor wakes it and counts the stall.
TEST(WakeupFd, NoHandOverIsLostAcrossDrains) {
  WakeupFd toConsumer;
  WakeupFd watchdog;
  std::atomic<int> produced{0};
  std::atomic<int> consumed{0};
  std::atomic<bool> done{false};
  constexpr int kRounds = 200000;
  std::thread producer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      produced.store(i);
      toConsumer.signal();
      // Now and then let the loop catch up and go back to sleep.
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  std::thread dog([&] {
    int last = -1;
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const int now = consumed.load();
      if (now == last && !done.load()) watchdog.signal();
      last = now;
    }
  });
  int stalls = 0;
  int seen = 0;
  while (seen < kRounds) {
    if (produced.load() > seen) {
      seen = produced.load();
      consumed.store(seen);
      continue;
    }
    bool dogBarked = false;
    ASSERT_TRUE(toConsumer.wait(watchdog.fd(), dogBarked));
    if (dogBarked) {
      watchdog.drain();
      if (produced.load() > seen) ++stalls;
    }
  }
  done.store(true);
  producer.join();
  dog.join();
  EXPECT_EQ(stalls, 0) << "a signal made while the loop drained was lost";
}

}  // namespace
