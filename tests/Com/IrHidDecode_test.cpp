// Decoding of IR HID board reports into records: the pure decoder hands its
// points and pen-tray events to a recording sink, so what it decoded is seen
// exactly, with no board registered and no pipeline behind it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/PubSignals.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Seen {
  int penID, penType, x, y, parm1, parm2;
  bool operator==(const Seen& o) const {
    return penID == o.penID && penType == o.penType && x == o.x && y == o.y && parm1 == o.parm1 && parm2 == o.parm2;
  }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{pen " << s.penID << ", type " << s.penType << ", " << s.x << "," << s.y << ", p " << s.parm1 << ","
            << s.parm2 << "}";
}
Seen pt(int pen, int type, int x, int y) { return Seen{pen, type, x, y, 0, 0}; }

// A 16-byte pen report: two records (state, key, X, Y).
Bytes pen(int s1, int k1, int x1, int y1, int s2 = 0, int k2 = 0, int x2 = 0, int y2 = 0) {
  Bytes r(16, 0);
  r[0] = 0x01;
  r[1] = s1;
  r[2] = k1;
  r[3] = x1 & 0xFF;
  r[4] = x1 >> 8;
  r[5] = y1 & 0xFF;
  r[6] = y1 >> 8;
  r[7] = s2;
  r[8] = k2;
  r[9] = x2 & 0xFF;
  r[10] = x2 >> 8;
  r[11] = y2 & 0xFF;
  r[12] = y2 >> 8;
  return r;
}
Bytes cmd(int b0, int b1, int b2) {
  Bytes r(16, 0);
  r[0] = b0;
  r[1] = b1;
  r[2] = b2;
  return r;
}

constexpr int kCom = 601;
constexpr int kOtherCom = 602;

// Records what the decoder hands out: points as they are, pen-tray events as
// the pen-tray point the pipeline makes of them (pen 1, type 10).
class RecordingSink : public DecodeSink {
 public:
  void point(const DecodedPoint& p) override { seen.push_back(Seen{p.penID, p.penType, p.x, p.y, p.parm1, p.parm2}); }
  void penTray(int, int penSelected, int parm1) override { seen.push_back(Seen{1, PEN_TRAY, 0, 0, penSelected, parm1}); }
  std::vector<Seen> seen;
};

class IrHidDecode : public ::testing::Test {
 protected:
  IrHidDecode() {
    IRHID_ResetDecoderState(kCom);
    IRHID_ResetDecoderState(kOtherCom);
  }
  ~IrHidDecode() override {
    IRHID_ResetDecoderState(kCom);
    IRHID_ResetDecoderState(kOtherCom);
  }

  int feed(int comNo, Bytes r, int len = -1) {
    double x = -1, y = -1;
    std::uint8_t rover = 0xEE;
    return IRHID_Decode(comNo, r.data(), len < 0 ? static_cast<int>(r.size()) : len, sinkOf(comNo), &x, &y, &rover);
  }
  RecordingSink& sinkOf(int comNo) { return comNo == kCom ? seen_ : other_; }

  RecordingSink seen_, other_;
};

struct Case {
  const char* name;
  std::vector<Bytes> before;  // reports that set the decoder state up
  Bytes report;
  int result;
  std::vector<Seen> points;  // what the last report handed to the pipeline
  int mainPenNo, doublePen;
};

const int A = 0x1234, B = 0x5678, C = 0x2345, D = 0x6789;

