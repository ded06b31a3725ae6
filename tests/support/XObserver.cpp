/*
 * Watches an X server over a connection of its own: it records the input that reaches a window
 * laid over the whole screen, and lists the windows of a process. Input goes from readPending()
 * into seen_, which only grows; pump() waits for more, and the waiting methods are built on it.
 * handedOut_ marks how much of seen_ collect() and drain() have returned, while waitFor(), count()
 * and first() look at the whole record.
 */
#include "support/XObserver.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

// Xlib's macros clash with other headers: it comes last.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tessaly::test {

XObserver::XObserver(const std::string& name, unsigned events) {
  display_ = XOpenDisplay(name.c_str());
  // With no events asked for there is no window, but the connection still serves pointer() and
  // windowsOfProcess().
  if (display_ == nullptr || events == None) return;
  long mask = StructureNotifyMask;
  if (events & Buttons) mask |= ButtonPressMask | ButtonReleaseMask;
  if (events & Keys) mask |= KeyPressMask | KeyReleaseMask;
  if (events & Motion) mask |= PointerMotionMask;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attrs;
  // Keeps a window manager from framing, moving or resizing the window, which has to cover the
  // screen exactly.
  attrs.override_redirect = True;
  attrs.event_mask = mask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                          DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(display_, window_);
  XEvent e;
  // The focus may be set only on a viewable window, else the server answers BadMatch; so wait for
  // the MapNotify that StructureNotifyMask asks for.
  do {
    XNextEvent(display_, &e);
  } while (e.type != MapNotify);
  if (events & Keys) XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

XObserver::~XObserver() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool XObserver::pointer(int& x, int& y) const {
  if (display_ == nullptr) return false;
  Window root, child;
  int wx, wy;
  unsigned int mask;
  // Gives root coordinates; false also when the pointer is on another screen than the default one.
  return XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask) == True;
}

namespace {

bool cardinalProperty(::Display* d, ::Window w, ::Atom name, long& value) {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(d, w, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                      Success &&
                  type == XA_CARDINAL && format == 32 && count == 1;
  // Xlib hands over items of format 32 as C longs, even where a long has 64 bits. On failure value
  // stays as it was.
  if (ok) value = *reinterpret_cast<long*>(data);
  if (data != nullptr) XFree(data);
  return ok;
}

std::string titleOf(::Display* d, ::Window w) {
  const ::Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const ::Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts units of four bytes, so at most 4096 bytes of title are read. A missing or
  // empty title falls back to WM_NAME below.
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Walks the tree below `parent`; `owner` is the process id of the nearest
// window above with one (0: none yet).
void collectWindows(::Display* d, ::Window root, ::Window parent, long pid, long owner, ::Atom pidAtom,
                    std::vector<XWindowSeen>& out) {
  ::Window rootReturn = 0, parentReturn = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, parent, &rootReturn, &parentReturn, &children, &count) == 0) return;
  // Children come bottom to top in stacking order, and each window is added before those inside
  // it.
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window w = children[i];
    long windowPid = 0;
    const bool hasPid = cardinalProperty(d, w, pidAtom, windowPid);
    if (hasPid && windowPid == pid) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, w, &attrs) != 0) {
        int x = 0, y = 0;
        ::Window child = 0;
        // The attributes give a position relative to the parent, so the window's own corner is
        // translated to the root.
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        // The last value is true for a window nested in another's. For pid 500, a window inside a
        // frame without a pid has owner 0: true. A child of that window has owner 500: false, as
        // for any window directly below the root.
        out.push_back({w, titleOf(d, w), x, y, attrs.width, attrs.height, attrs.map_state == IsViewable,
                       parent != root && owner != pid});
      }
    }
    // Goes into other processes' windows too, since one of pid may sit inside them.
    collectWindows(d, root, w, pid, hasPid ? windowPid : owner, pidAtom, out);
  }
  if (children != nullptr) XFree(children);
}

}  // namespace

std::vector<XWindowSeen> XObserver::windowsOfProcess(long pid) const {
  std::vector<XWindowSeen> out;
  if (display_ == nullptr) return out;
  // A window may go while the tree is read: its errors are not fatal here.
  XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  // Holds back other clients' requests, so the tree keeps still over the many round trips of the
  // walk.
  XGrabServer(display_);
  const ::Window root = DefaultRootWindow(display_);
  collectWindows(display_, root, root, pid, 0, XInternAtom(display_, "_NET_WM_PID", False), out);
  XUngrabServer(display_);
  // Sends the ungrab out, so other clients can go on, and takes in late errors while the ignoring
  // handler is still set.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return out;
}

bool XObserver::readPending() {
  bool any = false;
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      seen_.push_back({e.type, e.xbutton.button, e.xbutton.time, e.xbutton.x_root, e.xbutton.y_root, e.xbutton.state});
    } else if (e.type == KeyPress || e.type == KeyRelease) {
      // Group 0, level 0: Shift+a is recorded as the keysym of plain a, with Shift to be found in
      // the state.
      const ::KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
      seen_.push_back({e.type, static_cast<unsigned long>(sym), e.xkey.time, e.xkey.x_root, e.xkey.y_root,
                       e.xkey.state});
    } else if (e.type == MotionNotify) {
      seen_.push_back({e.type, 0, e.xmotion.time, e.xmotion.x_root, e.xmotion.y_root, e.xmotion.state});
    } else {
      continue;  // map, focus and configure notices
    }
    any = true;
  }
  return any;
}

bool XObserver::pump(int timeoutMs) {
  if (display_ == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Comes before poll(), because Xlib may already hold events in its queue that the socket no
    // longer shows.
    if (readPending()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    struct pollfd pfd = {ConnectionNumber(display_), POLLIN, 0};
    // Notices that readPending() skips also end the poll; the loop then waits on for only the time
    // left.
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
  }
}

bool XObserver::waitFor(const std::function<bool(const std::vector<XSeen>&)>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pump(0);
    if (pred(seen_)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // The result does not matter: the next round tests pred again either way.
    pump(static_cast<int>(left));
  }
}

std::vector<XSeen> XObserver::collect(std::size_t count, int quietMs) {
  while (seen_.size() - handedOut_ < count) {
    // quietMs bounds each gap between events, not the whole wait. With 5 seen, 3 handed out and
    // count 4, it waits for 7; if quiet sets in at 6, the 3 new ones are returned.
    if (!pump(quietMs)) break;
  }
  const std::size_t end = std::min(seen_.size(), handedOut_ + count);
  std::vector<XSeen> out(seen_.begin() + static_cast<std::ptrdiff_t>(handedOut_),
                         seen_.begin() + static_cast<std::ptrdiff_t>(end));
  handedOut_ = end;
  return out;
}

void XObserver::settle(int quietMs) {
  // Each recorded event starts the quiet time anew, so steady input keeps this waiting.
  while (pump(quietMs)) {
  }
}

std::vector<XSeen> XObserver::drain(int quietMs) {
  settle(quietMs);
  // Asks for exactly what is there, so collect() does not wait again.
  return collect(seen_.size() - handedOut_, 0);
}

// Motion has no button or key, so detail is ignored for it.
int XObserver::count(int type, unsigned long detail) const {
  int n = 0;
  for (const XSeen& s : seen_)
    if (s.type == type && (type == MotionNotify || s.detail == detail)) ++n;
  return n;
}

// The pointer leads into seen_ and holds only until more input is recorded, which may move the
// entries.
const XSeen* XObserver::first(int type, unsigned long detail) const {
  for (const XSeen& s : seen_)
    if (s.type == type && s.detail == detail) return &s;
  return nullptr;
}

}  // namespace tessaly::test
