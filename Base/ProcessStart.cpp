#include "Base/ProcessStart.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace tessaly::process {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

std::atomic<bool> g_quitSignalled{false};
std::atomic<bool> g_endAtOnce{true};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");
int g_quitFds[2] = {-1, -1};

// Only async-signal-safe work here; the event loop and start-up do the rest.
void onQuitSignal(int) {
  if (g_endAtOnce.load()) _exit(0);
  const int saved = errno;
  g_quitSignalled.store(true);
  const char byte = 1;
  if (g_quitFds[1] >= 0) (void)!write(g_quitFds[1], &byte, 1);
  errno = saved;
}

// The write that raised it fails with EPIPE, which its caller handles.
void onBrokenPipe(int) {}

void catchSignal(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A mask is inherited from the starting process, too.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one missing.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void CatchBrokenPipes() { catchSignal(SIGPIPE, onBrokenPipe); }

void CatchQuitSignals() {
  // Not inherited by the programs the service starts; a burst of signals
  // never blocks the handler.
  if (g_quitFds[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_quitFds) != 0) {
    g_quitFds[0] = g_quitFds[1] = -1;
  }
  for (int sig : kQuitSignals) catchSignal(sig, onQuitSignal);
}

void StartRunsItsSteps() { g_endAtOnce.store(false); }

bool QuitSignalled() {
  if (g_quitSignalled.load()) return true;
  sigset_t pending;
  sigpending(&pending);
  for (int sig : kQuitSignals) {
    if (sigismember(&pending, sig) == 1) return true;
  }
  return false;
}

int QuitSignalFd() { return g_quitFds[0]; }

void DrainQuitSignalFd() {
  char bytes[64];
  while (g_quitFds[0] >= 0 && read(g_quitFds[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace tessaly::process
