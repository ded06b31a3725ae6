#include "support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaly::test {
namespace {

// A server starts in well under a second alone; with the whole suite and
// other work beside it, dozens start at once and the slowest took over 15 s.
constexpr int kReadyTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 3000;
constexpr int kReadyFd = 3;  // -displayfd writes the display number here when ready

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// True when a server listens on the Unix socket at path. A killed server
// leaves its socket behind; nobody answers there and the number is free.
bool socketAnswers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

std::string readFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for pid to end for at most timeoutMs; true when it has been reaped.
bool reap(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Xvfb::Xvfb(const std::string& screen) : screens_{screen} { startOnFreeDisplay(); }

Xvfb::Xvfb(const std::vector<std::string>& screens, bool xinerama) : screens_(screens), xinerama_(xinerama) {
  if (screens_.empty()) screens_.push_back("1280x1024x24");
  startOnFreeDisplay();
}

void Xvfb::startOnFreeDisplay() {
  for (int n = kFirstDisplay; n <= kLastDisplay; ++n) {
    // A lock file or a socket that answers means another server has that
    // number; a socket left by a killed server does not hold it.
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(n);
    if (pathExists("/tmp/.X" + std::to_string(n) + "-lock") ||
        (pathExists(socketPath) && socketAnswers(socketPath))) {
      continue;
    }
    const int r = tryStart(n);
    if (r == 1) {
      error_.clear();
      return;
    }
    if (r < 0) return;
  }
  if (error_.empty()) error_ = "no free display number";
}

Xvfb::~Xvfb() { stop(); }

int Xvfb::tryStart(int number) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const std::string logPath =
      "/tmp/tessaly-xvfb-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".log";
  const std::string displayArg = ":" + std::to_string(number);
  const std::string fdArg = std::to_string(kReadyFd);
  // The argument list is built before fork: the child only calls exec.
  std::vector<std::string> screenNumbers;
  for (size_t i = 0; i < screens_.size(); ++i) screenNumbers.push_back(std::to_string(i));
  std::vector<const char*> argv = {"Xvfb", displayArg.c_str()};
  for (size_t i = 0; i < screens_.size(); ++i) {
    argv.push_back("-screen");
    argv.push_back(screenNumbers[i].c_str());
    argv.push_back(screens_[i].c_str());
  }
  if (xinerama_) {
    argv.push_back("+xinerama");
    argv.push_back("-extension");
    argv.push_back("RANDR");
  }
  for (const char* a : {"-noreset", "-nolisten", "tcp", "-displayfd"}) argv.push_back(a);
  argv.push_back(fdArg.c_str());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The server dies with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (fds[1] == kReadyFd) {
      ::fcntl(kReadyFd, F_SETFD, 0);
    } else {
      ::dup2(fds[1], kReadyFd);  // dup2 clears close-on-exec
    }
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) ::dup2(log, 2);
    ::setpgid(0, 0);
    ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);

  std::string reply;
  bool exited = false;
  int exitStatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (reply.find('\n') == std::string::npos) {
    if (::waitpid(pid, &exitStatus, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    struct pollfd p = {fds[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[32];
      const ssize_t got = ::read(fds[0], buf, sizeof buf);
      if (got > 0) {
        reply.append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        // The server closed its end without a number: it is going away.
        if (::waitpid(pid, &exitStatus, 0) == pid) exited = true;
        break;
      }
    }
  }
  ::close(fds[0]);

  if (reply.find('\n') != std::string::npos && !exited && std::atoi(reply.c_str()) == number) {
    pid_ = pid;
    number_ = number;
    display_ = displayArg;
    ::unlink(logPath.c_str());
    return 1;
  }
  const std::string log = readFileText(logPath);
  ::unlink(logPath.c_str());
  if (!exited) {
    ::kill(pid, SIGKILL);
    reap(pid, kStopTimeoutMs);
    error_ = "Xvfb " + displayArg + " did not become ready: " + log;
    return -1;
  }
  if (WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 127) {
    error_ = "cannot run Xvfb";
    return -1;
  }
  // Most likely the number was taken between the check and the start.
  error_ = "Xvfb " + displayArg + " exited: " + log;
  return 0;
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!reap(pid_, kStopTimeoutMs)) {
    ::kill(pid_, SIGKILL);
    reap(pid_, kStopTimeoutMs);
  }
  pid_ = -1;
}

QProcessEnvironment Xvfb::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
  return env;
}

}  // namespace tessaly::test
