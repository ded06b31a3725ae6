// The simulated multi-touch frame keeps the time of a real one: its
// heartbeat follows its own clock, not the host's writes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim/MultiTouchSim.h"
#include "support/Wait.h"

namespace {

using tessaly::sim::Bytes;
using tessaly::sim::MultiTouchSim;

// A host that writes as fast as the frame takes its reports: the beats that
// arrive meanwhile are no more than its period allows (the k-th beat comes
// k periods after the heartbeat was switched on at the earliest, however
// busy the machine).
TEST(MultiTouchSim, HeartbeatKeepsItsPeriodWhileTheHostWrites) {
  constexpr int kPeriodMs = 200;
  MultiTouchSim board(8);
  std::atomic<int> beats{0};
  board.plug([&beats](const Bytes& r) {
    if (r.size() >= 2 && r[0] == 0x02 && r[1] == 0x03) ++beats;
    return true;
  });
  const auto start = std::chrono::steady_clock::now();
  board.setHeartbeat(true, kPeriodMs);
  Bytes answer(64, 0);
  answer[0] = 0x02;
  answer[1] = 0x03;
  for (int i = 0; i < 300; ++i) {
    board.onOutputReport(0, answer);
    std::this_thread::yield();
  }
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return beats.load() >= 1; })) << "the frame never beat";
  const int seen = beats.load();
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(seen, elapsedMs / kPeriodMs) << "beats in " << elapsedMs << " ms";
  board.unplug();
}

}  // namespace
