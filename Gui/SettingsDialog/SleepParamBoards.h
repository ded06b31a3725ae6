#pragma once
// The board types whose flash keeps the three sleep parameters: the IR
// multi-touch HID boards. The settings window offers the sleep-parameter group
// and places its shortcut group below it only for these types.

#include <array>

namespace tessaly::gui {

inline constexpr std::array<int, 2> kSleepParamBoardTypes = {8, 13};

constexpr bool IsSleepParamBoard(int boardType) {
  for (int type : kSleepParamBoardTypes)
    if (type == boardType) return true;
  return false;
}

}  // namespace tessaly::gui
