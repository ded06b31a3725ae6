// The interruptible pause: a stop request ends it at once; without one it
// lasts its time.

#include "Platform/Pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace p = tessaly::platform;

namespace {

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Pause, AStopRequestEndsALongPauseAtOnce) {
  std::atomic<bool> stop{false};
  // Taken before the stopper exists: it may run its pauses out before this
  // thread is scheduled again.
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p::wakePauses();  // a ring without the flag changes nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    p::wakePauses();
  });
  EXPECT_TRUE(p::pauseUnlessStopped(60000, [&] { return stop.load(); }));
  const long long waited = msSince(start);
  stopper.join();
  EXPECT_GE(waited, 40);
  EXPECT_LT(waited, 1000);
  // Already stopped: no pause at all.
  EXPECT_TRUE(p::pauseUnlessStopped(60000, [&] { return stop.load(); }));
}

TEST(Pause, WithoutAStopThePauseLastsItsTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p::pauseUnlessStopped(40, [] { return false; }));
  EXPECT_GE(msSince(start), 35);
  EXPECT_FALSE(p::pauseUnlessStopped(0, [] { return false; }));
}
