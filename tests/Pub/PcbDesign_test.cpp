// The frame design model: common PCB types, the computed geometry of a
// design (layout, tubes, fans, sections, renumbering), the name tables and the
// configuration image. Worked layouts are checked field by field; properties
// (sender order along each walk, fans on the opposite side, repeatability)
// over a table of designs.

#include "Pub/IrScan/PcbDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "support/TempAppRoot.h"

namespace {

const tagPCBDesign& constructed() {
  // 19 MB, never on a stack; built on zeroed memory as the global is, so the
  // fields its construction leaves alone read 0.
  static CPCBDesign* fresh = new (std::calloc(1, sizeof(CPCBDesign))) CPCBDesign;
  return fresh->cur;
}

class PcbDesignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cCommonPCB.count = 0;
    g_cCommonPCB.valid = 0;
    g_cPcbDesign.count = 0;
    g_cPcbDesign.valid = 0;
    g_cPcbDesign.cur = constructed();
    g_nPCBDesignAlg = 1;
  }

  static void addType(const char* name, double pitch, int rcv, int snd) {
    g_cCommonPCB.InitAddOneParm(name, pitch, rcv, snd);
  }

  // A design record with the construction defaults and the given inputs.
  static tagPCBDesign& design(double maxX, double maxY, double off, const char* type, int pcbFlag = 0,
                              int scandir = 0, int algMode = 0) {
    static tagPCBDesign d;
    d = constructed();
    d.maxX = maxX;
    d.maxY = maxY;
    d.offX = d.offY = off;
    std::strncpy(d.comName, type, sizeof d.comName - 1);
    d.pcbFlag = pcbFlag;
    d.scandir = scandir;
    d.algMode = algMode;
    d.spanL = d.spanR = 2;
    return d;
  }

  static const tagPCBDesign& cur() { return g_cPcbDesign.cur; }

  std::string pubLog() {
    FlushDebugFile();
    return root_.readFile("log/debug_pub.txt").toStdString();
  }

  tessaly::test::TempAppRoot root_{6};
};

TEST_F(PcbDesignTest, CommonTypeLengthsAndPositions) {
  g_nPCBDesignAlg = 0;
  tagCommonPCB t{};
  t.pitch = 10;
  t.tubeW = 5;
  t.rcvNum = 4;
  t.sndNum = 16;
  ASSERT_EQ(g_cCommonPCB.SetCurParm(t), 1);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.len, 160);
  EXPECT_EQ(g_cCommonPCB.cur.sub, 4);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.rcvPos[0], 2.5);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.rcvPos[1], 2.5 + 30 + 10);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.rcvPos[2], 42.5 + 40 + 10);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.sndPos[5], 7.5 + 50 + 1 * 0);

  // With the other formula and K = 2 the group term stops after four groups.
  g_nPCBDesignAlg = 1;
  t.pitch = 12;
  t.rcvNum = 5;
  t.sndNum = 10;
  ASSERT_EQ(g_cCommonPCB.SetCurParm(t), 1);
  const double e = 2 * 5 - 12;
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.sndPos[1], 12 + 2.5 + 1 * e);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.sndPos[7], 84 + 2.5 + 4 * e);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.sndPos[8], 96 + 2.5);
  EXPECT_DOUBLE_EQ(g_cCommonPCB.cur.sndPos[9], 108 + 2.5);
}

TEST_F(PcbDesignTest, CommonTypesThatCannotBeBuiltAreRefused) {
  struct Case {
    double pitch;
    int rcv, snd;
    double width;
  } cases[] = {
      {10, 3, 16, 5},    // senders not a multiple of the receivers
      {10, 11, 22, 5},   // more receivers than a PCB holds
      {10, 1, 101, 5},   // more senders than a PCB holds
      {0, 4, 16, 5},     // no pitch
      {10, 0, 16, 5},    // no receivers
      {10, 4, 16, -100},  // a length that is not positive
  };
  for (const Case& c : cases) {
    tagCommonPCB t{};
    t.pitch = c.pitch;
    t.rcvNum = c.rcv;
    t.sndNum = c.snd;
    t.tubeW = c.width;
    EXPECT_EQ(g_cCommonPCB.SetCurParm(t), 0) << c.rcv << " " << c.snd;
    EXPECT_EQ(g_cCommonPCB.valid, 0);
    tagCommonPCB out{};
    EXPECT_EQ(g_cCommonPCB.GetCurParm(out), 0);
  }
}

