/*
 * Drives the two HID touch report decoders with hand-built 64-byte reports and checks both the
 * returned code and what reaches a recording sink. Small builders lay touch slots into the wire
 * layout, the fixture's helpers pass the bytes to a decoder, and the sink keeps each callback in
 * its own list for comparison. The decoders keep state per com number between calls (rover mode, a
 * frame split over two reports), so several tests depend on the order of their calls and the
 * fixture resets both boards first.
 */
#include "Com/Family/MultiTouch/MultiTouchDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/BoardTraits.h"
#include "support/TempAppRoot.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Contact {
  int penID;
  int penType;
  int x;
  int y;
  bool operator==(const Contact& o) const {
    return penID == o.penID && penType == o.penType && x == o.x && y == o.y;
  }
};

std::ostream& operator<<(std::ostream& os, const Contact& c) {
  return os << "{pen " << c.penID << " type " << c.penType << " (" << c.x << "," << c.y << ")}";
}

// Keeps each kind of callback in a separate list, so a test can also prove that a callback did not
// happen. The com number is dropped, so tests with two boards must tell them apart by a second
// sink or by arrival order.
class RecordingSink : public MultiTouchSink {
 public:
  void point(const DecodedPoint& p) override { points.push_back({p.penID, p.penType, p.x, p.y}); }
  void penTray(int, int penSelected, int parm1) override { trays.push_back({penSelected, parm1}); }
  void contact(const DecodedPoint& p) override { contacts.push_back({p.penID, p.penType, p.x, p.y}); }
  void frameEnd(int, const DecodedPoint* touching, int n) override {
    // The contacts are copied out of the pointer and count. With n of 0 an empty frame is still
    // stored, which lets tests tell "a frame with nobody touching" from "no frame at all".
    std::vector<Contact> f;
    for (int i = 0; i < n; ++i) f.push_back({touching[i].penID, touching[i].penType, touching[i].x, touching[i].y});
    frames.push_back(f);
  }
  void remoteControl(int, const std::uint8_t* report) override { remotes.push_back(report[2]); }

  std::vector<Contact> points;
  std::vector<Contact> contacts;
  std::vector<std::vector<Contact>> frames;
  std::vector<std::pair<int, int>> trays;
  std::vector<int> remotes;
};

// One touch record to place in a report. The id is the zero-based wire value; the decoders hand it
// on as pen id + 1, so id 0 is expected as pen 1.
struct Slot {
  int index;
  int state;
  int id;
  int x;
  int y;
};

// A 64-byte touch report of the IR multi-touch frames (6-byte slotList).
Bytes irReport(const std::vector<Slot>& slotList) {
  Bytes r(64, 0);
  r[0] = 0x01;
  for (const Slot& s : slotList) {
    // Index must stay within 0 to 9: slot 9 starts at byte 55 and ends at byte 60, while slot 10
    // would run past the 64 bytes. Slots not listed stay zero, a state that yields no contact.
    std::uint8_t* p = &r[1 + 6 * s.index];
    p[0] = s.state;
    p[1] = s.id;
    // Coordinates go low byte first: 10000 is 0x2710 and is stored as 0x10, 0x27.
    p[2] = s.x & 0xFF;
    p[3] = s.x >> 8;
    p[4] = s.y & 0xFF;
    p[5] = s.y >> 8;
  }
  return r;
}

// A 64-byte report of the standard module (10-byte slotList), byte 63 = total.
Bytes stdReport(const std::vector<Slot>& slotList, int total) {
  Bytes r(64, 0);
  r[0] = 0x01;
  for (const Slot& s : slotList) {
    // Index must stay within 0 to 5: slot 5 covers bytes 51 to 60, and slot 6 would write beyond
    // the buffer. That is why a frame of more than six contacts needs a second report.
    std::uint8_t* p = &r[1 + 10 * s.index];
    p[0] = s.state;
    p[1] = s.id;
    p[2] = s.x & 0xFF;
    p[3] = s.x >> 8;
    p[4] = s.y & 0xFF;
    p[5] = s.y >> 8;
    p[6] = 0xEE;  // the two ignored words
    p[9] = 0xEE;
  }
  r[63] = static_cast<std::uint8_t>(total);
  return r;
}

