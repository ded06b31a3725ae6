#include "Platform/Pause.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"

namespace tessaly::platform {
namespace {

std::atomic<PauseFunction> g_pauseOverride{nullptr};
std::atomic<DescriptorWaitObserver> g_waitObserver{nullptr};

// What an open descriptor is; false for a number that names none.
bool identify(int fd, unsigned long long& dev, unsigned long long& ino) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  dev = static_cast<unsigned long long>(st.st_dev);
  ino = static_cast<unsigned long long>(st.st_ino);
  return true;
}

// Never destroyed: a pause may still run while the process exits.
struct Bell {
  std::mutex mutex;
  std::condition_variable rung;
  std::uint64_t rings = 0;
  std::mutex listenersMutex;
  std::vector<PauseListener*> listeners;
};
Bell& bell() {
  static Bell* const b = new Bell;
  return *b;
}

}  // namespace

bool pauseUnlessStopped(int ms, const std::function<bool()>& stopRequested) {
  if (PauseFunction pause = g_pauseOverride.load()) return pause(ms, stopRequested);
  Bell& b = bell();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  std::unique_lock<std::mutex> lock(b.mutex);
  // Read before the first look at the predicate: a stop that comes after
  // that look rings after this reading, and the wait sees the ring.
  std::uint64_t seen = b.rings;
  lock.unlock();
  if (stopRequested()) return true;
  if (ms <= 0) return false;
  lock.lock();
  for (;;) {
    if (!b.rung.wait_until(lock, deadline, [&] { return b.rings != seen; })) return stopRequested();
    seen = b.rings;
    // The predicate may take locks of its own: not under the bell's.
    lock.unlock();
    const bool stop = stopRequested();
    lock.lock();
    if (stop) return true;
  }
}

void wakePauses() {
  Bell& b = bell();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.rings;
  }
  b.rung.notify_all();
  std::lock_guard<std::mutex> lock(b.listenersMutex);
  for (PauseListener* listener : b.listeners) listener->pauseBellRung();
}

void addPauseListener(PauseListener* listener) {
  Bell& b = bell();
  std::lock_guard<std::mutex> lock(b.listenersMutex);
  b.listeners.push_back(listener);
}

void removePauseListener(PauseListener* listener) {
  Bell& b = bell();
  std::lock_guard<std::mutex> lock(b.listenersMutex);
  b.listeners.erase(std::remove(b.listeners.begin(), b.listeners.end(), listener), b.listeners.end());
}

void setPauseForTesting(PauseFunction pause) { g_pauseOverride.store(pause); }

namespace {
thread_local ExchangeStopScope* t_exchangeScope = nullptr;
thread_local int t_lastWords = 0;  // LastWordsScopes open on the thread
std::atomic<bool> g_quitStopsExchanges{false};
// Set before the quit's flag, under the mutex: whoever sees the flag sees it.
std::atomic<int> g_lastWordsDue{0};
std::mutex g_quitMutex;
}  // namespace

void stopExchangesForQuit() {
  bool first = false;
  int due = 0;
  {
    std::lock_guard<std::mutex> lock(g_quitMutex);
    // A second call (a signal after the menu's quit) keeps the first due time.
    if (!g_quitStopsExchanges.load(std::memory_order_acquire)) {
      first = true;
      due = Pub_GetCurrentTimeClick() + kLastWordsDueMs;
      g_lastWordsDue.store(due, std::memory_order_relaxed);
      g_quitStopsExchanges.store(true, std::memory_order_release);
    }
  }
  wakePauses();
  if (first)
    LogToDebugFile(DBG_COM, __func__, 6, "every exchange stopped; the boards' last words are due at %d", due);
}

void allowExchangesAfterQuitForTesting() {
  std::lock_guard<std::mutex> lock(g_quitMutex);
  g_quitStopsExchanges.store(false, std::memory_order_release);
}

bool quitBegun() { return g_quitStopsExchanges.load(std::memory_order_acquire); }

int lastWordsMsLeft() {
  if (!g_quitStopsExchanges.load(std::memory_order_acquire)) return kNoDeadline;
  return std::max(0, g_lastWordsDue.load(std::memory_order_relaxed) - Pub_GetCurrentTimeClick());
}

