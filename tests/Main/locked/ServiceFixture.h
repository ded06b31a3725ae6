#pragma once
// What every whole-binary test of the service shares: the service binary
// started as a user would start it, from an application folder of its own
// (a copy of bin/Tessaly and bin/Config), on a private X server, with its own
// runtime folder (where the single-instance lock lives) and home; the board
// players; the debug logs read back; boxes closed from outside with xdotool,
// as a user would close them. Where the machine allows it, the service runs
// in a network namespace with only loopback; otherwise every family that
// could send beyond the machine is switched off in its settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpSocket>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <iostream>
#include <vector>

#include "Platform/ScreenResolution.h"
#include "Settings/DefaultSettings.h"
#include "XPointerState.h"
#include "sim/DongleSim.h"
#include "sim/EmSerialSim.h"
#include "sim/PtyLine.h"
#include "qtuio/OscTestReceiver.h"
#include "support/CiSkip.h"
#include "support/FixedPortsLock.h"
#include "support/ReadOnlyMount.h"
#include "support/ScriptedProcess.h"
#include "support/SmallDisk.h"
#include "support/SocketFile.h"
#include "support/StallWatch.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/XScreen.h"
#include "support/Xvfb.h"


namespace tessaly::test::service {

using tessaly::test::fixedPortsHeld;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;


// How long a box or a log line may take to appear on a busy CI machine: a
// service starting beside the whole suite took over 10 s to show its first
// box.
inline constexpr int kWaitMs = 30000;
// A quit waits for the device scan, which ends only after its pause between
// passes (up to 8 s).
inline constexpr int kQuitMs = 20000;
// Until a board is in driver mode: on a busy machine a scan pass may miss it
// (a simulated board answers its handshake after the answer pause), and the
// next pass comes after the scan's pause (8 s) and runs every step again,
// the serial step's time-outs included (a dongle's probe and the handshake
// of the board behind it take seconds), before the board's own turn.
inline constexpr int kBoardReadyMs = 60000;

inline bool runQuiet(const QString& program, const QStringList& args, int timeoutMs = 5000) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(timeoutMs)) return false;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The unshare options that give a network namespace with loopback up here:
// a plain one for root, one inside a user namespace otherwise; empty when
// neither can be made.
inline QStringList networkNamespaceOptions() {
  static const QStringList options = [] {
    for (const QStringList& candidate : {QStringList{"-n"}, QStringList{"-r", "-n"}}) {
      if (runQuiet("unshare", candidate + QStringList{"sh", "-c", "ip link set lo up && ip -o link show lo | grep -q UP"})) {
        return candidate;
      }
    }
    return QStringList();
  }();
  return options;
}

inline bool networkNamespaceAvailable() { return !networkNamespaceOptions().isEmpty(); }