const Case kCases[] = {
    {"first pen down", {}, pen(7, 0, A, B), 1, {pt(1, 1, A, B)}, 1, 1},
    {"both pens down", {}, pen(7, 0, A, B, 7, 1, C, D), 1, {pt(1, 1, A, B), pt(2, 1, C, D)}, 1, 2},
    {"dual then first up, second record empty", {pen(7, 0, A, B, 7, 1, C, D)}, pen(2, 0, A, B), -1, {}, 1, 2},
    {"main pen up (02)", {pen(7, 0, A, B)}, pen(2, 0, A, B), 3, {pt(1, 3, A, B)}, 0, 1},
    {"main pen up (04)", {pen(7, 0, A, B)}, pen(4, 0, A, B), 3, {pt(1, 3, A, B)}, 0, 1},
    {"second record alone is the main pen", {}, pen(0, 0, 0, 0, 7, 1, C, D), 1, {pt(2, 1, C, D)}, 2, 1},
    {"second pen up", {pen(0, 0, 0, 0, 7, 1, C, D)}, pen(0, 0, 0, 0, 2, 1, C, D), 3, {pt(2, 3, C, D)}, 0, 1},
    {"unknown state of the main record", {}, pen(5, 0, A, B), -1, {}, 0, 1},
    {"record key is not the main key", {}, pen(7, 1, A, B), 0, {}, 0, 1},
    {"rover point", {cmd(3, 9, 1)}, pen(7, 0, A, B), 8, {pt(1, 8, A, B)}, 1, 1},
    {"rover pen up", {cmd(3, 9, 1), pen(7, 0, A, B)}, pen(2, 0, A, B), 8, {pt(1, 8, A, B)}, 0, 1},
    {"rover ended", {cmd(3, 9, 1), cmd(3, 9, 2)}, pen(7, 0, A, B), 1, {pt(1, 1, A, B)}, 1, 1},
    {"rover begin", {}, cmd(3, 9, 1), 8, {}, 0, 1},
    {"rover end", {}, cmd(3, 9, 2), 8, {}, 0, 1},
    {"rover other value", {}, cmd(3, 9, 7), 8, {}, 0, 1},
    {"board heartbeat", {}, cmd(2, 3, 1), 11, {}, 0, 1},
    {"heartbeat answer 00", {}, cmd(2, 3, 0), 10, {}, 0, 1},
    {"heartbeat answer 05", {}, cmd(2, 3, 5), 10, {}, 0, 1},
    {"02 with another second byte", {}, cmd(2, 4, 1), 0, {}, 0, 1},
    {"03 with another second byte", {}, cmd(3, 0x0D, 0), 0, {}, 0, 1},
    {"unknown first byte", {}, cmd(4, 3, 1), 0, {}, 0, 1},
    {"pen tray 1", {}, cmd(3, 0x0E, 1), 8, {Seen{1, 10, 0, 0, 4, 13}}, 0, 1},
    {"pen tray 2", {}, cmd(3, 0x0E, 2), 8, {Seen{1, 10, 0, 0, 3, 12}}, 0, 1},
    {"pen tray 3", {}, cmd(3, 0x0E, 3), 8, {Seen{1, 10, 0, 0, 2, 11}}, 0, 1},
    {"pen tray 4", {}, cmd(3, 0x0E, 4), 8, {Seen{1, 10, 0, 0, 1, 10}}, 0, 1},
    {"pen tray 5 does nothing", {}, cmd(3, 0x0E, 5), 8, {}, 0, 1},
    {"pen tray 0 does nothing", {}, cmd(3, 0x0E, 0), 8, {}, 0, 1},
    {"pen tray FF does nothing", {}, cmd(3, 0x0E, 0xFF), 8, {}, 0, 1},
};

TEST_F(IrHidDecode, ReportsBecomeRecords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IRHID_ResetDecoderState(kCom);
    for (const Bytes& b : c.before) feed(kCom, b);
    seen_.seen.clear();
    EXPECT_EQ(feed(kCom, c.report), c.result);
    EXPECT_EQ(seen_.seen, c.points);
    const IrHidDecoderState st = IRHID_GetDecoderState(kCom);
    EXPECT_EQ(st.mainPenNo, c.mainPenNo);
    EXPECT_EQ(st.doublePen, c.doublePen);
  }
  EXPECT_TRUE(other_.seen.empty());
}

TEST_F(IrHidDecode, RoverFlagIsReportedAndKept) {
  Bytes begin = cmd(3, 9, 1), end = cmd(3, 9, 2);
  double x = 0, y = 0;
  std::uint8_t rover = 0;
  EXPECT_EQ(IRHID_Decode(kCom, begin.data(), 16, seen_, &x, &y, &rover), 8);
  EXPECT_EQ(rover, IRHID_ROVER_ON);
  EXPECT_EQ(IRHID_GetDecoderState(kCom).roverFlag, IRHID_ROVER_ON);
  EXPECT_EQ(IRHID_Decode(kCom, end.data(), 16, seen_, &x, &y, &rover), 8);
  EXPECT_EQ(rover, 0);
  EXPECT_EQ(IRHID_GetDecoderState(kCom).roverFlag, 0);
}

TEST_F(IrHidDecode, PointIsReturnedInXY) {
  Bytes r = pen(7, 0, A, B, 7, 1, C, D);
  double x = 0, y = 0;
  std::uint8_t rover = 0;
  EXPECT_EQ(IRHID_Decode(kCom, r.data(), 16, seen_, &x, &y, &rover), 1);
  // The last point sent: the second pen.
  EXPECT_EQ(x, C);
  EXPECT_EQ(y, D);
}

