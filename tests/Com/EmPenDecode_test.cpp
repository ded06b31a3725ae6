// The EM pen frame decoder: a recording sink sees exactly what each frame
// decodes to, with the frequency bands of real hardware types from the EM
// board tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Base/BoardTraits.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Hid/EmBoardTables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Recorder : DecodeSink {
  std::vector<DecodedPoint> points;
  std::vector<std::pair<int, int>> trays;  // selection, parameter
  std::vector<int> buttons;
  void point(const DecodedPoint& p) override { points.push_back(p); }
  void penTray(int, int selected, int parm1) override { trays.emplace_back(selected, parm1); }
  void button(int, int number) override { buttons.push_back(number); }
};

tagFreqInfo bandsOf(int hardware) {
  tagConnectInfo info{};
  info.firmwareType[1] = static_cast<std::uint8_t>(hardware);
  tagFreqInfo bands{};
  EMCOM_SetFREQInfo(&info, &bands);
  return bands;
}

void put16(Bytes& f, int at, int v) {
  f[at] = v & 0xFF;
  f[at + 1] = (v >> 8) & 0xFF;
}

// 7Eh frame of the given kind with the payload words from byte 5 on.
Bytes frame(std::uint8_t kind, std::vector<int> words, std::uint8_t head = 0x7E) {
  Bytes f(5 + 2 * words.size() + 1, 0);
  f[0] = head;
  f[1] = static_cast<std::uint8_t>(f.size() - 2);
  f[3] = 0xFA;
  f[4] = kind;
  for (std::size_t i = 0; i < words.size(); ++i) put16(f, 5 + 2 * static_cast<int>(i), words[i]);
  f.back() = 0xCE;
  return f;
}

int decode(EmPenDecoder& d, Recorder& r, const Bytes& f, int comNo = 1, int hardware = 35, int now = 100000,
           int boardType = BOARD_EM) {
  const tagFreqInfo b = bandsOf(hardware);
  return d.decode(comNo, f.data(), static_cast<int>(f.size()), &b, boardType, r, now, 0);
}

TEST(EmPenDecode, FirstPenCountsFallIntoTheirBands) {
  struct Case {
    int count, result;
    bool called;
  };
  const Case cases[] = {{23407, PEN_CONTACT, true}, {23422, PEN_UP, true}, {23415, 0, false},
                        {25714, PEN_SIDE_BUTTON, true}, {30000, PEN_SIDE_BUTTON2, true}, {18000, PEN_ERASER, true}};
  for (const Case& c : cases) {
    EmPenDecoder d;
    Recorder r;
    EXPECT_EQ(decode(d, r, frame(0x11, {1000, 2000, c.count})), c.result) << c.count;
    ASSERT_EQ(r.points.size(), c.called ? 1u : 0u) << c.count;
    if (c.called) {
      EXPECT_EQ(r.points[0].penID, 1);
      EXPECT_EQ(r.points[0].x, 1000);
      EXPECT_EQ(r.points[0].y, 2000);
      EXPECT_EQ(r.points[0].parm1, c.count);
      EXPECT_EQ(r.points[0].parm2, 1);
    }
  }
}

TEST(EmPenDecode, HeadDependsOnTheWire) {
  struct Case {
    int comNo;
    std::uint8_t head;
    int result;
  };
  const Case cases[] = {{605, 0x7E, 0}, {605, 0x80, PEN_CONTACT}, {605, 0xFE, PEN_CONTACT},
                        {3, 0x80, 0},   {3, 0x7E, PEN_CONTACT},   {800, 0x80, 0}};
  for (const Case& c : cases) {
    EmPenDecoder d;
    Recorder r;
    EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}, c.head), c.comNo), c.result)
        << c.comNo << " head " << int(c.head);
  }
}

TEST(EmPenDecode, EndByteAtSixteenIsTakenWhateverTheLengthSays) {
  Bytes f = frame(0x11, {10, 20, 23407});  // 12 bytes, CE at 11
  f.back() = 0;
  f.resize(17, 0);
  f[16] = 0xCE;
  EmPenDecoder d;
  Recorder r;
  EXPECT_EQ(decode(d, r, f), PEN_CONTACT);
  f[16] = 0;
  EXPECT_EQ(decode(d, r, f), 0);
}

