// What one hand-over from a thread to a sleeping thread costs on this
// machine: from the signal to the sleeper running again. The service's report
// path is a chain of such hand-overs (device to HID monitor, monitor to the
// receive thread, receive thread to the X server, X server to its client), so
// their price sets the floor of the report-to-X latency.
//
// Wakes: the condition variable the receive threads sleep on, and the eventfd
// behind poll() of the virtual HID monitor. Placements of the two threads:
//   0  one CPU (the sleeper runs when the signaller blocks);
//   1  two CPUs, the sleeper's CPU otherwise idle;
//   2  two CPUs, the sleeper's CPU kept out of its idle state by a spinner at
//      the lowest priority (SCHED_IDLE), which yields to the sleeper at once.
// Comparing 1 and 2 shows what waking an idle CPU costs (on a virtual machine,
// the hypervisor's wake of a halted virtual CPU).
//
// Signals are spaced 2 ms apart, as touch reports at a pen's pace are, so the
// sleeper's CPU really goes idle between them; a second benchmark varies that
// idle time. The two CPUs are the first two this process may use (taskset
// chooses them).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Wake { kCondition = 0, kEventfd = 1 };
enum Placement { kOneCpu = 0, kTwoCpus = 1, kTwoCpusSleeperBusy = 2 };

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// The CPUs the process was started with, read before any thread is pinned.
const std::vector<int>& startCpus() {
  static const std::vector<int> cpus = allowedCpus();
  return cpus;
}

void unpinThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : startCpus()) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

bool pinThisThread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// One sleeper woken by one signaller, either way.
class Handover {
 public:
  explicit Handover(int wake) : wake_(wake), efd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Handover() {
    if (efd_ >= 0) close(efd_);
  }
  bool ok() const { return efd_ >= 0; }
  void signal() {
    if (wake_ == kCondition) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
      }
      cv_.notify_one();
    } else {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(efd_, &one, sizeof one);
    }
  }
  void wait() {
    if (wake_ == kCondition) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return pending_; });
      pending_ = false;
    } else {
      pollfd p{efd_, POLLIN, 0};
      while (poll(&p, 1, -1) <= 0) {
      }
      std::uint64_t value;
      [[maybe_unused]] ssize_t n = read(efd_, &value, sizeof value);
    }
  }

 private:
  int wake_;
  int efd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// rounds hand-overs from signallerCpu to a thread sleeping on sleeperCpu; the
// one-way times in microseconds. Before each signal the sleeper has slept
// idleUs (at 1000 and more the signaller sleeps too, below that it waits
// without sleeping so that the time is met).
std::vector<double> handovers(int wake, int signallerCpu, int sleeperCpu, bool keepSleeperCpuBusy, int idleUs,
                              int rounds) {
  Handover first(wake), back(kCondition);
  if (!first.ok()) return {};
  std::atomic<bool> spin{keepSleeperCpuBusy};
  std::thread spinner;
  if (keepSleeperCpuBusy) {
    spinner = std::thread([&spin, sleeperCpu] {
      pinThisThread(sleeperCpu);
      sched_param none{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
      while (spin.load(std::memory_order_relaxed)) {
      }
    });
  }
  std::atomic<std::int64_t> sentAt{0};
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(rounds));
  std::thread sleeper([&] {
    pinThisThread(sleeperCpu);
    for (int i = 0; i < rounds; ++i) {
      first.wait();
      const auto woke = Clock::now().time_since_epoch().count();
      samples.push_back(static_cast<double>(woke - sentAt.load()) / 1000.0);
      back.signal();
    }
  });
  pinThisThread(signallerCpu);
  for (int i = 0; i < rounds; ++i) {
    if (idleUs >= 1000) {
      std::this_thread::sleep_for(std::chrono::microseconds(idleUs));
    } else {
      const auto until = Clock::now() + std::chrono::microseconds(idleUs);
      while (Clock::now() < until) {
      }
    }
    sentAt.store(Clock::now().time_since_epoch().count());
    first.signal();
    back.wait();
  }
  sleeper.join();
  spin.store(false);
  if (spinner.joinable()) spinner.join();
  unpinThisThread();
  return samples;
}

void report(benchmark::State& state, const std::vector<double>& samples) {
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p90_us"] = percentile(samples, 0.90);
  state.counters["p99_us"] = percentile(samples, 0.99);
}

void BM_Handover(benchmark::State& state) {
  const int wake = static_cast<int>(state.range(0));
  const int placement = static_cast<int>(state.range(1));
  const std::vector<int>& cpus = startCpus();
  if (cpus.size() < (placement == kOneCpu ? 1u : 2u)) {
    state.SkipWithError("too few CPUs allowed");
    return;
  }
  const int signallerCpu = cpus[0];
  const int sleeperCpu = placement == kOneCpu ? cpus[0] : cpus[1];
  std::vector<double> samples;
  for (auto _ : state) {
    const std::vector<double> round =
        handovers(wake, signallerCpu, sleeperCpu, placement == kTwoCpusSleeperBusy, 2000, 300);
    if (round.empty()) {
      state.SkipWithError("no eventfd");
      return;
    }
    samples.insert(samples.end(), round.begin(), round.end());
  }
  report(state, samples);
  state.counters["signaller_cpu"] = signallerCpu;
  state.counters["sleeper_cpu"] = sleeperCpu;
}

// The condition variable's hand-over to a thread on another CPU after the
// sleeper (and its otherwise idle CPU) slept idle_us: how the price of a wake
// grows with the time the woken CPU was idle.
void BM_HandoverAfterIdle(benchmark::State& state) {
  const int idleUs = static_cast<int>(state.range(0));
  const std::vector<int>& cpus = startCpus();
  if (cpus.size() < 2) {
    state.SkipWithError("too few CPUs allowed");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const std::vector<double> round = handovers(kCondition, cpus[0], cpus[1], false, idleUs, 300);
    samples.insert(samples.end(), round.begin(), round.end());
  }
  report(state, samples);
}

}  // namespace

BENCHMARK(BM_Handover)
    ->ArgNames({"wake", "placement"})
    ->ArgsProduct({{kCondition, kEventfd}, {kOneCpu, kTwoCpus, kTwoCpusSleeperBusy}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandoverAfterIdle)
    ->ArgName("idle_us")
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Arg(2000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
