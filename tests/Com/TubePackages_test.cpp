// The tube description packages against the tube-flash firmware: every
// package decoded by the firmware's own reading of the layouts and held
// against the design, group counts at their edges, the readers into a
// device's IR state (and the same layout given straight from the design),
// and the failures: silence, the old protocol, foreign reports, receiver
// numbers outside the frame, an unregistered port.

#include "Com/Hid/TubePackages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Com/Hid/TubePositions.h"
#include "FlashTestSupport.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/PcbDesign.h"
#include "sim/TubeFlashSim.h"
#include "support/ConnectLimit.h"

namespace {

using flashtest::Bytes;
using tessaly::sim::TubeFlashFirmware;

// Firmware on the far side of the rig's board. Reports starting 02 04 are answered here with their
// own first three bytes and never reach the firmware; everything else goes to it, and it adds its
// own replies. The length is checked first, so a report shorter than three bytes is passed on
// unread.
class TubeBoard : public flashtest::SyncBoard {
 public:
  void onOutput(const Bytes& report, std::vector<Bytes>& replies) override {
    if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04) {
      replies.push_back(Bytes{0x02, 0x04, report[2]});
      return;
    }
    firmware.handle(report.data(), report.size(), replies);
  }
  TubeFlashFirmware firmware;
};

// A wired HID board for the connection pool. The comNo is the key the tests later use to find the
// board's slot and to remove it; fields not set here stay zero.
tagConnectInfo hidBoard(int comNo) {
  tagConnectInfo info{};
  info.comNo = comNo;
  info.boardType = 13;
  info.connectType = WIRE_HID;
  std::strcpy(info.sDeviceName, "0");
  return info;
}

// The design of the end-to-end frame: 1300 x 980 mm inside offsets of 20,
// 28 PCBs of 2 receivers and 16 senders, work mode 2.
tagPCBDesign& frameDesign(int pcbFlag = 0, int algMethod = 1) {
  // 19 MB, never on a stack; built on zeroed memory as the global is, so the
  // fields its construction leaves alone read 0.
  static CPCBDesign* fresh = new (std::calloc(1, sizeof(CPCBDesign))) CPCBDesign;
  // Emptied first, so that a second call within a test does not add to what an earlier one left.
  g_cCommonPCB.count = 0;
  g_cCommonPCB.InitAddOneParm("C16x2", 10, 2, 16);
  // Each call starts from the untouched copy, so changes a test made to the global design are gone
  // the next time a frame is asked for.
  tagPCBDesign d = fresh->cur;
  d.maxX = 1340;
  d.maxY = 1020;
  d.offX = d.offY = 20;
  std::strcpy(d.comName, "C16x2");
  d.pcbFlag = pcbFlag;
  d.algMethod = algMethod;
  d.spanL = d.spanR = 2;
  d.algMode = 0;
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. The reference handed
  // back is the global design itself: what a test changes through it is changed in
  // g_cPcbDesign.cur, and a later call overwrites it.
  EXPECT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  return g_cPcbDesign.cur;
}

class TubePackagesTest : public flashtest::FlashRig {
 protected:
  void SetUp() override { start(std::make_shared<TubeBoard>()); }
  TubeFlashFirmware& fw() { return static_cast<TubeBoard&>(*board_).firmware; }
};

