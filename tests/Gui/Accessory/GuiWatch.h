#pragma once
// Watches the GUI thread while a dialog waits on its peer: whether the dialog
// was first painted while the answer was still to come, when that was, and
// the longest stall of the thread (the largest gap between the ticks of a
// 10 ms timer that runs on it). The time and the stall count the
// thread's own time: what it waited, runnable, for a processor the machine gave to
// others is taken off, so a loaded machine neither hides a stall of the
// code (busy or blocked, it still counts) nor makes one. Read on the GUI
// thread.

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <utility>

#include "support/StallWatch.h"

namespace tessaly::test {

class GuiWatch : public QObject {
 public:
  GuiWatch() {
    since_.start();
    waitedAtStart_ = waitedNs();
    lastTick_ = 0;
    ticks_.setInterval(10);
    QObject::connect(&ticks_, &QTimer::timeout, this, [this] {
      const qint64 now = ownMs();
      longest_ = std::max(longest_, now - lastTick_);
      lastTick_ = now;
    });
    ticks_.start();
  }

  // stillWaiting is asked at the first paint: true while the peer's answer
  // has not reached the dialog. Painted before it is the event itself, which
  // no loaded machine can fake, where a time would only be compared.
  void watchPaint(QWidget* widget, std::function<bool()> stillWaiting = {}) {
    stillWaiting_ = std::move(stillWaiting);
    widget->installEventFilter(this);
  }
  // Whether the first paint came while stillWaiting held (false before it).
  bool paintedWhileWaiting() const { return paintedWhileWaiting_; }
  // From construction to the first paint; -1 before it.
  qint64 firstPaintMs() const { return painted_ ? firstPaint_ : -1; }
  qint64 elapsedMs() const { return since_.elapsed(); }
  // The longest gap between two ticks so far (or since the last tick).
  qint64 longestStallMs() const { return std::max(longest_, ownMs() - lastTick_); }
  void restartStall() {
    longest_ = 0;
    lastTick_ = ownMs();
  }
  // Everything measured from now: a test's own set-up is not the dialog's.
  void restart() {
    since_.restart();
    waitedAtStart_ = waitedNs();
    lastTick_ = 0;
    longest_ = 0;
    painted_ = false;
    paintedWhileWaiting_ = false;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      firstPaint_ = ownMs();
      paintedWhileWaiting_ = stillWaiting_ && stillWaiting_();
    }
    return false;
  }

 private:
  // The GUI thread's wait for a processor so far (0 where the kernel keeps
  // no count: the real clock alone then).
  static qint64 waitedNs() { return std::max(0LL, StallWatch::thisThreadRunQueueWaitNs()); }
  // The real time since the watch began less what the thread waited for a
  // processor meanwhile, both in nanoseconds: the kernel's count and the
  // clock are read apart, and in milliseconds each would round on its own.
  // Never below 0.
  qint64 ownMs() const {
    return std::max<qint64>(0, since_.nsecsElapsed() - (waitedNs() - waitedAtStart_)) / 1000000;
  }

  QElapsedTimer since_;
  qint64 waitedAtStart_ = 0;
  QTimer ticks_;
  qint64 lastTick_ = 0;
  qint64 longest_ = 0;
  // Whether a paint came, apart from when: a paint at once is at 0 ms.
  bool painted_ = false;
  qint64 firstPaint_ = 0;
  std::function<bool()> stillWaiting_;
  bool paintedWhileWaiting_ = false;
};

}  // namespace tessaly::test
