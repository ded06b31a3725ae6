#include "Platform/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>

#include <algorithm>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"

// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace tessaly::platform {
namespace {

const char kBlankPage[] = "about:blank";

// The programs runProgram waits for, each by a descriptor of its own
// process (a process id could name another process once the program has been
// reaped) and by its process group. Registration and the quit's step take the
// same lock, and the quit's mark is set under it: a program either registers
// before the step, which ends it, or finds the mark as it registers and is
// ended there.
struct Running {
  int fd;
  pid_t group;
};
std::mutex g_runningMutex;
std::vector<Running> g_running;
bool g_quitBegun = false;
std::function<void(qint64)> g_startedHook;

// SIGKILL to the program's group (its children with it), then to the program
// itself should it have left the group. The group is signalled only while the
// program's process is not yet reaped, so that its id names no other group.
void endProgram(const Running& program) {
  if (pidfd_send_signal(program.fd, 0, nullptr, 0) != 0) return;
  kill(-program.group, SIGKILL);
  pidfd_send_signal(program.fd, SIGKILL, nullptr, 0);
}

// The path of program (a path, or a name found on PATH) where the file gate
// lets it be started; empty, logged, elsewhere. Every start goes through it:
// a program another user placed or may replace would run as this user.
QString startablePath(const char* function, const QString& program) {
  const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
  if (path.isEmpty()) {
    LogToDebugFile(DBG_PUB, function, 3, "%s did not start: it is not found", qPrintable(program));
    return {};
  }
  QString why;
  if (!files::mayStartProgram(path, &why)) {
    LogToDebugFile(DBG_PUB, function, 3, "%s did not start: it %s", qPrintable(path), qPrintable(why));
    return {};
  }
  return path;
}

bool quitBegun(const char* function, const QString& program) {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  if (g_quitBegun) LogToDebugFile(DBG_PUB, function, 3, "the quit has begun: %s is not started", qPrintable(program));
  return g_quitBegun;
}

// Registers a started program for endProgramsForQuit until the wait for it
// is over; a program registering after the quit's step is ended at once.
class RunningProgram {
 public:
  explicit RunningProgram(qint64 pid) : program_{pidfd_open(static_cast<pid_t>(pid), 0), static_cast<pid_t>(pid)} {
    if (program_.fd < 0) return;  // ended and reaped already
    std::lock_guard<std::mutex> lock(g_runningMutex);
    if (g_quitBegun) {
      LogToDebugFile(DBG_PUB, "runProgram", 3, "a program started as the quit began was ended");
      endProgram(program_);
      return;
    }
    g_running.push_back(program_);
  }
  ~RunningProgram() {
    if (program_.fd < 0) return;
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_running.erase(std::remove_if(g_running.begin(), g_running.end(),
                                   [this](const Running& r) { return r.fd == program_.fd; }),
                    g_running.end());
    close(program_.fd);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The program and its group, at once (its time is up).
  void end() const {
    if (program_.fd >= 0) endProgram(program_);
  }

 private:
  Running program_;
};

// A program the service starts has SIGPIPE at its default action and no
// signal blocked, as from a shell: an ignore or a block of the service's
// process would be inherited across exec (Qt ignores SIGPIPE for good once a
// program's input is written, and in a detached start's child). Only
// async-signal-safe calls: it runs between fork and exec.
void defaultSignalsForExec() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A program in a process group of its own: the quit and a time-out end the
// children it forked with it. Given a folder's descriptor, it starts in that
// folder (a program that cannot is ended before its exec, with 127).
class GroupProcess : public QProcess {
 public:
  explicit GroupProcess(int folder = -1) : folder_(folder) {}

 protected:
  void setupChildProcess() override {
    defaultSignalsForExec();
    setpgid(0, 0);
    if (folder_ >= 0 && fchdir(folder_) != 0) _exit(127);
  }

