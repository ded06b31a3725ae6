#pragma once
// What board tests share: a board's slot status in the registry, and a
// runtime clock and sleep for tests whose boards run in real time but whose
// pauses need not.

#include <algorithm>
#include <chrono>
#include <thread>

#include "Pub/ConnectPool.h"

namespace tessaly::test {

// The nStatus of board comNo's registry slot; -1 when it is not registered.
inline int statusOf(int comNo) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0) return -1;
  return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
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
