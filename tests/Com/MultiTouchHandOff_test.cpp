// The multi-touch hand-off: contacts of a registered board through the real
// TUIO server to a TUIO receiver on loopback, or to the pipeline.

#include "Com/Family/MultiTouch/MultiTouchHandOff.h"

#include <gtest/gtest.h>

#include <vector>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Base/DeviceGlobals.h"
#include "Base/SettingsGlobals.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "qtuio/OscTestReceiver.h"
#include "qtuio/QTuioServer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using pipetest::boardRecord;
using pipetest::connectFromScanThread;

constexpr int kCom = 601;
// Nothing may reach the receiver within this window where nothing is sent
// at all (a late datagram only makes such a check pass).
constexpr int kQuietMs = 150;

struct Slot {
  int index;
  int state;
  int id;
  int x;
  int y;
};

Bytes irReport(const std::vector<Slot>& slotList) {
  Bytes r(64, 0);
  r[0] = 0x01;
  for (const Slot& s : slotList) {
    std::uint8_t* p = &r[1 + 6 * s.index];
    p[0] = s.state;
    p[1] = s.id;
    p[2] = s.x & 0xFF;
    p[3] = s.x >> 8;
    p[4] = s.y & 0xFF;
    p[5] = s.y >> 8;
  }
  return r;
}

Bytes stdReport(const std::vector<Slot>& slotList, int total) {
  Bytes r(64, 0);
  r[0] = 0x01;
  for (const Slot& s : slotList) {
    std::uint8_t* p = &r[1 + 10 * s.index];
    p[0] = s.state;
    p[1] = s.id;
    p[2] = s.x & 0xFF;
    p[3] = s.x >> 8;
    p[4] = s.y & 0xFF;
    p[5] = s.y >> 8;
  }
  r[63] = static_cast<std::uint8_t>(total);
  return r;
}

// A calibration that is not the identity: the board's active area covers the
// middle half of the calibrated area on both axes.
void halfCalibration(tagPoint (&pts)[CALIBRATE_POINT_NUM]) {
  const tagPoint nine[9] = {{32768, 32768}, {17408, 17408}, {32768, 17408}, {48128, 17408}, {48128, 32768},
                            {48128, 48128}, {32768, 48128}, {17408, 48128}, {17408, 32768}};
  memset(pts, 0, sizeof pts);
  for (int i = 0; i < 9; ++i) pts[i] = nine[i];
}

class MultiTouchHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTuio_ = g_stTUIOParam;
    MultiTouch_ResetDecoderState(kCom);
    ASSERT_EQ(connectFromScanThread(boardRecord(kCom, BOARD_IR_MULTI)), 0);
    seq_ = g_cPool.GetSeq(kCom);
    ASSERT_GE(seq_, 0);
    tagPoint pts[CALIBRATE_POINT_NUM];
    halfCalibration(pts);
    ASSERT_EQ(g_cPool.SetCalInfo(seq_, CALIBRATE_POINT_NUM, pts), 0);
    ASSERT_TRUE(rx_.isBound());
    g_stTUIOParam.enabletuio = 1;
    g_com_clsTuioServer.startServer("127.0.0.1", rx_.port());
    OscDatagram d;
    ASSERT_TRUE(rx_.receive(d));  // the new target's empty bundles
    ASSERT_TRUE(rx_.receive(d));
  }
  void TearDown() override {
    g_com_clsTuioServer.stopServer();
    g_stTUIOParam = savedTuio_;
    Pub_BoardDisconnected(kCom);
  }
  int ir(const Bytes& r) { return IRMULTHID_PressXYPos(kCom, seq_, const_cast<std::uint8_t*>(r.data()), 8); }
  int mod(const Bytes& r) { return IRStdModuleHID_PressXYPos(kCom, seq_, const_cast<std::uint8_t*>(r.data())); }
  // The next cursor frame. A frame that starts a new second is followed by
  // an object bundle, which is passed over.
  OscDatagram next() {
    OscDatagram d;
    do {
      if (!rx_.receive(d, tessaly::test::kWaitMs)) {
        ADD_FAILURE() << "no TUIO frame";
        return OscDatagram();
      }
    } while (d.profile() != kCursorProfile);
    return d;
  }
  static constexpr const char* kCursorProfile = "/tuio/2Dcur";
  // The calibrated position of a raw point, as TUIO carries it.
  std::pair<float, float> expected(int x, int y) const {
    tagPoint out{0, 0};
    Pub_PureMap(kCom, tagPoint{x, y}, out);
    return {out.x / 65535.0f, out.y / 65535.0f};
  }

  tessaly::test::TempAppRoot root_{8};
  pipetest::PipelineSettings settings_;
  OscTestReceiver rx_;
  tagTUIOParam savedTuio_{};
  int seq_ = -1;
};