TEST_F(IrHidDecode, MalformedReportsAreRefused) {
  Bytes good = pen(7, 0, A, B);
  double x = 0, y = 0;
  std::uint8_t rover = 0;
  for (int len : {-1, 0, 1, 13, 14}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(IRHID_Decode(kCom, good.data(), len, seen_, &x, &y, &rover), -1);
  }
  EXPECT_EQ(IRHID_Decode(kCom, nullptr, 16, seen_, &x, &y, &rover), -1);
  EXPECT_EQ(IRHID_Decode(kCom, good.data(), 16, seen_, nullptr, &y, &rover), -1);
  EXPECT_EQ(IRHID_Decode(kCom, good.data(), 16, seen_, &x, nullptr, &rover), -1);
  EXPECT_EQ(IRHID_Decode(kCom, good.data(), 16, seen_, &x, &y, nullptr), -1);
  EXPECT_EQ(IRHID_DecodeSinglePen(kCom, nullptr, seen_, &x, &y, 0), -1);
  EXPECT_EQ(IRHID_DecodeDualPen(kCom, good.data(), seen_, nullptr, &y), -1);
  EXPECT_TRUE(seen_.seen.empty());
  // A refused report leaves the decoder state alone.
  EXPECT_EQ(IRHID_GetDecoderState(kCom).mainPenNo, 0);
  // A 15-byte report is long enough.
  EXPECT_EQ(IRHID_Decode(kCom, good.data(), 15, seen_, &x, &y, &rover), 1);
  EXPECT_EQ(seen_.seen, std::vector<Seen>{pt(1, 1, A, B)});
}

TEST_F(IrHidDecode, DualDecoderNeedsFirstPenDown) {
  double x = 0, y = 0;
  for (Bytes r : {pen(2, 0, A, B, 7, 1, C, D), pen(7, 1, A, B), cmd(2, 7, 0)}) {
    EXPECT_EQ(IRHID_DecodeDualPen(kCom, r.data(), seen_, &x, &y), -1);
  }
  EXPECT_TRUE(seen_.seen.empty());
  Bytes first = pen(7, 0, A, B, 2, 1, C, D);
  EXPECT_EQ(IRHID_DecodeDualPen(kCom, first.data(), seen_, &x, &y), 1);
  EXPECT_EQ(seen_.seen, std::vector<Seen>{pt(1, 1, A, B)});
}

TEST_F(IrHidDecode, SingleDecoderWithBothPensDownSendsTheOtherKeyAsPenTwo) {
  Bytes dual = pen(7, 0, A, B, 7, 1, C, D);
  feed(kCom, dual);  // main pen 1, both pens down
  seen_.seen.clear();
  double x = 0, y = 0;
  Bytes other = pen(7, 1, C, D);  // the first record carries the second pen's key
  EXPECT_EQ(IRHID_DecodeSinglePen(kCom, other.data(), seen_, &x, &y, 0), 1);
  EXPECT_EQ(seen_.seen, std::vector<Seen>{pt(2, 1, C, D)});
  seen_.seen.clear();
  EXPECT_EQ(IRHID_DecodeSinglePen(kCom, other.data(), seen_, &x, &y, IRHID_ROVER_ON), 8);
  EXPECT_EQ(seen_.seen, std::vector<Seen>{pt(1, 8, C, D)});
}

TEST_F(IrHidDecode, OneBoardsStateDoesNotReachAnother) {
  ASSERT_EQ(feed(kCom, cmd(3, 9, 1)), 8);                    // board A in rover mode
  ASSERT_EQ(feed(kCom, pen(7, 0, A, B, 7, 1, C, D)), 1);  // and with two pens down
  EXPECT_EQ(feed(kOtherCom, pen(7, 0, A, B)), 1);           // board B: an ordinary pen down
  EXPECT_EQ(other_.seen, std::vector<Seen>{pt(1, 1, A, B)});
  const IrHidDecoderState a = IRHID_GetDecoderState(kCom), b = IRHID_GetDecoderState(kOtherCom);
  EXPECT_EQ(a.doublePen, 2);
  EXPECT_EQ(a.roverFlag, IRHID_ROVER_ON);
  EXPECT_EQ(b.doublePen, 1);
  EXPECT_EQ(b.roverFlag, 0);
}

