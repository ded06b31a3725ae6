#pragma once
// Watches the GUI thread while a dialog waits on its peer: when the dialog was
// first painted, and the longest stall of the thread (the largest gap between
// the ticks of a 10 ms timer that runs on it).

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace tessaly::test {

class GuiWatch : public QObject {
 public:
  GuiWatch() {
    since_.start();
    lastTick_ = 0;
    ticks_.setInterval(10);
    QObject::connect(&ticks_, &QTimer::timeout, this, [this] {
      const qint64 now = since_.elapsed();
      longest_ = std::max(longest_, now - lastTick_);
      lastTick_ = now;
    });
    ticks_.start();
  }

  void watchPaint(QWidget* widget) { widget->installEventFilter(this); }
  // From construction to the first paint; -1 before it.
  qint64 firstPaintMs() const { return firstPaint_; }
  qint64 elapsedMs() const { return since_.elapsed(); }
  // The longest gap between two ticks so far (or since the last tick).
  qint64 longestStallMs() const { return std::max(longest_, since_.elapsed() - lastTick_); }
  void restartStall() {
    longest_ = 0;
    lastTick_ = since_.elapsed();
  }
  // Everything measured from now: a test's own set-up is not the dialog's.
  void restart() {
    since_.restart();
    lastTick_ = 0;
    longest_ = 0;
    firstPaint_ = -1;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && firstPaint_ < 0) firstPaint_ = since_.elapsed();
    return false;
  }

 private:
  QElapsedTimer since_;
  QTimer ticks_;
  qint64 lastTick_ = 0;
  qint64 longest_ = 0;
  qint64 firstPaint_ = -1;
};

}  // namespace tessaly::test
