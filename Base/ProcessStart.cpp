#include "Base/ProcessStart.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessaly::process {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr size_t kQuitSignalCount = sizeof kQuitSignals / sizeof kQuitSignals[0];

// Which of kQuitSignals this process catches: set before their handler.
bool g_caught[kQuitSignalCount] = {};

std::atomic<bool> g_quitSignalled{false};
std::atomic<bool> g_endAtOnce{true};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");
int g_quitFds[2] = {-1, -1};

// The quit mark: the bytes are set before the descriptor is published.
const char* g_markBytes = nullptr;
size_t g_markSize = 0;
std::atomic<int> g_markFd{-1};
std::atomic<bool> g_markWritten{false};
std::atomic<bool> g_quitBegun{false};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

// Async-signal-safe: a signal handler writes it.
void writeQuitMark() {
  const int fd = g_markFd.load();
  if (fd < 0 || g_markWritten.exchange(true)) return;
  (void)!write(fd, g_markBytes, g_markSize);
}

// Only async-signal-safe work here; the event loop and start-up do the rest.
void onQuitSignal(int) {
  if (g_endAtOnce.load()) _exit(0);
  const int saved = errno;
  g_quitSignalled.store(true);
  writeQuitMark();
  const char byte = 1;
  if (g_quitFds[1] >= 0) (void)!write(g_quitFds[1], &byte, 1);
  errno = saved;
}

// The write that raised it fails with EPIPE, which its caller handles.
void onBrokenPipe(int) {}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A mask is inherited from the starting process, too.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void catchSignal(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  unblock(sig);
}

// Whether the process came with sig ignored.
bool startedIgnored(int sig) {
  struct sigaction now = {};
  return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}

// Before any static object of the program is made: one of them may open a
// descriptor (an eventfd), which would take a missing standard number.
__attribute__((constructor(101))) void openStandardDescriptorsFirst() { OpenStandardDescriptors(); }

// The hold's pipe and step from TESSALY_HOLD_START, or no step when the
// variable is unset, malformed, or names a descriptor that is not that pipe.
struct Hold {
  char step[32] = {0};
};

Hold readHold() {
  Hold hold;
  const char* value = getenv("TESSALY_HOLD_START");
  if (value == nullptr) return hold;
  int fd = -1;
  unsigned long long inode = 0;
  int stepAt = 0;
  if (sscanf(value, "%d:%llu:%n", &fd, &inode, &stepAt) != 2 || stepAt <= 0 || fd < 0) return hold;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || static_cast<unsigned long long>(st.st_ino) != inode) return hold;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  snprintf(hold.step, sizeof hold.step, "%s", value + stepAt);
  return hold;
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
  for (size_t i = 0; i < kQuitSignalCount; ++i) {
    const int sig = kQuitSignals[i];
    if (sig != SIGTERM && startedIgnored(sig)) {
      // Unblocked all the same: one held pending since the start is dropped.
      unblock(sig);
      continue;
    }
    g_caught[i] = true;
    catchSignal(sig, onQuitSignal);
  }
}

void StartRunsItsSteps() { g_endAtOnce.store(false); }

bool QuitSignalled() {
  if (g_quitSignalled.load()) return true;
  sigset_t pending;
  sigpending(&pending);
  for (size_t i = 0; i < kQuitSignalCount; ++i) {
    if (g_caught[i] && sigismember(&pending, kQuitSignals[i]) == 1) return true;
  }
  return false;
}

int QuitSignalFd() { return g_quitFds[0]; }

void DrainQuitSignalFd() {
  char bytes[64];
  while (g_quitFds[0] >= 0 && read(g_quitFds[0], bytes, sizeof bytes) > 0) {
  }
}

void SetQuitMark(int fd, const char* bytes, size_t size) {
  g_markFd.store(-1);
  g_markBytes = bytes;
  g_markSize = size;
  g_markWritten.store(false);
  g_markFd.store(fd);
  if (g_quitSignalled.load() || g_quitBegun.load()) writeQuitMark();
}

void MarkQuitting() {
  g_quitBegun.store(true);
  writeQuitMark();
}

void HoldForTestAt(const char* step) {
  static const Hold hold = readHold();
  if (hold.step[0] != '\0' && strcmp(hold.step, step) == 0) raise(SIGSTOP);
}

}  // namespace tessaly::process