constexpr int kCom = 601;
constexpr int P = PEN_CONTACT;
constexpr int U = PEN_UP;

class MultiTouchDecodeTest : public ::testing::Test {
 protected:
  // Decoder state is looked up by com number and does not belong to the fixture. Without the
  // reset, rover mode or a half-received frame left by one test would change the result of the
  // next.
  void SetUp() override {
    MultiTouch_ResetDecoderState(kCom);
    MultiTouch_ResetDecoderState(kCom + 1);
  }
  int ir(const Bytes& r, int boardType = BOARD_IR_MULTI) {
    return IRMULTHID_Decode(kCom, r.data(), static_cast<int>(r.size()), boardType, sink);
  }
  int mod(const Bytes& r, int comNo = kCom) {
    return IRStdModuleHID_Decode(comNo, r.data(), static_cast<int>(r.size()), sink);
  }
  tessaly::test::TempAppRoot root_{8};
  RecordingSink sink;
};

// The touch table of the IR decoder: contacts in slot order, the touching
// frame packed from its first record, and the result by the signed balance.
struct IrCase {
  const char* name;
  std::vector<Slot> slotList;
  int boardType;
  // 3 when lifts outnumber touches, otherwise 1. One touch and one lift balance to 0 and give 1, a
  // single lift gives -1 and so 3, and a report with no usable slot gives 1.
  int result;
  std::vector<Contact> contacts;
  std::vector<Contact> frame;
};

TEST_F(MultiTouchDecodeTest, IrTouchReports) {
  // State 7 is a touch and 4 a lift; the other states tried, 0 and 5, produce nothing. Id 0 is
  // accepted in slots 0 and 1 but skipped in slot 2, since an unused slot is all zeros apart from
  // its state and id 0 there would be ambiguous.
  const std::vector<IrCase> cases = {
      {"0 present, 1 lifted", {{0, 7, 0, 100, 200}, {1, 4, 1, 300, 400}}, 8, 1,
       {{1, P, 100, 200}, {2, U, 300, 400}}, {{1, P, 100, 200}}},
      {"A and B touching, A lifted: only B", {{0, 4, 0, 10, 10}, {1, 7, 1, 20, 20}}, 8, 1,
       {{1, U, 10, 10}, {2, P, 20, 20}}, {{2, P, 20, 20}}},
      {"only 0, lifted", {{0, 4, 0, 5, 6}}, 8, 3, {{1, U, 5, 6}}, {}},
      {"ids 1 and 3 packed from record 0", {{0, 7, 1, 1, 2}, {2, 7, 3, 3, 4}}, 13, 1,
       {{2, P, 1, 2}, {4, P, 3, 4}}, {{2, P, 1, 2}, {4, P, 3, 4}}},
      {"slot 2 with id 0 skipped, slot 1 with id 0 taken", {{1, 7, 0, 7, 8}, {2, 7, 0, 9, 9}}, 8, 1,
       {{1, P, 7, 8}}, {{1, P, 7, 8}}},
      {"empty slot states", {{0, 5, 0, 1, 1}, {1, 0, 1, 1, 1}}, 8, 1, {}, {}},
      {"id 10 beyond ten slotList", {{9, 7, 10, 1, 1}}, 8, 1, {}, {}},
      {"all ten contacts", {{0, 7, 0, 0, 0}, {1, 7, 1, 1, 1}, {2, 7, 2, 2, 2}, {3, 7, 3, 3, 3}, {4, 7, 4, 4, 4},
        {5, 7, 5, 5, 5}, {6, 7, 6, 6, 6}, {7, 7, 7, 7, 7}, {8, 7, 8, 8, 8}, {9, 7, 9, 65535, 65535}}, 8, 1,
       {{1, P, 0, 0}, {2, P, 1, 1}, {3, P, 2, 2}, {4, P, 3, 3}, {5, P, 4, 4}, {6, P, 5, 5}, {7, P, 6, 6},
        {8, P, 7, 7}, {9, P, 8, 8}, {10, P, 65535, 65535}},
       {{1, P, 0, 0}, {2, P, 1, 1}, {3, P, 2, 2}, {4, P, 3, 3}, {5, P, 4, 4}, {6, P, 5, 5}, {7, P, 6, 6},
        {8, P, 7, 7}, {9, P, 8, 8}, {10, P, 65535, 65535}}},
      {"type 9: id 2 in slot 0 ignored", {{0, 7, 2, 1, 1}, {1, 7, 1, 10000, 20000}}, 9, 1,
       {{2, P, 10000, 20000}}, {{2, P, 10000, 20000}}},
      {"type 9: slotList 2..9 never read", {{2, 7, 1, 1, 1}, {3, 7, 1, 1, 1}}, 9, 1, {}, {}},
      {"type 14 reads ten slotList", {{3, 7, 2, 1, 1}}, 14, 1, {{3, P, 1, 1}}, {{3, P, 1, 1}}},
  };
  for (const IrCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink = RecordingSink{};
    EXPECT_EQ(ir(irReport(c.slotList), c.boardType), c.result);
    EXPECT_EQ(sink.contacts, c.contacts);
    // One frame is expected even when no contact touches. The check has to stop the test, because
    // the next line indexes the first frame.
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], c.frame);
    EXPECT_TRUE(sink.points.empty());
  }
}

