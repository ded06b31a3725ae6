// The quit at every step of the handshake and start of the IR boards whose
// scan changes the board's mode itself (the serial line, the USB bulk pipe):
// each command sent, at its first try and at its retry, with the board
// answering it, answering late or never; then between the registration and
// the thread's loop, and running; and at each rate command the running
// board's thread sends, answered, late or never. One oracle, from the rule
// that a board is owed its end from the first command that changed its mode:
//   - when the start reached the board, its last commands are its end;
//   - nothing the board already got is sent again under the quit, and a
//     board whose answer the quit found awaited gets nothing but its end:
//     what the service decided to write before the quit (by its own record,
//     QuitWalk.h's table) is the board's before it, however late it came;
//   - the quit (its stops, the scan's own end) is over within a second of
//     the service's own time, widened by the stall the machine imposed.
// Real threads, clock and pauses; the moment is taken on the board's side:
// its thread, holding the command, starts the quit and goes on only once the
// quit has stopped every exchange.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuitWalk.h"
#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Com/DeviceGlobals.h"
#include "Com/Family/Dongle/DongleBoards.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/Oem/OemScan.h"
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
#include "sim/DongleSim.h"
#include "sim/EmHidSim.h"
#include "sim/EmSerialSim.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/MultiTouchSim.h"
#include "sim/SimulatedBoards.h"
#include "sim/IrSerialSim.h"
#include "sim/LanBoardSim.h"
#include "sim/SerialBoardSim.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/EndingThread.h"
#include "support/HidLayer.h"
#include "support/LanDiscoveryScope.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using namespace tessaly::test::quitwalk;
using tessaly::test::statusOf;
using tessaly::test::waitUntil;

constexpr int kQuitBoundMs = 1000;

using Bus = IrBus;
// RateLmd, RateWdd: the rate commands the running board's thread sends
// once, when the settings show the rate menu.
enum class Step { Stop, GetVer, Detect, Start, Registered, Running, RateLmd, RateWdd };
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
    case Step::RateLmd: return "ResponseRate";
    case Step::RateWdd: return "EquableRate";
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
  if (step == Step::RateLmd || step == Step::RateWdd)
    return c.size() == 4 && c[0] == (step == Step::RateLmd ? 0x18 : 0x19);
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

// The oracle, on the commands one board (one interface of it) took, in
// order: takenBefore of them it had when the quit began; switched when a
// command that changes its mode reached it, end its end command by command;
// mostBegunBefore commands the quit may find begun (a prompt answer may have
// let the next one start before the quit did).
void expectTheQuitsOracle(const std::vector<Bytes>& all, std::size_t takenBefore, bool switched,
                          const std::vector<Bytes>& end, std::size_t mostBegunBefore) {
  std::string listed;
  char hex[4];
  for (std::size_t i = 0; i < all.size(); ++i) {
    listed += i == takenBefore ? "\n  (the quit) " : "\n  ";
    for (std::uint8_t b : all[i]) {
      std::snprintf(hex, sizeof hex, "%02X ", b);
      listed += hex;
    }
  }
  SCOPED_TRACE("what the board took:" + listed);
  if (switched) {
    ASSERT_GE(all.size(), end.size());
    EXPECT_EQ(std::vector<Bytes>(all.end() - static_cast<std::ptrdiff_t>(end.size()), all.end()), end)
        << "the board's mode was changed and its last commands are not its end";
  }
  // The end may have begun to go out before what the board had was counted.
  const std::size_t endAt = switched ? all.size() - end.size() : all.size();
  const auto quitAt = all.begin() + static_cast<std::ptrdiff_t>(std::min(takenBefore, endAt));
  const std::vector<Bytes> before(all.begin(), quitAt);
  const std::vector<Bytes> afterQuit(quitAt, all.begin() + static_cast<std::ptrdiff_t>(endAt));
  for (const Bytes& c : afterQuit)
    EXPECT_TRUE(std::find(before.begin(), before.end(), c) == before.end())
        << "a command the board already had was sent again under the quit";
  // A board whose answer the quit found awaited gets nothing but its end.
  EXPECT_LE(afterQuit.size(), mostBegunBefore) << "the handshake went on under the quit";
}

class QuitAtEveryHandshakeStep : public IrQuitWalk<WalkRow> {
 protected:
  // The row's moment, shared by its hooks and the test body.
  std::atomic<int> tries_{0};
  std::atomic<bool> fired_{false};
};

// The sizes of what a board took, in the record's unit.
std::vector<std::size_t> sizesOf(const std::vector<Bytes>& all, Unit unit, std::size_t tag = 0) {
  std::vector<std::size_t> sizes;
  for (const Bytes& e : all) sizes.push_back(unit == Unit::Writes ? 1 : e.size() - tag);
  return sizes;
}

