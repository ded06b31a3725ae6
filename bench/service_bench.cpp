// The service's threads at rest and under load, with simulated boards behind
// the virtual HID backend and the XTest desktop backend on a private Xvfb:
//   - idle CPU (share of one core) with no board and with 8 boards sending
//     heartbeats: the HID monitor, the scan thread, the local TCP service,
//     the desktop-input queue and the boards' receive threads all run; the
//     wake-ups of each named thread are printed beside the figure, and with
//     boards, the CPU time of one of the service's wakes against that of a
//     bare thread woken as often (by a peer's write, as the boards wake the
//     service, and by a timerfd); and with
//     no board and the LAN search on (as it is by default), aimed at a
//     loopback port where no module answers;
//   - resident memory of this process (the service's threads and Xlib, no Qt
//     GUI: the running service adds its widgets on top);
//   - report to X event latency against a bare XTest client on the same
//     server in the same run;
//   - one board's report rate through its receive thread and the pipeline,
//     with the receive thread's wake-ups and CPU time per report: an IR
//     whiteboard on HID, and an IR board on USB bulk (the virtual USB
//     backend; the Linux backend's event thread adds its own wake per
//     transfer, which no simulated board shows).
//
// CPUs: run it under taskset to choose them (taskset -c 5 build/bench/service_bench
// puts the process and the Xvfb it starts on CPU 5; the latency's label names
// both sets). A wake of a thread on an idle CPU costs far more than one on the
// waker's CPU on some machines (see handover_bench), so the latency depends on
// where the threads land; the board and bare samples alternate, so both meet
// the same placement and load.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/DesktopInput.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/QXUsb.h"
#include "Platform/VirtualUsb.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/PipelineTestSupport.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "sim/UsbIrBoardSim.h"
#include "support/ThreadWakes.h"
#include "support/TempAppRoot.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include "ThreadWakes.h"
#include "XMotion.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::sim::IrHidWhiteboardSim;
using bench::BareClient;
using bench::MotionObserver;
using bench::microseconds;
using bench::percentile;

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time of this process's threads whose name starts with "sim-": the
// simulated boards, which are not part of the service's cost.
double simulatorCpuSeconds() {
  double total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind("sim-", 0) != 0) continue;
    std::ifstream schedstat(task + "/schedstat");  // first field: ns on a CPU
    unsigned long long ns = 0;
    if (schedstat >> ns) total += static_cast<double>(ns) / 1e9;
  }
  closedir(tasks);
  return total;
}

double loadAverage() {
  std::ifstream f("/proc/loadavg");
  double load = 0;
  f >> load;
  return load;
}

// The idle window of a repetition.
constexpr int kIdleSeconds = 10;

// What a thread that does nothing but wake costs: asleep in poll() on one
// descriptor, as the service's threads sleep on theirs, and woken perSecond
// times a second for `seconds`, either by a timerfd or, as the boards wake
// the service's threads, by a peer thread's write to an eventfd (the peer,
// like a simulated board, is not counted). Its CPU time and its wakes, from
// the thread's own clock and switch count.
enum class Waker { Timer, Peer };
bench::ThreadUse bareWakes(double perSecond, int seconds, Waker waker) {
  bench::ThreadUse use;
  const auto period = std::chrono::nanoseconds(static_cast<long>(1e9 / std::max(perSecond, 0.1)));
  const int fd = waker == Waker::Timer ? timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC) : eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return use;
  std::atomic<bool> done{false};
  std::thread peer;
  if (waker == Waker::Peer) {
    peer = std::thread([&] {
      pthread_setname_np(pthread_self(), "sim-peer");
      for (auto next = Clock::now() + period; !done.load(); next += period) {
        std::this_thread::sleep_until(next);
        const std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
      }
    });
  }
  std::thread bare([&] {
    pthread_setname_np(pthread_self(), "bare-waker");
    timespec cpu0{}, cpu1{};
    rusage r0{}, r1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    getrusage(RUSAGE_THREAD, &r0);
    if (waker == Waker::Timer) {
      const long ns = static_cast<long>(period.count());
      itimerspec every{};
      every.it_interval = {ns / 1000000000L, ns % 1000000000L};
      every.it_value = every.it_interval;
      timerfd_settime(fd, 0, &every, nullptr);
    }
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) == 1) {
        std::uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
      }
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    getrusage(RUSAGE_THREAD, &r1);
    use.cpuSeconds = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    use.wakes = static_cast<double>(r1.ru_nvcsw - r0.ru_nvcsw);
    use.threads = 1;
  });
  bare.join();
  done.store(true);
  if (peer.joinable()) peer.join();
  close(fd);
  return use;
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

