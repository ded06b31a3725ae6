/*
 * Checks how a touch on a calibrated board becomes a position in a 0..65535 space or a screen
 * pixel, and how a finished calibration is stored. The mapping tests put a board into the global
 * registry, hand it 17 target points and compare mapped touches with values worked out by hand
 * from an ideal frame. The storing tests add a temporary settings folder and emptied global
 * calibration tables, then look at what a save changed. The numeric tests call the line distance,
 * matrix and bilinear fit routines directly, with no board. Registry, clock and settings are
 * process-wide, so the fixtures put them back after each test.
 */
#include "Pub/Pipeline/CalibrationMapping.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/PipelineState.h"
#include "support/ConnectLimit.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

// The test board's screen spans board units 2000..63440 on both axes: the
// targets sit 1/32 of that span in from its edges, and the standard points
// (pushed out by a fifteenth) land exactly on 2000 and 63440. Inside it a
// board unit u maps to 65535 * (u - 2000) / 61440 on the left or upper half
// and 65535 * (u - 32720) / 61440 + 32767.5 on the other.
constexpr int kLo = 2000;
constexpr int kSpan = 61440;
// Twice the centre, 2 * 32720, so the centre maps onto itself while the edges change places: 65440
// - 2000 = 63440. A change to kLo or kSpan has to be carried over here.
constexpr int kMirror = 65440;  // u -> 65440 - u mirrors the frame onto itself

// Multiplies before dividing, because 1 / 32 in integers would be 0. The fractions used here
// divide evenly: 1/32 gives 2000 + 1920 = 3920 and 31/32 gives 61520, so the targets carry no
// rounding error into the expected values.
int frameUnit(int num, int den) { return kLo + kSpan * num / den; }

struct Orientation {
  const char* name;
  bool mirrorX;  // the board's x grows to the left
  bool mirrorY;  // the board's y grows upwards
};

// Turns a frame point into what a board with this orientation would report. Targets and touches
// both go through it, which is why one table of expected results serves all four orientations.
tagPoint raw(tagPoint u, const Orientation& o) {
  return {o.mirrorX ? kMirror - u.x : u.x, o.mirrorY ? kMirror - u.y : u.y};
}

// The 17 points a user would touch, in frame units.
std::vector<tagPoint> framePoints() {
  const int lo = frameUnit(1, 32), mid = frameUnit(1, 2), hi = frameUnit(31, 32);
  // Entries 9 to 14 stay at (0, 0) here. The hotkey test fills 9 and 10 with the centres of the
  // first and last key of its left bar.
  std::vector<tagPoint> p(17, tagPoint{0, 0});
  p[0] = {mid, mid};
  p[1] = {lo, lo};
  p[2] = {mid, lo};
  p[3] = {hi, lo};
  p[4] = {hi, mid};
  p[5] = {hi, hi};
  p[6] = {mid, hi};
  p[7] = {lo, hi};
  p[8] = {lo, mid};
  p[15] = {frameUnit(1, 4), lo};
  p[16] = {frameUnit(3, 4), lo};
  return p;
}

std::vector<tagPoint> calibration(const Orientation& o) {
  std::vector<tagPoint> p = framePoints();
  // The unused zero entries are mirrored too and become 65440 on a mirrored axis.
  for (tagPoint& q : p) q = raw(q, o);
  return p;
}

int g_testClock = 0;
// Returns a variable, so a test moves time by assigning g_testClock and never has to wait.
int testClock() { return g_testClock; }

// Saves and restores what these tests change.
struct GlobalsGuard {
  // The member initialisers copy the globals before the constructor body changes them, so the old
  // values are already held when the defaults below are written.
  tagForceKey forceKey = g_strForceKey;
  int dualMode = g_nDualMode, extraPoints = g_nNeedExtraPoints, preButton = g_nPreButtonNo;
  int calTime[MAX_CONNECT_NUM];
  GlobalsGuard() {
    memcpy(calTime, g_nCalibrateTime, sizeof calTime);
    // With the hotkey flag at zero, touches outside the screen area are mapped as plain points.
    // The hotkey test switches the flag on for itself.
    g_strForceKey = tagForceKey{0, 0, 0, 0, 0, 0, 0, 0};
    g_nDualMode = 0;
    // The extra quarter targets are on by default, so a test that wants plain quadrant mapping on
    // a banded board type must switch them off.
    g_nNeedExtraPoints = 1;
    g_testClock = 1000000;
    tessaly::setClockForTesting(testClock);
  }
  ~GlobalsGuard() {
    tessaly::setClockForTesting(nullptr);
    g_strForceKey = forceKey;
    g_nDualMode = dualMode;
    g_nNeedExtraPoints = extraPoints;
    g_nPreButtonNo = preButton;
    memcpy(g_nCalibrateTime, calTime, sizeof calTime);
  }
};

