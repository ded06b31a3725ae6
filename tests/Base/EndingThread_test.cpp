// The tests' own thread helper, started on one thread and joined on another
// (a simulator's thread starts the quit the test's thread joins): the join
// is that of the thread started, whenever the start comes and however soon
// its body ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/EndingThread.h"

namespace {

using tessaly::test::EndingThread;

TEST(EndingThreadAcrossThreads, AJoinWaitsForTheThreadStartedLaterNotForTheEndOfAnEarlierOne) {
  EndingThread worker("the worker");
  worker.start([] {});
  worker.join();

  std::atomic<bool> secondRan{false};
  EndingThread starter("the starter");
  starter.start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker.start([&] { secondRan = true; });
  });
  EXPECT_NO_THROW(worker.join());
  EXPECT_TRUE(secondRan.load()) << "the join returned before the thread it joins had run";
  starter.join();
}

TEST(EndingThreadAcrossThreads, ABodyThatEndsAtOnceIsJoinedWhileItsStarterStillStoresIt) {
  // A body that returns at once may end before its starter has stored the
  // thread; the join taken as soon as the body ended is the stored thread's.
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    EndingThread worker("the worker");
    EndingThread starter("the starter");
    starter.start([&] { worker.start([] {}); });
    ASSERT_NO_THROW(worker.join()) << "round " << round;
    EXPECT_FALSE(worker.joinable()) << "round " << round;
    starter.join();
  }
}

}  // namespace
