#include "Base/ProcessStart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/ChildRun.h"

namespace ps = tessaly::process;
using tessaly::test::ChildEnd;
using tessaly::test::runInChild;

namespace {

bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The dispositions a process may be started with: as a shell starts it, with
// SIGPIPE ignored (as a service manager starts its services), with the
// signal blocked.
enum class StartedWith { Default, Ignored, Blocked };

void startWith(int sig, StartedWith how) {
  if (how == StartedWith::Ignored) signal(sig, SIG_IGN);
  if (how == StartedWith::Blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
}

}  // namespace

// A process started without one of its standard descriptors (or all three)
// has each open again, so that the next file it opens never takes the
// number of one.
TEST(ProcessStart, AStandardDescriptorTheProcessStartedWithoutIsOpenedAgain) {
  const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 1, 2}, {1, 2}};
  for (const std::vector<int>& closed : closedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const ChildEnd end = runInChild([&] {
      for (int fd : closed) close(fd);
      ps::OpenStandardDescriptors();
      for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) return 2;
      }
      const int next = open("/dev/null", O_RDONLY);
      return next > 2 ? 0 : 3;
    });
    EXPECT_TRUE(end.exitedWith(0)) << end.describe() << " (2: still closed, 3: a file took its number)";
  }
}

// A write to a pipe whose reader has gone (and to a socket whose peer has)
// fails with EPIPE, whatever disposition of SIGPIPE the process started with.
TEST(ProcessStart, AWriteNobodyReceivesFailsAndTheProcessGoesOn) {
  for (StartedWith how : {StartedWith::Default, StartedWith::Ignored, StartedWith::Blocked}) {
    SCOPED_TRACE(static_cast<int>(how));
    const ChildEnd end = runInChild([&] {
      startWith(SIGPIPE, how);
      ps::CatchBrokenPipes();
      int p[2];
      if (pipe(p) != 0) return 2;
      close(p[0]);
      if (write(p[1], "x", 1) != -1 || errno != EPIPE) return 3;
      int s[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return 2;
      close(s[1]);
      if (write(s[0], "x", 1) != -1 || errno != EPIPE) return 4;
      // Caught, not ignored: a program started later gets the default back.
      struct sigaction now;
      sigaction(SIGPIPE, nullptr, &now);
      return now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL ? 0 : 5;
    });
    EXPECT_TRUE(end.exitedWith(0)) << end.describe();
  }
}

// Before start-up runs its steps (nothing of the run made yet, the GUI
// library perhaps waiting on its display) a termination signal ends the
// process at once, with exit 0.
TEST(ProcessStart, ATerminationSignalBeforeTheStepsEndsTheProcessWithExitZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::testing::Message() << "signal " << sig);
    const ChildEnd end = runInChild([&] {
      ps::CatchQuitSignals();
      raise(sig);
      return 2;
    });
    EXPECT_TRUE(end.exitedWith(0)) << end.describe();
  }
}

// Once the steps run, each termination signal is noted and makes the
// loop's socket readable until it is drained; one the process started with
// blocked or ignored is caught all the same. A signal sent and not yet taken
// by a thread counts as come.
TEST(ProcessStart, ATerminationSignalIsNotedAndWakesTheEventLoop) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (StartedWith how : {StartedWith::Default, StartedWith::Ignored, StartedWith::Blocked}) {
      SCOPED_TRACE(::testing::Message() << "signal " << sig << ", started with " << static_cast<int>(how));
      const ChildEnd end = runInChild([&] {
        startWith(sig, how);
        ps::CatchQuitSignals();
        ps::StartRunsItsSteps();
        if (ps::QuitSignalled() || ps::QuitSignalFd() < 0 || readable(ps::QuitSignalFd())) return 2;
        raise(sig);
        raise(sig);
        if (!ps::QuitSignalled()) return 3;
        if (!readable(ps::QuitSignalFd())) return 4;
        ps::DrainQuitSignalFd();
        return readable(ps::QuitSignalFd()) ? 5 : 0;
      });
      EXPECT_TRUE(end.exitedWith(0)) << end.describe();
    }
  }
  const ChildEnd pending = runInChild([] {
    ps::CatchQuitSignals();
    ps::StartRunsItsSteps();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Held back from this (the only) thread: sent, not taken.
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    raise(SIGTERM);
    if (!ps::QuitSignalled() || readable(ps::QuitSignalFd())) return 2;
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    return readable(ps::QuitSignalFd()) ? 0 : 3;
  });
  EXPECT_TRUE(pending.exitedWith(0)) << "a signal sent and not taken: " << pending.describe();
}
