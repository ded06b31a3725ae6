// The service's process from outside: its start-up in order, the one
// instance (a second start refused, a restart while the first run quits),
// and every signal that ends it, with or without a board in an exchange, or
// the X server going away.

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

// Each step's first log line, in start-up order.
const std::vector<std::pair<QString, QString>> kStartupSteps = {
    {"GuiInit", ""},                       // GUI basics
    {"GetLangInfo", "current language"},   // language of the texts
    {"ReadCfgValue", "DriverVersion"},     // settings and version check
    {"AboutDatToLog", ""},                 // about information
    {"ReadIRUSBDat", ""},                  // frame hotkey layouts
    {"PubInit", "Driver version"},         // pointer layer
    {"MainWindow", ""},                    // the main window
    {"DeviceScan_Start", "Create_Thread OK"},
    {"StartSocketThreadOnPort", ""},
    {"QXHID_Open", ""},
    {"QXUSB_Open", ""},
    {"main", "entering the event loop"},
};

// One running service for the start-up order, a second start while it runs,
// and its quit on SIGTERM: each quit waits out the device scan's pause, so the
// tests share the one they need.
TEST_F(ServiceTest, StartsInOrderRefusesASecondStartAndQuitsOnSigtermWithTheSettingsWritten) {
  AppFolder app;
  prepare(app);
  // The multi-touch switch is read from its group and written back by the
  // quit under COMMON.
  app.set("MT/enableMT", 1);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.start();
  ASSERT_TRUE(service.running());

  // The debug notice comes after the single-instance check and before the
  // pointer layer and the main window.
  ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
  const std::vector<LogLine> log = app.log();
  const LogLine* previous = nullptr;
  for (const auto& [function, text] : kStartupSteps) {
    const LogLine* step = find(log, function, text);
    ASSERT_NE(step, nullptr) << "no log of " << function.toStdString();
    if (previous != nullptr) {
      EXPECT_LE(previous->clock, step->clock) << previous->function.toStdString() << " before " << function.toStdString();
      if (previous->file == step->file) {
        EXPECT_LT(previous->index, step->index) << previous->function.toStdString() << " before " << function.toStdString();
      }
    }
    previous = step;
  }
  EXPECT_TRUE(runtime.lockHeld());
  // Widgets only: no OpenGL integration is loaded.
  {
    QFile maps(QString("/proc/%1/maps").arg(service.pid()));
    ASSERT_TRUE(maps.open(QFile::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("xcbglintegrations"));
  }
  // Nothing of the service is on screen; only its tray icon would remain.
  EXPECT_EQ(visibleWindows(service.pid()), 0);

  // A second start in the same application folder shows its warning and
  // exits 0 before it writes anything: the running instance's logs and
  // settings keep every byte (the lock is taken before the first log line or
  // folder change). So does one that sees another runtime folder: the
  // application folder holds a lock of its own.
  // The running instance is held still meanwhile: its device scan logs a
  // line every pass, and a loaded machine can stretch a second start over a
  // pass. Held, it keeps its locks and writes nothing of its own.
  RuntimeDir otherRuntime;
  service.signal(SIGSTOP);
  ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(service.pid()); }, kWaitMs, 5)) << "the service did not stop";
  for (const RuntimeDir* secondRuntime : {&runtime, &otherRuntime}) {
    const QStringList files = {"log/debug_gui.txt", "log/debug_pub.txt", "log/debug_com.txt",
                               "Config/serverconfig.dat", "Config/about.dat"};
    std::map<QString, QByteArray> before;
    for (const QString& f : files) before[f] = app.bytes(f);
    const QStringList entries = QDir(app.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Service again(app, *x_, *secondRuntime);
    again.start();
    ASSERT_TRUE(closeBox(again.pid())) << "no single-instance warning";
    EXPECT_EQ(again.waitForExit(), 0);
    for (const QString& f : files) EXPECT_TRUE(app.bytes(f) == before[f]) << f.toStdString() << " changed";
    EXPECT_EQ(QDir(app.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
  }
  service.signal(SIGCONT);
  ASSERT_TRUE(service.running());

  // What the quit writes back: the multi-touch switch and the last connection.
  ASSERT_EQ(app.get("COMMON/enableMT").toInt(), 0);
  app.remove("CONNECTION");
  // The logs stay whole through the quit and the end of the process: what
  // the run wrote is still there, nothing after the end reopens (and so
  // empties) a file.
  std::map<QString, QByteArray> logsBefore;
  for (const char* name : {"log/debug_gui.txt", "log/debug_pub.txt", "log/debug_com.txt"}) logsBefore[name] = app.bytes(name);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  for (const auto& [name, bytes] : logsBefore) {
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    EXPECT_TRUE(app.bytes(name).startsWith(bytes)) << name.toStdString() << " lost lines of the run";
  }
  EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1);
  EXPECT_EQ(app.get("CONNECTION/port").toInt(), -1);
  EXPECT_EQ(app.get("CONNECTION/boardType").toInt(), -1);
  const std::vector<LogLine> after = app.log();
  EXPECT_NE(find(after, "DealWithQuit", "DeviceScan_Stop()"), nullptr);
  EXPECT_NE(find(after, "DealWithQuit", "Quit app OK!!!"), nullptr);
}

// A termination signal while a start-up box waits for the user (the debug
// notice; the box about a settings file set aside) ends the service the
// orderly way, as at any other time: exit 0, a line in the log (where
// logging is on), the logs closed.
TEST_F(ServiceTest, ASignalWhileAStartUpBoxWaitsTakesTheOrderlyQuit) {
  struct Case {
    const char* what;
    bool unreadableSettings;
  };
  for (const Case& c : {Case{"the debug notice", false}, Case{"the box about the settings file", true}}) {
    SCOPED_TRACE(c.what);
    // The defaults that take an unreadable file's place switch nothing off.
    if (c.unreadableSettings && !networkNamespaceAvailable()) continue;
    AppFolder app;
    prepare(app);
    if (c.unreadableSettings) {
      ASSERT_TRUE(QFile::remove(app.settingsPath()));
      ASSERT_EQ(::mkfifo(app.settingsPath().toLocal8Bit().constData(), 0644), 0);
    }
    ASSERT_NO_FATAL_FAILURE(quitWhileTheStartsBoxIsUp(app));
    // The default settings that replace an unreadable file keep the log off.
    if (c.unreadableSettings) continue;
    EXPECT_NE(find(app.log(), "main", "termination signal during start-up"), nullptr);
    // Start-up went no further than the box.
    EXPECT_EQ(find(app.log(), "PubInit"), nullptr);
  }
}

// The quit measured from outside the service, from SIGTERM to the process's
// end, while a board or a line keeps one of its threads in an exchange: it
// ends with exit 0 within a second, widened by the stall the machine imposed
// on the test or the service meanwhile.
class QuitFromOutsideTest : public ServiceTest {
 protected:
  static constexpr int kQuitBoundMs = 1000;

  void timeTheQuit(Service& service) {
    tessaly::test::StallWatch watch(quitWatched(service));
    QElapsedTimer took;
    took.start();
    service.signal(SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return service.waitForExit(1) != -1000 || !service.running(); }, kQuitMs, 0));
    const int ms = static_cast<int>(took.elapsed());
    const int bound = watch.boundMs(kQuitBoundMs);
    EXPECT_EQ(service.waitForExit(0), 0) << "not a normal exit with code 0";
    std::printf("the quit took %d ms from outside (bound with the machine's stall: %d ms)\n", ms, bound);
    EXPECT_LT(ms, bound) << "the quit came late";
  }
};

