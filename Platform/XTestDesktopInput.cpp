#include "Platform/XTestDesktopInput.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

// Xlib defines macros (None, Bool, Status, ...) that clash with other headers:
// it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tessaly::platform {

// ---------------------------------------------------------------------------
// ClickSequencer

ClickSequencer::ClickSequencer(int multiClickMs, int distancePx)
    : multiClickMs_(multiClickMs > 0 ? multiClickMs : 1), distancePx_(distancePx < 0 ? 0 : distancePx) {}

void ClickSequencer::pointerAt(int x, int y) {
  x_ = x;
  y_ = y;
}

bool ClickSequencer::withinInterval(MouseButton button, int now) const {
  if (!last_.valid || last_.button != button) return false;
  const int elapsed = now - last_.time;
  // A negative difference is a clock that wrapped: long ago.
  return elapsed >= 0 && elapsed < multiClickMs_;
}

bool ClickSequencer::atSameSpot() const {
  return std::abs(x_ - last_.x) <= distancePx_ && std::abs(y_ - last_.y) <= distancePx_;
}

int ClickSequencer::remainingWait(int now) const {
  const int wait = last_.time + multiClickMs_ + kWaitMarginMs - now;
  return wait > 0 ? wait : 0;
}

void ClickSequencer::commitPress(MouseButton button, int count, int now) {
  last_.valid = true;
  last_.button = button;
  last_.time = now;
  last_.x = x_;
  last_.y = y_;
  last_.count = count;
}

ClickPlan ClickSequencer::press(MouseButton button, int clickCount, int now, bool noWait) {
  ClickPlan plan;
  const int index = static_cast<int>(button);
  dropRelease_[index] = false;
  const bool recent = withinInterval(button, now);
  const bool pairs = recent && atSameSpot();

  if (clickCount <= 1) {
    // Some toolkits ignore the distance: any recent press after a finished
    // double click would become a triple click.
    if (recent && last_.count >= 2 && !noWait) {
      plan.waitMs = remainingWait(now);
      if (plan.waitMs > 0) return plan;
    }
    const int count = (withinInterval(button, now) && atSameSpot()) ? last_.count + 1 : 1;
    commitPress(button, count, now);
    plan.actions.push_back({true, button});
    return plan;
  }

  // The second click of a double click.
  if (pairs && last_.count >= 2) {
    dropRelease_[index] = true;  // the client has its double click already
    return plan;
  }
  if (pairs) {
    commitPress(button, 2, now);
    plan.actions.push_back({true, button});
    return plan;
  }
  if (recent && !noWait) {
    plan.waitMs = remainingWait(now);
    if (plan.waitMs > 0) return plan;
  }
  commitPress(button, 2, now);
  plan.actions.push_back({true, button});
  plan.actions.push_back({false, button});
  plan.actions.push_back({true, button});
  return plan;
}

void ClickSequencer::pressStamped(int now) {
  if (last_.valid && now - last_.time > 0) last_.time = now;
}

ClickPlan ClickSequencer::release(MouseButton button) {
  ClickPlan plan;
  const int index = static_cast<int>(button);
  if (dropRelease_[index]) {
    dropRelease_[index] = false;
    return plan;
  }
  plan.actions.push_back({false, button});
  return plan;
}

// ---------------------------------------------------------------------------
// XTest backend

