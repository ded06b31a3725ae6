// The dongle line's lock: handed over in the order asked, taken again by its
// holder, and exclusive.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Com/Transport/TurnLock.h"
#include "support/EndingThread.h"
#include "support/Wait.h"

namespace {

using tessaly::test::waitUntil;

// Threads queue one after another while the lock is held; the holder then
// lets go and asks again at once, as a read loop does. Each gets its turn in
// the order it asked, the holder last.
TEST(TurnLock, TurnsGoInTheOrderAskedAndAHolderAskingAgainGoesLast) {
  TurnLock lock;
  std::vector<std::string> order;  // written under the lock
  lock.lock();
  // A test that leaves early still holds the lock: the first waiter ended
  // lets it go for all of them.
  bool holderHolds = true;
  const auto letGo = [&] {
    if (holderHolds) lock.unlock();
    holderHolds = false;
  };
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> waiting;
  for (int i = 1; i <= 3; ++i) {
    waiting.push_back(std::make_unique<tessaly::test::EndingThread>("waiter " + std::to_string(i), letGo));
    waiting.back()->start([&lock, &order, i] {
      lock.lock();
      order.push_back("waiter " + std::to_string(i));
      lock.unlock();
    });
    ASSERT_TRUE(waitUntil([&] { return lock.waiting() == i; }));
  }
  letGo();
  lock.lock();
  order.push_back("holder again");
  lock.unlock();
  for (auto& t : waiting) t->join();
  EXPECT_EQ(order, (std::vector<std::string>{"waiter 1", "waiter 2", "waiter 3", "holder again"}));
  EXPECT_EQ(lock.waiting(), 0);
}

// The holder takes it again without waiting; another thread has it only
// after the holder's last release.
TEST(TurnLock, TheHolderTakesItAgainAndOthersWaitForTheLastRelease) {
  TurnLock lock;
  lock.lock();
  lock.lock();
  std::atomic<bool> taken{false};
  // A test that leaves early still holds the lock twice.
  tessaly::test::EndingThread other("the other thread", [&] {
    lock.unlock();
    lock.unlock();
  });
  other.start([&] {
    lock.lock();
    taken = true;
    lock.unlock();
  });
  ASSERT_TRUE(waitUntil([&] { return lock.waiting() == 1; }));
  lock.unlock();
  EXPECT_EQ(lock.waiting(), 1) << "released while still held once";
  EXPECT_FALSE(taken.load());
  lock.unlock();
  other.join();
  EXPECT_TRUE(taken.load());
}

// Threads that take it back to back, one of them twice over, never overlap.
TEST(TurnLock, OneHolderAtATime) {
  TurnLock lock;
  int inside = 0;
  int overlaps = 0;
  long total = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  // Many rounds, each a turn handed over: their end is bounded as long work.
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<tessaly::test::EndingThread>("holder " + std::to_string(t), nullptr,
                                                                    tessaly::test::kLongWaitMs));
    threads.back()->start([&, nested = t == 0] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<TurnLock> outer(lock);
        if (++inside != 1) ++overlaps;
        if (nested) {
          std::lock_guard<TurnLock> inner(lock);
          ++total;
        } else {
          ++total;
        }
        --inside;
      }
    });
  }
  for (auto& t : threads) t->join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