TEST(EmPenDecode, ShortFramesAreNeverReadPastTheirEnd) {
  // A heap copy of exactly n bytes: the address sanitizer sees a read beyond.
  const Bytes full = frame(0x33, {100, 100, 22000, 200, 200, 12000});
  for (std::size_t n = 1; n <= full.size(); ++n) {
    std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<long>(n));
    EmPenDecoder d;
    Recorder r;
    const tagFreqInfo b = bandsOf(37);
    d.decode(1, part.data(), static_cast<int>(n), &b, BOARD_EM, r, 1000, 0);
  }
  EmPenDecoder d;
  Recorder r;
  const tagFreqInfo b = bandsOf(35);
  EXPECT_EQ(d.decode(1, nullptr, 5, &b, BOARD_EM, r, 0, 0), 0);
  EXPECT_EQ(d.decode(1, full.data(), 0, &b, BOARD_EM, r, 0, 0), 0);
  EXPECT_EQ(d.decode(1, full.data(), 12, nullptr, BOARD_EM, r, 0, 0), 0);
}

TEST(EmPenDecode, BrushDownAtTheMidpointThenHoldOff) {
  EmPenDecoder d;
  Recorder r;
  // Coils 100 apart in X and Y; counts in PAIBIL and PAIBIH of hardware 37.
  EXPECT_EQ(decode(d, r, frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000}), 1, 37, 5000), PEN_BRUSH);
  ASSERT_EQ(r.points.size(), 1u);
  EXPECT_EQ(r.points[0].penType, PEN_BRUSH);
  EXPECT_EQ(r.points[0].x, 1050);
  EXPECT_EQ(r.points[0].y, 1050);
  EXPECT_EQ(r.points[0].parm1, EMCOM_CalcAngleByXY(100, 100));
  EXPECT_EQ(r.points[0].parm3, 22000);
  EXPECT_EQ(r.points[0].parm4, 12000);
  // A first-pen frame within 1000 ms is dropped; after it, taken.
  EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}), 1, 37, 6000), -1);
  EXPECT_EQ(decode(d, r, frame(0x52, {}), 1, 37, 6000), 10);
  EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}), 1, 37, 6001), PEN_CONTACT);
}

TEST(EmPenDecode, OneBoardsBrushDoesNotHoldOffAnother) {
  EmPenDecoder a, b;
  Recorder r;
  EXPECT_EQ(decode(a, r, frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000}), 1, 37, 5000), PEN_BRUSH);
  // Board b's frames interleave with board a's and are decoded as their own.
  EXPECT_EQ(decode(b, r, frame(0x11, {10, 20, 23407}), 2, 37, 5100), PEN_CONTACT);
  EXPECT_EQ(decode(a, r, frame(0x11, {10, 20, 23407}), 1, 37, 5100), -1);
  EXPECT_EQ(decode(b, r, frame(0x11, {10, 20, 23422}), 2, 37, 5200), PEN_UP);
}

TEST(EmPenDecode, AngleTable) {
  EXPECT_EQ(EMCOM_CalcAngleByXY(0, -5), 180);
  EXPECT_EQ(EMCOM_CalcAngleByXY(0, 5), 0);
  EXPECT_EQ(EMCOM_CalcAngleByXY(-3, 0), 90);
  EXPECT_EQ(EMCOM_CalcAngleByXY(3, 0), 270);
  EXPECT_EQ(EMCOM_CalcAngleByXY(1, 1), 315);
  EXPECT_EQ(EMCOM_CalcAngleByXY(-1, 1), 45);
  EXPECT_EQ(EMCOM_CalcAngleByXY(-1, -1), 135);
  EXPECT_EQ(EMCOM_CalcAngleByXY(1, -1), 225);
}

TEST(EmPenDecode, PenTrayFrames) {
  EmPenDecoder d;
  Recorder r;
  Bytes f = frame(0x13, {0, 0, 0x0006});
  EXPECT_EQ(decode(d, r, f), 0);
  ASSERT_EQ(r.trays.size(), 1u);
  EXPECT_EQ(r.trays[0], std::make_pair(3, 6));
  EXPECT_TRUE(r.points.empty());
  // With a position it is a pen report: type 1 passed on, 6 returned.
  f = frame(0x13, {300, 400, 0x2A00});
  EXPECT_EQ(decode(d, r, f), 6);
  ASSERT_EQ(r.points.size(), 1u);
  EXPECT_EQ(r.points[0].penType, PEN_CONTACT);
  EXPECT_EQ(r.points[0].parm1, 0x2A);
}