TEST_P(QuitAtEveryHandshakeStep, TheBoardEndsOnItsEndWheneverItsModeChangedAndNothingIsSentAgain) {
  const WalkRow row = GetParam();
  // The rate menu shown, with rates of its own: the running board is sent them.
  const bool rates = row.step == Step::RateLmd || row.step == Step::RateWdd;
  if (rates) g_stIRParmSet = tagIRParmSet{1, 40, 60};
  ASSERT_TRUE(plug(row.bus)) << "the board was not plugged in";
  const bool atCommand = row.step != Step::Registered && row.step != Step::Running;

  // The moment: the row's command at its try; the board's thread holds it
  // (before its answer, or after it) until the quit has stopped every
  // exchange. A retried command's first try goes unanswered.
  const Bus bus = row.bus;
  // The quit's first step is taken on the board's thread itself, at once:
  // an exchange whose wait is short (a rate's 25 ms) finds it begun
  // however late a busy machine starts the quit's own thread.
  auto quitHere = [this] {
    fired_ = true;
    tessaly::platform::stopExchangesForQuit();
    beginQuit();
    waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
  };
  CommandHook hook;
  hook.before = [this, row, atCommand, quitHere](const Bytes& c) {
    if (!atCommand || fired_ || !isStep(row.bus, row.step, c)) return true;
    const int attempt = ++tries_;
    if (attempt < row.attempt) return false;
    if (row.answer == Answer::Prompt) return true;
    quitHere();
    return row.answer == Answer::Late;
  };
  hook.after = [this, row, atCommand, quitHere](const Bytes& c) {
    if (!atCommand || row.answer != Answer::Prompt || fired_ || !isStep(row.bus, row.step, c) || tries_ < row.attempt)
      return;
    quitHere();
  };
  setHook(hook);

  tessaly::test::StallWatch watch;
  markTheRecord();
  const int comNo = comNoOf(row.bus);
  std::function<bool()> came = [this] { return fired_.load(); };
  if (row.step == Step::Registered) came = [comNo] { return g_cPool.GetSeq(comNo) >= 0; };
  if (row.step == Step::Running) came = [comNo] { return statusOf(comNo) == 2; };
  // Each pass counts the row's tries afresh: a retry is the service's second
  // try within one scan.
  ASSERT_TRUE(scanUntil(came, comNo, [this, bus] {
    tries_ = 0;
    scan(bus);
  })) << "the moment never came";
  if (!atCommand) beginQuit();
  EXPECT_LT(awaitTheQuit(), watch.boundMs(kQuitBoundMs)) << "the quit came late";
  if (serial_) {
    ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));
  }

  // The oracle, on what the service's record says it decided before the
  // quit: nothing else but the board's end comes after.
  const std::vector<Bytes> all = commands();
  const bool switched = std::any_of(all.begin(), all.end(), [bus](const Bytes& c) { return isStart(bus, c); });
  const std::size_t takenBefore = decidedBeforeTheQuit(sizesOf(all, Unit::Bytes), recorded(Unit::Bytes));
  expectTheQuitsOracle(all, takenBefore, switched, endOf(row.bus), 0);
  // The walk's own check: the start the rows after it reach was sent.
  if (row.step == Step::Start || !atCommand || rates) {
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
    for (Step step : {Step::RateLmd, Step::RateWdd})
      for (Answer answer : {Answer::Prompt, Answer::Late, Answer::Never}) rows.push_back({bus, step, 1, answer});
  }
  return rows;
}

// The HID families, walked the same way. Their scan asks (a handshake, flash
// reads) and their receive thread changes the mode (the work mode requests,
// each awaited for its echo); each request is written once, and a scan that
// failed is tried again only by the device scan's next pass, which the quit
// stops. The walk holds each kind of request a calm connection of the family
// sends (the first of its kind, the work mode requests by mode), answered,
// late or never; then between the registration and the loop, and running.

Bytes padded(Bytes b, std::size_t n) {
  b.resize(n, 0);
  return b;
}
Bytes noDriver(std::size_t n) { return padded({0x02, 0x04, 0x02}, n); }
const Bytes kOemEnd = padded({0xFE, 0xA2, 0x00}, 64);

constexpr int kHidComNo = 601;  // HID node 0

// A request's kind: its first two bytes, a work mode request's mode with them.
bool isWorkModeRequest(const Bytes& r) {
  return r.size() >= 3 && ((r[0] == 0x02 && r[1] == 0x04) || (r[0] == 0xFE && r[1] == 0xA2));
}
Bytes kindOf(const Bytes& r) { return Bytes(r.begin(), r.begin() + std::min<std::ptrdiff_t>(isWorkModeRequest(r) ? 3 : 2, static_cast<std::ptrdiff_t>(r.size()))); }
// A request that changes the board's mode: a work mode request, whichever
// (a board may be in any mode when it is asked for no-driver mode).
bool changesMode(const Bytes& r) { return isWorkModeRequest(r); }

// Where the walk holds a HID board: the first request of a kind on one
// interface, and how the board answers it.
// Shared by the boards that hold it (each runs a copy it took) and the test.
struct HidHold {
  std::size_t interface = 0;
  Bytes kind;
  Answer answer = Answer::Prompt;
  std::atomic<bool> fired{false};
  std::function<void()> quitHere;  // run through the moment's hooks
  // What each interface had taken when the quit began.
  std::vector<std::size_t> takenBefore() const {
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
  }
  void setTakenBefore(std::vector<std::size_t> counts) {
    std::lock_guard<std::mutex> lock(mutex);
    taken = std::move(counts);
  }
  mutable std::mutex mutex;
  std::vector<std::size_t> taken;
};

