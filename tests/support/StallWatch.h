#pragma once
// The machine's own stall while a timed step runs, so that a bound asserted
// on the real clock tells a stalled machine from a slow service: a bound is
// checked as bound + stalledMs(), the time the machine kept the test, or the
// process whose step it times, from running over that same interval. Two
// measures, the larger counts:
// - a thread of the watch's own asks for the processor every few
//   milliseconds; every millisecond it woke late is added up;
// - the kernel's count of the time each thread of the watched process (the
//   test's own, or a service it started) spent runnable but waiting for a
//   processor (/proc/<pid>/task/<tid>/schedstat, second field); the largest
//   increase of any one thread since the watch began.
// One helper for every such bound: the whole-binary quits, the stops of the
// board threads, the dialogs' workers.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly::test {

class StallWatch {
 public:
  explicit StallWatch(pid_t watched = getpid(), int stepMs = 5)
      : watched_(watched), stepMs_(stepMs), waitedAtStart_(runQueueWaits(watched)), thread_([this] { run(); }) {}
  ~StallWatch() {
    stop_ = true;
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // The longest a single wake-up of the watch's thread came after its time.
  int longestLateMs() const { return longest_.load(); }

  // How long the machine kept the test or the watched process from running
  // since the watch began, in milliseconds (see above). A process that has
  // ended leaves its last reading.
  int stalledMs() const {
    const int processMs = sampleProcess();
    return std::max(processMs, static_cast<int>(totalLateUs_.load() / 1000));
  }

  // A bound on the real clock, widened by the stall seen so far.
  int boundMs(int bound) const { return bound + stalledMs(); }

 private:
  // The run-queue wait (ns) of every thread of pid, by thread id.
  static std::map<std::string, long long> runQueueWaits(pid_t pid) {
    std::map<std::string, long long> waits;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return waits;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
      if (f == nullptr) continue;
      long long onCpu = 0, waiting = 0;
      if (std::fscanf(f, "%lld %lld", &onCpu, &waiting) == 2) waits[entry->d_name] = waiting;
      std::fclose(f);
    }
    closedir(dir);
    return waits;
  }

  // The largest run-queue wait of one thread of the watched process since
  // the start, kept as it grows (the process may end before it is asked).
  int sampleProcess() const {
    long long longestNs = 0;
    for (const auto& [task, ns] : runQueueWaits(watched_)) {
      const auto before = waitedAtStart_.find(task);
      longestNs = std::max(longestNs, ns - (before != waitedAtStart_.end() ? before->second : 0));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lastProcessMs_ = std::max(lastProcessMs_, static_cast<int>(longestNs / 1000000));
    return lastProcessMs_;
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    for (int step = 1; !stop_; ++step) {
      if (step % 10 == 0) sampleProcess();
      const auto due = Clock::now() + std::chrono::milliseconds(stepMs_);
      std::this_thread::sleep_until(due);
      const long long lateUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due).count();
      totalLateUs_ += lateUs;
      longest_ = std::max(longest_.load(), static_cast<int>(lateUs / 1000));
    }
  }

  const pid_t watched_;
  const int stepMs_;
  const std::map<std::string, long long> waitedAtStart_;
  mutable std::mutex mutex_;
  mutable int lastProcessMs_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> longest_{0};
  std::atomic<long long> totalLateUs_{0};
  std::thread thread_;
};

}  // namespace tessaly::test
