#include "Platform/Launcher.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <signal.h>
#include <unistd.h>

#include <set>

#include "Base/DebugLog.h"

// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace tessaly::platform {
namespace {

const char kBlankPage[] = "about:blank";

// The programs runProgram waits for, each by a descriptor of its own
// process (a process id could name another process once the program has been
// reaped).
std::mutex g_runningMutex;
std::set<int> g_running;

// Registers a started program for endRunningPrograms until the wait for it
// is over.
class RunningProgram {
 public:
  explicit RunningProgram(qint64 pid) : fd_(pidfd_open(static_cast<pid_t>(pid), 0)) {
    if (fd_ < 0) return;  // ended and reaped already
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_running.insert(fd_);
  }
  ~RunningProgram() {
    if (fd_ < 0) return;
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_running.erase(fd_);
    close(fd_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  int fd_;
};

// "scheme:..." with a scheme of two or more characters (one letter would be
// a drive, not that this matters here).
bool looksLikeUrl(const QString& text) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  return scheme.match(text).hasMatch();
}

int startDetached(const char* function, const QString& program, const QStringList& arguments) {
  if (QProcess::startDetached(program, arguments)) {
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
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(startWaitMs)) {
      LogToDebugFile(DBG_PUB, "runProgram", 3, "%s did not start: %s", qPrintable(program),
                     qPrintable(process.errorString()));
      return kRunNotStarted;
    }
    const RunningProgram running(process.processId());
    if (!process.waitForFinished(finishWaitMs)) {
      LogToDebugFile(DBG_PUB, "runProgram", 3, "%s did not end within %d ms; killed", qPrintable(program),
                     finishWaitMs);
      process.kill();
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

 private:
  QString opener_;
};

std::mutex g_launcherMutex;
std::unique_ptr<Launcher> g_launcher;

}  // namespace

void endRunningPrograms() {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  for (int fd : g_running) {
    if (pidfd_send_signal(fd, SIGKILL, nullptr, 0) == 0)
      LogToDebugFile(DBG_PUB, "endRunningPrograms", 3, "a program still running was ended");
  }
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