TEST_F(TubePackagesTest, EveryPackageOfTheFrameMatchesTheDesign) {
  tagPCBDesign& d = frameDesign();
  // Start corner 0 is what makes the side bases further down hold: bottom from 0, then right, top
  // and left.
  d.optFlag = 0;
  ASSERT_EQ(HID_SetFlashIRTubConfigInfo(dev_.get(), &d), 0);
  ASSERT_EQ(HID_SetFlashPhyTubCfgInfo(dev_.get(), &d), 0);
  ASSERT_EQ(HID_SetFlashIRTubCfgInfoEnd(dev_.get()), 0);
  ASSERT_EQ(HID_SetFlashTubDevGainInfo(dev_.get(), 1.5f, 2.25f, 0.5f, 3.0f), 0);

  // Read from what the firmware decoded, so a field put at the wrong offset by the writer shows up
  // as a wrong value.
  const auto s = fw().summary();
  EXPECT_EQ(s.sndX, d.sndX);
  EXPECT_EQ(s.sndY, d.sndY);
  EXPECT_EQ(s.rcvX, d.rcvX);
  EXPECT_EQ(s.rcvY, d.rcvY);
  EXPECT_EQ(s.workMode, 2);
  EXPECT_EQ(s.corner, 0);
  EXPECT_EQ(s.direction, 0);

  const auto g = fw().senderGeometry();
  ASSERT_EQ(g.size(), 12u);
  // First sender of each side when numbering runs counter-clockwise from the bottom left. Both
  // sndX and sndY count one side only, so the left side starts after bottom, right and top: 2 *
  // sndX + sndY.
  const int tb = d.sndX, B = 0, R = d.sndX, T = d.sndX + d.sndY, L = 2 * d.sndX + d.sndY;
  // The twelve floats are frame width and height, the pitch along x and along y, then x and y of
  // the first sender on the bottom, right, top and left. The y pitch is first minus second, since
  // y falls as the right side is walked upwards and the pitch has to come out positive.
  const double want[12] = {d.maxX, d.maxY, d.sndXPos[1] - d.sndXPos[0], d.sndYPos[tb] - d.sndYPos[tb + 1],
                           d.sndXPos[B], d.sndYPos[B], d.sndXPos[R], d.sndYPos[R],
                           d.sndXPos[T], d.sndYPos[T], d.sndXPos[L], d.sndYPos[L]};
  // The design holds doubles and the package floats, so the wanted value is narrowed the same way
  // before comparing for equality.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(g[i], static_cast<float>(want[i])) << "float " << i;

  const auto rcv = fw().receivers();
  ASSERT_EQ(static_cast<int>(rcv.size()), d.rcvNum);
  for (int i = 0; i < d.rcvNum; ++i) {
    EXPECT_EQ(rcv[i].id, i);
    EXPECT_EQ(rcv[i].x, static_cast<float>(d.rcv[i].x));
    EXPECT_EQ(rcv[i].y, static_cast<float>(d.rcv[i].y));
    EXPECT_EQ(rcv[i].minSnd, d.rcv[i].minSnd);
    EXPECT_EQ(rcv[i].maxSnd, d.rcv[i].maxSnd);
  }
  // At four receivers a package, 15 packages stand for 57 to 60 receivers.
  EXPECT_EQ(fw().groups(98).size(), 15u);

  // 28 PCBs: two packages, both saying 2, the second empty.
  const auto p100 = fw().groups(100);
  ASSERT_EQ(p100.size(), 2u);
  // Byte 0 is the number of packages, byte 1 the index of this one and byte 2 the number of
  // entries it carries.
  EXPECT_EQ(p100[0][0], 2);
  EXPECT_EQ(p100[0][2], 28);
  EXPECT_EQ(p100[1][1], 1);
  EXPECT_EQ(p100[1][2], 0);
  const auto first = fw().pcbFirstSenders();
  ASSERT_EQ(first.size(), 28u);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(first[i], d.pcb[i].firstSnd);

  // 56 sections: 19, 19 and 18.
  const auto p104 = fw().groups(104);
  ASSERT_EQ(p104.size(), 3u);
  EXPECT_EQ(p104[2][2], 18);
  const auto secs = fw().sections();
  ASSERT_EQ(static_cast<int>(secs.size()), d.secNum);
  for (int i = 0; i < d.secNum; ++i) {
    EXPECT_EQ(secs[i].sndFirst, d.sec[i].sndFirst);
    // A section's two receiver ends may come in either order in the design; the package holds the
    // lower one.
    EXPECT_EQ(secs[i].rcvLow, std::min(d.sec[i].rcvEnd1, d.sec[i].rcvEnd2));
  }
  // Work mode 2 writes no group orders.
  EXPECT_TRUE(fw().groups(102).empty());
  EXPECT_TRUE(fw().groups(103).empty());
  EXPECT_EQ(fw().groups(112).size(), 1u);
  EXPECT_EQ(fw().groups(112)[0], Bytes(60, 0));
  EXPECT_EQ(fw().gains(), (std::vector<float>{1.5f, 2.25f, 0.5f, 3.0f}));

  float a, b, c, e;
  // Back through the host's own reader, so that writer and reader are also held against each other
  // and not only against the firmware's view.
  ASSERT_EQ(HID_GetFlashTubDevGainInfo(dev_.get(), a, b, c, e), 0);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(e, 3.0f);
  EXPECT_EQ(HID_GetFlashPhyIRTubConfigInfo(dev_.get()), 0);
}