// One board in the global registry, removed again at the end of the test.
class MappedBoard : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  static constexpr int kComNo = 611;

  // Runs after a failed ASSERT as well, which leaves a test before its own removal. The loop goes
  // on until the port has no slot, so the next test can register the same port number again.
  void TearDown() override {
    while (g_cPool.GetSeq(kComNo) >= 0) g_cPool.RemoveFromPool(kComNo);
  }

  int connect(int boardType = 0, int mapType = 0, tagHotKeyInfo hotkey = tagHotKeyInfo{}) {
    tagConnectInfo c;
    memset(&c, 0, sizeof c);
    c.comNo = kComNo;
    c.boardType = boardType;
    c.mapType = mapType;
    // Selects the path on which a saved calibration goes into the serial number table. The storing
    // test that sets 3 here expects that table to stay untouched.
    c.FlashUsedTimes = -1;
    c.ActScreenX = 1920;
    c.ActScreenY = 1080;
    snprintf(c.SN, sizeof c.SN, "%s", "SN-MAP-000000042");
    EXPECT_EQ(g_cPool.AddToPool(c, hotkey, tagFreqInfo{}), 0);
    const int seq = g_cPool.GetSeq(kComNo);
    // Zero stands for "no calibration has ended in this slot". A value left by an earlier user of
    // the slot could otherwise put the new board into the two-second settling time.
    g_nCalibrateTime[seq] = 0;
    return seq;
  }

  // Takes the points by value because SetCalInfo is given a pointer to modifiable data; the
  // caller's set stays as it was for later comparison. The vector must hold 17 points, since that
  // count is passed whatever its size.
  int calibrate(std::vector<tagPoint> points) {
    return g_cPool.SetCalInfo(g_cPool.GetSeq(kComNo), 17, points.data());
  }

  tagPoint map(tagPoint in) {
    // A mapped coordinate lies in 0..65535, so -7 can only survive if the mapping did not write.
    // Starting from 0 would make an untouched result look like the top-left corner.
    tagPoint out{-7, -7};
    Pub_PureMap(kComNo, in, out);
    return out;
  }

  GlobalsGuard guard_;
};

std::string show(tagPoint p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// The actual value is copied first, so a mapping call passed in runs once although its result is
// used in both the check and the message. The expected values are expanded twice and must have no
// side effects. It is a non-fatal check, so loops go on to their next case.
#define EXPECT_POINT(actual, ex, ey, what)                                                   \
  do {                                                                                       \
    const tagPoint a_ = (actual);                                                            \
    EXPECT_TRUE(a_.x == (ex) && a_.y == (ey))                                                \
        << what << ": got " << show(a_) << ", expected " << show(tagPoint{(ex), (ey)});      \
  } while (0)

// The touch is given before mirroring; the test passes it through raw() for each orientation,
// while the expected value stays the same.
struct MapCase {
  const char* what;
  tagPoint frame;  // the touch in frame units
  tagPoint expected;
};

// Expected values follow from the frame: e.g. 17360 -> 65535 * 15360 / 61440
// = 16383.75 -> 16384; 48080 -> 16383.75 + 32767.5 = 49151.25 -> 49151.
const MapCase kMapCases[] = {
    {"centre: 32767.5 truncates, .5 does not round up", {32720, 32720}, {32767, 32767}},
    {"upper-left quarter (.75 rounds up)", {17360, 17360}, {16384, 16384}},
    {"lower-right quarter (.25 rounds down)", {48080, 48080}, {49151, 49151}},
    {"upper-right", {48080, 17360}, {49151, 16384}},
    {"lower-left", {17360, 48080}, {16384, 49151}},
    {".6000977 rounds up, .5998535 rounds down", {6090, 6105}, {4363, 4378}},
    {".5332 rounds down (not half-up)", {2008, 2008}, {8, 8}},
    {"on the centre vertical, upper half", {32720, 17360}, {32767, 16384}},
    {"on the centre vertical, lower half", {32720, 48080}, {32767, 49151}},
    {"on the centre horizontal, right half", {48080, 32720}, {49151, 32767}},
    {"on the left edge line (Heron's product rounds below 0 here)", {2000, 2004}, {0, 4}},
    {"on the right edge line", {63440, 40000}, {65535, 40533}},
    {"beyond the top-left corner: clamped", {500, 500}, {0, 0}},
    {"beyond the bottom-right corner: clamped, never above 65535", {65440, 65440}, {65535, 65535}},
    {"left of the screen on the centre horizontal", {0, 32720}, {0, 32767}},
    {"above the screen on the centre vertical", {32720, 0}, {32767, 0}},
};

const Orientation kOrientations[] = {
    {"x right, y down", false, false},
    {"x left, y down", true, false},
    {"x right, y up", false, true},
    {"x left, y up", true, true},
};

}  // namespace

// Registers and calibrates the board anew for each orientation, then maps the whole table. The
// direction of each axis has to be found from the targets alone, as nothing else tells the board
// how it is mounted.
TEST_F(MappedBoard, MapsQuadrantsCentreLinesRoundingAndClampingInEveryOrientation) {
  for (const Orientation& o : kOrientations) {
    SCOPED_TRACE(o.name);
    connect();
    ASSERT_EQ(calibrate(calibration(o)), 0);
    tagCalMapInfo m;
    ASSERT_EQ(g_cPool.GetCalInfo(g_cPool.GetSeq(kComNo), m), 0);
    // The flags are 1 when the raw coordinate grows the way the screen does, to the right or
    // downwards, and 0 on a mirrored axis.
    EXPECT_EQ(m.nRLFlag, o.mirrorX ? 0 : 1);
    EXPECT_EQ(m.nUDFlag, o.mirrorY ? 0 : 1);
    for (const MapCase& c : kMapCases) {
      EXPECT_POINT(map(raw(c.frame, o)), c.expected.x, c.expected.y, c.what);
    }
    g_cPool.RemoveFromPool(kComNo);
  }
}

