// Fuzz bytes as a board's answers to every reader of the IR tube description
// (packages 96, 97, 98, 100, 102, 103, 104 and 128) through the real HID layer
// over a backend whose board answers on the writing thread. Time is virtual:
// sleeping advances the clock, so the streamed receiver read's time-out
// costs nothing.
//
// The first input byte sets the receiver counts the device expects (low and
// high nibble). Then, for every output report, the board takes one control
// byte: its low 6 bits plus one give the answer length (1..64), bit 6 set
// means no answer, bit 7 set stamps the header the host expects; the answer's
// bytes follow. A read of package 98 first takes a count byte (0..15) and
// answers that many times. When the input runs out the board falls silent.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Com/Hid/TubePackages.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidBackend.h"
#include "Platform/HidMatching.h"
#include "Platform/QXHid.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/IrDeviceState.h"

namespace {

namespace p = tessaly::platform;

constexpr int kComNo = 5;

int g_now = 1000;
int fakeClock() { return g_now; }
void fakeSleep(int ms) { g_now += ms > 0 ? ms : 0; }

const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

bool take(std::uint8_t& b) {
  if (g_size == 0) return false;
  b = *g_data++;
  --g_size;
  return true;
}

std::vector<std::uint8_t> oneAnswer(const std::uint8_t* out, std::size_t len) {
  std::uint8_t control;
  if (!take(control) || (control & 0x40) != 0) return {};
  std::vector<std::uint8_t> a((control & 0x3F) + 1u, 0);
  for (auto& b : a) {
    if (!take(b)) break;
  }
  if ((control & 0x80) != 0 && len >= 3) {
    std::uint8_t head[4] = {out[0], out[1], out[2], 0};
    if (out[0] == 0x02 && out[1] == 0xF0) head[1] = 0xF1;
    if (out[0] == 0x02 && out[1] == 0xF2) head[1] = 0xF3;
    std::memcpy(a.data(), head, a.size() < 4 ? a.size() : 4);
    if (out[0] == 0x02 && out[1] == 0xF0 && a.size() > 4) a[4] = 0;
  }
  return a;
}

std::vector<std::vector<std::uint8_t>> answersTo(const std::uint8_t* out, std::size_t len) {
  std::vector<std::vector<std::uint8_t>> all;
  int count = 1;
  if (len >= 3 && out[0] == 0x02 && out[1] == 0xF2 && out[2] == TUBE_PKG_RECEIVER) {
    std::uint8_t c = 0;
    if (!take(c)) return all;
    count = c % 16;
  }
  for (int i = 0; i < count; ++i) {
    auto a = oneAnswer(out, len);
    if (!a.empty()) all.push_back(std::move(a));
  }
  return all;
}

class FuzzBackend : public p::HidBackend {
 public:
  void run(const std::vector<p::HidMatchRule>&, p::HidEventSink& sink) override {
    p::HidDeviceInfo info;
    info.vendorId = p::kMakerUsbVendorId;
    info.productId = 0x0100;
    info.usagePage = 0xFF00;
    info.usage = 1;
    info.path = "fuzz-board";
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
    const auto answers = answersTo(data, length);
    p::HidEventSink* sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = sink_;
    }
    for (const auto& a : answers)
      if (sink != nullptr) sink->hidInputReport(kId, a.data(), a.size());
    return 0;
  }
  static constexpr p::HidDeviceId kId = 1;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  p::HidEventSink* sink_ = nullptr;
  bool stop_ = false;
};

HIDDevice* setUpOnce() {
  static HIDDevice* dev = [] {
    g_nDebugLevel = 0;
    tessaly::setClockForTesting(fakeClock);
    tessaly::setSleepForTesting(fakeSleep);
    p::installHidBackend(std::make_unique<FuzzBackend>());
    QXHID_Open();
    while (gHID_DeviceCount.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto* d = new HIDDevice();
    if (d->OpenHID("0") != 1) __builtin_trap();
    tagConnectInfo info{};
    info.comNo = kComNo;
    info.boardType = 13;
    info.connectType = WIRE_HID;
    std::strcpy(info.sDeviceName, "0");
    if (g_cPool.AddToPool(info, tagHotKeyInfo{}, tagFreqInfo{}) != 0) __builtin_trap();
    std::atexit([] {
      QXHID_Close();
      p::installHidBackend(nullptr);
    });
    return d;
  }();
  return dev;
}

void drain(HIDDevice* dev) {
  std::uint8_t buf[256];
  while (dev->ReadHID(buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIDDevice* dev = setUpOnce();
  if (size < 1) return 0;
  drain(dev);
  g_now = 1000;
  const int seq = g_cPool.GetSeq(kComNo);
  CBaseInfo& base = g_cBaseInfo[seq];
  // Every input starts from the same device state.
  tagLEDInfo expected{};
  expected.tbrcvnum = data[0] & 0x0F;
  expected.rlrcvnum = data[0] >> 4;
  base.SetLEDInfo(expected);
  base.SetWorkMode(0);
  g_data = data + 1;
  g_size = size - 1;

  int mode = 0;
  HID_GetFlashIRTubConfigInfo(dev, kComNo, mode);
  tagLEDInfo info{};
  HID_GetFlashIRTubSnderConfigInfo(dev, info);
  base.SetLEDInfo(expected);
  static float x[TUBE_MAX_READ_RCV], y[TUBE_MAX_READ_RCV];
  static tagRcvLEDInfo records[TUBE_MAX_READ_RCV];
  bool present[TUBE_MAX_READ_RCV] = {false};
  HID_GetFlashIRTubRcverConfigInfo(dev, seq, x, y, records, present);
  HID_GetFlashPhyIRTubConfigInfo(dev);
  float a, b, c, d;
  HID_GetFlashTubDevGainInfo(dev, a, b, c, d);
  // Whatever the board said, the device's tables stay within their bounds.
  if (base.GetRcvNum() > IR_MAX_RECEIVERS || base.totalSndNum > IR_MAX_SENDERS) __builtin_trap();
  for (int i = 0; i < TUBE_MAX_READ_RCV; ++i)
    if (present[i] && (records[i].seq != i || i >= base.GetRcvNum())) __builtin_trap();
  g_data = nullptr;
  g_size = 0;
  return 0;
}
