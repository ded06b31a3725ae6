#include "Gui/DialogKit/DialogPhase.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

std::recursive_mutex g_phaseMutex;
// Phases not ended yet, in the order begun.
std::vector<DialogPhase*> g_open;
// Which phase holds each flag. A flag written outside the phases (a test's
// reset) leaves its entry behind; the next phase to take the flag replaces it.
std::map<const std::atomic<int>*, DialogPhase*> g_holder;

}  // namespace

DialogPhase::DialogPhase(std::atomic<int>& flag, bool adopted) : flag_(&flag), adopted_(adopted) {
  flag.store(1);
  g_holder[&flag] = this;
  g_open.push_back(this);
}

DialogPhase::Handle DialogPhase::begin(std::atomic<int>& flag) {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  if (flag.load() != 0) return nullptr;
  return Handle(new DialogPhase(flag, false));
}

DialogPhase::Handle DialogPhase::forWindow(std::atomic<int>& flag) {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  const auto holder = g_holder.find(&flag);
  if (holder != g_holder.end() && !holder->second->adopted_ && flag.load() != 0) {
    // Null when its opener's handle is going at this moment.
    if (Handle opened = holder->second->weak_from_this().lock()) {
      opened->adopted_ = true;
      return opened;
    }
  }
  return Handle(new DialogPhase(flag, true));
}

void DialogPhase::hold(int& setting, int value) {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  // A phase that has ended changes nothing: no end is left to give it back.
  if (ended_) return;
  holds_.emplace_back(setting, value);
}

void DialogPhase::end() {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  endLocked();
}

void DialogPhase::endLocked() {
  if (ended_) return;
  ended_ = true;
  while (!holds_.empty()) {
    holds_.back().end();
    holds_.pop_back();
  }
  const auto holder = g_holder.find(flag_);
  if (holder != g_holder.end() && holder->second == this) {
    g_holder.erase(holder);
    flag_->store(0);
  }
  g_open.erase(std::remove(g_open.begin(), g_open.end(), this), g_open.end());
}

bool DialogPhase::ended() const {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  return ended_;
}

int DialogPhase::endAll() {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  int ended = 0;
  // The latest first: settings nested across phases unwind in order.
  while (!g_open.empty()) {
    g_open.back()->endLocked();
    ++ended;
  }
  return ended;
}

int DialogPhase::openCount() {
  std::lock_guard<std::recursive_mutex> lock(g_phaseMutex);
  return static_cast<int>(g_open.size());
}

DialogPhase::~DialogPhase() { end(); }
