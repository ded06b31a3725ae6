#include "Gui/DialogKit/PeerWork.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/DebugLog.h"

namespace peerwork {
namespace {

void shutdownAtTheEnd();

// The worker runs an event loop: calls arrive as queued calls, and requests
// that other threads queue to an object living there (a box connection's
// disconnect) are carried out between calls.
// A QThreadPool of one thread would run no event loop, and its end waits for
// a running call however long it hangs: hence a thread of its own.
class Worker {
 public:
  Worker() {
    thread_.setObjectName("peerwork");
    thread_.start();
    target_.moveToThread(&thread_);
  }

  // Stops taking calls and waits up to waitMs for the thread to end: false
  // when a call still runs. The calls not yet run are dropped.
  bool stop(int waitMs) {
    ending_->store(true);
    thread_.quit();
    return thread_.wait(static_cast<unsigned long>(waitMs));
  }

  void push(std::function<void()> work, std::function<void()> deliver) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pending_;
    }
    // A worker that has been ended runs nothing more and delivers nothing;
    // the flag outlives an abandoned worker's object.
    QMetaObject::invokeMethod(
        &target_,
        [this, ending = ending_, work = std::move(work), deliver = std::move(deliver)]() mutable {
          if (ending->load()) return;
          work();
          if (ending->load()) return;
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
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
};

std::mutex g_workerMutex;
// Made on first use.
Worker* g_worker = nullptr;
// Workers whose thread did not end are never destroyed: a call may still be
// running in them when the process ends.
std::vector<Worker*> g_abandoned;

Worker& worker() {
  std::lock_guard<std::mutex> lock(g_workerMutex);
  if (g_worker == nullptr) {
    g_worker = new Worker;
    // The thread ends with the application object: left running into the
    // process's exit, its event dispatcher is torn down after the libraries
    // it uses and the exit aborts.
    qAddPostRoutine(shutdownAtTheEnd);
  }
  return *g_worker;
}

void shutdownAtTheEnd() { shutdown(kQuitWaitMs); }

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

bool shutdown(int waitMs) {
  Worker* ending = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    std::swap(ending, g_worker);
  }
  if (ending == nullptr) return true;
  qRemovePostRoutine(shutdownAtTheEnd);
  if (!ending->stop(waitMs)) {
    LogToDebugFile(DBG_GUI, "peerwork", 3, "a peer's call did not end within %d ms: abandoned", waitMs);
    std::lock_guard<std::mutex> lock(g_workerMutex);
    g_abandoned.push_back(ending);
    return false;
  }
  delete ending;
  return true;
}

}  // namespace peerwork
