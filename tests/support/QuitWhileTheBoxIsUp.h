#pragma once
// A termination signal in place of the user's answer to every box a start
// shows, for the tests of what a start that was ended while its box was up
// may and may not do (give a file its dated name, clear a record).

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <iterator>

#include "Base/ProcessStart.h"

namespace tessaly::test {

// Ends every box as a termination signal does while it is up, in place of
// the user: the signal, sent to this thread as the box shows, waits blocked
// and pending, as one not yet taken does, and QuitSignalled sees it; the
// end of the scope takes it back. The signals count as the service's, but
// the test's own handlers stay: one delivered ends the test run, never a
// quiet exit.
class QuitWhileTheBoxIsUp : public QObject {
 public:
  QuitWhileTheBoxIsUp() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &before_[i]);
    tessaly::process::CatchQuitSignals();
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &before_[i], nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &maskBefore_);
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // As a user reads it: the joiners that keep a path's start together
      // are not shown.
      texts << box->text().remove(QChar(0x2060));
      raise(SIGTERM);
      box->done(0);
    });
    timer_.start();
  }
  ~QuitWhileTheBoxIsUp() override {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    const struct timespec now = {0, 0};
    while (sigtimedwait(&term, nullptr, &now) == SIGTERM) {
    }
    pthread_sigmask(SIG_SETMASK, &maskBefore_, nullptr);
  }

  QStringList texts;

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  struct sigaction before_[std::size(kSignals)];
  sigset_t maskBefore_;
  QTimer timer_;
};

}  // namespace tessaly::test
