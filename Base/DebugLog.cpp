#include "Base/DebugLog.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <algorithm>

#include <QFile>

#include "Base/FileAccess.h"
#include "Base/Runtime.h"

char g_szRootDir[TESSALY_PATH_LEN] = {0};
int g_nDebugLevel = 0;

namespace {

// How long a line for the standard error waits for room there: a reader
// that lags a little still gets it, one that never reads holds nobody up.
constexpr int kStandardErrorWaitMs = 100;
// A line for the standard error is cut to this; a pipe takes a write of up
// to PIPE_BUF bytes whole.
constexpr size_t kStandardErrorLineMax = 2048;
static_assert(kStandardErrorLineMax <= PIPE_BUF, "a line reaches a pipe whole");

// Config/configpos.dat lines are read up to this many characters.
constexpr int kConfigPosLineMax = 389;

// Lines from one place of the code (one call: its format string and function)
// less than this apart form a burst. Past its first lines a burst is counted
// instead of written, and the count is written at most this often.
constexpr int kRepeatWindowMs = 1000;
// Lines of a burst written before the rest is counted, whatever their texts
// and level: a dump written in one go (the settings, a board's flash record)
// stays whole, while a flood that never pauses (a peer sending garbage, a
// trace of every packet) is counted after its start.
constexpr int kBurstLines = 1000;
// An error or warning (this level and below) that says again what its place
// said last is counted at once: the same failure once a millisecond tells
// nothing new.
constexpr int kRepeatErrorLevel = 3;
// Places remembered per file; beyond it the counts are written and the table
// starts again (only code that builds format strings at run time gets there).
constexpr size_t kMaxPlaces = 4096;
// A log file is never let grow past this size: the line that would pass it
// first moves the file aside to "<name>.1" (replacing an older one) and starts
// the file again with a line that says so.
constexpr long kMaxLogFileBytes = 20L * 1024 * 1024;

// One place of the code that logs to a file.
struct Place {
  std::string function;  // of the last line counted
  std::string text;      // the last line counted
  int lastSeenMs = 0;    // the place's last line, written or counted
  // When the last line counted came: its count carries this time, not the
  // time the count is written (up to a second later, or at the close).
  int countedMs = 0;
  time_t countedAt = 0;
  int lastReportMs = 0;  // its last line or count written
  int burstLines = 0;    // lines of the current burst written
  int counted = 0;       // lines counted since then
};

struct LogFile {
  const char* name;
  std::mutex mutex;
  FILE* handle = nullptr;
  std::string path;  // of the open file
  long size = 0;     // bytes in the open file
  // Why the file was last refused (not a regular file), and whether that
  // was told: once, until the file opens again.
  std::string refusal;
  bool refusalTold = false;
  // Keyed by format string and function: one entry per logging call.
  std::unordered_map<std::string, Place> places;
  // The places with a count not yet written (few at a time).
  std::vector<Place*> counting;
};

LogFile g_logFiles[3] = {{"debug_gui.txt", {}, nullptr, {}, 0, {}, false, {}, {}},
                         {"debug_pub.txt", {}, nullptr, {}, 0, {}, false, {}, {}},
                         {"debug_com.txt", {}, nullptr, {}, 0, {}, false, {}, {}}};

std::string logFolder() {
  char path[400];
  if (Pub_GetUserDataPath(path) == 1) return path;
  return std::string(g_szRootDir) + "/log";
}

// Set by the quit's final close: no line is written and no file reopened.
std::atomic<bool> g_logEnded{false};

void localTime(time_t at, struct tm& out) { localtime_r(&at, &out); }

void localNow(struct tm& out) { localTime(time(nullptr), out); }

std::string rolledPath(const std::string& path) { return path + ".1"; }

// Under log.mutex: opens the file at log.path, emptied or to append to,
// through the one checked open: a pipe, a device or a link to nothing in
// its place is refused (remembered in log.refusal) and never waited on. In
// a folder others may write only a file of the log's own is written in
// place; one that a member of that folder placed is not emptied but
// replaced by a new file, as the gate replaces one (another user's stays
// as it is, and the log is refused).
bool openPath(LogFile& log, tessaly::files::Write how) {
  tessaly::files::OpenFile file = tessaly::files::openForWriting(log.path.c_str(), how);
  if (!file.ok() && how == tessaly::files::Write::Empty && file.found() == tessaly::files::Found::Refused &&
      tessaly::files::replaceFile(QFile::decodeName(log.path.c_str()), QByteArray()))
    file = tessaly::files::openForWriting(log.path.c_str(), how);
  if (!file.ok()) {
    if (file.found() == tessaly::files::Found::Refused) {
      log.refusal = file.why();
    }
    return false;
  }
  log.handle = file.toStream(how == tessaly::files::Write::Empty ? "w" : "a");
  if (log.handle == nullptr) return false;
  log.refusal.clear();
  log.refusalTold = false;
  return true;
}

// Removes the part of a file moved aside, when it is a file: a name the
// log did not make is left alone (in a folder others may write, the gate
// removes only a file of this user's or root's with one name).
void removeRolled(const std::string& path) {
  std::string name;
  const tessaly::files::Folder folder = tessaly::files::Folder::holding(QFile::decodeName(path.c_str()), name);
  struct stat st;
  if (folder.lookAt(name, st) && S_ISREG(st.st_mode)) folder.remove(name);
}

// Under log.mutex: opens the file in folder (made when missing) with mode;
// false when it cannot be opened. A file emptied at the start of a run takes
// the part moved aside in an earlier run with it.
bool openLocked(LogFile& log, const std::string& folder, const char* mode) {
  // Made where missing, through the gate: in a folder its group shares,
  // the group's and writable by it.
  tessaly::files::makeFolder(QFile::decodeName(folder.c_str()));
  log.path = folder + "/" + log.name;
  const bool empty = mode[0] == 'w';
  if (!openPath(log, empty ? tessaly::files::Write::Empty : tessaly::files::Write::Append)) return false;
  if (empty) removeRolled(rolledPath(log.path));
  fseek(log.handle, 0, SEEK_END);
  log.size = ftell(log.handle);
  if (log.size < 0) log.size = 0;
  return true;
}

// Outside every file's lock: a file refused since it was last told of is
// named on the standard error and in another of the logs (the GUI log, or
// the pointer-layer log when the GUI log is the one refused).
void tellRefusal(int file);

void writeLine(LogFile& log, const char* function, const char* text);

// Under log.mutex: makes room for len more bytes, moving a full file aside.
// When the file cannot be started again its handle is closed and the next
// line tries to open it anew.
bool makeRoom(LogFile& log, long len) {
  if (log.size + len <= kMaxLogFileBytes) return true;
  const long reached = log.size;
  fclose(log.handle);
  log.handle = nullptr;
  // Only a file of the log's own is replaced by the part moved aside;
  // where something else has the name, the full file starts again.
  const std::string rolled = rolledPath(log.path);
  {
    std::string name;
    const tessaly::files::Folder folder = tessaly::files::Folder::holding(QFile::decodeName(log.path.c_str()), name);
    struct stat st;
    const std::string rolledName = name + ".1";
    // Moved aside in the folder the gate reached, over an older part only.
    if (folder.lookAt(rolledName, st) && S_ISREG(st.st_mode)) folder.remove(rolledName);
    if (!folder.lookAt(rolledName, st)) folder.rename(name, rolledName);
  }
  log.size = 0;
  if (!openPath(log, tessaly::files::Write::Empty)) return false;
  char text[600];
  snprintf(text, sizeof text, "log file reached %ld bytes: the lines before this one are in %s.1", reached, log.name);
  writeLine(log, "LogToDebugFile", text);
  return true;
}

// Under log.mutex, with an open handle: writes ready bytes within the size
// limit.
void writeBytes(LogFile& log, const char* bytes, long len) {
  if (log.handle == nullptr || len <= 0 || !makeRoom(log, len)) return;
  log.size += static_cast<long>(fwrite(bytes, 1, static_cast<size_t>(len), log.handle));
}

// Under log.mutex, with an open handle: the line as of the date and time
// at and the runtime's clock reading clickMs.
void writeLineAt(LogFile& log, const char* function, const char* text, time_t at, int clickMs) {
  struct tm t;
  localTime(at, t);
  char header[400];
  const int headerLen = snprintf(header, sizeof header, "[%04d-%02d-%02d %02d:%02d:%02d %7d][%.300s()]", t.tm_year + 1900,
                                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, clickMs, function);
  std::string line(header, static_cast<size_t>(std::min(headerLen, static_cast<int>(sizeof header) - 1)));
  line += text;
  line += '\n';
  writeBytes(log, line.data(), static_cast<long>(line.size()));
}

// Under log.mutex, with an open handle: the line as of now.
void writeLine(LogFile& log, const char* function, const char* text) {
  writeLineAt(log, function, text, time(nullptr), Pub_GetCurrentTimeClick());
}

void writeCount(LogFile& log, Place& place, int now) {
  // The count names its place's last line, and when it came: counts of
  // several places may interleave, and a count is written later than what
  // it counts.
  char text[340];
  snprintf(text, sizeof text, "repeated %d more time%s: %.280s", place.counted,
           place.counted == 1 ? "" : "s", place.text.c_str());
  writeLineAt(log, place.function.c_str(), text, place.countedAt, place.countedMs);
  place.counted = 0;
  place.lastReportMs = now;
}

bool windowPassed(int since, int now) {
  const int passed = now - since;
  return passed < 0 || passed >= kRepeatWindowMs;
}

// Under log.mutex: writes the counts whose window has passed (all of them
// when all is set), and forgets the places that have nothing left to write.
void writeDueCounts(LogFile& log, int now, bool all) {
  if (log.handle == nullptr) return;
  auto keep = log.counting.begin();
  for (Place* place : log.counting) {
    if (place->counted > 0 && (all || windowPassed(place->lastReportMs, now))) writeCount(log, *place, now);
    if (place->counted > 0) *keep++ = place;
  }
  log.counting.erase(keep, log.counting.end());
}

void forgetPlaces(LogFile& log) {
  log.places.clear();
  log.counting.clear();
}

// Under log.mutex, with an open handle: writes the line or counts it.
void logFromPlace(LogFile& log, const char* function, const char* format, dbglevel_t level, std::string&& text) {
  const int now = Pub_GetCurrentTimeClick();
  if (log.places.size() >= kMaxPlaces) {
    writeDueCounts(log, now, true);
    forgetPlaces(log);
  }
  std::string key(function);
  key += '\0';
  key.append(reinterpret_cast<const char*>(&format), sizeof format);
  const auto inserted = log.places.try_emplace(std::move(key));
  Place& place = inserted.first->second;
  const bool burstEnded = inserted.second || windowPassed(place.lastSeenMs, now);
  place.lastSeenMs = now;
  if (burstEnded) {
    if (place.counted > 0) writeCount(log, place, now);
    place.burstLines = 0;
  }
  const bool sameError = !burstEnded && level <= kRepeatErrorLevel && text == place.text;
  if (!sameError && place.burstLines < kBurstLines) {
    // A count belongs before the next line of its place.
    if (place.counted > 0) writeCount(log, place, now);
    place.burstLines++;
    place.lastReportMs = now;
    writeLine(log, function, text.c_str());
    if (level <= kRepeatErrorLevel) place.text = std::move(text);
  } else {
    if (place.counted++ == 0) log.counting.push_back(&place);
    place.function = function;
    place.text = std::move(text);
    place.countedMs = now;
    place.countedAt = time(nullptr);
    if (windowPassed(place.lastReportMs, now)) writeCount(log, place, now);
  }
  // Counts of places gone quiet are written with the next line of any place.
  writeDueCounts(log, now, false);
}

void tellRefusal(int file) {
  std::string path;
  std::string why;
  {
    LogFile& log = g_logFiles[file];
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.refusal.empty() || log.refusalTold) return;
    log.refusalTold = true;
    path = log.path;
    why = log.refusal;
  }
  TellOnStandardError("Tessaly: the debug log %s %s: its lines are not written\n", path.c_str(), why.c_str());
  LogToDebugFile(file == DBG_GUI ? DBG_PUB : DBG_GUI, "LogToDebugFile", 0, "the debug log %s %s: its lines are not written",
                 path.c_str(), why.c_str());
}

}  // namespace