TEST_F(MultiTouchDecodeTest, TypeNinePieceOfThirtyTwoBytes) {
  // Slot 0 by hand: 0x10, 0x27 is 0x2710 = 10000 and 0x20, 0x4E is 0x4E20 = 20000.
  const Bytes piece = {0x01, 0x07, 0x00, 0x10, 0x27, 0x20, 0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(IRMULTHID_Decode(kCom, piece.data(), 32, BOARD_LXCCD, sink), 1);
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{1, P, 10000, 20000}}));
}

TEST_F(MultiTouchDecodeTest, OtherReportsAndArguments) {
  struct Case {
    Bytes report;
    int result;
  };
  const std::vector<Case> cases = {
      {{0x02, 0x03}, 10}, {{0x02, 0x01}, 0}, {{0x03, 0x09, 0x05}, 0}, {{0x03, 0x0B}, 0},
      {{0x04, 0x07}, -1}, {{0x00, 0x00}, -1}, {{0xFF}, -1},
  };
  for (const Case& c : cases) {
    Bytes r = c.report;
    // Padding with zeros gives both decoders a full-length report, so only the leading bytes
    // decide the result.
    r.resize(64, 0);
    EXPECT_EQ(ir(r), c.result) << int(r[0]) << " " << int(r[1]);
    EXPECT_EQ(mod(r), c.result) << int(r[0]) << " " << int(r[1]);
  }
  // A valid touch report, so that each -1 below comes from the bad argument and not from the
  // contents.
  const Bytes r = irReport({{0, 7, 0, 1, 1}});
  EXPECT_EQ(IRMULTHID_Decode(kCom, nullptr, 64, 8, sink), -1);
  EXPECT_EQ(IRMULTHID_Decode(-1, r.data(), 64, 8, sink), -1);
  EXPECT_EQ(IRMULTHID_Decode(kCom, r.data(), 64, -1, sink), -1);
  EXPECT_EQ(IRStdModuleHID_Decode(kCom, nullptr, 64, sink), -1);
  EXPECT_EQ(IRStdModuleHID_Decode(-1, r.data(), 64, sink), -1);
  EXPECT_TRUE(sink.contacts.empty());
  EXPECT_TRUE(sink.frames.empty());
}