// A family's simulated firmware, the walk's hook on each report it takes;
// the firmware's answers go through it, dropped while it is silent.
class HeldHidBoard : public tessaly::sim::HidFirmware {
 public:
  HeldHidBoard(std::shared_ptr<tessaly::sim::HidFirmware> inner, std::size_t interface)
      : inner_(std::move(inner)), interface_(interface) {
    inner_->plug([this](const Bytes& r) { return silent_.load() || sendInput(r); });
  }
  ~HeldHidBoard() override { inner_->unplug(); }
  tessaly::platform::HidDeviceInfo info() const override { return inner_->info(); }
  void setHold(std::shared_ptr<HidHold> hold) {
    std::lock_guard<std::mutex> lock(holdMutex_);
    hold_ = std::move(hold);
  }
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override {
    std::shared_ptr<HidHold> h;
    {
      std::lock_guard<std::mutex> lock(holdMutex_);
      h = hold_;
    }
    if (h == nullptr || h->fired || h->interface != interface_ || kindOf(report) != h->kind) {
      inner_->onOutputReport(reportId, report);
      return;
    }
    switch (h->answer) {
      case Answer::Prompt:
        inner_->onOutputReport(reportId, report);
        h->quitHere();
        break;
      case Answer::Late:
        h->quitHere();
        inner_->onOutputReport(reportId, report);
        break;
      case Answer::Never:
        h->quitHere();
        silently(reportId, report);
        break;
    }
  }
 private:
  void silently(std::uint8_t reportId, const Bytes& report) {
    silent_ = true;
    inner_->onOutputReport(reportId, report);
    silent_ = false;
  }
  std::shared_ptr<tessaly::sim::HidFirmware> inner_;
  std::size_t interface_;
  std::atomic<bool> silent_{false};
  std::mutex holdMutex_;
  std::shared_ptr<HidHold> hold_;
};

// One HID family's board: its firmware on each interface and its end there.
struct HidFamilyRow {
  const char* name;
  std::vector<Bytes> ends;                     // one per interface
  int boardType = 0;                           // a board made here (0: the simulated board named)
  std::uint8_t hardware = 35;                  // an EM pen board's hardware type
  std::uint32_t firmwareDate = 0;              // a multi-touch frame's (0: an EM pen board)
};
void PrintTo(const HidFamilyRow& row, std::ostream* os) { *os << row.name; }

std::vector<std::shared_ptr<tessaly::sim::HidFirmware>> firmwaresOf(const HidFamilyRow& row) {
  if (row.boardType == BOARD_NEW_EMIR)
    return {std::make_shared<tessaly::sim::EmHidSim>(BOARD_NEW_EMIR, row.hardware),
            std::make_shared<tessaly::sim::EmHidSim>(BOARD_NEW_EMIR_EM, row.hardware)};
  if (row.firmwareDate != 0) return {std::make_shared<tessaly::sim::MultiTouchSim>(row.boardType, row.firmwareDate)};
  if (row.boardType != 0) return {std::make_shared<tessaly::sim::EmHidSim>(row.boardType, row.hardware)};
  return {tessaly::sim::SimulatedBoardNamed(row.name).make()};
}
bool scansAsOem(const HidFamilyRow& row) { return row.boardType == 0 && tessaly::sim::SimulatedBoardNamed(row.name).family != nullptr; }

class QuitAtEveryHidHandshakeStep : public QuitWalk<HidFamilyRow> {
 protected:
  void SetUp() override {
    QuitWalk::SetUp();
    g_com_nEMIRHIDBurnDoubleMod = 0;
  }
  void TearDown() override {
    unplugAll();
    QuitWalk::TearDown();
  }

  // The row's boards plugged in, the layer open; false when they were not
  // all seen.
  bool plugAll(const HidFamilyRow& row) {
    tessaly::test::openVirtualHidLayer(backend_);
    open_ = true;
    scanned_ = false;
    quitStepsDone_ = false;
    std::size_t interface = 0;
    for (auto& firmware : firmwaresOf(row)) {
      boards_.push_back(std::make_shared<HeldHidBoard>(firmware, interface++));
      ids_.push_back(tessaly::sim::plugIn(*backend_, boards_.back()));
      const int n = static_cast<int>(boards_.size());
      if (!waitUntil([n] { return gHID_DeviceCount.load() == n; })) return false;
    }
    return true;
  }
  void unplugAll() {
    endTheRow();
    if (!open_) return;
    waitUntil([] { return g_com_nIRConnStatus.load() == 0 && g_com_nEMConnStatus.load() == 0; }, 5000);
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      boards_[i]->setHold(nullptr);
      tessaly::sim::unplug(*backend_, ids_[i], *boards_[i]);
    }
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    boards_.clear();
    ids_.clear();
    open_ = false;
  }
  void scan(const HidFamilyRow& row) {
    const bool oem = scansAsOem(row);
    scan_.start([oem, this] {
      if (oem)
        OEM_Scan(0);
      else
        HID_Scan(0);
      scanEnded();
    });
  }
  // What each interface took so far.
  std::vector<std::vector<Bytes>> received() const {
    std::vector<std::vector<Bytes>> all;
    for (const auto& board : boards_) all.push_back(board->outputsReceived());
    return all;
  }
  static bool running() { return statusOf(kHidComNo) == 2; }

  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  bool open_ = false;
  std::vector<std::shared_ptr<HeldHidBoard>> boards_;
  std::vector<tessaly::platform::HidDeviceId> ids_;
};

