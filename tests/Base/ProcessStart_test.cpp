#include "Base/ProcessStart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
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
// blocked is caught all the same. One it started with ignored stays
// ignored (nohup's SIGHUP, a background job's SIGINT and SIGQUIT), but for
// SIGTERM, the launcher's own request to end. A signal sent and not yet
// taken by a thread counts as come.
TEST(ProcessStart, ATerminationSignalIsNotedAndWakesTheEventLoop) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (StartedWith how : {StartedWith::Default, StartedWith::Ignored, StartedWith::Blocked}) {
      SCOPED_TRACE(::testing::Message() << "signal " << sig << ", started with " << static_cast<int>(how));
      const bool staysIgnored = how == StartedWith::Ignored && sig != SIGTERM;
      const ChildEnd end = runInChild([&] {
        startWith(sig, how);
        ps::CatchQuitSignals();
        ps::StartRunsItsSteps();
        if (ps::QuitSignalled() || ps::QuitSignalFd() < 0 || readable(ps::QuitSignalFd())) return 2;
        raise(sig);
        raise(sig);
        if (staysIgnored) {
          struct sigaction now;
          sigaction(sig, nullptr, &now);
          if (now.sa_handler != SIG_IGN) return 6;
          return ps::QuitSignalled() || readable(ps::QuitSignalFd()) ? 7 : 0;
        }
        if (!ps::QuitSignalled()) return 3;
        if (!readable(ps::QuitSignalFd())) return 4;
        ps::DrainQuitSignalFd();
        return readable(ps::QuitSignalFd()) ? 5 : 0;
      });
      EXPECT_TRUE(end.exitedWith(0)) << end.describe() << " (6: no longer ignored, 7: taken for a quit)";
    }
  }
  // Ignored and blocked at the start, one sent before the service looked:
  // it is dropped, never taken for a quit later.
  const ChildEnd ignoredPending = runInChild([] {
    startWith(SIGHUP, StartedWith::Ignored);
    startWith(SIGHUP, StartedWith::Blocked);
    raise(SIGHUP);
    ps::CatchQuitSignals();
    ps::StartRunsItsSteps();
    // Not 0: a quit signal before the steps ends the process with 0.
    return ps::QuitSignalled() || readable(ps::QuitSignalFd()) ? 2 : 9;
  });
  EXPECT_TRUE(ignoredPending.exitedWith(9)) << "an ignored signal pending from the start: " << ignoredPending.describe();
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

namespace {

// Whether a process with TESSALY_HOLD_START=value (and the test's pipe
// handed to it, unless dropped) stops at step; stopped is false when it
// went on past it. Code 1: the pipe is no longer passed to the programs it
// starts (the hold took it over), else 0.
struct HoldSeen {
  bool stopped = false;
  int code = -1;
};

HoldSeen holdAt(const std::string& value, const char* step, int pipeFd, bool dropPipe) {
  HoldSeen seen;
  const pid_t child = fork();
  if (child == 0) {
    if (dropPipe) close(pipeFd);
    setenv("TESSALY_HOLD_START", value.c_str(), 1);
    ps::HoldForTestAt(step);
    const int flags = dropPipe ? -1 : fcntl(pipeFd, F_GETFD);
    _exit(flags != -1 && (flags & FD_CLOEXEC) != 0 ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, WUNTRACED) != child) return seen;
  if (WIFSTOPPED(status)) {
    seen.stopped = true;
    kill(child, SIGCONT);
    waitpid(child, &status, 0);
  }
  if (WIFEXITED(status)) seen.code = WEXITSTATUS(status);
  return seen;
}

}  // namespace

// The start's test hold takes effect only with the test's pipe handed over
// open and named by its inode: a value left in an environment (the bare
// step, or a whole value without that pipe) holds nothing.
TEST(ProcessStart, TheStartIsHeldOnlyWithTheTestsPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  struct stat st;
  ASSERT_EQ(fstat(ends[0], &st), 0);
  const std::string fd = std::to_string(ends[0]);
  const std::string inode = std::to_string(st.st_ino);
  char file[] = "/tmp/tessaly-hold-XXXXXX";
  const int regular = mkstemp(file);
  ASSERT_GE(regular, 0);
  unlink(file);
  struct stat fileSt;
  ASSERT_EQ(fstat(regular, &fileSt), 0);
  struct Case {
    const char* what;
    std::string value;
    const char* step;
    bool dropPipe;
    bool held;
    bool pipeTaken;  // the hold is the test's: the pipe taken over
  };
  const Case cases[] = {
      {"the test's pipe, its step", fd + ":" + inode + ":instance", "instance", false, true, true},
      {"a step with a space", fd + ":" + inode + ":settings read", "settings read", false, true, true},
      {"the test's pipe, another step", fd + ":" + inode + ":instance", "folders", false, false, true},
      {"the step alone, as a user may leave it", "instance", "instance", false, false, false},
      {"the whole value, the pipe not handed over", fd + ":" + inode + ":instance", "instance", true, false, false},
      {"another pipe's inode", fd + ":" + std::to_string(st.st_ino + 1) + ":instance", "instance", false, false, false},
      {"a regular file named by its own inode",
       std::to_string(regular) + ":" + std::to_string(fileSt.st_ino) + ":instance", "instance", false, false, false},
      {"no inode", fd + "::instance", "instance", false, false, false},
      {"a negative descriptor", "-1:" + inode + ":instance", "instance", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HoldSeen seen = holdAt(c.value, c.step, ends[0], c.dropPipe);
    EXPECT_EQ(seen.stopped, c.held);
    EXPECT_EQ(seen.code, c.pipeTaken ? 1 : 0) << "1: the pipe is kept from the programs the service starts";
  }
  close(ends[0]);
  close(ends[1]);
  close(regular);
}

// The quit mark tells a later start that this process quits: written once,
// at the first termination signal (by its handler) or at the quit's first
// step, whichever comes first; at once when set after the quit began; never
// when withdrawn or without a quit.
TEST(ProcessStart, TheQuitMarkIsWrittenOnceWhenTheQuitBegins) {
  enum Step { Signal, FirstStep, Set, Withdraw };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* written;
  };
  const Case cases[] = {
      {"a signal alone", {Set, Signal}, "mark"},
      {"two signals, then the quit's first step", {Set, Signal, Signal, FirstStep}, "mark"},
      {"the quit's first step, then a signal", {Set, FirstStep, Signal}, "mark"},
      {"a signal before the mark was set", {Signal, Set}, "mark"},
      {"the quit's first step before the mark was set", {FirstStep, Set}, "mark"},
      {"no quit", {Set}, ""},
      {"withdrawn before the signal", {Set, Withdraw, Signal, FirstStep}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildEnd end = runInChild([&] {
      int p[2];
      if (pipe2(p, O_NONBLOCK) != 0) return 2;
      ps::CatchQuitSignals();
      ps::StartRunsItsSteps();
      static const char kMark[] = "mark";
      for (Step step : c.steps) {
        if (step == Signal) raise(SIGTERM);
        if (step == FirstStep) ps::MarkQuitting();
        if (step == Set) ps::SetQuitMark(p[1], kMark, sizeof kMark - 1);
        if (step == Withdraw) ps::SetQuitMark(-1, nullptr, 0);
      }
      char got[16] = {0};
      const ssize_t n = read(p[0], got, sizeof got - 1);
      const std::string written = n > 0 ? std::string(got, static_cast<size_t>(n)) : std::string();
      return written == c.written ? 0 : 3;
    });
    EXPECT_TRUE(end.exitedWith(0)) << end.describe() << " (3: another mark written)";
  }
}
