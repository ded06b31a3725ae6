// Fuzz the IR scan-data algorithm with any frames: a device's layout is
// chosen by the input (counts and sender fans beyond the model's limits
// included), set up with FinishSet, put into one of its states (baseline
// frames, driver-side acquisition, tracking) and fed the rest of the input
// as scan frames through PutOneBulkData and StartNewRound. Every input starts
// from the same state and the same clock.
//
// Input: byte 0 state and layout kind, bytes 1..4 tube counts, then two bytes
// per receiver (first sender, fan width), then frames: one control byte
// (bit 0 stamp the markers, bit 1 a wrong length), then up to one frame's
// bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"

namespace {

constexpr int kSeq = 3;

int fixedClock() { return 500000; }

void resetDevice() {
  CBaseInfo& b = g_cBaseInfo[kSeq];
  memset(&b.baseParam, 0, sizeof b.baseParam);
  memset(&b.ledInfo, 0, sizeof b.ledInfo);
  memset(b.rcvInfo, 0, sizeof b.rcvInfo);
  memset(b.baseHistory, 0, sizeof b.baseHistory);
  memset(b.sndPos, 0, sizeof b.sndPos);
  b.seqNo = kSeq;
  b.setFinished = b.totalSndNum = b.rcvNum = b.totalChgedNum = b.badNum = b.fullItemNum = b.baseRounds = 0;
  CBulkBuffer& buf = g_cBulkBuffer[kSeq];
  buf.status = 0;
  buf.basePending = 1;
  buf.statusTime = 0;
  buf.ClearBuf();
  CLinesInfo& l = g_cLinesInfo[kSeq];
  l.m_nLineNum = 0;
  l.m_nLastActPointNum = 0;
  memset(l.m_nColorNum, 0, sizeof l.m_nColorNum);
  CCrossInfo& c = g_cCrossInfo[kSeq];
  c.m_nCrossNum = c.m_nCrossNum2 = 0;
  c.m_grp[0].m_nGrpNum = c.m_grp[1].m_nGrpNum = 0;
  CPrePoints& p = g_cPrePoints[kSeq];
  p.m_nPrePointNum = p.m_nActNum = p.m_nOutNum = p.m_nLastOutNum = 0;
  p.m_nSingleMode = p.m_nManyPassNum = p.m_nNoCrossNum = p.m_nNewHoldNum = 0;
  for (int id = 0; id < IR_MAX_TRACKED_POINTS; ++id) {
    memset(&p.m_stActPoint[id], 0, sizeof(tagPointInfo));
    p.m_stActPoint[id].state = 2;
    p.m_stPrevPos[id] = p.m_stPrevPos2[id] = tagPoint{-1, -1};
  }
}

struct Input {
  const uint8_t* d;
  size_t n;
  size_t at = 0;
  int byte() { return at < n ? d[at++] : 0; }
  bool more() const { return at < n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    g_nDebugLevel = 0;
    tessaly::setClockForTesting(fixedClock);
    return true;
  }();
  (void)once;
  resetDevice();
  Input in{data, size};
  const int head = in.byte();
  const int state = head % 3;
  const int kind = (head / 3) % 3;  // 0 four sides, 1 two sides, 2 two halves
  CBaseInfo& b = g_cBaseInfo[kSeq];
  tagLEDInfo info{};
  info.tbrcvnum = in.byte() % 48;
  info.rlrcvnum = kind == 1 ? 0 : in.byte() % 48;
  info.tbsndnum = in.byte() * 2;
  info.rlsndnum = kind == 1 ? 0 : in.byte() * 2;
  info.maxX = 1340;
  info.maxY = 1020;
  b.SetLEDInfo(info);
  for (int s = 0; s < b.totalSndNum && s < IR_MAX_SENDERS; ++s)
    b.SetSndPosition(s, tagPoint{(s * 977) % 32768, (s * 601) % 32768});
  for (int r = 0; r < b.rcvNum; ++r) {
    tagRcvLEDInfo rec;
    memset(&rec, 0, sizeof rec);
    rec.seq = r;
    rec.submin = in.byte() * 4 - 8;
    rec.submax = rec.submin + in.byte();
    rec.sub1min = rec.sub2min = -1;
    rec.sub1max = rec.sub2max = -1;
    if (kind == 2) {
      rec.sub1min = rec.submin;
      rec.sub1max = rec.submin + (rec.submax - rec.submin) / 2;
      rec.sub2min = rec.sub1max + 1;
      rec.sub2max = rec.submax + 3;  // a half may reach past the fan
    }
    rec.side = r % 4;
    rec.x = (r * 1531) % 32768;
    rec.y = (r * 2753) % 32768;
    b.SetRcvPosInfo(rec);
  }
  b.FinishSet(kSeq);
  if (state >= 1) g_cBulkBuffer[kSeq].basePending = 0;
  if (state == 2) {
    b.baseParam.getBaseOK = 1;
    b.FanOutBaseParam();
    for (int r = 0; r < b.rcvNum && r < IR_MAX_RECEIVERS; ++r)
      for (int k = 0; k < IR_BEAM_WORDS; ++k) b.rcvInfo[r].baseSignal[k] = 150;
  }
  const int packets = b.GetFullPackNum();
  const size_t frameBytes = static_cast<size_t>(packets) * 64;
  std::vector<unsigned char> frame(frameBytes);
  const unsigned char start[6] = {0x01, 0x06, 0x01, 0x03, 0x00, 0x00};
  const unsigned char end[6] = {0x01, 0x06, 0x01, 0x04, 0x00, 0x00};
  for (int f = 0; f < 64 && in.more(); ++f) {
    const int control = in.byte();
    std::fill(frame.begin(), frame.end(), 0);
    for (size_t i = 0; i < frameBytes && in.more(); ++i) frame[i] = static_cast<unsigned char>(in.byte());
    if (control & 1) {
      memcpy(frame.data(), start, 6);
      memcpy(frame.data() + frameBytes - 64, end, 6);
    }
    const int len = (control & 2) ? static_cast<int>(frameBytes) - 64 : static_cast<int>(frameBytes);
    g_cBulkBuffer[kSeq].PutOneBulkData(kSeq, len, frame.data());
    b.StartNewRound();
  }
  return 0;
}