// The fewest moments each family's walk holds: three answers to each kind of
// request its calm connection sends (interface by interface), and the two
// moments of a board registered and running. A calm connection that left a
// request out would walk fewer and leave its moments untried.
std::size_t leastMomentsOf(const std::string& family) {
  static const std::map<std::string, std::size_t> least = {
      {"IrHidWhiteboard", 17},
      {"IrMultiTouch8", 14},
      {"Ccd14OfLaterFirmware", 14},
      {"Capacitive15", 14},
      {"TouchBoardFirstGeneration", 14},
      {"TouchBoardStandardGeneration", 14},
      {"OemMultiTouch", 11},
      {"EmHidBoard", 17},
      {"EmIrHidBoard", 14},
      {"NewerEmIrHidBoard", 17},
      // Behind the dongle: the EM probe's identification, the IR board's
      // stop, version, detect and start. The LAN module: its search,
      // configuration read, identification and a heartbeat's answer.
      {"DongleWire", 17},
      {"LanBoard", 14},
  };
  const auto it = least.find(family);
  EXPECT_NE(it, least.end()) << family << " has no fewest moments of its walk";
  return it == least.end() ? 0 : it->second;
}

// Where a walk holds (a HID family's, a wire's): at a kind of request on an
// interface, answered so, or with the board registered or running.
struct Moment {
  enum class At { Request, Registered, Running } at = At::Request;
  std::size_t interface = 0;
  Bytes kind = {};
  Answer answer = Answer::Prompt;
};
std::string nameOf(const Moment& m) {
  if (m.at == Moment::At::Registered) return "Registered";
  if (m.at == Moment::At::Running) return "Running";
  std::string name = "interface " + std::to_string(m.interface) + " request";
  char hex[4];
  for (std::uint8_t b : m.kind) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    name += hex;
  }
  return name + " " + nameOf(m.answer);
}
// The moments of a calm connection that sent calm (interface by interface,
// in order): the first request of each kind, answered, late or never; then
// the board registered and running.
std::vector<Moment> momentsOf(const std::vector<std::vector<Bytes>>& calm, const std::function<Bytes(const Bytes&)>& kindOf) {
  std::vector<Moment> moments;
  for (std::size_t i = 0; i < calm.size(); ++i) {
    std::vector<Bytes> seen;
    for (const Bytes& r : calm[i]) {
      const Bytes kind = kindOf(r);
      if (std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
      seen.push_back(kind);
      for (Answer answer : {Answer::Prompt, Answer::Late, Answer::Never})
        moments.push_back({Moment::At::Request, i, kind, answer});
    }
  }
  moments.push_back({Moment::At::Registered});
  moments.push_back({Moment::At::Running});
  return moments;
}

TEST_P(QuitAtEveryHidHandshakeStep, TheBoardEndsOnItsEndWheneverItsModeChangedAndNothingIsSentAgain) {
  const HidFamilyRow& row = GetParam();
  // A calm connection: the kinds of request it sends, interface by
  // interface, in order.
  std::vector<Moment> moments;
  {
    ASSERT_TRUE(plugAll(row)) << "the board was not plugged in";
    scan(row);
    ASSERT_TRUE(waitUntil([] { return running(); }, 10000)) << "the board did not connect";
    if (row.ends.size() == 2) {
      ASSERT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 2; }));
    }
    const auto calm = received();
    moments = momentsOf(calm, kindOf);
    ASSERT_TRUE(std::any_of(calm.front().begin(), calm.front().end(), changesMode))
        << "the walk's own check: a calm connection changes the board's mode";
    beginQuit();
    unplugAll();
  }
  ASSERT_GE(moments.size(), leastMomentsOf(row.name))
      << "a calm connection sent fewer kinds of request than the family's handshake and start have";

  for (const Moment& moment : moments) {
    SCOPED_TRACE(nameOf(moment));
    hooks_ = std::make_shared<RowHooks>();
    ASSERT_TRUE(plugAll(row)) << "the board was not plugged in";
    const auto hold = std::make_shared<HidHold>();
    hold->interface = moment.interface;
    hold->kind = moment.kind;
    hold->answer = moment.answer;
    hold->setTakenBefore(std::vector<std::size_t>(boards_.size(), 0));
    // The board running the hook holds the hold; the fixture's boards and
    // quit outlive the hook (the moment's hooks close before they go).
    HidHold* const held = hold.get();
    hold->quitHere = [this, held, hooks = hooks_] {
      hooks->run([this, held] {
        held->fired = true;
        std::vector<std::size_t> taken;
        for (const auto& board : boards_) taken.push_back(board->outputsReceived().size());
        held->setTakenBefore(std::move(taken));
        beginQuit();
        waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
      });
    };
    const bool atRequest = moment.at == Moment::At::Request;
    if (atRequest) boards_[moment.interface]->setHold(hold);

    tessaly::test::StallWatch watch;
    markTheRecord();
    scan(row);
    bool reached = false;
    if (moment.at == Moment::At::Registered) {
      reached = waitUntil([] { return g_cPool.GetSeq(kHidComNo) >= 0; }, 10000, 1);
    } else if (moment.at == Moment::At::Running) {
      // Both sides of a two-interface board running.
      const int sides = static_cast<int>(boards_.size());
      reached = waitUntil([sides] { return running() && (sides == 1 || g_com_nNewEMIRSum.load() == 2); }, 10000, 1);
    } else {
      reached = waitUntil([&] { return hold->fired.load(); }, 10000, 1);
    }
    ASSERT_TRUE(reached) << "the moment never came";
    if (!atRequest) {
      // What each board had when the quit stopped the exchanges: a thread
      // running free may have had its next request begun by then.
      beginQuit();
      waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
      std::vector<std::size_t> taken;
      for (const auto& board : boards_) taken.push_back(board->outputsReceived().size());
      hold->setTakenBefore(std::move(taken));
    }
    EXPECT_LT(awaitTheQuit(), watch.boundMs(kQuitBoundMs)) << "the quit came late";
    // Read once the quit is over: the board's thread marks the moment come
    // before it counts what each board had, and counts before it begins the quit.
    const std::vector<std::size_t> takenBefore = hold->takenBefore();

    // The oracle, interface by interface. One board's requests are split by
    // the service's record of what it decided before the quit; the record
    // does not tell two interfaces apart, so for two each one's split is what
    // it had when the quit began, and a thread the walk did not hold (the
    // other interface's, or any once the board is registered) may have had
    // one request decided before the quit yet taken after it.
    const auto all = received();
    std::vector<Bytes> everyRequest;
    for (const auto& side : all) everyRequest.insert(everyRequest.end(), side.begin(), side.end());
    const std::size_t decidedBefore = decidedBeforeTheQuit(sizesOf(everyRequest, Unit::Writes), recorded(Unit::Writes));
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE("interface " + std::to_string(i));
      const bool switched = std::any_of(all[i].begin(), all[i].end(), changesMode);
      const bool prompt = atRequest && moment.answer == Answer::Prompt;
      if (all.size() == 1)
        expectTheQuitsOracle(all[i], decidedBefore, switched, {row.ends[i]}, 0);
      else
        expectTheQuitsOracle(all[i], takenBefore[i], switched, {row.ends[i]},
                             (prompt || !atRequest || i != moment.interface) ? 1 : 0);
    }
    if (!atRequest) {
      EXPECT_TRUE(std::any_of(all.front().begin(), all.front().end(), changesMode) || moment.at == Moment::At::Registered);
    }
    unplugAll();
    if (HasFatalFailure()) return;
  }
  std::printf("%s: %zu moments walked\n", row.name, moments.size());
}

