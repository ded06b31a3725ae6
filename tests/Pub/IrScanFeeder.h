#pragma once
// Plays the caller that the scan-data algorithm leaves open: sets a device up
// from the frame model's layout (FinishSet), then feeds each frame through
// PutOneBulkData and StartNewRound, and after the first accepted baseline
// moves the buffer on with SetStatus(1), the only road from baseline frames
// to the driver-side acquisition and tracking.

#include <cstring>
#include <vector>

#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"
#include "sim/IrFrameModel.h"

namespace irtest {

// Puts device i's objects back to their state after start-up.
inline void ResetIrDevice(int i) {
  CBaseInfo& b = g_cBaseInfo[i];
  memset(&b.baseParam, 0, sizeof b.baseParam);
  memset(&b.ledInfo, 0, sizeof b.ledInfo);
  memset(b.rcvInfo, 0, sizeof b.rcvInfo);
  memset(b.baseHistory, 0, sizeof b.baseHistory);
  b.seqNo = i;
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
  buf.ClearBuf();
  memset(&buf.baseParam, 0, sizeof buf.baseParam);
  CLinesInfo& l = g_cLinesInfo[i];
  memset(&l.baseParam, 0, sizeof(tagBaseParam));
  l.m_nLineNum = 0;
  l.m_nLastActPointNum = 0;
  memset(l.m_nColorNum, 0, sizeof l.m_nColorNum);
  memset(l.m_nRGOK, 0, sizeof l.m_nRGOK);
  memset(l.m_nMaxUse, 0, sizeof l.m_nMaxUse);
  CCrossInfo& c = g_cCrossInfo[i];
  memset(&c.baseParam, 0, sizeof(tagBaseParam));
  c.m_nCrossNum = 0;
  c.m_nCrossNum2 = 0;
  c.m_grp[0].m_nGrpNum = c.m_grp[1].m_nGrpNum = 0;
  c.m_grp[0].m_nPairOK = c.m_grp[1].m_nPairOK = 0;
  CPrePoints& p = g_cPrePoints[i];
  memset(&p.baseParam, 0, sizeof(tagBaseParam));
  p.m_nPrePointNum = 0;
  p.m_nActNum = 0;
  p.m_nOutNum = p.m_nLastOutNum = 0;
  p.m_nSingleMode = p.m_nManyPassNum = p.m_nNoCrossNum = p.m_nNewHoldNum = 0;
  for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
    memset(&p.m_stActPoint[id], 0, sizeof(tagPointInfo));
    p.m_stActPoint[id].state = 2;
    p.m_stPrevPos[id] = p.m_stPrevPos2[id] = tagPoint{-1, -1};
  }
}

// The parameters of a default work mode (neither 1, 2 nor 3) that the
// hand-built passes run in: up to four points, confirmed at their second
// assignment, lost after three misses.
inline tagBaseParam DefaultModeParam() {
  tagBaseParam bp{};
  bp.workMode = 0;
  bp.mergeDist = 300;
  bp.maxNode = 4;
  bp.missLimit = 3;
  bp.confirmCount = 2;
  bp.winHalfX = bp.winHalfY = 600;
  return bp;
}

class IrFeeder {
 public:
  IrFeeder(tessaly::sim::IrFrameModel& model, int seq) : model_(model), seq_(seq) {}

  // The layout into the device and its set-up: FinishSet's result.
  int SetUp() {
    model_.LoadInto(g_cBaseInfo[seq_]);
    return g_cBaseInfo[seq_].FinishSet(seq_);
  }
  // The set-up of a layout some other source (a frame design, the board's
  // flash) has already stored in the device.
  int FinishStoredLayout() { return g_cBaseInfo[seq_].FinishSet(seq_); }

  // One frame to the device; after the first accepted baseline the buffer
  // is moved on to the driver-side acquisition.
  void Feed(const std::vector<tessaly::sim::IrTouch>& touches) {
    std::vector<unsigned char> frame = model_.Frame(touches);
    g_cBulkBuffer[seq_].PutOneBulkData(seq_, static_cast<int>(frame.size()), frame.data());
    g_cBaseInfo[seq_].StartNewRound();
    if (!movedOn_ && g_cBaseInfo[seq_].baseParam.getBaseOK == 1) {
      movedOn_ = true;
      g_cBulkBuffer[seq_].SetStatus(1);
    }
  }

  // Frames without touches until the device tracks (a baseline accepted in
  // the driver); false when it does not get there within `limit` frames.
  bool Settle(int limit = 80) {
    for (int i = 0; i < limit; ++i) {
      Feed({});
      if (movedOn_ && g_cBaseInfo[seq_].baseParam.getBaseOK == 1 && g_cBulkBuffer[seq_].GetStatus() == 0) return true;
    }
    return false;
  }

  bool Tracking() const { return movedOn_ && g_cBaseInfo[seq_].baseParam.getBaseOK == 1; }

 private:
  tessaly::sim::IrFrameModel& model_;
  int seq_;
  bool movedOn_ = false;
};

// The frame of the end-to-end proofs: sides 1300 and 980 mm inside an
// extent of 1340 x 1020, 60 receivers and 452 senders on four sides, fans of
// two receiver pitches to either hand.
inline tessaly::sim::IrFrameDesign RealisticDesign() {
  return tessaly::sim::FourSidedDesign(1300, 980, 20, 17, 13, 129, 97, 2, 2);
}

}  // namespace irtest