template <class Pred>
bool waitFor(Pred pred, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Voluntary plus involuntary context switches of one of this process's threads.
long contextSwitches(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  long switches = 0;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      switches += std::stol(line.substr(line.find(':') + 1));
  }
  return switches;
}

constexpr int kFirstComNo = 601;  // HID node 0

// The service's threads on a private X server with simulated boards.
class Service {
 public:
  Service() : root_(0) {
    tessaly::setClockForTesting(nullptr);  // real time: the settings set a test clock
    g_nTotalConnectNum = 8;
    g_stScanType = tagScanType{0, 0, -1, 0, 1, 0};  // HID only
    g_stPreConInfo = tagPreConInfo{0, 0, 0, -1};
    g_stLANParm.enableLan = 0;
    g_nPortableRun = 0;
    g_nIsAPNFC = 0;
    if (!xvfb_.ok()) {
      std::fprintf(stderr, "service_bench: no Xvfb: %s\n", xvfb_.error().c_str());
      return;
    }
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(xvfb_.display(), 400));
    auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
    backend_ = backend.get();
    tessaly::platform::installHidBackend(std::move(backend));
    const std::set<std::string> before = tessaly::test::threadIds();
    QXHID_Open();
    waitFor([] { return gHID_ManagerRef.load() != nullptr; }, 3000);
    // The thread QXHID_Open started is the HID monitor.
    for (const std::string& tid : tessaly::test::threadsSince(before)) monitorTid_ = tid;
    DeviceScan_ClearFamilies();
    HID_RegisterScan();
    // The LAN search stays on loopback, on a port where nothing answers; it
    // runs while a benchmark turns LAN on.
    std::snprintf(g_szLanDiscoveryAddr, sizeof g_szLanDiscoveryAddr, "127.0.0.1");
    std::snprintf(g_stLANParm.IP, sizeof g_stLANParm.IP, "127.0.0.1");
    g_nLanSearchPort = 9;
    g_nLanConfigPort = 9;
    g_nLanSearchLocalPort = 0;
    g_nLanConfigLocalPort = 0;
    DeviceScanFamilies lan;
    lan.LANDEV_Scan = LANDEV_Scan;
    DeviceScan_RegisterFamilies(lan);
    StartSocketThreadOnPort(0);
    DeviceScan_Start();
    ok_ = true;
  }
  ~Service() {
    DeviceScan_Stop();
    unplugAll();
    EndSocketThread();
    QXHID_Close();
    tessaly::platform::shutdownDesktopInput();
  }
  bool ok() const { return ok_; }
  const tessaly::test::Xvfb& xvfb() const { return xvfb_; }
  // The HID monitor thread's id, "" when it was not told apart.
  const std::string& monitorTid() const { return monitorTid_; }

  // Plugs boards in until n are connected and their receive threads run:
  // the scan registers a board before its thread has switched it to driver
  // mode, and touches sent meanwhile drown the mode's reply, so that the
  // thread never gets through its start.
  bool connectBoards(int n, int heartbeatMs) {
    while (static_cast<int>(boards_.size()) < n) {
      auto board = std::make_shared<IrHidWhiteboardSim>();
      board->setHeartbeat(heartbeatMs > 0, heartbeatMs > 0 ? heartbeatMs : 1000);
      ids_.push_back(tessaly::sim::plugIn(*backend_, board));
      boards_.push_back(board);
    }
    return waitFor([n] { return g_cPool.m_nTotalNum.load() >= n; }, 60000) && waitFor([] {
             for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
               if (g_cPool.m_nSlotState[seq].load() == 1 &&
                   __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE) != 2)
                 return false;
             return true;
           }, 60000);
  }
  void unplugAll() {
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      boards_[i]->setHeartbeat(false);
      tessaly::sim::unplug(*backend_, ids_[i], *boards_[i]);
    }
    boards_.clear();
    ids_.clear();
    waitFor([] { return g_cPool.m_nTotalNum.load() == 0; }, 10000);
  }
  IrHidWhiteboardSim& board(int i) { return *boards_[i]; }

 private:
  tessaly::test::TempAppRoot root_;
  pipetest::PipelineSettings settings_;
  tessaly::test::Xvfb xvfb_{"1280x1024x24"};
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::vector<std::shared_ptr<IrHidWhiteboardSim>> boards_;
  std::vector<tessaly::platform::HidDeviceId> ids_;
  std::string monitorTid_;
  bool ok_ = false;
};