INSTANTIATE_TEST_SUITE_P(
    EveryHidFamily, QuitAtEveryHidHandshakeStep,
    ::testing::Values(HidFamilyRow{"IrHidWhiteboard", {noDriver(32)}},
                      HidFamilyRow{"IrMultiTouch8", {noDriver(64)}},
                      // A CCD frame switches to driver mode (and back) from
                      // its firmware of 15 August 2012 on.
                      HidFamilyRow{"Ccd14OfLaterFirmware", {noDriver(32)}, BOARD_LXCCD_MULTI, 0, 0x20120816},
                      HidFamilyRow{"Capacitive15", {noDriver(64)}},
                      HidFamilyRow{"TouchBoardFirstGeneration", {noDriver(64)}},
                      HidFamilyRow{"TouchBoardStandardGeneration", {noDriver(64)}},
                      HidFamilyRow{"OemMultiTouch", {kOemEnd}},
                      HidFamilyRow{"EmHidBoard", {noDriver(32)}},
                      HidFamilyRow{"EmIrHidBoard", {noDriver(32)}, BOARD_EMIR, 0x29},
                      HidFamilyRow{"NewerEmIrHidBoard", {noDriver(32), noDriver(32)}, BOARD_NEW_EMIR, 0x25}),
    [](const ::testing::TestParamInfo<HidFamilyRow>& info) { return std::string(info.param.name); });

// The quit begins while a command of the serial board's handshake is half
// on the line: its write was decided before the quit, its first bytes went
// out, and the quit began in the pacing between two of them, where a busy
// machine may leave the writing thread unscheduled. Its last bytes reach the
// board after the quit began; the service's record still tells them the
// board's before it, and the board's end follows the whole command.
class QuitAtEveryCommandHalfWritten : public IrQuitWalk<Step> {
 public:
  // Run in every pause of the service's threads: the row's command half
  // taken by the board (at least two of its bytes, not all) starts the quit
  // here, on the writing thread.
  void quitIfHalfWritten() {
    if (fired_) return;
    waitUntil([this] { return serial_->bytesOnTheLine() == 0; }, tessaly::test::kWaitMs, 1);
    std::size_t parsed = 0;
    for (const Bytes& c : commands()) parsed += c.size();
    const Bytes got = serial_->received();
    if (got.size() <= parsed) return;
    const Bytes partial(got.begin() + static_cast<std::ptrdiff_t>(parsed), got.end());
    if (partial.size() < 2 || partial.size() >= command_.size() ||
        !std::equal(partial.begin(), partial.end(), command_.begin()))
      return;
    takenAtQuit_ = partial.size();
    fired_ = true;
    tessaly::platform::stopExchangesForQuit();
    beginQuit();
  }

