#pragma once
// What the benchmarks that watch the X server share: an observer client that
// sees pointer motion, a bare XTest client posting from a thread of its own
// (the reference a board's report is measured against), and the figures
// taken from their samples.

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

// A bare XTest client: a thread with its own connection that posts one
// pointer move each time it is asked.
class BareClient {
 public:
  explicit BareClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ != nullptr) thread_ = std::thread([this] { run(); });
  }
  ~BareClient() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void post(int x, int y) {
    {
      std::lock_guard<std::mutex> lock(m_);
      x_ = x;
      y_ = y;
      pending_ = true;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      pending_ = false;
      XTestFakeMotionEvent(d_, DefaultScreen(d_), x_, y_, CurrentTime);
      XFlush(d_);
    }
  }
  Display* d_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  int x_ = 0, y_ = 0;
  bool pending_ = false, stop_ = false;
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
