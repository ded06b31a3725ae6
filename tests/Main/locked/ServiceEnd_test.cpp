// How the service ends whatever stops it: a termination signal at any step of
// its start, a write to a standard stream that nobody receives, a kill that
// leaves its private settings copies behind for the next start to remove.

#include "ServiceFixture.h"
#include "support/ScriptedProcess.h"

namespace {

using namespace tessaly::test::service;


// The private settings copies' folders in the runtime folder.
QStringList privateCopies(const RuntimeDir& runtime) {
  return QDir(runtime.path()).entryList({"tessaly-settings-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// A FIFO for a service's standard output and error. The test's reader is
// open while the service opens its end, and goes (or stays, reading
// nothing) as the case asks.
class StandardStreamPipe {
 public:
  StandardStreamPipe() {
    path_ = dir_.path() + "/streams";
    if (::mkfifo(path_.toLocal8Bit().constData(), 0600) == 0)
      reader_ = ::open(path_.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StandardStreamPipe() { closeReader(); }
  StandardStreamPipe(const StandardStreamPipe&) = delete;
  StandardStreamPipe& operator=(const StandardStreamPipe&) = delete;

  bool ok() const { return reader_ >= 0; }
  QString path() const { return path_; }
  // Nobody reads any more: a write there fails from now on.
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  // Fills the pipe: a write there waits for a reader that never reads.
  bool fill() {
    const int writer = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return false;
    const QByteArray chunk(4096, 'x');
    while (::write(writer, chunk.constData(), static_cast<size_t>(chunk.size())) > 0) {
    }
    const bool full = errno == EAGAIN;
    ::close(writer);
    return full;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  int reader_ = -1;
};

// A quit ends within a second.
constexpr int kQuitBoundMs = 1000;

// How a service ended after a signal: its exit code (-1000: not in time, or
// by a signal), how long after the signal, and the quit's bound widened by
// the stall the machine imposed on the test or the service meanwhile.
struct ServiceEnd {
  int code = -1000;
  qint64 ms = 0;
  int boundMs = kQuitBoundMs;
};

// The keys of the settings file (as it was: before) that it no longer holds
// with their values, one "key=value" a line: a save of what was read keeps
// them all, one of settings that were not read (the defaults) would not.
std::string changedKeys(const AppFolder& app, const QByteArray& before) {
  QTemporaryDir dir;
  QFile copy(dir.filePath("before.ini"));
  if (!copy.open(QIODevice::WriteOnly) || copy.write(before) != before.size()) return "no copy of the file";
  copy.close();
  const QSettings was(copy.fileName(), QSettings::IniFormat);
  const QSettings now(app.settingsPath(), QSettings::IniFormat);
  std::string changed;
  for (const QString& key : was.allKeys()) {
    if (now.value(key) != was.value(key)) changed += (key + "=" + was.value(key).toString() + "\n").toStdString();
  }
  return changed;
}

class ServiceEndTest : public ServiceTest {
 protected:
  // Starts service held at its step (Service::holdAt): true once every
  // thread of it stopped there.
  bool heldAt(Service& service) {
    service.start();
    return waitUntil([&] { return allThreadsStopped(service.pid()); }, kWaitMs, 10);
  }
  // Sends sig and waits for the end; a start held at a step is continued
  // after the signal, which it finds pending there.
  ServiceEnd endBy(Service& service, int sig, bool held) {
    tessaly::test::StallWatch watch(quitWatched(service));
    QElapsedTimer timer;
    timer.start();
    service.signal(sig);
    if (held) service.signal(SIGCONT);
    ServiceEnd end;
    end.code = service.waitForExit(kQuitMs);
    end.ms = timer.elapsed();
    end.boundMs = watch.boundMs(kQuitBoundMs);
    return end;
  }
  // True once the service shows a box; false as soon as it has ended.
  bool boxShown(Service& service) {
    return waitUntil([&] { return service.ended() || visibleWindows(service.pid()) > 0; }, kWaitMs, 50) &&
           !service.ended();
  }
};

// The steps of the start, in order, where a test may hold it.
const char* const kStartSteps[] = {"start",         "application", "instance",    "folders",
                                   "settings",      "settings read", "main window", "event loop"};

// A termination signal at each step of the start (before the GUI library
// exists, while the single-instance check runs, with the settings read or
// not, the main window made or not) ends the service the orderly way within
// a second: exit 0, nothing saved that was not read (a signal sent to a
// held start may be handled by another thread and seen a step later; a quit
// once the main window exists saves what was read), no private copy left in
// the runtime folder.
TEST_F(ServiceEndTest, ATerminationSignalAtAnyStepOfTheStartTakesTheOrderlyQuit) {
  for (const char* step : kStartSteps) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(::testing::Message() << "signal " << sig << " at the step " << step);
      [&] {
        AppFolder app;
        prepare(app);
        app.set("COMMON/debuglevel", 0);  // no debug notice to wait at
        // Read, and written back by the quit: a quit that saved without
        // reading would write its built-in value over it.
        app.set("EMIRPARAM/posrate0", 1.5);
        const QByteArray settings = app.bytes("Config/serverconfig.dat");
        RuntimeDir runtime;
        Service service(app, *x_, runtime);
        service.holdAt(step);
        ASSERT_TRUE(heldAt(service)) << "the start was not held there";
        const ServiceEnd end = endBy(service, sig, true);
        EXPECT_EQ(end.code, 0) << "ended by the signal, or not at all";
        EXPECT_LT(end.ms, end.boundMs) << "the quit came late";
        EXPECT_EQ(changedKeys(app, settings), "") << "settings saved that were not read";
        EXPECT_FALSE(QFileInfo::exists(app.root() + "/Config/serverconfig.dat.not-saved"));
        EXPECT_EQ(privateCopies(runtime).join(' ').toStdString(), "") << "a private copy was left";
      }();
    }
  }
}

// A write to a standard stream that nobody receives is dropped: the service
// goes on, and its quit ends within a second with exit 0, its private
// copies removed.
TEST_F(ServiceEndTest, AWriteNobodyReceivesIsDroppedAndTheServiceGoesOn) {
  enum class Stream { ReaderGone, FullPipe, Closed };
  struct Case {
    const char* what;
    Stream stream;
    bool debugLogAFifo;  // its refusal is told on the standard error at the start
    bool saveFails;      // the quit tells it on the standard error
    std::map<QString, QString> env;
  };
  const std::vector<Case> cases = {
      {"a pipe whose reader has gone; the debug log a FIFO", Stream::ReaderGone, true, false, {}},
      {"a pipe whose reader has gone; the quit's save fails", Stream::ReaderGone, false, true, {}},
      {"a pipe whose reader has gone; Qt's own messages on", Stream::ReaderGone, false, false,
       {{"QT_LOGGING_RULES", "*.debug=true"}}},
      {"a full pipe nobody reads; the quit's save fails", Stream::FullPipe, false, true, {}},
      {"no standard error; the debug log a FIFO", Stream::Closed, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    [&] {
      AppFolder app;
      prepare(app);
      if (c.debugLogAFifo) {
        app.set("COMMON/debuglevel", 3);
        ASSERT_TRUE(QDir().mkpath(app.root() + "/log"));
        ASSERT_EQ(::mkfifo((app.root() + "/log/debug_gui.txt").toLocal8Bit().constData(), 0644), 0);
      }
      RuntimeDir runtime;
      StandardStreamPipe streams;
      ASSERT_TRUE(streams.ok());
      Service service(app, *x_, runtime, c.env);
      if (c.stream == Stream::Closed) {
        service.closeStandardDescriptors({2});
      } else {
        service.sendStandardStreamsTo(streams.path());
        if (c.stream == Stream::FullPipe) {
          ASSERT_TRUE(streams.fill());
        }
      }
      service.start();
      if (c.stream == Stream::ReaderGone) streams.closeReader();
      // The debug notice: the service went on past what it wrote.
      ASSERT_TRUE(boxShown(service)) << "no debug notice: the service ended";
      if (c.saveFails) {
        ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
        ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
        ASSERT_TRUE(QFile::remove(app.settingsPath()));
        ASSERT_EQ(::mkfifo(app.settingsPath().toLocal8Bit().constData(), 0644), 0);
      }
      const ServiceEnd end = endBy(service, SIGTERM, false);
      EXPECT_EQ(end.code, 0) << "ended by a signal, or not at all";
      EXPECT_LT(end.ms, end.boundMs) << "the quit came late";
      if (c.saveFails) {
        EXPECT_TRUE(QFileInfo(app.root() + "/Config/serverconfig.dat.not-saved").isFile());
      }
      EXPECT_EQ(privateCopies(runtime).join(' ').toStdString(), "") << "a private copy was left";
    }();
  }
}

// A start hold left in an environment, as a user may have it from a test
// run or copy it from a test's log, holds nothing: without the pipe the
// test made and hands over, the service starts, runs and quits as always.
// A board that takes no write any more when the quit comes: the IR
// whiteboard on HID (its simulator reads nothing more from the link, which
// the answers to its own quick heartbeat fill) and the IR board on a serial
// line (it takes nothing in, the line towards it full). Its end request
// cannot be written: the service drops it with one log line naming it, and
// still ends with exit 0 within the quit's second. The heartbeat answer the
// full link holds when the quit begins ends then (dropped, told so), not at
// its own time-out of a second, and so does every answer after it: the end
// request has the whole of the last words' time, to their due time.
TEST_F(ServiceEndTest, ABoardThatTakesNoWriteHasItsEndDroppedAndTheQuitKeepsItsSecond) {
  struct Case {
    const char* name;
    bool hid;
    const char* dropped;  // the dropped end request's log line
  };
  const Case cases[] = {
      {"the IR whiteboard on HID", true, "[VHID]output report to the simulator: write of"},
      {"the IR board on a serial line", false, ": write of 1 byte(s) (15) dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    std::unique_ptr<Service> service;
    std::unique_ptr<Whiteboard> whiteboard;
    std::unique_ptr<tessaly::test::ScriptedProcess> serial;
    if (c.hid) {
      const QString socketPath = app.home() + "/whiteboard.sock";
      whiteboard = std::make_unique<Whiteboard>(socketPath);
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_VHID", socketPath}});
      ASSERT_NO_FATAL_FAILURE(startWithPlayer(socketPath, *whiteboard, *service));
      ASSERT_EQ(whiteboard->command("heartbeat on 10"), "ok heartbeat");
      ASSERT_EQ(whiteboard->command("deaf"), "ok deaf");
      // The link is full once an answer could not be sent within its time-out.
      ASSERT_TRUE(waitUntil(
          [&] { return find(app.log(), "IRHID_ThreadFn", "send reply heartbeat failed") != nullptr; }, kWaitMs, 20))
          << "the link never filled";
    } else {
      ASSERT_NO_FATAL_FAILURE(startWithSerialIrBoard(app, runtime, serial, service));
      ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(") != nullptr; }, kWaitMs,
                            20))
          << "the GUI never heard of the board";
      // Answered once the line towards the board is held full.
      ASSERT_EQ(serial->command("deaf"), "ok deaf");
    }
    const ServiceEnd end = endBy(*service, SIGTERM, false);
    EXPECT_EQ(end.code, 0) << "not a normal exit with code 0";
    std::printf("the quit took %d ms (bound with the machine's stall: %d ms)\n", static_cast<int>(end.ms),
                end.boundMs);
    EXPECT_LT(end.ms, end.boundMs) << "the quit came late";
    const std::vector<LogLine> log = app.log();
    const LogLine* quitBegun = find(log, "main", "termination signal");
    ASSERT_NE(quitBegun, nullptr);
    // The end request, dropped after the quit began (a heartbeat's answer
    // may have been dropped before it).
    bool endDropped = false;
    for (const LogLine& l : log)
      endDropped = endDropped || (l.clock >= quitBegun->clock && l.text.contains(c.dropped) &&
                                  l.text.contains("dropped") && (!c.hid || l.text.contains("02 04 02")));
    EXPECT_TRUE(endDropped) << "no log line of the dropped end request";
    EXPECT_NE(find(log, "DealWithQuit", "Quit app OK!!!"), nullptr);
    if (!c.hid) continue;
    const LogLine* stopped = find(log, "stopExchangesForQuit", "last words are due at ");
    ASSERT_NE(stopped, nullptr) << "the quit's stop of the exchanges was not logged";
    const int due = stopped->text.section("due at ", 1).toInt();
    const LogLine* heldAnswer = nullptr;
    const LogLine* endRequest = nullptr;
    // From the quit's begin: the stop logs its line once it has woken every
    // held write, which may log its cut first.
    for (const LogLine& l : log) {
      if (l.clock < quitBegun->clock || !l.text.contains(c.dropped)) continue;
      if (heldAnswer == nullptr && l.text.contains("dropped: the quit began, and it is no last word")) heldAnswer = &l;
      if (l.text.contains("02 04 02")) endRequest = &l;
    }
    ASSERT_NE(heldAnswer, nullptr) << "no heartbeat answer was cut when the quit began";
    // Well before the due time, which an answer the quit did not cut would reach
    // (or its own time-out of a second within it), widened by the machine's stall.
    EXPECT_LT(heldAnswer->clock - stopped->clock, (due - stopped->clock) / 3 + (end.boundMs - kQuitBoundMs))
        << "the held answer ran on into the quit";
    ASSERT_NE(endRequest, nullptr);
    EXPECT_TRUE(endRequest->text.contains("dropped: the quit's last words were due")) << endRequest->text.toStdString();
    EXPECT_GE(endRequest->clock, due) << "the end request did not have its whole time";
  }
}

TEST_F(ServiceEndTest, AStartHoldLeftInTheEnvironmentHoldsNothing) {
  int unhanded[2];
  ASSERT_EQ(::pipe2(unhanded, O_CLOEXEC), 0);
  struct stat st = {};
  ASSERT_EQ(::fstat(unhanded[0], &st), 0);
  const QString wholeValue = QString("%1:%2:instance").arg(unhanded[0]).arg(st.st_ino);
  for (const QString& value : {QString("instance"), QString("start"), QString("event loop"), wholeValue}) {
    SCOPED_TRACE(value.toStdString());
    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_HOLD_START", value}});
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.ended() || allThreadsStopped(service.pid()) || visibleWindows(service.pid()) > 0; },
                          kWaitMs, 20));
    ASSERT_FALSE(allThreadsStopped(service.pid())) << "the start was held";
    ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << "held, or not the orderly quit";
    EXPECT_NE(find(app.log(), "DealWithQuit", "Quit app OK!!!"), nullptr);
  }
  ::close(unhanded[0]);
  ::close(unhanded[1]);
}

// A start without one or more of its standard descriptors: they are opened
// on /dev/null before anything of the service makes a descriptor (an object
// made before main makes an eventfd), so none of its files or wake-ups takes
// their number, and the service runs and quits as always.
TEST_F(ServiceEndTest, AStartWithoutStandardDescriptorsHasThemOnDevNull) {
  const std::vector<std::vector<int>> closedSets = {{2}, {1}, {0}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.closeStandardDescriptors(closed);
    service.start();
    ASSERT_TRUE(boxShown(service)) << "no debug notice: the service ended";
    for (int fd : closed) {
      EXPECT_EQ(QFileInfo(QString("/proc/%1/fd/%2").arg(service.pid()).arg(fd)).symLinkTarget().toStdString(),
                "/dev/null")
          << "descriptor " << fd;
    }
    ASSERT_TRUE(closeBox(service.pid())) << "no debug notice";
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }
}

// A run killed (SIGKILL: nothing of it runs) leaves its private copies in
// the runtime folder; the next start removes them, and only them: the
// copies of a run still alive (held at its single-instance check), a link
// that looks like a killed run's folder, another user's folder and one of
// a run that marked no owner stay as they are.
TEST_F(ServiceEndTest, AStartRemovesThePrivateCopiesOfKilledRunsOnly) {
  RuntimeDir runtime;
  QTemporaryDir elsewhere;
  const QString base = runtime.path() + "/tessaly-settings-";
  // Planted: none of them is a killed run's of this user.
  const QString target = elsewhere.path() + "/looks-killed";
  ASSERT_TRUE(QDir().mkpath(target));
  {
    QFile mark(target + "/owner");
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly) && mark.write("4242\n") == 5);
  }
  ASSERT_TRUE(QFile::link(target, base + "link"));
  ASSERT_TRUE(QDir().mkpath(base + "unmarked"));
  QStringList planted = {"tessaly-settings-link", "tessaly-settings-unmarked"};
  if (geteuid() == 0) {
    ASSERT_TRUE(QDir().mkpath(base + "other-user"));
    QFile mark(base + "other-user/owner");
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly) && mark.write("4242\n") == 5);
    mark.close();
    ASSERT_EQ(::chown((base + "other-user/owner").toLocal8Bit().constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown((base + "other-user").toLocal8Bit().constData(), 65534, 65534), 0);
    planted << "tessaly-settings-other-user";
  }
  planted.sort();

