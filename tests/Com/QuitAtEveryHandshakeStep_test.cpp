// The quit at every step of the handshake and start of the IR boards whose
// scan changes the board's mode itself (the serial line, the USB bulk pipe):
// each command sent, at its first try and at its retry, with the board
// answering it, answering late or never; then between the registration and
// the thread's loop, and running. One oracle, from the rule that a board is
// owed its end from the first command that changed its mode:
//   - when the start reached the board, its last commands are its end;
//   - nothing the board already got is sent again under the quit, and a
//     board whose answer the quit found awaited gets nothing but its end;
//   - the quit (its stops, the scan's own end) is over within a second,
//     widened by the stall the machine imposed.
// Real threads, clock and pauses; the moment is taken on the board's side:
// its thread, holding the command, starts the quit and goes on only once the
// quit has stopped every exchange.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/SerialPorts.h"
#include "Platform/VirtualHid.h"
#include "Platform/VirtualUsb.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/IrSerialSim.h"
#include "sim/SerialBoardSim.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/HidLayer.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessaly::test::statusOf;
using tessaly::test::waitUntil;

constexpr int kQuitBoundMs = 1000;

enum class Bus { Serial, Usb };
enum class Step { Stop, GetVer, Detect, Start, Registered, Running };
enum class Answer {
  Prompt,  // the board answers, and the quit begins as the answer goes out
  Late,    // the quit begins, then the board answers
  Never,   // the quit begins, and the board never answers
};

struct WalkRow {
  Bus bus;
  Step step;
  int attempt;  // 1: the command's first try; 2: its retry (the first unanswered)
  Answer answer;
};

const char* nameOf(Step s) {
  switch (s) {
    case Step::Stop: return "Stop";
    case Step::GetVer: return "GetVersion";
    case Step::Detect: return "Detect";
    case Step::Start: return "Start";
    case Step::Registered: return "Registered";
    case Step::Running: return "Running";
  }
  return "";
}
const char* nameOf(Answer a) {
  switch (a) {
    case Answer::Prompt: return "Answered";
    case Answer::Late: return "AnsweredLate";
    case Answer::Never: return "Unanswered";
  }
  return "";
}
std::string nameOf(const WalkRow& row) {
  std::string name = row.bus == Bus::Serial ? "IrSerial" : "IrUsb";
  name += "_";
  name += nameOf(row.step);
  if (row.step == Step::Registered || row.step == Step::Running) return name;
  if (row.attempt == 2) name += "Retry";
  return name + "_" + nameOf(row.answer);
}
void PrintTo(const WalkRow& row, std::ostream* os) { *os << nameOf(row); }

// The command of a step on either wire (the serial commands unwrapped).
bool isStep(Bus bus, Step step, const Bytes& c) {
  if (c.empty()) return false;
  if (bus == Bus::Serial) {
    switch (step) {
      case Step::Stop: return c == Bytes{0x15};
      case Step::GetVer: return c == Bytes{0xFF, 0x17, 0x00, 0x00};
      case Step::Detect: return c == Bytes{0x10};
      case Step::Start: return c == Bytes{0xFF, 0x16, 0x00, 0x00};
      default: return false;
    }
  }
  const std::uint8_t code = step == Step::Stop ? 0x15 : step == Step::GetVer ? 0x17 : step == Step::Detect ? 0x10 : 0x16;
  return (step == Step::Stop || step == Step::GetVer || step == Step::Detect || step == Step::Start) && c.size() == 4 &&
         c[0] == code;
}
bool isStart(Bus bus, const Bytes& c) { return isStep(bus, Step::Start, c); }
// What each board's end is, command by command.
std::vector<Bytes> endOf(Bus bus) {
  if (bus == Bus::Serial) return {Bytes{0x15}, Bytes{0x15}};
  return {Bytes{0x15, 0xFF, 0xFF, 0x13}};
}

// The IR USB board with the walk's hook on each command it takes.
class HookedUsbBoard : public tessaly::sim::UsbIrBoardSim {
 public:
  tessaly::sim::IrSerialSim::CommandHook hook;
  void onBulkOut(std::uint8_t endpoint, const Bytes& data) override {
    if (hook.before && !hook.before(data)) {
      setReplyMode(ReplyMode::Silent);
      UsbIrBoardSim::onBulkOut(endpoint, data);
      setReplyMode(ReplyMode::Normal);
    } else {
      UsbIrBoardSim::onBulkOut(endpoint, data);
    }
    if (hook.after) hook.after(data);
  }
};

