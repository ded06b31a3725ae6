#pragma once
// A process of another user's that a test asks to act at a moment of its
// choosing (between two steps of the code under test, through one of its
// seams): it becomes that user once, says it is ready, and then, for each
// request (one line), acts and answers whether it could. The test's side
// may ask from any process it forks after making this one (the socket is
// inherited); a process of the other user's that died is told by its
// silence, never by a signal to the asker.

#include <functional>
#include <string>

#include <sys/types.h>

namespace tessaly::test {

class OtherUsersProcess {
 public:
  enum Outcome { Acted, CouldNot, NoAnswer };

  // become: run first in the new process (switch to the user and groups it
  // acts as); act: one request, without its line end, and whether it could.
  OtherUsersProcess(const std::function<bool()>& become, const std::function<bool(const std::string&)>& act);
  ~OtherUsersProcess();
  OtherUsersProcess(const OtherUsersProcess&) = delete;
  OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

  // Whether the process runs as the user it was to become; why not where
  // it does not.
  bool ok() const { return ready_; }
  const std::string& why() const { return why_; }

  // Asks for one act (a request holds no line end) and waits for its answer.
  Outcome ask(const std::string& request) const;

 private:
  pid_t child_ = -1;
  int socket_ = -1;
  bool ready_ = false;
  std::string why_;
};

}  // namespace tessaly::test
