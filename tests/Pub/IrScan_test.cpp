// The IR device state and the scan packet buffer: layout setters and their
// limits, the parameter fan-out to the companion objects (the side gains a
// board hands over at connect), receiver groups, the largest beam angle, the
// scan frame checks and the ring of queued packets.

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Runtime.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

// Milliseconds handed out by fakeClock. Tests move it by hand, so a time limit can be hit exactly
// and not merely approached.
int g_fakeNow = 0;
int fakeClock() { return g_fakeNow; }

// Puts device i's objects back to their state after start-up.
void resetDevice(int i) {
  // The device objects are globals shared by every test in the process. The receiver records,
  // sender positions and tracked points are not cleared here, so a test must write the entries it
  // relies on.
  CBaseInfo& b = g_cBaseInfo[i];
  memset(&b.baseParam, 0, sizeof b.baseParam);
  memset(&b.ledInfo, 0, sizeof b.ledInfo);
  b.setFinished = 0;
  b.totalSndNum = 0;
  b.rcvNum = 0;
  b.totalChgedNum = 0;
  b.badNum = 0;
  b.fullItemNum = 0;
  b.baseRounds = 0;
  CBulkBuffer& buf = g_cBulkBuffer[i];
  buf.status = 0;
  buf.basePending = 1;
  buf.statusTime = 0;
  // ClearBuf also sets frameCount back to 0, so frames counted by one test do not show up in the
  // next.
  buf.ClearBuf();
  memset(&buf.baseParam, 0, sizeof buf.baseParam);
  memset(&g_cLinesInfo[i].baseParam, 0, sizeof(tagBaseParam));
  memset(&g_cCrossInfo[i].baseParam, 0, sizeof(tagBaseParam));
  memset(&g_cPrePoints[i].baseParam, 0, sizeof(tagBaseParam));
}

class IrStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before and after each test, so neither a test's own leftovers nor values set outside
    // this fixture carry over.
    for (int i = 0; i < IR_DEVICE_NUM; ++i) resetDevice(i);
    g_fakeNow = 100000;
    tessaly::setClockForTesting(fakeClock);
  }
  void TearDown() override {
    tessaly::setClockForTesting(nullptr);
    for (int i = 0; i < IR_DEVICE_NUM; ++i) resetDevice(i);
  }
  // Gives an empty string when the log cannot be opened. A search for an expected line then fails
  // as a plain mismatch.
  std::string pubLog() const {
    QFile f(root_.logDir() + "/debug_pub.txt");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }
  TempAppRoot root_{8};
};

// A vector lets one EXPECT_EQ compare all four gains and print them together on failure.
std::vector<int> gainsOf(const tagBaseParam& p) { return {p.sideGain[0], p.sideGain[1], p.sideGain[2], p.sideGain[3]}; }

TEST_F(IrStateTest, ElementsBelongToTheirDeviceFromTheStart) {
  for (int i = 0; i < IR_DEVICE_NUM; ++i) {
    EXPECT_EQ(g_cBaseInfo[i].seqNo, i);
    EXPECT_EQ(g_cBulkBuffer[i].seqNo, i);
    EXPECT_EQ(g_cLinesInfo[i].seqNo, i);
    EXPECT_EQ(g_cCrossInfo[i].seqNo, i);
    EXPECT_EQ(g_cPrePoints[i].seqNo, i);
  }
}

TEST_F(IrStateTest, FanOutReachesOnlyTheOwnDevicesCompanions) {
  // Four different values, so that two swapped sides would be noticed as well as a missing copy.
  g_cBaseInfo[3].SetGain(11, 22, 33, 44);
  for (int i = 0; i < IR_DEVICE_NUM; ++i) {
    // The zeros for the other devices come from resetDevice. Any other value there means the
    // setter wrote into a neighbour's companions.
    const std::vector<int> want = i == 3 ? std::vector<int>{11, 22, 33, 44} : std::vector<int>{0, 0, 0, 0};
    EXPECT_EQ(gainsOf(g_cBulkBuffer[i].baseParam), want) << "device " << i;
    EXPECT_EQ(gainsOf(g_cLinesInfo[i].baseParam), want) << "device " << i;
    EXPECT_EQ(gainsOf(g_cCrossInfo[i].baseParam), want) << "device " << i;
    EXPECT_EQ(gainsOf(g_cPrePoints[i].baseParam), want) << "device " << i;
  }
}