Bytes twoPens(int s1, int s2, int tray = 0) {
  Bytes f(17, 0);
  f[0] = 0x7E;
  f[1] = 15;
  f[3] = 0xFA;
  f[4] = 0x41;
  put16(f, 5, 100);
  put16(f, 7, 200);
  f[9] = static_cast<std::uint8_t>(s1);
  put16(f, 10, 300);
  put16(f, 12, 400);
  f[14] = static_cast<std::uint8_t>(s2);
  f[15] = static_cast<std::uint8_t>(tray);
  f[16] = 0xCE;
  return f;
}

TEST(EmPenDecode, TwoPenFramesKeepThePreviousStatusPerPen) {
  EmPenDecoder d;
  Recorder r;
  auto pen1 = [&] {
    int n = 0;
    for (const auto& p : r.points) n += p.penID == 1 && p.penType == PEN_CONTACT;
    return n;
  };
  decode(d, r, twoPens(7, 2));
  EXPECT_EQ(pen1(), 1);
  decode(d, r, twoPens(0, 2));
  EXPECT_EQ(pen1(), 2);
  decode(d, r, twoPens(0, 2));
  EXPECT_EQ(pen1(), 2) << "a third frame with status 0 reports nothing for pen 1";
  r.points.clear();
  EXPECT_EQ(decode(d, r, twoPens(0, 0, 0x08)), 0);
  EXPECT_TRUE(r.points.empty());
  ASSERT_EQ(r.trays.size(), 1u);
  EXPECT_EQ(r.trays[0], std::make_pair(1, 8));
}

TEST(EmPenDecode, HeartbeatAndButton) {
  EmPenDecoder d;
  Recorder r;
  EXPECT_EQ(decode(d, r, frame(0x52, {})), 10);
  EXPECT_TRUE(r.points.empty());
  Bytes b = {0x7E, 0x05, 0x00, 0xFA, 0x15, 0x03, 0xCE};
  EXPECT_EQ(decode(d, r, b), 0);
  ASSERT_EQ(r.buttons.size(), 1u);
  EXPECT_EQ(r.buttons[0], 3);
}

TEST(EmPenDecode, SecondPenBands) {
  EmPenDecoder d;
  Recorder r;
  EXPECT_EQ(decode(d, r, frame(0x32, {50, 60, 12000}), 1, 37), PEN_CONTACT);
  ASSERT_EQ(r.points.size(), 1u);
  EXPECT_EQ(r.points[0].penID, 2);
}

// Points compared whole: pen, type, position and the four parameters.
using P = std::vector<int>;
std::vector<P> flat(const Recorder& r) {
  std::vector<P> out;
  for (const DecodedPoint& p : r.points) out.push_back({p.penID, p.penType, p.x, p.y, p.parm1, p.parm2, p.parm3, p.parm4});
  return out;
}

