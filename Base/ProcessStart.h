#pragma once
// What the process sets up before anything else runs, so that no later step
// (the GUI library connecting to the display, a settings copy, a log line)
// meets the process in the state it was started in:
// - the standard descriptors 0, 1 and 2 are open, on /dev/null where the
//   process was started without one, before any static object of the
//   program is made (a constructor of the earliest priority): a descriptor
//   opened later, even by such an object, never takes their number, and so
//   never receives a line meant for the terminal;
// - a write to a pipe or socket whose reader has gone fails with EPIPE and
//   the process goes on: SIGPIPE is caught by a handler that does nothing
//   (an ignored signal would stay ignored in every program the service
//   starts; a caught one is back to its default action there), whatever
//   disposition the process was started with;
// - SIGTERM, and SIGINT, SIGHUP and SIGQUIT unless the process was started
//   with them ignored (nohup, a script's background job), never take their
//   default action: the handler notes the signal and writes a byte to a
//   socket that the event loop watches, and start-up looks at the note
//   between its steps. An ignored one stays ignored, as the program that
//   started the service asked; SIGTERM is the launcher's own request to end
//   and is always caught.

#include <cstddef>

namespace tessaly::process {

// Done before main by the constructor; callable again (tests).
void OpenStandardDescriptors();
void CatchBrokenPipes();
// The socket is made here, before the handler; without one the signals are
// still noted, but nothing wakes an event loop. Until StartRunsItsSteps()
// a termination signal ends the process at once with exit 0: nothing of
// the run has been made that a quit would save or remove, and the step
// under way (the GUI library connecting to a display that does not answer)
// may never end.
void CatchQuitSignals();
// From here on a termination signal is noted, for start-up's steps and
// the event loop to act on.
void StartRunsItsSteps();

// Whether a termination signal has come: noted, or sent and not yet taken
// by a thread (the signal may go to any thread, whose handler runs later).
bool QuitSignalled();
// The socket's read end, readable once a termination signal has come; -1
// when none could be made.
int QuitSignalFd();
// Reads what the handler wrote, so that the socket stops being readable.
void DrainQuitSignalFd();

// What tells a later start that this process is quitting: size bytes (kept
// by the caller for the process's life) written once to fd when the quit
// begins, by the handler of the first termination signal (at once, whatever
// the threads are doing then) or by MarkQuitting(), whichever comes first;
// at once when the quit has begun already. fd -1 withdraws the mark.
void SetQuitMark(int fd, const char* bytes, size_t size);
// The quit's first step, whatever asked for it (the tray menu, the display
// gone).
void MarkQuitting();

// A test's hold of the start: TESSALY_HOLD_START="<fd>:<inode>:<step>"
// stops the process (SIGSTOP) at the step named, as a debugger would, until
// it is continued, so that a test can send its signal to a start held
// there. Only while descriptor fd is the pipe the test made (the inode of
// it), handed to the process open: the variable alone, left in an
// environment, holds nothing. The pipe is not passed on to the programs the
// service starts. The file gate's replace holds at "replace <name>", its
// new file made and written, before its rename.
void HoldForTestAt(const char* step);

}  // namespace tessaly::process