class QuitAtEveryHandshakeStep : public ::testing::TestWithParam<WalkRow> {
 protected:
  void SetUp() override {
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::platform::setPauseForTesting(nullptr);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    savedTotal_ = g_nTotalConnectNum;
    savedIr_ = g_stIRParmSet;
    g_nTotalConnectNum = 1;
    g_stIRParmSet = tagIRParmSet{0, 0, 0};
  }
  void TearDown() override {
    if (scan_.joinable()) scan_.join();
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 10000));
    tessaly::platform::allowExchangesAfterQuitForTesting();
    if (serial_) {
      serial_->setCommandHook({});
      serial_.reset();
      tessaly::platform::resetSerialPortsForTesting();
    }
    if (usb_) {
      usb_->hook = {};
      QXUSB_Close();
      tessaly::platform::installUsbBackend(nullptr);
    }
    g_nTotalConnectNum = savedTotal_;
    g_stIRParmSet = savedIr_;
    tessaly::platform::installDesktopInput(nullptr);
  }

  // Every command the board took, in order.
  std::vector<Bytes> commands() const {
    if (serial_) {
      std::vector<Bytes> all;
      for (const auto& c : serial_->commands()) all.push_back(c.bytes);
      return all;
    }
    return usb_->received();
  }
  void setHook(tessaly::sim::IrSerialSim::CommandHook hook) {
    if (serial_)
      serial_->setCommandHook(std::move(hook));
    else
      usb_->hook = std::move(hook);
  }
  bool plug(Bus bus) {
    if (bus == Bus::Serial) {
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
  // The scan of the board, on a thread of its own.
  void scan(Bus bus) {
    const std::string path = serial_ ? serial_->slavePath() : std::string();
    scan_ = std::thread([bus, path, this] {
      if (bus == Bus::Serial)
        IRCOM_Scan(0, path.c_str(), WIRE_COM, 0, -1);
      else
        IRUSB_Scan(0);
      scanned_ = true;
    });
  }
  static int comNoOf(Bus bus) { return bus == Bus::Serial ? 1 : IRUSB_COMNO_BASE; }

  // The quit's device steps, as the service takes them, on a thread of their own.
  void beginQuit() {
    quitBegun_ = std::chrono::steady_clock::now();
    quit_ = std::thread([this] {
      tessaly::platform::stopExchangesForQuit();
      DeviceScan_Stop();
      Threads_Stop();
      quitStepsDone_ = true;
    });
  }
  static bool quitAsked() { return tessaly::platform::lastWordsMsLeft() != tessaly::platform::kNoDeadline; }

  tessaly::test::TempAppRoot root_{6};
  int savedTotal_ = 1;
  tagIRParmSet savedIr_{};
  std::shared_ptr<tessaly::sim::IrSerialSim> serial_;
  std::shared_ptr<HookedUsbBoard> usb_;
  std::thread scan_;
  std::thread quit_;
  std::atomic<bool> scanned_{false};
  std::atomic<bool> quitStepsDone_{false};
  std::chrono::steady_clock::time_point quitBegun_;
};

TEST_P(QuitAtEveryHandshakeStep, TheBoardEndsOnItsEndWheneverItsModeChangedAndNothingIsSentAgain) {
  const WalkRow row = GetParam();
  ASSERT_TRUE(plug(row.bus)) << "the board was not plugged in";
  const bool atCommand = row.step != Step::Registered && row.step != Step::Running;

  // The moment: the row's command at its try; the board's thread holds it
  // (before its answer, or after it) until the quit has stopped every
  // exchange. A retried command's first try goes unanswered.
  std::atomic<int> tries{0};
  std::atomic<bool> fired{false};
  std::atomic<std::size_t> takenBefore{0};
  const Bus bus = row.bus;
  auto quitHere = [&] {
    fired = true;
    beginQuit();
    waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
  };
  tessaly::sim::IrSerialSim::CommandHook hook;
  hook.before = [&, bus](const Bytes& c) {
    if (!atCommand || fired || !isStep(bus, row.step, c)) return true;
    const int attempt = ++tries;
    if (attempt < row.attempt) return false;
    // The serial board has recorded this command by now, the USB board not yet.
    takenBefore = commands().size() + (bus == Bus::Usb ? 1 : 0);
    if (row.answer == Answer::Prompt) return true;
    quitHere();
    return row.answer == Answer::Late;
  };
  hook.after = [&, bus](const Bytes& c) {
    if (!atCommand || row.answer != Answer::Prompt || fired || !isStep(bus, row.step, c) || tries < row.attempt)
      return;
    quitHere();
  };
  setHook(hook);

  tessaly::test::StallWatch watch;
  scan(row.bus);
  bool reached = false;
  const int comNo = comNoOf(row.bus);
  if (atCommand) {
    reached = waitUntil([&] { return fired.load(); }, 10000, 1);
  } else if (row.step == Step::Registered) {
    reached = waitUntil([comNo] { return g_cPool.GetSeq(comNo) >= 0; }, 10000, 1);
  } else {
    reached = waitUntil([comNo] { return statusOf(comNo) == 2; }, 10000, 1);
  }
  ASSERT_TRUE(reached) << "the moment never came";
  if (!atCommand) {
    takenBefore = commands().size();
    beginQuit();
  }
  // The quit is over once its steps returned, the scan ended and no board is
  // left.
  const bool over = waitUntil([&] { return quitStepsDone_.load() && scanned_.load() && g_cPool.m_nTotalNum.load() == 0; },
                              10000, 1);
  const int tookMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitBegun_).count());
  quit_.join();
  const int boundMs = watch.boundMs(kQuitBoundMs);
  EXPECT_TRUE(over) << "the quit did not end";
  EXPECT_LT(tookMs, boundMs) << "the quit came late";
  if (serial_) {
    ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));
  }

  // The oracle.
  const std::vector<Bytes> all = commands();
  const bool switched = std::any_of(all.begin(), all.end(), [bus](const Bytes& c) { return isStart(bus, c); });
  const std::vector<Bytes> end = endOf(row.bus);
  std::vector<Bytes> afterQuit(all.begin() + static_cast<std::ptrdiff_t>(std::min(takenBefore.load(), all.size())),
                               all.end());
  if (switched) {
    ASSERT_GE(all.size(), end.size());
    EXPECT_EQ(std::vector<Bytes>(all.end() - static_cast<std::ptrdiff_t>(end.size()), all.end()), end)
        << "the board was started and its last commands are not its end";
    if (afterQuit.size() >= end.size()) afterQuit.resize(afterQuit.size() - end.size());
  }
  const std::vector<Bytes> before(all.begin(), all.end() - static_cast<std::ptrdiff_t>(afterQuit.size() + (switched ? end.size() : 0)));
  for (const Bytes& c : afterQuit)
    EXPECT_TRUE(std::find(before.begin(), before.end(), c) == before.end())
        << "a command the board already had was sent again under the quit";
  // A board whose answer the quit found awaited gets nothing but its end; a
  // prompt answer may have let the next command begin before the quit did.
  const std::size_t mostBegunBefore = atCommand && row.answer == Answer::Prompt ? 1 : 0;
  EXPECT_LE(afterQuit.size(), mostBegunBefore) << "the handshake went on under the quit";
  // The walk's own check: the start the rows after it reach was sent.
  if (row.step == Step::Start || !atCommand) {
    EXPECT_TRUE(switched);
  }
}