Service& service() {
  static Service* const s = new Service;  // ended by main after the run
  return *s;
}

// Idle CPU over a few seconds of wall time.
void BM_IdleCpu(benchmark::State& state) {
  Service& s = service();
  if (!s.ok()) {
    state.SkipWithError("no service");
    return;
  }
  const int boards = static_cast<int>(state.range(0));
  g_stLANParm.enableLan = state.range(1);
  if (boards == 0) {
    s.unplugAll();
  } else if (!s.connectBoards(boards, 1000)) {
    state.SkipWithError("boards did not connect");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle after the connects
  state.counters["load1"] = loadAverage();
  double cpu = 0, simulators = 0, wall = 0;
  std::map<std::string, bench::ThreadUse> rate;
  for (auto _ : state) {
    // The readings of /proc (this program's own work, a few milliseconds)
    // stay outside the process's CPU window.
    const double s0 = simulatorCpuSeconds();
    const auto t0 = bench::threadUseByName("self");
    const auto w0 = Clock::now();
    const double c0 = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    cpu += processCpuSeconds() - c0;
    const double w = std::chrono::duration<double>(Clock::now() - w0).count();
    simulators += simulatorCpuSeconds() - s0;
    wall += w;
    rate = bench::perSecond(t0, bench::threadUseByName("self"), w);
  }
  // The service's threads: not the simulated boards' ("sim-...") nor this
  // program's own (its name: the main thread sleeps through the window).
  double wakes = 0;
  for (auto it = rate.begin(); it != rate.end();) {
    if (it->first.rfind("sim-", 0) == 0) {
      it = rate.erase(it);
      continue;
    }
    wakes += it->second.wakes;
    ++it;
  }
  state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
  state.counters["service_cpu_pct_of_core"] = 100.0 * (cpu - simulators) / wall;
  state.counters["service_wakes_per_s"] = wakes;
  if (boards > 0 && wakes > 0) {
    // The references: a bare thread woken as often, right after, on the same
    // machine (the service runs on meanwhile, as the load around it).
    const double serviceUs = 1e6 * (cpu - simulators) / (wakes * wall);
    state.counters["service_cpu_us_per_wake"] = serviceUs;
    for (const auto& [waker, name] : {std::pair{Waker::Peer, "peer"}, std::pair{Waker::Timer, "timer"}}) {
      const bench::ThreadUse bare = bareWakes(wakes, kIdleSeconds, waker);
      if (bare.wakes <= 0) continue;
      const double bareUs = 1e6 * bare.cpuSeconds / bare.wakes;
      state.counters[std::string("bare_") + name + "_cpu_us_per_wake"] = bareUs;
      state.counters[std::string("bare_") + name + "_wakes_per_s"] = bare.wakes / kIdleSeconds;
      state.counters[std::string("ratio_to_bare_") + name] = serviceUs / bareUs;
    }
  }
  state.counters["rss_MB"] = residentMegabytes();
  state.counters["boards"] = g_cPool.m_nTotalNum.load();
  g_stLANParm.enableLan = 0;
  std::fprintf(stderr, "BM_IdleCpu/%d/%d, the service's threads:\n%s", boards, static_cast<int>(state.range(1)),
               bench::describe(rate).c_str());
}

// The Cpus_allowed_list line of a process ("self" or a pid), or "?".
std::string allowedCpus(const std::string& process) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) {
      const auto from = line.find_first_not_of(" \t", 18);
      return from == std::string::npos ? "?" : line.substr(from);
    }
  }
  return "?";
}