// Five full PCBs and an end PCB of 180 on a side of 980 mm, for both formulas.
TEST_F(PcbDesignTest, A980SideGetsFiveFullPcbsAndAnEndPcbOf180) {
  addType("C16", 10, 4, 16);
  struct Case {
    int algMode, endSnd, endRcv;
  } cases[] = {{0, 17, 5}, {1, 18, 5}};
  for (const Case& c : cases) {
    ASSERT_EQ(g_cPcbDesign.SetCurParm(design(1000, 600, 10, "C16", 1, 0, c.algMode)), 1);
    EXPECT_EQ(cur().pcbX, 6);
    EXPECT_EQ(cur().pcbNum, 12);
    const tagCommonPCB& end = cur().pcb[5];
    EXPECT_EQ(end.type, 1);
    EXPECT_DOUBLE_EQ(end.len, 180);
    EXPECT_EQ(end.sndNum, c.endSnd);
    EXPECT_EQ(end.rcvNum, c.endRcv);
    EXPECT_EQ(cur().rcvX, 5 * 4 + c.endRcv);
    EXPECT_EQ(cur().sndX, 5 * 16 + c.endSnd);
    if (c.algMode == 0) {
      EXPECT_DOUBLE_EQ(cur().lenLastX, 5);
    }
    EXPECT_EQ(g_cCommonPCB.cur.rcvNum, 4);  // the design's type is current
  }
}

TEST_F(PcbDesignTest, A1300SideUsesAShortenedPcb) {
  addType("C40", 10, 10, 40);
  ASSERT_EQ(g_cPcbDesign.SetCurParm(design(1340, 600, 20, "C40", 1, 0, 0)), 1);
  EXPECT_EQ(cur().spcX, 1);
  EXPECT_EQ(cur().pcbX, 4);
  EXPECT_EQ(cur().pcb[0].sndNum, 40);
  EXPECT_EQ(cur().pcb[1].sndNum, 40);
  EXPECT_DOUBLE_EQ(cur().pcb[2].len, 240);
  EXPECT_EQ(cur().pcb[2].sndNum, 24);
  EXPECT_EQ(cur().pcb[2].rcvNum, 1);
  EXPECT_DOUBLE_EQ(cur().pcb[3].len, 260);
  EXPECT_EQ(cur().pcb[3].sndNum, 25);
  EXPECT_EQ(cur().pcb[3].rcvNum, 7);
  EXPECT_EQ(g_cPcbDesign.GetTotalComPCBNum(), 2);
  EXPECT_NE(pubLog().find("comLen3= 270.0"), std::string::npos);
}

TEST_F(PcbDesignTest, InputChecksAndOffsetsByDirection) {
  addType("C16", 10, 4, 16);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 0, "C16", 0, 0)), 1);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 0, "C16", 0, 1)), 0);
  EXPECT_EQ(g_cPcbDesign.valid, 0);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 1)), 1);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(0, 800, 10, "C16")), 0);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(1000, 800, -1, "C16")), 0);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(1000, 800, 10, "C16", 2)), 0);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 2)), 0);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(1000, 800, 10, "none")), 0);
}

TEST_F(PcbDesignTest, DesignsThatWouldDivideByZeroOrOverrunAreRefused) {
  addType("C16", 10, 4, 16);
  addType("C1", 10, 1, 1);
  addType("C4", 8, 1, 4);
  // A side shorter than one PCB with nothing to shorten.
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(150, 150, 10, "C16")), 0);
  // g != 0 and an end PCB with one receiver.
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(1000, 800, 10, "C1", 0, 0, 1)), 0);
  // A shortened PCB without a receiver (pitch below 9, one receiver).
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(1000, 800, 10, "C4", 0, 0, 0)), 0);
  // rcvStep 0 with algMethod 1 under g != 0.
  tagPCBDesign& d = design(800, 600, 10, "C16", 0, 0, 1);
  d.algMethod = 1;
  d.rcvStep = 0;
  EXPECT_EQ(g_cPcbDesign.SetCurParm(d), 0);
  // A slot index K never meets: receivers counted but never placed.
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 0, 4)), 0);
  EXPECT_EQ(g_cPcbDesign.valid, 0);
  // More than 60 PCBs: a long thin frame of short PCBs.
  addType("S2", 10, 1, 2);
  EXPECT_EQ(g_cPcbDesign.SetCurParm(design(3000, 3000, 10, "S2", 1, 0, 0)), 0);
  EXPECT_LE(cur().pcbNum, DESIGN_MAX_PCB);
}

TEST_F(PcbDesignTest, NinetyReceiversAreRefusedAndFewerAccepted) {
  addType("C16", 10, 4, 16);
  // Both sides of an axis carry the same receivers, so totals are even: the
  // widest frame accepted has 88, the next width up is refused with 90.
  int accepted = -1, refused = -1;
  for (int width = 800; width < 1200 && refused < 0; width += 5) {
    const int ok = g_cPcbDesign.SetCurParm(design(width, 600, 10, "C16", 0, 0, 0));
    if (ok) accepted = cur().rcvNum;
    if (!ok) refused = cur().rcvNum;
  }
  EXPECT_EQ(accepted, 88);
  EXPECT_EQ(refused, 90);
  EXPECT_EQ(g_cPcbDesign.valid, 0);
  // The failed run's counts and PCB records stay in place.
  EXPECT_GT(cur().pcbNum, 0);
}

