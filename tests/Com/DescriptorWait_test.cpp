// The engine's sleep on a descriptor transport: it ends when the descriptor
// has something (bytes or a hang-up), when the pause bell rings, or at the
// deadline; only while a test's clock stands in does it sleep no longer than
// its cap. A pipe stands for the line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Base/Runtime.h"
#include "Platform/Pause.h"
#include "support/EndingThread.h"
#include "support/StallWatch.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::platform::DescriptorWait;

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
  tessaly::test::EndingThread other("the other thread's action", [&] { waiting.store(true); });
  other.start([&] {
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    action();
  });
  tessaly::test::StallWatch watch;
  const auto t0 = Clock::now();
  waiting.store(true);
  const bool ready = w.wait(fd, farDeadline());
  // What the machine's stall took is not the wait's.
  const int took = msSince(t0) - watch.stalledMs();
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

// A reader's window around the wait: waits until the deadline windowMs away,
// each wait followed by the read that takes what came. The turns it took.
int turnsOfAWindow(DescriptorWait& w, int fd, int windowMs) {
  const int deadline = Pub_GetCurrentTimeClick() + windowMs;
  int turns = 0;
  char bytes[64];
  while (Pub_GetCurrentTimeClick() < deadline && turns < 100000) {
    if (w.wait(fd, deadline) && fd >= 0) (void)!read(fd, bytes, sizeof bytes);
    ++turns;
  }
  return turns;
}

// A descriptor that cannot wait is told once and then slept past: the
// window takes one turn for the news and one for the sleep, however long it
// is, where polling it again would turn at once until the deadline.
TEST(DescriptorWait, ADescriptorThatCannotWaitIsSleptPastUntilTheDeadline) {
  struct Row {
    const char* what;
    int (*make)(int keep[2]);  // the descriptor; keep holds what to close after
    int turns;
  };
  const Row rows[] = {
      {"a pipe whose writer has gone",
       [](int keep[2]) {
         EXPECT_EQ(pipe(keep), 0);
         close(keep[1]);
         keep[1] = -1;
         return keep[0];
       },
       2},
      {"a socket whose peer has closed",
       [](int keep[2]) {
         EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, keep), 0);
         close(keep[1]);
         keep[1] = -1;
         return keep[0];
       },
       2},
      {"a socket whose peer shut its writing only",
       [](int keep[2]) {
         EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, keep), 0);
         shutdown(keep[1], SHUT_WR);
         return keep[0];
       },
       2},
      {"a number that names no open descriptor",
       [](int keep[2]) {
         EXPECT_EQ(pipe(keep), 0);
         const int gone = keep[0];
         close(keep[0]);
         close(keep[1]);
         keep[0] = keep[1] = -1;
         return fcntl(gone, F_GETFD) == -1 ? gone : -1;
       },
       2},
      {"no descriptor (a socket not bound)", [](int keep[2]) { return keep[0] = keep[1] = -1; }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DescriptorWait w;  // first: its own descriptor must not take a freed number
    int keep[2] = {-1, -1};
    const int fd = row.make(keep);
    EXPECT_EQ(turnsOfAWindow(w, fd, 200), row.turns);
    for (int k : keep)
      if (k >= 0) close(k);
  }
}

// A descriptor that was slept past, closed, and its number given to a new
// one (a socket bound again): the new one is polled, its bytes end the wait.
TEST(DescriptorWait, ANewDescriptorUnderAHungUpNumberIsPolledAgain) {
  Pipe old;
  old.hangUp();
  DescriptorWait w;
  const int number = old.readEnd();
  EXPECT_TRUE(w.wait(number, farDeadline()));
  EXPECT_FALSE(w.wait(number, Pub_GetCurrentTimeClick() + 20));
  Pipe fresh;
  ASSERT_EQ(dup2(fresh.readEnd(), number), number);
  fresh.send();
  EXPECT_TRUE(w.wait(number, Pub_GetCurrentTimeClick() + 5000));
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
  tessaly::test::StallWatch watch;
  const auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), farDeadline()));
  EXPECT_LT(msSince(t0), watch.boundMs(DescriptorWait::kMaxWaitMs));
}

