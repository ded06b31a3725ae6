// The service as the user runs it: the Tessaly binary in a process of its own
// on a private Xvfb, with 8 mixed simulated boards, each sending its own
// heartbeat where its kind has one:
//   - an IR whiteboard behind the virtual HID backend (played here, so that a
//     report's time of writing is known),
//   - an IR board on USB bulk behind the virtual USB backend,
//   - 3 IR serial boards and 3 EM serial boards on pseudo-terminals,
// the last four kinds played by the simulator programs, as the whole-binary
// tests play them. Figures:
//   - idle CPU of the service process (share of one core, all its threads)
//     over 20 s with every board connected and nothing touched;
//     With it, the wake-ups of its threads (voluntary context switches) and
//     the CPU time per wake-up: the serial boards' own idle frames (every
//     40 ms each) must be read as they come, so the wake-ups have a floor;
//     Beside it, the floor of that figure on this machine: a bare process
//     that does only what the serial boards' idle frames ask of any reader
//     (6 threads, each asleep in poll on its pseudo-terminal until a frame
//     comes, reading it, 3 of them writing a 6-byte reply); and the same
//     boards sending their idle frames once a second, the service's own
//     cost while nothing happens;
//   - report to X event: a whiteboard report in, the motion event seen by an
//     observer client, against a bare XTest client posting from a thread of
//     its own while the observer waits (samples alternate, so both meet the
//     same load). The pen is writing: the first reports of a touch are held
//     by the multi-finger detection until the fourth or the pen's lift (40 ms
//     without a report), so a sample follows the last report by less than
//     that, or a lead-in of reports starts the stroke again (counted). The
//     first report of a touch, held until the lift, is a figure of its own;
//   - quit: SIGTERM to the process's exit with the 8 boards connected;
//   - idle with no board at all, its own backends (hidraw, libusb) running
//     and its LAN search on as shipped: CPU and wake-ups, each named thread
//     listed, twice: with a network that takes the search (the search sent
//     to loopback) and with loopback only (a network namespace of its own,
//     where the search's broadcast is refused).
//
// The binaries come from TESSALY_BENCH_BIN_DIR when set (another build of
// the service), else from this build. The service runs in a network namespace
// of its own where one can be made: its local TCP service then binds nothing
// the machine's other programs use. The load average at the start of each
// figure is a counter: these figures depend on what else the machine runs.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Settings/DefaultSettings.h"
#include "sim/BridgeClient.h"
#include "sim/IrHidWhiteboardSim.h"
#include "support/ScriptedProcess.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include "ThreadWakes.h"
#include "XMotion.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using bench::Clock;
using bench::microseconds;
using bench::BareClient;
using bench::MotionObserver;
using bench::percentile;
using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SimulatedFlash;
using tessaly::test::ScriptedProcess;

// How long the scan may take to find all 8 boards: it probes between pauses
// of several seconds, and the machine may be busy.
constexpr int kConnectMs = 120000;
constexpr int kIdleSeconds = 20;
// The serial boards' idle frames: the players' pace (an IR serial board's
// reports as it scans), and a board that only keeps its connection alive
// (every second: an IR serial board is dropped after 16 empty 100 ms report
// windows, an EM board after 8 s).
constexpr int kSerialBeatMs = 40;
constexpr int kSlowSerialBeatMs = 1000;

std::string binDir() {
  const char* dir = std::getenv("TESSALY_BENCH_BIN_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TESSALY_BIN_DIR;
}

double loadAverage() {
  std::ifstream f("/proc/loadavg");
  double load = 0;
  f >> load;
  return load;
}

// The sum of perThread(folder) over every thread of a process, each thread
// by its /proc/PID/task/TID folder.
template <typename PerThread>
double sumOverThreads(pid_t pid, PerThread perThread) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') total += perThread(tasks + "/" + entry->d_name);
    }
    closedir(dir);
  }
  return total;
}

