#pragma once
// The one logging call of the service and its three debug files.
//
// Lines go to "debug_gui.txt", "debug_pub.txt" or "debug_com.txt" in the log
// folder (<root>/log, or the folder named by Config/configpos.dat). Each file is
// truncated by the first line written to it in a run. Nothing is written while
// g_nDebugLevel is 0 or below the message's level.
//
// Floods are folded by place: lines from one call (its format string and
// function, whatever the values) less than a second apart form a burst, which
// writes its first 1000 lines; an error or warning (level 3 or below) that
// repeats its place's last text is counted at once. What is counted is
// written as "repeated N more times: <line>" (the last line counted, with
// that line's date, time and clock reading, not those of the count's
// writing) at most once a second, once its place is quiet, and before the
// file is flushed or closed.
//
// A file never grows past 20 MB: the line that would pass the limit first
// moves the file aside to "<name>.1" (replacing an older one) and starts it
// again with a line that says so. Emptying a file at the start of a run also
// removes its "<name>.1".
//
// In a folder others may write, only files of the log's own (this user's or
// root's, with one name) are appended to, emptied, moved aside or removed;
// a log file a member of the folder placed is replaced by a new one at the
// start of a run, and another user's is left as it is, the log refused and
// named on the standard error and in another log.

#include <string>

// The application folder (the log folder lies in it) and the log level
// (COMMON/debuglevel; 0 switches logging off): the settings fill both at
// start-up, the log reads them on every line.
constexpr int TESSALY_PATH_LEN = 300;
extern char g_szRootDir[TESSALY_PATH_LEN];
extern int g_nDebugLevel;

enum dbgfile_t : int {
  DBG_GUI = 0,  // "debug_gui.txt"
  DBG_PUB = 1,  // "debug_pub.txt"
  DBG_COM = 2,  // "debug_com.txt"
};

using dbglevel_t = int;

// True while no line of any level is written (g_nDebugLevel 0 or below):
// callers skip preparing log text, such as hex dumps, on per-report paths.
bool DebugLogIsOff();

void LogToDebugFile(int file, const char* function, dbglevel_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void PutToDebugFile(int file, int level, const char* text);
// Writes what is pending, the counts of repeated lines included.
void FlushDebugFile();
// Closes the three files; a later line reopens (and so empties) its file, as
// after remote diagnosis has taken the logs.
void CloseDebugFile();
// The quit's final close: from here on no line is written and no file is
// reopened, so a line from code still unwinding cannot empty the run's log.
void EndDebugLog();
bool DebugLogEnded();
// Lets a test program that has run a quit log again.
void ResumeDebugLogForTesting();

// Writes one line (printf format) to the standard error, whole or not at
// all: a line that cannot be delivered (a pipe whose reader has gone, one
// nobody reads that stays full, no standard error at all) is dropped and
// the caller goes on, whatever the process does with SIGPIPE. The one
// writer of the service's standard error.
void TellOnStandardError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder the three files are written to.
std::string DebugLogFolder();

// Fills path (at least 400 bytes) with the user data folder: 1 when
// Config/configpos.dat names a usable relative folder, 3 for <root>/Config.
// refused, when given, is set to why configpos.dat was not read when it is
// not a regular file ("is a FIFO"), else emptied.
int Pub_GetUserDataPath(char* path, std::string* refused = nullptr);
