#pragma once
// The beam crossings of one IR device (element seqNo of g_cCrossInfo).
//
// Each pass first runs the device's line pass, then crosses the lines in one
// of three ways chosen by the parameter block: in work mode 2 every top or
// bottom line of colour c against every right or left line of colour c + 4;
// with method 1 a plain list of the points where any two line segments cross;
// otherwise the default pass, every line of one colour of a pair against the
// other colour of the pair (0 with 2, 1 with 3). The default pass also
// measures each crossing's distance to the nearest crossing of the other type
// and to the nearest tracked point, and searches groups of as many crossings
// as the line pass estimates touches, within the lines' use limits.

#include "Pub/IrScan/IrDeviceState.h"

constexpr int IR_MAX_CROSSES = 280;       // the table; no pass fills more than 240
constexpr int IR_CROSS_PASS_LIMIT = 240;
constexpr int IR_GROUP_SLOTS = 60;
constexpr int IR_GROUP_MEMBERS = 80;
constexpr int IR_MAX_CROSS_POINTS = 80;   // the method-1 point list
constexpr int IR_MAX_PARTIAL_GROUP = 10;  // crossings a search level carries down
constexpr int IR_MAX_GROUP_CANDIDATES = 80;

struct tagCrossInfo {
  int32_t line1;     // the line of the lower colour
  int32_t line2;
  int32_t color;     // the crossing's type: the colour of line1
  tagPoint crossPos;
  double nearDist;   // to the nearest crossing of another type; 400 when none is nearer
  int32_t nearCross; // that crossing, -1 none
  double pointDist;  // to the nearest tracked point; 9000 when none lies near
  int32_t flat;      // the lines meet at a flat angle: distances use x alone
  int32_t used;
};

struct tagCrossGrpBlock {
  int32_t m_nGrpNum;                                   // accepted groups
  int32_t m_nGrp[IR_GROUP_SLOTS][IR_GROUP_MEMBERS];    // group slots of crossing indices
  int32_t m_nPairOK;                                   // the block's colour pair saw every point
};

class CCrossInfo {
 public:
  CCrossInfo();
  ~CCrossInfo() {}
  CCrossInfo(const CCrossInfo&) = delete;
  CCrossInfo& operator=(const CCrossInfo&) = delete;

  void SetSeqNo(int seq) { seqNo = seq; }
  void SetBaseParam(tagBaseParam param) { baseParam = param; }

  int RefreshAll();
  int GetCrossNum();
  int GetCrossInfo(int i, tagCrossInfo& out);
  int GetCrossNum2();
  int GetCrossInfo2(int i, tagPoint& out);
  int GetCrossGrpNum(int& type0Num, int& type1Num, int& grpNum0, int& grpNum1, int& pairOK0, int& pairOK1);
  int IfCanBeChoosed(int i);
  int UseThisCross(int i);
  int UnUseThisCross(int i);
  int GrpUseThisCross(int i);
  int GrpUnUseThisCross(int i);
  // Member k of group g of block t; -1 for any index outside the tables.
  int GetCrossSeq(int t, int g, int k);
  // Stores member k of slot g of block t and makes the block one group;
  // -1 for indices outside the tables.
  int SetCrossSeq(int t, int g, int k, int v);
  int IsTheGrpOK(int t, int n, const int* members, int count);
  void AddOneSuitableGrp(int t, int n);
  int preGrpCross(int t, int depth, int n);
  void GetPointDist();
  // The three ways of crossing the lines as they stand (RefreshAll runs the
  // line pass first and picks one).
  void passWorkMode2();
  void passMethod1();
  int passDefault();

  int32_t seqNo;
  tagBaseParam baseParam;
  int32_t m_nCrossNum;
  tagCrossInfo m_stCross[IR_MAX_CROSSES];
  int32_t m_nTypeCrossNum[2];
  int32_t m_nColorCrossNum[4];
  int32_t m_nMaxColor;
  tagCrossGrpBlock m_grp[2];
  int32_t m_nCrossNum2;
  tagPoint m_ptCross2[IR_MAX_CROSS_POINTS];

 private:
  bool validCross(int i) const { return i >= 0 && i < m_nCrossNum; }
  void appendCross(const tagCrossInfo& c);
};

extern CCrossInfo g_cCrossInfo[IR_DEVICE_NUM];

// Distance of two points as the scan-data algorithm measures it.
double IrDistance(long long dx, long long dy);