// A two-coil frame whose coils lie further apart than the coil distance, on a
// fresh state: two pens. Pen 1 is reported from its own bands (tip down is not
// one of them) and, for a pen 2 in range or down, as down when its count is in
// the tip-down band; pen 2 from the second pen's bands. Hardware type 37.
TEST(EmPenDecode, TwoPenTwoCoilFrames) {
  struct Case {
    const char* name;
    int c1, c2, result;
    std::vector<P> points;
  };
  const Case cases[] = {
      {"both down", 22000, 12000, PEN_CONTACT,
       {{1, PEN_CONTACT, 1000, 2000, 22000, 1, 0, 0}, {2, PEN_CONTACT, 3000, 2500, 12000, 1, 0, 0}}},
      {"pen 1 down, pen 2 in range", 22000, 13300, PEN_UP,
       {{1, PEN_CONTACT, 1000, 2000, 22000, 1, 0, 0}, {2, PEN_UP, 3000, 2500, 13300, 1, 0, 0}}},
      {"both in range", 24000, 13300, PEN_UP,
       {{1, PEN_UP, 1000, 2000, 24000, 1, 0, 0}, {2, PEN_UP, 3000, 2500, 13300, 1, 0, 0}}},
      {"both side buttons", 26000, 13800, PEN_SIDE_BUTTON,
       {{1, PEN_SIDE_BUTTON, 1000, 2000, 26000, 1, 0, 0}, {2, PEN_SIDE_BUTTON, 3000, 2500, 13800, 1, 0, 0}}},
      {"pen 1 down, pen 2 second button: pen 1 not reported", 22000, 14500, PEN_SIDE_BUTTON2,
       {{2, PEN_SIDE_BUTTON2, 3000, 2500, 14500, 1, 0, 0}}},
      {"pen 1 eraser, pen 2 in no band", 18000, 10000, 0, {{1, PEN_ERASER, 1000, 2000, 18000, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmPenDecoder d;
    Recorder r;
    EXPECT_EQ(decode(d, r, frame(0x33, {1000, 2000, c.c1, 3000, 2500, c.c2}), 1, 37), c.result);
    EXPECT_EQ(flat(r), c.points);
  }
  // Once a pen state 1, 4 or 5 was reported, coils close together are two
  // pens too (not the brush, whose bands these counts also lie in).
  EmPenDecoder d;
  Recorder r;
  ASSERT_EQ(decode(d, r, frame(0x33, {1000, 2000, 22000, 3000, 2500, 12000}), 1, 37), PEN_CONTACT);
  r.points.clear();
  EXPECT_EQ(decode(d, r, frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000}), 1, 37), PEN_CONTACT);
  EXPECT_EQ(flat(r), (std::vector<P>{{1, PEN_CONTACT, 1000, 1000, 22000, 1, 0, 0}, {2, PEN_CONTACT, 1100, 1100, 12000, 1, 0, 0}}));
  // The combined boards' coil distance is 460: coils 300 apart are two pens
  // on an EM board and the brush there (positions used as read in double-pen
  // mode).
  const Bytes apart300 = frame(0x33, {1000, 1000, 22000, 1300, 1000, 12000});
  const tagFreqInfo b = bandsOf(37);
  EmPenDecoder em, combined;
  Recorder re, rc;
  EXPECT_EQ(em.decode(1, apart300.data(), static_cast<int>(apart300.size()), &b, BOARD_EM, re, 1000, 1), PEN_CONTACT);
  EXPECT_EQ(combined.decode(1, apart300.data(), static_cast<int>(apart300.size()), &b, BOARD_NEW_EMIR, rc, 1000, 1),
            PEN_BRUSH);
  EXPECT_EQ(flat(rc), (std::vector<P>{{1, PEN_BRUSH, 1150, 1000, 270, 1, 22000, 12000}}));
}

// A brush down, then a frame whose first coil is in the lifted-brush band:
// the brush is up at the first coil with the angle kept from the last
// two-coil frame and both counts; the hold-off of the brush down still runs,
// now letting kind 51h through but no longer the heartbeat.
TEST(EmPenDecode, BrushUpAfterBrushDown) {
  for (bool far : {false, true}) {
    SCOPED_TRACE(far ? "coils apart" : "coils close");
    EmPenDecoder d;
    Recorder r;
    ASSERT_EQ(decode(d, r, frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000}), 1, 37, 5000), PEN_BRUSH);
    r.points.clear();
    const int x2 = far ? 1700 : 1040;
    EXPECT_EQ(decode(d, r, frame(0x33, {1200, 1300, 24000, x2, 1300, 11800}), 1, 37, 5400), PEN_BRUSH_UP);
    EXPECT_EQ(flat(r), (std::vector<P>{{1, PEN_BRUSH_UP, 1200, 1300, 315, 1, 24000, 11800}}));
    EXPECT_EQ(decode(d, r, frame(0x52, {}), 1, 37, 5500), EMPEN_RESULT_HOLD_OFF);
    EXPECT_EQ(decode(d, r, frame(0x51, {}), 1, 37, 5500), 0);
    EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}), 1, 37, 6000), EMPEN_RESULT_HOLD_OFF);
    EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}), 1, 37, 6001), PEN_CONTACT);
    // A lifted brush is still the brush: close coils in its bands put it down.
    r.points.clear();
    EXPECT_EQ(decode(d, r, frame(0x33, {2000, 2000, 22000, 2000, 2100, 12000}), 1, 37, 7000), PEN_BRUSH);
    EXPECT_EQ(flat(r), (std::vector<P>{{1, PEN_BRUSH, 2000, 2050, 0, 1, 22000, 12000}}));
  }
  // A lifted-brush count without a brush down is no brush up.
  EmPenDecoder d;
  Recorder r;
  EXPECT_EQ(decode(d, r, frame(0x33, {1200, 1300, 24000, 1240, 1300, 11800}), 1, 37, 5400), 0);
  EXPECT_TRUE(r.points.empty());
}

