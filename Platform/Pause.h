#pragma once
// Long pauses of service threads (the scan's pause between passes) that a
// stop request ends at once rather than after the whole pause.

#include <cstddef>
#include <functional>

namespace tessaly::platform {

// Sleeps up to ms milliseconds; returns early, true, once stopRequested()
// holds. The predicate is looked at when the pause begins and whenever
// wakePauses() is called, which the stop request does after setting its flag.
bool pauseUnlessStopped(int ms, const std::function<bool()>& stopRequested);
// Makes every pause, and every listener's wait, look at its requests now.
// Whoever leaves a request for a sleeping service thread (a stop, a
// calibration save, a pen mode) calls it after storing the request.
void wakePauses();

// A thread that sleeps on a wait of its own (a receive thread waiting for its
// device) listens to the same bell. pauseBellRung runs on the ringing thread
// and must only store and notify.
class PauseListener {
 public:
  virtual void pauseBellRung() = 0;

 protected:
  ~PauseListener() = default;
};
// A listener is never called after its removal has returned.
void addPauseListener(PauseListener* listener);
void removePauseListener(PauseListener* listener);

// The stop of the exchanges a thread makes with a board while it connects
// one (a scan pass, a receive thread's start): while a scope is open on the
// calling thread, exchangeStopped() says whether its stop holds, and
// exchangePause() ends as soon as it does. An exchange that sees it gives
// up; the connection then stops where it is. Outside any scope only the
// service's quit stops an exchange (a flash write of a running board, an
// accessory's link): see stopExchangesForQuit; a thread's last words to its
// board still go out (LastWordsScope).
class ExchangeStopScope {
 public:
  // stopped is looked at on the calling thread, at the start of every
  // exchange pause and whenever the pause bell rings: whoever sets the stop
  // rings the bell (wakePauses) after it.
  explicit ExchangeStopScope(std::function<bool()> stopped);
  ~ExchangeStopScope();
  ExchangeStopScope(const ExchangeStopScope&) = delete;
  ExchangeStopScope& operator=(const ExchangeStopScope&) = delete;

