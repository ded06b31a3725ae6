#pragma once
// Shared by the access-point box and NFC module tests: a clock that runs
// faster than real time so that the protocols' windows pass without waiting
// them out, and byte helpers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Runtime.h"

namespace accessorytest {

using Bytes = std::vector<std::uint8_t>;

// Milliseconds of this clock per real millisecond.
inline std::atomic<int>& clockScale() {
  static std::atomic<int> scale{1};
  return scale;
}

// While this holds, the scaled clock stands still (empty: it always runs).
inline std::function<bool()>& clockPacer() {
  static std::function<bool()> pacer;
  return pacer;
}
inline std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}

// Real time since the last reading, scaled, is added unless the pacer holds
// at this reading: a simulated peer with a request in hand (not yet scheduled
// on a loaded machine) does not see the host's window run out meanwhile.
inline int scaledClock() {
  using namespace std::chrono;
  static auto last = steady_clock::now();
  static long long us = 0;
  std::lock_guard<std::mutex> lock(clockMutex());
  const auto now = steady_clock::now();
  const long long passed = duration_cast<microseconds>(now - last).count();
  last = now;
  if (!clockPacer() || !clockPacer()()) us += passed * clockScale().load();
  return 1000000 + static_cast<int>(us / 1000);
}

// Installs the scaled clock for a test's lifetime, paced by `holds` (see
// clockPacer()); the real one after.
class ScaledClock {
 public:
  explicit ScaledClock(int scale, std::function<bool()> holds = nullptr) {
    {
      std::lock_guard<std::mutex> lock(clockMutex());
      clockPacer() = std::move(holds);
    }
    clockScale() = scale;
    tessaly::setClockForTesting(scaledClock);
  }
  ~ScaledClock() {
    tessaly::setClockForTesting(nullptr);
    clockScale() = 1;
    std::lock_guard<std::mutex> lock(clockMutex());
    clockPacer() = nullptr;
  }
  ScaledClock(const ScaledClock&) = delete;
  ScaledClock& operator=(const ScaledClock&) = delete;
};

// A field of n bytes: the text, then zeros.
inline Bytes padded(const std::string& text, size_t n) {
  Bytes b(n, 0);
  std::memcpy(b.data(), text.data(), std::min(n, text.size()));
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The text's bytes as the logs print them ("%02X " per byte).
inline std::string hexOf(const std::string& text) {
  std::string hex;
  char pair[4];
  for (unsigned char c : text) {
    std::snprintf(pair, sizeof pair, "%02X ", c);
    hex += pair;
  }
  return hex;
}

}  // namespace accessorytest
