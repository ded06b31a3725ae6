// The quit meets a board's thread in a wait for the board's answer: the
// start command's (the IR serial and USB boards' handshake, the HID boards'
// switch to driver mode) or the end command's (the thread's last words).
// Every such wait is ended by the quit at once, whatever the board does: it
// never answers, answers wrongly, or answers only after the quit began. One
// oracle, from the rule that the quit waits for nothing but the spacing a
// board is owed between its last words:
//   - the board's end reaches it within kEndDueMs of the quit's start;
//   - the board's last commands are its end;
//   - the quit is over within the spacing its end is owed and kAfterEndMs,
//     each widened by the stall the machine imposed.
// Then the boards a scan started and could not hand to a thread of their own
// (the registry full, the thread not started): each still gets its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuitWalk.h"
#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/DeviceGlobals.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Platform/SerialPorts.h"
#include "Platform/VirtualHid.h"
#include "Platform/VirtualUsb.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"
#include "sim/EmHidSim.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/IrSerialSim.h"
#include "sim/SimulatedDevice.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/EndingThread.h"
#include "support/HidLayer.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using namespace tessaly::test::quitwalk;
using tessaly::test::statusOf;
using tessaly::test::waitUntil;

// The end's commands go out as soon as the quit stopped the waits: a few
// milliseconds of the threads' own work.
constexpr int kEndDueMs = 20;
// After the end, closing the line and leaving the registry.
constexpr int kAfterEndMs = 50;
// How late a late answer comes after the command.
constexpr int kLateMs = 60;

using Bus = IrBus;
enum class Wait { StartReply, EndReply };
enum class Answer { Never, Wrongly, Late };

struct WaitRow {
  Bus bus;
  Wait wait;
  Answer answer;
};

std::string nameOf(const WaitRow& row) {
  std::string name = row.bus == Bus::Serial ? "IrSerial" : "IrUsb";
  name += row.wait == Wait::StartReply ? "_StartsReply" : "_EndsReply";
  switch (row.answer) {
    case Answer::Never: return name + "_Unanswered";
    case Answer::Wrongly: return name + "_AnsweredWrongly";
    case Answer::Late: return name + "_AnsweredLate";
  }
  return name;
}
void PrintTo(const WaitRow& row, std::ostream* os) { *os << nameOf(row); }

bool isStart(Bus bus, const Bytes& c) {
  if (bus == Bus::Serial) return c == Bytes{0xFF, 0x16, 0x00, 0x00};
  return c.size() == 4 && c[0] == 0x16;
}
bool isStop(Bus bus, const Bytes& c) {
  if (bus == Bus::Serial) return c == Bytes{0x15};
  return c == Bytes{0x15, 0xFF, 0xFF, 0x13};
}
// Each board's end, command by command, and the spacing it is owed.
std::vector<Bytes> endOf(Bus bus) {
  if (bus == Bus::Serial) return {Bytes{0x15}, Bytes{0x15}};
  return {Bytes{0x15, 0xFF, 0xFF, 0x13}};
}
int owedSpacingMs(Bus bus) { return bus == Bus::Serial ? 2 * 200 : 0; }

// The board's last commands are its end, and it had its start.
void expectEndedOnItsEnd(Bus bus, const std::vector<Bytes>& bytes) {
  ASSERT_TRUE(std::any_of(bytes.begin(), bytes.end(), [bus](const Bytes& c) { return isStart(bus, c); }))
      << "the walk's own check: the board was started";
  const std::vector<Bytes> end = endOf(bus);
  ASSERT_GE(bytes.size(), end.size());
  EXPECT_EQ(std::vector<Bytes>(bytes.end() - static_cast<std::ptrdiff_t>(end.size()), bytes.end()), end)
      << "the board's last commands are not its end";
}

class QuitCutsEveryWait : public IrQuitWalk<WaitRow> {
 protected:
  void TearDown() override {
    late_.end();
    IrQuitWalk::TearDown();
  }

