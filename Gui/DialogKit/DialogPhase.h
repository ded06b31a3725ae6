#pragma once
// A dialog's phase: from the request that opens the dialog to the end of
// everything it set going, whichever way it closes (a button, Escape, the
// window's close button, the close-window key, its release, the quit) and
// however long the work it left on the peers' worker takes. The phase holds
// the one-at-a-time flag (g_gui_nWindowOpened, or a family's own flag) and the
// settings the dialog changed for it (the connect limit held at 0), and gives
// each back once, at its end: a setting through its SettingHold, so that it
// goes back only to what it was before this phase changed it; the flag only
// while this phase still holds it, so that a phase never frees a flag that
// another phase has taken.
//
// Handles are shared: the window holds its phase, and so does each step it
// leaves on the worker that still belongs to it. The phase ends at end(), or
// when its last handle goes. Thread-safe: the last handle may go on the
// worker.

#include <atomic>
#include <memory>
#include <vector>

#include "Settings/SettingHold.h"

class DialogPhase : public std::enable_shared_from_this<DialogPhase> {
 public:
  using Handle = std::shared_ptr<DialogPhase>;

  // A new phase holding flag; null while another phase holds it (the request
  // is refused: nothing is to be made).
  static Handle begin(std::atomic<int>& flag);
  // The phase of a window being made on flag: the one its opener began and no
  // window has taken yet; otherwise a new phase that takes the flag (a window
  // made without an opener).
  static Handle forWindow(std::atomic<int>& flag);

  // setting = value for the rest of the phase.
  void hold(int& setting, int value);
  // Ends the phase: its settings back (the last held first), then the flag
  // freed if this phase still holds it. Once; later calls do nothing.
  void end();
  bool ended() const;

  // Ends every phase not ended yet: the quit, after which no phase keeps a
  // flag or a setting (also one whose end was left on a worker the quit
  // abandons). Returns how many it ended.
  static int endAll();
  // Phases begun and not ended (tests).
  static int openCount();

  ~DialogPhase();
  DialogPhase(const DialogPhase&) = delete;
  DialogPhase& operator=(const DialogPhase&) = delete;

 private:
  explicit DialogPhase(std::atomic<int>& flag, bool adopted);
  void endLocked();

  std::atomic<int>* flag_;
  std::vector<SettingHold> holds_;
  bool adopted_;  // a window has taken it
  bool ended_ = false;
};