TEST_F(PcbDesignTest, SpansBelowEightCollapseTheFanParts) {
  addType("C16", 10, 4, 16);
  tagPCBDesign& d = design(800, 600, 10, "C16", 0, 0, 0);
  d.spanL = 3;
  d.spanR = 4;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  for (int i = 0; i < cur().rcvNum; ++i) {
    const tagPcbRcvInfo& r = cur().rcv[i];
    EXPECT_EQ(r.upFirst, r.minSnd);
    EXPECT_EQ(r.downFirst, r.minSnd);
    EXPECT_EQ(r.upLast, r.maxSnd);
    EXPECT_EQ(r.downLast, r.maxSnd);
  }
  tagPCBDesign& e = design(800, 600, 10, "C16", 0, 0, 0);
  e.spanL = 4;
  e.spanR = 4;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(e), 1);
  int differing = 0;
  for (int i = 0; i < cur().rcvNum; ++i) {
    const tagPcbRcvInfo& r = cur().rcv[i];
    if (r.upFirst != r.downFirst) ++differing;
  }
  EXPECT_GT(differing, cur().rcvNum / 2);
  // The first receiver of a side has no upper part, the last no lower part.
  EXPECT_EQ(cur().rcv[0].upFirst, -1);
  EXPECT_EQ(cur().rcv[cur().rcvX - 1].downFirst, -1);
  // Direction 1 with four sides keeps no fan parts at all.
  tagPCBDesign& f = design(800, 600, 10, "C16", 0, 1, 0);
  f.spanL = f.spanR = 4;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(f), 1);
  for (int i = 0; i < cur().rcvNum; ++i) EXPECT_EQ(cur().rcv[i].upFirst, -1);
}

TEST_F(PcbDesignTest, TwoSidedFrameHasOnlyTheXSides) {
  addType("C16", 10, 4, 16);
  for (int dir : {0, 1}) {
    ASSERT_EQ(g_cPcbDesign.SetCurParm(design(1000, 800, 10, "C16", 1, dir, 0)), 1);
    EXPECT_EQ(cur().rcvY, 0);
    EXPECT_EQ(cur().sndY, 0);
    EXPECT_EQ(cur().pcbY, 0);
    EXPECT_EQ(cur().secY, 0);
    for (int i = 0; i < cur().secNum; ++i) EXPECT_TRUE(cur().sec[i].side == 3 || cur().sec[i].side == 1);
    const int n = cur().rcvX;
    // Side 3 first, then side 1; each side's first receiver marks the end it
    // starts from, its end receiver the other one.
    const int start3 = dir == 0 ? 1 : 2, start1 = dir == 0 ? 2 : 1;
    EXPECT_EQ(cur().rcv[0].pos, start3);
    EXPECT_EQ(cur().rcv[n - 1].pos, 3 - start3);
    EXPECT_EQ(cur().rcv[n].pos, start1);
    EXPECT_EQ(cur().rcv[2 * n - 1].pos, 3 - start1);
    EXPECT_EQ(g_cPcbDesign.GetTotalSpcPCBNum(), 1);
  }
}

TEST_F(PcbDesignTest, MergeFirstJoinsTheFirstTwoPcbs) {
  addType("C16", 10, 4, 16);
  ASSERT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 0, 0)), 1);
  const int pcbs = cur().pcbNum, rcv = cur().rcvNum, snd = cur().sndNum, sec = cur().secNum;
  const tagCommonPCB second = cur().pcb[1], third = cur().pcb[2];
  tagPCBDesign& d = design(800, 600, 10, "C16", 0, 0, 0);
  d.mergeFirst = 1;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  EXPECT_EQ(cur().pcbNum, pcbs - 1);
  EXPECT_EQ(cur().pcb[0].sndNum, 32);
  EXPECT_EQ(cur().pcb[0].rcvNum, 8);
  EXPECT_DOUBLE_EQ(cur().pcb[0].len, 320);
  EXPECT_DOUBLE_EQ(cur().pcb[0].x2, second.x2);
  EXPECT_EQ(cur().pcb[0].lastSnd, second.lastSnd);
  EXPECT_EQ(cur().pcb[1].firstSnd, third.firstSnd);
  EXPECT_EQ(cur().rcvNum, rcv);
  EXPECT_EQ(cur().sndNum, snd);
  EXPECT_EQ(cur().secNum, sec);
}