// The XTest backend with a time stamp of the first pointer move after each
// reset (taken when the request has been handed to the X connection) and the
// CPU that posted it: splits a board's latency into the service's share and
// the X server's, at the cost of one clock read per move.
class StampedDesktopInput : public tessaly::platform::DesktopInput {
 public:
  explicit StampedDesktopInput(std::unique_ptr<DesktopInput> inner) : inner_(std::move(inner)) {}
  void reset() {
    movedAt_.store(0);
    moveCpu_.store(-1);
  }
  // steady_clock ticks of the first move since reset(); 0 when none came.
  std::int64_t movedAt() const { return movedAt_.load(); }
  int moveCpu() const { return moveCpu_.load(); }

  int movePointer(int x, int y) override {
    const int result = inner_->movePointer(x, y);
    std::int64_t none = 0;
    if (movedAt_.compare_exchange_strong(none, Clock::now().time_since_epoch().count())) moveCpu_.store(sched_getcpu());
    return result;
  }
  int pressButton(tessaly::platform::MouseButton b, int n) override { return inner_->pressButton(b, n); }
  int releaseButton(tessaly::platform::MouseButton b, int n) override { return inner_->releaseButton(b, n); }
  int scrollWheel(int steps) override { return inner_->scrollWheel(steps); }
  int sendKeyChord(const std::vector<tessaly::platform::KeySym>& keys) override { return inner_->sendKeyChord(keys); }
  int releaseAllPressed() override { return inner_->releaseAllPressed(); }
  bool waitUntilPosted(int timeoutMs) override { return inner_->waitUntilPosted(timeoutMs); }
  void shutdown() override { inner_->shutdown(); }
  void followDesktop(int left, int top, int width, int height) override {
    inner_->followDesktop(left, top, width, height);
  }

 private:
  std::unique_ptr<DesktopInput> inner_;
  std::atomic<std::int64_t> movedAt_{0};
  std::atomic<int> moveCpu_{-1};
};


