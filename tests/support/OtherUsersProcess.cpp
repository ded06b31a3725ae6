#include "support/OtherUsersProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessaly::test {

namespace {

// How long the other user's process may take over one act, its start or its
// end: an act is a rename or two, which a machine of any load does in far
// less; past it the process hangs, and the asker is told so instead of
// waiting for the run's time limit.
constexpr int kAnswerWithinMs = 60000;

// Waits for fd to be readable (data or its end) within kAnswerWithinMs.
bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, kAnswerWithinMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// One byte from fd, or 0 where the other end said nothing in time.
char answerFrom(int fd) {
  if (!readable(fd)) return 0;
  char answer = 0;
  ssize_t n;
  do {
    n = recv(fd, &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? answer : 0;
}

[[noreturn]] void serve(int fd, const std::function<bool()>& become,
                        const std::function<bool(const std::string&)>& act) {
  // Says whether it is the user it acts as before anything is asked of it.
  const bool became = become();
  if (!sendAll(fd, became ? "R" : "N") || !became) _exit(1);
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string request = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!sendAll(fd, act(request) ? "1" : "0")) _exit(0);
    }
  }
}

}  // namespace

OtherUsersProcess::OtherUsersProcess(const std::function<bool()>& become,
                                     const std::function<bool(const std::string&)>& act) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    why_ = "no socket to another user's process";
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(ends[0]);
    serve(ends[1], become, act);
  }
  close(ends[1]);
  if (child_ < 0) {
    close(ends[0]);
    why_ = "no process for another user";
    return;
  }
  socket_ = ends[0];
  const char ready = answerFrom(socket_);
  ready_ = ready == 'R';
  if (!ready_)
    why_ = ready == 'N' ? "could not become the user it acts as" : "another user's process never said it was ready";
}

OtherUsersProcess::~OtherUsersProcess() {
  if (child_ <= 0) return;
  if (socket_ >= 0) {
    // The end of the requests, for every process that holds this end (a
    // process forked since may still hold it): the other user's process
    // ends, and its end of the socket with it.
    shutdown(socket_, SHUT_WR);
    char rest[64];
    bool ended = false;
    while (!ended && readable(socket_)) {
      const ssize_t n = recv(socket_, rest, sizeof rest, 0);
      ended = n == 0 || (n < 0 && errno != EINTR);
    }
    close(socket_);
    if (!ended) kill(child_, SIGKILL);
  }
  waitpid(child_, nullptr, 0);
}

OtherUsersProcess::Outcome OtherUsersProcess::ask(const std::string& request) const {
  if (!ready_ || !sendAll(socket_, request + "\n")) return NoAnswer;
  switch (answerFrom(socket_)) {
    case '1': return Acted;
    case '0': return CouldNot;
    default: return NoAnswer;
  }
}

}  // namespace tessaly::test
