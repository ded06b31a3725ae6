#pragma once
// The desktop input service: the pointer, the mouse buttons, the wheel and key
// chords, posted to the desktop as if a user had made them. One backend serves
// the process: XTest on the X display by default; tests install the recording
// backend, or an XTest backend on an X server of their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::platform {

enum class MouseButton { Left, Right, Middle };

// An X keysym value (X11/keysym.h), kept as a plain number so that callers
// need no X headers.
using KeySym = std::uint32_t;

// The largest chord a backend accepts; longer ones are refused and logged.
constexpr std::size_t kMaxChordKeys = 8;

class DesktopInput {
 public:
  virtual ~DesktopInput() = default;

  // Every call returns 0 when the events were taken for posting, else a
  // non-zero code (the caller decides which of its own flags still change).
  // Callable from any thread; requests are posted in the order they were made.
  // No call waits for the desktop: a backend that must space events out (a
  // double click) does so on a thread of its own.

  // Moves the pointer to an absolute pixel position of the desktop; while a
  // button is held this is a drag.
  virtual int movePointer(int x, int y) = 0;
  // A button press or release at the pointer. clickCount is 1 for an ordinary
  // click and 2 for the second click of a double click (the caller has posted
  // the first one before).
  virtual int pressButton(MouseButton button, int clickCount) = 0;
  virtual int releaseButton(MouseButton button, int clickCount) = 0;
  // Scrolls by whole wheel steps: positive is up (away from the user).
  virtual int scrollWheel(int steps) = 0;
  // Presses the keys in the given order, then releases them in reverse order.
  // A key named twice is pressed once.
  virtual int sendKeyChord(const std::vector<KeySym>& keys) = 0;

  // Releases every button and key this backend pressed and has not released
  // yet, after the requests made before; waits (at most a second) until that
  // is posted. 0 when it was.
  virtual int releaseAllPressed() = 0;
  // Waits until every request made before the call has been posted, or
  // timeoutMs has passed: false on the time-out.
  virtual bool waitUntilPosted(int timeoutMs) = 0;
  // Posts what is queued (without the click waits), releases what is held and
  // closes the connection to the desktop; every later call is refused. The
  // object itself stays usable as such, so a late caller is refused, not hurt.
  virtual void shutdown() = 0;

  // The desktop's bounding rectangle after its screens changed (given by the
  // owner of the screen geometry, on the GUI thread). A backend that keeps the
  // pointer inside the desktop keeps it inside this rectangle from now on; a
  // backend never keeps the size it started with past a change. A rectangle
  // without width or height (no screen) leaves the last desktop in force.
  virtual void followDesktop(int left, int top, int width, int height) = 0;
};

// The process's backend: on first use the XTest backend on $DISPLAY. The
// service owns it; it is never destroyed by a static destructor at exit, but
// ended by the orderly quit (shutdownDesktopInput).
DesktopInput& desktopInput();
// Replaces the backend; tests call it before anything posts desktop input.
void installDesktopInput(std::unique_ptr<DesktopInput> backend);
// The quit's part: every button and key the service holds down is released
// (0 when that was posted, or nothing was held).
int releasePressedDesktopInput();
// Hands a changed desktop to the process's backend when there is one; none is
// created for it (a backend created later reads the desktop when it starts).
void followDesktop(int left, int top, int width, int height);
// The last act of the quit, after the receive threads have ended: releases
// what is held, posts what is queued and closes the desktop connection. Later
// desktop requests are refused with a log line. Safe to call more than once.
void shutdownDesktopInput();

// The XTest backend on the named X display ("" = $DISPLAY). multiClickMs is
// the interval within which the desktop's toolkits count presses of one button
// as a double click (see XTestDesktopInput.h).
std::unique_ptr<DesktopInput> createXTestDesktopInput(const std::string& displayName = std::string(),
                                                      int multiClickMs = 400);

}  // namespace tessaly::platform