// A pen resting on the IR whiteboard (a report every 10 ms): the board's
// thread ends at once and gives the board back its no-driver mode, which
// it writes without waiting for the echo behind the pen's reports.
TEST_F(QuitFromOutsideTest, APenRestingOnTheWhiteboard) {
  AppFolder app;
  prepare(app);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  startWithPlayer(socketPath, board, service);
  holdPenDown(board);
  if (::testing::Test::HasFatalFailure()) return;
  timeTheQuit(service);
  EXPECT_TRUE(board.command("modes").endsWith(" 2")) << "the board was not given back its no-driver mode";
  bool down = true;
  EXPECT_TRUE(tessaly::test::leftButtonDown(x_->display(), down) && !down) << "the quit left the button pressed";
}

// A serial line where nobody answers (the adapter of another device), in
// the port table: the quit comes while the scan's EM handshake waits for an
// answer on it.
TEST_F(QuitFromOutsideTest, ASilentSerialLineBeingProbed) {
  AppFolder app;
  prepare(app);
  tessaly::sim::PtyLine line;
  ASSERT_TRUE(line.ok());
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_SERIAL_PORTS", QString::fromStdString(line.slavePath())}});
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20));
  // A probe that begins from here: one under way when the quit comes.
  const auto handshakes = [&] {
    int n = 0;
    for (const LogLine& l : app.log()) n += l.function == "EMCOM_HandShake" && l.text == "Begin." ? 1 : 0;
    return n;
  };
  const int before = handshakes();
  ASSERT_TRUE(waitUntil([&] { return handshakes() > before; }, kWaitMs, 2)) << "the line was never probed";
  timeTheQuit(service);
}