// From a board's report to the X client's motion event, and the same for a
// bare XTest client on the same server. The two kinds of sample alternate
// (and take turns going first), so that both see the same machine: the same
// load, the same CPUs (run under taskset to choose them; the Xvfb started by
// this program inherits the set, as the label shows), the same X server.
void BM_ReportToXEvent(benchmark::State& state) {
  Service& s = service();
  if (!s.ok() || !s.connectBoards(1, 0)) {
    state.SkipWithError("no board");
    return;
  }
  auto stamping = std::make_unique<StampedDesktopInput>(
      tessaly::platform::createXTestDesktopInput(s.xvfb().display(), 400));
  StampedDesktopInput* stamps = stamping.get();
  tessaly::platform::installDesktopInput(std::move(stamping));
  MotionObserver observer(s.xvfb().display());
  BareClient bare(s.xvfb().display());
  if (!bare.ok()) {
    state.SkipWithError("no bare X client");
    return;
  }
  std::vector<double> board, reference, service, server;
  int misses = 0, bareMisses = 0, sameCpu = 0, stamped = 0;
  // Board touches at y 500, the bare client at y 700: every sample moves the
  // pointer, whichever went before it.
  auto boardSample = [&](int x) {
    observer.discard();
    stamps->reset();
    const int writerCpu = sched_getcpu();
    const std::int64_t t0 = Clock::now().time_since_epoch().count();
    s.board(0).touch(static_cast<std::uint16_t>(pipetest::rawX(x)), static_cast<std::uint16_t>(pipetest::rawY(500)));
    // Smoothing may stop the pointer short of the touch: the first motion
    // the report causes counts.
    if (!observer.waitMotionNear(x, 1280, 500)) {
      ++misses;
      return;
    }
    const std::int64_t t2 = Clock::now().time_since_epoch().count();
    board.push_back(microseconds(t0, t2));
    const std::int64_t t1 = stamps->movedAt();
    if (t1 != 0) {
      ++stamped;
      service.push_back(microseconds(t0, t1));
      server.push_back(microseconds(t1, t2));
      if (stamps->moveCpu() == writerCpu) ++sameCpu;
    }
  };
  auto bareSample = [&](int x) {
    observer.discard();
    const std::int64_t t0 = Clock::now().time_since_epoch().count();
    bare.post(x, 700);
    if (observer.waitMotionNear(x, 0, 500)) {
      reference.push_back(microseconds(t0, Clock::now().time_since_epoch().count()));
    } else {
      ++bareMisses;
    }
  };
  const long monitorSwitches0 = s.monitorTid().empty() ? 0 : contextSwitches(s.monitorTid());
  const auto use0 = bench::threadUseByName("self");
  for (auto _ : state) {
    bench::alternateSamples(400, boardSample, bareSample);
    s.board(0).release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Where the board's share goes: the wake-ups and CPU time per report of its
  // receive thread (read, decode, pipeline, the XTest request) and of the
  // desktop-input queue thread.
  const auto use = bench::perSecond(use0, bench::threadUseByName("self"), 1.0);
  const double reports = static_cast<double>(board.size() + static_cast<std::size_t>(misses));
  for (const char* name : {"IRHID_ThreadFn", "desktop-input", "hid-monitor"}) {
    if (auto it = use.find(name); it != use.end() && reports > 0) {
      state.counters[std::string(name) + "_wakes_per_report"] = it->second.wakes / reports;
      state.counters[std::string(name) + "_cpu_us_per_report"] = 1e6 * it->second.cpuSeconds / reports;
    }
  }
  tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(s.xvfb().display(), 400));
  state.counters["board_p50_us"] = percentile(board, 0.50);
  state.counters["board_p99_us"] = percentile(board, 0.99);
  state.counters["bare_p50_us"] = percentile(reference, 0.50);
  state.counters["bare_p99_us"] = percentile(reference, 0.99);
  state.counters["p50_ratio"] = percentile(board, 0.50) / std::max(1.0, percentile(reference, 0.50));
  // The board's two shares: report written to XTest request sent (the
  // receive thread's wake on the board's descriptor, decode and pipeline),
  // and request sent to the client's event.
  state.counters["to_xtest_p50_us"] = percentile(service, 0.50);
  state.counters["xtest_to_client_p50_us"] = percentile(server, 0.50);
  state.counters["to_xtest_p99_us"] = percentile(service, 0.99);
  state.counters["xtest_to_client_p99_us"] = percentile(server, 0.99);
  // How often the receive thread posted on the CPU the report was written on.
  state.counters["xtest_on_writer_cpu_pct"] = stamped > 0 ? 100.0 * sameCpu / stamped : 0;
  state.counters["misses"] = misses + bareMisses;
  // The HID monitor's context switches per board report: 0, it reads none.
  if (!s.monitorTid().empty() && !board.empty()) {
    state.counters["monitor_switches_per_report"] =
        static_cast<double>(contextSwitches(s.monitorTid()) - monitorSwitches0) /
        static_cast<double>(board.size() + static_cast<std::size_t>(misses));
  }
  state.SetLabel("cpus=" + allowedCpus("self") + " xvfb_cpus=" + allowedCpus(std::to_string(s.xvfb().pid())));
}

// The wake-ups and CPU time per report of the threads of one name.
void perReport(benchmark::State& state, const std::map<std::string, bench::ThreadUse>& use, const char* name,
               double reports) {
  if (auto it = use.find(name); it != use.end() && reports > 0) {
    state.counters["wakes_per_report"] = it->second.wakes / reports;
    state.counters["cpu_us_per_report"] = 1e6 * it->second.cpuSeconds / reports;
  }
}

