#pragma once
// What the quit's walks share (the quit at every step of a handshake, the
// quit cutting every answer wait): the hooks of one row, closed before the
// row's boards go; the real clock and a recorded desktop, one board allowed,
// the scan and the quit's device steps each on a thread of their own; the
// IR boards whose scan changes their mode itself (the serial line, the USB
// bulk pipe), plugged in, hooked and read back; and what a board took, told
// apart by the service's own record of its writes.
//
// Whether a write a board took belongs before the quit is decided by the
// service's record (each write's decision and the quit's state it acted
// on), never by when the board took it: a thread may be left unscheduled
// between its decision and its write on a busy machine.
//
//   the service decided the write        | when the board took it | verdict
//   -------------------------------------+------------------------+-----------------------------
//   before the quit began                | before or after it     | the board's before the quit
//   once it had, as a thread's last words| after it               | the board's end
//   by no decision (beyond the record)   | any time               | a write after the quit: fault

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "RealTimeBoards.h"
#include "Com/DeviceGlobals.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/ExchangeWrites.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/QXUsb.h"
#include "Platform/SerialPorts.h"
#include "Platform/VirtualUsb.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"
#include "sim/IrSerialSim.h"
#include "sim/SimulatedDevice.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace tessaly::test::quitwalk {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using CommandHook = tessaly::sim::IrSerialSim::CommandHook;

inline int msBetween(Clock::time_point from, Clock::time_point to) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The table above, row by row.
enum class Decided { BeforeTheQuit, AsLastWords, ByNoDecision };
struct WriteRule {
  Decided decided;
  bool allowed;
  const char* meaning;
};
inline const WriteRule kWriteRules[] = {
    {Decided::BeforeTheQuit, true, "decided before the quit: the board's before it, however late it took it"},
    {Decided::AsLastWords, true, "decided under the quit as a thread's last words: the board's end"},
    {Decided::ByNoDecision, false, "written beyond what the service decided: a write made after the quit"},
};
inline const WriteRule& ruleOf(Decided d) {
  for (const WriteRule& rule : kWriteRules)
    if (rule.decided == d) return rule;
  return kWriteRules[2];
}

// How much of what a board took each decision of the service's record
// covers: in units (bytes, or writes for a board whose every entry is one
// write), those decided before the quit and those decided as last words
// since a row began.
struct RecordedWrites {
  unsigned long long beforeQuit = 0;
  unsigned long long lastWords = 0;
};
enum class Unit { Bytes, Writes };
inline RecordedWrites recordedSince(const tessaly::ExchangeWriteRecord& from, Unit unit) {
  const tessaly::ExchangeWriteRecord now = tessaly::exchangeWriteRecord();
  if (unit == Unit::Writes) return {now.writesBeforeQuit - from.writesBeforeQuit, now.lastWordsWrites - from.lastWordsWrites};
  return {now.bytesBeforeQuit - from.bytesBeforeQuit, now.lastWordsBytes - from.lastWordsBytes};
}
// What each entry a board took (its size in the record's unit), in order,
// was decided as: the record's writes reach the board in the order decided
// (one thread writes them, or the board's line keeps its writers' order).
inline std::vector<Decided> decidedOf(const std::vector<std::size_t>& sizes, const RecordedWrites& recorded) {
  std::vector<Decided> decided;
  unsigned long long through = 0;
  for (std::size_t size : sizes) {
    through += size;
    decided.push_back(through <= recorded.beforeQuit                      ? Decided::BeforeTheQuit
                      : through <= recorded.beforeQuit + recorded.lastWords ? Decided::AsLastWords
                                                                             : Decided::ByNoDecision);
  }
  return decided;
}
// The entries decided before the quit (they lead), each entry checked
// against the table.
inline std::size_t decidedBeforeTheQuit(const std::vector<std::size_t>& sizes, const RecordedWrites& recorded) {
  const std::vector<Decided> decided = decidedOf(sizes, recorded);
  std::size_t before = 0;
  for (std::size_t i = 0; i < decided.size(); ++i) {
    const WriteRule& rule = ruleOf(decided[i]);
    EXPECT_TRUE(rule.allowed) << "entry " << i << ": " << rule.meaning << " (the record: " << recorded.beforeQuit
                              << " before the quit, " << recorded.lastWords << " as last words)";
    if (decided[i] == Decided::BeforeTheQuit) before = i + 1;
  }
  return before;
}

// The walk's hooks of one row (or one moment of a row), run on a board's
// thread. The fixture owns them and closes them first thing in its teardown:
// from then on none begins, and the close waits for one under way, so that
// no hook outlives its row however the row ended (a failed assertion
// returns from the test body at once). What a hook shares with the test it
// holds by value or through the fixture, never a local of the test body.
class RowHooks {
 public:
  // Runs hook unless the hooks are closed; false when it did not run.
  template <typename Hook>
  bool run(Hook hook) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      ++underWay_;
    }
    hook();
    std::lock_guard<std::mutex> lock(mutex_);
    --underWay_;
    returned_.notify_all();
    return true;
  }
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    EXPECT_TRUE(returned_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [this] { return underWay_ == 0; }))
        << "a hook of the walk did not return";
  }

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  bool closed_ = false;
  int underWay_ = 0;
};