// A SIGTERM while the whiteboard is being connected (its flash still being
// read): the service ends within a second of the signal, on its own clock,
// and the board, which the stop found before its driver mode, was never
// switched to it. The signal goes out as the board receives its serial
// number's read. The second is widened by the stall the machine imposed.
TEST_F(ServiceTest, ASigtermWhileAWhiteboardIsConnectedEndsTheServiceWithinASecond) {
  AppFolder app;
  prepare(app);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  ASSERT_EQ(board.line(), "listening " + socketPath);
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_EQ(board.line(), "attached");
  const QString comLog = app.root() + "/log/debug_com.txt";
  // Package 34, the serial number: the flash read after the subtype's.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const LogLine& l : readLog(comLog, "debug_com.txt"))
          if (l.function == "HID_FlashRead" && l.text.contains("write [32](02 F2 22")) return true;
        return false;
      },
      kWaitMs, 2))
      << "the board's flash was never read";
  int boundMs = 0;
  {
    tessaly::test::StallWatch watch(quitWatched(service));
    service.signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return service.waitForExit(10) != -1000 || !service.running(); }, kQuitMs, 0));
    boundMs = watch.boundMs(1000);
  }
  EXPECT_EQ(service.waitForExit(0), 0) << "not a normal exit with code 0";
  const std::vector<LogLine> log = app.log();
  const LogLine* signalled = find(log, "main", "termination signal: quitting");
  const LogLine* quitted = find(log, "DealWithQuit", "Quit app OK!!!");
  ASSERT_NE(signalled, nullptr);
  ASSERT_NE(quitted, nullptr);
  std::printf("the quit took %d ms of the service's clock (bound with the machine's stall: %d ms)\n",
              quitted->clock - signalled->clock, boundMs);
  EXPECT_EQ(find(log, "Pub_BoardConnected", "comNo:601"), nullptr) << "the board was connected after the signal";
  EXPECT_EQ(board.command("modes").toStdString(), "modes") << "the board's work mode was changed";
  EXPECT_LT(quitted->clock - signalled->clock, boundMs) << "the quit came late";
}

// The terminal closing (SIGHUP) and SIGQUIT end the service the orderly way,
// like SIGTERM: exit 0, the pen's button released, the settings saved.
TEST_F(ServiceTest, HangupAndQuitSignalsTakeTheOrderlyQuit) {
  for (int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    AppFolder app;
    prepare(app);
    // Written back by the quit under COMMON.
    app.set("MT/enableMT", 1);
    const QString socketPath = app.home() + "/whiteboard.sock";
    Whiteboard board(socketPath);
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);
    ASSERT_EQ(app.get("COMMON/enableMT").toInt(), 0);
    quitWithPenHeld(board, service, sig);
    EXPECT_EQ(app.get("COMMON/enableMT").toInt(), 1) << "the quit's settings were not saved";
  }
}

// The mask of one line ("SigIgn", "SigCgt") of /proc/<pid>/status; 0 when
// not read.
quint64 signalMask(qint64 pid, const QByteArray& line) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QFile::ReadOnly)) return 0;
  for (const QByteArray& l : status.readAll().split('\n')) {
    if (l.startsWith(line + ":")) return l.mid(line.size() + 1).trimmed().toULongLong(nullptr, 16);
  }
  return 0;
}