TEST_F(PcbDesignTest, CornerReceiversAndEdgeSenders) {
  addType("C16", 10, 4, 16);
  ASSERT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 0, 0)), 1);
  const tagPCBDesign& d = cur();
  EXPECT_EQ(d.rcv[0].L, -1);
  EXPECT_EQ(d.rcv[0].pos, 1);
  EXPECT_EQ(d.rcv[0].side, 3);
  EXPECT_EQ(d.rcv[d.rcvNum - 1].R, -1);
  EXPECT_EQ(d.rcv[d.rcvNum - 1].pos, 2);
  EXPECT_EQ(d.rcv[d.rcvNum - 1].side, 0);
  // With g = 0 every corner receiver lacks its outer neighbour; with g != 0
  // each has two.
  int edge[8];
  g_cPcbDesign.GetEdgeSndNum(edge);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(edge[i], -1) << i;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 0, 1)), 1);
  g_cPcbDesign.GetEdgeSndNum(edge);
  for (int i = 0; i < 8; ++i) EXPECT_GE(edge[i], 0) << i;
  EXPECT_EQ(edge[0], cur().rcv[0].L);
  EXPECT_EQ(edge[7], cur().rcv[cur().rcvNum - 1].R);
}

TEST_F(PcbDesignTest, RemapNumbersTheGroupsInTheGivenOrder) {
  addType("C16", 10, 4, 16);
  ASSERT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 0, 0, 0)), 1);
  const int order[4] = {2, 3, 0, 1}, rev[4] = {0, 0, 0, 1};
  g_cPcbDesign.SetScanInfo(order, rev, order, rev);
  const tagPCBDesign& d = cur();
  // Second x side first, then the second y side, the first x side, the first
  // y side backwards.
  EXPECT_EQ(d.pcbMap[d.pcbX + d.pcbY], 0);
  EXPECT_EQ(d.pcbMap[2 * d.pcbX + d.pcbY], d.pcbX);
  EXPECT_EQ(d.pcbMap[0], d.pcbX + d.pcbY);
  EXPECT_EQ(d.pcbMap[d.pcbX], 2 * d.pcbX + 2 * d.pcbY - 1);
  EXPECT_EQ(d.sndMap[d.sndX + d.sndY], 0);
  EXPECT_EQ(d.rcvMap[0], d.rcvX + d.rcvY);
  EXPECT_EQ(d.secMap[d.secX + d.secY], 0);
  // The lookups invert the maps.
  EXPECT_EQ(g_cPcbDesign.GetLogPcbSeq(0), d.pcbX + d.pcbY);
  EXPECT_EQ(g_cPcbDesign.GetLogRcvSeq(d.rcvX + d.rcvY), 0);
  EXPECT_EQ(g_cPcbDesign.GetLogSndSeq(-1), -1);
  EXPECT_EQ(g_cPcbDesign.GetLogSecSeq(d.secNum), -1);
}

TEST_F(PcbDesignTest, NameTables) {
  EXPECT_EQ(g_cPcbDesign.GetTotalPCBNum(), 0);
  EXPECT_EQ(g_cPcbDesign.GetLogPcbSeq(0), -1);
  unsigned char image[DESIGN_IMAGE_SIZE];
  EXPECT_EQ(g_cPcbDesign.GetConfigData(image), 0);

  addType("A", 10, 4, 16);
  addType("1234567890123456789", 10, 2, 16);
  addType("12345678901234567890", 10, 2, 16);  // 20 characters: not stored
  EXPECT_EQ(g_cCommonPCB.count, 2);
  for (int i = g_cCommonPCB.count; i < 25; ++i) addType(("T" + std::to_string(i)).c_str(), 10, 4, 16);
  EXPECT_EQ(g_cCommonPCB.count, PCB_COMMON_TYPES);
  addType("A", 12, 2, 16);  // overwrites in place
  tagCommonPCB t{};
  char name[PCB_NAME_LEN];
  ASSERT_EQ(g_cCommonPCB.GetParm(0, name, t), 1);
  EXPECT_STREQ(name, "A");
  EXPECT_DOUBLE_EQ(t.pitch, 12);
  EXPECT_EQ(g_cCommonPCB.GetParm("AB", t), 0);
  EXPECT_EQ(g_cCommonPCB.GetParm(20, name, t), 0);

  // Span defaults on reading by index.
  tagPCBDesign& d = design(1000, 800, 10, "A");
  d.spanL = 0;
  d.algMethod = 1;
  g_cPcbDesign.InitAddOneParm("wide", d);
  d.algMethod = 0;
  g_cPcbDesign.InitAddOneParm("narrow", d);
  static tagPCBDesign out;
  ASSERT_EQ(g_cPcbDesign.GetParm(0, name, out), 1);
  EXPECT_EQ(out.spanL, 2);
  EXPECT_EQ(g_cPcbDesign.table[0].spanR, 2);
  ASSERT_EQ(g_cPcbDesign.GetParm(1, name, out), 1);
  EXPECT_EQ(out.spanL, 1);
  // By name the stored design is computed and made current.
  ASSERT_EQ(g_cPcbDesign.GetParm("narrow", out), 1);
  EXPECT_EQ(g_cPcbDesign.valid, 1);
  EXPECT_GT(out.rcvNum, 0);
  for (int i = 0; i < 205; ++i) g_cPcbDesign.SaveParm(("D" + std::to_string(i)).c_str(), 1);
  EXPECT_EQ(g_cPcbDesign.count, PCB_DESIGNS);
}