// One board sending touch reports faster than full-speed USB delivers them
// (1000/s): every report reaches the pipeline, none is dropped.
void BM_BoardReportRate(benchmark::State& state) {
  Service& s = service();
  if (!s.ok() || !s.connectBoards(1, 0)) {
    state.SkipWithError("no board");
    return;
  }
  auto recorder = std::make_unique<tessaly::platform::RecordingDesktopInput>();
  tessaly::platform::RecordingDesktopInput* rec = recorder.get();
  tessaly::platform::installDesktopInput(std::move(recorder));
  const int reports = 4000;
  const double intervalUs = 1e6 / static_cast<double>(state.range(0));
  double seconds = 0;
  std::size_t delivered = 0;
  const auto use0 = bench::threadUseByName("self");
  for (auto _ : state) {
    rec->clear();
    const auto t0 = Clock::now();
    for (int i = 0; i < reports; ++i) {
      // A new position each time: every report is one pointer move.
      const int x = 100 + (i % 2) * 800 + (i / 2) % 100;
      s.board(0).touch(static_cast<std::uint16_t>(pipetest::rawX(x)), static_cast<std::uint16_t>(pipetest::rawY(400)));
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<long>((i + 1) * intervalUs)));
    }
    waitFor([&] { return rec->events().size() >= static_cast<std::size_t>(reports); }, 2000);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    s.board(0).release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::size_t moves = 0;
    for (const auto& e : rec->events())
      if (e.kind == tessaly::platform::DesktopEvent::Kind::Move) ++moves;
    delivered += moves;
  }
  const double sent = static_cast<double>(reports) * static_cast<double>(state.iterations());
  perReport(state, bench::perSecond(use0, bench::threadUseByName("self"), 1.0), "IRHID_ThreadFn", sent);
  state.counters["sent_per_s"] = state.range(0);
  state.counters["moves_per_report"] =
      static_cast<double>(delivered) / (static_cast<double>(reports) * static_cast<double>(state.iterations()));
  state.counters["reports_per_s"] = static_cast<double>(reports) * static_cast<double>(state.iterations()) / seconds;
  tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(s.xvfb().display(), 400));
}

// An IR board on USB bulk sending touch reports at the given rate, each
// report a pointer move: the receive thread's wake-ups per report.
void BM_UsbBoardReportRate(benchmark::State& state) {
  Service& s = service();
  if (!s.ok()) {
    state.SkipWithError("no service");
    return;
  }
  s.unplugAll();  // the registry's room for the USB board
  auto backend = std::make_unique<tessaly::platform::VirtualUsbBackend>();
  tessaly::platform::VirtualUsbBackend* usb = backend.get();
  tessaly::platform::installUsbBackend(std::move(backend));
  auto board = std::make_shared<tessaly::sim::UsbIrBoardSim>();
  board->setSubType(0x4301);
  const tessaly::platform::UsbDeviceId id = tessaly::sim::plugIn(*usb, board);
  QXUSB_Open();
  const int comNo = IRUSB_COMNO_BASE;
  if (!waitFor([] { return QXUSB_deviceCount() == 1; }, 5000) || IRUSB_Scan(0) != 0 ||
      !waitFor([comNo] { return g_cPool.GetSeq(comNo) >= 0; }, 5000)) {
    state.SkipWithError("no USB board");
  } else {
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
    const int reports = 4000;
    const double intervalUs = 1e6 / static_cast<double>(state.range(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the start's exchanges are over
    const auto use0 = bench::threadUseByName("self");
    for (auto _ : state) {
      const auto t0 = Clock::now();
      for (int i = 0; i < reports; ++i) {
        board->touch(static_cast<std::uint16_t>(2000 + (i % 2) * 3000 + (i / 2) % 100 * 10), 2000, true);
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<long>((i + 1) * intervalUs)));
      }
      board->touch(0, 0, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    perReport(state, bench::perSecond(use0, bench::threadUseByName("self"), 1.0), "IRUSB_ThreadFn",
              static_cast<double>(reports) * static_cast<double>(state.iterations()));
    state.counters["sent_per_s"] = state.range(0);
    tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput(s.xvfb().display(), 400));
  }
  const int seq = g_cPool.GetSeq(comNo);
  if (seq >= 0) {
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    tessaly::platform::wakePauses();
  }
  waitFor([comNo] { return g_cPool.GetSeq(comNo) < 0; }, 5000);
  tessaly::sim::unplug(*usb, id, *board);
  QXUSB_Close();
  tessaly::platform::installUsbBackend(nullptr);
}

}  // namespace

// Arguments: boards, LAN search on.
BENCHMARK(BM_IdleCpu)->Args({0, 0})->Args({0, 1})->Args({8, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportToXEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardReportRate)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UsbBoardReportRate)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &service();
  return 0;
}