TEST_F(IrHidDecode, ManyBoardsKeepTheirOwnStateUntilTheTableIsFull) {
  // More port numbers than the table holds: the least recently used entry is
  // given up, never one that is in use right now.
  for (int com = 700; com < 720; ++com) {
    Bytes r = cmd(3, 9, 1);
    feed(com, r);
    EXPECT_EQ(IRHID_GetDecoderState(com).roverFlag, IRHID_ROVER_ON) << com;
  }
  EXPECT_EQ(IRHID_GetDecoderState(719).roverFlag, IRHID_ROVER_ON);
  for (int com = 700; com < 720; ++com) IRHID_ResetDecoderState(com);
  EXPECT_EQ(IRHID_GetDecoderState(719).roverFlag, 0);
}

TEST(IrHidPenTray, CodesMapToPenTrayEvents) {
  const struct {
    char code;
    std::vector<Seen> expect;
  } table[] = {{1, {Seen{1, 10, 0, 0, 4, 13}}}, {2, {Seen{1, 10, 0, 0, 3, 12}}}, {3, {Seen{1, 10, 0, 0, 2, 11}}},
               {4, {Seen{1, 10, 0, 0, 1, 10}}}, {0, {}}, {5, {}}, {-1, {}}, {127, {}}};
  for (const auto& t : table) {
    SCOPED_TRACE(static_cast<int>(t.code));
    RecordingSink sink;
    IRHID_DecodePenTray(kCom, t.code, sink);
    EXPECT_EQ(sink.seen, t.expect);
  }
}

TEST(IrHidPenColour, LowestBitWins) {
  const struct {
    std::uint8_t bits;
    int colour, key;
  } table[] = {{0x00, 0, 0}, {0x01, 4, 13}, {0x02, 3, 12}, {0x04, 2, 11}, {0x08, 1, 10},
               {0x06, 3, 12}, {0x0F, 4, 13}, {0x0C, 2, 11}, {0xF0, 0, 0}};
  for (const auto& t : table) {
    std::uint8_t r[16] = {0x01, 0x02, t.bits};
    int colour = -5, key = -5;
    ParsePenSelectedColor(r, colour, key);
    EXPECT_EQ(colour, t.colour) << int(t.bits);
    EXPECT_EQ(key, t.key) << int(t.bits);
  }
  int colour = -5, key = -5;
  ParsePenSelectedColor(nullptr, colour, key);
  EXPECT_EQ(colour, 0);
  EXPECT_EQ(key, 0);
}

TEST(IrHidScreenKeys, WifiKeyTogglesAndOtherReportsAreIgnored) {
  const int saved = g_nIsAPNFC;
  for (int start : {0, 1}) {
    g_nIsAPNFC = start;
    std::uint8_t r[16] = {0, 0, 0x30, 0x00, 0, 0, 0x03};
    EXPECT_EQ(ScreenRemoteControlProcess(r), 0);
    EXPECT_EQ(g_nIsAPNFC, 1 - start);
    EXPECT_EQ(ScreenRemoteControlProcess(r), 0);
    EXPECT_EQ(g_nIsAPNFC, start);
  }
  // Not a screen-key report (byte 2 or 3 differ): nothing changes.
  std::uint8_t notKey[16] = {0, 0, 0x31, 0x00, 0, 0, 0x03};
  std::uint8_t notKey2[16] = {0, 0, 0x30, 0x01, 0, 0, 0x03};
  EXPECT_EQ(ScreenRemoteControlProcess(notKey), 0);
  EXPECT_EQ(ScreenRemoteControlProcess(notKey2), 0);
  EXPECT_EQ(g_nIsAPNFC, 1);
  EXPECT_EQ(ScreenRemoteControlProcess(nullptr), -1);
  g_nIsAPNFC = saved;
}

