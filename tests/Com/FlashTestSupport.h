#pragma once
// Test rig for the flash protocol: a HID backend whose board answers on the
// writing thread, so every answer is in the HIDDevice's receive ring before
// WriteHID returns, and a virtual clock that the runtime's sleep advances. A
// 10 s time-out then costs no real time, and no exchange depends on thread
// timing. The board speaks the work mode (02 04 m, echoed) and hands the
// flash reports to a SimulatedFlash.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidBackend.h"
#include "Platform/HidMatching.h"
#include "Platform/QXHid.h"
#include "sim/SimulatedFlash.h"
#include "support/TempAppRoot.h"

namespace flashtest {

using Bytes = std::vector<std::uint8_t>;

// A board that answers each output report synchronously.
class SyncBoard {
 public:
  virtual ~SyncBoard() = default;
  virtual void onOutput(const Bytes& report, std::vector<Bytes>& replies) = 0;
};

class SyncHidBackend : public tessaly::platform::HidBackend {
 public:
  explicit SyncHidBackend(std::shared_ptr<SyncBoard> board) : board_(std::move(board)) {}

  void run(const std::vector<tessaly::platform::HidMatchRule>&, tessaly::platform::HidEventSink& sink) override {
    tessaly::platform::HidDeviceInfo info;
    info.vendorId = tessaly::platform::kMakerUsbVendorId;
    info.productId = 0x0100;
    info.usagePage = 0xFF00;
    info.usage = 1;
    info.path = "flash-board";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink_ = &sink;
    }
    sink.hidAttached(kId, info);
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [this] { return stop_; });
    sink_ = nullptr;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopped_.notify_all();
  }
  int open(tessaly::platform::HidDeviceId) override { return 0; }
  void close(tessaly::platform::HidDeviceId) override {}
  int writeOutputReport(tessaly::platform::HidDeviceId, std::uint8_t, const std::uint8_t* data,
                        std::size_t length) override {
    std::vector<Bytes> replies;
    board_->onOutput(Bytes(data, data + length), replies);
    tessaly::platform::HidEventSink* sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = sink_;
    }
    for (const Bytes& r : replies) {
      if (sink != nullptr && !r.empty()) sink->hidInputReport(kId, r.data(), r.size());
    }
    return 0;
  }

  static constexpr tessaly::platform::HidDeviceId kId = 1;

 private:
  std::shared_ptr<SyncBoard> board_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  tessaly::platform::HidEventSink* sink_ = nullptr;
  bool stop_ = false;
};

// Work modes and the flash protocol; everything it is sent is recorded.
class FlashBoard : public SyncBoard {
 public:
  explicit FlashBoard(tessaly::sim::SimulatedFlash::Contents contents = tessaly::sim::SimulatedFlash::Contents::Calibrated,
                      int boardType = 13)
      : flash(contents, boardType) {}

  void onOutput(const Bytes& report, std::vector<Bytes>& replies) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.push_back(report);
    if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04) {
      modes_.push_back(report[2]);
      if (!ignoreModes_) {
        flash.setWorkMode(report[2]);
        replies.push_back(Bytes{0x02, 0x04, report[2]});
      }
      return;
    }
    flash.handle(report.data(), report.size(), replies);
  }
  std::vector<int> modes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
  }
  std::vector<Bytes> outputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }
  void setIgnoreModes(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreModes_ = ignore;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_.clear();
    outputs_.clear();
    flash.clearLog();
  }

  tessaly::sim::SimulatedFlash flash;

 private:
  mutable std::mutex mutex_;
  std::vector<int> modes_;
  std::vector<Bytes> outputs_;
  bool ignoreModes_ = false;
};

// Virtual time: the clock only moves when the code under test sleeps.
inline std::atomic<int>& virtualClock() {
  static std::atomic<int> clock{1000};
  return clock;
}
inline int virtualNow() { return virtualClock().load(); }
inline void virtualSleep(int ms) { virtualClock().fetch_add(ms > 0 ? ms : 0); }

// A HIDDevice opened on a FlashBoard, with virtual time and a log folder.
class FlashRig : public ::testing::Test {
 protected:
  void SetUp() override { start(std::make_shared<FlashBoard>()); }
  void TearDown() override { finish(); }

  void start(std::shared_ptr<SyncBoard> board) {
    board_ = std::move(board);
    tessaly::platform::installHidBackend(std::make_unique<SyncHidBackend>(board_));
    QXHID_Open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gHID_DeviceCount.load() < 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(gHID_DeviceCount.load(), 1);
    dev_ = std::make_unique<HIDDevice>();
    ASSERT_EQ(dev_->OpenHID("0"), 1);
    tessaly::setClockForTesting(&virtualNow);
    tessaly::setSleepForTesting(&virtualSleep);
  }
  void finish() {
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    if (dev_) dev_->CloseHID();
    dev_.reset();
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
  }
  FlashBoard& board() { return static_cast<FlashBoard&>(*board_); }
  std::string comLog() const { return root_.readFile("log/debug_com.txt").toStdString(); }
  // Puts an unrelated report into the ring, as a touch report arriving
  // during an exchange would.
  void inject(const Bytes& r) { dev_->FillBuffer(r.data(), static_cast<int>(r.size())); }

  tessaly::test::TempAppRoot root_{8};
  std::shared_ptr<SyncBoard> board_;
  std::unique_ptr<HIDDevice> dev_;
};

}  // namespace flashtest