TEST_F(IrStateTest, SideGainsAtConnectGoToDeviceZeroAndTheLastBoardWins) {
  // Two boards connecting one after the other both store into element 0.
  g_cBaseInfo[0].SetGain(10, 20, 30, 40);
  g_cBaseInfo[0].SetGain(200, 150, 100, 255);
  tagBaseParam p{};
  g_cBaseInfo[0].GetBaseParam(p);
  EXPECT_EQ(gainsOf(p), (std::vector<int>{200, 150, 100, 255}));
  EXPECT_EQ(gainsOf(g_cBulkBuffer[0].baseParam), (std::vector<int>{200, 150, 100, 255}));
  EXPECT_EQ(gainsOf(g_cPrePoints[0].baseParam), (std::vector<int>{200, 150, 100, 255}));
  for (int i = 1; i < IR_DEVICE_NUM; ++i) EXPECT_EQ(gainsOf(g_cBulkBuffer[i].baseParam), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(IrStateTest, OtherSettersFanOutTheWholeBlock) {
  CBaseInfo& b = g_cBaseInfo[5];
  b.SetWorkMode(2);
  b.SetMaxNode(6);
  b.SetCrossDist(310);
  b.SetMethod(1);
  // A reference to the companion's own block, not a copy, so the checks read what the four setters
  // above left there.
  const tagBaseParam& seen = g_cCrossInfo[5].baseParam;
  EXPECT_EQ(seen.workMode, 2);
  EXPECT_EQ(seen.maxNode, 6);
  EXPECT_EQ(seen.crossDist, 310);
  EXPECT_EQ(seen.method, 1);
  // memcmp compares padding bytes too. That works because resetDevice zeroes both blocks with
  // memset before the setters run.
  EXPECT_EQ(memcmp(&g_cLinesInfo[5].baseParam, &b.baseParam, sizeof(tagBaseParam)), 0);
}

TEST_F(IrStateTest, LedInfoDerivesCountsAndRefusesWhatTheModelCannotHold) {
  CBaseInfo& b = g_cBaseInfo[1];
  // The four counts describe two sides that each exist twice: 2 * (20 + 15) = 70 receivers and 2 *
  // (60 + 40) = 200 senders.
  EXPECT_EQ(b.SetLEDInfo(tagLEDInfo{20, 15, 60, 40, 1, 1, 0, 0, {}}), 1);
  EXPECT_EQ(b.GetRcvNum(), 70);
  EXPECT_EQ(b.totalSndNum, 200);

  struct Case {
    tagLEDInfo info;
    const char* why;
  };
  // The limits are 90 receivers and 1000 senders. The pair -1 and 5 gives a harmless-looking total
  // of 8, so each count has to be checked by itself. For the last case the true total is 2^32,
  // which wraps to 0 in 32 bits and would pass a check made after the arithmetic.
  const Case refused[] = {
      {{46, 0, 10, 10, 1, 1, 0, 0, {}}, "92 receivers"},
      {{10, 10, 300, 201, 1, 1, 0, 0, {}}, "1002 senders"},
      {{-1, 5, 10, 10, 1, 1, 0, 0, {}}, "negative receiver count"},
      {{5, 5, 10, -20, 1, 1, 0, 0, {}}, "negative sender count"},
      {{0x40000000, 0x40000000, 1, 1, 1, 1, 0, 0, {}}, "counts that overflow"},
  };
  // A refusal must leave the earlier layout whole: both derived counts and the stored tagLEDInfo
  // still hold the values of the accepted call.
  for (const Case& c : refused) {
    EXPECT_EQ(b.SetLEDInfo(c.info), 0) << c.why;
    EXPECT_EQ(b.GetRcvNum(), 70) << c.why;
    EXPECT_EQ(b.totalSndNum, 200) << c.why;
    EXPECT_EQ(b.ledInfo.tbrcvnum, 20) << c.why;
  }
  // The largest layout the model holds is taken.
  EXPECT_EQ(b.SetLEDInfo(tagLEDInfo{30, 15, 300, 200, 1, 1, 0, 0, {}}), 1);
  // 2 * (30 + 15) = 90 and 2 * (300 + 200) = 1000, so both limits are inclusive.
  EXPECT_EQ(b.GetRcvNum(), 90);
  EXPECT_EQ(b.totalSndNum, 1000);
}

TEST_F(IrStateTest, ReceiverRecordsAreStoredOnlyInsideTheLayout) {
  CBaseInfo& b = g_cBaseInfo[2];
  ASSERT_EQ(b.SetLEDInfo(tagLEDInfo{3, 2, 10, 5, 1, 1, 0, 0, {}}), 1);  // 10 receivers
  tagRcvLEDInfo r{};
  r.seq = 4;
  r.submin = 10;
  r.submax = 19;
  r.sndNum = 3;  // replaced by the count of the range
  r.x = 1234;
  b.SetRcvPosInfo(r);
  tagRcvLEDInfo out{};
  ASSERT_EQ(b.GetRcvInfo(4, out), 1);
  // The sender range is inclusive at both ends: 19 - 10 + 1 = 10, whatever the caller put into
  // sndNum.
  EXPECT_EQ(out.sndNum, 10);
  EXPECT_EQ(out.x, 1234);

  // 10 is the first number outside this layout, and 95 lies beyond even the largest layout of 90.
  // SetRcvPosInfo reports nothing, so the effect can only be seen by reading back.
  for (int seq : {10, -1, 95}) {
    r.seq = seq;
    r.x = 999;
    b.SetRcvPosInfo(r);
  }
  out = tagRcvLEDInfo{};
  // A marker value: a refused GetRcvInfo must leave the caller's record as it was.
  out.x = -7;
  EXPECT_EQ(b.GetRcvInfo(10, out), 0);
  EXPECT_EQ(b.GetRcvInfo(-1, out), 0);
  EXPECT_EQ(out.x, -7);
  ASSERT_EQ(b.GetRcvInfo(9, out), 1);
  // Receiver 9 is the last valid one and would hold 999 if a bad number were clamped to it. Its x
  // is not compared with 0, because resetDevice does not clear the receiver records.
  EXPECT_NE(out.x, 999);
}

TEST_F(IrStateTest, SenderPositionsAreBoundedByTheLayoutAndTheTable) {
  CBaseInfo& b = g_cBaseInfo[2];
  ASSERT_EQ(b.SetLEDInfo(tagLEDInfo{3, 2, 10, 5, 1, 1, 0, 0, {}}), 1);  // 30 senders
  b.SetSndPosition(29, tagPoint{7, 8});
  b.SetSndPosition(1000, tagPoint{1, 1});  // beyond the table: ignored
  b.SetSndPosition(-1, tagPoint{1, 1});
  tagPoint p{-1, -1};
  // Index 30 fits the table but not the layout of 30 senders, and the getter goes by the layout.
  EXPECT_EQ(b.GetSndPos(30, p), 0);
  EXPECT_EQ(p.x, -1);
  ASSERT_EQ(b.GetSndPos(29, p), 1);
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(p.y, 8);
}

TEST_F(IrStateTest, ReceiverGroupsFollowTheSidesAndMirrors) {
  CBaseInfo& b = g_cBaseInfo[0];
  ASSERT_EQ(b.SetLEDInfo(tagLEDInfo{5, 3, 10, 5, 1, 1, 0, 0, {}}), 1);
  // 2 * (5 + 3) = 16 receivers. Marking each with -1 exposes one that SetRcvGroup skips.
  for (int i = 0; i < 16; ++i) b.rcvInfo[i].ledgrp = -1;
  b.SetRcvGroup();
  // The receivers run round the frame as 0-4, 5-7, 8-12 and 13-15, so the mirrors count backwards.
  // The long sides use groups 0-3 and the short ones 4-7. Opposite receivers are two groups apart
  // within their four: receiver 1 has group 2, and its mirror 11 has (2 + 2) % 4 = 0.
  const std::vector<std::pair<int, int>> expected = {
      {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 1},       // first side
      {12, 3}, {11, 0}, {10, 1}, {9, 2}, {8, 3},    // its mirror
      {5, 5}, {6, 6}, {7, 7},                       // second side
      {15, 7}, {14, 4}, {13, 5},                    // its mirror
  };
  for (const auto& [receiver, group] : expected) EXPECT_EQ(b.rcvInfo[receiver].ledgrp, group) << "receiver " << receiver;
}

TEST_F(IrStateTest, LargestBeamAngle) {
  CBaseInfo& b = g_cBaseInfo[4];
  ASSERT_EQ(b.SetLEDInfo(tagLEDInfo{1, 0, 1, 0, 2.0f, 1.0f, 0, 0, {}}), 1);  // 2 receivers, 2 senders, x scaled by 2
  b.SetSndPosition(0, tagPoint{100, 0});
  b.SetSndPosition(1, tagPoint{600, 1000});
  tagRcvLEDInfo r{};
  r.seq = 0;
  r.side = 1;  // top: the leg is the x distance
  r.x = 100;
  r.y = 0;
  r.submin = 0;  // same place as sender 0: a beam of length 0 gives no angle
  r.submax = 1;  // dx -1000, dy -1000 after scaling: 45 degrees
  b.SetRcvPosInfo(r);
  r.seq = 1;
  r.side = 3;
  // dx is (0 - 600) * 2 = -1200 and dy is 1000 - 1000 = 0, so the leg is as long as the beam
  // itself.
  r.x = 0;
  r.y = 1000;
  r.submin = 1;  // dx -1200, dy 0: 90 degrees
  r.submax = 1;
  b.SetRcvPosInfo(r);

  int rcv = -5, snd = -5;
  double angle = -5;
  b.GetTheMaxAngle(rcv, snd, angle);  // not set up yet: outputs untouched
  EXPECT_EQ(rcv, -5);
  EXPECT_EQ(snd, -5);
  EXPECT_EQ(angle, -5);

  b.setFinished = 1;
  b.GetTheMaxAngle(rcv, snd, angle);
  // Receiver 1 wins with 90 degrees over the 45 degrees of receiver 0.
  EXPECT_EQ(rcv, 1);
  EXPECT_EQ(snd, 1);
  EXPECT_NEAR(angle, 90.0, 1e-4);

  // Only receiver 0: the 45 degree beam.
  b.rcvNum = 1;
  // Receiver 1's record is still in the table, but the search stops at rcvNum. The outputs still
  // hold 90 from the last call, so getting 45 also shows that the search does not start from the
  // caller's value.
  b.GetTheMaxAngle(rcv, snd, angle);
  EXPECT_EQ(rcv, 0);
  EXPECT_EQ(snd, 1);
  EXPECT_NEAR(angle, 45.0, 1e-4);

  // A frame without height has no scale: nothing is measured.
  b.ledInfo.maxY = 0;
  rcv = snd = -9;
  angle = -9;
  b.GetTheMaxAngle(rcv, snd, angle);
  EXPECT_EQ(rcv, -9);
  EXPECT_EQ(angle, -9);
}

TEST_F(IrStateTest, PacketsPerFrameByWorkMode) {
  struct Case {
    int workMode, dataSeq, senders, items, packets, itemsAfter;
  };
  // The packet count is the data bytes divided by 64, rounded up, plus a start and an end packet.
  // For 200 senders with four slots, 800 bytes need 13 packets, which makes 15. The first three
  // cases derive the item count from the senders, while the last two keep the one already set.
  const Case cases[] = {
      {2, 3, 200, 0, 15, 800},    // one byte per item, four slots per sender
      {3, 3, 200, 0, 27, 1600},   // two halves of four slots per sender
      {1, 2, 100, 0, 15, 800},    // work mode 1 with the two-half layout
      {1, 3, 100, 40, 4, 40},     // two bytes per item: 80 + 128 bytes
      {0, 0, 0, 0, 2, 0},         // no items: start and end packet only
  };
  CBaseInfo& b = g_cBaseInfo[6];
  for (const Case& c : cases) {
    b.baseParam.workMode = c.workMode;
    b.baseParam.dataSeq = c.dataSeq;
    b.totalSndNum = c.senders;
    b.fullItemNum = c.items;
    EXPECT_EQ(b.GetFullPackNum(), c.packets) << "mode " << c.workMode;
    // Must follow the call above, because GetFullPackNum itself writes fullItemNum.
    EXPECT_EQ(b.fullItemNum, c.itemsAfter) << "mode " << c.workMode;
  }
}

TEST_F(IrStateTest, RefreshBaseRestartsTheDriverBaselineAndFansOut) {
  CBaseInfo& b = g_cBaseInfo[2];
  b.baseParam.getBaseOK = 1;
  b.baseRounds = 4;
  b.badNum = 3;
  b.RefreshBase();
  EXPECT_EQ(b.baseParam.getBaseOK, 0);
  EXPECT_EQ(b.baseRounds, 0);
  EXPECT_EQ(b.badNum, 0);
  EXPECT_EQ(g_cBulkBuffer[2].baseParam.getBaseOK, 0);
  // GBK text of the log line ("entering the driver's own baseline acquisition").
  EXPECT_NE(pubLog().find("[RefreshBase()]  \xbd\xf8\xc8\xeb\xc7\xfd\xb6\xaf"), std::string::npos);
}

TEST_F(IrStateTest, TrackedPointsStartFreeAndAccessorsCheckTheId) {
  CPrePoints& p = g_cPrePoints[7];
  tagPointInfo info{};
  // resetDevice leaves these records alone, so state 2 dates from start-up. A test that changes
  // device 7's points would disturb this one.
  for (int i = 0; i < IR_MAX_TRACKED_POINTS; ++i) {
    ASSERT_EQ(p.GetActPointInfo(i, info), 1);
    EXPECT_EQ(info.state, 2);
  }
  info.state = 42;
  EXPECT_EQ(p.GetActPointInfo(30, info), 0);
  EXPECT_EQ(p.GetActPointInfo(-1, info), 0);
  EXPECT_EQ(info.state, 42);
  p.m_stNextPos[29] = tagPoint{5, 6};
  tagPoint next{-1, -1};
  // GetNextPoint returns no result here, so an untouched output is the only sign that the id was
  // refused.
  p.GetNextPoint(30, next);
  EXPECT_EQ(next.x, -1);
  p.GetNextPoint(29, next);
  EXPECT_EQ(next.x, 5);
  EXPECT_EQ(next.y, 6);
}

// ---- scan packet buffer ----

class BulkBufferTest : public IrStateTest {
 protected:
  // Device 1 with 40 two-byte items: 4 packets per frame.
  void SetUp() override {
    // Has to come first: it zeroes the parameters and the item count that are set below.
    IrStateTest::SetUp();
    g_cBaseInfo[1].baseParam.workMode = 1;
    g_cBaseInfo[1].baseParam.dataSeq = 3;
    g_cBaseInfo[1].fullItemNum = 40;
    // 40 items of two bytes are 80 bytes, so two middle packets plus start and end. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_EQ(g_cBaseInfo[1].GetFullPackNum(), 4);
  }
  // Fills each packet with its own number plus 0x40, so a packet that is lost or out of order can
  // be recognised. The markers then replace the first six bytes of the first and the last packet.
  static std::vector<unsigned char> frame(int packets, const unsigned char start[6], const unsigned char end[6]) {
    std::vector<unsigned char> data(static_cast<std::size_t>(packets) * 64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i / 64 + 0x40);
    memcpy(data.data(), start, 6);
    memcpy(data.data() + data.size() - 64, end, 6);
    return data;
  }
  // Empties the ring as it goes, so a test that needs packets afterwards has to queue them again.
  std::vector<int> takeKinds(CBulkBuffer& buf) {
    std::vector<int> kinds;
    tagBulkPack pack{};
    while (buf.GetFromBuf(pack)) kinds.push_back(pack.kind);
    return kinds;
  }
  // Within each pair, the start and end markers differ in a single byte, 0x03 against 0x04: the
  // fourth byte for full data, the sixth for a baseline.
  const unsigned char kFullStart[6] = {0x01, 0x06, 0x01, 0x03, 0x00, 0x00};
  const unsigned char kFullEnd[6] = {0x01, 0x06, 0x01, 0x04, 0x00, 0x00};
  const unsigned char kBaseStart[6] = {0x05, 0x06, 0x01, 0x00, 0x01, 0x03};
  const unsigned char kBaseEnd[6] = {0x05, 0x06, 0x01, 0x00, 0x01, 0x04};
};

TEST_F(BulkBufferTest, AFullDataFrameIsQueuedPacketByPacket) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  auto data = frame(4, kFullStart, kFullEnd);
  buf.PutOneBulkData(1, static_cast<int>(data.size()), data.data());
  EXPECT_EQ(buf.GetBufRemain(), 4);
  // The frame is counted when its last packet is queued, not when a reader takes it out.
  EXPECT_EQ(buf.frameCount, 1);
  tagBulkPack pack{};
  ASSERT_EQ(buf.TouchNextPack(pack), 1);
  EXPECT_EQ(buf.GetBufRemain(), 4);
  std::vector<int> kinds;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(buf.GetFromBuf(pack), 1);
    kinds.push_back(pack.kind);
    EXPECT_EQ(memcmp(pack.data, data.data() + i * 64, 64), 0) << "packet " << i;
  }
  EXPECT_EQ(kinds, (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(buf.GetFromBuf(pack), 0);
}

TEST_F(BulkBufferTest, BadFramesAreDroppedWholeWithTheirLogLines) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  auto data = frame(4, kFullStart, kFullEnd);
  buf.PutOneBulkData(1, 3 * 64, data.data());  // one packet short
  auto baseline = frame(4, kBaseStart, kBaseEnd);
  buf.PutOneBulkData(1, 256, baseline.data());  // baseline markers while in full data
  // The start marker is right and only the end is wrong, so the end must be checked before any
  // packet is queued.
  auto badEnd = frame(4, kFullStart, kBaseEnd);
  buf.PutOneBulkData(1, 256, badEnd.data());
  buf.PutOneBulkData(8, 256, data.data());  // no such device: silent
  EXPECT_EQ(buf.GetBufRemain(), 0);
  const std::string log = pubLog();
  EXPECT_NE(log.find("Wrong Bulk Len(192, 256), Abandon!!!!!!!!!"), std::string::npos);
  EXPECT_NE(log.find("Wrong Bulk StartPack(05 06 01 00 01 03), Abandon!!!!!!!!!"), std::string::npos);
  EXPECT_NE(log.find("Wrong Bulk EndPack, Abandon!!!!!!!!!"), std::string::npos);

  // Incremental status takes nothing, silently.
  buf.status = 2;
  buf.PutOneBulkData(1, 256, data.data());
  EXPECT_EQ(buf.GetBufRemain(), 0);
}

TEST_F(BulkBufferTest, AFrameWithoutItemsIsTheStartAndTheEndPacket) {
  g_cBaseInfo[1].fullItemNum = 0;
  CBulkBuffer& buf = g_cBulkBuffer[1];
  auto data = frame(2, kFullStart, kFullEnd);
  buf.PutOneBulkData(1, 128, data.data());
  EXPECT_EQ(takeKinds(buf), (std::vector<int>{1, 3}));
}

TEST_F(BulkBufferTest, KindsMustBelongToTheStatus) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  struct Case {
    int status, kind, accepted;
  };
  // Kinds come in threes by status. The refused pairs sit right at the borders: 4 under status 0,
  // 3 under status 1 and 6 under status 2, with 0 and 10 just outside the whole range.
  const Case cases[] = {{0, 1, 1}, {0, 3, 1}, {0, 4, 0}, {1, 5, 1}, {1, 3, 0}, {2, 9, 1}, {2, 6, 0}, {0, 0, 0}, {0, 10, 0}};
  for (const Case& c : cases) {
    buf.ClearBuf();
    buf.status = c.status;
    tagBulkPack pack{};
    pack.kind = c.kind;
    EXPECT_EQ(buf.PutToBuf(pack), c.accepted) << "status " << c.status << " kind " << c.kind;
    EXPECT_EQ(buf.GetBufRemain(), c.accepted);
  }
}

