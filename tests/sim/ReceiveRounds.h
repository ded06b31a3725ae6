#pragma once
// For tests of a board's receive thread on a held clock, whatever its
// transport: a way to know the thread has seen the clock's new value. The
// engine shows each pass of every receive loop as it begins; after the test
// moves the clock it rings the pause bell (which ends any wait of the loop at
// once: a held clock would keep it for its whole second) until the run has
// begun two passes more, so one whole pass, timers and all, ran on the new
// value. A check made after that proves a timer did or did not act.
//
// A clock moved while a pass is under way reaches that pass's later checks
// only: where two timers fall due at one tick (the pen-down's lift and the
// last data's), which acts would hang on where the pass was. To cross such a
// tick, the test has the clock moved as a pass begins (moveClockAtAPass).

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "Com/Family/ReceiveEngine.h"
#include "Platform/Pause.h"
#include "support/Wait.h"

namespace tessaly::sim {

class ReceiveRounds {
 public:
  ReceiveRounds() {
    reset();
    tessaly::setReceivePassObserverForTesting(count);
  }
  ~ReceiveRounds() { tessaly::setReceivePassObserverForTesting(nullptr); }
  ReceiveRounds(const ReceiveRounds&) = delete;
  ReceiveRounds& operator=(const ReceiveRounds&) = delete;

  // True once each run of board comNo looping at the call (its sides too)
  // began two passes since the call; false when one ended its loop instead
  // (a board still listed in the registry may be on its way out).
  static bool wentRound(int comNo) {
    std::map<Key, int> from;
    // A thread whose status reads running may not have begun its first pass
    // yet on a busy machine: wait for a loop of the board, or for its end.
    tessaly::test::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex());
      from.clear();
      bool ended = false;
      for (const auto& [key, run] : runs()) {
        if (key.first != comNo) continue;
        if (run.ended) ended = true;
        else from[key] = run.passes;
      }
      return !from.empty() || ended;
    });
    if (from.empty()) return false;
    bool ended = false;
    const bool done = tessaly::test::waitUntil([&] {
      tessaly::platform::wakePauses();
      std::lock_guard<std::mutex> lock(mutex());
      for (const auto& [key, passes] : from) {
        const Run& run = runs()[key];
        ended = ended || run.ended;
        if (!run.ended && run.passes < passes + 2) return ended;
      }
      return true;
    });
    return done && !ended;
  }

  // True once the run named family of board comNo (one side of a board of
  // two interfaces, say) has begun its loop, so that its timers run from
  // the clock as it stands; false when it ended first or never began.
  static bool looping(int comNo, const std::string& family) {
    bool ended = false;
    const bool begun = tessaly::test::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex());
      const auto it = runs().find(Key{comNo, family});
      if (it == runs().end()) return false;
      ended = it->second.ended;
      return ended || it->second.passes > 0;
    });
    return begun && !ended;
  }

  // Runs move (which moves the test's clock) on a receive thread of board
  // comNo as its next pass begins, ringing the pause bell until one has;
  // true once that pass has ended, the thread still running. Every timer of
  // that pass saw the new value, in the order the pass looks at them.
  static bool moveClockAtAPass(int comNo, std::function<void()> move) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      pendingMove() = {comNo, std::move(move)};
    }
    const bool moved = tessaly::test::waitUntil([] {
      tessaly::platform::wakePauses();
      std::lock_guard<std::mutex> lock(mutex());
      return !pendingMove().second;
    });
    if (!moved) {
      std::lock_guard<std::mutex> lock(mutex());
      pendingMove() = {};
      return false;
    }
    return wentRound(comNo);
  }

 private:
  using Key = std::pair<int, std::string>;  // comNo, the thread's name
  struct Run {
    int passes = 0;  // begun so far, by every run of that name
    bool ended = false;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<Key, Run>& runs() {
    static std::map<Key, Run> r;
    return r;
  }
  // The board and the clock move waiting for its next pass (none: empty).
  static std::pair<int, std::function<void()>>& pendingMove() {
    static std::pair<int, std::function<void()>> m;
    return m;
  }
  static void reset() {
    std::lock_guard<std::mutex> lock(mutex());
    runs().clear();
    pendingMove() = {};
  }
  static void count(const ReceiveRun& run, bool looping) {
    std::lock_guard<std::mutex> lock(mutex());
    Run& r = runs()[Key{run.comNo, run.family.name}];
    r.ended = !looping;
    if (looping) ++r.passes;
    auto& [comNo, move] = pendingMove();
    if (looping && move && comNo == run.comNo) {
      move();
      move = nullptr;
    }
  }
};

}  // namespace tessaly::sim
