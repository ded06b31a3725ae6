// Fuzz bytes as a HID board's answers to the identification handshakes and
// the flash configuration readers, through the real HID layer (HIDDevice,
// the platform HID table and its monitor thread) over a backend whose board
// answers on the writing thread. Time is virtual: sleeping advances the clock,
// so no exchange waits.
//
// For every output report the board takes one control byte from the input:
// its low 6 bits plus one give the answer length (1..64), bit 6 set means no
// answer at all, bit 7 set stamps the answer with the header the host expects
// (so that the readers get past their header checks and look at the rest);
// then the answer's bytes follow from the input. When the input runs out the
// board falls silent.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidBackend.h"
#include "Platform/HidMatching.h"
#include "Platform/QXHid.h"

namespace {

namespace p = tessaly::platform;

int g_now = 1000;
int fakeClock() { return g_now; }
void fakeSleep(int ms) { g_now += ms > 0 ? ms : 0; }

// The current input, consumed front to back by the board.
const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

bool take(std::uint8_t& b) {
  if (g_size == 0) return false;
  b = *g_data++;
  --g_size;
  return true;
}

std::vector<std::uint8_t> answerTo(const std::uint8_t* out, std::size_t len) {
  std::uint8_t control;
  if (!take(control) || (control & 0x40) != 0) return {};
  std::vector<std::uint8_t> a((control & 0x3F) + 1u, 0);
  for (auto& b : a) {
    if (!take(b)) break;
  }
  if ((control & 0x80) != 0 && len >= 3) {
    // The header the host waits for: the echo of a work mode or handshake,
    // the acknowledgement of a package write, the answer to a package read.
    const std::size_t n = std::min<std::size_t>(a.size(), 5);
    std::uint8_t head[5] = {out[0], out[1], out[2], 0, 0};
    if (out[0] == 0x02 && out[1] == 0xF0) head[1] = 0xF1;
    if (out[0] == 0x02 && out[1] == 0xF2) head[1] = 0xF3;
    std::memcpy(a.data(), head, n < 4 ? n : 4);
    if (out[0] == 0x02 && out[1] == 0xF0 && a.size() > 4) a[4] = 0;
  }
  return a;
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
    const std::vector<std::uint8_t> a = answerTo(data, length);
    p::HidEventSink* sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = sink_;
    }
    if (sink != nullptr && !a.empty()) sink->hidInputReport(kId, a.data(), a.size());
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
    // The monitor thread is joined before the process's statics go away.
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
  g_now = 1000;  // every input starts at the same time
  // The first byte picks the board type the readers work for.
  const int type = static_cast<int>(data[0] % 18) - 1;
  g_data = data + 1;
  g_size = size - 1;

  std::uint8_t typeByte = 0;
  HID_HandShake(dev, &typeByte, 32);
  auto conn = std::make_unique<tagConnectInfo>();
  std::memset(conn.get(), 0, sizeof *conn);
  HID_WB_HandShake(dev, conn.get(), &typeByte, 32);

  HID_GetFlashState(dev, type, 0);
  auto info = std::make_unique<tagBoardInfo>();
  auto keys = std::make_unique<tagKeyBoardInfo>();
  std::memset(info.get(), 0, sizeof *info);
  std::memset(keys.get(), 0, sizeof *keys);
  info->boardtype = type;
  HID_GetFlashInfo(dev, info.get(), keys.get());
  char name[16] = {0};
  HID_GetFlashFirmwareNameInfo(dev, name);
  conn->boardType = type;
  tagPoint points[17];
  HID_SetConnCaliInfo(dev, conn.get(), points);
  HID_GetIncrInfoFromFlash(dev);
  HID_GetFlashHotkeyInfo(dev, keys.get(), HID_GetCmdLen(type));
  // Whatever the board said, the texts stay terminated within their fields.
  if (std::memchr(info->acSubType, 0, sizeof info->acSubType) == nullptr ||
      std::memchr(info->serialnum, 0, sizeof info->serialnum) == nullptr ||
      std::memchr(info->bomno, 0, sizeof info->bomno) == nullptr || std::memchr(name, 0, sizeof name) == nullptr ||
      info->parmnum > 32 || keys->nTotalKeyNum > MAX_KEYBOARD_KEYS) {
    __builtin_trap();
  }
  g_data = nullptr;
  g_size = 0;
  return 0;
}