TEST_F(BulkBufferTest, RingWrapsAndRefusesToOverrunQueuedPackets) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  tagBulkPack pack{};
  pack.kind = BULK_FULL_MIDDLE;
  // Move the indexes near the end of the array first, so the ring wraps.
  for (int i = 0; i < 2990; ++i) ASSERT_EQ(buf.PutToBuf(pack), 1);
  for (int i = 0; i < 2990; ++i) ASSERT_EQ(buf.GetFromBuf(pack), 1);
  EXPECT_EQ(buf.GetBufRemain(), 0);

  // The array has 3000 slots and one always stays free, because equal head and end indexes mean an
  // empty ring.
  for (int i = 0; i < 2999; ++i) {
    pack.kind = BULK_FULL_MIDDLE;
    // Each packet carries its number, low byte first, so that order and loss can be checked across
    // the wrap: 2998 is stored as 0xB6, 0x0B.
    pack.data[0] = static_cast<unsigned char>(i);
    pack.data[1] = static_cast<unsigned char>(i >> 8);
    ASSERT_EQ(buf.PutToBuf(pack), 1) << i;
  }
  EXPECT_EQ(buf.GetBufRemain(), 2999);
  int head = -1, end = -1;
  buf.GetHeadEndPos(head, end);
  EXPECT_EQ(head, 2990);
  // (2990 + 2999) % 3000 = 2989, one slot behind the head, so the ring is full.
  EXPECT_EQ(end, 2989);
  // One more would make the ring read as empty and lose every packet: refused.
  EXPECT_EQ(buf.PutToBuf(pack), 0);
  EXPECT_EQ(buf.GetBufRemain(), 2999);
  for (int i = 0; i < 2999; ++i) {
    ASSERT_EQ(buf.GetFromBuf(pack), 1);
    ASSERT_EQ(pack.data[0] | (pack.data[1] << 8), i);
  }
  EXPECT_EQ(buf.GetFromBuf(pack), 0);
}