TEST_F(MappedBoard, PointsOnCentreLinesBelongToTheFirstMatchingQuadrant) {
  // A frame whose top edge rises to the right, whose lower-right corner
  // leans in and whose lower-left corner leans in: the quadrants on either
  // side of a centre line then clamp a point beyond the edge differently.
  std::vector<tagPoint> p = framePoints();
  // The standard points lie 16/15 as far from the centre as the targets do. From 5795 that gives
  // 32720 - 26925 * 16 / 15 = 32720 - 28720 = 4000, a whole number, so the bent edges meet the
  // centre lines at exact positions.
  p[3].y = 5795;   // S3 = (63440, 4000)
  p[5].x = 59645;  // S5 = (61440, 63440)
  p[7].x = 5795;   // S7 = (4000, 63440)
  connect();
  ASSERT_EQ(calibrate(p), 0);
  const MapCase cases[] = {
      // Upper-right would clamp y to 3000 and give y > 0.
      {"centre vertical above the screen: upper-left before upper-right", {32720, 2000}, {32767, 0}},
      // Lower-right would clamp x to 62440 and stay below 65535.
      {"centre horizontal right of the screen: upper-right before lower-right", {65535, 32720}, {65535, 32767}},
      // Lower-left would clamp x to 3000 and give x > 0.
      {"centre horizontal left of the screen: upper-left before lower-left", {0, 32720}, {0, 32767}},
  };
  for (const MapCase& c : cases) EXPECT_POINT(map(c.frame), c.expected.x, c.expected.y, c.what);
}

