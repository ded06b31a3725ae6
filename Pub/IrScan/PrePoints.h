#pragma once
// The candidate and tracked touch points of one IR device (element seqNo of
// g_cPrePoints). So far it holds the device's sequence number, its copy of
// the parameter block (fanned out by CBaseInfo) and the tracked-point table
// with its predicted next positions, which the crossing pass reads.

#include "Pub/IrScan/IrDeviceState.h"

class CPrePoints {
 public:
  // Every tracked point starts free.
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

  int32_t seqNo;
  tagBaseParam baseParam;
  tagPointInfo m_stActPoint[IR_MAX_TRACKED_POINTS];
  tagPoint m_stNextPos[IR_MAX_TRACKED_POINTS];
};

extern CPrePoints g_cPrePoints[IR_DEVICE_NUM];
