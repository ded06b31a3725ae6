#pragma once
// Exchanges with a board, the RF dongle, the access-point box or the NFC
// module wait on their peer, for seconds at times: they run here, off the GUI
// thread, so that a dialog is painted and answers its buttons meanwhile.
//
// One worker thread takes the calls in the order they were made: the peers
// take one exchange at a time, and a step that ends a phase (the dongle's
// set-up phase) must come after the step that began it, even when the dialog
// that asked for both has gone. Each result is handed to the GUI thread and
// given to done only while receiver still exists; a result for a receiver
// that has gone is dropped. work runs on the worker and touches no widget.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace peerwork {

// Queues work; done runs on the GUI thread afterwards (receiver alive).
void post(QObject* receiver, std::function<void()> work, std::function<void()> done = {});

template <typename R>
void call(QObject* receiver, std::function<R()> work, std::function<void(R)> done) {
  auto result = std::make_shared<R>();
  post(
      receiver, [work, result] { *result = work(); }, [done, result] { done(*result); });
}

// done runs on the GUI thread after every call asked so far has run: at
// once when none waits, else behind them (also when the asker has gone).
void afterPending(std::function<void()> done);

// True while a call waits or runs (for tests and the quit).
bool busy();
// Waits until every call made so far has run: true, or false after timeoutMs.
// Results are delivered by the GUI thread's event loop afterwards.
bool drain(int timeoutMs);

// How long the quit lets a call under way finish.
constexpr int kQuitWaitMs = 500;
// Ends the worker: a call under way has waitMs to finish; one that does not
// (a peer that hangs in a call nothing can interrupt) is abandoned, its
// thread left to the process's end, and no result of it or of the calls
// still waiting is delivered. True when the worker ended in time. A later
// call starts a new worker. Runs at the application's end; tests call it.
bool shutdown(int waitMs);

}  // namespace peerwork