  // The board's hook: at the row's command, how it answers; the quit begins
  // there when quitThere.
  void hold(Bus bus, std::function<bool(const Bytes&)> isHeld, bool quitThere, Answer answer) {
    auto held = std::make_shared<std::atomic<bool>>(false);
    CommandHook hook;
    hook.before = [this, bus, isHeld, quitThere, answer, held](const Bytes& c) {
      if (held->load() || !isHeld(c)) return true;
      held->store(true);
      if (quitThere) quitHere();
      switch (answer) {
        case Answer::Never: return false;
        case Answer::Wrongly:
          if (bus == Bus::Serial)
            serial_->setMode(tessaly::sim::IrSerialSim::Mode::Refusing);
          else
            usb_->setReplyMode(tessaly::sim::UsbIrBoardSim::ReplyMode::WrongCode);
          return true;
        case Answer::Late:
          answerLate(bus, c);
          return false;
      }
      return true;
    };
    // A wrong answer is the held command's alone.
    hook.after = [this, bus, isHeld, answer](const Bytes& c) {
      if (!isHeld(c) || answer != Answer::Wrongly) return;
      if (bus == Bus::Serial)
        serial_->setMode(tessaly::sim::IrSerialSim::Mode::Normal);
      else
        usb_->setReplyMode(tessaly::sim::UsbIrBoardSim::ReplyMode::Normal);
    };
    setHook(std::move(hook));
  }
  void quitHere() {
    fired_ = true;
    beginQuit();
    waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
  }

  // The board's right answer to c, kLateMs later; meanwhile the board takes
  // what comes, as a board busy with its answer does.
  void answerLate(Bus bus, const Bytes& c) {
    late_.start([this, bus, c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
      if (bus == Bus::Usb) {
        usb_->sendReport(usb_->replyTo(c));
        return;
      }
      Bytes reply(8, 0);
      reply[0] = 0xFF, reply[1] = c.size() == 1 ? c[0] : c[1], reply[2] = 0x20;
      serial_->sendRaw(reply);
    });
  }

  std::atomic<bool> fired_{false};
  tessaly::test::EndingThread late_{"the board's late answer"};
};

TEST_P(QuitCutsEveryWait, TheEndGoesOutAtOnceAndTheQuitWaitsForNothingButItsSpacing) {
  const WaitRow row = GetParam();
  ASSERT_TRUE(plug(row.bus)) << "the board was not plugged in";
  const Bus bus = row.bus;
  const int comNo = comNoOf(bus);

  tessaly::test::StallWatch watch;
  if (row.wait == Wait::StartReply) {
    // The quit begins while the board holds its start command.
    hold(bus, [bus](const Bytes& c) { return isStart(bus, c); }, true, row.answer);
    scan(bus);
    ASSERT_TRUE(waitUntil([this] { return fired_.load(); }, 10000, 1)) << "the start never came";
  } else {
    // The board runs; the quit's end command is the one it answers so.
    scan(bus);
    ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }, 10000, 1)) << "the board did not run";
    hold(bus, [bus](const Bytes& c) { return isStop(bus, c) && quitAsked(); }, false, row.answer);
    quitHere();
  }
  const int tookMs = awaitTheQuit();
  if (serial_) {
    ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));
  }

  // The oracle.
  ASSERT_NO_FATAL_FAILURE(expectEndedOnItsEnd(bus, commands()));
  const auto all = timedCommands();
  const auto firstEnd = std::find_if(all.begin(), all.end(), [&](const auto& c) {
    return c.second >= quitBegun_ && isStop(bus, c.first);
  });
  ASSERT_NE(firstEnd, all.end()) << "no end after the quit began";
  const int endMs = std::max(0, msBetween(quitBeganByItsRecord(), firstEnd->second));
  EXPECT_LT(endMs, watch.boundMs(kEndDueMs)) << "the end went out " << endMs << " ms after the quit began";
  EXPECT_LT(tookMs, watch.boundMs(owedSpacingMs(bus) + kEndDueMs + kAfterEndMs))
      << "the quit took " << tookMs << " ms: it waited for more than the spacing its end is owed";
}

