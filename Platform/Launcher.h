#pragma once
// The launcher service: opens a document or URL with the desktop's handler,
// starts a program, and opens the desktop's default web browser. Programs are
// started detached with an argument list; nothing goes through a shell. A
// program is started only where the file gate lets it start
// (files::checkProgram): one another user placed or may replace would run
// with the service's rights. It is started from the descriptor the check
// opened, never by its name again (a name another user may change between
// the check and the start would start theirs; a script by its fixed name,
// see files::CheckedProgram), with a PATH of the folders
// the gate trusts (files::trustedProgramFolders): a helper the program looks
// up by name is never another user's either. Every program not started
// (refused by the gate, or its start failed) is told to the listener.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/FileAccess.h"

namespace tessaly::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Each returns 0 when the program was started, else a non-zero code.

  // A local file or folder (relative to the current directory) or a URL.
  virtual int openDocument(const QString& pathOrUrl) = 0;
  // program is a path or a name found in a folder the gate trusts; each
  // argument reaches the program as given.
  virtual int startProgram(const QString& program, const QStringList& arguments) = 0;
  // The default browser on url; an empty url opens a blank page.
  virtual int openBrowser(const QString& url) = 0;
  // Runs program with arguments (no shell) in workingFolder and waits for it:
  // its exit code; -1 when it has not started within startWaitMs (or the
  // quit has begun); -2 when it has not ended within finishWaitMs (it is then
  // killed with its process group); -3 when it crashed or the quit ended it.
  // It runs in a process group of its own. Its standard input and output are
  // open pipes that nobody uses. Neither the arguments nor the program's
  // output are logged: they may hold secrets.
  virtual int runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                         int startWaitMs, int finishWaitMs) = 0;
};

// Results of Launcher::runProgram besides the program's exit code.
constexpr int kRunNotStarted = -1;
constexpr int kRunNotEnded = -2;
constexpr int kRunCrashed = -3;

// What runInFolder gives back: the result as runProgram counts it (the exit
// code, or one of the three above), and what the program wrote to its
// standard output and error.
struct ProgramOutput {
  int result = kRunNotStarted;
  QByteArray output;
};
// Runs program (a path, or a name found in a trusted folder) with arguments (no shell)
// in the folder held open at folder, a descriptor: the program starts in the
// very folder that was opened, never in whatever a name of it holds by then
// (another user who may write a folder on the way could have put another
// folder at that name), and its relative names are that folder's. Waits for
// it as runProgram does (its own process group, the signals, the quit).
// Not a Launcher call: the service's own tools run through it whichever
// launcher is installed.
ProgramOutput runInFolder(const QString& program, const QStringList& arguments, int folder, int startWaitMs,
                          int finishWaitMs);

// The quit's step for programs: from now on no program is started (every
// call of the Linux launcher refuses, runProgram with kRunNotStarted; the
// recording launcher, which starts nothing, still records), and every
// program the Linux launcher's runProgram waits for is ended at once with
// its process group (SIGKILL: a program that ignores SIGTERM, and the
// children it forked): the waiting call returns without its exit code. A
// program whose start raced this step (started, not yet registered) is ended
// as it registers: start and registration are one step against this one.
// The quit calls it, so that no program holds it up or outlives the service.
void endProgramsForQuit();
// Tests run several quits in one process.
void allowProgramsAfterQuitForTesting();
// Tests: called by runProgram between the program's start and its
// registration (null: nothing), with the program's process id.
void setProgramStartedHookForTesting(std::function<void(qint64 pid)> hook);

// Told of every program the Linux launcher did not start, with the path it
// took (or the name it did not find) and why: the gate's refusal, or Failed
// for a start that failed. Not for a start refused because the quit has
// begun. Called on the thread that asked for the start.
using ProgramRefusedListener = std::function<void(const QString& program, files::ProgramRefusal refusal)>;
// Replaces the listener (null: none).
void setProgramRefusedListener(ProgramRefusedListener listener);

// The process's launcher: on first use the Linux one.
Launcher& launcher();
// Replaces the launcher; tests call it before anything starts a program.
void installLauncher(std::unique_ptr<Launcher> backend);

// The Linux launcher: documents, URLs and the browser go to opener
// (xdg-open, the desktop's handler), programs are started detached. Every
// program starts with SIGPIPE at its default action and no signal blocked.
std::unique_ptr<Launcher> createLinuxLauncher(const QString& opener = QStringLiteral("xdg-open"));

// Starts nothing and keeps every request for tests. Thread-safe.
class RecordingLauncher final : public Launcher {
 public:
  struct Request {
    enum class Kind { OpenDocument, StartProgram, OpenBrowser, RunProgram };
    Kind kind;
    QString target;  // document, program or URL as given
    QStringList arguments;
    QString workingFolder = {};  // RunProgram only
    bool operator==(const Request& o) const {
      return kind == o.kind && target == o.target && arguments == o.arguments && workingFolder == o.workingFolder;
    }
  };

  int openDocument(const QString& pathOrUrl) override;
  int startProgram(const QString& program, const QStringList& arguments) override;
  int openBrowser(const QString& url) override;
  int runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                 int startWaitMs, int finishWaitMs) override;

  std::vector<Request> requests() const;
  void clear();
  // Every later call returns this code (the request is still recorded).
  void setResult(int result);

 private:
  int record(Request request);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  int result_ = 0;
};

}  // namespace tessaly::platform
