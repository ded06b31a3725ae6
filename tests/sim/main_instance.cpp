// tessaly-instance: a running service as the single-instance check sees it,
// in a process of its own, for tests of a second start. See kUsage below.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Base/DebugLog.h"
#include "Base/ProcessStart.h"
#include "Settings/SingleInstance.h"

namespace {

// Takes either the instance locks or an abstract socket name, reports the outcome in one line and
// then keeps the process alive, since both are held only as long as it runs. Lines on stdin move
// it through the stages of a service that is ending. Each answer is flushed so a test can wait for
// it.
const char kUsage[] =
    "usage: tessaly-instance take APPFOLDER | squat NAME\n"
    "\n"
    "take: the service's single-instance check, as a start from APPFOLDER with\n"
    "  this environment's user, DISPLAY and XDG_RUNTIME_DIR makes it; prints\n"
    "  \"taken\" (it holds the name and the locks) or \"refused\".\n"
    "squat: binds NAME in the abstract socket namespace and listens, as a\n"
    "  process that is no service might; prints \"bound\" or \"fail REASON\".\n"
    "Either holds what it took until its input ends. A line \"quit\" on its\n"
    "input begins the quit as the service's does (the lock file marked\n"
    "quitting); it prints \"quitting\". A line \"end\" shows the process as the\n"
    "machine shows one whose end is under way: its main thread ends, and a\n"
    "thread of its own holds what was taken until the input ends; it prints\n"
    "\"ending\" once the main thread has gone. A line \"signalled\" sends the\n"
    "process SIGTERM and leaves it untaken (blocked), as a run that has not\n"
    "been scheduled since the signal came; it prints \"signalled\".\n";

int squat(const std::string& name) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte of sun_path is kept for the leading zero that marks an abstract name; longer names
  // are cut.
  const size_t n = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), n);
  // Abstract names have no terminator, so the length must be exact: "abc" counts the family field,
  // the zero byte and 3 characters.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, 8) != 0) {
    std::printf("fail %s\n", std::strerror(errno));
    return 1;
  }
  // The descriptor stays open on purpose, since closing it would free the name.
  std::printf("bound\n");
  return 0;
}

// Ends the main thread; another one waits until it has gone, says so, and
// ends the process with status at the end of the input.
[[noreturn]] void endMainThread(int status) {
  const pthread_t main = pthread_self();
  std::thread([main, status] {
    // Returns once the main thread has ended, so "ending" is never early.
    pthread_join(main, nullptr);
    std::printf("ending\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::_Exit(status);
  }).detach();
  // Ends this thread alone; returning from main would end the process.
  pthread_exit(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc == 3 ? argv[1] : "";
  int status = 0;
  if (verb == "take") {
    std::snprintf(g_szRootDir, sizeof g_szRootDir, "%s", argv[2]);
    std::printf(TakeInstanceLocks() == 0 ? "taken\n" : "refused\n");
  } else if (verb == "squat") {
    status = squat(argv[2]);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "end") endMainThread(status);
    if (line == "signalled") {
      sigset_t termination;
      sigemptyset(&termination);
      sigaddset(&termination, SIGTERM);
      // Blocked before it is sent, so the signal stays pending instead of killing the process.
      sigprocmask(SIG_BLOCK, &termination, nullptr);
      kill(getpid(), SIGTERM);
      std::printf("signalled\n");
      std::fflush(stdout);
      continue;
    }
    if (line != "quit") continue;
    tessaly::process::MarkQuitting();
    std::printf("quitting\n");
    std::fflush(stdout);
  }
  return status;
}
