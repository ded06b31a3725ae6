/*
 * Starts a child program with pipes as its standard input and output and talks to it in lines.
 * nextLine does the reading for readLine, command and awaitLineStartingWith, so bytes that arrive
 * behind a line end wait in buffer_ for whichever is called next. Replies are paired with commands
 * by order alone: a line left unread is what the next command returns.
 */
#include "support/ScriptedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace tessaly::test {

ScriptedProcess::ScriptedProcess(const std::string& program, const std::vector<std::string>& args) {
  // A simulator that exits early must fail the test, not kill it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the test's ends. If it held the write end of its
  // own input, it would never see that input end. The copies made by dup2 below stay open in it.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The ignored SIGPIPE is this test's own: the simulator starts with the
  // default, as it would from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // A failed spawn leaves pid_ unspecified, while started() and the destructor go by its sign.
  if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ScriptedProcess::~ScriptedProcess() {
  if (toChild_ >= 0) ::close(toChild_);  // end of script: the simulator exits
  if (pid_ > 0) {
    bool exited = false;
    for (int i = 0; i < 500 && !exited; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!exited) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Closed only after the child is gone, so that its last output does not meet a broken pipe.
  if (fromChild_ >= 0) ::close(fromChild_);
}

std::string ScriptedProcess::readLine(int timeoutMs) { return nextLine(timeoutMs).value_or(std::string()); }

std::optional<std::string> ScriptedProcess::nextLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked at before the deadline, so a line already buffered is returned even with a time-out
    // of 0.
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fromChild_ < 0) return std::nullopt;
    pollfd pfd{fromChild_, POLLIN, 0};
    // A time-out and an interrupted poll both go round again; the deadline check above decides
    // which of them ends the wait.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
    // At the end of the output an unfinished last line stays in buffer_ and is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ScriptedProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  return ::write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string ScriptedProcess::command(const std::string& line, int timeoutMs) {
  if (!send(line)) return "write failed";
  return readLine(timeoutMs);
}

std::optional<std::string> ScriptedProcess::awaitLineStartingWith(const std::string& prefix, int timeoutMs,
                                                                  std::string* passed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never negative: once the time is up, lines already buffered are still looked through before
    // giving up.
    const std::optional<std::string> line = nextLine(static_cast<int>(std::max<long long>(0, left.count())));
    if (!line) return std::nullopt;
    // With the prefix "OK ", the line "OK 12" gives "12".
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    if (passed != nullptr) *passed += *line + "\n";
  }
}

}  // namespace tessaly::test
