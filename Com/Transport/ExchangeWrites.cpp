/*
 * Takes one look at the stop for each board write, adds the outcome to process-wide atomic
 * counters and tells the caller whether to write; exchangeWriteRecord copies those counters out.
 */
#include "Com/Transport/ExchangeWrites.h"

#include <atomic>

#include "Platform/Pause.h"

namespace tessaly {

namespace {
std::atomic<unsigned long long> g_writesBeforeQuit{0};
std::atomic<unsigned long long> g_bytesBeforeQuit{0};
std::atomic<unsigned long long> g_lastWordsWrites{0};
std::atomic<unsigned long long> g_lastWordsBytes{0};
std::atomic<unsigned long long> g_keptBack{0};
}  // namespace

bool exchangeWriteGoesOut(int bytes, const char* function) {
  const tessaly::platform::ExchangeStopLook look = tessaly::platform::lookAtExchangeStop();
  if (look.stopped) {
    // A write kept back adds to this count alone; its length is recorded nowhere.
    g_keptBack.fetch_add(1, std::memory_order_relaxed);
    tessaly::platform::logExchangeGivenUp(function);
    return false;
  }
  // Cast directly, a length of -1 would add a huge unsigned number; here it counts one write and 0
  // bytes.
  const unsigned long long counted = bytes > 0 ? static_cast<unsigned long long>(bytes) : 0;
  // Not stopped under the quit: only a thread's last words are.
  if (look.quitBegun) {
    g_lastWordsWrites.fetch_add(1, std::memory_order_relaxed);
    g_lastWordsBytes.fetch_add(counted, std::memory_order_relaxed);
  } else {
    g_writesBeforeQuit.fetch_add(1, std::memory_order_relaxed);
    g_bytesBeforeQuit.fetch_add(counted, std::memory_order_relaxed);
  }
  return true;
}

ExchangeWriteRecord exchangeWriteRecord() {
  ExchangeWriteRecord r;
  // Five separate loads, not one snapshot: a decision running meanwhile may show its write without
  // its bytes.
  r.writesBeforeQuit = g_writesBeforeQuit.load(std::memory_order_relaxed);
  r.bytesBeforeQuit = g_bytesBeforeQuit.load(std::memory_order_relaxed);
  r.lastWordsWrites = g_lastWordsWrites.load(std::memory_order_relaxed);
  r.lastWordsBytes = g_lastWordsBytes.load(std::memory_order_relaxed);
  r.keptBack = g_keptBack.load(std::memory_order_relaxed);
  return r;
}

}  // namespace tessaly
