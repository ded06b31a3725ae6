#include "Platform/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>

#include <algorithm>
#include <cstring>
#include <memory>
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
std::mutex g_refusedMutex;
ProgramRefusedListener g_refusedListener;

// Tells the listener that program was not started, and why.
void tellRefused(const QString& program, files::ProgramRefusal refusal) {
  ProgramRefusedListener listener;
  {
    std::lock_guard<std::mutex> lock(g_refusedMutex);
    listener = g_refusedListener;
  }
  if (listener) listener(program, refusal);
}

// SIGKILL to the program's group (its children with it), then to the program
// itself should it have left the group. The group is signalled only while the
// program's process is not yet reaped, so that its id names no other group.
void endProgram(const Running& program) {
  if (pidfd_send_signal(program.fd, 0, nullptr, 0) != 0) return;
  kill(-program.group, SIGKILL);
  pidfd_send_signal(program.fd, SIGKILL, nullptr, 0);
}

// Everything a start hands to the program, made before the fork (between
// fork and exec only async-signal-safe calls are made): the program as the
// gate checked and holds it, its words (the first its path as given), and
// its environment, whose PATH holds only folders the gate trusts, so that a
// helper the program looks up by name (a compressor, an interpreter through
// env, a mail program's tools) is never another user's.
struct ExecPlan {
  files::CheckedProgram program;
  QString path;
  std::vector<QByteArray> words;
  std::vector<QByteArray> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

std::vector<char*> pointersTo(std::vector<QByteArray>& strings) {
  std::vector<char*> pointers;
  for (QByteArray& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The plan for program (a path, or a name found in a trusted folder) where
// the file gate lets it start; a plan without a program, logged and told,
// elsewhere. Every start goes through it: a program another user placed or
// may replace would run as this user.
std::unique_ptr<ExecPlan> planStart(const char* function, const QString& program, const QStringList& arguments) {
  auto plan = std::make_unique<ExecPlan>();
  const QStringList trusted = files::trustedProgramFolders();
  plan->path = program.contains('/') ? program : QStandardPaths::findExecutable(program, trusted);
  if (plan->path.isEmpty()) {
    LogToDebugFile(DBG_PUB, function, 3, "%s did not start: it is not found", qPrintable(program));
    tellRefused(program, files::ProgramRefusal::Missing);
    return plan;
  }
  plan->program = files::checkProgram(plan->path);
  if (!plan->program.ok()) {
    LogToDebugFile(DBG_PUB, function, 3, "%s did not start: it %s", qPrintable(plan->path),
                   plan->program.why().c_str());
    tellRefused(plan->path, plan->program.refusal());
    return plan;
  }
  plan->words = {QFile::encodeName(plan->path)};
  for (const QString& argument : arguments) plan->words.push_back(argument.toLocal8Bit());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"), trusted.join(':'));
  for (const QString& entry : environment.toStringList()) plan->environment.push_back(entry.toLocal8Bit());
  plan->argv = pointersTo(plan->words);
  plan->envp = pointersTo(plan->environment);
  return plan;
}

// In the child: starts the program the plan holds, from the descriptor the
// gate checked, never by the name it was given. The kernel refuses a script
// from a close-on-exec descriptor (ENOENT: its interpreter could not read
// /dev/fd/N): a script is started by its fixed name, at which no other user
// may put anything else, so that its interpreter reads the checked file and
// the script sees its own name. Returns only when the start failed, errno
// set. Async-signal-safe.
void execPlanned(const ExecPlan& plan) {
  execveat(plan.program.fd(), "", plan.argv.data(), plan.envp.data(), AT_EMPTY_PATH);
  if (errno != ENOENT || plan.program.fixedName().empty()) return;
  execve(plan.program.fixedName().c_str(), plan.argv.data(), plan.envp.data());
}

// The errno a child wrote to the read end of its start pipe before it ended
// (0: none, the exec closed it). Closes the read end.
int execError(int readEnd) {
  int error = 0;
  ssize_t n;
  do {
    n = read(readEnd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(readEnd);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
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
// folder (a program that cannot is ended before its exec, with 127). It is
// started from its plan (the checked descriptor), never by the name Qt was
// given; an exec that fails writes its errno to the start pipe.
class GroupProcess : public QProcess {
 public:
  explicit GroupProcess(int folder = -1) : folder_(folder) {}

  void plan(const ExecPlan* plan, int failedExec) {
    plan_ = plan;
    failedExec_ = failedExec;
  }

 protected:
  void setupChildProcess() override {
    defaultSignalsForExec();
    setpgid(0, 0);
    if (folder_ >= 0 && fchdir(folder_) != 0) _exit(127);
    execPlanned(*plan_);
    const int error = errno;
    (void)!::write(failedExec_, &error, sizeof error);
    _exit(127);
  }

 private:
  int folder_;
  const ExecPlan* plan_ = nullptr;
  int failedExec_ = -1;
};

// Starts process (made ready by the caller) and waits for it: runProgram's
// result.
int startAndWait(GroupProcess& process, const QString& program, const QStringList& arguments, int startWaitMs,
                 int finishWaitMs) {
  if (quitBegun("runProgram", program)) return kRunNotStarted;
  const std::unique_ptr<ExecPlan> plan = planStart("runProgram", program, arguments);
  if (!plan->program.ok()) return kRunNotStarted;
  int failedExec[2];
  if (pipe2(failedExec, O_CLOEXEC) != 0) return kRunNotStarted;
  process.plan(plan.get(), failedExec[1]);
  process.start(plan->path, arguments, QIODevice::ReadWrite);
  close(failedExec[1]);
  const bool started = process.waitForStarted(startWaitMs);
  // Read once the child has exec'd or ended: its end of the pipe is closed
  // by then.
  const int error = started ? execError(failedExec[0]) : (close(failedExec[0]), 0);
  if (!started || error != 0) {
    LogToDebugFile(DBG_PUB, "runProgram", 3, "%s did not start: %s", qPrintable(program),
                   error != 0 ? strerror(error) : qPrintable(process.errorString()));
    if (error != 0) process.waitForFinished(1000);
    tellRefused(plan->path, files::ProgramRefusal::Failed);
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
  const std::unique_ptr<ExecPlan> plan = planStart("startProgram", program, arguments);
  if (!plan->program.ok()) return false;
  // Closed by the exec; an exec that fails writes its errno there.
  int execResult[2];
  if (pipe2(execResult, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const pid_t started = fork();
    if (started == 0) {
      defaultSignalsForExec();
      execPlanned(*plan);
      const int error = errno;
      (void)!write(execResult[1], &error, sizeof error);
      _exit(127);
    }
    _exit(started > 0 ? 0 : 1);
  }
  close(execResult[1]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int error = execError(execResult[0]);
  const bool ran = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && error == 0;
  if (!ran) {
    LogToDebugFile(DBG_PUB, "startProgram", 3, "%s did not start: %s", qPrintable(plan->path),
                   error != 0 ? strerror(error) : "no process");
    tellRefused(plan->path, files::ProgramRefusal::Failed);
  }
  return ran;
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

void setProgramRefusedListener(ProgramRefusedListener listener) {
  std::lock_guard<std::mutex> lock(g_refusedMutex);
  g_refusedListener = std::move(listener);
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
  // A program refused before its start was never opened: nothing to read.
  if (process.isOpen()) run.output = process.readAll();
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
