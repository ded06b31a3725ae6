// The interruptible pause: a stop request ends it at once; without one it
// lasts its time.

#include "Platform/Pause.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "Base/Runtime.h"
#include "support/EndingThread.h"
#include "support/StallWatch.h"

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
  tessaly::test::EndingThread stopper("the stopper");
  stopper.start([&] {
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

// The quit's last words: due kLastWordsDueMs after the quit began; the
// spacing a board is owed between them holds under the quit up to that time;
// a write the kernel holds is given up then.
namespace {

std::atomic<int> g_clockOffset{0};
// The real clock, moved on by the test.
int movedClock() {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_clockOffset.load();
}

class LastWords : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clockOffset = 0;
    tessaly::setClockForTesting(movedClock);
  }
  void TearDown() override {
    p::allowExchangesAfterQuitForTesting();
    tessaly::setClockForTesting(nullptr);
  }
};

TEST_F(LastWords, TheDueTimeRunsFromTheFirstQuit) {
  EXPECT_EQ(p::lastWordsMsLeft(), p::kNoDeadline);
  p::stopExchangesForQuit();
  EXPECT_GE(p::lastWordsMsLeft(), p::kLastWordsDueMs - 50);
  g_clockOffset += 250;
  p::stopExchangesForQuit();  // a second quit (a signal after the menu's) keeps the due time
  EXPECT_LE(p::lastWordsMsLeft(), p::kLastWordsDueMs - 250);
  EXPECT_GE(p::lastWordsMsLeft(), p::kLastWordsDueMs - 300);
  g_clockOffset += p::kLastWordsDueMs;
  EXPECT_EQ(p::lastWordsMsLeft(), 0);
  p::allowExchangesAfterQuitForTesting();
  EXPECT_EQ(p::lastWordsMsLeft(), p::kNoDeadline);
}

TEST_F(LastWords, TheOwedSpacingHoldsUnderTheQuitButNotPastTheDueTime) {
  struct Case {
    const char* what;
    bool quit;
    bool lastWords;      // inside a LastWordsScope
    int usedOfTheDueMs;  // how much of the last words' time has gone at the spacing
    int sleptMs;         // what the 200 ms spacing sleeps
    bool cut;
  };
  const Case cases[] = {
      {"a running thread's end", false, true, 0, 200, false},
      {"the quit's last words", true, true, 0, 200, false},
      {"the quit's last words near their due time", true, true, p::kLastWordsDueMs - 60, 60, true},
      {"the quit's last words past their due time", true, true, p::kLastWordsDueMs + 100, 0, true},
      {"an exchange under the quit", true, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_clockOffset = 0;
    if (c.quit) p::stopExchangesForQuit();
    g_clockOffset += c.usedOfTheDueMs;
    std::optional<p::LastWordsScope> scope;
    if (c.lastWords) scope.emplace();
    tessaly::test::StallWatch watch;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p::lastWordsSpacing(200), c.cut);
    const long long slept = msSince(start);
    EXPECT_GE(slept, c.sleptMs - 10);
    EXPECT_LT(slept, watch.boundMs(c.sleptMs + 100));
    // The waits of the same last words still end at once under the quit.
    if (c.quit) {
      EXPECT_TRUE(p::exchangePause(200));
    }
    p::allowExchangesAfterQuitForTesting();
  }
}

// A pipe whose writer blocks: its buffer full and nobody reading, as a hidraw
// node's write waits in the kernel for a board that does not take it.
struct HeldPipe {
  int fds[2] = {-1, -1};
  HeldPipe() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const char chunk[4096] = {};
    while (::write(fds[1], chunk, sizeof chunk) > 0) {
    }
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
  }
  ~HeldPipe() {
    for (int fd : fds) close(fd);
  }
  void drain() const {
    char chunk[4096];
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    while (::read(fds[0], chunk, sizeof chunk) > 0) {
    }
  }
};

TEST_F(LastWords, AWriteTheKernelHoldsIsGivenUpWhenTheLastWordsAreDue) {
  auto held = std::make_shared<HeldPipe>();
  auto blockingWrite = [held] { return ::write(held->fds[1], "x", 1) == 1 ? 0 : -errno; };
  // Outside the quit the write is the caller's own.
  const std::thread::id caller = std::this_thread::get_id();
  EXPECT_EQ(p::writeWithinLastWords([caller] { return std::this_thread::get_id() == caller ? 7 : 8; }, -1), 7);

  p::stopExchangesForQuit();
  // Should the write not be given up, the board takes it at last, so that
  // the test ends (late) rather than hangs.
  std::atomic<bool> returned{false};
  tessaly::test::EndingThread rescue("the rescue", [&] { returned = true; });
  rescue.start([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned.load()) held->drain();
  });
  tessaly::test::StallWatch watch;
  const auto start = std::chrono::steady_clock::now();
  const int result = p::writeWithinLastWords(blockingWrite, -ECANCELED);
  const long long took = msSince(start);
  returned = true;
  rescue.join();
  EXPECT_EQ(result, -ECANCELED);
  EXPECT_GE(took, p::kLastWordsDueMs - 60);
  EXPECT_LT(took, watch.boundMs(p::kLastWordsDueMs + 100)) << "the write held the quit";
  // The worker, still in the kernel, ends once the pipe is read.
  held->drain();
  // Past the due time nothing is tried.
  g_clockOffset += p::kLastWordsDueMs;
  std::atomic<bool> tried{false};
  EXPECT_EQ(p::writeWithinLastWords(
                [&tried] {
                  tried = true;
                  return 0;
                },
                -ECANCELED),
            -ECANCELED);
  EXPECT_FALSE(tried.load());
}

}  // namespace
