#pragma once
// An independent client on a test's own X server: it sees what any other
// client would see of the events the code under test posts. With a window it
// records button, key and (if asked) motion events that reach a window over
// the whole screen; without one it only reads the pointer position, leaving
// the screen and the focus to the program under test.
//
// Xlib's macros clash with other headers, so this header does not include
// it; tests compare XSeen::type with Xlib's event types (ButtonPress, ...).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace tessaly::test {

struct XSeen {
  int type;              // ButtonPress, ButtonRelease, KeyPress, KeyRelease, MotionNotify
  unsigned long detail;  // button number, keysym for keys, 0 for motion
  unsigned long time;    // the server's time stamp
  int x, y;              // on the root window
  unsigned int state;    // buttons and modifiers held before the event
};

// One window of a client as the X server has it.
struct XWindowSeen {
  unsigned long id;
  std::string title;   // _NET_WM_NAME, else WM_NAME
  int x, y;            // on the root window
  int width, height;
  bool viewable;       // mapped, and every window it sits in too
  bool embedded;       // inside another client's window (a tray icon)
};

class XObserver {
 public:
  // What the window listens to. None: no window at all.
  enum Events : unsigned { None = 0, Buttons = 1, Keys = 2, Motion = 4 };

  // With Keys the window also takes the input focus.
  explicit XObserver(const std::string& display, unsigned events = Buttons | Keys);
  ~XObserver();
  XObserver(const XObserver&) = delete;
  XObserver& operator=(const XObserver&) = delete;

  bool ok() const { return display_ != nullptr; }
  _XDisplay* display() const { return display_; }

  // The pointer position on the root window; false without a connection.
  bool pointer(int& x, int& y) const;

  // Every window of the whole tree whose _NET_WM_PID is `pid`, in stacking
  // order (bottom first), whatever its title.
  std::vector<XWindowSeen> windowsOfProcess(long pid) const;

  // Records what has arrived, waiting up to timeoutMs for one recorded event
  // to come. True when at least one was recorded.
  bool pump(int timeoutMs);
  // Records until pred(everything recorded) holds or timeoutMs passed.
  bool waitFor(const std::function<bool(const std::vector<XSeen>&)>& pred, int timeoutMs = 3000);
  // The next `count` events not yet handed out, reading until they came or
  // quietMs passed without a new one (then fewer).
  std::vector<XSeen> collect(std::size_t count, int quietMs = 2000);
  // Records until quietMs pass without a new event.
  void settle(int quietMs = 300);
  // Everything not yet handed out, once quietMs passed without a new event.
  std::vector<XSeen> drain(int quietMs = 300);

  // Everything recorded so far, handed out or not.
  const std::vector<XSeen>& seen() const { return seen_; }
  // Recorded events of a type with that detail (button, keysym); motion
  // events count whatever their detail.
  int count(int type, unsigned long detail = 0) const;
  const XSeen* first(int type, unsigned long detail) const;

 private:
  // Moves what the connection holds into seen_; true when something was recorded.
  bool readPending();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::vector<XSeen> seen_;
  std::size_t handedOut_ = 0;
};

}  // namespace tessaly::test
