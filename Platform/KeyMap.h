#pragma once
// The key codes of the hotkey and key-macro tables, which are the virtual key
// codes of the ANSI keyboard of the system the tables were written for, and
// their X keysyms. The command key becomes Control and the option key Alt, so
// that the shortcuts mean on this desktop what they meant there; the key
// labelled Delete there is BackSpace here.

#include <vector>

#include "Platform/DesktopInput.h"

namespace tessaly::platform {

namespace vkey {
constexpr int kA = 0x00;
constexpr int kX = 0x07;
constexpr int kZ = 0x06;
constexpr int kC = 0x08;
constexpr int kV = 0x09;
constexpr int kQ = 0x0C;
constexpr int kY = 0x10;
constexpr int k1 = 0x12;
constexpr int k2 = 0x13;
constexpr int k3 = 0x14;
constexpr int k4 = 0x15;
constexpr int k6 = 0x16;
constexpr int k5 = 0x17;
constexpr int k9 = 0x19;
constexpr int k7 = 0x1A;
constexpr int k8 = 0x1C;
constexpr int k0 = 0x1D;
constexpr int kP = 0x23;
constexpr int kReturn = 0x24;
constexpr int kTab = 0x30;
constexpr int kDelete = 0x33;
constexpr int kEscape = 0x35;
constexpr int kCommand = 0x37;
constexpr int kShift = 0x38;
constexpr int kOption = 0x3A;
constexpr int kControl = 0x3B;
constexpr int kF3 = 0x63;
constexpr int kF10 = 0x6D;
constexpr int kPageUp = 0x74;
constexpr int kF4 = 0x76;
constexpr int kF2 = 0x78;
constexpr int kPageDown = 0x79;
constexpr int kF1 = 0x7A;
}  // namespace vkey

// The key code of the main-row digit 0..9; -1 for any other number.
int virtualKeyOfDigit(int digit);

// The keysym of a key code; 0 (no symbol) for a code outside the table.
KeySym keysymForVirtualKey(int code);

// Maps a chord of key codes in order, each key once (Control and Command are
// the same key here). Returns false and leaves out empty when a code is
// outside the table: a chord is sent whole or not at all.
bool keysymsForVirtualKeys(const std::vector<int>& codes, std::vector<KeySym>& out);

}  // namespace tessaly::platform
