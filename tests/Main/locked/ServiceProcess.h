#pragma once
// The service's process as a whole-binary test starts it: from its
// application folder, on a private X server, with its own runtime folder
// (where the single-instance lock lives), in a network namespace with only
// loopback where the machine allows it, with the signal dispositions and
// descriptors a session would give it.

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "ServiceApplicationFolder.h"
#include "support/FixedPortsLock.h"
#include "support/SmallDisk.h"
#include "support/Xvfb.h"

namespace tessaly::test::service {

using tessaly::test::fixedPortsHeld;
using tessaly::test::Xvfb;

// How long a box or a log line may take to appear on a busy CI machine: a
// service starting beside the whole suite took over 10 s to show its first
// box.
inline constexpr int kWaitMs = 30000;
// A quit waits for the device scan, which ends only after its pause between
// passes (up to 8 s).
inline constexpr int kQuitMs = 20000;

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
    // The service, and every thread of it, runs ahead of the machine's
    // ordinary work (where the test may raise a priority, as root): a bound
    // a test sets on its steps (a quit's second) measures the service's own
    // time, its waits and its work, not what busy loops beside it would
    // take from it. What the machine still withholds, the stall watch adds.
    if (::geteuid() == 0) ::setpriority(PRIO_PROCESS, 0, kServiceNice);
  }

 private:
  static constexpr int kServiceNice = -10;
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
    // A failed test says how its service ended (its standard error is the
    // test's, its logs kept by the application folder).
    if (::testing::Test::HasFailure()) {
      if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(0))
        std::cout << "The service (pid " << pid() << ") still ran at the test's end\n";
      else if (proc_.exitStatus() != QProcess::NormalExit)
        std::cout << "The service ended by a signal or did not start (" << proc_.errorString().toStdString() << ")\n";
      else
        std::cout << "The service ended with exit code " << proc_.exitCode() << "\n";
    }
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
  // Runs the service (root, as the test) with the file modes holding for it
  // as for an ordinary user: without the rights to pass over them.
  void withOrdinaryFileRights() {
    runAs_ = QStringList{"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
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

}  // namespace tessaly::test::service
