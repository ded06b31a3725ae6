#pragma once
// What board tests share: a board's slot status in the registry, the stop of
// every board, and a runtime clock and sleep for tests whose boards run in
// real time but whose pauses need not.

#include <algorithm>
#include <chrono>
#include <thread>

#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"

namespace tessaly::test {

// The nStatus of board comNo's registry slot; -1 when it is not registered.
inline int statusOf(int comNo) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return -1;
  return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
}

// Asks every registered board's thread to end, as the registry's own stop
// does: the status words, then the bell, so that a thread asleep until its
// next timer sees the stop now whatever clock the test has left.
inline void askEveryBoardToEnd() {
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
    if (g_cPool.m_nSlotState[seq].load() == 1)
      __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
  tessaly::platform::wakePauses();
}

// Real milliseconds from a start far from 0, so windows never wrap.
inline int runningClock() {
  using namespace std::chrono;
  return 30000000 + static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() %
                                     100000000);
}

// Pauses of at most 5 ms of real time.
inline void shortSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 5))); }

}  // namespace tessaly::test