TEST_F(TubePackagesTest, GroupOrdersOutsideWorkModeTwo) {
  // Flag 0 with method 0 is work mode 0, in which the group orders are written.
  tagPCBDesign& d = frameDesign(0, 0);
  // Only the first four PCBs are given an order, which is why just the first eight bytes of each
  // package are compared below.
  const int order[4] = {2, 3, 0, 1}, rev[4] = {1, 0, 1, 0};
  std::memcpy(d.pcbOrder, order, sizeof order);
  std::memcpy(d.pcbRev, rev, sizeof rev);
  ASSERT_EQ(HID_SetFlashPhyTubCfgInfo(dev_.get(), &d), 0);
  ASSERT_EQ(fw().groups(102).size(), 1u);
  const Bytes p = fw().groups(102)[0];
  // Two bytes per PCB, its place in the order and then its reverse flag: order 2, 3, 0, 1 with
  // flags 1, 0, 1, 0 gives 2 1, 3 0, 0 1, 1 0.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{2, 1, 3, 0, 0, 1, 1, 0}));
  const Bytes q = fw().groups(103)[0];
  // Package 103 does not follow pcbOrder and pcbRev: its pairs count 0, 1, 2, 3 with flag 0
  // although both arrays were changed.
  EXPECT_EQ(Bytes(q.begin(), q.begin() + 8), (Bytes{0, 0, 1, 0, 2, 0, 3, 0}));
}

TEST_F(TubePackagesTest, ReceiverGroupsAtTheirEdges) {
  tagPCBDesign& d = frameDesign();
  // Eight receivers fill two packages exactly, nine need a third for a single receiver, and none
  // writes no package. Byte 2 of the last package is the number of its last receiver, 7 for eight
  // and 8 for nine; -1 marks a case with no package to look at.
  struct Case {
    int receivers;
    int packages;
    int lastByte2;
  } cases[] = {{8, 2, 7}, {9, 3, 8}, {0, 0, -1}};
  for (const Case& c : cases) {
    // Forgets the packages of the case before, which would otherwise be counted with this one's.
    fw().clear();
    d.rcvNum = c.receivers;
    const int before = flashtest::virtualNow();
    ASSERT_EQ(HID_SetFlashIRTubRcverConfigInfo(dev_.get(), &d), 0);
    const auto groups = fw().groups(98);
    ASSERT_EQ(static_cast<int>(groups.size()), c.packages) << c.receivers;
    if (c.packages > 0) {
      EXPECT_EQ(groups.back()[2], c.lastByte2);
    }
    // 60 ms after every group, the unwritten last one included, plus the echoes.
    EXPECT_GE(flashtest::virtualNow() - before, 60 * (c.receivers / 4 + 1));
  }
  EXPECT_NE(comLog().find("rcver[8] end"), std::string::npos);
}

TEST_F(TubePackagesTest, PcbAndSectionPackagesAtTheirEdges) {
  frameDesign();
  // The two lists split differently when a package is exactly full. 28 PCBs are followed by an
  // empty package, while 19 sections stay in one; one entry more gives 28 and 1, and 19 and 1.
  struct Case {
    int pcbs, secs;
    std::vector<int> pcbCounts, secCounts;
  } cases[] = {{28, 19, {28, 0}, {19}}, {29, 20, {28, 1}, {19, 1}}};
  for (const Case& c : cases) {
    fw().clear();
    // Only the counts change, not the entries behind them, so this checks how the lists are cut up
    // and says nothing of their contents.
    g_cPcbDesign.cur.pcbNum = c.pcbs;
    g_cPcbDesign.cur.secNum = c.secs;
    ASSERT_EQ(HID_SetFlashPhyTubCfgInfo(dev_.get(), &g_cPcbDesign.cur), 0);
    std::vector<int> pc, sc;
    for (const Bytes& g : fw().groups(100)) pc.push_back(g[2]);
    for (const Bytes& g : fw().groups(104)) sc.push_back(g[2]);
    EXPECT_EQ(pc, c.pcbCounts);
    EXPECT_EQ(sc, c.secCounts);
  }
}