bool inMask(quint64 mask, int sig) { return (mask >> (sig - 1)) & 1; }

// A signal the service was started with ignored stays ignored: nohup's
// SIGHUP, a script's background job's SIGINT and SIGQUIT. Sent to the
// running service, it does nothing: the service stays the one instance (a
// second start is refused) and quits, in order, at SIGTERM. SIGTERM, the
// launcher's own request to end, quits in order even when it came ignored.
TEST_F(ServiceTest, ASignalIgnoredAtTheStartStaysIgnoredAndSigtermQuitsInOrder) {
  struct Case {
    const char* what;
    std::vector<int> ignored;  // at the start
    std::vector<int> sent;     // before SIGTERM; each must do nothing
  };
  const Case cases[] = {
      {"nohup: SIGHUP ignored", {SIGHUP}, {SIGHUP}},
      {"a script's background job: SIGINT and SIGQUIT ignored", {SIGINT, SIGQUIT}, {SIGINT, SIGQUIT}},
      {"SIGQUIT alone ignored", {SIGQUIT}, {SIGQUIT}},
      {"SIGTERM and SIGHUP ignored", {SIGTERM, SIGHUP}, {SIGHUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.startIgnoring(c.ignored);
    ASSERT_TRUE(startToTheEventLoop(service, app));
    const quint64 ignored = signalMask(service.pid(), "SigIgn");
    const quint64 caught = signalMask(service.pid(), "SigCgt");
    for (int sig : c.ignored) {
      if (sig == SIGTERM) continue;
      EXPECT_TRUE(inMask(ignored, sig) && !inMask(caught, sig)) << "signal " << sig << " no longer ignored";
    }
    EXPECT_TRUE(inMask(caught, SIGTERM)) << "SIGTERM not caught";
    for (int sig : c.sent) service.signal(sig);

    // The service still holds the instance: a second start is refused.
    Service again(app, *x_, runtime);
    again.start();
    ASSERT_TRUE(closeBox(again.pid())) << "no single-instance warning";
    EXPECT_EQ(again.waitForExit(), 0);
    ASSERT_FALSE(service.ended()) << "an ignored signal ended the service";
    EXPECT_EQ(find(app.log(), "main", "termination signal"), nullptr) << "an ignored signal was taken for a quit";

    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_NE(find(app.log(), "DealWithQuit", "Quit app OK!!!"), nullptr) << "not the orderly quit";
  }
}

// Sees a process close a lock file of the runtime folder (inotify): a
// start's try at the single-instance lock (an open for writing), or its look
// at the mark a holder wrote there (an open for reading).
class LockFileTries {
 public:
  explicit LockFileTries(const RuntimeDir& runtime) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, runtime.path().toLocal8Bit().constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  ~LockFileTries() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockFileTries(const LockFileTries&) = delete;
  LockFileTries& operator=(const LockFileTries&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Whether a try came since the last look.
  bool tried() {
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const QString name = event->len > 0 ? QString::fromLocal8Bit(event->name) : QString();
        seen = seen || (name.startsWith("Tessaly") && name.endsWith(".lock"));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

// The runtime folder a restart's second start sees.
enum class SecondRuntime {
  TheFirsts,  // each service in a network of its own: the lock file refuses the second
  None,       // a start from cron, ssh or su, in the first's network: the name refuses it
  Another,    // in a network of its own: the application folder's lock refuses it
};

class RestartTest : public ServiceTest, public ::testing::WithParamInterface<SecondRuntime> {};

// A restart: SIGTERM to the running service, then a second start. Whenever
// the second start makes its single-instance check during the first run's
// quit, it waits for that run's end and runs on as the one instance; the
// first ends with exit 0. Whatever runtime folder the second start sees (the
// parameter). Played as a user does (the second start a moment after the
// signal), and with the second start's check made while the first run is
// held at a step of its quit (held until the check has tried the lock or
// looked at the first's mark, or refused the start, so that the check
// surely meets the quit).
TEST_P(RestartTest, ARestartWhileTheFirstRunQuitsLeavesTheSecondOneRunning) {
  struct Moment {
    const char* what;
    int afterMs;            // the second start this long after the signal
    const char* function;   // else: the first run held once it logged this,
    const char* text;       //   the second start held before its check till then
  };
  const Moment moments[] = {
      {"a start at once", 0, nullptr, nullptr},
      {"a start 20 ms later", 20, nullptr, nullptr},
      {"a start 100 ms later", 100, nullptr, nullptr},
      {"the check as the signal is taken", 0, "main", "termination signal: quitting"},
      {"the check while the threads stop", 0, "DealWithQuit", "DeviceScan_Stop()"},
      {"the check while the settings are saved", 0, "DealWithQuit", "Save config start"},
      {"the check with the logs closed", 0, "DealWithQuit", "Quit app OK!!!"},
  };
  // One restart: a failure ends its row only. outran: the first run ended
  // before the test could hold it at the row's step (a loaded machine may
  // run it from the step's line to its end before the test has read that
  // line), which leaves nothing of the row played.
  const auto restart = [&](const Moment& row, bool& outran) {
    outran = false;
    AppFolder app;
    prepare(app);
    RuntimeDir runtime, otherRuntime, temp;
    Service first(app, *x_, runtime);
    ASSERT_TRUE(startToTheEventLoop(first, app));

    const bool another = GetParam() == SecondRuntime::Another;
    Service second(app, *x_, another ? otherRuntime : runtime);
    // Where the second start keeps its lock file.
    QString secondLocks = another ? otherRuntime.path() : runtime.path();
    if (GetParam() == SecondRuntime::None) {
      second.withoutVariable("XDG_RUNTIME_DIR");
      // A temporary folder of the test's own, for its private runtime folder.
      second.setEnvironment("TMPDIR", temp.path());
      second.joinNetworkOf(first);
      secondLocks = QString("%1/tessaly-%2").arg(temp.path()).arg(getuid());
    }
    const bool held = row.function != nullptr;
    if (held) {
      second.holdAt("instance");
      second.start();
      ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(second.pid()); }, kWaitMs, 10)) << "the second start was not held";
    }
    first.signal(SIGTERM);
    if (held) {
      ASSERT_TRUE(waitUntil([&] { return find(app.log(), row.function, row.text) != nullptr; }, kWaitMs, 2))
          << "the quit did not come to that step";
      first.signal(SIGSTOP);
      ASSERT_TRUE(waitUntil([&] { return first.ended() || allThreadsStopped(first.pid()); }, kWaitMs, 2));
      outran = first.ended();
      if (outran) return;
      LockFileTries tries(runtime);
      ASSERT_TRUE(tries.ok());
      second.signal(SIGCONT);
      ASSERT_TRUE(waitUntil([&] { return tries.tried() || second.ended() || visibleWindows(second.pid()) > 0; },
                            kWaitMs, 5))
          << "the second start neither tried the lock nor looked at the first run's mark";
      first.signal(SIGCONT);
    } else {
      // The moment of the restart, not a wait for anything.
      if (row.afterMs > 0) QThread::msleep(static_cast<unsigned long>(row.afterMs));
      second.start();
    }
    EXPECT_EQ(first.waitForExit(), 0);
    // The second start's first box: the debug notice of a start that went
    // on, or the warning of one refused, which then ends.
    ASSERT_TRUE(closeBox(second.pid())) << "the second start showed no box";
    ASSERT_TRUE(waitUntil(
        [&] { return second.ended() || (inEventLoop(app) && find(app.log(), "DealWithQuit") == nullptr); }, kWaitMs,
        20));
    ASSERT_FALSE(second.ended()) << "the second start was refused: no service runs";
    EXPECT_TRUE(instanceLockHeldIn(secondLocks));
    second.signal(SIGTERM);
    EXPECT_EQ(second.waitForExit(), 0);
  };
  // A row the first run outran is played again, a few times at most.
  constexpr int kPlays = 5;
  for (const Moment& row : moments) {
    SCOPED_TRACE(row.what);
    bool outran = false;
    for (int play = 0; play < kPlays && (play == 0 || outran); ++play) restart(row, outran);
    EXPECT_FALSE(outran) << "the first run ended before it was held, " << kPlays << " times";
  }
}

INSTANTIATE_TEST_SUITE_P(SecondStartSees, RestartTest,
                         ::testing::Values(SecondRuntime::TheFirsts, SecondRuntime::None, SecondRuntime::Another),
                         [](const ::testing::TestParamInfo<SecondRuntime>& info) {
                           return info.param == SecondRuntime::TheFirsts ? "TheFirstRunsRuntimeFolder"
                                  : info.param == SecondRuntime::None    ? "NoRuntimeFolderInTheFirstRunsNetwork"
                                                                         : "AnotherRuntimeFolder";
                         });

// The X server going away while a pen is held: Qt's X platform then ends the
// process with exit(1) from inside the event loop. The quit's stop steps run
// all the same: the threads stopped (no abort from a thread object still
// joinable at exit), the language a client set saved, a log line; the exit
// code says the service did not end by its quit. The client talks to the
// service's fixed port, so the service shares the test's network.
TEST_F(SharedNetworkServiceTest, LosingTheDisplayWhileAPenIsHeldStopsTheThreadsAndSavesTheSettings) {
  AppFolder app;
  prepareSharingTheNetwork(app, 1);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  service.shareNetwork();
  startWithPlayer(socketPath, board, service);

  ASSERT_TRUE(chooseLanguageThroughTheClientPort(app, 3));

  ASSERT_EQ(board.command("hold 20000 20000 30000 30000"), "ok hold");
  bool down = false;
  ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && down; }, kWaitMs, 20))
      << "the held pen did not press the left button";
  observer_.reset();
  x_->stop();
  const int code = service.waitForExit(kQuitMs);
  EXPECT_NE(code, -1000) << "the service did not end, or ended by a signal";
  EXPECT_NE(code, 0) << "an exit for a lost display reads as a quit";
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "DealWithQuit", "the display is gone"), nullptr);
  EXPECT_NE(find(log, "DealWithQuit", "Threads_Stop()"), nullptr);
  EXPECT_NE(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
  EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 3) << "the language the client set was not saved";
}