 protected:
  void TearDown() override {
    tessaly::platform::setPauseForTesting(nullptr);
    IrQuitWalk::TearDown();
  }
  Bytes command_;
  std::atomic<bool> fired_{false};
  std::atomic<std::size_t> takenAtQuit_{0};
};

std::atomic<QuitAtEveryCommandHalfWritten*> g_halfWritten{nullptr};

// The real pause, looked at every millisecond, after the walk's look.
bool pauseThatQuitsWithinTheCommand(int ms, const std::function<bool()>& stopRequested) {
  if (QuitAtEveryCommandHalfWritten* walk = g_halfWritten.load()) walk->quitIfHalfWritten();
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  while (!stopRequested() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return stopRequested();
}

TEST_P(QuitAtEveryCommandHalfWritten, TheWholeCommandCountsAsTheBoardsBeforeTheQuitAndItsEndFollows) {
  const Step step = GetParam();
  command_ = step == Step::Start ? Bytes{0xFF, 0x16, 0x00, 0x00} : Bytes{0xFF, 0x17, 0x00, 0x00};
  ASSERT_TRUE(plug(Bus::Serial)) << "the board was not plugged in";
  tessaly::test::StallWatch watch;
  markTheRecord();
  g_halfWritten = this;
  tessaly::platform::setPauseForTesting(pauseThatQuitsWithinTheCommand);
  const int comNo = comNoOf(Bus::Serial);
  const bool came = scanUntil([this] { return fired_.load(); }, comNo, [this] { scan(Bus::Serial); });
  g_halfWritten = nullptr;
  ASSERT_TRUE(came) << "the moment never came";
  EXPECT_LT(awaitTheQuit(), watch.boundMs(kQuitBoundMs)) << "the quit came late";
  ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));

  const std::vector<Bytes> all = commands();
  const std::size_t takenBefore = decidedBeforeTheQuit(sizesOf(all, Unit::Bytes), recorded(Unit::Bytes));
  const bool switched = std::any_of(all.begin(), all.end(), [](const Bytes& c) { return isStart(Bus::Serial, c); });
  expectTheQuitsOracle(all, takenBefore, switched, endOf(Bus::Serial), 0);
  // The walk's own checks: the board had part of the command when the quit
  // began, and got all of it, as the board's before the quit.
  EXPECT_LT(takenAtQuit_.load(), command_.size());
  ASSERT_GE(takenBefore, 1u);
  EXPECT_EQ(all[takenBefore - 1], command_) << "the half-written command was not the last before the quit";
  EXPECT_EQ(switched, step == Step::Start);
}

INSTANTIATE_TEST_SUITE_P(EveryLongCommandOfTheSerialHandshake, QuitAtEveryCommandHalfWritten,
                         ::testing::Values(Step::GetVer, Step::Start),
                         [](const ::testing::TestParamInfo<Step>& info) { return std::string(nameOf(info.param)); });

// The boards whose wire runs through a simulator of its own, walked the same
// way: the IR board behind the RF dongle (the dongle relays its node's
// frames, the EM probe's and the IR handshake's) and the EM board behind
// the LAN module (its search and
// configuration datagrams, the identification on its connection, the
// running board's heartbeat answers). The walk holds each kind of thing a
// calm connection of the wire sends where the simulator takes it in, the
// first of its kind, answered, late or never; then between the registration
// and the loop, and running.
enum class Wire { Dongle, Lan };
struct WireRow {
  const char* name;
  Wire wire;
};
void PrintTo(const WireRow& row, std::ostream* os) { *os << row.name; }

// The IR board's start and its end behind the dongle, its frames as the
// board's node hears them: the running board's end goes to every node (FFh),
// the scan's to the board's own.
constexpr int kDongleNode = 3;
const Bytes kDongleStart = {0x7E, 0x07, kDongleNode, 0x7B, 0xFF, 0x16, 0x00, 0x00, 0xCE};
const Bytes kDongleEnd = {0x7E, 0x04, kDongleNode, 0x7B, 0x15, 0xCE};
Bytes asTheNodeHearsIt(Bytes frame) {
  if (frame.size() > 2 && frame[2] == 0xFF) frame[2] = kDongleNode;
  return frame;
}

