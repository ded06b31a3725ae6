#pragma once
// Shared by the access-point box and NFC module tests: the application
// object the sockets need, a clock that runs faster than real time so that
// the protocols' windows pass without waiting them out, and byte helpers.

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Runtime.h"

namespace accessorytest {

using Bytes = std::vector<std::uint8_t>;

inline QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "accessory_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return a;
}

// Milliseconds of this clock per real millisecond.
inline std::atomic<int>& clockScale() {
  static std::atomic<int> scale{1};
  return scale;
}

inline int scaledClock() {
  using namespace std::chrono;
  static const auto origin = steady_clock::now();
  const long long real = duration_cast<milliseconds>(steady_clock::now() - origin).count();
  return 1000000 + static_cast<int>(real * clockScale().load());
}

// Installs the scaled clock for a test's lifetime; the real one after.
class ScaledClock {
 public:
  explicit ScaledClock(int scale) {
    clockScale() = scale;
    tessaly::setClockForTesting(scaledClock);
  }
  ~ScaledClock() {
    tessaly::setClockForTesting(nullptr);
    clockScale() = 1;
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
