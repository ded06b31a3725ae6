#pragma once
// For tests of a serial board's receive thread on a held clock: pauses that
// first let every simulated board answer what it was sent (a board's time to
// answer ends once it has answered, however late its thread runs), and a way
// to know the thread has gone round its idle loop, so that what it took from
// the line (a tick, a pen state) is stored before the test moves the clock.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Runtime.h"
#include "Com/Family/ReceiveEngine.h"
#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"
#include "sim/ReceiveTrace.h"
#include "sim/SerialBoardSim.h"
#include "support/Wait.h"

namespace tessaly::sim {

inline std::atomic<long long> g_roundsWatched{0};
inline std::atomic<int> g_rounds{0};

// Pauses of at most 20 ms of real time, each after the boards' answers, and
// traced among the log lines (ReceiveTrace).
inline void pacedSleep(int ms) {
  ReceiveTrace::pause(ms);
  SerialBoardSim::awaitAnswers(tessaly::test::kWaitMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20)));
}

// The descriptor wait observer: counts the waits of the watched thread.
inline void countRound() {
  if (static_cast<long long>(pthread_self()) == g_roundsWatched.load()) ++g_rounds;
}

// Installs the paced sleep and the round counter for a test's lifetime.
class SerialRounds {
 public:
  SerialRounds() {
    tessaly::setSleepForTesting(pacedSleep);
    tessaly::platform::setDescriptorWaitObserverForTesting(countRound);
  }
  ~SerialRounds() {
    tessaly::platform::setDescriptorWaitObserverForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
  }
  SerialRounds(const SerialRounds&) = delete;
  SerialRounds& operator=(const SerialRounds&) = delete;
};

// True once the receive thread of board comNo has gone round its idle loop
// at least once since the call (two waits) and its board has read what it
// was sent. The bell ends each wait at once: a held clock would keep it for
// its whole second.
inline bool threadWentRound(int comNo, const SerialBoardSim& board) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return false;
  g_roundsWatched = static_cast<long long>(g_cPool.m_stConnectInfo[seq].hThread);
  const int from = g_rounds.load();
  return tessaly::test::waitUntil([&] {
    tessaly::platform::wakePauses();
    return g_rounds.load() >= from + 2 && !board.holdsRequest();
  });
}

}  // namespace tessaly::sim
