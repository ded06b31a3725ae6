// The quit's stops (the device scan, then every board's receive thread, in
// the quit's order) while a board is being connected: however far the
// connection has gone, they end within a second, a board the stop found not
// yet in driver mode is never switched to it, and a board that was switched
// is switched back. Real threads (the device scan, the HID monitor, the
// board's receive thread) on the real clock and pauses, boards simulated on
// the virtual HID backend and on loopback. The moment is taken on the
// board's side (the request it is receiving, held there until the stop has
// been asked for) or from the registry and the backend. The second is
// widened by the stall the machine imposed on the process meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Com/DeviceGlobals.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"
#include "sim/EmSerialSim.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/LanBoardSim.h"
#include "sim/MultiTouchSim.h"
#include "sim/SimulatedDevice.h"
#include "support/BoardClock.h"
#include "support/CoreApplication.h"
#include "support/EndingThread.h"
#include "support/HidLayer.h"
#include "support/LanDiscoveryScope.h"
#include "support/SettingsSnapshot.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessaly::test::statusOf;
using tessaly::test::waitUntil;

constexpr int kHidComNo = 601;  // HID node 0
constexpr int kQuitBoundMs = 1000;

// A simulated board that calls a hook, once, on the first request the hook
// takes, before the board answers it: the thread that sent it waits there.
template <typename Sim>
class Tripwire : public Sim {
 public:
  using Sim::Sim;
  std::function<bool(const Bytes&)> takes;  // set before the board is plugged in
  std::function<void()> hook;
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override {
    if (takes && !taken_.load() && takes(report) && !taken_.exchange(true)) {
      hook();
      fired_.store(true);
    }
    Sim::onOutputReport(reportId, report);
  }
  // The hook has run (and returned).
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> taken_{false};
  std::atomic<bool> fired_{false};
};

bool flashRead(const Bytes& r, int package) {
  return r.size() >= 3 && r[0] == 0x02 && r[1] == 0xF2 && r[2] == package;
}
bool driverModeRequest(const Bytes& r) { return r.size() >= 3 && r[0] == 0x02 && r[1] == 0x04 && r[2] == 3; }

// The backend with a hook on an open of a registered board's node: the
// scan closes the node before it registers the board, so that open is its
// receive thread's, which the hook holds until it returns, before the open
// or after it.
class OpenTripwireBackend : public tessaly::platform::VirtualHidBackend {
 public:
  // Before the board is plugged in; disarm() once its case is over.
  void arm(std::function<void()> hook, bool afterTheOpen) {
    hook_ = std::move(hook);
    afterTheOpen_ = afterTheOpen;
    armed_.store(true);
  }
  void disarm() { armed_.store(false); }
  int open(tessaly::platform::HidDeviceId id) override {
    const bool take = armed_.load() && g_cPool.GetSeq(kHidComNo) >= 0 && armed_.exchange(false);
    if (take && !afterTheOpen_) hook_();
    const int opened = VirtualHidBackend::open(id);
    if (take && afterTheOpen_) hook_();
    return opened;
  }

 private:
  std::function<void()> hook_;
  bool afterTheOpen_ = false;
  std::atomic<bool> armed_{false};
};