TEST_F(TubePackagesTest, DesignsWithoutAWorkModeOrListsWriteNothing) {
  tagPCBDesign& d = frameDesign();
  d.algMethod = 1;
  d.pcbFlag = 1;  // (1, 1): no work mode
  EXPECT_EQ(HID_GetIRTubeWorkMode(&d), -1);
  EXPECT_EQ(HID_SetFlashIRTubSumConfigInfo(dev_.get(), &d), -1);
  EXPECT_EQ(HID_SetFlashPhyTubCfgInfo(dev_.get(), &d), -1);
  // The whole write reports a failed step as 1, while the single steps above return -1. A null
  // device is refused with -1 here too.
  EXPECT_EQ(HID_SetFlashIRTubConfigInfo(dev_.get(), &d), 1);
  EXPECT_NE(comLog().find("write irtub sum config failed"), std::string::npos);
  // Back to a pair that has a work mode, so the next refusal comes from the empty section list.
  d.pcbFlag = 0;
  g_cPcbDesign.cur.secNum = 0;
  EXPECT_EQ(HID_SetFlashPhyTubCfgInfo(dev_.get(), &d), -1);
  g_cPcbDesign.valid = 0;
  EXPECT_EQ(HID_SetFlashPhyTubCfgInfo(dev_.get(), &d), -1);
  // Each refusal so far came before anything was sent: a design that cannot be written leaves the
  // board's flash as it was.
  EXPECT_TRUE(fw().writes().empty());
  EXPECT_EQ(HID_SetFlashIRTubConfigInfo(nullptr, &d), -1);
  EXPECT_EQ(HID_SetFlashIRTubCfgInfoEnd(nullptr), -1);

  // Three pairs have a work mode: neither flag gives 0, pcbFlag alone 1, algMethod alone 2. Both
  // together have none, and a 2 in either field is refused, not taken as set.
  struct Mode {
    int pcbFlag, algMethod, mode;
  } modes[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, -1}, {2, 0, -1}, {0, 2, -1}};
  for (const Mode& m : modes) {
    d.pcbFlag = m.pcbFlag;
    d.algMethod = m.algMethod;
    EXPECT_EQ(HID_GetIRTubeWorkMode(&d), m.mode);
  }
  EXPECT_EQ(HID_GetIRTubeWorkMode(nullptr), -1);
}

TEST_F(TubePackagesTest, NeverWrittenGainsReadAsOne) {
  // Set to 0 beforehand, so that the ones found afterwards can only have come from the read.
  float a = 0, b = 0, c = 0, e = 0;
  ASSERT_EQ(HID_GetFlashTubDevGainInfo(dev_.get(), a, b, c, e), 0);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 1.0f);
  EXPECT_EQ(c, 1.0f);
  EXPECT_EQ(e, 1.0f);
  EXPECT_EQ(HID_GetFlashTubDevGainInfo(nullptr, a, b, c, e), -1);
}

