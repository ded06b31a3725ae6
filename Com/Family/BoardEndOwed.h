#pragma once
// A board is owed its end (what takes it out of the mode the host put it in)
// from the first command that changed its mode, whatever step a stop or the
// quit meets. A handshake that changes the mode on the scan's own line or
// pipe holds one of these: it notes the command once written, and a board
// the scan gives up on (a stop, a later step that fails) gets its end before
// that line closes, as last words (written under the quit, the waits for its
// echoes ended). Once the board's receive thread takes it over, the thread
// owes it (ReceiveFamily::boardArrivesSwitched).

#include <functional>

class BoardEndOwed {
 public:
  // end writes the family's end on the scan's line, still open.
  explicit BoardEndOwed(std::function<void()> end);
  ~BoardEndOwed();
  BoardEndOwed(const BoardEndOwed&) = delete;
  BoardEndOwed& operator=(const BoardEndOwed&) = delete;

  // A command that changes the board's mode reached its line.
  void modeChanged() { owed_ = true; }
  // The board's receive thread owes the end from here.
  void handOver() { owed_ = false; }
  // The scan gives the board up: its end, when owed, once.
  void settle();

 private:
  std::function<void()> end_;
  bool owed_ = false;
};