std::vector<WaitRow> everyWait() {
  std::vector<WaitRow> rows;
  for (Bus bus : {Bus::Serial, Bus::Usb})
    for (Wait wait : {Wait::StartReply, Wait::EndReply})
      for (Answer answer : {Answer::Never, Answer::Wrongly, Answer::Late}) rows.push_back({bus, wait, answer});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryWaitOfTheIrStartsAndEnds, QuitCutsEveryWait, ::testing::ValuesIn(everyWait()),
                         [](const ::testing::TestParamInfo<WaitRow>& info) { return nameOf(info.param); });

// A board the scan started is owed its end on every way it is given up
// before a thread of its own runs: the registry refuses it (as many boards
// as it holds are there already), or its thread cannot start.
enum class GivenUp { RegistryFull, ThreadNotStarted };
struct GivenUpRow {
  Bus bus;
  GivenUp how;
};
std::string nameOf(const GivenUpRow& row) {
  return std::string(row.bus == Bus::Serial ? "IrSerial" : "IrUsb") +
         (row.how == GivenUp::RegistryFull ? "_RegistryFull" : "_ThreadNotStarted");
}
void PrintTo(const GivenUpRow& row, std::ostream* os) { *os << nameOf(row); }

class StartedBoardGivenUp : public IrQuitWalk<GivenUpRow> {
 protected:
  void TearDown() override {
    VOS_RefuseCreatesForTesting(0);
    for (int comNo : held_) g_cPool.RemoveFromPool(comNo);
    IrQuitWalk::TearDown();
  }
  std::vector<int> held_;
};

TEST_P(StartedBoardGivenUp, GetsItsEnd) {
  const GivenUpRow row = GetParam();
  ASSERT_TRUE(plug(row.bus)) << "the board was not plugged in";
  if (row.how == GivenUp::RegistryFull) {
    // The settings allow more boards than the registry holds, and it holds
    // as many as it can.
    g_nTotalConnectNum = MAX_CONNECT_NUM + 1;
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
      tagConnectInfo other{};
      other.comNo = 900 + i;
      ASSERT_EQ(g_cPool.AddToPool(other, tagHotKeyInfo{}, tagFreqInfo{}), 0);
      held_.push_back(other.comNo);
    }
  } else {
    VOS_RefuseCreatesForTesting(1);
  }
  // A scan whose board answered later than the service's windows (a busy
  // machine) never started it: scanned again, as the device scan's next
  // pass would, at most three passes in all.
  const auto started = [&] {
    if (serial_) {
      EXPECT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));
    }
    const std::vector<Bytes> taken = commands();
    return std::any_of(taken.begin(), taken.end(), [&](const Bytes& c) { return isStart(row.bus, c); });
  };
  for (int pass = 0; pass < 3; ++pass) {
    scanOnce(row.bus);
    if (started()) break;
  }
  VOS_RefuseCreatesForTesting(0);
  EXPECT_EQ(g_cPool.GetSeq(comNoOf(row.bus)), -1) << "the board given up stays registered";
  expectEndedOnItsEnd(row.bus, commands());
}

INSTANTIATE_TEST_SUITE_P(EveryWayAStartedBoardIsGivenUp, StartedBoardGivenUp,
                         ::testing::Values(GivenUpRow{Bus::Serial, GivenUp::RegistryFull},
                                           GivenUpRow{Bus::Serial, GivenUp::ThreadNotStarted},
                                           GivenUpRow{Bus::Usb, GivenUp::RegistryFull},
                                           GivenUpRow{Bus::Usb, GivenUp::ThreadNotStarted}),
                         [](const ::testing::TestParamInfo<GivenUpRow>& info) { return nameOf(info.param); });