// The quit's device steps on a thread of their own, timed on the service's
// clock.
class Quit {
 public:
  void start() {
    thread_.start([this] {
      const int from = Pub_GetCurrentTimeClick();
      DeviceScan_Stop();
      Threads_Stop();
      tookMs_ = Pub_GetCurrentTimeClick() - from;
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int tookMs() const { return tookMs_; }

 private:
  int tookMs_ = -1;
  // Last, so that its join on the way out comes before tookMs_ goes.
  tessaly::test::EndingThread thread_{"the quit"};
};

// One case: the connection up to its moment and the quit (false: the moment
// never came), what must hold after it, and the board's removal.
struct Play {
  std::function<bool(Quit&)> run;
  std::function<void()> check;
  std::function<void()> cleanUp = [] {};
};

class QuitWhileConnecting : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureCoreApplication();
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::platform::setPauseForTesting(nullptr);
    g_stScanType = tagScanType{0, 0, -1, 0, 1, 0};  // HID only
    g_stPreConInfo = tagPreConInfo{0, -1, 0, WIRE_HID};
    g_stLANParm.enableLan = 0;
    g_nTotalConnectNum = 1;
    g_nPortableRun = 0;
    g_nIsAPNFC = 0;
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    DeviceScan_ClearFamilies();
    HID_RegisterScan();
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
  }

  void TearDown() override {
    DeviceScan_Stop();
    Threads_Stop();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::platform::installDesktopInput(nullptr);
  }

  // One board on node 0 until the case is over.
  template <typename Sim>
  tessaly::platform::HidDeviceId plug(const std::shared_ptr<Sim>& board) {
    const int before = gHID_DeviceCount.load();
    const auto id = tessaly::sim::plugIn(*backend_, board);
    EXPECT_TRUE(waitUntil([before] { return gHID_DeviceCount.load() == before + 1; }));
    return id;
  }
  void unplug(tessaly::platform::HidDeviceId id, tessaly::sim::HidFirmware& board) {
    tessaly::sim::unplug(*backend_, id, board);
    EXPECT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
  }

  // The hook of a board's request: the quit begins, and the sending thread
  // goes on only once the stop it must see has been asked for.
  static std::function<void()> quitAt(Quit& quit, std::function<bool()> stopAsked) {
    return [&quit, stopAsked] {
      quit.start();
      waitUntil(stopAsked, 5000, 1);
    };
  }
  static bool scanStopAsked() { return g_nDeviceScanStatus.load() == 2; }
  static bool boardStopAsked() { return statusOf(kHidComNo) == 1 || g_cPool.GetSeq(kHidComNo) < 0; }

  // Plays one case, from the scan's start to the quit's end: the quit's
  // stops end within a second, widened by the stall the machine imposed.
  void playTimed(const char* name, const Play& play) {
    Quit quit;
    bool reached = false;
    int boundMs = 0;
    {
      tessaly::test::StallWatch watch;
      reached = play.run(quit);
      quit.join();
      boundMs = watch.boundMs(kQuitBoundMs);
    }
    std::printf("%s: the quit's stops took %d ms (bound with the machine's stall: %d ms)\n", name, quit.tookMs(),
                boundMs);
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000)) << "a board outlived the quit";
    if (!reached) {
      ADD_FAILURE() << name << ": the moment was never reached";
    } else {
      play.check();
      EXPECT_GE(quit.tookMs(), 0);
      EXPECT_LT(quit.tookMs(), boundMs) << name;
    }
    play.cleanUp();
  }

  tessaly::test::TempAppRoot root_{6};
  OpenTripwireBackend* backend_ = nullptr;
  // The settings and the LAN discovery the cases change, put back after the
  // fixture's TearDown.
  tessaly::test::SettingsScope settings_;
  tessaly::test::LanDiscoveryScope lanDiscovery_;
};