 private:
  int folder_;
};

// Starts process (made ready by the caller) and waits for it: runProgram's
// result.
int startAndWait(GroupProcess& process, const QString& program, const QStringList& arguments, int startWaitMs,
                 int finishWaitMs) {
  if (quitBegun("runProgram", program)) return kRunNotStarted;
  const QString path = startablePath("runProgram", program);
  if (path.isEmpty()) return kRunNotStarted;
  process.start(path, arguments, QIODevice::ReadWrite);
  if (!process.waitForStarted(startWaitMs)) {
    LogToDebugFile(DBG_PUB, "runProgram", 3, "%s did not start: %s", qPrintable(program),
                   qPrintable(process.errorString()));
    return kRunNotStarted;
  }
  std::function<void(qint64)> hook;
  {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    hook = g_startedHook;
  }
  if (hook) hook(process.processId());
  const RunningProgram running(process.processId());
  if (!process.waitForFinished(finishWaitMs)) {
    LogToDebugFile(DBG_PUB, "runProgram", 3, "%s did not end within %d ms; killed", qPrintable(program), finishWaitMs);
    running.end();
    process.waitForFinished(1000);
    return kRunNotEnded;
  }
  if (process.exitStatus() != QProcess::NormalExit) {
    LogToDebugFile(DBG_PUB, "runProgram", 3, "%s crashed", qPrintable(program));
    return kRunCrashed;
  }
  LogToDebugFile(DBG_PUB, "runProgram", 6, "%s ended with %d", qPrintable(program), process.exitCode());
  return process.exitCode();
}

// Starts program (a path, or a name looked up on PATH) detached: in a
// session of its own, its parent the system's, not this process. Qt's own
// detached start leaves SIGPIPE ignored in the program, and calls no set-up
// of ours. True once the program runs (its exec succeeded).
bool startDetachedProgram(const QString& program, const QStringList& arguments) {
  const QString path = startablePath("startProgram", program);
  if (path.isEmpty()) return false;
  // Everything the child needs is made before the fork.
  std::vector<QByteArray> words = {QFile::encodeName(path)};
  for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Closed by the exec; an exec that fails writes its errno there.
  int execResult[2];
  if (pipe2(execResult, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const pid_t program = fork();
    if (program == 0) {
      defaultSignalsForExec();
      execv(argv[0], argv.data());
      const int error = errno;
      (void)!write(execResult[1], &error, sizeof error);
      _exit(127);
    }
    _exit(program > 0 ? 0 : 1);
  }
  close(execResult[1]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(execResult[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(execResult[0]);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

// "scheme:..." with a scheme of two or more characters (one letter would be
// a drive, not that this matters here).
bool looksLikeUrl(const QString& text) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  return scheme.match(text).hasMatch();
}

int startDetached(const char* function, const QString& program, const QStringList& arguments) {
  if (quitBegun(function, program)) return 1;
  if (startDetachedProgram(program, arguments)) {
    LogToDebugFile(DBG_PUB, function, 6, "started %s with %d argument(s)", qPrintable(program),
                   static_cast<int>(arguments.size()));
    return 0;
  }
  LogToDebugFile(DBG_PUB, function, 3, "cannot start %s", qPrintable(program));
  return 1;
}

class LinuxLauncher final : public Launcher {
 public:
  explicit LinuxLauncher(QString opener) : opener_(std::move(opener)) {}

  int openDocument(const QString& pathOrUrl) override {
    if (pathOrUrl.isEmpty()) {
      LogToDebugFile(DBG_PUB, "openDocument", 3, "nothing to open");
      return 1;
    }
    // A local path goes as an absolute one, so that a name starting with '-'
    // can never be taken for an option of the opener.
    const bool isFile = QFileInfo::exists(pathOrUrl) || !looksLikeUrl(pathOrUrl);
    const QString target = isFile ? QFileInfo(pathOrUrl).absoluteFilePath() : pathOrUrl;
    return startDetached("openDocument", opener_, {target});
  }

  int startProgram(const QString& program, const QStringList& arguments) override {
    if (program.isEmpty()) {
      LogToDebugFile(DBG_PUB, "startProgram", 3, "no program named");
      return 1;
    }
    return startDetached("startProgram", program, arguments);
  }

  int openBrowser(const QString& url) override {
    const QString target = url.isEmpty() ? QString::fromLatin1(kBlankPage) : url;
    if (!looksLikeUrl(target)) {
      LogToDebugFile(DBG_PUB, "openBrowser", 3, "not a URL: %s", qPrintable(target));
      return 1;
    }
    return startDetached("openBrowser", opener_, {target});
  }

  int runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                 int startWaitMs, int finishWaitMs) override {
    GroupProcess process;
    process.setWorkingDirectory(workingFolder);
    return startAndWait(process, program, arguments, startWaitMs, finishWaitMs);
  }

 private:
  QString opener_;
};

std::mutex g_launcherMutex;
std::unique_ptr<Launcher> g_launcher;

}  // namespace

void endProgramsForQuit() {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  g_quitBegun = true;
  for (const Running& program : g_running) {
    LogToDebugFile(DBG_PUB, "endProgramsForQuit", 3, "a program still running is ended");
    endProgram(program);
  }
}

void allowProgramsAfterQuitForTesting() {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  g_quitBegun = false;
}

void setProgramStartedHookForTesting(std::function<void(qint64 pid)> hook) {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  g_startedHook = std::move(hook);
}

ProgramOutput runInFolder(const QString& program, const QStringList& arguments, int folder, int startWaitMs,
                          int finishWaitMs) {
  GroupProcess process(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  ProgramOutput run;
  run.result = startAndWait(process, program, arguments, startWaitMs, finishWaitMs);
  run.output = process.readAll();
  return run;
}

Launcher& launcher() {
  std::lock_guard<std::mutex> lock(g_launcherMutex);
  if (!g_launcher) g_launcher = createLinuxLauncher();
  return *g_launcher;
}

void installLauncher(std::unique_ptr<Launcher> backend) {
  std::lock_guard<std::mutex> lock(g_launcherMutex);
  g_launcher = std::move(backend);
}

std::unique_ptr<Launcher> createLinuxLauncher(const QString& opener) {
  return std::make_unique<LinuxLauncher>(opener);
}

int RecordingLauncher::openDocument(const QString& pathOrUrl) {
  return record({Request::Kind::OpenDocument, pathOrUrl, {}});
}

int RecordingLauncher::startProgram(const QString& program, const QStringList& arguments) {
  return record({Request::Kind::StartProgram, program, arguments});
}

int RecordingLauncher::openBrowser(const QString& url) {
  return record({Request::Kind::OpenBrowser, url, {}});
}

int RecordingLauncher::runProgram(const QString& program, const QStringList& arguments,
                                  const QString& workingFolder, int, int) {
  return record({Request::Kind::RunProgram, program, arguments, workingFolder});
}

std::vector<RecordingLauncher::Request> RecordingLauncher::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void RecordingLauncher::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void RecordingLauncher::setResult(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
}

int RecordingLauncher::record(Request request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
  return result_;
}

}  // namespace tessaly::platform