// A board behind the RF dongle connected at the quit, with a dongle that
// answers late: the board leaving at the quit probes the dongle no more (the
// process could end inside that frame, and a real dongle would misread the
// next start's first query behind the cut one), and every frame the dongle
// received is whole.
TEST_F(ServiceTest, QuittingWithABoardBehindTheDongleLeavesNoProbeAndNoCutFrame) {
  AppFolder app;
  prepare(app);
  // The dongle's port is reached by the serial step's wireless probe, not
  // by the fixed-port step (off).
  app.set("SCANSET/wireless", 1);
  app.set("SCANSET/specialcom", -1);
  tessaly::sim::DongleSim dongle(tessaly::sim::DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  tessaly::sim::DongleSim::Node node;
  node.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
  node.slot = 3;
  node.name = "Board";
  dongle.setNodes({node});
  dongle.setReplyDelay(8);
  tessaly::sim::EmSerialSim behind(tessaly::sim::EmSerialSim::Form::Em);
  ASSERT_TRUE(behind.ok());
  ASSERT_TRUE(dongle.relayTo(behind));
  behind.setHeartbeat(true, 20);

  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_SERIAL_PORTS", QString::fromStdString(dongle.slavePath())}});
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  // Behind the dongle at port index 0: registered as 1.
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(1)") != nullptr; }, kWaitMs, 20))
      << "the board behind the dongle did not connect";

  const std::size_t beforeQuit = dongle.received().size();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  ASSERT_TRUE(waitUntil([&] { return !dongle.holdsRequest(); }, kWaitMs, 5));
  const auto frames = dongle.received();
  for (std::size_t i = beforeQuit; i < frames.size(); ++i) {
    const std::uint8_t code = frames[i].size() > 3 ? frames[i][3] : 0;
    EXPECT_TRUE(code == 0x7A || code == 0x7B) << "the dongle was spoken to after the quit began: "
                                              << ::testing::PrintToString(frames[i]);
  }
  EXPECT_TRUE(dongle.unfinished().empty()) << "a frame cut short: " << ::testing::PrintToString(dongle.unfinished());
}

}  // namespace
