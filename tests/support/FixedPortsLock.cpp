#include "support/FixedPortsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/Wait.h"

namespace tessaly::test {
namespace {

// Held for the rest of the process once taken; never closed, so that the
// lock goes with the process however it ends. Children do not inherit it.
int g_lockFd = -1;

// Opens the lock file, making it when it is missing. An existing file is
// opened without O_CREAT: in a sticky folder the kernel may refuse O_CREAT on
// another user's file. Read access is enough for flock.
int openLockFile(const std::string& path, std::string& error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
      if (fd < 0) error = "cannot open " + path + ": " + std::strerror(errno);
      return fd;
    }
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // past the umask: every user's runs share it
      return fd;
    }
    if (errno != EEXIST) {
      error = "cannot make " + path + ": " + std::strerror(errno);
      return -1;
    }
  }
  error = "cannot open " + path;
  return -1;
}

// Who holds the flock on fd's file, from /proc/locks: "pid N: command line",
// or a plain phrase when the kernel does not say.
std::string holderOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "another process";
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
    if (kind != "FLOCK" || file != id) continue;
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    for (char& c : command)
      if (c == '\0') c = ' ';
    while (!command.empty() && command.back() == ' ') command.pop_back();
    return "pid " + pid + (command.empty() ? std::string() : ": " + command);
  }
  return "another process";
}

}  // namespace

std::string fixedPortsLockPath() {
  // /run/lock outlives a private /tmp that a CI service may run in; a
  // machine without one everybody may write falls back to /tmp (every user
  // of the machine judges it the same way).
  struct stat st {};
  const bool runLock = stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0;
  return std::string(runLock ? "/run/lock" : "/tmp") + "/tessaly-fixed-ports.lock";
}

bool holdFixedPorts(int timeoutMs, std::string& error) {
  if (g_lockFd >= 0) return true;
  const std::string path = fixedPortsLockPath();
  const int fd = openLockFile(path, error);
  if (fd < 0) return false;
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  int lockError = 0;
  std::string holder;
  const bool ended = waitUntil(
      [&] {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
          lockError = errno;
          return true;
        }
        holder = holderOf(fd);
        if (!told) {
          std::fprintf(stderr, "waiting up to %d s for the fixed ports 9000 and 3333 (%s), held by %s\n",
                       timeoutMs / 1000, path.c_str(), holder.c_str());
          told = true;
        }
        return false;
      },
      timeoutMs, 50);
  if (lockError != 0) {
    error = "cannot lock " + path + ": " + std::strerror(lockError);
    close(fd);
    return false;
  }
  if (!ended) {
    error = "the fixed ports 9000 and 3333 (" + path + ") were not free within " + std::to_string(timeoutMs / 1000) +
            " s: held by " + holder;
    close(fd);
    return false;
  }
  if (told) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "the fixed ports are this test's after %lld ms\n", static_cast<long long>(waited));
  }
  g_lockFd = fd;
  return true;
}

bool fixedPortsHeld() { return g_lockFd >= 0; }

}  // namespace tessaly::test