  AppFolder killedApp;
  prepare(killedApp);
  killedApp.set("COMMON/debuglevel", 0);
  QString killedCopies;
  {
    Service killed(killedApp, *x_, runtime);
    killed.holdAt("folders");
    ASSERT_TRUE(heldAt(killed));
    killed.signal(SIGKILL);
    killed.waitForExit();
    QStringList left = privateCopies(runtime);
    for (const QString& name : planted) left.removeAll(name);
    ASSERT_EQ(left.size(), 1) << "the killed run left no copies of its own to remove";
    killedCopies = left.first();
  }

  AppFolder liveApp;
  prepare(liveApp);
  liveApp.set("COMMON/debuglevel", 0);
  Service live(liveApp, *x_, runtime);
  live.holdAt("instance");
  ASSERT_TRUE(heldAt(live));
  QStringList liveFolders = privateCopies(runtime);
  for (const QString& name : planted + QStringList{killedCopies}) liveFolders.removeAll(name);
  ASSERT_EQ(liveFolders.size(), 1) << "the live run has no copies of its own";
  const QString liveCopies = liveFolders.first();

  AppFolder nextApp;
  prepare(nextApp);
  nextApp.set("COMMON/debuglevel", 0);
  Service next(nextApp, *x_, runtime);
  next.holdAt("folders");
  ASSERT_TRUE(heldAt(next));
  const QStringList now = privateCopies(runtime);
  EXPECT_FALSE(now.contains(killedCopies)) << "the killed run's copies were left";
  EXPECT_TRUE(now.contains(liveCopies)) << "a live run's copies were taken";
  for (const QString& name : planted) EXPECT_TRUE(now.contains(name)) << name.toStdString() << " was taken";
  EXPECT_TRUE(QFileInfo::exists(target + "/owner")) << "a link was followed";

