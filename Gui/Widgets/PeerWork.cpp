#include "Gui/Widgets/PeerWork.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace peerwork {
namespace {

void stopWorker();

// The worker runs an event loop: calls arrive as queued calls, and requests
// that other threads queue to an object living there (a box connection's
// disconnect) are carried out between calls.
class Worker {
 public:
  Worker() {
    thread_.setObjectName("peerwork");
    thread_.start();
    target_.moveToThread(&thread_);
    // The thread ends with the application object: left running into the
    // process's exit, its event dispatcher is torn down after the libraries
    // it uses and the exit aborts.
    qAddPostRoutine(stopWorker);
  }
  ~Worker() {
    // Destroyed before an application object made earlier: its end must not
    // reach back into this object.
    qRemovePostRoutine(stopWorker);
    stop();
  }

  void stop() {
    thread_.quit();
    thread_.wait();
  }

  void push(std::function<void()> work, std::function<void()> deliver) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pending_;
    }
    QMetaObject::invokeMethod(
        &target_,
        [this, work = std::move(work), deliver = std::move(deliver)]() mutable {
          work();
          if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
          std::lock_guard<std::mutex> lock(mutex_);
          if (--pending_ == 0) idle_.notify_all();
        },
        Qt::QueuedConnection);
  }

  bool busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_ > 0;
  }

  bool drain(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pending_ == 0; });
  }

 private:
  QThread thread_;
  QObject target_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int pending_ = 0;
};

Worker& worker() {
  static Worker w;
  return w;
}

void stopWorker() { worker().stop(); }

}  // namespace

void post(QObject* receiver, std::function<void()> work, std::function<void()> done) {
  QPointer<QObject> alive(receiver);
  // The guard is read on the GUI thread, where receivers are deleted.
  worker().push(std::move(work), [alive, done = std::move(done)] {
    if (!alive.isNull() && done) done();
  });
}

void afterPending(std::function<void()> done) {
  if (!busy()) {
    done();
    return;
  }
  post(QCoreApplication::instance(), [] {}, std::move(done));
}

bool busy() { return worker().busy(); }

bool drain(int timeoutMs) { return worker().drain(timeoutMs); }

}  // namespace peerwork
