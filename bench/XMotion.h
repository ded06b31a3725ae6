#pragma once
// What the benchmarks that watch the X server share: an observer client that
// sees pointer motion, and the figures taken from its samples.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// An X client with a window over the screen that takes pointer motion.
class MotionObserver {
 public:
  explicit MotionObserver(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (d_ == nullptr) return;
    const int screen = DefaultScreen(d_);
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    attrs.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    w_ = XCreateWindow(d_, RootWindow(d_, screen), 0, 0, DisplayWidth(d_, screen), DisplayHeight(d_, screen), 0,
                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(d_, w_);
    XEvent e;
    do {
      XNextEvent(d_, &e);
    } while (e.type != MapNotify);
    XSync(d_, False);
  }
  ~MotionObserver() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  void discard() {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
    }
  }
  // Waits for a motion event whose x is within tolerance of x; false after timeoutMs.
  bool waitMotionNear(int x, int tolerance, int timeoutMs) { return waitMotionAt(x, tolerance, -1, 0, timeoutMs); }
  // The same, with y within yTolerance of y as well (y < 0: any y).
  bool waitMotionAt(int x, int tolerance, int y, int yTolerance, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MotionNotify && std::abs(e.xmotion.x_root - x) <= tolerance &&
            (y < 0 || std::abs(e.xmotion.y_root - y) <= yTolerance))
          return true;
      }
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, left);
    }
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

inline double microseconds(std::int64_t from, std::int64_t to) {
  return std::chrono::duration<double, std::micro>(Clock::duration(to - from)).count();
}

// pairs pairs of samples of a board and of a bare client, at x 300 and 900 in
// turn, each kind going first in half of them, so that both meet the same
// machine: the same load, the same CPUs, the same X server.
template <class BoardSample, class BareSample>
void alternateSamples(int pairs, BoardSample boardSample, BareSample bareSample) {
  for (int i = 0; i < pairs; ++i) {
    const int x = i % 2 == 0 ? 300 : 900;
    if (i % 4 < 2) {
      boardSample(x);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      bareSample(x);
    } else {
      bareSample(x);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      boardSample(x);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

}  // namespace bench
