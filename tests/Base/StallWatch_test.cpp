// The machine's stall that widens the tests' real-clock bounds: it forgives
// what the machine took from a step, never five times the step's bound.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/BusyLoops.h"
#include "support/StallWatch.h"

namespace {

using tessaly::test::BusyLoops;
using tessaly::test::StallWatch;
using Clock = std::chrono::steady_clock;

constexpr int kBoundMs = 1000;
constexpr int kStepMs = 5000;  // five times the bound

int msSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

long long nowNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A process that runs step in a child of its own and ends with it.
template <typename Step>
pid_t startChild(Step step) {
  const pid_t pid = fork();
  if (pid == 0) _exit(step());
  return pid;
}

// A step of kStepMs spent in one way.
int stepInTheDisk(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  char block[4096];
  std::fill(std::begin(block), std::end(block), 'x');
  const long long end = nowNs(CLOCK_MONOTONIC) + kStepMs * 1000000LL;
  for (long long n = 0; nowNs(CLOCK_MONOTONIC) < end; ++n) {
    if (::pwrite(fd, block, sizeof block, (n % 256) * static_cast<off_t>(sizeof block)) < 0 || ::fdatasync(fd) != 0)
      return 1;
  }
  return ::close(fd) == 0 ? 0 : 1;
}

int stepAsleep() {
  timespec rest{kStepMs / 1000, (kStepMs % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0) {
  }
  return 0;
}

int stepBusy() {
  const long long end = nowNs(CLOCK_MONOTONIC) + kStepMs * 1000000LL;
  while (nowNs(CLOCK_MONOTONIC) < end) {
  }
  return 0;
}

// A folder of the test's own on the disk the test runs from (a temporary
// folder may be in memory, where a sync never waits).
class DiskFolder {
 public:
  DiskFolder() {
    char name[] = "stallwatch-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~DiskFolder() {
    if (path_.empty()) return;
    ::unlink((path_ + "/synced").c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A step five times its bound fails the bound, however the machine stood
// meanwhile: on a calm machine and beside busy loops of the test's own, a
// step spent in the disk's syncs, in the disk the whole time (the kernel's
// reading replaced: a disk seldom holds a process that long), asleep, or
// busy on the processor.
TEST(StallWatch, AStepFiveTimesItsBoundFailsItOnACalmOrALoadedMachine) {
  DiskFolder folder;
  ASSERT_FALSE(folder.path().empty()) << "no folder in the working directory";
  for (int loops : {0, 8}) {
    SCOPED_TRACE(std::to_string(loops) + " busy loops beside");
    BusyLoops beside(loops, -1);
    struct Step {
      const char* what;
      pid_t pid;
      StallWatch::DiskLook diskLook;
      std::unique_ptr<StallWatch> watch;
      int ms = -1;
      int boundMs = 0;
    };
    const StallWatch::DiskLook always = [](const std::vector<pid_t>&) { return true; };
    const std::string file = folder.path() + "/synced";
    std::vector<Step> steps;
    steps.push_back({"in the disk's syncs", 0, nullptr, nullptr});
    steps.push_back({"in the disk the whole time", 0, always, nullptr});
    steps.push_back({"asleep", 0, nullptr, nullptr});
    steps.push_back({"busy", 0, nullptr, nullptr});
    const auto begun = Clock::now();
    steps[0].pid = startChild([&] { return stepInTheDisk(file); });
    steps[1].pid = startChild(stepAsleep);
    steps[2].pid = startChild(stepAsleep);
    steps[3].pid = startChild(stepBusy);
    for (Step& step : steps) {
      ASSERT_GT(step.pid, 0) << step.what << ": no child";
      step.watch = step.diskLook ? std::make_unique<StallWatch>(std::vector<pid_t>{step.pid}, step.diskLook)
                                 : std::make_unique<StallWatch>(step.pid);
    }
    // Each bound is read as its step ends, not after the others.
    for (int left = static_cast<int>(steps.size()); left > 0 && msSince(begun) < 4 * kStepMs;) {
      for (Step& step : steps) {
        int status = 0;
        if (step.ms >= 0 || waitpid(step.pid, &status, WNOHANG) != step.pid) continue;
        step.ms = msSince(begun);
        step.boundMs = step.watch->boundMs(kBoundMs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step.what << ": the step itself failed";
        --left;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (Step& step : steps) {
      if (step.ms < 0) {
        kill(step.pid, SIGKILL);
        waitpid(step.pid, nullptr, 0);
      }
      std::printf("%d loops, %s: %d ms, bound %d ms\n", loops, step.what, step.ms, step.boundMs);
      ASSERT_GE(step.ms, kStepMs) << step.what << ": the step did not end in time";
      EXPECT_GE(step.ms, step.boundMs) << step.what << ": a step of " << kStepMs << " ms passed a bound of "
                                       << kBoundMs << " ms";
    }
  }
}

// How the two measures widen a bound: what the processors withheld, all of
// it up to the most in all; what the disk held, up to its share.
TEST(StallWatch, TheDiskWidensByItsShareAtMostAndNothingBeyondTheMost) {
  struct Case {
    int withheldMs;
    int diskHeldMs;
    int widening;
  };
  constexpr int kDisk = StallWatch::kDiskMostMs;
  constexpr int kMost = StallWatch::kWideningMostMs;
  static_assert(kDisk < kMost, "the disk's share is a part of the most");
  static_assert(kBoundMs + kMost < kStepMs, "a step five times its bound fails it");
  const Case cases[] = {
      {0, 0, 0},
      {120, 0, 120},
      {0, 200, 200},
      {120, 200, 320},
      {0, kStepMs, kDisk},
      {100, kStepMs, 100 + kDisk},
      {kMost - 100, kStepMs, kMost},
      {kStepMs, 0, kMost},
      {kStepMs, kStepMs, kMost},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StallWatch::widening(c.withheldMs, c.diskHeldMs), c.widening)
        << "withheld " << c.withheldMs << " ms, in the disk " << c.diskHeldMs << " ms";
  }
}

// A step the machine really stalls (two busy loops on the one processor
// it may use) is widened by what the loops, and whatever else the machine
// ran, took from it: the step's own time on the clock stays below its bound
// widened by what the watch measured before the cap. (The cap, which a
// loaded machine may reach, is the table's.) The step times itself from the
// moment the watch has begun, and is read before it is reaped, so that
// neither the test's own late wake-up nor a reading of a process gone
// enters the sum.
TEST(StallWatch, AStepTheProcessorsWereTakenFromIsWidenedByWhatTheyTook) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  BusyLoops beside(2, cpu);
  constexpr long long kWorkNs = 300 * 1000000LL;  // of the processor's own time
  constexpr int kStepBoundMs = 500;
  int go[2], took[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(took, O_CLOEXEC), 0);
  const pid_t pid = startChild([cpu, &go, &took] {
    char byte = 0;
    if (!BusyLoops::pinTo(cpu) || ::read(go[0], &byte, 1) != 1) return 1;
    const long long begun = nowNs(CLOCK_MONOTONIC);
    const long long end = nowNs(CLOCK_PROCESS_CPUTIME_ID) + kWorkNs;
    while (nowNs(CLOCK_PROCESS_CPUTIME_ID) < end) {
    }
    const int ms = static_cast<int>((nowNs(CLOCK_MONOTONIC) - begun) / 1000000);
    return ::write(took[1], &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms) ? 0 : 1;
  });
  ASSERT_GT(pid, 0);
  StallWatch watch(pid);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);
  const int withheldMs = watch.withheldMs();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step could not be pinned or tell its time";
  int ms = 0;
  ASSERT_EQ(::read(took[0], &ms, sizeof ms), static_cast<ssize_t>(sizeof ms));
  for (int fd : {go[0], go[1], took[0], took[1]}) ::close(fd);
  std::printf("the stalled step took %d ms, %d ms withheld from it\n", ms, withheldMs);
  EXPECT_GT(ms, kStepBoundMs) << "the loops took nothing from the step";
  EXPECT_LT(ms, kStepBoundMs + withheldMs) << "the watch missed what the machine took from the step";
}

// A watch over a step is read after the test has waited for other things
// (further services' quits): what it counted ended with the step's process,
// here one held by the disk (the kernel's reading replaced) for its 100 ms.
TEST(StallWatch, AReadingTakenAfterTheStepsProcessEndedCountsNothingLater) {
  const pid_t pid = startChild([] {
    ::usleep(100 * 1000);
    return 0;
  });
  ASSERT_GT(pid, 0);
  StallWatch watch(std::vector<pid_t>{pid}, [](const std::vector<pid_t>&) { return true; });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int atTheEnd = watch.stalledMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int later = watch.stalledMs();
  std::printf("stalled %d ms at the step's end, %d ms 1.5 s later\n", atTheEnd, later);
  EXPECT_LE(later, atTheEnd + 50) << "the watch went on counting after its step's process had ended";
}

}  // namespace
