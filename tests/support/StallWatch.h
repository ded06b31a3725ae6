#pragma once
// The machine's own stall while a timed step runs, so that a bound asserted
// on the real clock tells a stalled machine from a slow service: a bound is
// checked as bound + stalledMs(), the time the machine kept the test, or the
// process whose step it times, from running over that same interval. Start
// a watch where the timed step begins. The step is the first watched
// process's: once that process has ended (gone, or a zombie), the watch
// stops counting, so that a reading taken later, after the test has waited
// for other things, forgives none of their stall. A watch of the test's own
// process counts until it is read: read it where the step ends.
// Two measures of what the processors withheld, the larger counts:
// - a thread of the watch's own asks for the processor every few
//   milliseconds; every millisecond it woke late is added up;
// - the kernel's count of the time each thread of the watched processes (the
//   test's own, or a service it started and the X server it talks to) spent
//   runnable but waiting for a processor (/proc/<pid>/task/<tid>/schedstat,
//   second field); the largest increase of any one thread since the watch
//   began.
// To the larger is added the time a watched process was seen held by the
// disk (a thread in uninterruptible sleep, sampled every other step), up to
// kDiskMostMs: a save's sync on a disk another test run keeps busy is the
// machine's delay, but a step that keeps writing is the service's own.
// The whole widening is at most kWideningMostMs, whatever the measures say
// (the watch's late wake-ups too, which on a loaded machine add up over a
// long step), so that a step five times its bound of a second fails on any
// machine.
// One helper for every such bound: the whole-binary quits, the stops of the
// board threads, the dialogs' workers.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::test {

class StallWatch {
 public:
  // The most the disk may widen a bound. A save is a few kilobytes and one
  // sync; behind another run's writes its journal commit waits some hundred
  // milliseconds. Longer in the disk is a step writing too much or too
  // often, which is the service's own time.
  static constexpr int kDiskMostMs = 600;
  // The most a bound is widened in all. A machine that withholds three
  // seconds from a step of a second is too loaded for any real-clock bound
  // to tell something; capped, a bound of a second stays below four, and a
  // step of five seconds (a sync, a sleep or a loop of its own) fails
  // however busy the machine was meanwhile.
  static constexpr int kWideningMostMs = 3000;