TEST_F(MultiTouchHandOffTest, EveryFrameHoldsExactlyTheTouchingContacts) {
  EXPECT_EQ(MultiTouch_HandOffTarget(seq_), HandOffTarget::Tuio);
  // A and B down.
  EXPECT_EQ(ir(irReport({{0, 7, 0, 20000, 30000}, {1, 7, 1, 40000, 50000}})), 1);
  OscDatagram d = next();
  const std::vector<int32_t> both = d.alive();
  ASSERT_EQ(both.size(), 2u);
  auto sets = d.all("set");
  ASSERT_EQ(sets.size(), 2u);
  const auto a = expected(20000, 30000);
  EXPECT_NE(a.first, 20000 / 65535.0f) << "the calibration is applied";
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), a.first);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(3), a.second);
  const int fseq0 = d.fseq();

  // A lifted while B stays: B keeps its cursor and session id, A's ends; no
  // phantom cursor at (0, 0).
  EXPECT_EQ(ir(irReport({{0, 4, 0, 20000, 30000}, {1, 7, 1, 40000, 50000}})), 1);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{both[1]}));
  EXPECT_TRUE(d.all("set").empty());
  EXPECT_GT(d.fseq(), fseq0);

  // Ids 1 and 3 (pens 2 and 4): B stays, a new cursor for pen 4.
  EXPECT_EQ(ir(irReport({{0, 7, 1, 40000, 50000}, {2, 7, 3, 30000, 30000}})), 1);
  d = next();
  ASSERT_EQ(d.alive().size(), 2u);
  EXPECT_EQ(d.alive()[0], both[1]);
  EXPECT_GT(d.alive()[1], both[1]);

  // Everything lifted: every cursor ends.
  EXPECT_EQ(ir(irReport({{0, 4, 1, 40000, 50000}, {2, 4, 3, 30000, 30000}})), 3);
  d = next();
  EXPECT_TRUE(d.alive().empty());
}

TEST_F(MultiTouchHandOffTest, StandardModuleFrameIsOneTuioFrame) {
  std::vector<Slot> first, second;
  for (int i = 0; i < 6; ++i) first.push_back({i, 7, i, 1000 * (i + 1), 2000});
  for (int i = 0; i < 4; ++i) second.push_back({i, 7, 6 + i, 1000 * (i + 7), 2000});
  second.push_back({4, 7, 11, 5000, 5000});  // beyond the frame's ten: not examined
  EXPECT_EQ(mod(stdReport(first, 10)), 1);
  EXPECT_EQ(mod(stdReport(second, 0)), 1);
  // The first cursor frame holds all ten: half a frame sent nothing.
  OscDatagram d = next();
  EXPECT_EQ(d.alive().size(), 10u) << "half a frame went out";
  // Id 12 touching in a frame of its own: counted, not a cursor.
  EXPECT_EQ(mod(stdReport({{0, 7, 11, 1, 1}, {1, 7, 0, 1000, 2000}}, 2)), 1);
  d = next();
  EXPECT_EQ(d.alive().size(), 1u);
}

