// The engine's sleep on a descriptor transport: it ends when the descriptor
// has something (bytes or a hang-up), when the pause bell rings, or at the
// deadline; only while a test's clock stands in does it sleep no longer than
// its cap. A pipe stands for the line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Runtime.h"
#include "Com/Family/ReceiveEngine.h"
#include "Platform/Pause.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int readEnd() const { return fds[0]; }
  void send() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
  void hangUp() {
    close(fds[1]);
    fds[1] = -1;
  }
};

int msSince(Clock::time_point t0) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Far enough that only the cap could end a wait that nothing wakes.
int farDeadline() { return Pub_GetCurrentTimeClick() + 60000; }

// Runs action on another thread once the wait has had time to go to sleep,
// and gives the wait's result and how long it took.
template <typename Action>
std::pair<bool, int> waitWhile(DescriptorWait& w, int fd, Action action) {
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    action();
  });
  const auto t0 = Clock::now();
  waiting.store(true);
  const bool ready = w.wait(fd, farDeadline());
  const int took = msSince(t0);
  other.join();
  return {ready, took};
}

TEST(DescriptorWait, BytesOnTheLineEndTheWait) {
  Pipe line;
  DescriptorWait w;
  const auto [ready, took] = waitWhile(w, line.readEnd(), [&] { line.send(); });
  EXPECT_TRUE(ready);
  EXPECT_LT(took, DescriptorWait::kMaxWaitMs);
}

TEST(DescriptorWait, AHangUpEndsTheWaitAsReady) {
  Pipe line;
  DescriptorWait w;
  const auto [ready, took] = waitWhile(w, line.readEnd(), [&] { line.hangUp(); });
  EXPECT_TRUE(ready);
  EXPECT_LT(took, DescriptorWait::kMaxWaitMs);
}

// A hung-up line stays readable for ever: polled again, every wait would end
// at once and the thread would spin until its silence. The hang-up is seen
// once; later waits on that line end by the deadline (or the bell).
TEST(DescriptorWait, AHungUpLineIsNotPolledAgain) {
  Pipe line;
  line.hangUp();
  DescriptorWait w;
  EXPECT_TRUE(w.wait(line.readEnd(), farDeadline()));
  const auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() + 150));
  EXPECT_GE(msSince(t0), 100);
  const auto [ready, took] = waitWhile(w, line.readEnd(), [] { tessaly::platform::wakePauses(); });
  EXPECT_FALSE(ready);
  EXPECT_LT(took, DescriptorWait::kMaxWaitMs);
}

TEST(DescriptorWait, TheBellEndsTheWaitWithNothingToRead) {
  Pipe line;
  DescriptorWait w;
  const auto [ready, took] = waitWhile(w, line.readEnd(), [] { tessaly::platform::wakePauses(); });
  EXPECT_FALSE(ready);
  EXPECT_LT(took, DescriptorWait::kMaxWaitMs);
  // The ring was taken: the next wait sleeps until its deadline again.
  const auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() + 150));
  EXPECT_GE(msSince(t0), 100);
}

TEST(DescriptorWait, ARingBeforeTheWaitEndsItAtOnce) {
  Pipe line;
  DescriptorWait w;
  tessaly::platform::wakePauses();
  const auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), farDeadline()));
  EXPECT_LT(msSince(t0), DescriptorWait::kMaxWaitMs);
}

TEST(DescriptorWait, TheDeadlineAloneEndsAQuietWait) {
  Pipe line;
  DescriptorWait w;
  auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() + 200));
  EXPECT_GE(msSince(t0), 190);
  EXPECT_LT(msSince(t0), DescriptorWait::kMaxWaitMs);

  t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() - 5));  // already due: no sleep
  EXPECT_LT(msSince(t0), 100);

  // The real clock never jumps and every request rings: no cap cuts a wait
  // short (each cut would be a needless wake-up of an idle thread).
  t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() + DescriptorWait::kMaxWaitMs + 500));
  EXPECT_GE(msSince(t0), DescriptorWait::kMaxWaitMs + 490);
}

std::atomic<int> g_testClock{1000};
int testClock() { return g_testClock.load(); }

// A test's clock jumps without a ring: while it stands in, a wait ends within
// the cap, so the jump is seen.
TEST(DescriptorWait, AJumpOfATestsClockIsSeenWithinTheCap) {
  Pipe line;
  DescriptorWait w;
  tessaly::setClockForTesting(testClock);
  std::thread jumper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_testClock += 120000;
  });
  const auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), testClock() + 60000));
  const int took = msSince(t0);
  jumper.join();
  tessaly::setClockForTesting(nullptr);
  EXPECT_GE(took, DescriptorWait::kMaxWaitMs - 10);
  EXPECT_LT(took, 10 * DescriptorWait::kMaxWaitMs) << "the jump was not seen";
}

TEST(DescriptorWait, BytesAlreadyThereNeedNoSleep) {
  Pipe line;
  line.send();
  DescriptorWait w;
  EXPECT_TRUE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() - 5));
  EXPECT_TRUE(w.wait(line.readEnd(), farDeadline()));
}

}  // namespace