// Properties over a table of designs.
TEST_F(PcbDesignTest, SendersRunAlongEachWalkAndFansFaceTheOppositeSide) {
  addType("C16", 10, 4, 16);
  addType("C40", 10, 10, 40);
  addType("C8", 8, 2, 8);
  addType("C16x2", 10, 2, 16);
  struct Case {
    double w, h, off;
    const char* type;
    int pcbFlag, dir, alg;
  } cases[] = {
      {1340, 1020, 20, "C16x2", 0, 0, 0}, {1340, 1020, 20, "C16x2", 0, 1, 1}, {1000, 800, 10, "C40", 0, 0, 0},
      {1000, 800, 10, "C16", 1, 0, 1},  {1000, 800, 10, "C16", 1, 1, 0},  {600, 500, 15, "C8", 0, 0, 0},
  };
  static tagPCBDesign first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " dir " + std::to_string(c.dir));
    ASSERT_EQ(g_cPcbDesign.SetCurParm(design(c.w, c.h, c.off, c.type, c.pcbFlag, c.dir, c.alg)), 1);
    first = cur();
    const tagPCBDesign& d = cur();
    // Senders of one side move one way along it, on its line.
    std::vector<int> sideOf(d.sndNum, -1);
    for (int p = 0; p < d.pcbNum; ++p)
      for (int k = d.pcb[p].firstSnd; k <= d.pcb[p].lastSnd; ++k) sideOf[k] = d.pcb[p].side;
    for (int i = 0; i < d.sndNum; ++i) {
      ASSERT_GE(sideOf[i], 0);
      const int side = sideOf[i];
      const double line = side == 3 ? d.maxY : side == 2 ? d.maxX : 0;
      EXPECT_DOUBLE_EQ(side % 2 == 1 ? d.sndYPos[i] : d.sndXPos[i], line) << "sender " << i;
      if (i + 2 >= d.sndNum || sideOf[i + 1] != side || sideOf[i + 2] != side) continue;
      const double a = d.sndXPos[i + 1] - d.sndXPos[i] + d.sndYPos[i + 1] - d.sndYPos[i];
      const double b = d.sndXPos[i + 2] - d.sndXPos[i + 1] + d.sndYPos[i + 2] - d.sndYPos[i + 1];
      EXPECT_GT(a * b, 0) << "sender " << i;
    }
    for (int i = 0; i < d.rcvNum; ++i) {
      const tagPcbRcvInfo& r = d.rcv[i];
      EXPECT_EQ(d.rcv[r.oppRcv].side, (r.side + 2) % 4) << "receiver " << i;
      EXPECT_EQ(d.rcv[r.LRcv].side, (r.side + 2) % 4);
      EXPECT_EQ(d.rcv[r.RRcv].side, (r.side + 2) % 4);
      EXPECT_LE(r.minSnd, r.maxSnd);
      EXPECT_GE(r.minSnd, 0);
      EXPECT_LT(r.maxSnd, d.sndNum);
    }
    // Computing the same design again gives the same bytes.
    ASSERT_EQ(g_cPcbDesign.SetCurParm(design(c.w, c.h, c.off, c.type, c.pcbFlag, c.dir, c.alg)), 1);
    EXPECT_EQ(std::memcmp(&first, &cur(), sizeof first), 0);
  }
}

// The walk of each side, as the chain directions define it.
struct SideWalkOf {
  int side;
  int s;  // +1 towards higher coordinates
};
std::vector<SideWalkOf> walkOf(int dir, bool four) {
  std::vector<SideWalkOf> w = dir == 0 ? std::vector<SideWalkOf>{{3, 1}, {2, -1}, {1, -1}, {0, 1}}
                                       : std::vector<SideWalkOf>{{3, -1}, {0, -1}, {1, 1}, {2, 1}};
  if (!four) w = {w[0], w[2]};
  return w;
}
double alongOf(int side, double x, double y) { return side % 2 == 1 ? x : y; }