TEST(IrHidScreenKeys, ResolutionKeyCyclesThroughTheTable) {
  const int savedNum = g_nScreenResolutionNum;
  tagScreenResolution saved[SCREEN_RESOLUTION_MAX];
  std::memcpy(saved, g_stScreenResolution, sizeof saved);
  const int savedX = g_nMainScreenX, savedY = g_nMainScreenY;

  // The change itself is the GUI's: the key posts it with its numbers.
  std::vector<std::vector<int>> events;
  auto c = QObject::connect(
      &PUB_SS, &PUBComClass::SignalDeviceEvent, &PUB_SS,
      [&](int code, int a, int b) { events.push_back({code, a, b}); }, Qt::DirectConnection);
  std::uint8_t key[16] = {0, 0, 0x30, 0x00, 0, 0, 0x01};

  // An empty table (a settings file without entries): refused, no division.
  g_nScreenResolutionNum = 0;
  EXPECT_EQ(ScreenRemoteControlProcess(key), -1);
  EXPECT_TRUE(events.empty());

  // A count beyond the table is clamped to it.
  g_nScreenResolutionNum = 1000;
  for (int i = 0; i < SCREEN_RESOLUTION_MAX; ++i) g_stScreenResolution[i] = {1000 + i, 700 + i};
  for (int i = 0; i < 2 * SCREEN_RESOLUTION_MAX + 1; ++i) EXPECT_EQ(ScreenRemoteControlProcess(key), 0);
  ASSERT_EQ(events.size(), 2u * SCREEN_RESOLUTION_MAX + 1);

  // Three entries: one step per key, wrapping round, so three keys visit
  // every entry and the fourth repeats the first.
  g_nScreenResolutionNum = 3;
  g_stScreenResolution[0] = {1024, 768};
  g_stScreenResolution[1] = {1280, 1024};
  g_stScreenResolution[2] = {1920, 1080};
  events.clear();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ScreenRemoteControlProcess(key), 0);
  ASSERT_EQ(events.size(), 4u);
  std::set<std::vector<int>> visited(events.begin(), events.begin() + 3);
  const int kSet = DEVICE_EVENT_SET_RESOLUTION;
  EXPECT_EQ(visited, (std::set<std::vector<int>>{{kSet, 1024, 768}, {kSet, 1280, 1024}, {kSet, 1920, 1080}}));
  EXPECT_EQ(events[3], events[0]);

  // The application key posts the start of the client application.
  events.clear();
  std::uint8_t app[16] = {0, 0, 0x30, 0x00, 0, 0, 0x02};
  EXPECT_EQ(ScreenRemoteControlProcess(app), 0);
  EXPECT_EQ(events, (std::vector<std::vector<int>>{{DEVICE_EVENT_START_APP, 0, 0}}));

  QObject::disconnect(c);
  g_nScreenResolutionNum = savedNum;
  std::memcpy(g_stScreenResolution, saved, sizeof saved);
  g_nMainScreenX = savedX;
  g_nMainScreenY = savedY;
}

// The next-resolution key goes on from the size the screen has now: after its
// own change it steps on, after a change it asked for that did not happen it
// steps past that size, and after the desktop was switched by other means it
// looks the screen up in the table again (a size the table lacks leaves the
// cycle where it was).
TEST(IrHidScreenKeys, TheResolutionKeyGoesOnFromTheScreenAsItIsNow) {
  const int savedNum = g_nScreenResolutionNum;
  tagScreenResolution saved[SCREEN_RESOLUTION_MAX];
  std::memcpy(saved, g_stScreenResolution, sizeof saved);
  const int savedX = g_nMainScreenX, savedY = g_nMainScreenY;
  std::vector<std::pair<int, int>> asked;
  auto c = QObject::connect(
      &PUB_SS, &PUBComClass::SignalDeviceEvent, &PUB_SS,
      [&](int code, int a, int b) {
        if (code == DEVICE_EVENT_SET_RESOLUTION) asked.emplace_back(a, b);
      },
      Qt::DirectConnection);
  std::uint8_t key[16] = {0, 0, 0x30, 0x00, 0, 0, 0x01};
  g_nScreenResolutionNum = 4;
  g_stScreenResolution[0] = {1024, 768};
  g_stScreenResolution[1] = {1280, 1024};
  g_stScreenResolution[2] = {1920, 1080};
  g_stScreenResolution[3] = {1600, 1200};
  struct Step {
    const char* what;
    int width, height;  // the main screen when the key comes
    std::pair<int, int> expected;
  };
  // Whatever keys came before: a screen the table lacks, seen by one key.
  g_nMainScreenX = 4321;
  g_nMainScreenY = 1234;
  EXPECT_EQ(ScreenRemoteControlProcess(key), 0);
  const Step steps[] = {
      // Either looked up or the size the key before asked for: index 3.
      {"a screen the table holds", 1600, 1200, {1024, 768}},
      {"the key's own change done", 1024, 768, {1280, 1024}},
      {"the key's change not done", 1024, 768, {1920, 1080}},
      {"switched by other means", 1280, 1024, {1920, 1080}},
      {"switched by other means again", 1600, 1200, {1024, 768}},
      {"switched to a size the table lacks", 800, 600, {1280, 1024}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    g_nMainScreenX = step.width;
    g_nMainScreenY = step.height;
    asked.clear();
    EXPECT_EQ(ScreenRemoteControlProcess(key), 0);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{step.expected}));
  }
  QObject::disconnect(c);
  g_nScreenResolutionNum = savedNum;
  std::memcpy(g_stScreenResolution, saved, sizeof saved);
  g_nMainScreenX = savedX;
  g_nMainScreenY = savedY;
}

}  // namespace