std::vector<WalkRow> everyStep() {
  std::vector<WalkRow> rows;
  for (Bus bus : {Bus::Serial, Bus::Usb}) {
    for (Step step : {Step::Stop, Step::GetVer, Step::Detect, Step::Start})
      for (int attempt : {1, 2})
        for (Answer answer : {Answer::Prompt, Answer::Late, Answer::Never}) rows.push_back({bus, step, attempt, answer});
    rows.push_back({bus, Step::Registered, 1, Answer::Prompt});
    rows.push_back({bus, Step::Running, 1, Answer::Prompt});
  }
  return rows;
}

// The quit finds an IR HID board's heartbeats queued, not yet answered: the
// board's end (the switch back to no-driver mode) is the first thing it gets
// after the quit began, and nothing it sent meanwhile is answered after it.
// The thread is held at the top of a pass while the board queues its beats
// and the quit begins.
std::atomic<bool> g_holdNextPass{false};
std::atomic<tessaly::sim::IrHidWhiteboardSim*> g_beatingBoard{nullptr};
std::atomic<std::size_t> g_receivedAtQuit{0};
constexpr int kQueuedBeats = 200;

void queueBeatsThenQuit(const ReceiveRun&, bool looping) {
  if (!looping || !g_holdNextPass.exchange(false)) return;
  tessaly::sim::IrHidWhiteboardSim* board = g_beatingBoard.load();
  Bytes beat(static_cast<std::size_t>(board->reportLength()), 0);
  beat[0] = 0x02, beat[1] = 0x03, beat[2] = 0x01;
  for (int i = 0; i < kQueuedBeats; ++i) board->sendInput(beat);
  g_receivedAtQuit = board->received().size();
  tessaly::platform::stopExchangesForQuit();
}

