#pragma once
// A simulator program run as a child process and driven line by line: the
// test writes commands to its standard input and reads its replies from its
// standard output.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

class ScriptedProcess {
 public:
  // program: the executable's path; args: its arguments after argv[0].
  ScriptedProcess(const std::string& program, const std::vector<std::string>& args);
  // Closes the script (the simulator exits at its end), waits up to 5 s, then kills.
  ~ScriptedProcess();
  ScriptedProcess(const ScriptedProcess&) = delete;
  ScriptedProcess& operator=(const ScriptedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // One line from the simulator; empty on time-out or end of its output.
  std::string readLine(int timeoutMs = 10000);
  // Sends one command and returns its reply line.
  std::string command(const std::string& line, int timeoutMs = 10000);

  // The next whole line, an empty one too; nothing on time-out or at the end
  // of the simulator's output.
  std::optional<std::string> nextLine(int timeoutMs);
  // Writes one command line; false when the simulator does not take it.
  bool send(const std::string& line);
  // What follows prefix in the first line that starts with it, within
  // timeoutMs; every other line read meanwhile, empty ones too, is added to
  // passed (for a failure's message). Nothing when no such line came: the
  // time ran out or the output ended.
  std::optional<std::string> awaitLineStartingWith(const std::string& prefix, int timeoutMs,
                                                   std::string* passed = nullptr);

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffer_;
};

}  // namespace tessaly::test