// The IR whiteboard, its connection stopped at each of its moments: the
// board's driver mode ever set is what the stop found it in.
TEST_F(QuitWhileConnecting, AWhiteboardAtEveryMomentOfItsConnection) {
  using Board = Tripwire<tessaly::sim::IrHidWhiteboardSim>;
  enum class Trigger { Request, Registered, Opened, Running };
  struct Case {
    const char* name;
    Trigger trigger;
    std::function<bool(const Bytes&)> request;  // Trigger::Request: the board's request that starts the quit
    bool onScanThread;                          // ... sent by the scan (else by the receive thread)
    std::vector<int> modes;                     // every work mode the board is set to, in order
  };
  const Case cases[] = {
      {"during the flash reads", Trigger::Request, [](const Bytes& r) { return flashRead(r, 34); }, true, {}},
      {"at the last calibration read", Trigger::Request, [](const Bytes& r) { return flashRead(r, 66); }, true, {}},
      {"between the registration and the thread's open", Trigger::Registered, nullptr, false, {}},
      {"between the thread's open and its driver-mode request", Trigger::Opened, nullptr, false, {}},
      {"at the driver-mode request", Trigger::Request, driverModeRequest, false, {3, 2}},
      {"running in driver mode", Trigger::Running, nullptr, false, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Board> board;
    tessaly::platform::HidDeviceId id = 0;
    std::atomic<bool> threadsOpenHeld{false};
    Play play;
    play.run = [&](Quit& quit) {
      board = std::make_shared<Board>();
      if (c.trigger == Trigger::Request) {
        board->takes = c.request;
        board->hook = quitAt(quit, c.onScanThread ? scanStopAsked : boardStopAsked);
      }
      if (c.trigger == Trigger::Registered || c.trigger == Trigger::Opened) {
        // Held at the receive thread's open: a poll of the registration or
        // of the open could see it only once the thread was well past it.
        backend_->arm(
            [&quit, &threadsOpenHeld] {
              quitAt(quit, boardStopAsked)();
              threadsOpenHeld = true;
            },
            c.trigger == Trigger::Opened);
      }
      id = plug(board);
      EXPECT_EQ(DeviceScan_Start(), 1);
      bool reached = true;
      switch (c.trigger) {
        case Trigger::Request: reached = waitUntil([&] { return board->fired(); }, 10000, 1); break;
        case Trigger::Registered:
        case Trigger::Opened: reached = waitUntil([&] { return threadsOpenHeld.load(); }, 10000, 1); break;
        case Trigger::Running: reached = waitUntil([] { return statusOf(kHidComNo) == 2; }, 10000, 1); break;
      }
      // The triggers at a request or an open started the quit themselves.
      if (reached && c.trigger == Trigger::Running) quit.start();
      return reached;
    };
    play.check = [&] {
      EXPECT_EQ(board->workModes(), c.modes) << "the board was left in mode " << board->workMode();
      EXPECT_FALSE(backend_->isOpen(id)) << "the board was left open";
    };
    play.cleanUp = [&] {
      backend_->disarm();
      unplug(id, *board);
    };
    playTimed(c.name, play);
  }
}

// Moments of other boards: the multi-touch frame during its flash reads (its
// own receive thread and flash layout), and the LAN step searching a module
// on loopback.
TEST_F(QuitWhileConnecting, AMultiTouchFrameDuringItsFlashReads) {
  using Board = Tripwire<tessaly::sim::MultiTouchSim>;
  std::shared_ptr<Board> board;
  tessaly::platform::HidDeviceId id = 0;
  Play play;
  play.run = [&](Quit& quit) {
    board = std::make_shared<Board>();
    board->takes = [](const Bytes& r) { return flashRead(r, 34); };
    board->hook = quitAt(quit, scanStopAsked);
    id = plug(board);
    EXPECT_EQ(DeviceScan_Start(), 1);
    return waitUntil([&] { return board->fired(); }, 10000, 1);
  };
  play.check = [&] {
    EXPECT_TRUE(board->workModes().empty()) << "the frame was left in mode " << board->workModes().back();
    EXPECT_FALSE(backend_->isOpen(id)) << "the frame was left open";
  };
  play.cleanUp = [&] { unplug(id, *board); };
  playTimed("a multi-touch frame during its flash reads", play);
}

TEST_F(QuitWhileConnecting, TheLanStepSearchingAModuleOnLoopback) {
  tessaly::sim::EmSerialSim emBoard;
  tessaly::sim::LanBoardSim lan(emBoard.slavePath());
  tessaly::test::LanDiscoveryScope::askOnLoopback(lan);
  std::memset(&g_stLANParm, 0, sizeof g_stLANParm);
  g_stLANParm.enableLan = 1;
  std::snprintf(g_stLANParm.IP, sizeof g_stLANParm.IP, "127.0.0.1");
  g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};  // the LAN step and the OEM step
  std::size_t configReads = 0;
  Play play;
  play.run = [&](Quit& quit) {
    const std::size_t searches = lan.searches().size();
    configReads = lan.configReads().size();
    EXPECT_EQ(DeviceScan_Start(), 1);
    const bool reached = waitUntil([&] { return lan.searches().size() > searches; }, 10000, 1);
    if (reached) quit.start();
    return reached;
  };
  // The module's answer may have come before the stop; the search goes no
  // further than that.
  play.check = [&] {
    EXPECT_EQ(lan.configReads().size(), configReads) << "the module was asked for its port after the stop";
    EXPECT_FALSE(lan.connected()) << "the module was connected after the stop";
  };
  playTimed("the LAN step searching a module", play);
}

}  // namespace