// The HID families' waits for the echo of a work mode: the start's switch
// to driver mode and the end's switch back, held the same way. Their end is
// the switch back to no-driver mode, owed no spacing.
enum class HidWait { StartsEcho, EndsEcho };
struct HidWaitRow {
  const char* family;
  HidWait wait;
  Answer answer;
};
std::string nameOf(const HidWaitRow& row) {
  std::string name = row.family;
  name += row.wait == HidWait::StartsEcho ? "_StartsEcho" : "_EndsEcho";
  switch (row.answer) {
    case Answer::Never: return name + "_Unanswered";
    case Answer::Wrongly: return name + "_AnsweredWrongly";
    case Answer::Late: return name + "_AnsweredLate";
  }
  return name;
}
void PrintTo(const HidWaitRow& row, std::ostream* os) { *os << nameOf(row); }

bool isWorkModeRequest(const Bytes& r) { return r.size() >= 3 && r[0] == 0x02 && r[1] == 0x04; }
bool isNoDriver(const Bytes& r) { return isWorkModeRequest(r) && r[2] == 0x02; }
bool switchesOn(const Bytes& r) { return isWorkModeRequest(r) && r[2] != 0x02; }
constexpr int kHidComNo = 601;  // HID node 0

// A HID board with a hook on each output report it takes and the time it took it.
template <typename Sim>
class HookedHidBoard : public Sim {
 public:
  template <typename... Args>
  explicit HookedHidBoard(Args... args) : Sim(args...) {}
  std::function<bool(const Bytes&)> before;  // false: this one goes unanswered
  std::function<void(const Bytes&)> after;
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override {
    {
      std::lock_guard<std::mutex> lock(timesMutex_);
      times_.push_back(Clock::now());
    }
    if (!before || before(report)) Sim::onOutputReport(reportId, report);
    if (after) after(report);
  }
  std::vector<Clock::time_point> times() const {
    std::lock_guard<std::mutex> lock(timesMutex_);
    return times_;
  }

 private:
  mutable std::mutex timesMutex_;
  std::vector<Clock::time_point> times_;
};

class QuitCutsEveryHidWait : public QuitWalk<HidWaitRow> {
 protected:
  void SetUp() override {
    QuitWalk::SetUp();
    g_nSupportNewEMIR = 0;
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
  }
  void TearDown() override {
    late_.end();
    endTheRow();
    waitUntil([] { return g_com_nIRConnStatus.load() == 0 && g_com_nEMConnStatus.load() == 0; }, 5000);
    if (board_) tessaly::sim::unplug(*backend_, id_, *board_);
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    QuitWalk::TearDown();
  }

  // The row's board plugged in, each report it takes put to the row's hook
  // (set later) through the row's hooks.
  bool plug(const HidWaitRow& row) {
    auto hook = [this, hooks = hooks_](const Bytes& r) {
      std::function<bool(const Bytes&)> rowHook;
      {
        std::lock_guard<std::mutex> lock(rowHookMutex_);
        rowHook = rowHook_;
      }
      bool answer = true;
      if (rowHook) hooks->run([&] { answer = rowHook(r); });
      return answer;
    };
    if (std::string(row.family) == "EmHidBoard") {
      auto board = std::make_shared<HookedHidBoard<tessaly::sim::EmHidSim>>(BOARD_EM, static_cast<std::uint8_t>(35));
      board->before = hook;
      times_ = [board] { return board->times(); };
      board_ = board;
    } else {
      auto board = std::make_shared<HookedHidBoard<tessaly::sim::IrHidWhiteboardSim>>();
      board->before = hook;
      times_ = [board] { return board->times(); };
      board_ = board;
    }
    id_ = tessaly::sim::plugIn(*backend_, board_);
    return waitUntil([] { return gHID_DeviceCount.load() == 1; });
  }
  void setRowHook(std::function<bool(const Bytes&)> hook) {
    std::lock_guard<std::mutex> lock(rowHookMutex_);
    rowHook_ = std::move(hook);
  }
  void quitHere() {
    fired_ = true;
    beginQuit();
    waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
  }

  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<tessaly::sim::IrHidWhiteboardSim> board_;
  std::function<std::vector<Clock::time_point>()> times_;
  tessaly::platform::HidDeviceId id_{};
  std::mutex rowHookMutex_;
  std::function<bool(const Bytes&)> rowHook_;
  std::atomic<bool> fired_{false};
  tessaly::test::EndingThread late_{"the board's late answer"};
};

