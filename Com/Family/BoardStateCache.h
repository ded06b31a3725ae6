#pragma once
// The decoder state of each board of a family, by port number, for decoders
// whose state lasts from report to report. A handful of a family's boards at
// most are connected (8 registry slots); the spare entries cover boards that
// reconnect under a new port number before their old entry is forgotten. An
// unknown board claims a free entry, or else the least recently used one,
// and starts from the fresh state.
//
// A plain table: the decoder that owns it serialises its use.

template <typename State, int kBoards = 16>
class BoardStateCache {
 public:
  constexpr explicit BoardStateCache(const State& fresh = State{}) : fresh_(fresh) {
    for (Entry& e : entries_) e.state = fresh_;
  }

  // The state of board comNo, claimed when the board is unknown.
  State& of(int comNo) {
    for (Entry& e : entries_) {
      if (e.comNo == comNo) {
        e.lastUse = ++useCounter_;
        return e.state;
      }
    }
    Entry* victim = nullptr;
    for (Entry& e : entries_) {
      if (e.comNo == -1) {
        victim = &e;
        break;
      }
    }
    if (victim == nullptr) {
      victim = &entries_[0];
      for (Entry& e : entries_)
        if (e.lastUse < victim->lastUse) victim = &e;
    }
    victim->comNo = comNo;
    victim->lastUse = ++useCounter_;
    victim->state = fresh_;
    return victim->state;
  }

  // The state of board comNo as it stands; the fresh state for an unknown
  // board, which stays unknown.
  const State& peek(int comNo) const {
    for (const Entry& e : entries_)
      if (e.comNo == comNo) return e.state;
    return fresh_;
  }

  // Forgets board comNo: its next report starts from the fresh state.
  void forget(int comNo) {
    for (Entry& e : entries_) {
      if (e.comNo == comNo) {
        e.comNo = -1;
        e.state = fresh_;
      }
    }
  }

 private:
  struct Entry {
    int comNo = -1;
    unsigned lastUse = 0;
    State state{};
  };
  Entry entries_[kBoards];
  unsigned useCounter_ = 0;
  State fresh_;
};
