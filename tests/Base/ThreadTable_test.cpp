/*
 * Drives the table that records started threads and carries their stop flags. Two kinds of thread
 * are used: a worker that polls its flag and leaves through the table, and a parked one that ends
 * when g_release is set. The table is shared by the tests, so each begins by resetting it.
 */
#include "Base/ThreadTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "support/EndingThread.h"
#include "support/Wait.h"

namespace {

struct Worker {
  pthread_t handle = 0;
  std::atomic<int> polls{0};
  // Starts at -2, which is none of the answers expected here (-1 unrecorded, 0 keep running, 1
  // stop), so a worker that has not polled yet can be told apart.
  std::atomic<int> lastAnswer{-2};
};

// A worker as the local TCP service runs one: poll the flag, leave through the
// table when asked.
void* pollingBody(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  for (;;) {
    const int answer = VOS_NeedStopThread(pthread_self());
    // Stored before polls is raised: a test that has seen three polls then reads a real answer and
    // not the initial -2.
    w->lastAnswer = answer;
    w->polls++;
    if (answer != 0) break;
    MySleep(1);
  }
  VOS_ThreadExit(w->handle);
  return nullptr;
}

std::atomic<bool> g_release{false};
// Never looks at its stop flag, so VOS_DestroyThread cannot end it; a test must set g_release
// before joining.
void* parkedBody(void*) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return nullptr;
}

// The handle is a plain pthread_t that the leaving worker sets to zero from its own thread, hence
// the atomic load in each poll.
bool waitForNull(const pthread_t& handle, int maxMs) {
  return tessaly::test::waitUntil([&handle] { return __atomic_load_n(&handle, __ATOMIC_ACQUIRE) == 0; }, maxMs);
}

}  // namespace

TEST(ThreadTable, UnknownAndNullHandlesAnswerMinusOne) {
  VOS_ResetThreadTable();
  EXPECT_EQ(VOS_NeedStopThread(pthread_self()), -1);
  EXPECT_EQ(VOS_NeedStopThread(0), -1);
  EXPECT_EQ(VOS_DestroyThread(0), -1);
  EXPECT_EQ(VOS_DestroyThread(pthread_self()), -1);
  pthread_t none = 0;
  VOS_ThreadExit(none);  // nothing happens
  EXPECT_EQ(none, static_cast<pthread_t>(0));
}

TEST(ThreadTable, WorkerRunsUntilAskedThenLeavesThroughTheTable) {
  VOS_ResetThreadTable();
  Worker w;
  ASSERT_EQ(VOS_CreateThread(&w.handle, pollingBody, &w), 0);
  // Copied because the worker zeroes w.handle on leaving, while the join and the lookups after it
  // still need the value.
  const pthread_t handle = w.handle;
  ASSERT_NE(handle, static_cast<pthread_t>(0));
  while (w.polls.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(w.lastAnswer.load(), 0);
  EXPECT_EQ(VOS_NeedStopThread(handle), 0);

  EXPECT_EQ(VOS_DestroyThread(handle), 0);
  ASSERT_TRUE(waitForNull(w.handle, 5000));
  EXPECT_EQ(w.lastAnswer.load(), 1);
  pthread_join(handle, nullptr);
  // The entry is gone.
  EXPECT_EQ(VOS_NeedStopThread(handle), -1);
  EXPECT_EQ(VOS_DestroyThread(handle), -1);
}

TEST(ThreadTable, FullTableStillStartsTheThreadUnrecorded) {
  VOS_ResetThreadTable();
  g_release = false;
  // One parked thread per entry fills the table, and since none of them leaves, no entry comes
  // free while the extra worker starts.
  std::vector<pthread_t> parked(VOS_MAX_THREADS);
  for (auto& h : parked) ASSERT_EQ(VOS_CreateThread(&h, parkedBody, nullptr), 0);
  for (auto& h : parked) EXPECT_EQ(VOS_NeedStopThread(h), 0);

  Worker extra;
  EXPECT_EQ(VOS_CreateThread(&extra.handle, pollingBody, &extra), 0);
  const pthread_t extraHandle = extra.handle;
  // Unrecorded: its first poll answers -1, so it stops at once.
  ASSERT_TRUE(waitForNull(extra.handle, 5000));
  EXPECT_EQ(extra.lastAnswer.load(), -1);
  pthread_join(extraHandle, nullptr);

  g_release = true;
  for (auto& h : parked) pthread_join(h, nullptr);
  VOS_ResetThreadTable();
}

TEST(ThreadTable, ConcurrentCreationRecordsEveryThread) {
  VOS_ResetThreadTable();
  g_release = false;
  constexpr int kCreators = 4, kEach = 10;
  std::vector<pthread_t> handles(kCreators * kEach);
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.push_back(std::make_unique<tessaly::test::EndingThread>("creator " + std::to_string(c)));
    creators.back()->start([&, c] {
      // Each creator writes its own ten slots of a vector sized beforehand, so no lock is needed:
      // creator 2 fills 20 to 29.
      for (int i = 0; i < kEach; ++i) VOS_CreateThread(&handles[c * kEach + i], parkedBody, nullptr);
    });
  }
  for (auto& t : creators) t->join();
  for (auto h : handles) EXPECT_EQ(VOS_NeedStopThread(h), 0);
  g_release = true;
  for (auto h : handles) pthread_join(h, nullptr);
  VOS_ResetThreadTable();
}

// The tidy-up of a second start keeps the entries of running threads (their
// stop flags included); the wait for stopped threads ends when they have left
// and gives up after its time.
TEST(ThreadTable, FreeEntriesAreClearedRunningOnesKeptAndLeavingIsAwaited) {
  VOS_ResetThreadTable();
  Worker worker;
  ASSERT_EQ(VOS_CreateThread(&worker.handle, pollingBody, &worker), 0);
  const pthread_t handle = worker.handle;
  g_release = false;
  pthread_t parked = 0;
  ASSERT_EQ(VOS_CreateThread(&parked, parkedBody, nullptr), 0);
  EXPECT_EQ(VOS_ThreadHandles().size(), 2u);

  VOS_ClearFreeThreadEntries();
  EXPECT_EQ(VOS_ThreadHandles().size(), 2u);
  EXPECT_EQ(VOS_NeedStopThread(handle), 0);
  // Neither thread can have left: the worker has not been asked to and the other is still parked,
  // so the wait must run out its 30 ms.
  EXPECT_FALSE(VOS_WaitThreadsLeft({handle, parked}, 30));

  ASSERT_EQ(VOS_DestroyThread(handle), 0);
  EXPECT_TRUE(VOS_WaitThreadsLeft({handle}, 3000));
  EXPECT_EQ(VOS_ThreadHandles(), std::vector<pthread_t>{parked});
  g_release = true;
  pthread_join(parked, nullptr);
  VOS_ResetThreadTable();
}