// hook run through hooks: once they are closed it does nothing, and a
// command goes through as if no hook were set.
inline CommandHook gatedBy(const std::shared_ptr<RowHooks>& hooks, CommandHook hook) {
  CommandHook gated;
  if (hook.before)
    gated.before = [hooks, before = std::move(hook.before)](const Bytes& c) {
      bool answer = true;
      hooks->run([&] { answer = before(c); });
      return answer;
    };
  if (hook.after)
    gated.after = [hooks, after = std::move(hook.after)](const Bytes& c) { hooks->run([&] { after(c); }); };
  return gated;
}

// The IR USB board with a test's hook on each command it takes (as the
// serial board has), and the time it took it.
class HookedUsbBoard : public tessaly::sim::UsbIrBoardSim {
 public:
  // Set before the host writes; the board runs a copy, as the serial board does.
  void setHook(CommandHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  void onBulkOut(std::uint8_t endpoint, const Bytes& data) override {
    CommandHook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(Clock::now());
      hook = hook_;
    }
    if (hook.before && !hook.before(data)) {
      setReplyMode(ReplyMode::Silent);
      UsbIrBoardSim::onBulkOut(endpoint, data);
      setReplyMode(ReplyMode::Normal);
    } else {
      UsbIrBoardSim::onBulkOut(endpoint, data);
    }
    if (hook.after) hook.after(data);
  }
  std::vector<Clock::time_point> times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  CommandHook hook_;
  std::vector<Clock::time_point> times_;
};

// The real clock and a recorded desktop, one board allowed, the scan and the
// quit's device steps each on a thread of their own, and when the quit began.
template <typename Row>
class QuitWalk : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    useRealTimeAndRecordedDesktop();
    savedTotal_ = g_nTotalConnectNum;
    g_nTotalConnectNum = 1;
  }
  // After the walk's own teardown has ended the row (endTheRow).
  void TearDown() override {
    g_nTotalConnectNum = savedTotal_;
    tessaly::platform::installDesktopInput(nullptr);
  }

  // What the row left running ended: its hooks first (none begins from now
  // on), the scan and the quit, every board; exchanges allowed again.
  void endTheRow() {
    hooks_->close();
    scan_.end();
    quit_.end();
    askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 10000));
    tessaly::platform::allowExchangesAfterQuitForTesting();
  }

  // The quit's device steps, as the service takes them, on a thread of their own.
  void beginQuit() {
    quitBegun_ = Clock::now();
    serviceQuitBegan_ = 0;
    quit_.start([this] {
      tessaly::platform::stopExchangesForQuit();
      // When the service's quit began, by its own record (its last words
      // are due a fixed time after), whichever thread began it: however
      // late a busy machine ran this thread.
      const int left = tessaly::platform::lastWordsMsLeft();
      if (left > 0)
        serviceQuitBegan_ = ticksOf(Clock::now() - std::chrono::milliseconds(tessaly::platform::kLastWordsDueMs - left));
      DeviceScan_Stop();
      Threads_Stop();
      quitStepsReturned_ = ticksOf(Clock::now());
      quitStepsDone_ = true;
    });
  }
  // Told by the thread of a scan the test started, as its scan returns.
  void scanEnded() {
    scanReturned_ = ticksOf(Clock::now());
    scanned_ = true;
  }
  // Scans (startScan, which sets scanned_ once its scan ended) until the
  // row's moment came. A scan that ended short of it, its board not
  // registered (the board's answers later than the service's windows on a
  // busy machine), is taken again, as the device scan's next pass would,
  // at most three passes in all. True when the moment came.
  bool scanUntil(const std::function<bool()>& came, int comNo, const std::function<void()>& startScan) {
    bool reached = false;
    for (int pass = 0; pass < 3 && !reached; ++pass) {
      if (pass > 0) {
        scan_.join();
        scanned_ = false;
      }
      startScan();
      waitUntil([this, &came, comNo] { return came() || (scanned_.load() && g_cPool.GetSeq(comNo) < 0); },
                kLongWaitMs, 1);
      reached = came();
    }
    return reached;
  }
  static bool quitAsked() { return tessaly::platform::lastWordsMsLeft() != tessaly::platform::kNoDeadline; }
  // Waits for the quit to be over (its steps returned, the scan ended, no
  // board left), expecting it to be; how many ms the service's quit took:
  // from its beginning by the service's record to the last of its steps'
  // and the scan's returns, each timed on its own thread (not when this
  // wait looked).
  int awaitTheQuit() {
    const bool over = waitUntil(
        [this] { return quitStepsDone_.load() && scanned_.load() && g_cPool.m_nTotalNum.load() == 0; }, 10000, 1);
    const Clock::rep began = ticksOf(quitBeganByItsRecord());
    const Clock::rep ended = over ? std::max(quitStepsReturned_.load(), scanReturned_.load()) : ticksOf(Clock::now());
    quit_.join();
    EXPECT_TRUE(over) << "the quit did not end";
    return msBetween(Clock::time_point(Clock::duration(began)), Clock::time_point(Clock::duration(std::max(began, ended))));
  }
  static Clock::rep ticksOf(Clock::time_point t) { return t.time_since_epoch().count(); }
  // When the service's quit began by its own record; the test's mark when
  // the record could not be read (its due time had come).
  Clock::time_point quitBeganByItsRecord() const {
    const Clock::rep recorded = serviceQuitBegan_.load();
    return recorded != 0 ? Clock::time_point(Clock::duration(recorded)) : quitBegun_;
  }

  // The service's record of its writes as the row (or the moment) began.
  void markTheRecord() { recordAtStart_ = tessaly::exchangeWriteRecord(); }
  RecordedWrites recorded(Unit unit) const { return recordedSince(recordAtStart_, unit); }

  TempAppRoot root_{6};
  int savedTotal_ = 1;
  tessaly::ExchangeWriteRecord recordAtStart_;
  std::shared_ptr<RowHooks> hooks_ = std::make_shared<RowHooks>();
  std::atomic<bool> scanned_{false};
  std::atomic<bool> quitStepsDone_{false};
  Clock::time_point quitBegun_;
  std::atomic<Clock::rep> serviceQuitBegan_{0};  // 0: not read (its due time had come)
  std::atomic<Clock::rep> quitStepsReturned_{0};
  std::atomic<Clock::rep> scanReturned_{0};
  // A scan the test left before its quit ends at the quit's steps that end a scan.
  EndingThread scan_{"the scan", [] {
                       tessaly::platform::stopExchangesForQuit();
                       DeviceScan_Stop();
                     }};
  EndingThread quit_{"the quit's device steps"};
};

