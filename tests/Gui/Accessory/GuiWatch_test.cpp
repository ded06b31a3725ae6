#include "GuiWatch.h"

#include "support/BusyLoops.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

long long threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The GUI thread busy for 300 ms of its own processor time, on a processor
// three spinning processes share with it: the watch counts the 300 ms, as
// a stall of the code, and not what the spinners took meanwhile, which the
// real clock shows too.
TEST(GuiWatch, AStallIsWhatTheThreadItselfSpentNotWhatTheMachineWithheld) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  ASSERT_TRUE(tessaly::test::BusyLoops::pinTo(cpu));
  constexpr long long kBusyNs = 300 * 1000000LL;
  qint64 stall = 0, real = 0;
  {
    tessaly::test::BusyLoops beside(3, cpu);
    tessaly::test::GuiWatch watch;
    QCoreApplication::processEvents();
    watch.restartStall();
    QElapsedTimer clock;
    clock.start();
    const long long end = threadCpuNs() + kBusyNs;
    while (threadCpuNs() < end) {
    }
    real = clock.elapsed();
    stall = watch.longestStallMs();
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  std::printf("300 ms of the thread's own work took %lld ms on the clock, the watch counted %lld ms\n",
              static_cast<long long>(real), static_cast<long long>(stall));
  EXPECT_GT(real, 600) << "the spinners took nothing from the thread";
  EXPECT_GE(stall, 290) << "the thread's own stall was not counted";
  EXPECT_LT(stall, 450) << "what the machine withheld was counted as the thread's stall";
}

}  // namespace
