#pragma once
// The candidate and tracked touch points of one IR device (element seqNo of
// g_cPrePoints): the last stage of the scan-data algorithm. A detection pass
// (RefreshAll, once per full-data scan) runs the crossing pass, has one
// candidate builder fill the candidate list (removing ghost crossings),
// assigns the candidates to tracked points with stable ids and hands the
// points to the touch pipeline as pens of the board, in logical units
// 0..32767. Candidates live for one pass; tracked points from pass to pass.

#include "Pub/IrScan/IrDeviceState.h"

constexpr int IR_MAX_PREPOINTS = 30;
constexpr int IR_MAX_POINT_GRPS = 40;
constexpr int IR_MAX_PREPOINT_ENTRIES = 80;  // crossIdx and lineIdx of a candidate
constexpr int IR_MAX_DIST_ENTRIES = 200;
constexpr int IR_MAX_PAIRS = 8;              // pairs the pair search keeps

struct tagPrePointInfo {
  int32_t valid;     // 1 while tracking has not taken it
  int32_t cross1;    // crossings that made it, -1 none
  int32_t cross2;
  int32_t score;     // list order (smaller first) and position priority on merge
  int32_t crossCnt;  // crossings or intersections merged into it
  int32_t crossIdx[IR_MAX_PREPOINT_ENTRIES];
  int32_t lineCnt;
  int32_t lineIdx[IR_MAX_PREPOINT_ENTRIES];
  tagPoint pos;
};

// Crossings of the four colours that make one touch (work mode 2).
struct tagPointGrp {
  int32_t count;
  int32_t cross[4];  // per colour, -1 none
  tagPoint pos;
  int32_t avgDist;
};

// One output record of a pass: penType 1 down or moving, 3 lifted.
struct tagOutPoint {
  int32_t id;
  int32_t penType;
  tagPoint pos;
};

// One assignment proposal of the alternative assignment routines.
struct tagDistInfo {
  int32_t valid;   // 1 while it may still be taken
  int32_t id;      // tracked point, 0 to make a new point
  int32_t preSeq;  // candidate
  int32_t dist;    // from the candidate to the centre of the point's window
  int32_t inside;  // the candidate lies inside that window
};

class CPrePoints {
 public:
  CPrePoints();
  ~CPrePoints() {}
  CPrePoints(const CPrePoints&) = delete;
  CPrePoints& operator=(const CPrePoints&) = delete;

  void SetSeqNo(int seq) { seqNo = seq; }
  void SetBaseParam(tagBaseParam param) { baseParam = param; }

  // Copies tracked point i: 1, or 0 for i outside 0..29.
  int GetActPointInfo(int i, tagPointInfo& out);
  // The predicted next position of id i; nothing for i outside 0..29.
  void GetNextPoint(int i, tagPoint& out);

  // Candidates.
  int GetPrePointsNum();
  int GetPrePointInfo(int i, tagPrePointInfo& out);
  void AddToPreList(tagPrePointInfo cand);
  void AddToGrp(int from, int i, int lineA, int lineB, tagPoint pt);
  int PointGrpMethod(int step, int actNum, int lineNum);
  int FindTheMostClose(int crossNum, int actNum);
  void GetOneSuitablePrepoint(int redNum, int grnNum, int redGrpNum, int grnGrpNum, int pairOK02, int pairOK13);
  int GetOneMostCloseGrp2(int actNum);
  // The crossing clusters of method 1 and the group extraction of work mode 2.
  void CrossClusters(int crossNum);
  void ExtractGroups(int actNum);

  // Alternative grouping and assignment routines (not used by the pass).
  int GetOneMostCloseGrp(int actNum);
  int GrpReSeq(int g);
  int CheckIfThisCrossMoreSuitable(int g, int b, int c, int maxDist);
  void ProcessCrossPoint(int color, int crossNum);
  int FindTheMostPosible(int mode);
  void GetTheCurrentMin(int relation);
  int PutToDistBuffer(int id, int preSeq, int dist, int inside);

  // Detection pass and tracking.
  int RefreshAll();
  int PostProcess();
  int PostProcess2();
  int AddCurPoint(int id, int preSeq, int dist);
  int FindActPoints();
  int GetActPointsNum();

  int32_t seqNo;
  tagBaseParam baseParam;
  int32_t m_nActNum;
  int32_t m_nPrePointNum;
  tagPrePointInfo m_stPrePoint[IR_MAX_PREPOINTS];
  int32_t m_nPointGrpNum;
  tagPointGrp m_stPointGrp[IR_MAX_POINT_GRPS];
  int32_t m_nTrackNum;
  tagPointInfo m_stActPoint[IR_MAX_TRACKED_POINTS];
  int32_t m_nOutNum;
  int32_t m_nLastOutNum;
  tagOutPoint m_stOutPoint[IR_MAX_TRACKED_POINTS];
  tagPoint m_stPrevPos[IR_MAX_TRACKED_POINTS];
  tagPoint m_stPrevPos2[IR_MAX_TRACKED_POINTS];
  tagPoint m_stNextPos[IR_MAX_TRACKED_POINTS];
  int32_t m_nFindNum;
  int32_t m_nDistNum;
  tagDistInfo m_stDist[IR_MAX_DIST_ENTRIES];
  int32_t m_nSingleMode;
  int32_t m_nManyPassNum;
  int32_t m_nNoCrossNum;
  int32_t m_nNewHoldNum;

 private:
  bool validSeq() const { return seqNo >= 0 && seqNo < IR_DEVICE_NUM; }
  int comNo() const;
  void addOutput(int id, int penType, tagPoint pos);
  // Assigns pos to tracked point id as a candidate there would (AddCurPoint's steps 4..10).
  int movePoint(int id, tagPoint pos);
  void sendOutput(bool workMode2);
  void sendPoint(int id, int penType, tagPoint pos);
  int countTracked(bool fromOne);
};

extern CPrePoints g_cPrePoints[IR_DEVICE_NUM];

// Point distance of the candidate and tracking stages.
double IrPointDistance(tagPoint a, tagPoint b);
