#pragma once
// Wake-ups of this process's threads, as the kernel counts them: a thread's
// voluntary context switches are its sleeps, each ended by a wake-up. A test
// takes the threads a service started (the ids that were not there before)
// and counts their wake-ups over a quiet window.

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace tessaly::test {

// The ids of this process's threads.
inline std::set<std::string> threadIds() {
  std::set<std::string> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    closedir(dir);
  }
  return ids;
}

// The threads of now that were not among before.
inline std::set<std::string> threadsSince(const std::set<std::string>& before) {
  std::set<std::string> added;
  for (const std::string& id : threadIds())
    if (before.count(id) == 0) added.insert(id);
  return added;
}

// The wake-ups of the given threads so far (a thread that has ended counts 0).
inline long threadWakes(const std::set<std::string>& ids) {
  long total = 0;
  for (const std::string& id : ids) {
    std::ifstream status("/proc/self/task/" + id + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

}  // namespace tessaly::test