// What the wire's simulator took in, one entry per frame, datagram or read
// of the connection; the module's entries carry their socket first.
Bytes tagged(tessaly::sim::LanBoardSim::Socket socket, const Bytes& b) {
  Bytes t{static_cast<std::uint8_t>(socket)};
  t.insert(t.end(), b.begin(), b.end());
  return t;
}
// A kind: a dongle frame's code and command (with its second byte after
// FFh); a module's socket and the first two bytes of a datagram, or on the
// connection the frame's code and command.
Bytes wireKindOf(Wire wire, const Bytes& e) {
  if (wire == Wire::Dongle) {
    if (e.size() < 6) return e;
    Bytes kind = {e[3], e[4]};
    if (e[4] == 0xFF && e.size() > 6) kind.push_back(e[5]);
    return kind;
  }
  if (e.empty()) return e;
  if (e[0] == static_cast<std::uint8_t>(tessaly::sim::LanBoardSim::Socket::Tcp))
    return e.size() >= 6 ? Bytes{e[0], e[4], e[5]} : e;
  return Bytes(e.begin(), e.begin() + std::min<std::ptrdiff_t>(3, static_cast<std::ptrdiff_t>(e.size())));
}

// Where the walk holds a wire: the first entry of a kind, and how the
// simulator answers it. Shared by the simulator's hook (which holds a copy
// of its pointer) and the test.
struct WireHold {
  Bytes kind;
  Answer answer = Answer::Prompt;
  std::atomic<bool> fired{false};
  std::function<void()> quitHere;  // run through the moment's hooks
};

class QuitAtEveryWireStep : public QuitWalk<WireRow> {
 protected:
  void TearDown() override {
    unplug();
    QuitWalk::TearDown();
  }

  bool plug(Wire wire) {
    scanned_ = false;
    quitStepsDone_ = false;
    if (wire == Wire::Dongle) {
      irBehind_ = std::make_shared<tessaly::sim::IrSerialSim>();
      irBehind_->setNode(kDongleNode);
      dongle_ = std::make_shared<tessaly::sim::DongleSim>(tessaly::sim::DongleSim::Generation::New);
      return irBehind_->ok() && dongle_->ok() && dongle_->relayTo(*irBehind_);
    }
    lanScope_ = std::make_unique<tessaly::test::LanDiscoveryScope>();
    emBehind_ = std::make_shared<tessaly::sim::EmSerialSim>();
    // The running board's heartbeats, each answered by the service.
    emBehind_->setHeartbeat(true, 100);
    lan_ = std::make_shared<tessaly::sim::LanBoardSim>(emBehind_->slavePath());
    tessaly::test::LanDiscoveryScope::askOnLoopback(*lan_);
    std::memset(&g_stLANParm, 0, sizeof g_stLANParm);
    g_stLANParm.enableLan = 1;
    std::snprintf(g_stLANParm.IP, sizeof g_stLANParm.IP, "127.0.0.1");
    return emBehind_->ok();
  }
  void unplug() {
    endTheRow();
    if (dongle_) {
      dongle_->setFrameHook({});
      dongle_.reset();  // before the board it relays to
      irBehind_.reset();
    }
    if (lan_) {
      lan_->setTakeHook({});
      lan_.reset();
      emBehind_.reset();
      lanScope_.reset();
    }
  }
  void scan(Wire wire) {
    const std::string path = wire == Wire::Dongle ? dongle_->slavePath() : std::string();
    scan_.start([wire, path, this] {
      if (wire == Wire::Dongle)
        Dongle_HandShake(0, path.c_str(), 0, kDongleNode);
      else
        LANDEV_Scan();
      scanEnded();
    });
  }
  // Behind the dongle: its port index (0) + 1.
  static int comNoOf(Wire wire) { return wire == Wire::Dongle ? 1 : LAN_COMNO; }
  // Everything the wire's simulator took in so far, in order.
  std::vector<Bytes> taken() const {
    if (dongle_) {
      std::vector<Bytes> all;
      for (const Bytes& frame : dongle_->received()) all.push_back(asTheNodeHearsIt(frame));
      return all;
    }
    std::vector<Bytes> all;
    for (const auto& t : lan_->taken()) all.push_back(tagged(t.socket, t.bytes));
    return all;
  }
  // The hold's hook on the wire's simulator, run through the moment's hooks.
  void setHold(Wire wire, const std::shared_ptr<WireHold>& hold) {
    const std::shared_ptr<RowHooks> hooks = hooks_;
    // Whether e is the held entry, and what the simulator does with it.
    auto held = [wire, hold](const Bytes& e) { return !hold->fired && wireKindOf(wire, e) == hold->kind; };
    auto before = [hooks, hold, held](const Bytes& e) {
      bool answers = true;
      hooks->run([&] {
        if (!held(e) || hold->answer == Answer::Prompt) return;
        hold->quitHere();
        answers = hold->answer == Answer::Late;
      });
      return answers;
    };
    auto after = [hooks, hold, held](const Bytes& e) {
      hooks->run([&] {
        if (held(e) && hold->answer == Answer::Prompt) hold->quitHere();
      });
    };
    if (wire == Wire::Dongle) {
      dongle_->setFrameHook({before, after});
      return;
    }
    using Socket = tessaly::sim::LanBoardSim::Socket;
    lan_->setTakeHook({[before](Socket s, const Bytes& b) { return before(tagged(s, b)); },
                       [after](Socket s, const Bytes& b) { after(tagged(s, b)); }});
  }

  std::shared_ptr<tessaly::sim::IrSerialSim> irBehind_;
  std::shared_ptr<tessaly::sim::DongleSim> dongle_;
  std::shared_ptr<tessaly::sim::EmSerialSim> emBehind_;
  std::shared_ptr<tessaly::sim::LanBoardSim> lan_;
  std::unique_ptr<tessaly::test::LanDiscoveryScope> lanScope_;
};