TEST(QuitWithQueuedHeartbeats, TheEndGoesOutBeforeAnyQueuedBeatIsAnswered) {
  tessaly::test::TempAppRoot root(6);
  tessaly::setClockForTesting(nullptr);
  tessaly::setSleepForTesting(nullptr);
  tessaly::platform::setPauseForTesting(nullptr);
  tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
  const int savedTotal = g_nTotalConnectNum;
  g_nTotalConnectNum = 1;
  tessaly::platform::VirtualHidBackend* backend = nullptr;
  ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend));
  auto board = std::make_shared<tessaly::sim::IrHidWhiteboardSim>();
  const auto id = tessaly::sim::plugIn(*backend, board);
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  ASSERT_EQ(HID_Scan(0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(601) == 2; }));

  g_beatingBoard = board.get();
  tessaly::setReceivePassObserverForTesting(queueBeatsThenQuit);
  g_holdNextPass = true;
  tessaly::platform::wakePauses();
  // The first thing the board gets after the quit began: its end, or an
  // answer to a queued beat.
  const auto isAnswer = [](const Bytes& b) { return b.size() >= 2 && b[0] == 0x02 && b[1] == 0x03; };
  const auto isEnd = [](const Bytes& b) { return b.size() >= 3 && b[0] == 0x02 && b[1] == 0x04 && b[2] == 0x02; };
  auto firstAfterQuit = [&]() -> Bytes {
    if (g_holdNextPass.load()) return {};
    const auto got = board->received();
    for (std::size_t i = g_receivedAtQuit.load(); i < got.size(); ++i)
      if (isAnswer(got[i]) || isEnd(got[i])) return got[i];
    return {};
  };
  EXPECT_TRUE(waitUntil([&] { return !firstAfterQuit().empty(); }, 5000)) << "the board got nothing after the quit";
  DeviceScan_Stop();
  Threads_Stop();
  EXPECT_TRUE(isEnd(firstAfterQuit())) << "a queued beat was answered before the board's end";
  const auto got = board->received();
  const auto end = std::find_if(got.begin() + static_cast<std::ptrdiff_t>(g_receivedAtQuit.load()), got.end(), isEnd);
  EXPECT_EQ(std::count_if(end, got.end(), isAnswer), 0) << "a queued beat was answered after the board's end";

  tessaly::setReceivePassObserverForTesting(nullptr);
  g_beatingBoard = nullptr;
  EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
  tessaly::platform::allowExchangesAfterQuitForTesting();
  tessaly::sim::unplug(*backend, id, *board);
  QXHID_Close();
  tessaly::platform::installHidBackend(nullptr);
  tessaly::platform::installDesktopInput(nullptr);
  g_nTotalConnectNum = savedTotal;
}

INSTANTIATE_TEST_SUITE_P(EveryStepOfTheIrScans, QuitAtEveryHandshakeStep, ::testing::ValuesIn(everyStep()),
                         [](const ::testing::TestParamInfo<WalkRow>& info) { return nameOf(info.param); });

}  // namespace
