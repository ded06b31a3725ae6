// Files for the fuzz targets whose parsers read from disk: one private folder
// of the process (removed at exit), in memory where the system offers it (a
// file rewritten on a disk file system is flushed at every close, which makes
// such a target wait on the disk), and a writer that gives every file a
// modification time of its own, since the INI readers keep a parsed file
// until its size or time changes and two inputs of one size can be written
// within the same millisecond.

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Settings/SettingsGlobals.h"

namespace fuzzfiles {

inline const std::string& folder() {
  static QTemporaryDir dir((QDir("/dev/shm").exists() ? QString("/dev/shm") : QDir::tempPath()) +
                           "/tessaly-fuzz-XXXXXX");
  static const std::string path = dir.path().toStdString();
  if (!dir.isValid()) __builtin_trap();
  return path;
}

inline void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  static long long stamp = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) __builtin_trap();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  ++stamp;
  const timespec times[2] = {{1000000000 + stamp / 1000, (stamp % 1000) * 1000000},
                             {1000000000 + stamp / 1000, (stamp % 1000) * 1000000}};
  futimens(fd, times);
  close(fd);
}

// Makes <folder>/root/Config and points the application folder and the
// working configuration folder at them, once.
inline void useApplicationRoot() {
  static const bool done = [] {
    const std::string root = folder() + "/root";
    const std::string config = root + "/Config";
    if (!QDir().mkpath(QString::fromStdString(config))) __builtin_trap();
    std::snprintf(g_szRootDir, sizeof g_szRootDir, "%s", root.c_str());
    std::snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", config.c_str());
    return true;
  }();
  (void)done;
}

}  // namespace fuzzfiles