TEST_P(QuitAtEveryWireStep, TheBoardEndsOnItsEndWheneverItsModeChangedAndNothingIsSentAgain) {
  const WireRow row = GetParam();
  const Wire wire = row.wire;
  const int comNo = comNoOf(wire);
  // What changes the board's mode, and its end.
  const auto switches = [wire](const Bytes& e) { return wire == Wire::Dongle && e == kDongleStart; };
  const std::vector<Bytes> end = wire == Wire::Dongle ? std::vector<Bytes>{kDongleEnd, kDongleEnd} : std::vector<Bytes>{};
  // A calm connection: the kinds it sends, in order, once the board has run
  // a while (the heartbeats' answers).
  std::vector<Moment> moments;
  {
    ASSERT_TRUE(plug(wire)) << "the wire was not set up";
    scan(wire);
    ASSERT_TRUE(waitUntil([comNo] { return statusOf(comNo) == 2; }, 10000)) << "the board did not connect";
    const std::size_t kinds = leastMomentsOf(row.name) / 3;
    waitUntil([&] {
      std::vector<Bytes> seen;
      for (const Bytes& e : taken())
        if (std::find(seen.begin(), seen.end(), wireKindOf(wire, e)) == seen.end()) seen.push_back(wireKindOf(wire, e));
      return seen.size() >= kinds;
    });
    moments = momentsOf({taken()}, [wire](const Bytes& e) { return wireKindOf(wire, e); });
    if (wire == Wire::Dongle) {
      const auto calm = taken();
      ASSERT_TRUE(std::any_of(calm.begin(), calm.end(), switches))
          << "the walk's own check: a calm connection changes the board's mode";
    }
    beginQuit();
    unplug();
  }
  ASSERT_GE(moments.size(), leastMomentsOf(row.name))
      << "a calm connection sent fewer kinds than the wire's handshake and start have";

  for (const Moment& moment : moments) {
    SCOPED_TRACE(nameOf(moment));
    hooks_ = std::make_shared<RowHooks>();
    ASSERT_TRUE(plug(wire)) << "the wire was not set up";
    const auto hold = std::make_shared<WireHold>();
    hold->kind = moment.kind;
    hold->answer = moment.answer;
    // The simulator running the hook holds the hold; the fixture's
    // simulators and quit outlive the hook (the moment's hooks close before
    // they go).
    WireHold* const held = hold.get();
    // The quit's first step is taken on the simulator's thread itself, at
    // once, as the IR walk's: a wait of the service that ends soon finds it
    // begun however late a busy machine starts the quit's own thread.
    hold->quitHere = [this, held] {
      held->fired = true;
      tessaly::platform::stopExchangesForQuit();
      beginQuit();
      waitUntil(quitAsked, tessaly::test::kWaitMs, 1);
    };
    const bool atRequest = moment.at == Moment::At::Request;
    if (atRequest) setHold(wire, hold);

    tessaly::test::StallWatch watch;
    markTheRecord();
    std::function<bool()> came = [hold] { return hold->fired.load(); };
    if (moment.at == Moment::At::Registered) came = [comNo] { return g_cPool.GetSeq(comNo) >= 0; };
    if (moment.at == Moment::At::Running) came = [comNo] { return statusOf(comNo) == 2; };
    ASSERT_TRUE(scanUntil(came, comNo, [this, wire] { scan(wire); })) << "the moment never came";
    if (!atRequest) beginQuit();
    EXPECT_LT(awaitTheQuit(), watch.boundMs(kQuitBoundMs)) << "the quit came late";
    // Everything the service wrote taken in: the dongle's line, its relay and the board behind.
    if (dongle_) {
      ASSERT_TRUE(waitUntil([this] { return !dongle_->holdsRequest(); }));
    }
    ASSERT_TRUE(tessaly::sim::SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs));

    // The oracle, on what the service's record says it decided before the
    // quit (the module's entries carry their socket first).
    const std::vector<Bytes> all = taken();
    const bool switched = std::any_of(all.begin(), all.end(), switches);
    const std::size_t takenBefore =
        decidedBeforeTheQuit(sizesOf(all, Unit::Bytes, wire == Wire::Lan ? 1 : 0), recorded(Unit::Bytes));
    expectTheQuitsOracle(all, takenBefore, switched, end, 0);
    if (wire == Wire::Dongle && moment.at == Moment::At::Running) {
      EXPECT_TRUE(switched) << "the walk's own check: the running board was started";
    }
    unplug();
    if (HasFatalFailure()) return;
  }
  std::printf("%s: %zu moments walked\n", row.name, moments.size());
}

INSTANTIATE_TEST_SUITE_P(EveryWire, QuitAtEveryWireStep,
                         ::testing::Values(WireRow{"DongleWire", Wire::Dongle}, WireRow{"LanBoard", Wire::Lan}),
                         [](const ::testing::TestParamInfo<WireRow>& info) { return std::string(info.param.name); });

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
  tessaly::test::useRealTimeAndRecordedDesktop();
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