TEST_F(BulkBufferTest, AFrameThatDoesNotFitIsDroppedWhole) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  tagBulkPack pack{};
  pack.kind = BULK_FULL_MIDDLE;
  for (int i = 0; i < 2996; ++i) ASSERT_EQ(buf.PutToBuf(pack), 1);
  auto data = frame(4, kFullStart, kFullEnd);
  buf.PutOneBulkData(1, 256, data.data());  // 4 packets, room for 3
  EXPECT_EQ(buf.GetBufRemain(), 2996);
  // The queued middle packets do not count as frames, and the last packet of the dropped frame
  // never got in.
  EXPECT_EQ(buf.frameCount, 0);
  ASSERT_EQ(buf.GetFromBuf(pack), 1);
  buf.PutOneBulkData(1, 256, data.data());  // now it fits exactly
  EXPECT_EQ(buf.GetBufRemain(), 2999);
  EXPECT_EQ(buf.frameCount, 1);
}

TEST_F(BulkBufferTest, FrameCountStopsAt2000) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  tagBulkPack last{};
  last.kind = BULK_FULL_LAST;
  tagBulkPack taken{};
  for (int i = 0; i < 2100; ++i) {
    ASSERT_EQ(buf.PutToBuf(last), 1);
    // Taking each packet at once keeps the ring empty, so only the frame counter can reach a
    // limit.
    ASSERT_EQ(buf.GetFromBuf(taken), 1);
  }
  EXPECT_EQ(buf.frameCount, 2000);
  // Reading the speed hands out the count and sets it back to 0, so two readings in a row do not
  // give the same value.
  EXPECT_EQ(buf.GetScanSpeed(), 2000);
  EXPECT_EQ(buf.frameCount, 0);
  buf.PutToBuf(last);
  EXPECT_EQ(buf.frameCount, 1);
  buf.ClearBuf();
  EXPECT_EQ(buf.frameCount, 0);
}

