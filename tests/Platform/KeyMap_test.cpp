/*
 * Checks how virtual key codes become X11 keysyms, singly and as chords. A fixed list of code and
 * keysym pairs drives the single lookups, while the digit test chains two calls, digit to code and
 * code to keysym. The chord tests pass a list of codes and look at both the returned bool and the
 * vector filled in.
 */
#include "Platform/KeyMap.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

namespace p = tessaly::platform;
namespace mk = tessaly::platform::vkey;

namespace {

struct KeyCase {
  int code;
  p::KeySym keysym;
};

// Every key code the hotkey and macro tables use, with its key on this desktop.
const KeyCase kKeyCases[] = {
    {0x3B, XK_Control_L},  // Control
    {0x38, XK_Shift_L},    // Shift
    {0x37, XK_Control_L},  // Command
    {0x3A, XK_Alt_L},      // Option
    {0x30, XK_Tab},        {0x35, XK_Escape},    {0x74, XK_Prior},     {0x79, XK_Next},
    {0x7A, XK_F1},         {0x78, XK_F2},        {0x63, XK_F3},        {0x76, XK_F4},
    {0x6D, XK_F10},        {0x24, XK_Return},
    {0x33, XK_BackSpace},  // Delete
    {0x06, XK_z},          {0x08, XK_c},         {0x07, XK_x},         {0x09, XK_v},
    {0x0C, XK_q},          {0x10, XK_y},         {0x23, XK_p},         {0x00, XK_a},
    {0x1D, XK_0},          {0x12, XK_1},         {0x13, XK_2},         {0x14, XK_3},
    {0x15, XK_4},          {0x17, XK_5},         {0x16, XK_6},         {0x1A, XK_7},
    {0x1C, XK_8},          {0x19, XK_9},
};

}  // namespace

TEST(KeyMap, EveryTableKeyCodeHasItsKeysym) {
  for (const KeyCase& c : kKeyCases) {
    EXPECT_EQ(p::keysymForVirtualKey(c.code), c.keysym) << "code 0x" << std::hex << c.code;
  }
}

// Zero is the answer for no key, for negative and oversized codes too. It can't be a test on the
// code itself, since code 0x00 is the A key.
TEST(KeyMap, CodesOutsideTheTableHaveNoKeysym) {
  for (int code : {0x01, 0x02, 0x0B, 0x31, 0x34, 0x36, 0x7F, 0x80, -1, 1000}) {
    EXPECT_EQ(p::keysymForVirtualKey(code), 0u) << "code 0x" << std::hex << code;
  }
}

// For example, 5 is code 0x17 and 6 is 0x16, so adding the digit to a base code would give wrong
// keys.
TEST(KeyMap, DigitsFollowTheMainRowNotNumericOrder) {
  const p::KeySym digits[10] = {XK_0, XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9};
  for (int d = 0; d <= 9; ++d) {
    EXPECT_EQ(p::keysymForVirtualKey(p::virtualKeyOfDigit(d)), digits[d]) << d;
  }
  // A digit out of range gives -1 because 0 is a real code.
  EXPECT_EQ(p::virtualKeyOfDigit(-1), -1);
  EXPECT_EQ(p::virtualKeyOfDigit(10), -1);
}

TEST(KeyMap, ChordsKeepOrderAndPressEachKeyOnce) {
  struct ChordCase {
    std::vector<int> codes;
    std::vector<p::KeySym> keys;
  };
  const ChordCase cases[] = {
      {{mk::kCommand, mk::kZ}, {XK_Control_L, XK_z}},
      {{mk::kCommand, mk::kF3}, {XK_Control_L, XK_F3}},
      {{mk::kDelete}, {XK_BackSpace}},
      // Control and Command are one key here.
      {{mk::kControl, mk::kCommand, mk::kShift, mk::k7}, {XK_Control_L, XK_Shift_L, XK_7}},
      {{mk::kOption}, {XK_Alt_L}},
      {{}, {}},
  };
  for (const ChordCase& c : cases) {
    std::vector<p::KeySym> out;
    // The empty chord also succeeds, so an empty result alone doesn't mean refusal.
    EXPECT_TRUE(p::keysymsForVirtualKeys(c.codes, out));
    EXPECT_EQ(out, c.keys);
  }
}

TEST(KeyMap, AChordWithAnUnknownCodeIsRefusedWhole) {
  // Starts filled, so the final check shows that old contents and the already valid Command key
  // are both dropped.
  std::vector<p::KeySym> out = {XK_a};
  EXPECT_FALSE(p::keysymsForVirtualKeys({mk::kCommand, 0x7F, mk::kZ}, out));
  EXPECT_TRUE(out.empty());
}
