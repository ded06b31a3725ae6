#pragma once
// A receive thread's wait on its serial line: until the line has bytes to
// read, the pause bell rings (tessaly::platform::wakePauses: a stop or a
// request for the thread), or a deadline on the runtime clock is due, and
// never longer than 1 s, so that a clock a test holds still is looked at
// again. A line that has hung up is not looked at any more (it would be
// readable at once, for ever): the wait then ends by the bell or the
// deadline only.

#include "Platform/Pause.h"

class LineWait : private tessaly::platform::PauseListener {
 public:
  explicit LineWait(int lineFd);
  ~LineWait();
  LineWait(const LineWait&) = delete;
  LineWait& operator=(const LineWait&) = delete;

  // deadline: a tick of Pub_GetCurrentTimeClick.
  void until(int deadline);

 private:
  void pauseBellRung() override;
  int line_;
  int bell_;  // an eventfd the bell writes
  bool hungUp_ = false;
};

namespace tessaly {
// Tests see every wait of a line before it begins (nullptr: none), as they
// see the runtime's sleeps.
using LineWaitObserver = void (*)();
void setLineWaitObserverForTesting(LineWaitObserver observer);
}  // namespace tessaly