// Compares two devices' IR state after FinishSet.
void expectSameLayout(int a, int b) {
  CBaseInfo& x = g_cBaseInfo[a];
  CBaseInfo& y = g_cBaseInfo[b];
  // The counts must agree before the loops, which run over both devices by the first one's counts.
  // A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(x.rcvNum, y.rcvNum);
  ASSERT_EQ(x.totalSndNum, y.totalSndNum);
  EXPECT_EQ(x.baseParam.workMode, y.baseParam.workMode);
  for (int i = 0; i < x.totalSndNum; ++i) {
    // The two ways to a position may round to neighbouring units, so coordinates may be one apart;
    // numbers, fans, sides and groups must be equal.
    EXPECT_LE(std::abs(x.sndPos[i].x - y.sndPos[i].x), 1) << "sender " << i;
    EXPECT_LE(std::abs(x.sndPos[i].y - y.sndPos[i].y), 1) << "sender " << i;
  }
  for (int i = 0; i < x.rcvNum; ++i) {
    const tagRcvLEDInfo& r = x.rcvInfo[i];
    const tagRcvLEDInfo& s = y.rcvInfo[i];
    EXPECT_EQ(r.seq, s.seq);
    EXPECT_EQ(r.submin, s.submin) << "receiver " << i;
    EXPECT_EQ(r.submax, s.submax);
    EXPECT_EQ(r.side, s.side);
    EXPECT_EQ(r.ledgrp, s.ledgrp);
    EXPECT_LE(std::abs(r.x - s.x), 1);
    EXPECT_LE(std::abs(r.y - s.y), 1);
  }
  EXPECT_EQ(x.fullItemNum, y.fullItemNum);
  // The count is also held to the table's size, so a larger one cannot lead the loop past its end.
  for (int i = 0; i < x.fullItemNum && i < IR_MAX_ITEMS; ++i) {
    EXPECT_EQ(x.fullIndex[i].rcv, y.fullIndex[i].rcv) << "item " << i;
    EXPECT_EQ(x.fullIndex[i].beam, y.fullIndex[i].beam);
  }
}

TEST_F(TubePackagesTest, ADesignReadBackFromTheBoardAgreesWithTheDesignGivenStraight) {
  tagPCBDesign& d = frameDesign();
  ASSERT_EQ(HID_SetFlashIRTubConfigInfo(dev_.get(), &d), 0);
  // A board already in slot 0 puts this one in slot 1.
  tessaly::test::ConnectLimitScope twoBoards(2);
  ASSERT_EQ(g_cPool.AddToPool(hidBoard(40), tagHotKeyInfo{}, tagFreqInfo{}), 0);
  ASSERT_EQ(g_cPool.AddToPool(hidBoard(41), tagHotKeyInfo{}, tagFreqInfo{}), 0);
  const int seq = g_cPool.GetSeq(41);
  ASSERT_EQ(seq, 1);
  int mode = -1;
  // The data comes from dev_, while 41 only picks the slot that receives it. A mix-up of port and
  // slot number would show, since the slot is 1.
  const int rc = HID_GetFlashIRTubConfigInfo(dev_.get(), 41, mode);
  // Both boards leave the pool before rc is looked at, so a failed read does not leave them
  // registered for the tests that follow. The IR state in slot 1 stays readable without the
  // registration.
  g_cPool.RemoveFromPool(41);
  g_cPool.RemoveFromPool(40);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(mode, 2);
  // The second path takes no device at all: the same design goes straight into slot 2.
  ASSERT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&d, 2), 0);
  // Both slots have to be finished before they are compared, as expectSameLayout expects.
  ASSERT_EQ(g_cBaseInfo[1].FinishSet(1), 1);
  ASSERT_EQ(g_cBaseInfo[2].FinishSet(2), 1);
  expectSameLayout(1, 2);
  EXPECT_EQ(g_cBaseInfo[1].baseParam.workMode, 2);
}

