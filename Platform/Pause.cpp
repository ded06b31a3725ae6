#include "Platform/Pause.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tessaly::platform {
namespace {

std::atomic<PauseFunction> g_pauseOverride{nullptr};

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

}  // namespace tessaly::platform
