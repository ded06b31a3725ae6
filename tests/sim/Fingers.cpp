/*
 * Packs finger states into touch-report bytes, turns a player's typed words into one list of
 * fingers, and breaks a long finger move into short steps. Parsing is all or nothing, so a report
 * goes out only when the whole line is right. The glide remembers the last position of each
 * contact that is down, under a mutex that is free while reports go out.
 */
#include "sim/Fingers.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "sim/PlayerArgs.h"

namespace tessaly::sim {

void writeContactRecord(std::uint8_t* record, const Finger& f) {
  record[0] = f.down ? 0x07 : 0x04;
  record[1] = static_cast<std::uint8_t>(f.id);
  record[2] = static_cast<std::uint8_t>(f.x & 0xFF);
  record[3] = static_cast<std::uint8_t>(f.x >> 8);
  record[4] = static_cast<std::uint8_t>(f.y & 0xFF);
  record[5] = static_cast<std::uint8_t>(f.y >> 8);
}

namespace {

bool parseFinger(const std::string& text, Finger& f) {
  std::istringstream in(text);
  std::string state, id, x, y;
  if (!std::getline(in, state, ':') || !std::getline(in, id, ':') || !std::getline(in, x, ':') ||
      !std::getline(in, y) || (state != "d" && state != "u"))
    return false;
  long i = 0, vx = 0, vy = 0;
  if (!parseInt(id, 0, 9, i) || !parseInt(x, 0, 65535, vx) || !parseInt(y, 0, 65535, vy)) return false;
  f = Finger{static_cast<int>(i), static_cast<std::uint16_t>(vx), static_cast<std::uint16_t>(vy), state == "d"};
  return true;
}

}  // namespace

std::string reportFingers(std::istream& words, const std::function<bool(const std::vector<Finger>&)>& touch) {
  std::vector<Finger> fingers;
  std::string word;
  while (words >> word) {
    Finger f{};
    if (!parseFinger(word, f)) return "expects d:ID:X:Y or u:ID:X:Y";
    fingers.push_back(f);
  }
  return touch(fingers) ? "" : "not connected";
}

bool FingerGlide::move(int id, std::uint16_t x, std::uint16_t y, bool down,
                       const std::function<bool(const Finger&)>& touchOne) {
  std::pair<int, int> from{x, y};
  bool wasDown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = touching_.find(id);
    wasDown = it != touching_.end();
    if (wasDown) from = it->second;
    // The target is stored before anything is sent, so after a refused report the next move still
    // starts from it.
    if (down)
      touching_[id] = {x, y};
    else
      touching_.erase(id);
  }
  if (down && wasDown) {
    const int dx = x - from.first, dy = y - from.second;
    // The division rounds down and the move is cut into steps + 1 parts. With step_ 100, a slide
    // from 0 to 250 gives 2 steps and reports 83, 166 and then the end point 250.
    const int steps = std::max(std::abs(dx), std::abs(dy)) / step_;
    for (int k = 1; k <= steps; ++k) {
      const auto px = static_cast<std::uint16_t>(from.first + dx * k / (steps + 1));
      const auto py = static_cast<std::uint16_t>(from.second + dy * k / (steps + 1));
      if (!touchOne({id, px, py, true})) return false;
    }
  }
  return touchOne({id, x, y, down});
}

}  // namespace tessaly::sim