TEST_F(MultiTouchDecodeTest, RoverModeTurnsTouchReportsIntoOneRoverPoint) {
  Bytes on(64, 0), off(64, 0);
  on[0] = off[0] = 0x03;
  on[1] = off[1] = 0x09;
  // Byte 2 of the 0x03, 0x09 report selects the mode: 1 switches rover on, 2 switches it off.
  on[2] = 0x01;
  off[2] = 0x02;
  EXPECT_EQ(ir(on), 0);
  EXPECT_EQ(MultiTouch_GetDecoderState(kCom).roverFlag, 0x30);
  // Byte 1 is the first slot's state: 7 a rover touch, 4 its lift.
  EXPECT_EQ(ir(irReport({{0, 7, 0, 1234, 4321}})), 1);
  EXPECT_EQ(ir(irReport({{0, 4, 0, 1235, 4322}})), 3);
  // Touch and lift both arrive through point() as pen 1 with type PEN_ROVER; only the return
  // value, 1 or 3, tells them apart.
  EXPECT_EQ(sink.points, (std::vector<Contact>{{1, PEN_ROVER, 1234, 4321}, {1, PEN_ROVER, 1235, 4322}}));
  EXPECT_TRUE(sink.contacts.empty());
  EXPECT_TRUE(sink.frames.empty());
  // Rover mode is the reporting board's alone.
  RecordingSink other;
  const Bytes touch = irReport({{0, 7, 0, 1, 1}});
  EXPECT_EQ(IRMULTHID_Decode(kCom + 1, touch.data(), 64, 8, other), 1);
  EXPECT_EQ(other.contacts.size(), 1u);
  EXPECT_EQ(ir(off), 0);
  EXPECT_EQ(ir(irReport({{0, 7, 0, 9, 9}})), 1);
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{1, P, 9, 9}}));
  // Still the two points from before: once rover mode is off, a touch goes to contact() again.
  EXPECT_EQ(sink.points.size(), 2u);
}

TEST_F(MultiTouchDecodeTest, PenTrayAndRemoteControl) {
  struct Case {
    std::uint8_t bits;
    int colour;
    int key;
  };
  // The bits run opposite to the colours: bit n gives colour 4 - n, and the key is the colour plus
  // 9. For 0x04, n is 2, so colour 2 and key 11.
  for (const Case& c : std::vector<Case>{{0x01, 4, 13}, {0x02, 3, 12}, {0x04, 2, 11}, {0x08, 1, 10}}) {
    sink = RecordingSink{};
    Bytes r(64, 0);
    r[0] = 0x03;
    r[1] = 0x0E;
    r[2] = c.bits;
    EXPECT_EQ(ir(r), 0);
    EXPECT_EQ(mod(r), 0);
    // Two equal entries, because both decoders reported into the same sink.
    EXPECT_EQ(sink.trays, (std::vector<std::pair<int, int>>{{c.colour, c.key}, {c.colour, c.key}}));
  }
  Bytes rc(64, 0);
  rc[0] = 0x03;
  rc[1] = 0x0A;
  rc[2] = 0x30;
  EXPECT_EQ(ir(rc), 0);
  EXPECT_EQ(mod(rc), 0);
  EXPECT_EQ(sink.remotes, (std::vector<int>{0x30, 0x30}));
}

TEST_F(MultiTouchDecodeTest, SecondHalfSwap) {
  std::uint8_t r[64] = {0};
  r[32] = 0x01;
  r[33] = 0x07;
  r[34] = 0x00;
  r[35] = 0x34;
  r[36] = 0x12;
  EXPECT_TRUE(IRMULTHID_TakeSecondHalf(r));
  EXPECT_EQ(r[0], 0x01);
  EXPECT_EQ(r[1], 0x07);
  EXPECT_EQ(r[4], 0x12);
  // The moved half must be cleared. Bytes 32 onwards belong to IR slots 5 to 9, so leftovers there
  // could be decoded as further contacts.
  for (int i = 32; i < 64; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(IRMULTHID_Decode(kCom, r, 64, 8, sink), 1);
  // Old bytes 35 and 36 are now bytes 3 and 4, the x of slot 0, read low byte first as 0x1234.
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{1, P, 0x1234, 0}}));
  // Not moved: data in the first half, or only one of bytes 32, 33 set.
  std::uint8_t a[64] = {0x01, 0x07};
  a[32] = 1;
  a[33] = 7;
  EXPECT_FALSE(IRMULTHID_TakeSecondHalf(a));
  std::uint8_t b[64] = {0};
  b[32] = 1;
  EXPECT_FALSE(IRMULTHID_TakeSecondHalf(b));
  EXPECT_EQ(b[32], 1);
}