// The state letter of process pid in /proc (R, S, T, ...); 0 when unknown.
// Whether every thread of the process is stopped (a stop signal reaches the
// threads one by one: the main thread may show it before another finishes
// its write).
inline bool allThreadsStopped(qint64 pid) {
  const QDir tasks(QString("/proc/%1/task").arg(pid));
  const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  if (ids.isEmpty()) return false;
  for (const QString& id : ids) {
    QFile stat(tasks.filePath(id + "/stat"));
    if (!stat.open(QFile::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
    if (state != 'T' && state != 't') return false;
  }
  return true;
}

// One line of a debug log: "[date time clock][function()]text".
struct LogLine {
  int clock = 0;
  int index = 0;  // position in its file
  QString file;
  QString function;
  QString text;
};

inline std::vector<LogLine> readLog(const QString& path, const QString& name) {
  std::vector<LogLine> out;
  QFile f(path);
  if (!f.open(QFile::ReadOnly)) return out;
  int index = 0;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QString line = QString::fromLocal8Bit(raw);
    if (!line.startsWith('[')) continue;
    const int close1 = line.indexOf(']');
    const int open2 = line.indexOf('[', close1);
    const int close2 = line.indexOf("()]", open2);
    if (close1 < 0 || open2 != close1 + 1 || close2 < 0) continue;
    LogLine l;
    l.clock = line.mid(1, close1 - 1).section(' ', -1).toInt();
    l.index = index++;
    l.file = name;
    l.function = line.mid(open2 + 1, close2 - open2 - 1);
    l.text = line.mid(close2 + 3);
    out.push_back(l);
  }
  return out;
}

// A fresh application folder: the binary, the shipped Config folder with a
// default settings file of this build, a runtime folder and a home.
class AppFolder {
 public:
  AppFolder() {
    root_ = dir_.path() + "/app";
    QDir().mkpath(root_ + "/Config");
    QDir().mkpath(dir_.path() + "/home");
    const QString bin = QStringLiteral(TESSALY_BIN_DIR);
    ok_ = QFile::copy(bin + "/Tessaly", root_ + "/Tessaly");
    QDir config(bin + "/Config");
    for (const QString& name : config.entryList(QDir::Files)) {
      if (name == "serverconfig.dat") continue;  // every test starts from the defaults
      ok_ = ok_ && QFile::copy(config.filePath(name), root_ + "/Config/" + name);
    }
    QFile::setPermissions(root_ + "/Tessaly", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray settings = settingsPath().toLocal8Bit();
    SetConfigInfo(settings.constData());
    ok_ = ok_ && QFileInfo::exists(settingsPath());
    // LAN boards off unless a test turns them on (and then with a loopback
    // destination): discovery never leaves the machine.
    set("LAN/enableLan", 0);
  }

  bool ok() const { return ok_; }
  QString root() const { return root_; }
  QString home() const { return dir_.path() + "/home"; }
  QString settingsPath() const { return root_ + "/Config/serverconfig.dat"; }

  void set(const QString& key, const QVariant& value) const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
  }
  void remove(const QString& key) const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.remove(key);
    s.sync();
  }
  QVariant get(const QString& key) const {
    QSettings s(settingsPath(), QSettings::IniFormat);
    return s.value(key);
  }

  QByteArray bytes(const QString& relativePath) const {
    QFile f(root_ + "/" + relativePath);
    return f.open(QFile::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The three debug logs, each in its own order.
  std::vector<LogLine> log() const {
    std::vector<LogLine> all;
    for (const char* name : {"debug_gui.txt", "debug_pub.txt", "debug_com.txt"}) {
      std::vector<LogLine> part = readLog(root_ + "/log/" + name, name);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

 private:
  QTemporaryDir dir_;
  QString root_;
  bool ok_ = false;
};

// Moves app's configuration folder onto disk: its files copied there, its
// name a link to the disk's folder.
inline void moveConfigurationFolderOnto(const AppFolder& app, const tessaly::test::SmallDisk& disk) {
  const QString config = app.root() + "/Config";
  for (const QString& name : QDir(config).entryList(QDir::Files)) {
    ASSERT_TRUE(QFile::copy(config + "/" + name, disk.path() + "/" + name)) << name.toStdString();
  }
  ASSERT_TRUE(QDir(config).removeRecursively());
  ASSERT_TRUE(QFile::link(disk.path(), config));
}

inline const LogLine* find(const std::vector<LogLine>& log, const QString& function, const QString& text = {}) {
  for (const LogLine& l : log) {
    if (l.function == function && l.text.contains(text)) return &l;
  }
  return nullptr;
}

// True while a process holds a single-instance lock file in folder (the
// lock file of its display: a try of our own would block).
inline bool instanceLockHeldIn(const QString& folder) {
  for (const QString& name : QDir(folder).entryList({"Tessaly*.lock"}, QDir::Files)) {
    const int fd = ::open((folder + "/" + name).toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

// A runtime folder for the single-instance lock, shared by the services of
// one test.
class RuntimeDir {
 public:
  RuntimeDir() : own_(std::make_unique<QTemporaryDir>()), path_(own_->path()) { privateToUser(); }
  // The disk's folder (a runtime folder that a test fills).
  explicit RuntimeDir(const tessaly::test::SmallDisk& disk) : path_(disk.path()) { privateToUser(); }
  QString path() const { return path_; }
  // True while a process holds a lock here.
  bool lockHeld() const { return instanceLockHeldIn(path_); }

 private:
  void privateToUser() const { ::chmod(path_.toLocal8Bit().constData(), 0700); }
  std::unique_ptr<QTemporaryDir> own_;
  QString path_;
};

// The service's process starts with the default signal dispositions, as a
// session would start it: SIGPIPE, which this test program ignores (a
// simulator that ends early must not end it), included. But for the signals
// a case starts it with ignored, as nohup or a script's background job
// would; and a descriptor a case hands to it stays open across the exec.
class DefaultDispositionProcess : public QProcess {
 public:
  std::vector<int> ignored;
  int handedFd = -1;

 protected:
  void setupChildProcess() override {
    ::signal(SIGPIPE, SIG_DFL);
    for (int sig : ignored) ::signal(sig, SIG_IGN);
    if (handedFd >= 0) ::fcntl(handedFd, F_SETFD, 0);
  }
};

class Service {
 public:
  Service(const AppFolder& app, const Xvfb& x, const RuntimeDir& runtime,
          const std::map<QString, QString>& extraEnv = {})
      : app_(app) {
    QProcessEnvironment env = x.environment();
    for (const char* name : {"TESSALY_VHID", "TESSALY_VUSB", "TESSALY_SERIAL_PORTS"}) env.remove(name);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("HOME", app.home());
    for (const auto& [name, value] : extraEnv) env.insert(name, value);
    proc_.setProcessEnvironment(env);
    proc_.setWorkingDirectory(app.root());
    proc_.setProcessChannelMode(QProcess::ForwardedChannels);
  }
  ~Service() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(5000);
    }
    for (int fd : holdPipe_) {
      if (fd >= 0) ::close(fd);
    }
    for (int fd : networkOf_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Holds the start at step (the start's test hold): the variable names a
  // pipe this test made, handed to the service open.
  void holdAt(const QString& step) {
    if (holdPipe_[0] < 0 && ::pipe2(holdPipe_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe for the hold";
    struct stat st = {};
    ::fstat(holdPipe_[0], &st);
    setEnvironment("TESSALY_HOLD_START", QString("%1:%2:%3").arg(holdPipe_[0]).arg(st.st_ino).arg(step));
    proc_.handedFd = holdPipe_[0];
  }
  void setEnvironment(const QString& name, const QString& value) {
    QProcessEnvironment env = proc_.processEnvironment();
    env.insert(name, value);
    proc_.setProcessEnvironment(env);
  }
  // The service starts with these signals ignored.
  void startIgnoring(const std::vector<int>& sigs) { proc_.ignored = sigs; }

  // Runs the service in the test's own network (a TUIO receiver of the test
  // on loopback); the caller switches off what could send beyond it. Only a
  // SharedNetworkServiceTest does, under the fixed-port lock.
  void shareNetwork() {
    if (!fixedPortsHeld()) ADD_FAILURE() << "a service sharing the network outside the fixed-port lock";
    shareNetwork_ = true;
  }

  // Runs the service in the network of the service first, which runs now
  // (another start on the same machine: the names of the abstract socket
  // namespace are shared); the network is held from now on, so that the
  // first may end before this one starts. Where services get no network of
  // their own, they share the machine's anyway.
  void joinNetworkOf(const Service& first) {
    for (int i = 0; i < 2; ++i) {
      const QString ns = QString("/proc/%1/ns/%2").arg(first.pid()).arg(i == 0 ? "net" : "user");
      if (networkOf_[i] < 0) networkOf_[i] = ::open(ns.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    }
    if (networkOf_[0] < 0) ADD_FAILURE() << "the first service's network cannot be held";
  }

  // Runs the service as user uid with group gid and the one supplementary
  // group (setpriv; the test runs as root).
  void runAs(uid_t uid, gid_t gid, gid_t group) {
    runAs_ = QStringList{"setpriv", QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(gid),
                         QString("--groups=%1").arg(group)};
  }
  // Standard output and error go to file (a FIFO the test holds open) from
  // the start on.
  void sendStandardStreamsTo(const QString& file) {
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.setStandardOutputFile(file);
    proc_.setStandardErrorFile(file);
  }
  // The service starts without these standard descriptors (0, 1, 2).
  void closeStandardDescriptors(const std::vector<int>& fds) {
    redirection_.clear();
    for (int fd : fds) redirection_ += fd == 0 ? QString(" 0<&-") : QString(" %1>&-").arg(fd);
  }
  // The service's PATH has folder first. Set by the last program before the
  // service (env, by its full name), so that what starts the service (the
  // namespace's shell) looks up its own programs on the test's PATH.
  void putFirstOnPath(const QString& folder) {
    const QString path = folder + ":" + QString::fromLocal8Bit(qgetenv("PATH"));
    pathFirst_ = QStringList{"/usr/bin/env", "'PATH=" + path + "'"};
  }
  // The service starts without the variable name.
  void withoutVariable(const QString& name) {
    QProcessEnvironment env = proc_.processEnvironment();
    env.remove(name);
    proc_.setProcessEnvironment(env);
  }
  // The service sees folder at at (a bind mount in a mount namespace of its
  // own, in the network namespace): false where none can be made.
  bool seeFolderAt(const QString& folder, const QString& at) {
    if (!networkNamespaceAvailable()) return false;
    mounts_ += QString("mount --bind '%1' '%2' && ").arg(folder, at);
    return true;
  }

  void start() {
    // unshare, nsenter, sh and setpriv all exec: the process id is the service's own.
    const QString command = (runAs_ + pathFirst_ + QStringList{"./Tessaly"}).join(' ') + redirection_;
    if (networkNamespaceAvailable() && networkOf_[0] >= 0) {
      const QString held = QString("/proc/%1/fd/").arg(::getpid());
      QStringList enter{"--net=" + held + QString::number(networkOf_[0])};
      // A network made inside a user namespace is entered through it.
      if (networkNamespaceOptions().contains("-r"))
        enter << "--user=" + held + QString::number(networkOf_[1]) << "--preserve-credentials";
      proc_.start("nsenter", enter + QStringList{"sh", "-c", "exec " + command});
    } else if (networkNamespaceAvailable() && !shareNetwork_) {
      const QStringList mountSpace = mounts_.isEmpty() ? QStringList() : QStringList{"-m"};
      proc_.start("unshare", networkNamespaceOptions() + mountSpace +
                                 QStringList{"sh", "-c", "ip link set lo up; " + mounts_ + "exec " + command});
    } else if (!runAs_.isEmpty() || !pathFirst_.isEmpty() || !redirection_.isEmpty()) {
      proc_.start("sh", {"-c", "exec " + command});
    } else {
      proc_.start(app_.root() + "/Tessaly", QStringList());
    }
    proc_.waitForStarted(5000);
  }
  bool running() const { return proc_.state() == QProcess::Running; }
  // Whether the process has ended (looked at now, not waited for).
  bool ended() { return proc_.state() == QProcess::NotRunning || proc_.waitForFinished(0); }
  const AppFolder& app() const { return app_; }
  qint64 pid() const { return proc_.processId(); }
  void signal(int sig) const {
    if (pid() > 0) ::kill(static_cast<pid_t>(pid()), sig);
  }
  // The exit code (-1 as 255), or -1000 when it did not end in time or
  // ended by a signal.
  int waitForExit(int ms = kQuitMs) {
    if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(ms)) return -1000;
    if (proc_.exitStatus() != QProcess::NormalExit) return -1000;
    return proc_.exitCode();
  }

 private:
  const AppFolder& app_;
  DefaultDispositionProcess proc_;
  bool shareNetwork_ = false;
  int networkOf_[2] = {-1, -1};  // the network and user namespaces this one joins
  QStringList runAs_;
  QStringList pathFirst_;  // env and the service's PATH, before the binary
  QString redirection_;  // of the shell that starts the service
  int holdPipe_[2] = {-1, -1};
  QString mounts_;       // made before the service starts
};

// Asks a helper process to end (ask), gives it 3 s, then kills it.
template <typename Ask>
inline void endProcess(QProcess& process, Ask ask) {
  if (process.state() == QProcess::NotRunning) return;
  ask();
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished();
  }
}

// A simulated board played from its own program (in the build's bin
// folder) behind the HID bridge at socketPath, driven line by line.
class BoardPlayer {
 public:
  BoardPlayer(const QString& program, const QString& socketPath, const QStringList& options = {}) {
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    proc_.start(QStringLiteral(TESSALY_BIN_DIR) + "/" + program, QStringList{socketPath} + options);
  }
  ~BoardPlayer() {
    endProcess(proc_, [this] { proc_.closeWriteChannel(); });
  }
  // The next line it prints, within ms; empty on time-out.
  QString line(int ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!proc_.canReadLine()) {
      const int left = ms - static_cast<int>(t.elapsed());
      if (left <= 0 || !proc_.waitForReadyRead(left)) return {};
    }
    return QString::fromLatin1(proc_.readLine()).trimmed();
  }
  QString command(const QString& text, int ms = kWaitMs) {
    send(text);
    return line(ms);
  }
  // A command whose answer comes later (read it with line()).
  void send(const QString& text) {
    proc_.write((text + "\n").toLatin1());
    proc_.waitForBytesWritten(1000);
  }

 private:
  QProcess proc_;
};

// The simulated IR whiteboard.
class Whiteboard : public BoardPlayer {
 public:
  explicit Whiteboard(const QString& socketPath, const QStringList& options = {"--calibrated"})
      : BoardPlayer("tessaly-whiteboard", socketPath, options) {}
};

// The pixel of the service's last pointer operation, from its log; false when it
// logged none.
inline bool lastLoggedPixel(const AppFolder& app, int& x, int& y) {
  bool found = false;
  for (const LogLine& l : app.log()) {
    // Every mouse operation logs the pixel it puts the pointer on: a stroke
    // that a busy machine delivers late may reach X as a press and a release
    // with no move between them.
    if (!l.function.startsWith("SimulateMouse")) continue;
    const QRegularExpressionMatch m = QRegularExpression(R"(pixel\((\d+), (\d+)\))").match(l.text);
    if (m.hasMatch()) {
      x = m.captured(1).toInt();
      y = m.captured(2).toInt();
      found = true;
    }
  }
  return found;
}

// The standard points of calibration set `group` (e.g. "PointInfo0") on 2048
// and 63488 (the corners and the edge midpoints pushed to the screen's
// edges), so that a board's raw and calibrated units agree.
inline void setEdgeCalibration(const AppFolder& app, const QString& group) {
  const int lo = 2048, mid = 32768, hi = 63488;
  const int points[9][2] = {{mid, mid}, {lo, lo}, {mid, lo}, {hi, lo}, {hi, mid}, {hi, hi}, {mid, hi}, {lo, hi}, {lo, mid}};
  for (int j = 0; j < 17; ++j) {
    app.set(QString("%1/px%2").arg(group).arg(j), j < 9 ? points[j][0] : 0);
    app.set(QString("%1/py%2").arg(group).arg(j), j < 9 ? points[j][1] : 0);
  }
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a network namespace the service binds its fixed ports in the
    // machine's network.
    if (!networkNamespaceAvailable() && !fixedPortsHeld())
      TESSALY_SKIP_OUTSIDE_CI("no network namespace for the service, and no fixed-port lock held");
    x_ = std::make_unique<Xvfb>();
    if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server for the service: " << x_->error());
  }

  // Switches on the debug log, and where the service cannot get a network of
  // its own, every family that could send beyond loopback off.
  void prepare(const AppFolder& app) {
    ASSERT_TRUE(app.ok()) << "cannot make the application folder from " << TESSALY_BIN_DIR;
    app.set("COMMON/debuglevel", 8);
    if (!networkNamespaceAvailable()) {
      app.set("LAN/enableLan", 0);
      app.set("TUIO/enabletuio", 0);
    }
  }

  QProcessEnvironment xEnv() const { return x_->environment(); }

  bool xdotool(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(xEnv());
    p.start("xdotool", args);
    if (!p.waitForFinished(kWaitMs)) {
      p.kill();
      p.waitForFinished();
      return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  // The independent client that looks at the X server for the test (it has
  // no window: the service's windows keep the screen and the focus).
  XObserver& observer() {
    if (!observer_) observer_ = std::make_unique<XObserver>(x_->display(), XObserver::None);
    return *observer_;
  }

  // The process's windows as the X server has them. One look reads the whole
  // tree with the server held, a window gone meanwhile passed over, so that
  // no window made or destroyed meanwhile (a box that closes) spoils it.
  std::vector<tessaly::test::XWindowSeen> windowsOf(qint64 pid) { return observer().windowsOfProcess(pid); }

  // The process's shown box (a window titled "Tessaly"), 0 for none.
  unsigned long shownBox(qint64 pid) {
    for (const tessaly::test::XWindowSeen& w : windowsOf(pid)) {
      if (w.viewable && w.title == "Tessaly") return w.id;
    }
    return 0;
  }

  // Waits until the process shows a box; box: its window.
  bool waitForBox(qint64 pid, unsigned long* box = nullptr) {
    unsigned long shown = 0;
    const bool found = waitUntil([&] { return (shown = shownBox(pid)) != 0; }, kWaitMs, 20);
    if (box != nullptr) *box = shown;
    return found;
  }

  // Waits for a box of that process, gives it the focus and presses Return,
  // as a user closing the box would. The key goes through XTest in the same
  // call, press and release together: a box that closes (and a process that
  // ends) on the press cannot leave the key held down. Returns once that box
  // is no longer shown: a box answered stays on screen a moment, and a look
  // for the next box must not find it again.
  bool closeBox(qint64 pid) {
    unsigned long box = 0;
    if (!waitForBox(pid, &box) || !xdotool({"windowfocus", "--sync", QString::number(box), "key", "Return"})) return false;
    return waitUntil(
        [&] {
          const std::vector<tessaly::test::XWindowSeen> windows = windowsOf(pid);
          return std::none_of(windows.begin(), windows.end(),
                              [box](const tessaly::test::XWindowSeen& w) { return w.id == box && w.viewable; });
        },
        kWaitMs, 20);
  }

  // Waits until the process has its main window (never shown; titled as the
  // main window is, never as a box): from then on a termination signal takes
  // the orderly quit, which saves. A box's window, still there a moment
  // after the box was answered, is not taken for it.
  bool waitForMainWindow(qint64 pid) {
    return waitUntil(
        [&] {
          for (const tessaly::test::XWindowSeen& w : windowsOf(pid)) {
            if (w.title == "TSL-Marrowin" || w.title == "Orvenna") return true;
          }
          return false;
        },
        kWaitMs, 20);
  }

  // The process's visible windows.
  int visibleWindows(qint64 pid) {
    const std::vector<tessaly::test::XWindowSeen> windows = windowsOf(pid);
    return static_cast<int>(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w.viewable; }));
  }

  // The service shows one box, answered as a user would, and then nothing
  // but its hidden main window.
  bool answerTheOneBox(qint64 pid) {
    return closeBox(pid) && waitForMainWindow(pid) && waitUntil([&] { return visibleWindows(pid) == 0; }, kWaitMs, 20);
  }

  // The X pointer as an independent client sees it. The observer has no
  // window: the service's windows keep the screen and the focus.
  bool pointer(int& x, int& y) { return observer().pointer(x, y); }

  // Waits until the pointer leaves (fromX, fromY) and stays put for a moment.
  bool pointerMovedFrom(int fromX, int fromY, int& x, int& y) {
    if (!waitUntil([&] { return pointer(x, y) && (x != fromX || y != fromY); }, 5000, 20)) return false;
    int lastX = x, lastY = y;
    for (int i = 0; i < 50; ++i) {
      QThread::msleep(40);
      if (!pointer(x, y)) return false;
      if (x == lastX && y == lastY) return true;
      lastX = x;
      lastY = y;
    }
    return true;
  }

  void startWithPlayer(const QString& socketPath, BoardPlayer& board, Service& service, int readyMs = kBoardReadyMs);
  void startSerialIrBoard(std::unique_ptr<tessaly::test::ScriptedProcess>& board, QString& pty);
  void startWithSerialIrBoard(AppFolder& app, RuntimeDir& runtime, std::unique_ptr<tessaly::test::ScriptedProcess>& board,
                              std::unique_ptr<Service>& service);
  void holdPenDown(BoardPlayer& board);
  void quitWithPenHeld(BoardPlayer& board, Service& service, int sig);

  static bool inEventLoop(const AppFolder& app) {
    return find(app.log(), "main", "entering the event loop") != nullptr;
  }
  // Starts service and waits until its start-up has reached the event loop,
  // the debug notice closed on the way.
  ::testing::AssertionResult startToTheEventLoop(Service& service, const AppFolder& app) {
    service.start();
    if (!closeBox(service.pid())) return ::testing::AssertionFailure() << "no debug notice";
    if (!waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20))
      return ::testing::AssertionFailure() << "start-up did not reach the event loop";
    return ::testing::AssertionSuccess();
  }

  // What a watch of one service's quit looks at: the service and the X
  // server it talks to. One watch a quit, begun as it begins and read as it
  // ends: a watch over other services' quits would forgive this one their
  // stall.
  std::vector<pid_t> quitWatched(const Service& service) const {
    return {static_cast<pid_t>(service.pid()), x_->pid()};
  }

  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<XObserver> observer_;
};

// Starts service with board (listening at socketPath) behind the HID bridge,
// closes the debug notice and waits until the GUI has heard of the board.
// The scan's first pass runs before the HID monitor starts; the board is
// found by the next pass, after the 8 s pause: it is ready within readyMs.
inline void ServiceTest::startWithPlayer(const QString& socketPath, BoardPlayer& board, Service& service, int readyMs) {
  ASSERT_EQ(board.line(), "listening " + socketPath);
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_EQ(board.line(), "attached");
  ASSERT_EQ(board.command(QString("ready %1").arg(readyMs), readyMs + 1000), "ok ready");
  ASSERT_TRUE(waitUntil(
      [&] { return find(service.app().log(), "BoardConnected", "BoardConnected(601)") != nullptr; }, kWaitMs, 20))
      << "the GUI never heard of the board";
}

// Starts an IR board player on a serial line of its own, its idle reports
// on; pty gets the line's name for the service.
inline void ServiceTest::startSerialIrBoard(std::unique_ptr<tessaly::test::ScriptedProcess>& board, QString& pty) {
  board = std::make_unique<tessaly::test::ScriptedProcess>(std::string(TESSALY_BIN_DIR) + "/tessaly-irboard",
                                                           std::vector<std::string>{"serial"});
  ASSERT_TRUE(board->started());
  const std::string listening = board->readLine();
  ASSERT_EQ(listening.rfind("listening /dev/", 0), 0u) << listening;
  // An idle board reports "nothing touches"; a silent one is dropped.
  ASSERT_EQ(board->command("heartbeat on"), "ok heartbeat");
  pty = QString::fromStdString(listening.substr(std::string("listening ").size()));
}

// Starts a service whose one serial port is an IR board player's line, closes
// the debug notice and waits until the board is ready.
inline void ServiceTest::startWithSerialIrBoard(AppFolder& app, RuntimeDir& runtime,
                                                std::unique_ptr<tessaly::test::ScriptedProcess>& board,
                                                std::unique_ptr<Service>& service) {
  QString pty;
  ASSERT_NO_FATAL_FAILURE(startSerialIrBoard(board, pty));
  service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_SERIAL_PORTS", pty}});
  service->start();
  ASSERT_TRUE(closeBox(service->pid()));
  ASSERT_EQ(board->command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
}

// Holds a pen down on board until it presses the left button.
inline void ServiceTest::holdPenDown(BoardPlayer& board) {
  ASSERT_EQ(board.command("hold 20000 20000 30000 30000"), "ok hold");
  bool down = false;
  ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && down; }, kWaitMs, 20))
      << "the held pen did not press the left button";
}

// Holds a pen down on board, sends sig and expects the orderly quit: exit 0,
// the left button released, the quit's last line written. The player itself
// keeps reporting the pen (else the pen-left timer would lift it) until the
// service has gone, however late this process is scheduled. A still pen
// would turn into a right-button hold: it moves with every report, a drag
// with the left button.
inline void ServiceTest::quitWithPenHeld(BoardPlayer& board, Service& service, int sig) {
  ASSERT_NO_FATAL_FAILURE(holdPenDown(board));
  bool down = false;
  service.signal(sig);
  ASSERT_TRUE(waitUntil([&] { return service.waitForExit(10) != -1000 || !service.running(); }, kQuitMs, 0));
  EXPECT_EQ(service.waitForExit(0), 0) << "not a normal exit with code 0";
  ASSERT_TRUE(tessaly::test::leftButtonDown(x_->display(), down));
  EXPECT_FALSE(down) << "the quit left the left button pressed";
  EXPECT_NE(find(service.app().log(), "main", "termination signal"), nullptr);
  EXPECT_NE(find(service.app().log(), "DealWithQuit", "Quit app OK!!!"), nullptr);
}

}  // namespace tessaly::test::service
