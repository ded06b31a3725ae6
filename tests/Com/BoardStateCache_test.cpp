// The per-board decoder state of the families that keep one, seen through
// their decoders: sixteen boards keep their own state; a seventeenth takes
// the entry of the least recently used board, which then starts afresh; a
// forgotten board's entry is taken before any other is given up; a board
// that takes an entry starts from the fresh state, never its last board's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "Base/BoardTraits.h"
#include "Com/Family/BoardStateCache.h"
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

// A decoder whose state is rover mode: the command that turns it on, a
// heartbeat (a report that leaves the state as it is), a look at it, and the
// reset.
struct Family {
  const char* name;
  std::function<void(int comNo)> roverOn;
  std::function<void(int comNo)> heartbeat;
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

void irHidHeartbeat(int comNo) {
  std::uint8_t r[16] = {0x02, 0x03, 0x01};
  double x = 0, y = 0;
  std::uint8_t rover = 0;
  NoSink sink;
  EXPECT_EQ(IRHID_Decode(comNo, r, sizeof r, sink, &x, &y, &rover), IRHID_RESULT_BOARD_HB);
}

void multiTouchRoverOn(int comNo) {
  std::uint8_t r[MT_REPORT_LEN] = {0x03, 0x09, 0x01};
  NoSink sink;
  IRMULTHID_Decode(comNo, r, sizeof r, BOARD_IR_MULTI, sink);
}

void multiTouchHeartbeat(int comNo) {
  std::uint8_t r[MT_REPORT_LEN] = {0x02, 0x03};
  NoSink sink;
  EXPECT_EQ(IRMULTHID_Decode(comNo, r, sizeof r, BOARD_IR_MULTI, sink), MT_RESULT_HEARTBEAT);
}

const Family kFamilies[] = {
    {"IR HID", irHidRoverOn, irHidHeartbeat,
     [](int c) { return IRHID_GetDecoderState(c).roverFlag == IRHID_ROVER_ON; }, IRHID_ResetDecoderState},
    {"multi-touch", multiTouchRoverOn, multiTouchHeartbeat,
     [](int c) { return MultiTouch_GetDecoderState(c).roverFlag == 0x30; }, MultiTouch_ResetDecoderState},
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

// A board new to the decoder starts from the fresh state whichever entry it
// takes: the least recently used board's, a forgotten board's or a free one,
// however the board before it had left that entry. Every board is in rover
// mode but the new one, whose first report (a heartbeat) changes nothing.
TEST(BoardStateCacheTest, ANewBoardStartsFreshWhicheverEntryItTakes) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    for (int c = kFirst; c < kFirst + kBoards; ++c) f.roverOn(c);

    // All entries taken: the least recently used one is given up.
    f.heartbeat(kFirst + kBoards);
    EXPECT_FALSE(f.inRover(kFirst + kBoards)) << "took the least recently used board's rover mode";
    EXPECT_EQ(inRover(f, kFirst, kFirst + kBoards), range(kFirst + 1, kFirst + kBoards - 1));
    // A forgotten board's entry.
    f.forget(kFirst + 7);
    f.heartbeat(kFirst + kBoards + 1);
    EXPECT_FALSE(f.inRover(kFirst + kBoards + 1)) << "took the forgotten board's rover mode";
    // The board that reported last keeps its own state when it reports again.
    f.roverOn(kFirst + kBoards + 1);
    f.heartbeat(kFirst + kBoards + 1);
    EXPECT_TRUE(f.inRover(kFirst + kBoards + 1));

    for (int c = kFirst; c <= kFirst + kBoards + 1; ++c) f.forget(c);
    // A free entry.
    f.heartbeat(kFirst);
    EXPECT_FALSE(f.inRover(kFirst));
    f.forget(kFirst);
  }
}

// The table by itself, with a state of its own: a claimed entry holds the
// fresh state, whatever its last board left in it.
TEST(BoardStateCacheTest, AClaimedEntryHoldsTheFreshState) {
  struct Case {
    const char* what;
    std::function<void(BoardStateCache<int, 3>&)> before;
    int newBoard;
  };
  const Case cases[] = {
      {"a free entry", [](BoardStateCache<int, 3>&) {}, 13},
      {"the least recently used entry",
       [](BoardStateCache<int, 3>& t) {
         for (int c : {10, 11, 12, 10}) t.of(c) = 100 + c;
       },
       13},
      {"a forgotten entry",
       [](BoardStateCache<int, 3>& t) {
         for (int c : {10, 11, 12}) t.of(c) = 100 + c;
         t.forget(12);
       },
       13},
      {"the entry of a board forgotten twice over",
       [](BoardStateCache<int, 3>& t) {
         for (int c : {10, 11, 12, 13}) t.of(c) = 100 + c;
         t.forget(13);
         t.forget(11);
       },
       14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardStateCache<int, 3> table(-1);
    c.before(table);
    EXPECT_EQ(table.of(c.newBoard), -1);
    EXPECT_EQ(table.peek(c.newBoard), -1);
  }
}

}  // namespace