ExchangeStopScope::ExchangeStopScope(std::function<bool()> stopped)
    : stopped_(std::move(stopped)), outer_(t_exchangeScope) {
  t_exchangeScope = this;
}

ExchangeStopScope::~ExchangeStopScope() { t_exchangeScope = outer_; }

LastWordsScope::LastWordsScope() { ++t_lastWords; }

LastWordsScope::~LastWordsScope() { --t_lastWords; }

ExchangeStopLook lookAtExchangeStop() {
  const bool quit = g_quitStopsExchanges.load(std::memory_order_acquire);
  const ExchangeStopScope* scope = t_exchangeScope;
  const bool waitsStopped = quit || (scope != nullptr && scope->stopped_ && scope->stopped_());
  return {t_lastWords == 0 && waitsStopped, waitsStopped, quit};
}

bool exchangeWaitsStopped() { return lookAtExchangeStop().waitsStopped; }

bool exchangeStopped() { return lookAtExchangeStop().stopped; }

bool exchangePause(int ms) {
  if (exchangeWaitsStopped()) return true;
  // A test's sleep stands in (it may move a test's clock): the stop is
  // looked at on both sides of it.
  if (tessaly::sleepReplacedForTesting()) {
    MySleep(ms);
    return exchangeWaitsStopped();
  }
  // The pause looks at the stop on this thread, whose scope it is.
  return pauseUnlessStopped(ms, [] { return exchangeWaitsStopped(); });
}

bool exchangePauseOrGiveUp(int ms, const char* function) {
  if (!exchangePause(ms)) return false;
  if (exchangeStopped()) logExchangeGivenUp(function);
  return true;
}

void logExchangeGivenUp(const char* function) {
  LogToDebugFile(DBG_COM, function, 6, "stop asked, exchange given up.");
}

bool lastWordsSpacing(int ms) {
  if (t_lastWords == 0) return exchangePause(ms);
  const int left = lastWordsMsLeft();
  const int spacing = left == kNoDeadline ? std::max(ms, 0) : std::min(std::max(ms, 0), left);
  // Only the due time ends it: the quit's bell (which stops every other
  // pause) is exactly when this spacing must still hold.
  if (tessaly::sleepReplacedForTesting())
    MySleep(spacing);
  else
    pauseUnlessStopped(spacing, [] { return lastWordsMsLeft() == 0; });
  return spacing < ms;
}

WriteWait waitWritable(int fd, int ownTimeoutMs) {
  // Listening before the first look at the quit: a quit that begins after
  // that look rings this wait's bell, and the look after the ring ends it.
  DescriptorWait bell;
  const bool bounded = ownTimeoutMs >= 0;
  const int ownEnd = Pub_GetCurrentTimeClick() + std::max(0, ownTimeoutMs);
  for (;;) {
    const int left = lastWordsMsLeft();
    if (left != kNoDeadline && t_lastWords == 0) return WriteWait::QuitBegun;
    if (left == 0) return WriteWait::Due;
    int waitMs = bounded ? ownEnd - Pub_GetCurrentTimeClick() : -1;  // poll's -1: no time-out
    if (bounded && waitMs <= 0) return WriteWait::TimedOut;
    if (left != kNoDeadline) waitMs = waitMs < 0 ? left : std::min(waitMs, left);
    if (tessaly::clockReplacedForTesting()) {
      const int look = tessaly::clockLookIntervalForTesting();
      waitMs = waitMs < 0 ? look : std::min(waitMs, look);
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {bell.m_wakeFd, POLLIN, 0}};
    const int ready = poll(fds, bell.m_wakeFd >= 0 ? 2 : 1, waitMs);
    // A descriptor that cannot be polled is the write's to find out.
    if (ready < 0 && errno != EINTR) return WriteWait::Writable;
    if (fds[0].revents != 0) return WriteWait::Writable;
    if (fds[1].revents & POLLIN) {
      std::uint64_t rings = 0;
      (void)!::read(bell.m_wakeFd, &rings, sizeof rings);
    }
  }
}