void TellOnStandardError(const char* format, ...) {
  char line[kStandardErrorLineMax];
  va_list args;
  va_start(args, format);
  const int formatted = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (formatted <= 0) return;
  const size_t length = std::min(static_cast<size_t>(formatted), sizeof line - 1);
  pollfd out = {STDERR_FILENO, POLLOUT, 0};
  if (poll(&out, 1, kStandardErrorWaitMs) != 1 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
  // A reader that goes between the look and the write raises SIGPIPE: it
  // is held for this thread and taken back, so that the write only fails.
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
  ssize_t written;
  do {
    written = write(STDERR_FILENO, line, length);
  } while (written < 0 && errno == EINTR);
  if (written < 0 && errno == EPIPE && !pendingBefore) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&brokenPipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool DebugLogIsOff() { return g_nDebugLevel <= 0; }

std::string DebugLogFolder() { return logFolder(); }

int Pub_GetUserDataPath(char* path, std::string* refused) {
  const std::string file = std::string(g_szRootDir) + "/Config/configpos.dat";
  // Looked up by the log's own open too: a refused file is told by the
  // folder set-up (through refused), not here.
  tessaly::files::OpenFile pos = tessaly::files::openForReading(file.c_str());
  if (refused != nullptr) *refused = pos.found() == tessaly::files::Found::Refused ? pos.why() : std::string();
  if (FILE* f = pos.toStream("r")) {
    char line[kConfigPosLineMax + 1];
    while (fgets(line, sizeof line, f)) {
      // A line longer than the buffer would name a cut, other folder: it is
      // passed over whole, like any other unusable line.
      if (strchr(line, '\n') == nullptr && !feof(f)) {
        int c;
        while ((c = fgetc(f)) != '\n' && c != EOF) {
        }
        continue;
      }
      trim(line);
      // Only relative folders are taken from this file.
      if (line[0] == '/' || (line[0] && line[1] == '/') || strlen(line) <= 2) continue;
      snprintf(path, 390, "%s", line);
      fclose(f);
      return 1;
    }
    fclose(f);
  }
  snprintf(path, 390, "%s/Config", g_szRootDir);
  return 3;
}

void LogToDebugFile(int file, const char* function, dbglevel_t level, const char* format, ...) {
  if (g_nDebugLevel == 0 || level > g_nDebugLevel || function == nullptr || format == nullptr) return;
  if (file < DBG_GUI || file > DBG_COM) return;
  if (g_logEnded.load()) return;

  std::string text;
  {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
      text.resize(static_cast<size_t>(length) + 1);
      vsnprintf(&text[0], text.size(), format, again);
      text.resize(static_cast<size_t>(length));
    }
    va_end(again);
  }

  LogFile& log = g_logFiles[file];
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    // Checked again under the lock: the final close may have run meanwhile.
    if (g_logEnded.load()) return;
    // The folder is looked up only when the file is opened, not for every
    // line.
    if (log.handle != nullptr || openLocked(log, logFolder(), "w")) {
      // A flood from one place (a peer sending garbage, a trace of every
      // packet) would fill the disk: past the start of a burst it is
      // counted.
      logFromPlace(log, function, format, level, std::move(text));
      if (log.handle) fflush(log.handle);
      return;
    }
  }
  tellRefusal(file);
}

