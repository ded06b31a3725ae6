#pragma once
// What main sets up before anything else runs, so that no later step (the
// GUI library connecting to the display, a settings copy, a log line) meets
// the process in the state it was started in:
// - the standard descriptors 0, 1 and 2 are open, on /dev/null where the
//   process was started without one: a file opened later never takes their
//   number, and so never receives a line meant for the terminal;
// - a write to a pipe or socket whose reader has gone fails with EPIPE and
//   the process goes on: SIGPIPE is caught by a handler that does nothing
//   (an ignored signal would stay ignored in every program the service
//   starts; a caught one is back to its default action there), whatever
//   disposition the process was started with;
// - SIGTERM, SIGINT, SIGHUP and SIGQUIT never take their default action: the
//   handler notes the signal and writes a byte to a socket that the event
//   loop watches, and start-up looks at the note between its steps.

namespace tessaly::process {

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

}  // namespace tessaly::process