  // Both end the orderly way and take their own copies with them.
  EXPECT_EQ(endBy(next, SIGTERM, true).code, 0);
  EXPECT_EQ(endBy(live, SIGTERM, true).code, 0);
  EXPECT_EQ(privateCopies(runtime).join(' ').toStdString(), planted.join(' ').toStdString());
}

}  // namespace

namespace {

// The names in folder that start with prefix, hidden ones included.
QStringList namesIn(const QString& folder, const QString& pattern) {
  return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// A private folder as a log pack makes it: 0700, the pack inside.
void makePackFolder(const QString& path, uid_t owner) {
  ASSERT_TRUE(QDir().mkpath(path));
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0700), 0);
  QFile pack(path + "/debug.tar.gz");
  ASSERT_TRUE(pack.open(QIODevice::WriteOnly) && pack.write("pack") == 4);
  pack.close();
  ASSERT_EQ(::chown((path + "/debug.tar.gz").toLocal8Bit().constData(), owner, owner), 0);
  ASSERT_EQ(::chown(path.toLocal8Bit().constData(), owner, owner), 0);
}

}  // namespace

// A run killed (SIGKILL) while its quit saves the settings leaves the
// save's new file beside the settings file, and one killed while it packed
// the logs for a mail leaves its private folder in the runtime folder; the
// next start removes both, and leaves what a run that goes on holds (a pack
// folder another process of the user keeps locked) and what another user
// left at names of the same shapes.
TEST_F(ServiceEndTest, AStartRemovesWhatAKilledRunLeftAndOnlyThat) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("entries of another user need root");
  RuntimeDir runtime;
  AppFolder app;
  prepare(app);
  app.set("COMMON/debuglevel", 0);
  const QString config = app.root() + "/Config";
  {
    Service killed(app, *x_, runtime);
    killed.holdAt("replace serverconfig.dat");
    killed.start();
    ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(killed.pid()) || !windowsOf(killed.pid()).empty(); }, kWaitMs, 20));
    if (!allThreadsStopped(killed.pid())) {
      ASSERT_TRUE(waitForMainWindow(killed.pid()));
      // The quit saves the settings: held there, its new file written.
      killed.signal(SIGTERM);
      ASSERT_TRUE(waitUntil([&] { return allThreadsStopped(killed.pid()); }, kQuitMs, 10)) << "the save was not held";
    }
    killed.signal(SIGKILL);
    killed.waitForExit();
  }
  const QStringList killedSave = namesIn(config, ".serverconfig.dat.new-*");
  ASSERT_EQ(killedSave.size(), 1) << "the killed save left no new file";

  // A pack of a killed run (no one holds it), one a run that goes on holds,
  // and another user's, at the names a pack's folder takes; another user's
  // file at a save's new file's name.
  const QString killedPack = runtime.path() + "/tessaly-logs-0123456789abcdef0123456789abcdef";
  const QString livePack = runtime.path() + "/tessaly-logs-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const QString othersPack = runtime.path() + "/tessaly-logs-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  const QString othersSave = config + "/.serverconfig.dat.new-77-0-0011223344556677";
  makePackFolder(killedPack, 0);
  makePackFolder(livePack, 0);
  makePackFolder(othersPack, 65534);
  {
    QFile theirs(othersSave);
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly) && theirs.write("theirs") == 6);
  }
  ASSERT_EQ(::chown(othersSave.toLocal8Bit().constData(), 65534, 65534), 0);
  // The run that goes on: a process of the same user holding its folder's
  // lock, as a pack being mailed is held.
  QProcess live;
  live.start("flock", {"--exclusive", livePack, "sh", "-c", "echo held; exec sleep 600"});
  ASSERT_TRUE(live.waitForReadyRead(kWaitMs)) << "the live pack's lock was not taken";

  {
    Service next(app, *x_, runtime);
    next.start();
    ASSERT_TRUE(waitForMainWindow(next.pid()));
    EXPECT_TRUE(namesIn(config, killedSave.first()).isEmpty()) << "the killed save's new file was left";
    EXPECT_FALSE(QFileInfo::exists(killedPack)) << "the killed run's pack was left";
    EXPECT_TRUE(QFileInfo::exists(livePack + "/debug.tar.gz")) << "a live run's pack was taken";
    EXPECT_TRUE(QFileInfo::exists(othersPack + "/debug.tar.gz")) << "another user's pack was taken";
    EXPECT_TRUE(QFileInfo::exists(othersSave)) << "another user's file was taken";
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(), 0);
  }
  live.kill();
  live.waitForFinished();
}
