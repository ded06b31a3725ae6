#pragma once
// Where a process's wake-ups go: each thread's voluntary context switches
// (its sleeps, each ended by a wake-up) and CPU time, by thread name, read
// from /proc/<pid>/task. Threads that share a name are summed.

#include <dirent.h>

#include <fstream>
#include <map>
#include <string>

namespace bench {

struct ThreadUse {
  double wakes = 0;
  double cpuSeconds = 0;
  int threads = 0;
};

// process: "self" or a pid.
inline std::map<std::string, ThreadUse> threadUseByName(const std::string& process) {
  std::map<std::string, ThreadUse> use;
  const std::string tasks = "/proc/" + process + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return use;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::string name;
    std::ifstream comm(task + "/comm");
    if (!std::getline(comm, name)) continue;
    ThreadUse& u = use[name];
    ++u.threads;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakes += std::stod(line.substr(24));
    std::ifstream schedstat(task + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) u.cpuSeconds += static_cast<double>(ns) / 1e9;
  }
  closedir(dir);
  return use;
}

// after - before per name, per second of wall; threads that ended count from 0.
inline std::map<std::string, ThreadUse> perSecond(const std::map<std::string, ThreadUse>& before,
                                                  const std::map<std::string, ThreadUse>& after, double wall) {
  std::map<std::string, ThreadUse> rate;
  for (const auto& [name, a] : after) {
    ThreadUse b;
    if (auto it = before.find(name); it != before.end()) b = it->second;
    ThreadUse& r = rate[name];
    r.threads = a.threads;
    r.wakes = (a.wakes - b.wakes) / wall;
    r.cpuSeconds = (a.cpuSeconds - b.cpuSeconds) / wall;
  }
  return rate;
}

// One line per thread name: "name(threads): wakes/s, CPU % of a core".
inline std::string describe(const std::map<std::string, ThreadUse>& rate) {
  std::string text;
  char line[160];
  for (const auto& [name, r] : rate) {
    snprintf(line, sizeof line, "  %-16s x%-2d %7.2f wake-ups/s %6.3f %% of a core\n", name.c_str(), r.threads, r.wakes,
             100.0 * r.cpuSeconds);
    text += line;
  }
  return text;
}

}  // namespace bench