  explicit StallWatch(pid_t watched = getpid(), int stepMs = 5) : StallWatch(std::vector<pid_t>{watched}, stepMs) {}
  explicit StallWatch(std::vector<pid_t> watched, int stepMs = 5)
      : StallWatch(std::move(watched), heldByTheDisk, stepMs) {}
  // Whether a thread of the watched processes is held by the disk: the
  // kernel's answer (heldByTheDisk), or a test's own, for a process that
  // stays in the disk longer than a test can make one.
  using DiskLook = std::function<bool(const std::vector<pid_t>&)>;
  StallWatch(std::vector<pid_t> watched, DiskLook diskLook, int stepMs = 5)
      : watched_(std::move(watched)),
        diskLook_(std::move(diskLook)),
        stepMs_(stepMs),
        waitedAtStart_(runQueueWaits(watched_)),
        thread_([this] { run(); }) {}
  ~StallWatch() {
    stop_ = true;
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // How long the machine kept the test or the watched process from running
  // since the watch began, in milliseconds (see above). A process that has
  // ended leaves its last reading.
  int stalledMs() const { return widening(withheldMs(), static_cast<int>(diskHeldUs_.load() / 1000)); }

  // What the processors withheld since the watch began, the larger of the
  // two measures, before any cap.
  int withheldMs() const {
    const int processMs = stepEnded_ ? lastProcessReading() : sampleProcess();
    return std::max(processMs, static_cast<int>(totalLateUs_.load() / 1000));
  }

  // How far a bound is widened for the time the processors withheld and the
  // time a watched process was seen held by the disk (see above).
  static int widening(int withheldMs, int diskHeldMs) {
    return std::min(withheldMs + std::min(diskHeldMs, kDiskMostMs), kWideningMostMs);
  }

  // A bound on the real clock, widened by the stall seen so far.
  int boundMs(int bound) const { return bound + stalledMs(); }

  // How long the calling thread has waited, runnable, for a processor since
  // it began, in nanoseconds; -1 where the kernel keeps no count.
  static long long thisThreadRunQueueWaitNs() { return runQueueWaitNs("/proc/thread-self"); }

 private:
  // The run-queue wait (ns) the kernel counted for a thread's folder.
  static long long runQueueWaitNs(const std::string& task) {
    FILE* f = std::fopen((task + "/schedstat").c_str(), "r");
    if (f == nullptr) return -1;
    long long onCpu = 0, waiting = -1;
    if (std::fscanf(f, "%lld %lld", &onCpu, &waiting) != 2) waiting = -1;
    std::fclose(f);
    return waiting;
  }

  // Calls look with the folder /proc/<pid>/task/<tid> of every thread of
  // the watched processes.
  template <typename Look>
  static void forEachThread(const std::vector<pid_t>& pids, Look look) {
    for (pid_t pid : pids) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      DIR* dir = opendir(tasks.c_str());
      if (dir == nullptr) continue;
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') look(tasks + "/" + entry->d_name);
      }
      closedir(dir);
    }
  }

  // The run-queue wait (ns) of every thread of the processes, by its folder.
  static std::map<std::string, long long> runQueueWaits(const std::vector<pid_t>& pids) {
    std::map<std::string, long long> waits;
    forEachThread(pids, [&waits](const std::string& task) {
      const long long waiting = runQueueWaitNs(task);
      if (waiting >= 0) waits[task] = waiting;
    });
    return waits;
  }

  // The state of a process or thread of /proc (the third field of its stat,
  // after the name in parentheses): 'D' uninterruptible sleep, 'Z' a zombie;
  // 0 where it is gone.
  static char stateIn(const std::string& folder) {
    FILE* f = std::fopen((folder + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char line[512] = {0};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(line, ')');
    return n > 0 && close != nullptr && close[1] == ' ' ? close[2] : 0;
  }

  // Whether a thread of the processes sleeps uninterruptibly.
  static bool heldByTheDisk(const std::vector<pid_t>& pids) {
    bool held = false;
    forEachThread(pids, [&held](const std::string& task) { held = held || stateIn(task) == 'D'; });
    return held;
  }

  // Whether the process has ended: no longer there, or a zombie.
  static bool ended(pid_t pid) {
    const char state = stateIn("/proc/" + std::to_string(pid));
    return state == 0 || state == 'Z';
  }

  int lastProcessReading() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastProcessMs_;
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
    auto lookedAt = Clock::now();
    for (int step = 1; !stop_; ++step) {
      if (watched_.front() != getpid() && ended(watched_.front())) {
        sampleProcess();
        stepEnded_ = true;
        return;
      }
      if (step % 10 == 0) sampleProcess();
      if (step % 2 == 0) {
        const auto now = Clock::now();
        if (diskLook_(watched_))
          diskHeldUs_ += std::chrono::duration_cast<std::chrono::microseconds>(now - lookedAt).count();
        lookedAt = now;
      }
      const auto due = Clock::now() + std::chrono::milliseconds(stepMs_);
      std::this_thread::sleep_until(due);
      const long long lateUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due).count();
      totalLateUs_ += lateUs;
    }
  }

  const std::vector<pid_t> watched_;
  const DiskLook diskLook_;
  const int stepMs_;
  const std::map<std::string, long long> waitedAtStart_;
  mutable std::mutex mutex_;
  mutable int lastProcessMs_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stepEnded_{false};
  std::atomic<long long> totalLateUs_{0};
  std::atomic<long long> diskHeldUs_{0};
  std::thread thread_;
};

}  // namespace tessaly::test