namespace {

// Xlib's error handler is process-wide: errors on our connections are logged,
// errors of any other Xlib user go to the handler that was there before.
std::mutex g_displaysMutex;
std::set<Display*> g_ourDisplays;

bool isOurs(Display* display) {
  std::lock_guard<std::mutex> lock(g_displaysMutex);
  return g_ourDisplays.count(display) != 0;
}
XErrorHandler g_previousErrorHandler = nullptr;
XIOErrorHandler g_previousIOErrorHandler = nullptr;
std::once_flag g_errorHandlerOnce;

int onXError(Display* display, XErrorEvent* error) {
  if (isOurs(display) || g_previousErrorHandler == nullptr) {
    LogToDebugFile(DBG_PUB, "onXError", 3, "X error %d, request %d.%d", error->error_code,
                   error->request_code, error->minor_code);
    return 0;
  }
  return g_previousErrorHandler(display, error);
}

// A lost X server must not end the process (Xlib's default exits): the
// connection is marked broken and dropped at the next call.
void onXIOErrorExit(Display*, void* userData) {
  static_cast<std::atomic<bool>*>(userData)->store(true);
}

int onXIOError(Display* display) {
  if (!isOurs(display) && g_previousIOErrorHandler != nullptr) return g_previousIOErrorHandler(display);
  LogToDebugFile(DBG_PUB, "onXIOError", 3, "connection to the X server lost");
  return 0;
}

unsigned int xButton(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
  }
  return 1;
}

constexpr int kReconnectIntervalMs = 2000;
constexpr int kMaxWheelSteps = 100;

class XTestDesktopInput final : public DesktopInput {
 public:
  XTestDesktopInput(const std::string& displayName, int multiClickMs)
      : displayName_(displayName), sequencer_(multiClickMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    connect();
  }

  ~XTestDesktopInput() override {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnect();
  }