int writeWithinLastWords(std::function<int()> write, int dueResult) {
  const int left = lastWordsMsLeft();
  if (left == kNoDeadline) return write();
  if (left == 0) return dueResult;
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([outcome, write = std::move(write)] {
      const int result = write();
      std::lock_guard<std::mutex> lock(outcome->mutex);
      outcome->finished = true;
      outcome->result = result;
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return dueResult;  // no thread to spare at the quit: the write is not made
  }
  std::unique_lock<std::mutex> lock(outcome->mutex);
  if (!outcome->done.wait_for(lock, std::chrono::milliseconds(left), [&] { return outcome->finished; }))
    return dueResult;
  return outcome->result;
}

void logWriteDroppedAtQuit(WriteWait why, const char* function, const char* target, const void* data, std::size_t n,
                           std::size_t shown) {
  constexpr std::size_t kMostShown = 16;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  shown = bytes == nullptr ? 0 : std::min({shown, n, kMostShown});
  char hex[kMostShown * 3 + 4] = "";
  std::size_t used = 0;
  for (std::size_t i = 0; i < shown; ++i)
    used += static_cast<std::size_t>(std::snprintf(hex + used, sizeof hex - used, i == 0 ? "%02X" : " %02X", bytes[i]));
  if (n > shown) std::snprintf(hex + used, sizeof hex - used, shown == 0 ? ".." : " ..");
  LogToDebugFile(DBG_COM, function, 3, "%s: write of %zu byte(s) (%s) dropped: %s", target, n, hex,
                 why == WriteWait::QuitBegun ? "the quit began, and it is no last word to the board"
                                             : "the quit's last words were due");
}

void setDescriptorWaitObserverForTesting(DescriptorWaitObserver observer) { g_waitObserver.store(observer); }

DescriptorWait::DescriptorWait() : m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { addPauseListener(this); }

DescriptorWait::~DescriptorWait() {
  removePauseListener(this);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void DescriptorWait::pauseBellRung() {
  const std::uint64_t one = 1;
  if (m_wakeFd >= 0) (void)!::write(m_wakeFd, &one, sizeof one);
}

bool DescriptorWait::cannotWait(int fd) {
  if (fd < 0) return true;
  if (fd != m_hungUp) return false;
  // The number may name another descriptor by now (the old one closed, a
  // socket bound again): that one can wait.
  unsigned long long dev = 0, ino = 0;
  const bool open = identify(fd, dev, ino);
  if (open == m_hungUpOpen && dev == m_hungUpDev && ino == m_hungUpIno) return true;
  m_hungUp = -1;
  return false;
}

bool DescriptorWait::wait(int fd, int deadline, bool* dataOnly) {
  if (dataOnly != nullptr) *dataOnly = false;
  if (DescriptorWaitObserver observer = g_waitObserver.load()) observer();
  int remaining = std::max(0, deadline - Pub_GetCurrentTimeClick());
  // A test's clock may jump without the bell: it is looked at again within the cap.
  if (tessaly::clockReplacedForTesting()) remaining = std::min(remaining, tessaly::clockLookIntervalForTesting());
  // poll rather than select: a descriptor above FD_SETSIZE must not overrun an fd_set.
  // POLLRDHUP: a socket whose peer shut its writing reads as ended for ever.
  pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, POLLIN | POLLRDHUP, 0}};
  const nfds_t count = cannotWait(fd) ? 1 : 2;
  // An interrupted poll ends the wait early: the caller looks at its timers and waits again.
  if (poll(fds, count, remaining) <= 0) return false;
  if (dataOnly != nullptr) *dataOnly = fds[0].revents == 0 && count == 2 && fds[1].revents == POLLIN;
  if (fds[0].revents & POLLIN) {
    std::uint64_t rings = 0;
    (void)!::read(m_wakeFd, &rings, sizeof rings);
  }
  if (count < 2) return false;
  // The reads that follow still take what was left on a hung-up line.
  if (fds[1].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
    m_hungUp = fd;
    m_hungUpDev = m_hungUpIno = 0;
    m_hungUpOpen = identify(fd, m_hungUpDev, m_hungUpIno);
  }
  return (fds[1].revents & (POLLIN | POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace tessaly::platform