enum class IrBus { Serial, Usb };

// The walk of an IR board on the serial line or the USB pipe: plugged in,
// its hook set through the row's hooks, scanned, its commands read back.
template <typename Row>
class IrQuitWalk : public QuitWalk<Row> {
 protected:
  void SetUp() override {
    QuitWalk<Row>::SetUp();
    savedIr_ = g_stIRParmSet;
    g_stIRParmSet = tagIRParmSet{0, 0, 0};
  }
  void TearDown() override {
    this->endTheRow();
    if (serial_) {
      serial_->setCommandHook({});
      serial_.reset();
      tessaly::platform::resetSerialPortsForTesting();
    }
    if (usb_) {
      usb_->setHook({});
      QXUSB_Close();
      tessaly::platform::installUsbBackend(nullptr);
      usb_.reset();
    }
    g_stIRParmSet = savedIr_;
    QuitWalk<Row>::TearDown();
  }

  bool plug(IrBus bus) {
    if (bus == IrBus::Serial) {
      serial_ = std::make_shared<tessaly::sim::IrSerialSim>();
      if (!serial_->ok()) return false;
      tessaly::platform::setSerialPortsForTesting({serial_->slavePath()});
      return true;
    }
    auto backend = std::make_unique<tessaly::platform::VirtualUsbBackend>();
    auto* usbBackend = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
    usb_ = std::make_shared<HookedUsbBoard>();
    tessaly::sim::plugIn(*usbBackend, usb_);
    QXUSB_Open();
    return waitUntil([] { return QXUSB_deviceCount() == 1; });
  }
  // The row's hook on the board, run through the row's hooks.
  void setHook(CommandHook hook) {
    CommandHook gated = gatedBy(this->hooks_, std::move(hook));
    if (serial_)
      serial_->setCommandHook(std::move(gated));
    else
      usb_->setHook(std::move(gated));
  }
  int scanOnce(IrBus bus) {
    return bus == IrBus::Serial ? IRCOM_Scan(0, serial_->slavePath().c_str(), WIRE_COM, 0, -1) : IRUSB_Scan(0);
  }
  // The scan of the board, on a thread of its own.
  void scan(IrBus bus) {
    this->scan_.start([bus, this] {
      scanOnce(bus);
      this->scanEnded();
    });
  }
  static int comNoOf(IrBus bus) { return bus == IrBus::Serial ? 1 : IRUSB_COMNO_BASE; }
  // Every command the board took, in order, with the time it took it.
  std::vector<std::pair<Bytes, Clock::time_point>> timedCommands() const {
    std::vector<std::pair<Bytes, Clock::time_point>> all;
    if (serial_) {
      for (const auto& c : serial_->commands()) all.emplace_back(c.bytes, c.at);
      return all;
    }
    const auto bytes = usb_->received();
    const auto times = usb_->times();
    for (std::size_t i = 0; i < bytes.size() && i < times.size(); ++i) all.emplace_back(bytes[i], times[i]);
    return all;
  }
  std::vector<Bytes> commands() const {
    std::vector<Bytes> all;
    for (auto& c : timedCommands()) all.push_back(std::move(c.first));
    return all;
  }

  tagIRParmSet savedIr_{};
  std::shared_ptr<tessaly::sim::IrSerialSim> serial_;
  std::shared_ptr<HookedUsbBoard> usb_;
};

}  // namespace tessaly::test::quitwalk