// CPU time of every thread of a process so far, in seconds (the scheduler's
// nanosecond account, finer than the clock ticks of /proc/PID/stat).
double processCpuSeconds(pid_t pid) {
  return sumOverThreads(pid, [](const std::string& thread) {
    std::ifstream schedstat(thread + "/schedstat");
    unsigned long long ns = 0;
    return schedstat >> ns ? static_cast<double>(ns) / 1e9 : 0.0;
  });
}

// Voluntary context switches of every thread of a process so far: the times
// its threads went to sleep, each ended by a wake-up.
double processWakes(pid_t pid) {
  return sumOverThreads(pid, [](const std::string& thread) {
    std::ifstream status(thread + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stod(line.substr(24));
    return 0.0;
  });
}

// unshare's options for a network namespace with loopback up; empty when
// none can be made here.
QStringList networkNamespaceOptions() {
  for (const QStringList& options : {QStringList{"-n"}, QStringList{"-r", "-n"}}) {
    QProcess p;
    p.start("unshare", options + QStringList{"sh", "-c", "ip link set lo up"});
    if (p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return options;
  }
  return {};
}

// The LAN search of a service with no board: sent to loopback, where the
// network takes it, or to the broadcast address (the shipped setting) in a
// network namespace with loopback only, where it is refused. The broadcast is
// never tried anywhere else.
enum class NoBoardNetwork { SearchOnLoopback, LoopbackOnly };

// The service with its 8 boards, from start to connected.
class ServiceWithBoards {
 public:
  // serialBeatMs: the period of the serial boards' own idle frames.
  explicit ServiceWithBoards(int serialBeatMs = kSerialBeatMs) : serialBeatMs_(serialBeatMs) { ok_ = start(); }
  // The service with no board at all.
  explicit ServiceWithBoards(NoBoardNetwork network) : serialBeatMs_(kSlowSerialBeatMs) { ok_ = startAlone(network); }
  ~ServiceWithBoards() {
    if (service_.state() != QProcess::NotRunning) {
      service_.kill();
      service_.waitForFinished(5000);
    }
    if (whiteboard_) whiteboard_->setHeartbeat(false);
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return static_cast<pid_t>(service_.processId()); }
  const tessaly::test::Xvfb& x() const { return x_; }
  IrHidWhiteboardSim& whiteboard() { return *whiteboard_; }

  // SIGTERM, then the seconds until the process has ended; -1 when it did
  // not end within 20 s or not with exit code 0.
  double quit() {
    const auto t0 = Clock::now();
    ::kill(pid(), SIGTERM);
    if (!service_.waitForFinished(20000)) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return service_.exitStatus() == QProcess::NormalExit && service_.exitCode() == 0 ? seconds : -1;
  }

 private:
  // Plays the boards, starts the service and waits until it serves all 8.
  bool start() {
    if (!x_.ok()) return fail("no Xvfb: " + x_.error());
    if (!makeAppFolder()) return fail("cannot make the application folder from " + binDir());
    const QString home = dir_.path() + "/home";
    const std::string hidSocket = (home + "/wb.sock").toStdString();
    const std::string usbSocket = (home + "/usb.sock").toStdString();
    if (!whiteboardServer_.listen(hidSocket)) return fail("whiteboard socket: " + whiteboardServer_.lastError());

    QStringList ptys;
    for (const char* program : {"tessaly-irboard", "tessaly-irboard", "tessaly-irboard", "tessaly-emboard",
                                "tessaly-emboard", "tessaly-emboard"}) {
      auto player = std::make_unique<ScriptedProcess>(binDir() + "/" + program, std::vector<std::string>{"serial"});
      const std::string listening = player->readLine();
      if (listening.rfind("listening /dev/", 0) != 0) return fail(std::string(program) + ": " + listening);
      ptys << QString::fromStdString(listening.substr(10));
      if (player->command("heartbeat on " + std::to_string(serialBeatMs_)) != "ok heartbeat")
        return fail(std::string(program) + ": no heartbeat");
      players_.push_back(std::move(player));
    }
    auto usb = std::make_unique<ScriptedProcess>(binDir() + "/tessaly-irboard", std::vector<std::string>{"usb", usbSocket});
    if (usb->readLine() != "listening " + usbSocket) return fail("the USB board does not listen");
    players_.push_back(std::move(usb));

    QProcessEnvironment env = x_.environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", dir_.path() + "/run");
    env.insert("HOME", home);
    env.insert("TESSALY_VHID", QString::fromStdString(hidSocket));
    env.insert("TESSALY_VUSB", QString::fromStdString(usbSocket));
    env.insert("TESSALY_SERIAL_PORTS", ptys.join(','));
    service_.setProcessEnvironment(env);
    service_.setWorkingDirectory(root());
    service_.setProcessChannelMode(QProcess::ForwardedChannels);
    static const QStringList unshare = networkNamespaceOptions();
    if (unshare.isEmpty()) {
      service_.start(root() + "/Tessaly", QStringList());
    } else {
      // unshare and sh both exec: the process id is the service's own.
      service_.start("unshare", unshare + QStringList{"sh", "-c", "ip link set lo up; exec ./Tessaly"});
    }
    if (!service_.waitForStarted(10000)) return fail("the service did not start");

    if (!whiteboardServer_.accept(kConnectMs)) return fail("the service never opened the HID bridge");
    whiteboard_ = std::make_shared<IrHidWhiteboardSim>(SimulatedFlash::Contents::Calibrated);
    if (!whiteboardServer_.plug(1, whiteboard_)) return fail("cannot attach the whiteboard");
    whiteboard_->setHeartbeat(true, 1000);
    ScriptedProcess& usbPlayer = *players_.back();
    if (usbPlayer.readLine(kConnectMs) != "attached") return fail("the service never opened the USB bridge");
    const std::string ready = "ready " + std::to_string(kConnectMs);
    for (auto& player : players_) {
      const std::string reply = player->command(ready, kConnectMs + 5000);
      if (reply != "ok ready") return fail("a board was not taken into service: " + reply);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectMs);
    while (whiteboard_->workMode() != 3) {
      if (Clock::now() > deadline) return fail("the whiteboard was not put into driver mode");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The service with no board at all and its own backends (hidraw, libusb,
  // the machine's serial adapters), its LAN search on: what it costs while
  // nothing is there.
  bool startAlone(NoBoardNetwork network) {
    if (!x_.ok()) return fail("no Xvfb: " + x_.error());
    static const QStringList unshare = networkNamespaceOptions();
    const bool broadcast = network == NoBoardNetwork::LoopbackOnly;
    if (broadcast && unshare.isEmpty()) return fail("no network namespace here: the broadcast is tried only in one");
    if (!makeAppFolder(broadcast ? "255.255.255.255" : "127.0.0.1")) return fail("cannot make the application folder from " + binDir());
    QProcessEnvironment env = x_.environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", dir_.path() + "/run");
    env.insert("HOME", dir_.path() + "/home");
    env.remove("TESSALY_VHID");
    env.remove("TESSALY_VUSB");
    env.remove("TESSALY_SERIAL_PORTS");
    service_.setProcessEnvironment(env);
    service_.setWorkingDirectory(root());
    service_.setProcessChannelMode(QProcess::ForwardedChannels);
    if (unshare.isEmpty()) {
      service_.start(root() + "/Tessaly", QStringList());
    } else {
      // The service starts only in a namespace whose one link is loopback.
      service_.start("unshare", unshare + QStringList{"sh", "-c",
                                                      "ip link set lo up; [ \"$(ip -o link show | wc -l)\" = 1 ] "
                                                      "&& exec ./Tessaly"});
    }
    if (!service_.waitForStarted(10000)) return fail("the service did not start");
    // Its start-up (the tray, the first scan passes) is over by then.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    return service_.state() == QProcess::Running || fail("the service ended");
  }

  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  QString root() const { return dir_.path() + "/app"; }

  // The binary and its shipped Config folder, the settings made from this
  // build's defaults, then what the run needs: up to 8 boards, no debug log
  // (its writes are not the idle service's cost), no TUIO output, and the
  // LAN search off, or on and sent to lanSearchTo.
  bool makeAppFolder(const char* lanSearchTo = nullptr) {
    QDir().mkpath(root() + "/Config");
    QDir().mkpath(dir_.path() + "/home");
    QDir().mkpath(dir_.path() + "/run");
    QFile::setPermissions(dir_.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString bin = QString::fromStdString(binDir());
    if (!QFile::copy(bin + "/Tessaly", root() + "/Tessaly")) return false;
    QFile::setPermissions(root() + "/Tessaly", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir config(bin + "/Config");
    for (const QString& name : config.entryList(QDir::Files))
      if (name != "serverconfig.dat" && !QFile::copy(config.filePath(name), root() + "/Config/" + name)) return false;
    const QString settings = root() + "/Config/serverconfig.dat";
    SetConfigInfo(settings.toLocal8Bit().constData());
    QSettings s(settings, QSettings::IniFormat);
    s.setValue("COMMON/totalconnect", 8);
    s.setValue("COMMON/debuglevel", 0);
    s.setValue("LAN/enableLan", lanSearchTo != nullptr ? 1 : 0);
    if (lanSearchTo != nullptr) s.setValue("LAN/discoveryaddr", lanSearchTo);
    s.setValue("TUIO/enabletuio", 0);
    s.sync();
    return s.status() == QSettings::NoError;
  }

  QTemporaryDir dir_;
  tessaly::test::Xvfb x_{"1280x1024x24"};
  BridgeServer whiteboardServer_{BridgeKind::Hid};
  std::shared_ptr<IrHidWhiteboardSim> whiteboard_;
  std::vector<std::unique_ptr<ScriptedProcess>> players_;
  QProcess service_;
  int serialBeatMs_;
  std::string error_;
  bool ok_ = false;
};

// One service for the idle and latency figures, started at first use.
ServiceWithBoards& sharedService() {
  static auto* const s = new ServiceWithBoards;  // ended by main after the run
  return *s;
}

// A process of 6 line readers, fed with a 16-byte frame every 40 ms a line
// from threads of this one (as the board players feed theirs).
class BareLineReaders {
 public:
  static constexpr int kLines = 6;
  BareLineReaders() {
    for (int i = 0; i < kLines; ++i) {
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
      const int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (line < 0) return;
      termios t{};
      tcgetattr(line, &t);
      cfmakeraw(&t);
      tcsetattr(line, TCSANOW, &t);
      masters_.push_back(master);
      lines_.push_back(line);
    }
    // Forked before this process runs a thread of its own.
    child_ = fork();
    if (child_ == 0) readAndReply();
    if (child_ < 0) return;
    for (int i = 0; i < kLines; ++i) feeders_.emplace_back([this, i] { feed(masters_[static_cast<std::size_t>(i)]); });
  }
  ~BareLineReaders() {
    stop_ = true;
    for (std::thread& t : feeders_) t.join();
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    for (int fd : masters_) ::close(fd);
    for (int fd : lines_) ::close(fd);
  }
  bool ok() const { return child_ > 0 && static_cast<int>(lines_.size()) == kLines; }
  pid_t pid() const { return child_; }

 private:
  [[noreturn]] void readAndReply() {
    std::vector<std::thread> readers;
    for (int i = 0; i < kLines; ++i) {
      readers.emplace_back([fd = lines_[static_cast<std::size_t>(i)], reply = i < kLines / 2] {
        const int bell = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        static const unsigned char kReply[6] = {0x7E, 0x04, 0x00, 0x7A, 0x52, 0xCE};
        unsigned char buffer[1500];
        for (;;) {
          pollfd fds[2] = {{bell, POLLIN, 0}, {fd, POLLIN, 0}};
          poll(fds, 2, 1000);
          while (read(fd, buffer, sizeof buffer) > 0)
            if (reply) (void)!write(fd, kReply, sizeof kReply);
        }
      });
    }
    for (std::thread& t : readers) t.join();
    _exit(0);
  }
  void feed(int master) {
    unsigned char frame[16] = {0xFF, 0x80};
    unsigned char replies[256];
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      (void)!write(master, frame, sizeof frame);
      while (read(master, replies, sizeof replies) > 0) {
      }
    }
  }
  std::vector<int> masters_, lines_;
  std::vector<std::thread> feeders_;
  std::atomic<bool> stop_{false};
  pid_t child_ = -1;
};

// CPU share of a core and wake-ups of a process over kIdleSeconds a
// repetition; the wake-ups of each named thread of the last one are printed.
void measureIdle(benchmark::State& state, pid_t pid, const char* what) {
  state.counters["load1"] = loadAverage();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // settle
  double cpu = 0, wall = 0, wakes = 0;
  std::map<std::string, bench::ThreadUse> rate;
  for (auto _ : state) {
    const double c0 = processCpuSeconds(pid);
    const double k0 = processWakes(pid);
    const auto t0 = bench::threadUseByName(std::to_string(pid));
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    cpu += processCpuSeconds(pid) - c0;
    wakes += processWakes(pid) - k0;
    const double w = std::chrono::duration<double>(Clock::now() - w0).count();
    wall += w;
    rate = bench::perSecond(t0, bench::threadUseByName(std::to_string(pid)), w);
  }
  state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
  state.counters["wakes_per_s"] = wakes / wall;
  state.counters["cpu_us_per_wake"] = wakes > 0 ? 1e6 * cpu / wakes : 0;
  std::fprintf(stderr, "%s, the service's threads:\n%s", what, bench::describe(rate).c_str());
}

// False, with the benchmark skipped for `why`, when its process did not start.
bool started(benchmark::State& state, bool ok, const std::string& why) {
  if (!ok) state.SkipWithError(why.c_str());
  return ok;
}

void BM_IdleCpuBareLineReaders(benchmark::State& state) {
  BareLineReaders readers;
  if (started(state, readers.ok(), "no pseudo-terminals or no reader process")) measureIdle(state, readers.pid(), "bare line readers");
}

void BM_IdleCpuWith8Boards(benchmark::State& state) {
  ServiceWithBoards& s = sharedService();
  if (started(state, s.ok(), s.error())) measureIdle(state, s.pid(), "8 boards");
}

// The same boards sending their idle frames once a second: what the
// service itself costs while nothing happens.
void BM_IdleCpuWith8BoardsBeatingEverySecond(benchmark::State& state) {
  ServiceWithBoards s(kSlowSerialBeatMs);
  if (started(state, s.ok(), s.error())) measureIdle(state, s.pid(), "8 boards beating every second");
}

// No board at all: the service's own cost while nothing is there, its LAN
// search taken by a network (sent to loopback), and refused (loopback only).
void BM_IdleCpuWithNoBoardSearchOnLoopback(benchmark::State& state) {
  ServiceWithBoards s(NoBoardNetwork::SearchOnLoopback);
  if (started(state, s.ok(), s.error())) measureIdle(state, s.pid(), "no board, the LAN search sent to loopback");
}
void BM_IdleCpuWithNoBoardLoopbackOnly(benchmark::State& state) {
  ServiceWithBoards s(NoBoardNetwork::LoopbackOnly);
  if (started(state, s.ok(), s.error()))
    measureIdle(state, s.pid(), "no board, loopback only (the LAN search's broadcast refused)");
}

void BM_ReportToXEvent(benchmark::State& state) {
  ServiceWithBoards& s = sharedService();
  if (!started(state, s.ok(), s.error())) return;
  state.counters["load1"] = loadAverage();
  MotionObserver observer(s.x().display());
  BareClient bare(s.x().display());
  if (!bare.ok()) {
    state.SkipWithError("no bare X client");
    return;
  }
  std::vector<double> board, reference, touchStart;
  int misses = 0, leadIns = 0;
  auto touch = [&](int x, int y) {
    s.whiteboard().touch(static_cast<std::uint16_t>(x * 65535 / 1280), static_cast<std::uint16_t>(y * 65535 / 1024),
                         true);
  };
  auto sinceLastReport = Clock::now() - std::chrono::seconds(1);
  // A stroke begun again at y 400: past the reports the multi-finger
  // detection holds, all of them shown before the sample.
  auto leadIn = [&](int x) {
    ++leadIns;
    for (int i = 0; i < 5; ++i) {
      touch(x, 400);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    observer.waitMotionAt(x, 1280, 400, 50, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // Touches at y 500, the bare client at y 700: every sample moves the
  // pointer, whichever went before it. Smoothing may stop the pointer short
  // of a touch: the first motion a report causes counts.
  auto boardSample = [&](int x) {
    if (Clock::now() - sinceLastReport > std::chrono::milliseconds(25)) leadIn(x);
    observer.discard();
    const std::int64_t t0 = Clock::now().time_since_epoch().count();
    touch(x, 500);
    sinceLastReport = Clock::now();
    if (observer.waitMotionNear(x, 1280, 1000))
      board.push_back(microseconds(t0, Clock::now().time_since_epoch().count()));
    else
      ++misses;
  };
  auto bareSample = [&](int x) {
    observer.discard();
    const std::int64_t t0 = Clock::now().time_since_epoch().count();
    bare.post(x, 700);
    if (observer.waitMotionNear(x, 0, 1000))
      reference.push_back(microseconds(t0, Clock::now().time_since_epoch().count()));
    else
      ++misses;
  };
  // The first report of a touch, the pen lifted long before.
  auto touchStartSample = [&](int x) {
    s.whiteboard().release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    observer.discard();
    const std::int64_t t0 = Clock::now().time_since_epoch().count();
    touch(x, 500);
    if (observer.waitMotionNear(x, 1280, 1000))
      touchStart.push_back(microseconds(t0, Clock::now().time_since_epoch().count()));
    else
      ++misses;
  };
  for (auto _ : state) {
    bench::alternateSamples(300, boardSample, bareSample);
    for (int i = 0; i < 20; ++i) touchStartSample(i % 2 == 0 ? 300 : 900);
    s.whiteboard().release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  state.counters["board_p50_us"] = percentile(board, 0.50);
  state.counters["board_p99_us"] = percentile(board, 0.99);
  state.counters["bare_p50_us"] = percentile(reference, 0.50);
  state.counters["bare_p99_us"] = percentile(reference, 0.99);
  state.counters["touch_start_p50_us"] = percentile(touchStart, 0.50);
  state.counters["lead_ins"] = leadIns;
  state.counters["misses"] = misses;
}

// Each repetition starts a service of its own and ends it.
void BM_QuitAfterSigtermWith8Boards(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<ServiceWithBoards>();
    if (!started(state, s->ok(), s->error())) return;
    state.counters["load1"] = loadAverage();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.ResumeTiming();
    seconds = s->quit();
    if (seconds < 0) {
      state.SkipWithError("the service did not end with exit 0 within 20 s");
      return;
    }
  }
  state.counters["quit_s"] = seconds;
}

}  // namespace

// The bare readers fork first, before this process runs any thread.
BENCHMARK(BM_IdleCpuBareLineReaders)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
// Each its own service, ended before the shared one starts.
BENCHMARK(BM_IdleCpuWithNoBoardSearchOnLoopback)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuWithNoBoardLoopbackOnly)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuWith8BoardsBeatingEverySecond)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuWith8Boards)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReportToXEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuitAfterSigtermWith8Boards)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &sharedService();
  return 0;
}
