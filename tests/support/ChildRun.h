#pragma once
// Runs a piece of a test in a child process of its own (fork, no exec), for
// what would change or end the test program itself: a signal's disposition,
// a standard descriptor, a write that may raise SIGPIPE or block. The piece
// returns the child's exit code; how the child ended is told back.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/Wait.h"

namespace tessaly::test {

struct ChildEnd {
  bool ended = false;  // within the deadline (else it was killed)
  int exitCode = -1;   // when it exited
  int signal = 0;      // the signal that ended it, 0 when it exited

  bool exitedWith(int code) const { return ended && signal == 0 && exitCode == code; }
  std::string describe() const {
    if (!ended) return "did not end in time";
    if (signal != 0) return "ended by signal " + std::to_string(signal);
    return "exited with " + std::to_string(exitCode);
  }
};

// piece runs in the child, which exits with what it returns. The child
// starts with SIGPIPE at its default action, whatever the test program's.
template <typename Piece>
ChildEnd runInChild(Piece piece, int deadlineMs = 10000) {
  const pid_t child = fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    _exit(piece());
  }
  ChildEnd end;
  if (child < 0) return end;
  int status = 0;
  if (!waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, deadlineMs, 5)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return end;
  }
  end.ended = true;
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}

}  // namespace tessaly::test
