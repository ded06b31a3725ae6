/*
 * Keeps, for each held setting, its first value and the list of holds on it in one map under one
 * mutex. The map is keyed by the setting's address, so a setting must outlive its holds.
 */
#include "Settings/SettingHold.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Held {
  int kept = 0;  // the value before the first hold
  std::vector<std::pair<unsigned long long, int>> holds;  // in the order taken
};

std::mutex g_holdMutex;
std::map<const int*, Held> g_held;
unsigned long long g_nextId = 0;

}  // namespace

SettingHold::SettingHold(int& setting, int value) : setting_(&setting) {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  id_ = ++g_nextId;
  auto found = g_held.find(&setting);
  // The first hold has to keep the old value before the assignment below overwrites it.
  if (found == g_held.end()) found = g_held.emplace(&setting, Held{setting, {}}).first;
  found->second.holds.emplace_back(id_, value);
  setting = value;
}

SettingHold::SettingHold(SettingHold&& other) noexcept
    : setting_(std::exchange(other.setting_, nullptr)), id_(other.id_) {}

SettingHold& SettingHold::operator=(SettingHold&& other) noexcept {
  if (this != &other) {
    // Gives up its own hold first; the one taken over stays in the map under its id.
    end();
    setting_ = std::exchange(other.setting_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

SettingHold::~SettingHold() { end(); }

void SettingHold::end() {
  if (setting_ == nullptr) return;
  std::lock_guard<std::mutex> lock(g_holdMutex);
  int* setting = std::exchange(setting_, nullptr);
  const auto found = g_held.find(setting);
  if (found == g_held.end()) return;
  auto& holds = found->second.holds;
  // Found by id, since holds may end in any order. With a setting of 5 held at 0 and then at 3,
  // ending the first leaves 3, and ending the second brings back 5.
  holds.erase(std::remove_if(holds.begin(), holds.end(), [this](const auto& h) { return h.first == id_; }),
              holds.end());
  if (holds.empty()) {
    *setting = found->second.kept;
    g_held.erase(found);
  } else {
    *setting = holds.back().second;
  }
}

int SettingHold::holdsOf(const int& setting) {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  const auto found = g_held.find(&setting);
  return found == g_held.end() ? 0 : static_cast<int>(found->second.holds.size());
}