// The designs the geometry rules are checked on: both directions, four and
// two sides, senders per receiver 0 and 1.
struct GeometryCase {
  double w, h, off;
  const char* type;
  int pcbFlag, dir, alg;
};
const GeometryCase kGeometryCases[] = {
    {1340, 1020, 20, "C16x2", 0, 0, 0}, {1340, 1020, 20, "C16x2", 0, 0, 1}, {1340, 1020, 20, "C16x2", 0, 1, 0},
    {1340, 1020, 20, "C16x2", 0, 1, 1}, {1000, 800, 10, "C16", 1, 0, 0},    {1000, 800, 10, "C16", 1, 0, 1},
    {1000, 800, 10, "C16", 1, 1, 0},    {1000, 800, 10, "C16", 1, 1, 1},
};
std::string nameOf(const GeometryCase& c) {
  return std::string(c.type) + (c.pcbFlag ? " two sides" : " four sides") + " dir " + std::to_string(c.dir) + " g " +
         std::to_string(c.alg);
}

// Each side's first and end receivers: which end of the side they mark, their
// neighbouring senders, and where the end receiver lies beyond its side's
// last senders; every receiver lies between its two neighbours.
TEST_F(PcbDesignTest, TheEndsOfEverySideInBothDirections) {
  addType("C16", 10, 4, 16);
  addType("C16x2", 10, 2, 16);
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(nameOf(c));
    ASSERT_EQ(g_cPcbDesign.SetCurParm(design(c.w, c.h, c.off, c.type, c.pcbFlag, c.dir, c.alg)), 1);
    const tagPCBDesign& d = cur();
    const double W = d.pcb[0].tubeW;
    int first = 0;
    for (const SideWalkOf& w : walkOf(c.dir, c.pcbFlag == 0)) {
      SCOPED_TRACE("side " + std::to_string(w.side));
      int firstSnd = -1, lastSnd = -1, n = 0;
      for (int p = 0; p < d.pcbNum; ++p) {
        if (d.pcb[p].side != w.side) continue;
        if (firstSnd < 0) firstSnd = d.pcb[p].firstSnd;
        lastSnd = d.pcb[p].lastSnd;
      }
      for (int i = first; i < d.rcvNum && d.rcv[i].side == w.side; ++i) ++n;
      ASSERT_GE(n, 2);
      const int last = first + n - 1;
      auto snd = [&](int k) { return alongOf(w.side, d.sndXPos[k], d.sndYPos[k]); };
      // Marks: the end the walk starts from, then the other one.
      EXPECT_EQ(d.rcv[first].pos, w.s > 0 ? 1 : 2);
      EXPECT_EQ(d.rcv[last].pos, w.s > 0 ? 2 : 1);
      for (int i = first + 1; i < last; ++i) EXPECT_EQ(d.rcv[i].pos, 0) << "receiver " << i;
      // The first receiver: without an outer neighbour at g = 0; at g = 1 it
      // follows the side's first sender.
      const int out0 = c.alg == 0 ? -1 : firstSnd, in0 = c.alg == 0 ? firstSnd : firstSnd + 1;
      EXPECT_EQ(d.rcv[first].L, w.s > 0 ? out0 : in0);
      EXPECT_EQ(d.rcv[first].R, w.s > 0 ? in0 : out0);
      // The end receiver: W beyond the last sender with no outer neighbour
      // at g = 0; W beyond the one before, between the last two, at g = 1.
      const tagPcbRcvInfo& e = d.rcv[last];
      const int outE = c.alg == 0 ? -1 : lastSnd, inE = c.alg == 0 ? lastSnd : lastSnd - 1;
      EXPECT_EQ(e.L, w.s > 0 ? inE : outE);
      EXPECT_EQ(e.R, w.s > 0 ? outE : inE);
      EXPECT_NEAR(alongOf(w.side, e.x, e.y), snd(inE) + w.s * W, 1e-9);
      EXPECT_EQ(alongOf(w.side, e.y, e.x), alongOf(w.side, d.sndYPos[lastSnd], d.sndXPos[lastSnd])) << "on the line";
      for (int i = first; i <= last; ++i) {
        const tagPcbRcvInfo& r = d.rcv[i];
        const double at = alongOf(w.side, r.x, r.y);
        if (r.L >= 0) {
          EXPECT_LT(snd(r.L), at) << "receiver " << i;
        }
        if (r.R >= 0) {
          EXPECT_GT(snd(r.R), at) << "receiver " << i;
        }
        EXPECT_EQ(r.lowSnd, std::min(r.L, r.R)) << "receiver " << i;
      }
      first = last + 1;
    }
    EXPECT_EQ(first, d.rcvNum);
  }
}