TEST_F(BulkBufferTest, StatusWithADriverSideBaseline) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  tagBulkPack pack{};
  pack.kind = BULK_FULL_FIRST;
  buf.PutToBuf(pack);

  // No baseline accepted yet: every frame is taken as a baseline frame.
  EXPECT_EQ(buf.SetStatus(1), 1);
  // The packet queued above is gone: entering a baseline status clears the ring.
  EXPECT_EQ(buf.GetBufRemain(), 0);
  // The status asked for was 1. The buffer settles on 3 when the driver makes the baseline itself,
  // and on 4 when the hardware does.
  EXPECT_EQ(buf.GetStatus(), 3);
  // GBK text of "entering baseline mode, clearing the buffer".
  EXPECT_NE(pubLog().find("[SetStatus()]\xbd\xf8\xc8\xeb\xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xa3\xac\xc7\xe5\xb3\xfd"
                          "\xbb\xba\xb3\xe5\xc7\xf8\xa3\xa1\xa3\xa1\xa3\xa1" "baseFromHardware=0, getBaseOK=0"),
            std::string::npos);

  // A baseline was accepted: back to full data, and the device's baseline
  // starts over.
  g_cBaseInfo[1].baseParam.getBaseOK = 1;
  // Assigning a field directly bypasses the setters, so the buffer's own copy of the block has to
  // be brought up to date by hand.
  g_cBaseInfo[1].FanOutBaseParam();
  buf.SetStatus(1);
  EXPECT_EQ(buf.GetStatus(), 0);
  EXPECT_EQ(g_cBaseInfo[1].baseParam.getBaseOK, 0);
  EXPECT_EQ(buf.baseParam.getBaseOK, 0);
}