TEST_F(MultiTouchDecodeTest, StandardModuleEightContactsComeAsSixAndTwo) {
  // First report: six slotList examined (all touching), total 8.
  EXPECT_EQ(mod(stdReport({{0, 7, 0, 1, 1}, {1, 7, 1, 2, 2}, {2, 7, 2, 3, 3}, {3, 7, 3, 4, 4}, {4, 7, 4, 5, 5},
                           {5, 7, 5, 6, 6}},
                          8)),
            1);
  EXPECT_EQ(sink.contacts.size(), 6u);
  EXPECT_TRUE(sink.frames.empty()) << "the frame is not complete yet";
  // Second report: only two slotList examined; slot 2 is not part of the frame.
  EXPECT_EQ(mod(stdReport({{0, 7, 6, 7, 7}, {1, 4, 7, 8, 8}, {2, 7, 8, 9, 9}}, 0)), 1);
  EXPECT_EQ(sink.contacts.size(), 8u);
  EXPECT_EQ(sink.contacts[7], (Contact{8, U, 8, 8}));
  ASSERT_EQ(sink.frames.size(), 1u);
  // Eight contacts less the one lifted; lifts are reported as contacts but left out of the frame.
  EXPECT_EQ(sink.frames[0].size(), 7u);
  EXPECT_EQ(sink.frames[0].back(), (Contact{7, P, 7, 7}));
  const MultiTouchDecoderState st = MultiTouch_GetDecoderState(kCom);
  EXPECT_EQ(st.totalTouchNum, 8);
  EXPECT_EQ(st.totalPkgNum, 2);
  // The package index counts from 0, so 1 is the second of two, and the values remain readable
  // after the frame is complete.
  EXPECT_EQ(st.curPkgIndex, 1);
}

TEST_F(MultiTouchDecodeTest, StandardModuleTenContactFrameIsOneHandOff) {
  mod(stdReport({{0, 7, 0, 0, 0}, {1, 7, 1, 1, 1}, {2, 7, 2, 2, 2}, {3, 7, 3, 3, 3}, {4, 7, 4, 4, 4},
                 {5, 7, 5, 5, 5}},
                10));
  mod(stdReport({{0, 7, 6, 6, 6}, {1, 7, 7, 7, 7}, {2, 7, 8, 8, 8}, {3, 7, 9, 9, 9}}, 0));
  ASSERT_EQ(sink.frames.size(), 1u);
  ASSERT_EQ(sink.frames[0].size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sink.frames[0][i], (Contact{i + 1, P, i, i}));
}