// Sections: the strip between receivers c and c + 1 of a side runs between
// their facing neighbours; with wide ends (two-sided frames always, four-sided
// ones at g != 0) a side's first strip begins at the neighbour of c away from
// c + 1 and its last ends at the neighbour of c + 1 away from c. Each strip
// faces the opposite receiver O - j and a range of the opposite side.
TEST_F(PcbDesignTest, SectionsOfEverySideAndTheirWideEnds) {
  addType("C16", 10, 4, 16);
  addType("C16x2", 10, 2, 16);
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(nameOf(c));
    tagPCBDesign& in = design(c.w, c.h, c.off, c.type, c.pcbFlag, c.dir, c.alg);
    in.spanL = 3, in.spanR = 2;  // unequal, so a swapped pair shows
    ASSERT_EQ(g_cPcbDesign.SetCurParm(in), 1);
    const tagPCBDesign& d = cur();
    const bool four = c.pcbFlag == 0;
    const bool wide = !four || c.alg != 0;
    auto firstOf = [&](int side) {
      for (int i = 0; i < d.rcvNum; ++i)
        if (d.rcv[i].side == side) return i;
      return -1;
    };
    auto countOf = [&](int side) {
      int n = 0;
      for (int i = 0; i < d.rcvNum; ++i) n += d.rcv[i].side == side;
      return n;
    };
    int k = 0;
    for (const SideWalkOf& w : walkOf(c.dir, four)) {
      const int side = w.side, opp = (side + 2) % 4;
      const int n = countOf(side), first = firstOf(side);
      const int o = firstOf(opp), O = o + countOf(opp) - 1;
      // The neighbours of receiver a towards and away from receiver b.
      auto along = [&](int r) { return alongOf(side, d.rcv[r].x, d.rcv[r].y); };
      auto towards = [&](int a, int b) { return along(b) > along(a) ? d.rcv[a].R : d.rcv[a].L; };
      auto away = [&](int a, int b) { return along(b) > along(a) ? d.rcv[a].L : d.rcv[a].R; };
      for (int j = 0; j + 1 < n; ++j, ++k) {
        SCOPED_TRACE("side " + std::to_string(side) + " strip " + std::to_string(j));
        ASSERT_LT(k, d.secNum);
        const tagPcbSecInfo& sc = d.sec[k];
        const int cc = first + j;
        EXPECT_EQ(sc.side, side);
        EXPECT_EQ(sc.group, c.dir == 1 && four ? 1 : 0);
        EXPECT_EQ(sc.sndFirst, wide && j == 0 ? away(cc, cc + 1) : towards(cc, cc + 1));
        EXPECT_EQ(sc.sndLast, wide && j == n - 2 ? away(cc + 1, cc) : towards(cc + 1, cc));
        EXPECT_EQ(sc.interFlag, j == 0 ? 1 : j == n - 2 ? 2 : 0);
        const int f = O - j;
        EXPECT_EQ(sc.rcvMid, f);
        // The opposite range, in the table's order.
        const int lo3 = std::max(f - 2, o), hi3 = std::min(f + 3 - 1, O);  // spanR 2 below, spanL 3 above
        const int lo2 = std::max(f - 3, o), hi2 = std::min(f + 2 - 1, O);  // the spans the other way
        int end1, end2;
        if (c.dir == 0 && four) {
          end1 = hi3, end2 = lo3;
        } else if (c.dir == 0) {
          end1 = side == 3 ? hi3 : hi2, end2 = side == 3 ? lo3 : lo2;
        } else if (four && (side == 1 || side == 2)) {
          end1 = lo2, end2 = hi2;
        } else {
          end1 = lo3, end2 = hi3;
        }
        EXPECT_EQ(sc.rcvEnd1, end1);
        EXPECT_EQ(sc.rcvEnd2, end2);
      }
    }
    EXPECT_EQ(d.secNum, k);
  }
}

// The frame of the end-to-end tests: 1300 x 980 mm inside offsets of 20.
TEST_F(PcbDesignTest, TheRealisticFrameHas28Pcbs60ReceiversAnd452Senders) {
  addType("C16x2", 10, 2, 16);
  tagPCBDesign& d = design(1340, 1020, 20, "C16x2", 0, 0, 0);
  d.algMethod = 1;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  EXPECT_EQ(cur().pcbNum, 28);
  EXPECT_EQ(cur().rcvNum, 60);
  EXPECT_EQ(cur().sndNum, 452);
  int n = 0;
  static int firstSnd[DESIGN_MAX_PCB];
  g_cPcbDesign.GetPCBFirstSndSeq(n, firstSnd);
  EXPECT_EQ(n, 28);
  EXPECT_EQ(firstSnd[1], 16);
  int sf[DESIGN_MAX_SEC], sl[DESIGN_MAX_SEC], lo[DESIGN_MAX_SEC], hi[DESIGN_MAX_SEC];
  g_cPcbDesign.GetSectionInfo(n, sf, sl, lo, hi);
  EXPECT_EQ(n, 56);
  for (int i = 0; i < n; ++i) EXPECT_LE(lo[i], hi[i]);
}