// Every start corner and both directions: senders laid out on the frame as
// the numbering walks it, written into package 97 and read back, come to the
// logical positions of the design's own coordinates (no chain mirrored).
TEST_F(TubePackagesTest, SenderPositionsRoundTripForEveryStartCornerAndDirection) {
  // Different counts for the two directions, so that swapping sndX and sndY anywhere gives wrong
  // bases. The senders lie at x 100 to 900 and y 100 to 700.
  constexpr int kX = 5, kY = 3;
  constexpr double kMaxX = 1000, kMaxY = 800;
  // Positions along each side from its low end (left or top).
  auto xAt = [](int k) { return 100.0 + 200.0 * k; };
  auto yAt = [](int k) { return 100.0 + 300.0 * k; };
  auto logic = [](double v, double size) { return static_cast<int>(static_cast<float>(32767.0 * v / size)); };
  for (int corner = 0; corner < 4; ++corner) {
    for (int dir = 0; dir < 2; ++dir) {
      SCOPED_TRACE("corner " + std::to_string(corner) + ", direction " + std::to_string(dir));
      auto d = std::make_unique<tagPCBDesign>();
      std::memset(d.get(), 0, sizeof *d);
      d->maxX = kMaxX;
      d->maxY = kMaxY;
      d->sndX = kX;
      d->sndY = kY;
      d->optFlag = corner;
      d->scandir = dir;
      // For corner 1, direction 0 the sides come as right from 0, top from 3, left from 8 and
      // bottom from 11, sixteen senders in all.
      const int B = GetBIRTubeBaseNum(corner, dir, kX, kY), R = GetRIRTubeBaseNum(corner, dir, kX, kY);
      const int T = GetTIRTubeBaseNum(corner, dir, kX, kY), L = GetLIRTubeBaseNum(corner, dir, kX, kY);
      // Counter-clockwise (0): bottom left to right, right side upwards, top
      // right to left, left side downwards; clockwise (1) the other way.
      for (int n = 0; n < kX; ++n) {
        // The bottom is at y = kMaxY and the top at 0: y grows downwards, so walking up the right
        // side runs from y 700 to y 100.
        d->sndXPos[B + n] = xAt(dir == 0 ? n : kX - 1 - n), d->sndYPos[B + n] = kMaxY;
        d->sndXPos[T + n] = xAt(dir == 0 ? kX - 1 - n : n), d->sndYPos[T + n] = 0;
      }
      for (int n = 0; n < kY; ++n) {
        d->sndXPos[R + n] = kMaxX, d->sndYPos[R + n] = yAt(dir == 0 ? kY - 1 - n : n);
        d->sndXPos[L + n] = 0, d->sndYPos[L + n] = yAt(dir == 0 ? n : kY - 1 - n);
      }
      ASSERT_EQ(HID_SetFlashIRTubSnderConfigInfo(dev_.get(), d.get()), 0);
      tagLEDInfo info{};
      ASSERT_EQ(HID_GetFlashIRTubSnderConfigInfo(dev_.get(), info), 0);
      // Package 97 holds positions and pitches but no counts, corner or direction; the summary
      // that carries them was not written here, so the test supplies them.
      info.tbsndnum = kX;
      info.rlsndnum = kY;
      ASSERT_EQ(HID_CalcIRTubSnderLogicPosNew(3, corner, dir, info), 0);
      for (int i = 0; i < 2 * (kX + kY); ++i) {
        const tagPoint p = g_cBaseInfo[3].sndPos[i];
        // Equal to the unit, with the fraction cut off: x 300 of 1000 is 32767 * 0.3 = 9830.1, so
        // 9830.
        EXPECT_EQ(p.x, logic(d->sndXPos[i], kMaxX)) << "sender " << i;
        EXPECT_EQ(p.y, logic(d->sndYPos[i], kMaxY)) << "sender " << i;
      }
    }
  }
}