TEST_P(QuitCutsEveryHidWait, TheEndGoesOutAtOnceAndTheQuitWaitsForNothing) {
  const HidWaitRow row = GetParam();
  ASSERT_TRUE(plug(row)) << "the board was not plugged in";
  const bool atStart = row.wait == HidWait::StartsEcho;
  auto isHeld = [atStart](const Bytes& r) { return atStart ? switchesOn(r) : isNoDriver(r) && quitAsked(); };
  auto held = std::make_shared<std::atomic<bool>>(false);
  std::function<bool(const Bytes&)> before = [this, row, atStart, isHeld, held](const Bytes& r) {
    if (held->load() || !isHeld(r)) return true;
    held->store(true);
    if (atStart) quitHere();
    switch (row.answer) {
      case Answer::Never: return false;
      case Answer::Wrongly:
        board_->setReplyMode(tessaly::sim::IrHidWhiteboardSim::ReplyMode::Garbage);
        return true;
      case Answer::Late:
        // The right answer kLateMs later; meanwhile the board takes what comes.
        late_.start([this, r] {
          std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
          board_->sendInput(board_->replyTo(r));
        });
        return false;
    }
    return true;
  };

  tessaly::test::StallWatch watch;
  if (atStart) setRowHook(before);
  scan_.start([this] {
    HID_Scan(0);
    scanEnded();
  });
  if (atStart) {
    ASSERT_TRUE(waitUntil([this] { return fired_.load(); }, 10000, 1)) << "the start's switch never came";
  } else {
    ASSERT_TRUE(waitUntil([] { return statusOf(kHidComNo) == 2; }, 10000, 1)) << "the board did not run";
    setRowHook(before);
    quitHere();
  }
  const int tookMs = awaitTheQuit();
  board_->setReplyMode(tessaly::sim::IrHidWhiteboardSim::ReplyMode::Normal);
  setRowHook(nullptr);

  // The oracle.
  const auto all = board_->outputsReceived();
  const auto times = times_();
  ASSERT_TRUE(std::any_of(all.begin(), all.end(), switchesOn)) << "the walk's own check: the board was switched on";
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(isNoDriver(all.back())) << "the board's last request is not its end";
  std::size_t firstEnd = all.size();
  for (std::size_t i = 0; i < all.size() && i < times.size(); ++i)
    if (times[i] >= quitBegun_ && isNoDriver(all[i])) {
      firstEnd = i;
      break;
    }
  ASSERT_LT(firstEnd, all.size()) << "no end after the quit began";
  const int endMs = std::max(0, msBetween(quitBeganByItsRecord(), times[firstEnd]));
  EXPECT_LT(endMs, watch.boundMs(kEndDueMs)) << "the end went out " << endMs << " ms after the quit began";
  EXPECT_LT(tookMs, watch.boundMs(kEndDueMs + kAfterEndMs))
      << "the quit took " << tookMs << " ms: it waited for the board";
}

std::vector<HidWaitRow> everyHidWait() {
  std::vector<HidWaitRow> rows;
  for (const char* family : {"IrHidWhiteboard", "EmHidBoard"})
    for (HidWait wait : {HidWait::StartsEcho, HidWait::EndsEcho})
      for (Answer answer : {Answer::Never, Answer::Wrongly, Answer::Late}) rows.push_back({family, wait, answer});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryWaitOfTheHidStartsAndEnds, QuitCutsEveryHidWait, ::testing::ValuesIn(everyHidWait()),
                         [](const ::testing::TestParamInfo<HidWaitRow>& info) { return nameOf(info.param); });

}  // namespace