// While the brush is down, a two-coil frame that fails the brush bands
// repeats the kept brush point with the angle of that frame, and restarts
// the hold-off.
TEST(EmPenDecode, BrushRepeatsItsPointOnAFailedFrame) {
  struct Case {
    const char* name;
    std::vector<int> words;  // X1 Y1 c1 X2 Y2 c2
    int angle;
  };
  const Case cases[] = {
      {"coils apart", {1000, 1000, 22000, 2000, 1000, 12000}, 270},
      {"first coil in no brush band", {1000, 1000, 26000, 1000, 1100, 12000}, 0},
      {"second coil in no brush band", {1000, 1000, 22000, 900, 1000, 13000}, 90},
      {"coils close in X and Y but 260 apart in all", {1000, 1000, 22000, 1130, 1130, 12000}, 315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmPenDecoder d;
    Recorder r;
    ASSERT_EQ(decode(d, r, frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000}), 1, 37, 5000), PEN_BRUSH);
    r.points.clear();
    EXPECT_EQ(decode(d, r, frame(0x33, c.words), 1, 37, 5800), PEN_BRUSH);
    EXPECT_EQ(flat(r), (std::vector<P>{{1, PEN_BRUSH, 1050, 1050, c.angle, 1, 0, 0}}));
    EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}), 1, 37, 6800), EMPEN_RESULT_HOLD_OFF) << "hold-off restarted";
    EXPECT_EQ(decode(d, r, frame(0x11, {10, 20, 23407}), 1, 37, 6801), PEN_CONTACT);
  }
  // Only a two-coil frame of kind 33h repeats it.
  EmPenDecoder d;
  Recorder r;
  ASSERT_EQ(decode(d, r, frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000}), 1, 37, 5000), PEN_BRUSH);
  r.points.clear();
  EXPECT_EQ(decode(d, r, frame(0x92, {1000, 1000, 22000, 2000, 1000, 12000}), 1, 37, 5800), EMPEN_RESULT_HOLD_OFF);
  EXPECT_EQ(decode(d, r, frame(0x92, {1000, 1000, 22000, 2000, 1000, 12000}), 1, 37, 6001), 0);
  EXPECT_TRUE(r.points.empty());
}

}  // namespace

namespace {

// Through the entry point the receive threads call: the state is kept per port
// number, so a brush on one board holds off only that board's frames.
TEST(EmPenDecodeEntry, StateIsKeptPerBoard) {
  EMCOM_ResetDecoderState(11);
  EMCOM_ResetDecoderState(12);
  tagFreqInfo b = bandsOf(37);
  Bytes brush = frame(0x33, {1000, 1000, 22000, 1100, 1100, 12000});
  Bytes pen = frame(0x11, {10, 20, 23407});
  ASSERT_EQ(EMCOM_PressXYPos(11, brush.data(), static_cast<int>(brush.size()), &b, BOARD_EM), PEN_BRUSH);
  EXPECT_EQ(EMCOM_PressXYPos(12, pen.data(), static_cast<int>(pen.size()), &b, BOARD_EM), PEN_CONTACT);
  EXPECT_EQ(EMCOM_PressXYPos(11, pen.data(), static_cast<int>(pen.size()), &b, BOARD_EM), -1);
  // A new connection starts clean.
  EMCOM_ResetDecoderState(11);
  EXPECT_EQ(EMCOM_PressXYPos(11, pen.data(), static_cast<int>(pen.size()), &b, BOARD_EM), PEN_CONTACT);
}

}  // namespace