TEST_F(MultiTouchHandOffTest, CalibrationTestAndStoppedServerTakeThePipeline) {
  struct Case {
    const char* name;
    int status;
    int enable;
    bool started;
  };
  const std::vector<Case> cases = {
      {"calibrating", 1, 1, true},
      {"testing", 2, 1, true},
      {"TUIO off", 0, 0, true},
      {"enabled, server stopped", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].comStatus, c.status, __ATOMIC_RELEASE);
    g_stTUIOParam.enabletuio = c.enable;
    if (!c.started) g_com_clsTuioServer.stopServer();
    EXPECT_EQ(MultiTouch_HandOffTarget(seq_), HandOffTarget::Pipeline);
    EXPECT_EQ(ir(irReport({{0, 7, 0, 20000, 30000}})), 1);
    std::vector<OscDatagram> got = rx_.receiveAll(kQuietMs);
    for (const OscDatagram& d : got) EXPECT_TRUE(d.isEmptyBundle("/tuio/2Dcur") || d.isEmptyBundle("/tuio/2Dobj"));
  }
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].comStatus, 0, __ATOMIC_RELEASE);
  EXPECT_EQ(MultiTouch_HandOffTarget(-1), HandOffTarget::Pipeline);
  EXPECT_EQ(MultiTouch_HandOffTarget(8), HandOffTarget::Pipeline);
}

// A board whose contacts leave TUIO for the pointer (calibration, test page,
// TUIO switched off) ends its cursors at once: the first report after the
// switch sends a frame whose alive set no longer holds them.
TEST_F(MultiTouchHandOffTest, SwitchingToThePipelineEndsTheBoardsCursors) {
  struct Case {
    const char* name;
    int status;
    int enable;
  };
  const std::vector<Case> cases = {{"calibrating", 1, 1}, {"testing", 2, 1}, {"TUIO off", 0, 0}};
  const Bytes touchA = irReport({{0, 7, 0, 20000, 30000}});
  auto backOnTuio = [&] {
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].comStatus, 0, __ATOMIC_RELEASE);
    g_stTUIOParam.enabletuio = 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backOnTuio();
    EXPECT_EQ(ir(touchA), 1);
    OscDatagram d = next();
    ASSERT_EQ(d.alive().size(), 1u);
    const int32_t cursor = d.alive()[0];

    __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].comStatus, c.status, __ATOMIC_RELEASE);
    g_stTUIOParam.enabletuio = c.enable;
    EXPECT_EQ(ir(touchA), 1);
    d = next();
    EXPECT_TRUE(d.alive().empty()) << "cursor " << cursor << " outlived the switch";
    EXPECT_TRUE(d.all("set").empty());
    // Further reports go to the pointer: nothing more for TUIO. A datagram
    // may reach the receiver late on a busy machine, so the proof is a
    // marker: back on TUIO, a two-finger touch is the next cursor frame.
    EXPECT_EQ(ir(touchA), 1);
    EXPECT_EQ(ir(irReport({{0, 4, 0, 20000, 30000}})), 3);
    backOnTuio();
    EXPECT_EQ(ir(irReport({{0, 7, 0, 20000, 30000}, {1, 7, 1, 40000, 50000}})), 1);
    d = next();
    EXPECT_EQ(d.alive().size(), 2u) << "a report meant for the pointer reached TUIO";
    ir(irReport({{0, 4, 0, 20000, 30000}, {1, 4, 1, 40000, 50000}}));
    EXPECT_TRUE(next().alive().empty());
  }
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq_].comStatus, 0, __ATOMIC_RELEASE);
}

TEST(MultiTouchTuioRecords, PackedFromRecordZero) {
  tessaly::test::TempAppRoot root(8);
  // An unregistered board has no calibration: positions stay (0, 0).
  const DecodedPoint touching[2] = {{700, 2, PEN_CONTACT, 100, 100, 0, 0, 0, 0},
                                    {700, 4, PEN_CONTACT, 200, 200, 0, 0, 0, 0}};
  tagTouchPoint records[MT_MAX_FRAME_CONTACTS];
  for (tagTouchPoint& r : records) r = tagTouchPoint{99, 99, 0, 0, 9.f, 9.f};
  ASSERT_EQ(MultiTouch_TuioRecords(700, touching, 2, records), 2);
  EXPECT_EQ(records[0].nID, 2);
  EXPECT_EQ(records[0].nState, 1);
  EXPECT_EQ(records[1].nID, 4);
  EXPECT_EQ(records[1].fX, 0.f);
  EXPECT_EQ(records[2].nID, 99) << "nothing written past n";
  EXPECT_EQ(MultiTouch_TuioRecords(700, touching, -1, records), 0);
  EXPECT_EQ(MultiTouch_TuioRecords(700, nullptr, 2, records), 0);
}

}  // namespace