TEST_F(BulkBufferTest, HardwareBaselineIsRequestedAgainAfter6000ms) {
  CBulkBuffer& buf = g_cBulkBuffer[1];
  g_cBaseInfo[1].baseParam.baseFromHardware = 1;
  g_cBaseInfo[1].FanOutBaseParam();
  buf.SetStatus(1);
  EXPECT_EQ(buf.GetStatus(), 4);

  auto data = frame(4, kBaseStart, kBaseEnd);
  buf.PutOneBulkData(1, 256, data.data());
  EXPECT_EQ(takeKinds(buf), (std::vector<int>{4, 5, 5, 6}));
  // takeKinds emptied the ring, so another frame is queued for the timeout below to clear.
  buf.PutOneBulkData(1, 256, data.data());

  g_fakeNow += 6000;  // exactly 6000 ms: nothing happens
  EXPECT_EQ(buf.GetStatus(), 4);
  EXPECT_EQ(buf.GetBufRemain(), 4);

  g_fakeNow += 1;  // 6001 ms: the ring is cleared and the window restarts
  // GetStatus does more than read: it is the call that notices the elapsed time and clears the
  // ring.
  EXPECT_EQ(buf.GetStatus(), 4);
  EXPECT_EQ(buf.GetBufRemain(), 0);
  EXPECT_EQ(buf.statusTime, g_fakeNow);
  // The window now starts at 106001, so 112001 is again exactly 6000 ms later and the new frame
  // stays queued.
  g_fakeNow += 6000;
  buf.PutOneBulkData(1, 256, data.data());
  EXPECT_EQ(buf.GetStatus(), 4);
  EXPECT_EQ(buf.GetBufRemain(), 4);
}

}  // namespace