// Types 1 to 6 halve a coordinate and may add 32767 to it. For type 4, x is 65535 / 2 = 32767 and
// y is 16384 / 2 + 32767 = 40959. Types 0 and 7 leave the point as it is. The right end becomes
// 32767 + 32767 = 65534, not 65535, because the halving drops the remainder.
TEST_F(MappedBoard, MapTypePlacesThePointInItsShareOfTheSpace) {
  struct Case {
    int mapType;
    tagPoint expected;
  };
  // The touch maps to (65535, 16384) before placement.
  const Case cases[] = {
      {0, {65535, 16384}}, {1, {32767, 16384}}, {2, {65534, 16384}}, {3, {32767, 8192}},
      {4, {32767, 40959}}, {5, {65534, 8192}},  {6, {65534, 40959}}, {7, {65535, 16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mapType " + std::to_string(c.mapType));
    connect(0, c.mapType);
    ASSERT_EQ(calibrate(framePoints()), 0);
    EXPECT_POINT(map({63440, 17360}), c.expected.x, c.expected.y, "placed");
    g_cPool.RemoveFromPool(kComNo);
  }
}

// In the upper half the quarter targets become fixed points of the width, so a touch on one must
// land on exactly 1/4 or 3/4 even when the target sits off the straight-line position. The height
// is unaffected: 65535 * 1920 / 61440 = 2047.97, which gives 2048.
TEST_F(MappedBoard, UpperHalfOfATypeThreeBoardMapsInQuarterBands) {
  // The quarter targets are touched off the straight-line positions (by 1800
  // units towards the middle), as a bent frame would have them.
  std::vector<tagPoint> p = framePoints();
  // Moved from 17360 to 19160. Plain quadrant mapping gives 18304 here and banded mapping 16384,
  // so the two cannot be confused.
  p[15] = {19160, 3920};
  p[16] = {46280, 3920};
  struct Case {
    const char* what;
    int boardType;
    int extraPoints;
    tagPoint touch;
    tagPoint expected;
  };
  const Case cases[] = {
      {"quarter target lands on a quarter of the width", 3, 1, p[15], {16384, 2048}},
      {"top-middle target", 3, 1, p[2], {32767, 2048}},
      {"three-quarter target lands on three quarters", 3, 1, p[16], {49151, 2048}},
      {"left corner", 3, 1, {2000, 2000}, {0, 0}},
      {"lower half is not banded", 3, 1, {17360, 48080}, {16384, 49151}},
      // 65535 * 17160 / 61440 = 18303.72; 65535 * 13560 / 61440 + 32767.5 = 47231.28
      {"other board types ignore the bands", 0, 1, p[15], {18304, 2048}},
      {"other board types ignore the bands (right)", 0, 1, p[16], {47231, 2048}},
      {"bands only with the extra points switched on", 3, 0, p[15], {18304, 2048}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nNeedExtraPoints = 1;
    const int seq = connect(c.boardType);
    ASSERT_EQ(calibrate(p), 0);
    // Set after the calibration, which was stored with the switch on. The case with 0 therefore
    // shows that the switch counts at the moment of mapping, not only when the points are stored.
    g_nNeedExtraPoints = c.extraPoints;
    EXPECT_POINT(map(c.touch), c.expected.x, c.expected.y, c.what);
    // The direct call is compared only where bands apply: banded board type, switch on and upper
    // half. Its second argument is 1 for the left half, and the centre line at 32720 counts as
    // left, which the top-middle case relies on.
    if (c.boardType == 3 && c.extraPoints == 1 && c.touch.y < 32720) {
      tagPoint direct{-7, -7};
      Pub_Map2(seq, c.touch.x <= 32720 ? 1 : 0, c.touch, direct);
      EXPECT_POINT(direct, c.expected.x, c.expected.y, "Pub_Map2");
    }
    g_cPool.RemoveFromPool(kComNo);
  }
}

// The pipeline maps a finger's last point again for its next one, and keeps
// recent results: a point mapped again after a change of anything the mapping
// reads must map as on a board that was set up that way from the start.
TEST_F(MappedBoard, APointMappedAgainFollowsEveryChangeOfWhatTheMappingReads) {
  // A second port, so that the comparison board gets a slot of its own while the first is still
  // registered.
  constexpr int kOther = 612;
  std::vector<tagPoint> p = framePoints();
  // The bent quarter targets make the board type and the extra-target switch matter at the touch.
  // At the straight positions, banded and plain mapping would agree and those two cases would
  // prove nothing.
  p[15] = {19160, 3920};
  p[16] = {46280, 3920};
  std::vector<tagPoint> moved = p;
  // Shifting the frame by 1500 moves the touch visibly: on a plain board x goes from 65535 * 18000
  // / 61440 = 19200 to 65535 * 16500 / 61440 = 17600.
  for (tagPoint& q : moved) q.x += 1500;
  std::vector<tagPoint> cleared = p;
  cleared[0] = {0, 0};
  const tagPoint touch{20000, 17360};

  struct Case {
    const char* what;
    int boardType;
    std::function<void(int seq)> change;
  };
  // Three of the changes write straight to a registry field or a global and call no function that
  // could announce them. The mapping must notice them by itself on the next call.
  const Case cases[] = {
      {"calibrated again", 0, [&](int seq) { g_cPool.SetCalInfo(seq, 17, moved.data()); }},
      {"calibration cleared", 0, [&](int seq) { g_cPool.SetCalInfo(seq, 17, cleared.data()); }},
      {"map type", 0, [](int seq) { g_cPool.m_stConnectInfo[seq].mapType = 3; }},
      {"board type", 0, [](int seq) { g_cPool.m_stConnectInfo[seq].boardType = BOARD_CCD; }},
      {"extra targets switched off", BOARD_CCD, [](int) { g_nNeedExtraPoints = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nNeedExtraPoints = 1;
    const int seq = connect(c.boardType);
    ASSERT_EQ(calibrate(p), 0);
    // Has to come before the change: this call gives the mapping a result it could keep for the
    // same point, and an outdated one would show up in the next call.
    const tagPoint before = map(touch);
    c.change(seq);
    const tagPoint after = map(touch);

    // The same board set up with the change from the start.
    tagConnectInfo other = g_cPool.m_stConnectInfo[seq];
    // The copy is taken after the change, so map type and board type are set back to their
    // starting values. The same change is then applied to the new slot before any point is mapped
    // on it.
    other.comNo = kOther;
    other.mapType = 0;
    other.boardType = c.boardType;
    ASSERT_EQ(g_cPool.AddToPool(other, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    const int otherSeq = g_cPool.GetSeq(kOther);
    g_nCalibrateTime[otherSeq] = 0;
    ASSERT_EQ(g_cPool.SetCalInfo(otherSeq, 17, p.data()), 0);
    c.change(otherSeq);
    tagPoint expected{-7, -7};
    Pub_PureMap(kOther, touch, expected);

    // Guards the test itself: if the change made no difference at this touch, a stale result would
    // pass the comparison that follows.
    EXPECT_FALSE(after.x == before.x && after.y == before.y) << "the change does not matter at " << show(touch);
    EXPECT_POINT(after, expected.x, expected.y, c.what);
    g_cPool.RemoveFromPool(kOther);
    g_cPool.RemoveFromPool(kComNo);
  }
}

// A centre at (0, 0) or (65535, 65535) counts as not calibrated even when the other targets are
// sensible, as in the second case. Each mapping function is then called to see what it does with
// its output.
TEST_F(MappedBoard, NotCalibratedOrNotRegisteredLeavesTheOutputAlone) {
  std::vector<tagPoint> zero(17, tagPoint{0, 0});
  std::vector<tagPoint> farCorner = framePoints();
  farCorner[0] = {65535, 65535};
  struct Case {
    const char* what;
    bool registered;
    std::vector<tagPoint> points;
  };
  const Case cases[] = {
      {"all points zero", true, zero},
      {"centre at (65535, 65535)", true, farCorner},
      {"no such board", false, framePoints()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int seq = -1;
    if (c.registered) {
      seq = connect();
      // Calibrated first: a later not-calibrated set switches the model off.
      ASSERT_EQ(calibrate(framePoints()), 0);
      ASSERT_EQ(calibrate(c.points), 0);
    }
    const tagPoint in{17360, 17360};
    EXPECT_POINT(map(in), -7, -7, "Pub_PureMap");
    tagPoint px{-7, -7};
    Pub_PixlMap(kComNo, in, px);
    EXPECT_POINT(px, -7, -7, "Pub_PixlMap");
    tagPoint band{-7, -7};
    // Pub_Map2 takes a slot, not a port number. For the unregistered case 7 is a slot that holds
    // no board in this test.
    Pub_Map2(c.registered ? seq : 7, 1, in, band);
    EXPECT_POINT(band, -7, -7, "Pub_Map2");
    tagPoint out{-7, -7};
    const int r = Pub_MapWBToAbsulate(kComNo, 1, 1, in, out);
    // Here the result differs from the other functions: a registered board without calibration
    // gets its output set to (0, 0), while an unknown port leaves the output alone. The return
    // code tells the two apart.
    if (c.registered) {
      EXPECT_EQ(r, MAPWB_NOT_CALIBRATED);
      EXPECT_POINT(out, 0, 0, "Pub_MapWBToAbsulate");
    } else {
      EXPECT_EQ(r, MAPWB_NOT_REGISTERED);
      EXPECT_POINT(out, -7, -7, "Pub_MapWBToAbsulate");
    }
    if (c.registered) g_cPool.RemoveFromPool(kComNo);
  }
}

// The refusal covers elapsed times 0 to 1999 ms and ends at 2000. Across the wrap, 0x7FFFFC00 is
// 1024 below 2^31, so a clock reading of 975 means 1024 + 975 = 1999 ms and 976 means 2000. A
// plain subtraction would give a large negative number there.
TEST_F(MappedBoard, PointsAreRefusedForTwoSecondsAfterACalibrationEnds) {
  struct Case {
    const char* what;
    int ended;
    int now;
    int expected;
  };
  const Case cases[] = {
      {"at the end", 100000, 100000, MAPWB_SETTLING},
      {"1999 ms later", 100000, 101999, MAPWB_SETTLING},
      {"2000 ms later", 100000, 102000, MAPWB_OK},
      {"across a wrap of the 31-bit clock, 1999 ms", 0x7FFFFC00, 975, MAPWB_SETTLING},
      {"across a wrap of the 31-bit clock, 2000 ms", 0x7FFFFC00, 976, MAPWB_OK},
      // The monotonic clock starts near 0: a slot whose calibration never
      // ended must not lose the first two seconds of the process.
      {"no calibration ended yet", 0, 5, MAPWB_OK},
  };
  const int seq = connect();
  ASSERT_EQ(calibrate(framePoints()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written directly, so each case picks its end time without running a calibration. The board
    // stays calibrated throughout, which leaves the elapsed time as the only reason for a refusal.
    g_nCalibrateTime[seq] = c.ended;
    g_testClock = c.now;
    tagPoint out{-7, -7};
    EXPECT_EQ(Pub_MapWBToAbsulate(kComNo, 1, 1, {17360, 17360}, out), c.expected);
    if (c.expected == MAPWB_OK) {
      EXPECT_POINT(out, 16384, 16384, "mapped");
    } else {
      EXPECT_POINT(out, -7, -7, "untouched");
    }
  }
}

// The mapped point is divided by 65536, scaled to the rectangle, shifted by its start and only
// then truncated. For the left sub screen this is -1280 + 639.98 = -640.02, which becomes -640;
// truncating before the shift would give -641.
TEST_F(MappedBoard, PixelsAreTakenOverTheBoardsScreenRectangle) {
  struct Case {
    const char* what;
    int w, h, x0, y0;
    tagPoint touch;
    tagPoint expected;
  };
  // 32767 / 65536 * 1920 = 959.97 -> 959; 65535 / 65536 * 1920 = 1919.97.
  const Case cases[] = {
      {"main screen, centre", 1920, 1080, 0, 0, {32720, 32720}, {959, 539}},
      {"main screen, bottom-right", 1920, 1080, 0, 0, {63440, 63440}, {1919, 1079}},
      {"sub screen right of the main screen", 1280, 1024, 1920, 0, {32720, 32720}, {2559, 511}},
      {"sub screen left of the main screen truncates toward zero", 1280, 1024, -1280, 0, {32720, 32720},
       {-640, 511}},
      {"empty rectangle", 0, 0, 0, 0, {32720, 32720}, {0, 0}},
  };
  const int seq = connect();
  ASSERT_EQ(calibrate(framePoints()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A reference into the registry, so the rectangle changes on the live board without a new
    // calibration. The next mapping has to use the new values.
    tagConnectInfo& info = g_cPool.m_stConnectInfo[seq];
    info.ActScreenX = c.w;
    info.ActScreenY = c.h;
    info.ActScreenStartX = c.x0;
    info.ActScreenStartY = c.y0;
    tagPoint out{-7, -7};
    Pub_PixlMap(kComNo, c.touch, out);
    EXPECT_POINT(out, c.expected.x, c.expected.y, c.what);
  }
}

// The first and last key centres come from calibration points 9 and 10, and the keys between are
// placed from the layout's sizes. A press on a key must still return the mapped point, with only
// the return code and the pending key number marking it as a hotkey.
TEST_F(MappedBoard, APressOnAHotkeyIsReportedWithTheMappedPoint) {
  // Five keys on the left bar, outside the screen area: first key centred at
  // (1000, 6000), last at (1000, 10800). Pitch 4800 / 4 / (100 + 20) = 10
  // board units per layout unit: key 0 spans x 500..1500, y 5500..6500.
  g_strForceKey.hotkeyFlag = 1;
  tagHotKeyInfo h{};
  h.expressKey = 1;
  h.CheckKey = 1;
  h.nKeyType = 0;
  h.nHasLeftKey = 5;
  h.nHeight = 100;
  h.nWidth = 100;
  h.nInterval = 20;
  std::vector<tagPoint> p = framePoints();
  p[9] = {1000, 6000};
  p[10] = {1000, 10800};
  connect(0, 0, h);
  ASSERT_EQ(calibrate(p), 0);

  // Key 0 is expected next, so the start value must not be 0 already, or the check could not show
  // that the press set it.
  g_nPreButtonNo = -1;
  tagPoint out{-7, -7};
  // 65535 * 4000 / 61440 = 4266.6 -> 4267; x is clamped onto the left edge.
  EXPECT_EQ(Pub_MapWBToAbsulate(kComNo, 1, 1, {1000, 6000}, out), MAPWB_HOTKEY);
  EXPECT_POINT(out, 0, 4267, "a key press keeps the calibrated point");
  EXPECT_EQ(g_nPreButtonNo, 0) << "key 0 of the left bar is pending";

  out = {-7, -7};
  EXPECT_EQ(Pub_MapWBToAbsulate(kComNo, 1, 1, {17360, 17360}, out), MAPWB_OK);
  EXPECT_POINT(out, 16384, 16384, "a point on no key");
  EXPECT_EQ(g_nPreButtonNo, -1) << "a point on no key clears the pending hotkey";
}

// Maps a grid over the whole raw range for target sets from which no proper frame can be built.
// The exact positions are left open; what must hold is that results stay within 0..65535 and that
// repeating a point gives the same answer, which an undefined number converted to an integer would
// not ensure.
TEST_F(MappedBoard, DegenerateCalibrationsGiveDefinedResults) {
  // Parallel lines: the bottom target at the centre's height makes the
  // centre-to-bottom slope infinite; coincident points make every slope 0/0
  // and every boundary line a point.
  std::vector<tagPoint> parallel = framePoints();
  parallel[6] = {37720, 32720};
  std::vector<tagPoint> coincident(17, tagPoint{30000, 30000});
  std::vector<tagPoint> flatTop = framePoints();
  for (int i : {1, 2, 3}) flatTop[i].y = 32720;  // the whole top row on the centre line

  struct Case {
    const char* what;
    std::vector<tagPoint> points;
  };
  const Case cases[] = {{"parallel", parallel}, {"coincident", coincident}, {"flat top", flatTop}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Board type 3 with the extra targets on, so the quarter bands are run with the broken frames
    // as well as the plain quadrants.
    connect(3);
    ASSERT_EQ(calibrate(c.points), 0);
    // 4369 * 15 = 65535, so 16 steps per axis reach both ends of the range exactly.
    for (int y = 0; y <= 65535; y += 4369) {
      for (int x = 0; x <= 65535; x += 4369) {
        const tagPoint first = map({x, y});
        const tagPoint again = map({x, y});
        ASSERT_TRUE(first.x >= 0 && first.x <= 65535 && first.y >= 0 && first.y <= 65535) << show(first);
        ASSERT_TRUE(first.x == again.x && first.y == again.y);
        tagPoint out{-7, -7};
        // Hotkeys are off and no calibration end time is set, so any result but MAPWB_OK would
        // mean that the broken frame had been taken for a missing calibration.
        ASSERT_EQ(Pub_MapWBToAbsulate(kComNo, 1, 1, {x, y}, out), MAPWB_OK);
      }
    }
    g_cPool.RemoveFromPool(kComNo);
  }

  // A broken lower line leaves the upper half as it was.
  connect();
  ASSERT_EQ(calibrate(parallel), 0);
  EXPECT_POINT(map({17360, 17360}), 16384, 16384, "upper-left");
  EXPECT_POINT(map({48080, 17360}), 49151, 16384, "upper-right");
}

// ---- storing a calibration ----

namespace {

// Adds to the board fixture the global tables and the settings folder that a saved calibration
// writes to. Both tables start empty, so whatever a test finds in them was put there by the test
// or by the save it calls.
class SavedCalibration : public MappedBoard {
 protected:
  void SetUp() override {
    memcpy(savedAuto_, g_stAutoCalInfo, sizeof savedAuto_);
    memcpy(savedSets_, g_pCalibratePoints, sizeof savedSets_);
    memcpy(savedConfig_, g_szConfigPath, sizeof savedConfig_);
    for (tagBoardCalInfo& e : g_stAutoCalInfo) {
      memset(&e, 0, sizeof e);
      // An entry is bound to a board by its slot number and 0 is a real slot, so a zeroed entry
      // would look as if it belonged to the first board. -1 marks it as unbound.
      e.seq = -1;
    }
    memset(g_pCalibratePoints, 0, sizeof g_pCalibratePoints);
    root_.writeFile("Config/serverconfig.dat", "[COMMON]\nversion=1\n");
    // Points the save at the temporary folder, which keeps the test from writing to real settings.
    // The file is created before the path is switched.
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
  }
  void TearDown() override {
    // The override replaces the base version, so the board must be removed by this explicit call.
    // It comes first, while the tables and the path still belong to the test.
    MappedBoard::TearDown();
    memcpy(g_stAutoCalInfo, savedAuto_, sizeof savedAuto_);
    memcpy(g_pCalibratePoints, savedSets_, sizeof savedSets_);
    memcpy(g_szConfigPath, savedConfig_, sizeof savedConfig_);
  }

  // Reads the file back instead of the table in memory. Sections count from 1 and points from 0,
  // so entry 1, point 0 is "Auto2/px0". A missing key gives -1, which no target point has.
  int savedAutoX(int entry, int point) {
    QSettings s(root_.configDir() + "/serverconfig.dat", QSettings::IniFormat);
    return s.value(QString("Auto%1/px%2").arg(entry + 1).arg(point), -1).toInt();
  }

  TempAppRoot root_{0};
  tagBoardCalInfo savedAuto_[CALIBRATE_PRESET_NUM];
  tagPoint savedSets_[CALIBRATE_SET_NUM][CALIBRATE_POINT_NUM];
  char savedConfig_[TESSALY_PATH_LEN];
};

// Compares 17 points without checking sizes, so both sides must hold at least that many.
bool samePoints(const tagPoint* a, const std::vector<tagPoint>& b) {
  for (int i = 0; i < 17; ++i) {
    if (a[i].x != b[static_cast<size_t>(i)].x || a[i].y != b[static_cast<size_t>(i)].y) return false;
  }
  return true;
}

}  // namespace

// Entry 0 is marked as used, so the save must pass over it and take entry 1. One call has to
// update four places: the live calibration, the stored set, the serial table and the settings
// file.
TEST_F(SavedCalibration, ANewBoardTakesAFreeEntryOfTheSerialTable) {
  const int seq = connect();
  g_stAutoCalInfo[0].used = 1;  // taken by another board
  std::vector<tagPoint> p = framePoints();
  Pub_SaveCalibrateParm(kComNo, 17, p.data(), 0);

  tagCalMapInfo m;
  ASSERT_EQ(g_cPool.GetCalInfo(seq, m), 0);
  EXPECT_EQ(m.IsCalibrateOK, 1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nNewCalibrate, 1);
  EXPECT_TRUE(samePoints(g_pCalibratePoints[0], p)) << "board type 0 keeps calibration set 0";

  const tagBoardCalInfo& e = g_stAutoCalInfo[1];
  EXPECT_EQ(e.used, 1);
  EXPECT_EQ(e.seq, seq);
  EXPECT_STREQ(e.SN, "SN-MAP-000000042");
  EXPECT_TRUE(samePoints(e.points, p));
  EXPECT_EQ(savedAutoX(1, 0), p[0].x) << "the table is written to the settings file";
}

TEST_F(SavedCalibration, TheEntryBoundToTheSlotIsUpdatedInPlace) {
  const int seq = connect();
  g_stAutoCalInfo[5].used = 1;
  // The slot number alone ties this entry to the board, as its serial number is deliberately a
  // different one. Entry 0 is free, so a save that looked for a free entry first would show up in
  // the loop below.
  g_stAutoCalInfo[5].seq = seq;
  snprintf(g_stAutoCalInfo[5].SN, sizeof g_stAutoCalInfo[5].SN, "%s", "OLD");
  std::vector<tagPoint> p = framePoints();
  Pub_SaveCalibrateParm(kComNo, 17, p.data(), 0);
  EXPECT_TRUE(samePoints(g_stAutoCalInfo[5].points, p));
  EXPECT_STREQ(g_stAutoCalInfo[5].SN, "OLD") << "only the points change";
  for (int i = 0; i < CALIBRATE_PRESET_NUM; ++i) {
    if (i != 5) {
      EXPECT_EQ(g_stAutoCalInfo[i].used, 0) << i;
    }
  }
}

// Which entry gives way is left open. The entries start with slot -1, so the replaced one is
// recognised by carrying the board's slot, and exactly one may do so.
TEST_F(SavedCalibration, AFullTableLosesOneEntry) {
  const int seq = connect();
  for (tagBoardCalInfo& e : g_stAutoCalInfo) e.used = 1;
  // A 30-character serial number fills its field without a terminator.
  memset(g_cPool.m_stConnectInfo[seq].SN, 'Q', sizeof g_cPool.m_stConnectInfo[seq].SN);
  std::vector<tagPoint> p = framePoints();
  Pub_SaveCalibrateParm(kComNo, 17, p.data(), 0);
  int changed = 0;
  for (const tagBoardCalInfo& e : g_stAutoCalInfo) {
    if (e.seq != seq) continue;
    ++changed;
    EXPECT_TRUE(samePoints(e.points, p));
    // Building a string from the stored field needs a terminator, so this also shows that the
    // table's copy holds all 30 characters and ends properly.
    EXPECT_EQ(std::string(e.SN), std::string(30, 'Q'));
  }
  EXPECT_EQ(changed, 1);
}

// Either condition alone keeps the board out of the serial table: a flash count of 3 instead of
// -1, or needSaveAndSet at 1. The calibration itself must still take effect at once.
TEST_F(SavedCalibration, BoardsThatKeepTheirCalibrationElsewhereAreNotRemembered) {
  struct Case {
    const char* what;
    int flashUsed;
    int needSaveAndSet;
  };
  const Case cases[] = {{"calibration in the board's flash", 3, 0}, {"calibration from the stored sets", -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int seq = connect();
    g_cPool.m_stConnectInfo[seq].FlashUsedTimes = c.flashUsed;
    g_cPool.m_stConnectInfo[seq].needSaveAndSet = c.needSaveAndSet;
    std::vector<tagPoint> p = framePoints();
    Pub_SaveCalibrateParm(kComNo, 17, p.data(), 0);
    tagCalMapInfo m;
    ASSERT_EQ(g_cPool.GetCalInfo(seq, m), 0);
    EXPECT_EQ(m.IsCalibrateOK, 1);
    for (const tagBoardCalInfo& e : g_stAutoCalInfo) EXPECT_EQ(e.used, 0);
    g_cPool.RemoveFromPool(kComNo);
  }
}

TEST_F(SavedCalibration, InDualModeThreeTheCalibratingSlotTakesItWithItsPosition) {
  const int seq = connect();
  // The guard does not cover this global, so it is put back by hand on the last line. The checks
  // in between are non-fatal; an ASSERT among them could leave the test before the value is
  // restored.
  const int savedSeqNo = g_nCurrentSeqNo;
  g_nDualMode = 3;
  std::vector<tagPoint> p = framePoints();

  // No board has delivered a calibration point yet: nothing is stored.
  g_nCurrentSeqNo = -1;
  Pub_SaveCalibrateParm(kComNo, 17, p.data(), 2);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nNewCalibrate, 0);

  // The slot that delivered the points is used, whatever port is named.
  g_nCurrentSeqNo = seq;
  // The port named here has no board, so success shows that the slot was taken from
  // g_nCurrentSeqNo. The last argument, 2, becomes the board's map type.
  Pub_SaveCalibrateParm(kComNo + 1, 17, p.data(), 2);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nNewCalibrate, 1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].mapType, 2);
  // The right half of the shared space: 16384 / 2 + 32767.
  EXPECT_POINT(map({17360, 17360}), 40959, 16384, "placed by the new map type");
  g_nCurrentSeqNo = savedSeqNo;
}

// Tries a set that is too short and a null pointer with the right count. Neither may touch the
// live calibration, the new-calibration mark, the stored sets or the serial table.
TEST_F(SavedCalibration, TooFewPointsAreRefused) {
  const int seq = connect();
  std::vector<tagPoint> p = framePoints();
  p.resize(9);
  Pub_SaveCalibrateParm(kComNo, 9, p.data(), 0);
  Pub_SaveCalibrateParm(kComNo, 17, nullptr, 0);
  tagCalMapInfo m;
  ASSERT_EQ(g_cPool.GetCalInfo(seq, m), 0);
  EXPECT_EQ(m.IsCalibrateOK, 0);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].nNewCalibrate, 0);
  // The sets were zeroed in SetUp and the centre's x is 32720, so a store that should have been
  // refused would be seen here.
  EXPECT_EQ(g_pCalibratePoints[0][0].x, 0);
  for (const tagBoardCalInfo& e : g_stAutoCalInfo) EXPECT_EQ(e.used, 0);
}

// ---- numeric routines ----

TEST(CalibrationNumerics, DistanceFromALine) {
  struct Case {
    const char* what;
    // The first two points define the line and the third is the one measured. On the diagonal,
    // (300, 0) lies 300 / sqrt(2) = 212.13 units away, which is 70.71 thirds' units after dividing
    // by 3.
    int x1, y1, x2, y2, x3, y3;
    double expected;  // in thirds of a board unit
  };
  const Case cases[] = {
      {"3 units off a horizontal line", 0, 0, 300, 0, 100, 3, 1.0},
      {"off a diagonal", 0, 0, 300, 300, 300, 0, 300.0 / 3.0 / std::sqrt(2.0)},
      {"on the line between its points", 2000, 32720, 2000, 2000, 2000, 2004, 0.0},
      {"on the line beyond its points", 0, 0, 30, 60, 300, 600, 0.0},
      {"coincident line points: distance from that point", 50, 50, 50, 50, 53, 54, 5.0 / 3.0},
      {"coincident line points and the point itself", 50, 50, 50, 50, 50, 50, 0.0},
  };
  for (const Case& c : cases) {
    const double d = GetDist(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
    EXPECT_TRUE(std::isfinite(d)) << c.what;
    EXPECT_NEAR(d, c.expected, 1e-6) << c.what;
  }
}

TEST(CalibrationNumerics, InvertsAndMultipliesSmallMatrices) {
  double rows[4][4] = {{2, 1, 0, 3}, {0, 0, 4, 1}, {1, 5, 2, 0}, {3, 0, 1, 1}};
  double copy[4][4];
  // InvMat writes the inverse over its input through the row pointers, so the original has to be
  // kept for the multiplication below.
  memcpy(copy, rows, sizeof copy);
  double* m[4] = {rows[0], rows[1], rows[2], rows[3]};
  ASSERT_EQ(InvMat(m, 4), 0);
  // copy * inverse = identity, through ProdMat one column at a time.
  double* a[4] = {copy[0], copy[1], copy[2], copy[3]};
  for (int j = 0; j < 4; ++j) {
    double col[4] = {rows[0][j], rows[1][j], rows[2][j], rows[3][j]};
    // Filled with 9 so that a product which added to the old contents, instead of replacing them,
    // would fail.
    double out[4] = {9, 9, 9, 9};
    ProdMat(a, col, out, 4, 1, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
  }

  // The first diagonal element is 0, so elimination has to exchange rows or columns before it can
  // divide. The inverse swaps the places and takes reciprocals: 1 / 4 = 0.25 and 1 / 2 = 0.5.
  double small[2][2] = {{0, 2}, {4, 0}};
  double* s[2] = {small[0], small[1]};
  ASSERT_EQ(InvMat(s, 2), 0);
  EXPECT_DOUBLE_EQ(small[0][1], 0.25);
  EXPECT_DOUBLE_EQ(small[1][0], 0.5);
}

TEST(CalibrationNumerics, ASingularMatrixIsLeftAsItWas) {
  // The second row is twice the first, so no inverse exists. The byte comparison below then
  // requires that elimination steps already done leave no trace in the caller's matrix.
  double rows[4][4] = {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {5, 0, 5, 0}};
  double before[4][4];
  memcpy(before, rows, sizeof before);
  double* m[4] = {rows[0], rows[1], rows[2], rows[3]};
  EXPECT_EQ(InvMat(m, 4), -1);
  EXPECT_EQ(memcmp(before, rows, sizeof rows), 0);
  // The pointer array has four entries, so size 5 must be turned down before a fifth row is read.
  EXPECT_EQ(InvMat(m, 5), -1);
  EXPECT_EQ(InvMat(nullptr, 4), -1);
}

TEST(CalibrationNumerics, BilinearFitTakesTheSourcePointsToTheTargets) {
  tagPoint src[4] = {{1000, 1000}, {60000, 1500}, {59000, 62000}, {800, 61000}};
  // Targets from a known bilinear map, so the fit must recover it exactly.
  const double k[8] = {1.01, 0.02, 1e-7, -300, -0.01, 0.98, 2e-7, 450};
  tagPoint dst[4];
  for (int i = 0; i < 4; ++i) {
    const double x = src[i].x, y = src[i].y;
    // Targets are whole board units. The first point gives 1010 + 20 + 0.1 - 300 = 730.1, stored
    // as 730. The checks compare with these rounded targets and not with k, whose coefficients the
    // fit meets only approximately.
    dst[i].x = static_cast<int>(std::lround(k[0] * x + k[1] * y + k[2] * x * y + k[3]));
    dst[i].y = static_cast<int>(std::lround(k[4] * x + k[5] * y + k[6] * x * y + k[7]));
  }
  double out[8];
  ASSERT_EQ(Pub_GetProjPara(src, dst, out), 0);
  // Each axis has four unknowns (x, y, x * y and a constant) and four points, so the fit passes
  // through the targets instead of averaging. Coefficients 0 to 3 give x and 4 to 7 give y.
  for (int i = 0; i < 4; ++i) {
    const double x = src[i].x, y = src[i].y;
    EXPECT_NEAR(out[0] * x + out[1] * y + out[2] * x * y + out[3], dst[i].x, 1e-6) << i;
    EXPECT_NEAR(out[4] * x + out[5] * y + out[6] * x * y + out[7], dst[i].y, 1e-6) << i;
  }
}

TEST(CalibrationNumerics, CoincidentSourcePointsGiveNoFit) {
  // The first two source points are equal but have different targets, which no single map can
  // satisfy. The fit must report -1 and leave the caller's coefficients at 7.
  tagPoint src[4] = {{1000, 1000}, {1000, 1000}, {59000, 62000}, {800, 61000}};
  tagPoint dst[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  double out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(Pub_GetProjPara(src, dst, out), -1);
  for (double v : out) EXPECT_EQ(v, 7.0);
}
