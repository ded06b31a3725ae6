#pragma once
// The blocked-beam lines of one IR device (element seqNo of g_cLinesInfo).
//
// A line is a blocked beam: from a receiver to the drop-weighted centre of a
// run of blocked senders of that receiver. Each line carries its receiver's
// colour (receiver group), a type that says where the run lies in the
// receiver's fan, and a use count that the later stages raise when they
// assign the line to a touch point. Dead lines (type 9) keep their index so
// that line indices stay stable for the whole pass.
//
// Colours 0 and 2 form the red pair, 1 and 3 the green pair; in work mode 2
// colour c of the top and bottom answers colour c + 4 of the right and left.

#include "Pub/IrScan/IrDeviceState.h"

constexpr int IR_MAX_LINES = 180;   // the table; no route fills more than 90
constexpr int IR_MAX_PEAKS = 30;    // peaks of one receiver; further peaks are not kept
constexpr int IR_LINE_DEAD = 9;

struct tagLineInfo {
  int32_t usedNum;  // uses counted by UseThisLine / UnUseThisLine
  int32_t color;    // 0..7
  int32_t type;     // 1 run from the first sender, 2 to the last, 3 wide, 4 ordinary, 9 dead
  tagPoint rcvPos;
  tagPoint sndPos;   // drop-weighted sender point of the run
  tagPoint sndPos1;  // drop-weighted point of the run's first half (split of wide lines)
  tagPoint sndPos2;  // ... of its second half
};

class CLinesInfo {
 public:
  CLinesInfo();
  ~CLinesInfo() {}
  CLinesInfo(const CLinesInfo&) = delete;
  CLinesInfo& operator=(const CLinesInfo&) = delete;

  void SetSeqNo(int seq) { seqNo = seq; }
  void SetBaseParam(tagBaseParam param) { baseParam = param; }

  // The line pass over the device's receivers: 0 when skipped or rejected.
  int RefreshAll();
  int GetLineNum();
  int GetLineInfo(int i, tagLineInfo& out);
  int UseThisLine(int i);
  int UnUseThisLine(int i);
  void ResetUesdNum();
  int IfCanBeChoosed(int i);
  int CheckIfAllUsed(int parity);
  // Estimated number of touch points; outside work mode 2 it also remembers it.
  int GetActPointNum();
  int GetRightColor();
  int GetIfNearTheBorder();
  int GetColorNum(int& a, int& b, int& c, int& d);
  int GetIsRGOK(int& a, int& b, int& c, int& d);
  void GetAllTopPos(const tagRcvLEDInfo& rcv);
  void AddOneLine(int lo, int hi, int runStart, int runEnd, const tagRcvLEDInfo& rcv);
  void AddOneLine(tagLineInfo line);

  int32_t m_nActHist[10];
  int32_t m_nColorNum[8];
  int32_t seqNo;
  tagBaseParam baseParam;
  int32_t m_nTopNum;
  int32_t m_nTopPos[IR_MAX_PEAKS];
  int32_t m_nMinTop;
  int32_t m_nLineNum;
  int32_t m_nValidLineNum;
  tagLineInfo m_stLines[IR_MAX_LINES];
  int32_t m_nLastActPointNum;
  int32_t m_nRGOK[4];
  int32_t m_nMaxUse[8];

 private:
  bool singleColour() const { return baseParam.workMode == 1 && baseParam.dataSeq == 2; }
  // Drop-weighted sender point of list positions lo..hi; false when no drop weighs.
  bool weightedPoint(int lo, int hi, const tagRcvLEDInfo& rcv, tagPoint& out) const;
  void countColours();
};

extern CLinesInfo g_cLinesInfo[IR_DEVICE_NUM];
