#include "Platform/XTestDesktopInput.h"

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

// Xlib defines macros (None, Bool, Status, ...) that clash with other headers:
// it comes last.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/xtestproto.h>
// Xlib's request header defines these as macros.
#undef min
#undef max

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
// errors of any other Xlib user go to the handler that was there before. The
// set is never destroyed: a backend closed from any static destructor or at
// any point of the exit still finds it.
struct DisplayRegistry {
  std::mutex mutex;
  std::set<Display*> displays;
};

DisplayRegistry& ourDisplays() {
  static DisplayRegistry* const registry = new DisplayRegistry;
  return *registry;
}

bool isOurs(Display* display) {
  DisplayRegistry& r = ourDisplays();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.displays.count(display) != 0;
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
// Requests waiting for the X server beyond this are refused: a server that
// stopped reading must not make the queue grow without end.
constexpr std::size_t kMaxQueued = 4096;
// How long the quit waits for the release of what is held.
constexpr int kReleaseWaitMs = 1000;

// One request as the caller made it, posted later by the queue's thread.
struct Request {
  enum class Kind { Move, Press, Release, Wheel, Keys, ReleaseAll } kind = Kind::Move;
  int x = 0;  // Move; Wheel steps in x
  int y = 0;
  MouseButton button = MouseButton::Left;
  int clickCount = 1;
  std::vector<KeyCode> keys;
};

// Callers only queue their requests and return: the rendering of click counts
// waits out multi-click intervals, and that wait must never hold up the touch
// pipeline (which posts under its own lock). The queue's thread posts the
// requests in the order they were made, with the waits between them.
class XTestDesktopInput final : public DesktopInput {
 public:
  XTestDesktopInput(const std::string& displayName, int multiClickMs)
      : displayName_(displayName), sequencer_(multiClickMs) {
    {
      std::lock_guard<std::mutex> lock(xMutex_);
      connect();
    }
    worker_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "desktop-input");  // its name in the process's thread list
      run();
    });
  }

  ~XTestDesktopInput() override { shutdown(); }

  int movePointer(int x, int y) override {
    // The common case, a move while nothing is queued, is posted at once on
    // the caller's thread: a move never waits for the server (no round
    // trip), and nothing requested before it is still to be posted. The
    // queue stays locked meanwhile (one lock round trip, not two): the queue's
    // thread is not posting (nothing executes), so it holds no X lock that
    // would wait for this one, and whoever queues now waits the few
    // microseconds of the post.
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      if (!closed_ && queue_.empty() && !executing_ && connected_.load()) {
        postMove(x, y);
        ++queued_;
        ++done_;
        lock.unlock();
        posted_.notify_all();
        return 0;
      }
    }
    Request r;
    r.kind = Request::Kind::Move;
    r.x = x;
    r.y = y;
    return enqueue(std::move(r), "movePointer");
  }

  int pressButton(MouseButton button, int clickCount) override {
    Request r;
    r.kind = Request::Kind::Press;
    r.button = button;
    r.clickCount = clickCount;
    return enqueue(std::move(r), "pressButton");
  }

  int releaseButton(MouseButton button, int clickCount) override {
    Request r;
    r.kind = Request::Kind::Release;
    r.button = button;
    r.clickCount = clickCount;
    return enqueue(std::move(r), "releaseButton");
  }

  int scrollWheel(int steps) override {
    if (steps > kMaxWheelSteps || steps < -kMaxWheelSteps) {
      LogToDebugFile(DBG_PUB, "scrollWheel", 3, "%d wheel steps clamped to %d", steps, kMaxWheelSteps);
      steps = steps > 0 ? kMaxWheelSteps : -kMaxWheelSteps;
    }
    Request r;
    r.kind = Request::Kind::Wheel;
    r.x = steps;
    return enqueue(std::move(r), "scrollWheel");
  }

  int sendKeyChord(const std::vector<KeySym>& keys) override {
    Request r;
    r.kind = Request::Kind::Keys;
    {
      // The key table of the display is looked up now, so that a chord that
      // cannot be typed is refused to the caller. Xlib keeps the table after
      // the first lookup; the queue's thread holds this lock only while it
      // talks to the server, never while it waits.
      std::lock_guard<std::mutex> lock(xMutex_);
      if (!ready("sendKeyChord")) return 1;
      for (KeySym key : keys) {
        const KeyCode code = XKeysymToKeycode(display_, static_cast< ::KeySym>(key));
        if (code == 0) {
          LogToDebugFile(DBG_PUB, "sendKeyChord", 3, "keysym 0x%x has no key on this display, chord dropped",
                         static_cast<unsigned>(key));
          return 1;
        }
        // A key that is down cannot be pressed again.
        if (std::find(r.keys.begin(), r.keys.end(), code) == r.keys.end()) r.keys.push_back(code);
      }
    }
    if (r.keys.empty() || r.keys.size() > kMaxChordKeys) {
      LogToDebugFile(DBG_PUB, "sendKeyChord", 3, "chord of %d keys refused", static_cast<int>(keys.size()));
      return 1;
    }
    return enqueue(std::move(r), "sendKeyChord");
  }

  int releaseAllPressed() override {
    Request r;
    r.kind = Request::Kind::ReleaseAll;
    std::uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (closed_) return 0;  // the close released everything
      queue_.push_back(std::move(r));
      ticket = ++queued_;
    }
    queueChanged_.notify_all();
    return waitForTicket(ticket, kReleaseWaitMs) ? 0 : 1;
  }

  bool waitUntilPosted(int timeoutMs) override {
    std::uint64_t ticket;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      ticket = queued_;
    }
    return waitForTicket(ticket, timeoutMs);
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (closed_) return;
      closed_ = true;
      // What is queued is still posted (without waits), then everything held
      // is let go.
      Request r;
      r.kind = Request::Kind::ReleaseAll;
      queue_.push_back(std::move(r));
      ++queued_;
    }
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(xMutex_);
    disconnect();
  }

  void followDesktop(int left, int top, int width, int height) override {
    if (width <= 0 || height <= 0) return;  // no screen: the last desktop stays
    lastX_.store(left + width - 1, std::memory_order_relaxed);
    lastY_.store(top + height - 1, std::memory_order_relaxed);
    LogToDebugFile(DBG_PUB, "followDesktop", 6, "the pointer stays within (%d, %d) from now on", left + width - 1,
                   top + height - 1);
  }

 private:
  // ---- the callers' side

  int enqueue(Request r, const char* function) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (closed_) {
        LogToDebugFile(DBG_PUB, function, 3, "desktop input closed, event not posted");
        return 1;
      }
      if (!connected_.load() && !reconnectDue()) return refuseNoDisplay(function);
      if (queue_.size() >= kMaxQueued) {
        ++refused_;
        if (refused_ == 1 || refused_ % 100 == 0) {
          LogToDebugFile(DBG_PUB, function, 3, "X server behind, %d events not posted so far", refused_);
        }
        return 1;
      }
      queue_.push_back(std::move(r));
      ++queued_;
    }
    queueChanged_.notify_all();
    return 0;
  }

  int refuseNoDisplay(const char* function) {
    LogToDebugFile(DBG_PUB, function, 3, "no X display, event not posted");
    return 1;
  }

  bool reconnectDue() const {
    const int now = Pub_GetCurrentTimeClick();
    const int last = lastAttempt_.load();
    return now - last >= kReconnectIntervalMs || now < last;
  }

  bool waitForTicket(std::uint64_t ticket, int timeoutMs) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    return posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                            [&] { return done_ >= ticket; });
  }

  // ---- the queue's thread

  void run() {
    for (;;) {
      Request r;
      {
        std::unique_lock<std::mutex> lock(queueMutex_);
        // A move being posted on a caller's thread goes first.
        queueChanged_.wait(lock, [&] { return (!queue_.empty() && !executing_) || (closed_ && !executing_); });
        if (queue_.empty()) return;  // closed, and everything posted
        r = std::move(queue_.front());
        queue_.pop_front();
        executing_ = true;
      }
      execute(r);
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        executing_ = false;
        ++done_;
      }
      posted_.notify_all();
    }
  }

  bool closing() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return closed_;
  }

  void execute(const Request& r) {
    switch (r.kind) {
      case Request::Kind::Move: postMove(r.x, r.y); break;
      case Request::Kind::Press: postPress(r.button, r.clickCount); break;
      case Request::Kind::Release: {
        std::lock_guard<std::mutex> lock(xMutex_);
        if (ready("releaseButton")) post(sequencer_.release(r.button), "releaseButton");
        break;
      }
      case Request::Kind::Wheel: postWheel(r.x); break;
      case Request::Kind::Keys: postKeys(r.keys); break;
      case Request::Kind::ReleaseAll: postReleaseAll(); break;
    }
  }

  void postMove(int x, int y) {
    std::lock_guard<std::mutex> lock(xMutex_);
    if (!ready("movePointer")) return;
    // The protocol carries 16-bit coordinates: clamp to the desktop rather
    // than let a large value wrap round.
    const int screen = DefaultScreen(display_);
    x = std::clamp(x, 0, std::max(0, lastX_.load(std::memory_order_relaxed)));
    y = std::clamp(y, 0, std::max(0, lastY_.load(std::memory_order_relaxed)));
    fakeMotion(screen, x, y);
    if (!flush("movePointer")) return;
    sequencer_.pointerAt(x, y);
  }

  // Under xMutex_, connected: the request XTestFakeMotionEvent makes, with the
  // extension's opcode of this connection. Xlib's call looks the extension up
  // in its process-wide table under its global lock on every event; a touch
  // sends a move per report.
  void fakeMotion(int screen, int x, int y) {
    Display* dpy = display_;  // the name Xlib's request macros use
    LockDisplay(dpy);
    xXTestFakeInputReq* req;
    GetReq(XTestFakeInput, req);
    std::memset(reinterpret_cast<char*>(req) + 4, 0, sz_xXTestFakeInputReq - 4);  // past the request header
    req->reqType = static_cast<CARD8>(xtestOpcode_);
    req->xtReqType = X_XTestFakeInput;
    req->type = MotionNotify;
    req->detail = False;
    req->root = RootWindow(dpy, screen);
    req->rootX = static_cast<INT16>(x);
    req->rootY = static_cast<INT16>(y);
    req->time = CurrentTime;
    UnlockDisplay(dpy);
    SyncHandle();
  }

  void postPress(MouseButton button, int clickCount) {
    std::unique_lock<std::mutex> lock(xMutex_);
    ClickPlan plan;
    for (int attempt = 0;; ++attempt) {
      if (!ready("pressButton")) return;
      // A closing service posts what is left without the waits.
      plan = sequencer_.press(button, clickCount, Pub_GetCurrentTimeClick(), attempt >= 2 || closing());
      if (plan.waitMs <= 0) break;
      lock.unlock();
      // Only this thread waits; the requests made meanwhile queue up behind.
      MySleep(plan.waitMs);
      lock.lock();
    }
    post(plan, "pressButton");
  }

  void postWheel(int steps) {
    std::lock_guard<std::mutex> lock(xMutex_);
    if (!ready("scrollWheel")) return;
    // X reports the wheel as buttons: 4 is up, 5 is down.
    const unsigned int xbutton = steps > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(steps); ++i) {
      XTestFakeButtonEvent(display_, xbutton, True, CurrentTime);
      if (!flush("scrollWheel")) return;
      XTestFakeButtonEvent(display_, xbutton, False, CurrentTime);
      if (!flush("scrollWheel")) return;
    }
  }

  void postKeys(const std::vector<KeyCode>& codes) {
    std::lock_guard<std::mutex> lock(xMutex_);
    if (!ready("sendKeyChord")) return;
    for (KeyCode code : codes) {
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      keysDown_.push_back(code);
      if (!flush("sendKeyChord")) return;
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeKeyEvent(display_, *it, False, CurrentTime);
      keysDown_.erase(std::remove(keysDown_.begin(), keysDown_.end(), *it), keysDown_.end());
      if (!flush("sendKeyChord")) return;
    }
  }

  // Lets go of every button and key this service holds down, in reverse order
  // of pressing for the keys.
  void postReleaseAll() {
    std::lock_guard<std::mutex> lock(xMutex_);
    if (display_ == nullptr || broken_.load()) {
      // Nothing can be held on a connection that is gone.
      buttonsDown_.clear();
      keysDown_.clear();
      return;
    }
    const std::vector<MouseButton> buttons = buttonsDown_;
    for (MouseButton button : buttons) {
      sequencer_.release(button);  // forgets a release it meant to drop
      LogToDebugFile(DBG_PUB, "releaseAllPressed", 5, "button %u released", xButton(button));
      XTestFakeButtonEvent(display_, xButton(button), False, CurrentTime);
    }
    buttonsDown_.clear();
    for (auto it = keysDown_.rbegin(); it != keysDown_.rend(); ++it) {
      LogToDebugFile(DBG_PUB, "releaseAllPressed", 5, "key %u released", static_cast<unsigned>(*it));
      XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    }
    keysDown_.clear();
    flush("releaseAllPressed", true);
  }

  // Under xMutex_: opens the connection; false when there is no usable display.
  bool connect() {
    lastAttempt_.store(Pub_GetCurrentTimeClick());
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
    int eventBase, errorBase, major, minor, opcode;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) ||
        !XQueryExtension(display, XTestExtensionName, &opcode, &eventBase, &errorBase)) {
      LogToDebugFile(DBG_PUB, "XTestDesktopInput", 3, "X display \"%s\" has no XTest extension", shown);
      XCloseDisplay(display);
      return false;
    }
    xtestOpcode_ = opcode;
    broken_.store(false);
    XSetIOErrorExitHandler(display, onXIOErrorExit, &broken_);
    {
      DisplayRegistry& r = ourDisplays();
      std::lock_guard<std::mutex> lock(r.mutex);
      r.displays.insert(display);
    }
    // The desktop as it is now; Xlib's own figure of the screen's size stays
    // what it was at the open, so every later change comes from followDesktop.
    const int screen = DefaultScreen(display);
    lastX_.store(DisplayWidth(display, screen) - 1, std::memory_order_relaxed);
    lastY_.store(DisplayHeight(display, screen) - 1, std::memory_order_relaxed);
    display_ = display;
    connected_.store(true);
    LogToDebugFile(DBG_PUB, "XTestDesktopInput", 6, "X display \"%s\" opened, XTest %d.%d", shown, major, minor);
    return true;
  }

  void disconnect() {
    if (display_ == nullptr) return;
    {
      DisplayRegistry& r = ourDisplays();
      std::lock_guard<std::mutex> lock(r.mutex);
      r.displays.erase(display_);
    }
    XCloseDisplay(display_);
    display_ = nullptr;
    connected_.store(false);
    // Nothing stays held on a server this connection no longer reaches.
    buttonsDown_.clear();
    keysDown_.clear();
  }

  // Under xMutex_: true with a usable connection; otherwise logs the dropped
  // request. A lost connection is retried now and then.
  bool ready(const char* function) {
    if (display_ != nullptr && broken_.load()) {
      disconnect();
      lastAttempt_.store(Pub_GetCurrentTimeClick());
    }
    if (display_ == nullptr && reconnectDue()) connect();
    if (display_ == nullptr) {
      refuseNoDisplay(function);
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
      lastAttempt_.store(Pub_GetCurrentTimeClick());
      return false;
    }
    return true;
  }

  void post(const ClickPlan& plan, const char* function) {
    bool pressed = false;
    for (const ClickAction& action : plan.actions) {
      XTestFakeButtonEvent(display_, xButton(action.button), action.press ? True : False, CurrentTime);
      if (action.press) {
        if (std::find(buttonsDown_.begin(), buttonsDown_.end(), action.button) == buttonsDown_.end())
          buttonsDown_.push_back(action.button);
      } else {
        buttonsDown_.erase(std::remove(buttonsDown_.begin(), buttonsDown_.end(), action.button), buttonsDown_.end());
      }
      // A press waits for the server, so that its time stamp is known to lie
      // before the clock reading that follows.
      if (!flush(function, action.press)) return;
      pressed = pressed || action.press;
    }
    if (pressed) sequencer_.pressStamped(Pub_GetCurrentTimeClick());
  }

  // The connection and everything posted on it: the queue's thread, and the
  // key lookups of callers.
  std::mutex xMutex_;
  std::string displayName_;
  Display* display_ = nullptr;
  int xtestOpcode_ = 0;  // the XTest extension's major opcode on display_
  std::atomic<bool> broken_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> lastAttempt_{0};
  // The desktop's last column and row: the pointer's bounds.
  std::atomic<int> lastX_{0};
  std::atomic<int> lastY_{0};
  ClickSequencer sequencer_;
  std::vector<MouseButton> buttonsDown_;
  std::vector<KeyCode> keysDown_;

  // The queue.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::condition_variable posted_;
  std::deque<Request> queue_;
  std::uint64_t queued_ = 0;  // requests taken so far
  std::uint64_t done_ = 0;    // of these, requests the thread has finished
  int refused_ = 0;
  bool closed_ = false;
  bool executing_ = false;  // a request is being posted (by the thread or a caller)
  std::thread worker_;
};

}  // namespace

std::unique_ptr<DesktopInput> createXTestDesktopInput(const std::string& displayName, int multiClickMs) {
  return std::make_unique<XTestDesktopInput>(displayName, multiClickMs);
}

}  // namespace tessaly::platform