void PutToDebugFile(int file, int level, const char* text) {
  if (g_nDebugLevel == 0 || g_nDebugLevel < level || text == nullptr) return;
  if (file < DBG_GUI || file > DBG_COM) return;
  if (g_logEnded.load()) return;
  LogFile& log = g_logFiles[file];
  std::unique_lock<std::mutex> lock(log.mutex);
  if (g_logEnded.load()) return;
  if (log.handle == nullptr && !openLocked(log, std::string(g_szRootDir) + "/log", "a")) {
    lock.unlock();
    tellRefusal(file);
    return;
  }
  struct tm t;
  localNow(t);
  char header[64];
  const int headerLen = snprintf(header, sizeof header, "(%02d-%02d %02d:%02d:%02d  %7d)", t.tm_mon + 1, t.tm_mday,
                                 t.tm_hour, t.tm_min, t.tm_sec, Pub_GetCurrentTimeClick());
  const std::string whole = std::string(header, static_cast<size_t>(headerLen)) + text;
  writeBytes(log, whole.data(), static_cast<long>(whole.size()));
  if (log.handle) fflush(log.handle);
}

void FlushDebugFile() {
  for (LogFile& log : g_logFiles) {
    std::lock_guard<std::mutex> lock(log.mutex);
    // A flush makes the file tell everything so far, counted repeats included.
    writeDueCounts(log, Pub_GetCurrentTimeClick(), true);
    if (log.handle) fflush(log.handle);
  }
}

void CloseDebugFile() {
  for (LogFile& log : g_logFiles) {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.handle) {
      writeDueCounts(log, Pub_GetCurrentTimeClick(), true);
      if (log.handle) fclose(log.handle);
      log.handle = nullptr;
    }
    // A file reopened later starts empty: no count refers to its lines.
    forgetPlaces(log);
  }
}

void EndDebugLog() {
  // Set before the close: a line racing the close finds the flag under its
  // file's lock and writes nothing.
  g_logEnded.store(true);
  CloseDebugFile();
}

bool DebugLogEnded() { return g_logEnded.load(); }

void ResumeDebugLogForTesting() { g_logEnded.store(false); }