TEST_F(MultiTouchDecodeTest, StandardModuleFrameShapes) {
  // Exactly six: all six slotList of the one report, a frame at once.
  EXPECT_EQ(mod(stdReport({{5, 7, 5, 50, 50}}, 6)), 1);
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{6, P, 50, 50}}));
  ASSERT_EQ(sink.frames.size(), 1u);
  // Three: slotList 3..5 are not examined.
  sink = RecordingSink{};
  EXPECT_EQ(mod(stdReport({{2, 4, 2, 1, 1}, {3, 7, 3, 1, 1}}, 3)), 3);
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{3, U, 1, 1}}));
  EXPECT_EQ(sink.frames, (std::vector<std::vector<Contact>>{{}}));
  // Outside a known frame: six slotList, a frame by itself.
  sink = RecordingSink{};
  EXPECT_EQ(mod(stdReport({{5, 7, 1, 2, 3}}, 0)), 1);
  EXPECT_EQ(sink.frames, (std::vector<std::vector<Contact>>{{{2, P, 2, 3}}}));
  // An id above 63 is skipped; id 12 counts but is not handed on as a cursor.
  sink = RecordingSink{};
  // One touch against two lifts gives -1, hence 3. The skipped id 64 does not count; had it
  // counted, the balance would be 0 and the result 1.
  EXPECT_EQ(mod(stdReport({{0, 7, 64, 1, 1}, {1, 7, 11, 4, 4}, {2, 4, 0, 1, 1}, {3, 4, 1, 1, 1}}, 0)), 3);
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{12, P, 4, 4}, {1, U, 1, 1}, {2, U, 1, 1}}));
  EXPECT_EQ(sink.frames, (std::vector<std::vector<Contact>>{{}}));
}

TEST_F(MultiTouchDecodeTest, StandardModuleBeforeAnyFrameExaminesSix) {
  EXPECT_EQ(mod(stdReport({{5, 7, 0, 1, 1}}, 0)), 1);
  EXPECT_EQ(sink.contacts.size(), 1u);
  EXPECT_EQ(sink.frames.size(), 1u);
}

TEST_F(MultiTouchDecodeTest, StandardModuleFrameCutShortIsDropped) {
  mod(stdReport({{0, 7, 0, 1, 1}}, 12));
  // A nonzero total starts a new frame even though the total of 12 still awaited its second
  // package, so pen 1 never appears in a frame.
  mod(stdReport({{0, 7, 1, 2, 2}}, 2));  // a new frame before the first one's second package
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0], (std::vector<Contact>{{2, P, 2, 2}}));
  // Pipeline contacts are given as they come, the dropped frame's too.
  EXPECT_EQ(sink.contacts.size(), 2u);
}

TEST_F(MultiTouchDecodeTest, StandardModuleFramesOfTwoBoardsInterleave) {
  // A total of 7 leaves one slot for the second report. Both frames are pending at once, so state
  // shared between boards would lose or mix them.
  mod(stdReport({{0, 7, 0, 1, 1}}, 7), kCom);
  mod(stdReport({{0, 7, 0, 5, 5}}, 7), kCom + 1);
  mod(stdReport({{0, 7, 6, 2, 2}}, 0), kCom);
  mod(stdReport({{0, 7, 6, 6, 6}}, 0), kCom + 1);
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.frames[0], (std::vector<Contact>{{1, P, 1, 1}, {7, P, 2, 2}}));
  EXPECT_EQ(sink.frames[1], (std::vector<Contact>{{1, P, 5, 5}, {7, P, 6, 6}}));
}

TEST_F(MultiTouchDecodeTest, ShortAndLongInputsReadAsSixtyFourBytes) {
  // A report shorter than its slotList reads zeros beyond its end.
  const Bytes r = irReport({{0, 7, 0, 1, 1}, {1, 7, 1, 2, 2}});
  // Seven bytes hold the report id and slot 0 only. Slot 1 starts at byte 7, so its touch must not
  // be seen although the buffer contains it.
  EXPECT_EQ(IRMULTHID_Decode(kCom, r.data(), 7, 8, sink), 1);
  EXPECT_EQ(sink.contacts, (std::vector<Contact>{{1, P, 1, 1}}));
  Bytes big = stdReport({{0, 7, 0, 1, 1}}, 1);
  // The added 0xFF bytes lie after byte 63, so the total is still read as 1 and not from the end
  // of the input.
  big.resize(200, 0xFF);
  EXPECT_EQ(IRStdModuleHID_Decode(kCom, big.data(), 200, sink), 1);
  EXPECT_EQ(IRMULTHID_Decode(kCom, r.data(), 0, 8, sink), -1);
}

}  // namespace
