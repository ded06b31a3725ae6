#include "Base/DebugLog.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "Base/Runtime.h"
#include "Base/SettingsGlobals.h"

namespace {

// Config/configpos.dat lines are read up to this many characters.
constexpr int kConfigPosLineMax = 389;

struct LogFile {
  const char* name;
  std::mutex mutex;
  FILE* handle = nullptr;
};

LogFile g_logFiles[3] = {{"debug_gui.txt", {}, nullptr},
                         {"debug_pub.txt", {}, nullptr},
                         {"debug_com.txt", {}, nullptr}};

std::string logFolder() {
  char path[400];
  if (Pub_GetUserDataPath(path) == 1) return path;
  return std::string(g_szRootDir) + "/log";
}

void localNow(struct tm& out) {
  const time_t now = time(nullptr);
  localtime_r(&now, &out);
}

}  // namespace

bool DebugLogIsOff() { return g_nDebugLevel <= 0; }

int Pub_GetUserDataPath(char* path) {
  const std::string file = std::string(g_szRootDir) + "/Config/configpos.dat";
  if (FILE* f = fopen(file.c_str(), "r")) {
    char line[kConfigPosLineMax + 1];
    while (fgets(line, sizeof line, f)) {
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
  if (g_nDebugLevel == 0 || level > g_nDebugLevel || function == nullptr) return;
  if (file < DBG_GUI || file > DBG_COM) return;

  const std::string folder = logFolder();
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0755);

  LogFile& log = g_logFiles[file];
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.handle == nullptr) {
    log.handle = fopen((folder + "/" + log.name).c_str(), "w");
    if (log.handle == nullptr) return;
  }
  struct tm t;
  localNow(t);
  fprintf(log.handle, "[%04d-%02d-%02d %02d:%02d:%02d %7d][%s()]", t.tm_year + 1900, t.tm_mon + 1,
          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, Pub_GetCurrentTimeClick(), function);
  va_list args;
  va_start(args, format);
  vfprintf(log.handle, format, args);
  va_end(args);
  fputc('\n', log.handle);
  fflush(log.handle);
}

void PutToDebugFile(int file, int level, const char* text) {
  if (g_nDebugLevel == 0 || g_nDebugLevel < level || text == nullptr) return;
  if (file < DBG_GUI || file > DBG_COM) return;
  const std::string folder = std::string(g_szRootDir) + "/log";
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0755);

  LogFile& log = g_logFiles[file];
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.handle == nullptr) {
    log.handle = fopen((folder + "/" + log.name).c_str(), "a");
    if (log.handle == nullptr) return;
  }
  struct tm t;
  localNow(t);
  fprintf(log.handle, "(%02d-%02d %02d:%02d:%02d  %7d)%s", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
          t.tm_sec, Pub_GetCurrentTimeClick(), text);
  fflush(log.handle);
}

void FlushDebugFile() {
  for (LogFile& log : g_logFiles) {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.handle) fflush(log.handle);
  }
}

void CloseDebugFile() {
  for (LogFile& log : g_logFiles) {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.handle) {
      fclose(log.handle);
      log.handle = nullptr;
    }
  }
}
