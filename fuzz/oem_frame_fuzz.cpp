// Fuzz bytes as the OEM multi-touch frame: its answers to everything the scan
// asks before it registers the board (handshake, flash marker, the subtype,
// serial-number, key-layout, private-parameter and first-hotkey packages,
// calibration), to the work-mode switch, the calibration save (F0, 37, F1,
// and the switch back to driver mode after a failure) and the heartbeat
// reply, through the real HID layer over a backend whose board answers on
// the writing thread; and its touch reports through the pure decoder into a
// sink that checks every point. Time is virtual: sleeping advances the clock,
// so a silent board costs no real time.
//
// Byte 0 of the input chooses: bit 0 set, the node takes reports of any
// length (else only 64-byte reports, as the scan sets it); bit 1 set, the
// rest is a run of touch reports for the decoder (else the board's answers).
//
// Answers: for every output report the board takes one control byte. FFh is
// silence. Otherwise its low 6 bits plus one give the answer's length
// (1..64), bit 7 set stamps the answer with the head the host waits for
// (FE, command + 1, argument; and a 00 status after a write's), and bit 6 set
// means a further answer follows (a touch report or heartbeat that comes
// first, say), up to four. The answer's bytes follow from the input. When the
// input runs out the board falls silent and the steps after that are skipped.
//
// Touch reports: one control byte (low 6 bits plus one: the length), then the
// bytes, repeated.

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

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"
#include "Com/Family/DecodeSink.h"
#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/Oem/OemScan.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidBackend.h"
#include "Platform/HidMatching.h"
#include "Platform/QXHid.h"

namespace {

namespace p = tessaly::platform;

int g_now = 1000;
int fakeClock() { return g_now; }
void fakeSleep(int ms) { g_now += ms > 0 ? ms : 0; }

// The current input, consumed front to back.
const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

bool take(std::uint8_t& b) {
  if (g_size == 0) return false;
  b = *g_data++;
  --g_size;
  return true;
}

constexpr int kMaxAnswers = 4;

// The board's answers to one output report of the host.
std::vector<std::vector<std::uint8_t>> answersTo(const std::uint8_t* out, std::size_t len) {
  std::vector<std::vector<std::uint8_t>> answers;
  for (int i = 0; i < kMaxAnswers; ++i) {
    std::uint8_t control;
    if (!take(control) || control == 0xFF) break;
    std::vector<std::uint8_t> a((control & 0x3F) + 1u, 0);
    for (auto& b : a) {
      if (!take(b)) break;
    }
    if ((control & 0x80) != 0 && len >= 3) {
      const std::uint8_t head[4] = {out[0], static_cast<std::uint8_t>(out[1] + 1), out[2], 0x00};
      const std::size_t n = out[1] == 0xB0 ? 4 : 3;  // a write's answer carries its status
      std::memcpy(a.data(), head, std::min(n, a.size()));
    }
    answers.push_back(std::move(a));
    if ((control & 0x40) == 0) break;
  }
  return answers;
}

class FuzzBackend : public p::HidBackend {
 public:
  void run(const std::vector<p::HidMatchRule>&, p::HidEventSink& sink) override {
    p::HidDeviceInfo info;
    info.vendorId = p::kMakerUsbVendorId;
    info.productId = 0x0101;
    info.usagePage = 0xFF00;
    info.usage = 1;
    info.path = "fuzz-oem-frame";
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
    if (sink != nullptr) {
      for (const auto& a : answers) sink->hidInputReport(kId, a.data(), a.size());
    }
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

bool terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

// Every point the decoder hands on must be one of the frame's ten contacts,
// touching or released, from the board it was given.
class CheckingSink final : public DecodeSink {
 public:
  explicit CheckingSink(int comNo) : comNo_(comNo) {}
  void point(const DecodedPoint& p) override {
    if (p.comNo != comNo_ || p.penID < 1 || p.penID > 10 || p.x < 0 || p.x > 65535 || p.y < 0 || p.y > 65535)
      __builtin_trap();
    if (p.penType == PEN_CONTACT)
      ++balance;
    else if (p.penType == PEN_UP)
      --balance;
    else
      __builtin_trap();
    ++points;
  }
  void penTray(int, int, int) override { __builtin_trap(); }  // the frame has no pen tray
  int balance = 0;
  int points = 0;

 private:
  int comNo_;
};

void decodeReports() {
  constexpr int kComNo = 601;
  std::uint8_t control;
  while (take(control)) {
    const std::size_t len = std::min<std::size_t>((control & 0x3F) + 1u, g_size);
    // An exact-size copy, so that a read past the report is seen.
    std::vector<std::uint8_t> report(g_data, g_data + len);
    g_data += len;
    g_size -= len;
    CheckingSink sink(kComNo);
    const int r = OEMIRM_Decode(kComNo, report.data(), static_cast<int>(report.size()), sink);
    // Points come only with a touch result, and one that agrees with them.
    if (sink.points > 0 && r != (sink.balance < 0 ? OEM_RESULT_LIFTED : OEM_RESULT_TOUCH)) __builtin_trap();
    if (r == OEM_RESULT_HEARTBEAT && (len < 2 || report[0] != OEM_PREFIX || report[1] != OEM_HEARTBEAT))
      __builtin_trap();
  }
}

void exchange(HIDDevice* dev) {
  auto info = std::make_unique<tagConnectInfo>();
  std::memset(info.get(), 0, sizeof *info);
  tagHotKeyInfo hotkeys;
  std::memset(&hotkeys, 0, sizeof hotkeys);
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(points, 0, sizeof points);
  bool calibrationRead = false;
  const int rc = OEM_ReadBoard(*dev, 0, *info, hotkeys, points, calibrationRead);
  // Whatever the board said, the record's texts stay within their fields.
  if (!terminated(info->SN, sizeof info->SN) || !terminated(info->sDeviceName, sizeof info->sDeviceName) ||
      !terminated(info->FirmwareName, sizeof info->FirmwareName))
    __builtin_trap();
  if (rc == 0 && info->boardType != BOARD_OEM_MULTI) __builtin_trap();
  if (calibrationRead && rc != 0) __builtin_trap();

  // The readers on their own, into records the check can see.
  auto board = std::make_unique<tagBoardInfo>();
  std::memset(board.get(), 0, sizeof *board);
  auto keys = std::make_unique<tagKeyBoardInfo>();
  std::memset(keys.get(), 0, sizeof *keys);
  if (g_size > 0) OEM_GetFlashInfo(dev, board.get(), keys.get());
  if (!terminated(board->acSubType, sizeof board->acSubType) ||
      !terminated(board->serialnum, sizeof board->serialnum) || !terminated(board->bomno, sizeof board->bomno) ||
      keys->nTotalKeyNum < 0 || keys->nTotalKeyNum > MAX_KEYBOARD_KEYS)
    __builtin_trap();

  if (g_size > 0) OEM_SetWorkMode(dev, "0", OEM_MODE_DRIVER);
  if (g_size > 0) OEM_SaveCalibrateInfo(dev, 0, points);
  if (g_size > 0) OEM_ReplyHB(dev);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIDDevice* dev = setUpOnce();
  if (size < 1) return 0;
  drain(dev);
  g_now = 1000;  // every input starts at the same time
  dev->SetReportLength((data[0] & 1) != 0 ? 0 : OEM_REPORT_LEN);
  g_data = data + 1;
  g_size = size - 1;
  if ((data[0] & 2) != 0)
    decodeReports();
  else
    exchange(dev);
  g_data = nullptr;
  g_size = 0;
  return 0;
}