TEST(DescriptorWait, TheDeadlineAloneEndsAQuietWait) {
  Pipe line;
  DescriptorWait w;
  auto watch = std::make_unique<tessaly::test::StallWatch>();
  auto t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() + 200));
  EXPECT_GE(msSince(t0), 190);
  EXPECT_LT(msSince(t0), watch->boundMs(DescriptorWait::kMaxWaitMs));

  watch = std::make_unique<tessaly::test::StallWatch>();
  t0 = Clock::now();
  EXPECT_FALSE(w.wait(line.readEnd(), Pub_GetCurrentTimeClick() - 5));  // already due: no sleep
  EXPECT_LT(msSince(t0), watch->boundMs(100));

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
  tessaly::test::EndingThread jumper("the clock's jump");
  jumper.start([] {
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


// The wait of a write on a full line: until the line takes bytes, at most the
// writer's own time-out, and never past the quit's last words.
using tessaly::platform::WriteWait;

// A socket whose peer reads nothing, its send buffer full.
struct FullSocket {
  int fds[2] = {-1, -1};
  FullSocket() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    const char chunk[4096] = {};
    while (::send(fds[0], chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }
  ~FullSocket() {
    for (int fd : fds) close(fd);
  }
  int writer() const { return fds[0]; }
};

class DescriptorWaitForWrite : public ::testing::Test {
 protected:
  void TearDown() override {
    tessaly::platform::allowExchangesAfterQuitForTesting();
    tessaly::setClockForTesting(nullptr);
  }
};

TEST_F(DescriptorWaitForWrite, ALineWithRoomIsWaitedForNotAtAll) {
  Pipe line;
  tessaly::test::StallWatch watch;
  const auto t0 = Clock::now();
  EXPECT_EQ(tessaly::platform::waitWritable(line.fds[1], 60000), WriteWait::Writable);
  EXPECT_LT(msSince(t0), watch.boundMs(100));
}

TEST_F(DescriptorWaitForWrite, OutsideTheQuitAFullLineIsWaitedForItsOwnTimeOut) {
  FullSocket line;
  tessaly::test::StallWatch watch;
  const auto t0 = Clock::now();
  EXPECT_EQ(tessaly::platform::waitWritable(line.writer(), 150), WriteWait::TimedOut);
  EXPECT_GE(msSince(t0), 140);
  EXPECT_LT(msSince(t0), watch.boundMs(150 + 500));
}

// The state the kernel shows for a thread of this process ('S': asleep).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The quit's time is its last words': under it only a write inside a
// LastWordsScope waits for a full line, and never past the due time; any
// other write waiting when the quit begins ends then (a heartbeat answer held
// by a full link would take the time the board's end is owed), and one that
// comes later does not wait. Walked over when the wait begins (no quit, before
// the quit, under it, past the due time), inside a thread's last words or
// not, on a line with room or a full one, against the rule below.
TEST_F(DescriptorWaitForWrite, UnderTheQuitOnlyLastWordsWaitAndNeverPastTheirDueTime) {
  using tessaly::platform::kLastWordsDueMs;
  enum class Begins { NoQuit, BeforeTheQuit, UnderTheQuit, PastTheDueTime };
  enum class Ends { AtOnce, AtTheQuit, AtTheDueTime, AtItsOwnTimeOut };
  // Longer than the last words' time: only the quit can end a wait sooner.
  constexpr int kOwnTimeOutMs = kLastWordsDueMs + 400;
  struct Expected {
    WriteWait how;
    Ends when;
  };
  const auto rule = [](Begins begins, bool lastWords, bool full) -> Expected {
    const bool quitBegun = begins == Begins::UnderTheQuit || begins == Begins::PastTheDueTime;
    if (quitBegun && !lastWords) return {WriteWait::QuitBegun, Ends::AtOnce};
    if (begins == Begins::PastTheDueTime) return {WriteWait::Due, Ends::AtOnce};
    if (!full) return {WriteWait::Writable, Ends::AtOnce};
    if (begins == Begins::NoQuit) return {WriteWait::TimedOut, Ends::AtItsOwnTimeOut};
    if (!lastWords) return {WriteWait::QuitBegun, Ends::AtTheQuit};
    return {WriteWait::Due, Ends::AtTheDueTime};
  };
  const char* const beginsNames[] = {"no quit", "begun before the quit", "begun under the quit",
                                     "begun past the due time"};
  const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  for (const Begins begins : {Begins::NoQuit, Begins::BeforeTheQuit, Begins::UnderTheQuit, Begins::PastTheDueTime}) {
    for (const bool lastWords : {false, true}) {
      for (const bool full : {false, true}) {
        SCOPED_TRACE(::testing::Message() << beginsNames[static_cast<int>(begins)]
                                          << (lastWords ? ", a last word" : ", no last word")
                                          << (full ? ", the line full" : ", the line with room"));
        const Expected expected = rule(begins, lastWords, full);
        FullSocket fullLine;
        int roomy[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, roomy), 0);
        const int fd = full ? fullLine.writer() : roomy[0];
        if (begins == Begins::PastTheDueTime) {
          g_testClock = 1000;
          tessaly::setClockForTesting(testClock);
        }
        std::optional<tessaly::platform::LastWordsScope> scope;
        if (lastWords) scope.emplace();
        Clock::time_point quitAt = Clock::now();
        if (begins == Begins::UnderTheQuit || begins == Begins::PastTheDueTime)
          tessaly::platform::stopExchangesForQuit();
        if (begins == Begins::PastTheDueTime) g_testClock += kLastWordsDueMs;
        // The quit comes once this thread sleeps in its wait (or has left it).
        std::atomic<bool> returned{false};
        tessaly::test::EndingThread quitter("the quit", [&] { returned = true; });
        if (begins == Begins::BeforeTheQuit) {
          quitter.start([&] {
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (!returned.load() && threadState(waiter) != 'S' && Clock::now() < until)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            quitAt = Clock::now();
            tessaly::platform::stopExchangesForQuit();
          });
        }
        tessaly::test::StallWatch watch;
        const auto t0 = Clock::now();
        const WriteWait waited = tessaly::platform::waitWritable(fd, kOwnTimeOutMs);
        const auto ended = Clock::now();
        returned = true;
        if (quitter.joinable()) quitter.join();
        const int took = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - t0).count());
        const int sinceQuit =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - quitAt).count());
        scope.reset();
        tessaly::platform::allowExchangesAfterQuitForTesting();
        tessaly::setClockForTesting(nullptr);
        ::close(roomy[0]);
        ::close(roomy[1]);

        EXPECT_EQ(waited, expected.how);
        switch (expected.when) {
          case Ends::AtOnce:
            EXPECT_LT(took, watch.boundMs(100)) << "a write that does not wait waited";
            break;
          case Ends::AtTheQuit:
            // Well before the due time, which a wait the quit did not end would reach.
            EXPECT_LT(sinceQuit, watch.boundMs(kLastWordsDueMs / 3)) << "the quit did not end the wait";
            break;
          case Ends::AtTheDueTime:
            EXPECT_GE(sinceQuit, kLastWordsDueMs - 10) << "the last word was cut before its due time";
            EXPECT_LT(sinceQuit, watch.boundMs(kLastWordsDueMs + 200)) << "the due time did not end the wait";
            break;
          case Ends::AtItsOwnTimeOut:
            EXPECT_GE(took, kOwnTimeOutMs - 10);
            EXPECT_LT(took, watch.boundMs(kOwnTimeOutMs + 200));
            break;
        }
      }
    }
  }
}

}  // namespace