  int movePointer(int x, int y) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready("movePointer")) return 1;
    // The protocol carries 16-bit coordinates: clamp to the root window
    // rather than let a large value wrap round.
    const int screen = DefaultScreen(display_);
    x = std::clamp(x, 0, std::max(0, DisplayWidth(display_, screen) - 1));
    y = std::clamp(y, 0, std::max(0, DisplayHeight(display_, screen) - 1));
    XTestFakeMotionEvent(display_, screen, x, y, CurrentTime);
    if (!flush("movePointer")) return 1;
    sequencer_.pointerAt(x, y);
    return 0;
  }

  int pressButton(MouseButton button, int clickCount) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ClickPlan plan;
    for (int attempt = 0;; ++attempt) {
      if (!ready("pressButton")) return 1;
      plan = sequencer_.press(button, clickCount, Pub_GetCurrentTimeClick(), attempt >= 2);
      if (plan.waitMs <= 0) break;
      lock.unlock();
      MySleep(plan.waitMs);
      lock.lock();
    }
    return post(plan, "pressButton");
  }

  int releaseButton(MouseButton button, int /*clickCount*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready("releaseButton")) return 1;
    return post(sequencer_.release(button), "releaseButton");
  }

  int scrollWheel(int steps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready("scrollWheel")) return 1;
    if (steps > kMaxWheelSteps || steps < -kMaxWheelSteps) {
      LogToDebugFile(DBG_PUB, "scrollWheel", 3, "%d wheel steps clamped to %d", steps, kMaxWheelSteps);
      steps = steps > 0 ? kMaxWheelSteps : -kMaxWheelSteps;
    }
    // X reports the wheel as buttons: 4 is up, 5 is down.
    const unsigned int xbutton = steps > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(steps); ++i) {
      XTestFakeButtonEvent(display_, xbutton, True, CurrentTime);
      if (!flush("scrollWheel")) return 1;
      XTestFakeButtonEvent(display_, xbutton, False, CurrentTime);
      if (!flush("scrollWheel")) return 1;
    }
    return 0;
  }

  int sendKeyChord(const std::vector<KeySym>& keys) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready("sendKeyChord")) return 1;
    std::vector<KeyCode> codes;
    for (KeySym key : keys) {
      const KeyCode code = XKeysymToKeycode(display_, static_cast< ::KeySym>(key));
      if (code == 0) {
        LogToDebugFile(DBG_PUB, "sendKeyChord", 3, "keysym 0x%x has no key on this display, chord dropped",
                       static_cast<unsigned>(key));
        return 1;
      }
      // A key that is down cannot be pressed again.
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    if (codes.empty() || codes.size() > kMaxChordKeys) {
      LogToDebugFile(DBG_PUB, "sendKeyChord", 3, "chord of %d keys refused", static_cast<int>(keys.size()));
      return 1;
    }
    for (KeyCode code : codes) {
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      if (!flush("sendKeyChord")) return 1;
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeKeyEvent(display_, *it, False, CurrentTime);
      if (!flush("sendKeyChord")) return 1;
    }
    return 0;
  }

 private:
  // Under mutex_: opens the connection; false when there is no usable display.
  bool connect() {
    lastAttempt_ = Pub_GetCurrentTimeClick();
    attempted_ = true;
    const char* name = displayName_.empty() ? nullptr : displayName_.c_str();
    std::call_once(g_errorHandlerOnce, [] {
      g_previousErrorHandler = XSetErrorHandler(onXError);
      g_previousIOErrorHandler = XSetIOErrorHandler(onXIOError);
    });
    Display* display = XOpenDisplay(name);
    const char* shown = name ? name : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    if (display == nullptr) {
      LogToDebugFile(DBG_PUB, "XTestDesktopInput", 3, "cannot open X display \"%s\"", shown);
      return false;
    }
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
      LogToDebugFile(DBG_PUB, "XTestDesktopInput", 3, "X display \"%s\" has no XTest extension", shown);
      XCloseDisplay(display);
      return false;
    }
    broken_.store(false);
    XSetIOErrorExitHandler(display, onXIOErrorExit, &broken_);
    {
      std::lock_guard<std::mutex> lock(g_displaysMutex);
      g_ourDisplays.insert(display);
    }
    display_ = display;
    LogToDebugFile(DBG_PUB, "XTestDesktopInput", 6, "X display \"%s\" opened, XTest %d.%d", shown, major, minor);
    return true;
  }

  void disconnect() {
    if (display_ == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(g_displaysMutex);
      g_ourDisplays.erase(display_);
    }
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  // Under mutex_: true with a usable connection; otherwise logs the dropped
  // call. A lost connection is retried now and then.
  bool ready(const char* function) {
    if (display_ != nullptr && broken_.load()) disconnect();
    if (display_ == nullptr &&
        (!attempted_ || Pub_GetCurrentTimeClick() - lastAttempt_ >= kReconnectIntervalMs ||
         Pub_GetCurrentTimeClick() < lastAttempt_)) {
      connect();
    }
    if (display_ == nullptr) {
      LogToDebugFile(DBG_PUB, function, 3, "no X display, event not posted");
      return false;
    }
    return true;
  }

  bool flush(const char* function, bool roundTrip = false) {
    if (roundTrip) {
      XSync(display_, False);
    } else {
      XFlush(display_);
    }
    if (broken_.load()) {
      LogToDebugFile(DBG_PUB, function, 3, "X connection lost, event not posted");
      disconnect();
      return false;
    }
    return true;
  }

  int post(const ClickPlan& plan, const char* function) {
    bool pressed = false;
    for (const ClickAction& action : plan.actions) {
      XTestFakeButtonEvent(display_, xButton(action.button), action.press ? True : False, CurrentTime);
      // A press waits for the server, so that its time stamp is known to lie
      // before the clock reading that follows.
      if (!flush(function, action.press)) return 1;
      pressed = pressed || action.press;
    }
    if (pressed) sequencer_.pressStamped(Pub_GetCurrentTimeClick());
    return 0;
  }

  std::mutex mutex_;
  std::string displayName_;
  Display* display_ = nullptr;
  std::atomic<bool> broken_{false};
  bool attempted_ = false;
  int lastAttempt_ = 0;
  ClickSequencer sequencer_;
};

}  // namespace

std::unique_ptr<DesktopInput> createXTestDesktopInput(const std::string& displayName, int multiClickMs) {
  return std::make_unique<XTestDesktopInput>(displayName, multiClickMs);
}

}  // namespace tessaly::platform
