// One simulated HID board for the fuzz targets, answering from the fuzz
// input through the real HID layer (HIDDevice, the platform HID table and its
// monitor thread). The board answers on the writing thread, at once, so an
// exchange's answer is in the device's ring before the product reads it.
//
// An answer is read from the input as one control byte and the bytes after
// it: the control byte's low 6 bits plus one give the answer's length
// (1..64); what bits 6 and 7 mean is the target's own. When the input runs
// out the board falls silent.

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidBackend.h"
#include "Platform/HidMatching.h"
#include "Platform/QXHid.h"

namespace fuzzhid {

namespace p = tessaly::platform;

using Bytes = std::vector<std::uint8_t>;

// The current input, consumed front to back by the board.
inline const std::uint8_t* g_data = nullptr;
inline std::size_t g_size = 0;

inline void setInput(const std::uint8_t* data, std::size_t size) {
  g_data = data;
  g_size = size;
}
inline bool inputLeft() { return g_size > 0; }
inline bool take(std::uint8_t& b) {
  if (g_size == 0) return false;
  b = *g_data++;
  --g_size;
  return true;
}

// An answer's bytes as its control byte sizes it; zeros where the input ran out.
inline Bytes takeBody(std::uint8_t control) {
  Bytes a((control & 0x3F) + 1u, 0);
  for (auto& b : a) {
    if (!take(b)) break;
  }
  return a;
}

// One answer of the whiteboard firmware's 02 protocol. Bit 6 of the control
// byte: no answer at all; bit 7: the answer starts with the header the host
// waits for (the echo of a work mode or handshake, the acknowledgement of a
// package write, the answer to a package read), so that the readers get past
// their header checks and look at the rest.
inline Bytes whiteboardAnswer(const std::uint8_t* out, std::size_t len) {
  std::uint8_t control;
  if (!take(control) || (control & 0x40) != 0) return {};
  Bytes a = takeBody(control);
  if ((control & 0x80) != 0 && len >= 3) {
    std::uint8_t head[4] = {out[0], out[1], out[2], 0};
    if (out[0] == 0x02 && out[1] == 0xF0) head[1] = 0xF1;
    if (out[0] == 0x02 && out[1] == 0xF2) head[1] = 0xF3;
    std::memcpy(a.data(), head, a.size() < 4 ? a.size() : 4);
    if (out[0] == 0x02 && out[1] == 0xF0 && a.size() > 4) a[4] = 0;
  }
  return a;
}

// Virtual time: sleeping advances the clock, so no exchange waits.
inline std::atomic<int> g_now{1000};
inline int virtualClock() { return g_now.load(); }
inline void virtualSleep(int ms) { g_now += ms > 0 ? ms : 0; }

// The board's answers to one output report of the host, in order.
using Answers = std::function<std::vector<Bytes>(const std::uint8_t* out, std::size_t len)>;

class Backend : public p::HidBackend {
 public:
  Backend(Answers answers, std::uint16_t productId, const char* path)
      : answers_(std::move(answers)), productId_(productId), path_(path) {}
  void run(const std::vector<p::HidMatchRule>&, p::HidEventSink& sink) override {
    p::HidDeviceInfo info;
    info.vendorId = p::kMakerUsbVendorId;
    info.productId = productId_;
    info.usagePage = 0xFF00;
    info.usage = 1;
    info.path = path_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink_ = &sink;
    }
    sink.hidAttached(kId, info);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stop_; });
    sink_ = nullptr;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  int open(p::HidDeviceId) override { return 0; }
  void close(p::HidDeviceId) override {}
  int writeOutputReport(p::HidDeviceId, std::uint8_t, const std::uint8_t* data, std::size_t length) override {
    const std::vector<Bytes> answers = answers_(data, length);
    p::HidEventSink* sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = sink_;
    }
    if (sink == nullptr) return 0;
    for (const Bytes& a : answers) {
      if (!a.empty()) sink->hidInputReport(kId, a.data(), a.size());
    }
    return 0;
  }
  static constexpr p::HidDeviceId kId = 1;

 private:
  Answers answers_;
  std::uint16_t productId_;
  const char* path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  p::HidEventSink* sink_ = nullptr;
  bool stop_ = false;
};

// Quiet logs, the given clock, the board attached and node 0 opened.
inline HIDDevice* openBoard(Answers answers, int (*clock)() = virtualClock, void (*sleep)(int) = virtualSleep,
                            std::uint16_t productId = 0x0100, const char* path = "fuzz-board") {
  g_nDebugLevel = 0;
  tessaly::setClockForTesting(clock);
  tessaly::setSleepForTesting(sleep);
  p::installHidBackend(std::make_unique<Backend>(std::move(answers), productId, path));
  QXHID_Open();
  while (gHID_DeviceCount.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto* dev = new HIDDevice();
  if (dev->OpenHID("0") != 1) __builtin_trap();
  // The monitor thread is joined before the process's statics go away.
  std::atexit([] {
    QXHID_Close();
    p::installHidBackend(nullptr);
  });
  return dev;
}

// Answers a previous input left unread.
inline void drain(HIDDevice* dev) {
  std::uint8_t buf[256];
  while (dev->ReadHID(buf, sizeof buf) > 0) {
  }
}

// A new input for the board at dev: what the previous one left unread is
// dropped, and every input starts at the same time.
inline void newInput(HIDDevice* dev) {
  drain(dev);
  g_now = 1000;
}

}  // namespace fuzzhid
