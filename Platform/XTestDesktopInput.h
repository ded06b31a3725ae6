#pragma once
// The XTest backend of the desktop input service, and the rule by which it
// renders click counts on X.
//
// X events carry no click count: each toolkit counts presses of one button
// itself, as the next click of a series when the press comes within its
// multi-click interval (400 ms by default in the common toolkits) and a few
// pixels of the previous press. The touch pipeline, written for a window
// system that takes the count from the event, posts a double tap as click,
// click, then a count-2 click for "the second click of a double click". Posted
// verbatim, a toolkit would see a triple click when the taps came within its
// interval, and no double click when the second tap's press lies further back.
// So the backend keeps a model of the toolkit's counter (ClickSequencer) and
// renders a count-2 press as:
//   - nothing, when the toolkit has already counted the previous press as the
//     second click of a double click (the taps were quick); its release is
//     dropped too;
//   - one press, at once, when the previous press of that button was a single
//     click within the interval and at the same spot: the two make the pair;
//   - a whole pair otherwise (press, release, press; the caller's release ends
//     it), first waiting out the interval when a press of that button lies
//     less than the interval back at another spot, so that it cannot pair.
// A count-1 press that would follow the second click of a double click within
// the interval first waits until the interval has passed, so that it stays a
// single click and never makes a triple click. Every wait is shorter than the
// interval. The result: one double tap reaches an X client as exactly one
// press/release/press/release within the interval, whatever the time between
// the taps.
//
// The waits happen on the backend's own thread: every call only queues its
// request and returns, and that thread posts the requests in order.

#include <memory>
#include <string>
#include <vector>

#include "Platform/DesktopInput.h"

namespace tessaly::platform {

struct ClickAction {
  bool press;  // false: release
  MouseButton button;
  bool operator==(const ClickAction& o) const { return press == o.press && button == o.button; }
};

// What to post for one request: either wait waitMs and ask again (nothing was
// committed), or post the actions in order.
struct ClickPlan {
  int waitMs = 0;
  std::vector<ClickAction> actions;
};

// The model of a toolkit's click counter that decides the rendering above.
// Times are milliseconds of one monotonic clock. Not thread-safe: the backend
// calls it under its own lock.
class ClickSequencer {
 public:
  // Presses farther apart than distancePx on either axis are not counted
  // together by the toolkits.
  explicit ClickSequencer(int multiClickMs, int distancePx = 4);

  void pointerAt(int x, int y);
  // noWait: commit now even where a wait would be due (after the caller
  // has waited once already).
  ClickPlan press(MouseButton button, int clickCount, int now, bool noWait = false);
  ClickPlan release(MouseButton button);
  // The time by which the server had surely stamped the press just posted
  // (after a round trip): waits count from it, so that a late stamp can only
  // lengthen the gap the client sees.
  void pressStamped(int now);

  int multiClickMs() const { return multiClickMs_; }

  // A margin added to waits, so that the server's time stamps of two presses
  // differ by at least the interval even when the first one was late.
  static constexpr int kWaitMarginMs = 20;

 private:
  struct LastPress {
    bool valid = false;
    MouseButton button = MouseButton::Left;
    int time = 0;
    int x = 0;
    int y = 0;
    int count = 0;  // the toolkit's count of that press
  };

  bool withinInterval(MouseButton button, int now) const;
  bool atSameSpot() const;
  int remainingWait(int now) const;
  void commitPress(MouseButton button, int count, int now);

  int multiClickMs_;
  int distancePx_;
  int x_ = 0;
  int y_ = 0;
  LastPress last_;
  bool dropRelease_[3] = {false, false, false};
};

}  // namespace tessaly::platform