TEST_F(PcbDesignTest, ConfigurationImage) {
  addType("C16", 10, 4, 16);
  tagPCBDesign& d = design(800, 600, 10, "C16", 0, 0, 0);
  d.optFlag = 3;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  static unsigned char image[DESIGN_IMAGE_SIZE];
  std::memset(image, 0xEE, sizeof image);
  ASSERT_EQ(g_cPcbDesign.GetConfigData(image), DESIGN_IMAGE_BASE_SIZE);
  EXPECT_EQ(image[DESIGN_IMAGE_BASE_SIZE], 0xEE);  // nothing written beyond
  EXPECT_EQ(image[60], 0x0A);
  EXPECT_EQ(image[61], 0x0B);
  EXPECT_EQ(image[62], 0x0C);
  EXPECT_EQ(image[63], 0x0D);
  EXPECT_EQ(image[0] + 256 * image[1], cur().rcvNum);
  EXPECT_EQ(image[2] + 256 * image[3], cur().sndNum);
  EXPECT_EQ(image[12] + 256 * image[13], static_cast<int>(10 * (32767 / 800.0)));
  EXPECT_EQ(image[20], 0);  // kind: algMethod 0 with spans 2 + 2
  EXPECT_EQ(image[21], 3);
  for (int i = 0; i < cur().rcvNum; ++i) EXPECT_EQ(image[64 + 16 * i + 15], 0) << "range code " << i;
  const int sec0 = 64 + 1408 + 176;
  EXPECT_EQ(image[sec0] + 256 * image[sec0 + 1], cur().sec[0].sndFirst);

  // Spans of 8 give kind 2 whatever algMethod says, with the range codes.
  d.spanL = d.spanR = 4;
  d.extData = 1;
  ASSERT_EQ(g_cPcbDesign.SetCurParm(d), 1);
  ASSERT_EQ(g_cPcbDesign.GetConfigData(image), DESIGN_IMAGE_SIZE);
  EXPECT_EQ(image[20], 2);
  const unsigned char* first = image + 64;
  EXPECT_EQ(first[15], 2);  // receiver 0: no upper part
  EXPECT_EQ(first[4], 0);
  EXPECT_EQ(first[5], 0);
  const unsigned char* last = image + 64 + 16 * (cur().rcvX - 1);
  EXPECT_EQ(last[15], 1);  // the side's last receiver: no lower part
  const unsigned char* mid = image + 64 + 16 * 2;
  EXPECT_EQ(mid[15], 3);
  // Sender slots beyond sndNum are zero; the spans close the block.
  const int ext = DESIGN_IMAGE_BASE_SIZE;
  for (int i = cur().sndNum * 4; i < 4800; ++i) ASSERT_EQ(image[ext + i], 0) << i;
  EXPECT_EQ(image[ext + 4840], 8);
  EXPECT_EQ(image[ext + 4800], 0);  // side code 0 is side 3
  EXPECT_EQ(image[ext + 4810], 1);
}

TEST_F(PcbDesignTest, PcbsInLocalTerms) {
  addType("C16", 10, 4, 16);
  ASSERT_EQ(g_cPcbDesign.SetCurParm(design(800, 600, 10, "C16", 1, 0, 0)), 1);
  const tagPCBDesign& d = cur();
  tagCommonPCB end{};
  int index = -1;
  g_cPcbDesign.GetSpcPCBInfo(0, end, index);
  ASSERT_EQ(index, d.pcbX - 1);
  EXPECT_EQ(end.type, 1);
  EXPECT_DOUBLE_EQ(end.x1, 0);
  EXPECT_DOUBLE_EQ(end.x2, static_cast<int>(d.pcb[index].len));
  EXPECT_DOUBLE_EQ(end.sndPos[0], 7);  // 1.5 W from the PCB's start, truncated
  const tagPcbRcvInfo& r0 = d.rcv[end.firstRcv];
  EXPECT_EQ(end.miniSnd[0], std::min(r0.L, r0.R) - end.firstSnd + 1);
  // A two-sided frame has no end PCB along y: record and index stay.
  tagCommonPCB none{};
  none.sndNum = 77;
  int noIndex = 42;
  g_cPcbDesign.GetSpcPCBInfo(1, none, noIndex);
  EXPECT_EQ(noIndex, 42);
  EXPECT_EQ(none.sndNum, 77);

  tagCommonPCB common{};
  int kind = 0;
  g_cPcbDesign.GetComPCBInfo(0, common, kind);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(common.sndNum, 16);
  EXPECT_DOUBLE_EQ(common.x1, 0);
  EXPECT_DOUBLE_EQ(common.x2, 160);
  g_cPcbDesign.GetComPCBInfo(1, common, kind);
  EXPECT_EQ(kind, 2);

  // Without a valid common type the image has no pitch to give: nothing.
  static unsigned char image[DESIGN_IMAGE_SIZE];
  g_cCommonPCB.valid = 0;
  EXPECT_EQ(g_cPcbDesign.GetConfigData(image), 0);
}

}  // namespace
