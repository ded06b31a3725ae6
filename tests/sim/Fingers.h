// What the multi-touch board simulators share about fingers: the contact
// record of their touch reports and the way a finger glides.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <istream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::sim {

struct Finger {
  int id;  // contact id, from 0
  std::uint16_t x;
  std::uint16_t y;
  bool down;  // false: lifted in this report
};

// The 6-byte contact record: state (07 touching, 04 lifted), id, x and y
// little-endian.
void writeContactRecord(std::uint8_t* record, const Finger& f);

// A board player's "report" command: each word of the rest of the line is a
// finger, d:ID:X:Y (touching) or u:ID:X:Y (lifted), ID 0..9; all of them go
// to touch as one report. "" when sent, else the error line.
std::string reportFingers(std::istream& words, const std::function<bool(const std::vector<Finger>&)>& touch);

// Where each finger touched last. A finger that moves while down slides there
// in reports at most `step` apart, as a real finger's reports do; lifting it
// ends it.
class FingerGlide {
 public:
  explicit FingerGlide(int step) : step_(step) {}
  // Sends the reports of one finger's move through touchOne, which sends one
  // report holding that finger alone; false as soon as one is refused.
  bool move(int id, std::uint16_t x, std::uint16_t y, bool down, const std::function<bool(const Finger&)>& touchOne);

 private:
  const int step_;
  std::mutex mutex_;
  std::map<int, std::pair<int, int>> touching_;
};

}  // namespace tessaly::sim