TEST_F(TubePackagesTest, ReadFailures) {
  tagPCBDesign& d = frameDesign();
  int mode = -1;
  // No registry slot: refused before any read.
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(dev_.get(), 77, mode), -1);
  EXPECT_TRUE(fw().reads().empty());
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(nullptr, 77, mode), -1);
  ASSERT_EQ(HID_SetFlashIRTubConfigInfo(dev_.get(), &d), 0);
  ASSERT_EQ(g_cPool.AddToPool(hidBoard(42), tagHotKeyInfo{}, tagFreqInfo{}), 0);
  const int seq = g_cPool.GetSeq(42);

  fw().setSilent(true);
  // A board that does not answer gives 1, a call refused beforehand -1.
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(dev_.get(), 42, mode), 1);
  fw().setSilent(false);
  fw().setOldProtocol(true);
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(dev_.get(), 42, mode), 1);
  fw().setOldProtocol(false);

  // Receiver numbers outside the frame are passed over; the read runs out
  // of time on the runtime clock.
  fw().setReceiverNumberShift(60);
  // A marker that shows whether the read stored anything over receiver 0.
  g_cBaseInfo[seq].rcvInfo[0].submin = 4242;
  const int before = flashtest::virtualNow();
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(dev_.get(), 42, mode), 1);
  const int waited = flashtest::virtualNow() - before;
  // The upper bound leaves one second for the other packages read in the same call, and shows that
  // the wait is not started afresh for each report passed over.
  EXPECT_GT(waited, TUBE_RCV_READ_TIMEOUT_MS);
  EXPECT_LT(waited, TUBE_RCV_READ_TIMEOUT_MS + 1000);
  EXPECT_EQ(g_cBaseInfo[seq].rcvInfo[0].submin, 4242);  // no receiver stored
  fw().setReceiverNumberShift(0);

  // Foreign reports between the answers: every read passes them over.
  fw().setForeignReports(true);
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(dev_.get(), 42, mode), 0);
  static float x[60], y[60];
  static tagRcvLEDInfo rec[60];
  bool present[60] = {false};
  // The receiver reader on its own, to see through the present flags that no receiver was lost
  // among the foreign reports.
  EXPECT_EQ(HID_GetFlashIRTubRcverConfigInfo(dev_.get(), seq, x, y, rec, present), 0);
  for (int i = 0; i < g_cBaseInfo[seq].GetRcvNum(); ++i) EXPECT_TRUE(present[i]) << i;
  fw().setForeignReports(false);

  // More receivers expected than the tables hold: fails before sending.
  tagLEDInfo big{};
  // Two sides of 20 and two of 15 make 70 receivers, against tables of 60.
  big.tbrcvnum = 20;
  big.rlrcvnum = 15;
  ASSERT_EQ(g_cBaseInfo[seq].SetLEDInfo(big), 1);
  EXPECT_EQ(HID_GetFlashIRTubRcverConfigInfo(dev_.get(), seq, x, y, rec, present), 1);
  EXPECT_EQ(HID_GetFlashIRTubRcverConfigInfo(dev_.get(), -1, x, y, rec, present), -1);
  g_cPool.RemoveFromPool(42);
}

TEST_F(TubePackagesTest, OnlyReceiversTheBoardSentAreStored) {
  tagPCBDesign& d = frameDesign();
  ASSERT_EQ(HID_SetFlashIRTubConfigInfo(dev_.get(), &d), 0);
  // Drop the group of receivers 0..3: receiver 0 must keep what it had.
  auto groups = fw().groups(98);
  groups.erase(groups.begin());
  fw().setGroups(98, groups);
  ASSERT_EQ(g_cPool.AddToPool(hidBoard(43), tagHotKeyInfo{}, tagFreqInfo{}), 0);
  const int seq = g_cPool.GetSeq(43);
  // A marker again: the board no longer sends receiver 0, so this must survive the read.
  g_cBaseInfo[seq].rcvInfo[0].submin = 4343;
  int mode = -1;
  // The missing group does not fail the read; the caller gets 0 and the receivers that did come.
  EXPECT_EQ(HID_GetFlashIRTubConfigInfo(dev_.get(), 43, mode), 0);
  g_cPool.RemoveFromPool(43);
  EXPECT_EQ(g_cBaseInfo[seq].rcvInfo[0].submin, 4343);
  // Receiver 4 opens the second group, the first one still on the board.
  EXPECT_EQ(g_cBaseInfo[seq].rcvInfo[4].submin, d.rcv[4].minSnd);
}

TEST_F(TubePackagesTest, TheDesignSourceRefusesWhatTheDeviceCannotHold) {
  tagPCBDesign& d = frameDesign();
  EXPECT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(nullptr, 0), -1);
  EXPECT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&d, 8), -1);
  EXPECT_NE(comLog().find("GetSeq return (8)."), std::string::npos);
  const int saved = d.sndNum;
  // Altered in the global design, hence put back right after the call.
  d.sndNum = 1001;
  EXPECT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&d, 0), -1);
  d.sndNum = saved;
  EXPECT_NE(comLog().find("invalid parameter"), std::string::npos);
  // A two-sided design sets work mode 1.
  tagPCBDesign& two = frameDesign(1, 0);
  ASSERT_EQ(HID_GetIRTubConfigInfoFromPcbdesign(&two, 3), 0);
  tagBaseParam p;
  g_cBaseInfo[3].GetBaseParam(p);
  EXPECT_EQ(p.workMode, 1);
}

}  // namespace