 private:
  friend struct ExchangeStopLook lookAtExchangeStop();
  std::function<bool()> stopped_;
  ExchangeStopScope* outer_;
};

// What a thread owes its board at its end (the switch back to no-driver
// mode, the stop commands): while a scope is open on the calling thread, no
// stop keeps a request from being written (exchangeStopped() is false), the
// quit's neither; the end's waits (for an answer, before the first request)
// still end at once on a stop (exchangePause), and only the spacing the board
// is owed between its last words sleeps (lastWordsSpacing), never past the
// quit's due time. Under the quit only these writes wait for their line, at
// most until then (waitWritable), so the end never holds the quit up and
// nothing else takes its time. The receive
// engine opens one around every thread's end; every write of an exchange
// looks at exchangeStopped(), so none of them needs to know.
class LastWordsScope {
 public:
  LastWordsScope();
  ~LastWordsScope();
  LastWordsScope(const LastWordsScope&) = delete;
  LastWordsScope& operator=(const LastWordsScope&) = delete;
};

// True when the calling thread's exchange gives up before its next write:
// the service quits, or a scope of the calling thread is open and its stop
// holds; never inside a LastWordsScope.
bool exchangeStopped();
// True when the calling thread's exchange pauses end at once (the same
// stops, a thread's last words included): an answer that was not waited
// for is no failure of the board.
bool exchangeWaitsStopped();
// Both answers with the state they were decided on, from one look at the
// quit: a writer that records what it acted on (ExchangeWrites) takes this
// one look, so that its record and its decision never disagree.
struct ExchangeStopLook {
  bool stopped;       // what exchangeStopped() says
  bool waitsStopped;  // what exchangeWaitsStopped() says
  bool quitBegun;     // the quit had begun
};
ExchangeStopLook lookAtExchangeStop();
// The one pause of a board, scan or accessory thread (the wait for a
// board's answer, the settling pause before a request, a poll's step, the
// pause before a thread's last words): ms milliseconds, as MySleep takes
// them; true, at once or as soon as it holds, when the calling thread's
// exchange waits are stopped (the exchange then gives up, or a thread's
// last words go out unanswered). Nothing in those threads sleeps in MySleep
// itself.
bool exchangePause(int ms);

// exchangePause for an exchange that gives up when it is stopped: the same
// answer, and the line "stop asked, exchange given up." (as function's) only
// when the exchange does give up (exchangeStopped()). In a thread's last
// words the pause only ends sooner: the end goes on and nothing is told.
bool exchangePauseOrGiveUp(int ms, const char* function);
// The one line of an exchange given up on its stop, as function's.
void logExchangeGivenUp(const char* function);

// The service's quit: from here on every exchange of every thread is
// stopped, in a scope or not, and every exchange pause ends at once (the
// bell rings). What a thread still owes its board at its end is written
// (LastWordsScope), without its waits, and due kLastWordsDueMs after the
// first call: a write not taken by then is dropped (logged); any other write
// that finds its line full, or waits for it now, is dropped at once
// (waitWritable). The first call logs when the last words are due. Nothing
// starts it again but a test.
void stopExchangesForQuit();
void allowExchangesAfterQuitForTesting();
// True from the quit's first call of stopExchangesForQuit on: what serves an
// outside peer (the client application's link) answers nothing from here.
bool quitBegun();

// The service is gone within a second of its quit whatever a board does.
// After the boards' threads end the quit still saves the settings, closes the
// logs and leaves the event loop and the process: 50 to 110 ms measured on a
// loaded machine, more while the disk is busy with the save's sync. The
// longest last words, the IR serial board's (stop, 200 ms, stop, 200 ms,
// close), fit in 600 ms with their writes, leaving 400 ms for the rest.
constexpr int kLastWordsDueMs = 600;
// Milliseconds until the quit's last words are due, by the runtime's clock
// (Pub_GetCurrentTimeClick): 0 once they are, kNoDeadline while the service
// does not quit.
constexpr int kNoDeadline = -1;
int lastWordsMsLeft();
// The spacing a board is owed between its last words: inside a
// LastWordsScope, ms milliseconds even while the quit stops every exchange,
// but never past the last words' due time (true when that cut it short);
// elsewhere the same as exchangePause.
bool lastWordsSpacing(int ms);

// How the wait for a descriptor to take a write ended.
enum class WriteWait {
  Writable,   // room for bytes, or hung up / in error: the write that follows sees it
  TimedOut,   // the writer's own time-out passed
  Due,        // the quit's last words are due: the write is dropped
  QuitBegun,  // the quit has begun and the write is none of a thread's last words: dropped
};
// The one wait of a write on a descriptor opened non-blocking (a serial line,
// a socket): until fd takes bytes, at most ownTimeoutMs (negative: no time-out
// of its own). The quit's time is its last words': from its start only a
// write inside a LastWordsScope waits for its line, and never past their due
// time; any other write waiting when the quit begins ends then (its bell), and
// one that comes later does not wait (a heartbeat answer on a full link
// would take the time the board's end is owed). A test's clock is looked at
// as DescriptorWait does.
WriteWait waitWritable(int fd, int ownTimeoutMs);
// A write that the kernel may hold whatever the descriptor's flags say (a
// hidraw node's write waits for its interrupt transfer: up to 5 s in usbhid,
// uninterruptibly, while poll() calls the node writable). Outside the quit
// it runs on the calling thread. At the quit it runs on a worker of its own
// and is waited for at most until the last words are due: past that the
// caller gets dueResult and the worker is left to the kernel, so write must
// own everything it uses (its descriptor included). A worker held in the
// kernel still holds the process's exit until the kernel lets it go.
int writeWithinLastWords(std::function<int()> write, int dueResult);
// The one log line of a write the quit dropped (why: Due or QuitBegun),
// written by the one that waited for it: what it was for (a port, a
// device), its n bytes and the first of them (at most shown: a password
// stays out of the log).
void logWriteDroppedAtQuit(WriteWait why, const char* function, const char* target, const void* data, std::size_t n,
                           std::size_t shown);

// Tests replace the pause (nullptr restores the real one), as they replace
// the runtime's clock and sleep.
using PauseFunction = bool (*)(int ms, const std::function<bool()>& stopRequested);
void setPauseForTesting(PauseFunction pause);

// The one wait of the service on a descriptor (a serial line, a socket, a
// pipe): until the descriptor is readable (or hung up, or in error), the
// pause bell rings, or the clock (Pub_GetCurrentTimeClick) reaches the
// deadline. Never at once in a loop: a descriptor that cannot wait (hung up,
// in error, or no open descriptor at all) is reported once and not looked
// at again, so later waits on it sleep on the bell until their deadline, as
// does a wait with no descriptor (fd < 0: a socket that is not bound or not
// connected). A new descriptor under the same number is looked at again.
// One object per wait's owner, used by one thread at a time; the bell may
// ring from any thread.
class DescriptorWait : public PauseListener {
 public:
  DescriptorWait();
  ~DescriptorWait();
  DescriptorWait(const DescriptorWait&) = delete;
  DescriptorWait& operator=(const DescriptorWait&) = delete;

  // True when fd is ready to read (a hang-up or an error counts once: the
  // read that follows sees it). Every request rings the bell and the real
  // clock never jumps, so the deadline alone bounds a wait; while a test's
  // clock stands in, a wait lasts at most kMaxWaitMs (or the clock's own
  // look interval) so that its jumps are seen. A ring made before the wait
  // ends it at once. dataOnly (when given)
  // tells a wait that ended with fd readable and nothing else (no bell, no
  // hang-up).
  bool wait(int fd, int deadline, bool* dataOnly = nullptr);
  static constexpr int kMaxWaitMs = 1000;
  void pauseBellRung() override;

 private:
  friend WriteWait waitWritable(int fd, int ownTimeoutMs);
  bool cannotWait(int fd);

  int m_wakeFd;  // an eventfd the bell writes to
  // The descriptor that could not wait, and what it was: an open one (its
  // device and inode) or a number that named none.
  int m_hungUp = -1;
  bool m_hungUpOpen = false;
  unsigned long long m_hungUpDev = 0;
  unsigned long long m_hungUpIno = 0;
};

// Tests see every descriptor wait before it begins (nullptr: none), as they
// see the runtime's sleeps.
using DescriptorWaitObserver = void (*)();
void setDescriptorWaitObserverForTesting(DescriptorWaitObserver observer);

}  // namespace tessaly::platform
