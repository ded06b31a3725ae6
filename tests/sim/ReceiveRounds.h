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
  // (a board still listed in the registry may be on its way out). Only an
  // end after the call counts: one before it is an earlier run's (the board
  // connected again, its new thread not at its first pass yet).
  static bool wentRound(int comNo) {
    std::map<Key, int> endsAtCall;
    {
      std::lock_guard<std::mutex> lock(mutex());
      for (const auto& [key, run] : runs())
        if (key.first == comNo) endsAtCall[key] = run.ends;
    }
    const auto endedSinceCall = [&endsAtCall](const Key& key, const Run& run) {
      return run.ends > endsAtCall[key];
    };
    std::map<Key, int> from;
    bool ended = false;
    // A thread whose status reads running may not have begun its first pass
    // yet on a busy machine: wait for a loop of the board, or for its end.
    tessaly::test::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex());
      from.clear();
      for (const auto& [key, run] : runs()) {
        if (key.first != comNo) continue;
        if (endedSinceCall(key, run)) ended = true;
        else if (!run.ended) from[key] = run.passes;
      }
      return !from.empty() || ended;
    });
    if (from.empty()) return false;
    const bool done = tessaly::test::waitUntil([&] {
      tessaly::platform::wakePauses();
      std::lock_guard<std::mutex> lock(mutex());
      for (const auto& [key, passes] : from) {
        const Run& run = runs()[key];
        ended = ended || endedSinceCall(key, run);
        if (!ended && run.passes < passes + 2) return false;
      }
      return true;
    });
    return done && !ended;
  }

  // True once the run named family of board comNo (one side of a board of
  // two interfaces, say) has begun its loop, so that its timers run from
  // the clock as it stands; false when it ended first or never began. As
  // in wentRound, an end before the call is an earlier run's.
  static bool looping(int comNo, const std::string& family) {
    const Key key{comNo, family};
    int endsAtCall = 0;
    {
      std::lock_guard<std::mutex> lock(mutex());
      const auto it = runs().find(key);
      if (it != runs().end()) endsAtCall = it->second.ends;
    }
    bool ended = false;
    const bool begun = tessaly::test::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex());
      const auto it = runs().find(key);
      if (it == runs().end()) return false;
      ended = it->second.ends > endsAtCall;
      return ended || !it->second.ended;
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

  // The engine's report of a pass begun (looping) or of a loop's end; a
  // test of these rounds plays a run's reports through it.
  static void count(const ReceiveRun& run, bool looping) {
    std::lock_guard<std::mutex> lock(mutex());
    Run& r = runs()[Key{run.comNo, run.family.name}];
    r.ended = !looping;
    if (looping) ++r.passes;
    else ++r.ends;
    auto& [comNo, move] = pendingMove();
    if (looping && move && comNo == run.comNo) {
      move();
      move = nullptr;
    }
  }

 private:
  using Key = std::pair<int, std::string>;  // comNo, the thread's name
  struct Run {
    int passes = 0;  // begun so far, by every run of that name
    bool ended = false;  // the latest run of that name ended its loop
    int ends = 0;        // loops ended so far, by every run of that name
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
};

}  // namespace tessaly::sim
