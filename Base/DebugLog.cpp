#include "Base/DebugLog.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"

namespace {

// Config/configpos.dat lines are read up to this many characters.
constexpr int kConfigPosLineMax = 389;

// A line that repeats from one place (one format string) within this time
// is counted instead of written; the count is written at most this often.
constexpr int kRepeatWindowMs = 1000;
// Only errors and warnings (this level and below) are counted: they are what
// floods when a peer misbehaves, while every line of a trace or a settings
// dump at a higher level is content.
constexpr int kRepeatCountedLevel = 3;

// What one place of the code last wrote to a file.
struct Place {
  std::string function;
  std::string text;
  int lastWrittenMs = 0;
  int repeats = 0;  // identical lines counted since then
};

struct LogFile {
  const char* name;
  std::mutex mutex;
  FILE* handle = nullptr;
  // Keyed by the format string: one entry per logging call of the code.
  std::unordered_map<const char*, Place> places;
};

LogFile g_logFiles[3] = {{"debug_gui.txt", {}, nullptr, {}},
                         {"debug_pub.txt", {}, nullptr, {}},
                         {"debug_com.txt", {}, nullptr, {}}};

std::string logFolder() {
  char path[400];
  if (Pub_GetUserDataPath(path) == 1) return path;
  return std::string(g_szRootDir) + "/log";
}

// Set by the quit's final close: no line is written and no file reopened.
std::atomic<bool> g_logEnded{false};

void localNow(struct tm& out) {
  const time_t now = time(nullptr);
  localtime_r(&now, &out);
}

// Under log.mutex: opens the file in folder (made when missing) with mode;
// false when it cannot be opened.
bool openLocked(LogFile& log, const std::string& folder, const char* mode) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0755);
  log.handle = fopen((folder + "/" + log.name).c_str(), mode);
  return log.handle != nullptr;
}

// Under log.mutex, with an open handle.
void writeLine(LogFile& log, const char* function, const char* text) {
  struct tm t;
  localNow(t);
  fprintf(log.handle, "[%04d-%02d-%02d %02d:%02d:%02d %7d][%s()]%s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
          t.tm_hour, t.tm_min, t.tm_sec, Pub_GetCurrentTimeClick(), function, text);
}

void writeRepeatCount(LogFile& log, Place& place, int now) {
  // The count names its line: counts of several places may interleave.
  char text[320];
  snprintf(text, sizeof text, "repeated %d more time%s: %.280s", place.repeats, place.repeats == 1 ? "" : "s",
           place.text.c_str());
  writeLine(log, place.function.c_str(), text);
  place.repeats = 0;
  place.lastWrittenMs = now;
}

// Under log.mutex: the counts not yet written, before the file closes.
void writePendingCounts(LogFile& log) {
  if (log.handle == nullptr) return;
  const int now = Pub_GetCurrentTimeClick();
  for (auto& entry : log.places) {
    if (entry.second.repeats > 0) writeRepeatCount(log, entry.second, now);
  }
  fflush(log.handle);
}

}  // namespace

bool DebugLogIsOff() { return g_nDebugLevel <= 0; }

std::string DebugLogFolder() { return logFolder(); }

int Pub_GetUserDataPath(char* path) {
  const std::string file = std::string(g_szRootDir) + "/Config/configpos.dat";
  if (FILE* f = fopen(file.c_str(), "r")) {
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
  std::lock_guard<std::mutex> lock(log.mutex);
  // Checked again under the lock: the final close may have run meanwhile.
  if (g_logEnded.load()) return;
  // The folder is looked up only when the file is opened, not for every line.
  if (log.handle == nullptr && !openLocked(log, logFolder(), "w")) return;
  // A flood of one line (a peer sending garbage, a full send buffer) would
  // fill the disk: the same line from the same place within the window is
  // counted, and the count written at most once a window.
  const int now = Pub_GetCurrentTimeClick();
  if (level > kRepeatCountedLevel) {
    writeLine(log, function, text.c_str());
    fflush(log.handle);
    return;
  }
  auto found = log.places.find(format);
  if (found != log.places.end() && found->second.text == text && found->second.function == function) {
    Place& place = found->second;
    const int since = now - place.lastWrittenMs;
    if (since >= 0 && since < kRepeatWindowMs) {
      place.repeats++;
      return;
    }
    if (place.repeats > 0) {
      place.repeats++;
      writeRepeatCount(log, place, now);
      fflush(log.handle);
      return;
    }
  } else if (found != log.places.end() && found->second.repeats > 0) {
    writeRepeatCount(log, found->second, now);
  }
  Place& place = log.places[format];
  place.function = function;
  place.text = text;
  place.lastWrittenMs = now;
  place.repeats = 0;
  writeLine(log, function, text.c_str());
  fflush(log.handle);
}

void PutToDebugFile(int file, int level, const char* text) {
  if (g_nDebugLevel == 0 || g_nDebugLevel < level || text == nullptr) return;
  if (file < DBG_GUI || file > DBG_COM) return;
  if (g_logEnded.load()) return;
  LogFile& log = g_logFiles[file];
  std::lock_guard<std::mutex> lock(log.mutex);
  if (g_logEnded.load()) return;
  if (log.handle == nullptr && !openLocked(log, std::string(g_szRootDir) + "/log", "a")) return;
  struct tm t;
  localNow(t);
  fprintf(log.handle, "(%02d-%02d %02d:%02d:%02d  %7d)%s", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
          t.tm_sec, Pub_GetCurrentTimeClick(), text);
  fflush(log.handle);
}

void FlushDebugFile() {
  for (LogFile& log : g_logFiles) {
    std::lock_guard<std::mutex> lock(log.mutex);
    // A flush makes the file tell everything so far, counted repeats included.
    writePendingCounts(log);
  }
}

void CloseDebugFile() {
  for (LogFile& log : g_logFiles) {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.handle) {
      writePendingCounts(log);
      fclose(log.handle);
      log.handle = nullptr;
    }
    // A file reopened later starts empty: no count refers to its lines.
    log.places.clear();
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
