/*
 * Translates key codes to X keysyms by a linear scan of one constant table, and digits to key
 * codes through a second one. The chord function looks up its codes one by one and gives up at the
 * first that has no keysym. An empty chord succeeds with an empty result.
 */
#include "Platform/KeyMap.h"

#include <X11/keysym.h>

#include <algorithm>

#include "Base/DebugLog.h"

namespace tessaly::platform {
namespace {

struct KeyEntry {
  int code;
  KeySym keysym;
};

constexpr KeyEntry kKeyTable[] = {
    {vkey::kA, XK_a},
    {vkey::kX, XK_x},
    {vkey::kZ, XK_z},
    {vkey::kC, XK_c},
    {vkey::kV, XK_v},
    {vkey::kQ, XK_q},
    {vkey::kY, XK_y},
    {vkey::kP, XK_p},
    {vkey::k0, XK_0},
    {vkey::k1, XK_1},
    {vkey::k2, XK_2},
    {vkey::k3, XK_3},
    {vkey::k4, XK_4},
    {vkey::k5, XK_5},
    {vkey::k6, XK_6},
    {vkey::k7, XK_7},
    {vkey::k8, XK_8},
    {vkey::k9, XK_9},
    {vkey::kReturn, XK_Return},
    {vkey::kTab, XK_Tab},
    {vkey::kDelete, XK_BackSpace},
    {vkey::kEscape, XK_Escape},
    {vkey::kCommand, XK_Control_L},
    {vkey::kShift, XK_Shift_L},
    {vkey::kOption, XK_Alt_L},
    {vkey::kControl, XK_Control_L},
    {vkey::kF1, XK_F1},
    {vkey::kF2, XK_F2},
    {vkey::kF3, XK_F3},
    {vkey::kF4, XK_F4},
    {vkey::kF10, XK_F10},
    {vkey::kPageUp, XK_Page_Up},
    {vkey::kPageDown, XK_Page_Down},
};

// The main row is not in numeric order on that keyboard.
constexpr int kDigitCodes[10] = {vkey::k0, vkey::k1, vkey::k2, vkey::k3, vkey::k4,
                                 vkey::k5, vkey::k6, vkey::k7, vkey::k8, vkey::k9};

}  // namespace

// The range check guards the array index. Digits 5 and 6 give 0x17 and 0x16, so a code cannot be
// computed by adding the digit to a base.
int virtualKeyOfDigit(int digit) { return (digit >= 0 && digit <= 9) ? kDigitCodes[digit] : -1; }

KeySym keysymForVirtualKey(int code) {
  for (const KeyEntry& entry : kKeyTable) {
    if (entry.code == code) return entry.keysym;
  }
  return 0;
}

bool keysymsForVirtualKeys(const std::vector<int>& codes, std::vector<KeySym>& out) {
  out.clear();
  for (int code : codes) {
    const KeySym keysym = keysymForVirtualKey(code);
    // Failure shows only in the keysym: key code 0 is a valid key, kA.
    if (keysym == 0) {
      LogToDebugFile(DBG_PUB, "keysymsForVirtualKeys", 3, "key code 0x%x has no key here, chord dropped", code);
      out.clear();
      return false;
    }
    // Compares keysyms, not codes: 0x37, 0x3B, 0x00 become Control_L and a, because the first two
    // codes share a keysym.
    if (std::find(out.begin(), out.end(), keysym) == out.end()) out.push_back(keysym);
  }
  return true;
}

}  // namespace tessaly::platform
