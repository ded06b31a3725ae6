// The per-board decoder state of the families that keep one, seen through
// their decoders: sixteen boards keep their own state; a seventeenth takes
// the entry of the least recently used board, which then starts afresh; a
// forgotten board's entry is taken before any other is given up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "Base/BoardTraits.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"

namespace {

class NoSink : public MultiTouchSink {
 public:
  void point(const DecodedPoint&) override {}
  void penTray(int, int, int) override {}
  void contact(const DecodedPoint&) override {}
  void frameEnd(int, const DecodedPoint*, int) override {}
  void remoteControl(int, const std::uint8_t*) override {}
};

// A decoder whose state is rover mode: the command that turns it on, a look
// at it, and the reset.
struct Family {
  const char* name;
  std::function<void(int comNo)> roverOn;
  std::function<bool(int comNo)> inRover;
  std::function<void(int comNo)> forget;
};

void irHidRoverOn(int comNo) {
  std::uint8_t r[16] = {0x03, 0x09, 0x01};
  double x = 0, y = 0;
  std::uint8_t rover = 0;
  NoSink sink;
  IRHID_Decode(comNo, r, sizeof r, sink, &x, &y, &rover);
}

void multiTouchRoverOn(int comNo) {
  std::uint8_t r[MT_REPORT_LEN] = {0x03, 0x09, 0x01};
  NoSink sink;
  IRMULTHID_Decode(comNo, r, sizeof r, BOARD_IR_MULTI, sink);
}

const Family kFamilies[] = {
    {"IR HID", irHidRoverOn, [](int c) { return IRHID_GetDecoderState(c).roverFlag == IRHID_ROVER_ON; },
     IRHID_ResetDecoderState},
    {"multi-touch", multiTouchRoverOn, [](int c) { return MultiTouch_GetDecoderState(c).roverFlag == 0x30; },
     MultiTouch_ResetDecoderState},
};

constexpr int kFirst = 800;
constexpr int kBoards = 16;

// The port numbers among first..last (inclusive) whose board is in rover mode.
std::vector<int> inRover(const Family& f, int first, int last) {
  std::vector<int> on;
  for (int c = first; c <= last; ++c)
    if (f.inRover(c)) on.push_back(c);
  return on;
}

std::vector<int> range(int first, int last, std::initializer_list<int> without = {}) {
  std::vector<int> r;
  for (int c = first; c <= last; ++c)
    if (std::find(without.begin(), without.end(), c) == without.end()) r.push_back(c);
  return r;
}

TEST(BoardStateCacheTest, ANewBoardTakesTheLeastRecentlyUsedEntryOrAForgottenOne) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    const int last = kFirst + kBoards + 2;
    for (int c = kFirst; c < kFirst + kBoards; ++c) f.roverOn(c);
    EXPECT_EQ(inRover(f, kFirst, last), range(kFirst, kFirst + kBoards - 1));

    // The oldest board reports again: the next oldest gives up its entry.
    f.roverOn(kFirst);
    f.roverOn(kFirst + kBoards);
    EXPECT_EQ(inRover(f, kFirst, last), range(kFirst, kFirst + kBoards, {kFirst + 1}));
    // Looking at a board's state does not use it.
    EXPECT_FALSE(f.inRover(kFirst + 1));
    EXPECT_TRUE(f.inRover(kFirst + 2));

    // A forgotten board's entry goes first: the least recently used one stays.
    f.forget(kFirst + 5);
    f.roverOn(kFirst + kBoards + 1);
    EXPECT_EQ(inRover(f, kFirst, last), range(kFirst, kFirst + kBoards + 1, {kFirst + 1, kFirst + 5}));
    // With no entry free, the oldest one is given up again.
    f.roverOn(kFirst + kBoards + 2);
    EXPECT_EQ(inRover(f, kFirst, last), range(kFirst, last, {kFirst + 1, kFirst + 2, kFirst + 5}));

    for (int c = kFirst; c <= last; ++c) f.forget(c);
    EXPECT_TRUE(inRover(f, kFirst, last).empty());
  }
}

}  // namespace
