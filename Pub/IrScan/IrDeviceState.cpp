/*
 * Holds the scan state of each device in static arrays and takes in its tube layout and parameters
 * before frames are processed. The tube counts must come first, because receiver records are
 * checked against the totals they set. Each parameter setter changes the device's own block, then
 * copies it whole into the four companion objects at the same index. The remaining methods hand
 * out copies of this state or derive values from it: the widest beam angle, the receiver groups,
 * and the packets per frame, a call that also fixes the item count used in frame processing.
 */
#include "Pub/IrScan/IrDeviceState.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Base/DebugLog.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"

// The five per-device arrays, constructed in this order (each from element 0
// to 7) and destroyed in the reverse order at exit.
CBaseInfo g_cBaseInfo[IR_DEVICE_NUM];
CBulkBuffer g_cBulkBuffer[IR_DEVICE_NUM];
CLinesInfo g_cLinesInfo[IR_DEVICE_NUM];
CCrossInfo g_cCrossInfo[IR_DEVICE_NUM];
CPrePoints g_cPrePoints[IR_DEVICE_NUM];

std::atomic<int> g_nIRGuiMode{0};

namespace {

// Element i of every array belongs to device i from the start, so that a
// device's objects never reach another device's before its set-up has run.
struct DeviceNumbers {
  // Defined below the five arrays, the object is constructed after them. Placed above, its numbers
  // would be lost, since the CBaseInfo constructor sets seqNo to 0.
  DeviceNumbers() {
    for (int i = 0; i < IR_DEVICE_NUM; ++i) {
      g_cBaseInfo[i].seqNo = i;
      g_cBulkBuffer[i].SetSeqNo(i);
      g_cLinesInfo[i].SetSeqNo(i);
      g_cCrossInfo[i].SetSeqNo(i);
      g_cPrePoints[i].SetSeqNo(i);
    }
  }
} g_deviceNumbers;

// Truncates toward zero; values beyond int are clamped, a NaN gives 0.
int truncToInt(double v) {
  if (std::isnan(v)) return 0;
  // Converting an out-of-range double to int is undefined in C++, so the limits are tested before
  // the cast.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

bool validReceiverIndex(int r) { return r >= 0 && r < IR_MAX_RECEIVERS; }

}  // namespace

CBaseInfo::CBaseInfo() {
  seqNo = 0;
  setFinished = 0;
  totalSndNum = 0;
  rcvNum = 0;
  totalChgedNum = 0;
  badNum = 0;
  fullItemNum = 0;
}

int CBaseInfo::SetLEDInfo(tagLEDInfo info) {
  // Summed in 64 bits so that huge counts cannot wrap past the limit test. Counts of 30 and 15
  // give (30 + 15) * 2 = 90 receivers, the most accepted.
  const long long receivers = (static_cast<long long>(info.tbrcvnum) + info.rlrcvnum) * 2;
  const long long senders = (static_cast<long long>(info.tbsndnum) + info.rlsndnum) * 2;
  if (info.tbrcvnum < 0 || info.rlrcvnum < 0 || info.tbsndnum < 0 || info.rlsndnum < 0 ||
      receivers > IR_MAX_RECEIVERS || senders > IR_MAX_SENDERS) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "tube counts refused: rcv(%d, %d), snd(%d, %d)", info.tbrcvnum,
                   info.rlrcvnum, info.tbsndnum, info.rlsndnum);
    return 0;
  }
  ledInfo = info;
  rcvNum = static_cast<int32_t>(receivers);
  totalSndNum = static_cast<int32_t>(senders);
  return 1;
}

void CBaseInfo::SetSndPosition(int n, tagPoint p) {
  if (n < 0 || n >= IR_MAX_SENDERS) return;
  sndPos[n] = p;
}

void CBaseInfo::SetRcvPosInfo(tagRcvLEDInfo r) {
  if (r.seq < 0 || r.seq >= rcvNum || !validReceiverIndex(r.seq)) return;
  // The caller's sndNum is ignored and derived from the sender range: 10 to 59 gives 50.
  r.sndNum = r.submax - r.submin + 1;
  rcvInfo[r.seq] = r;
}

void CBaseInfo::FanOutBaseParam() {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM) return;
  g_cBulkBuffer[seqNo].SetBaseParam(baseParam);
  g_cLinesInfo[seqNo].SetBaseParam(baseParam);
  g_cCrossInfo[seqNo].SetBaseParam(baseParam);
  g_cPrePoints[seqNo].SetBaseParam(baseParam);
}

void CBaseInfo::SetWorkMode(int mode) {
  baseParam.workMode = mode;
  FanOutBaseParam();
}

void CBaseInfo::SetGain(int g0, int g1, int g2, int g3) {
  baseParam.sideGain[0] = g0;
  baseParam.sideGain[1] = g1;
  baseParam.sideGain[2] = g2;
  baseParam.sideGain[3] = g3;
  FanOutBaseParam();
}

void CBaseInfo::SetMaxNode(int n) {
  baseParam.maxNode = n;
  FanOutBaseParam();
}

void CBaseInfo::SetCrossDist(int d) {
  baseParam.crossDist = d;
  FanOutBaseParam();
}

void CBaseInfo::SetMethod(int m) {
  baseParam.method = m;
  FanOutBaseParam();
}

void CBaseInfo::RefreshBase() {
  // GBK text: entering the driver's own baseline acquisition.
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "\x20\x20\xbd\xf8\xc8\xeb\xc7\xfd\xb6\xaf\xb3\xcc\xd0\xf2\xc4\xda\xb2\xbf\xb5\xc4\xbb\xf1\xc8\xa1"
                 "\xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\x20");
  // With getBaseOK and baseRounds both 0, StartFlushProcess takes the next full frame as the new
  // base, unless the board supplies the baseline.
  baseParam.getBaseOK = 0;
  baseRounds = 0;
  badNum = 0;
  FanOutBaseParam();
}

void CBaseInfo::GetBaseParam(tagBaseParam& out) { out = baseParam; }

int CBaseInfo::GetRcvNum() { return rcvNum; }

int CBaseInfo::GetRcvInfo(int r, tagRcvLEDInfo& out) {
  if (r < 0 || r >= rcvNum || !validReceiverIndex(r)) return 0;
  out = rcvInfo[r];
  return 1;
}

int CBaseInfo::GetSndPos(int n, tagPoint& out) {
  if (n < 0 || n >= totalSndNum || n >= IR_MAX_SENDERS) return 0;
  out = sndPos[n];
  return 1;
}

int CBaseInfo::GetBadInfo(int* out) {
  if (out == nullptr) return 0;
  // The caller's array must have room for this many words, at most 90. The count itself is not
  // returned.
  const int n = badNum < 0 ? 0 : (badNum > IR_MAX_BAD_TUBES ? IR_MAX_BAD_TUBES : badNum);
  memcpy(out, badTube, sizeof(int32_t) * static_cast<std::size_t>(n));
  return 1;
}

int CBaseInfo::GetTotalChgedNum() { return totalChgedNum; }

void CBaseInfo::GetTheMaxAngle(int& rcv, int& snd, double& angle) {
  if (setFinished == 0) return;
  // A frame without height gives no scale: no angle can be measured.
  if (ledInfo.maxY == 0.0f) return;
  // Both axes run over 0..32767, so x is stretched to the scale of y before measuring. An extent
  // of 160 by 80 gives 2, and x 10000 becomes 20000.
  const double s = static_cast<double>(ledInfo.maxX) / static_cast<double>(ledInfo.maxY);
  if (!std::isfinite(s)) return;
  angle = 0;
  const int receivers = rcvNum < IR_MAX_RECEIVERS ? rcvNum : IR_MAX_RECEIVERS;
  for (int i = 0; i < receivers; ++i) {
    const tagRcvLEDInfo& r = rcvInfo[i];
    for (const int sender : {r.submin, r.submax}) {
      if (sender < 0 || sender >= totalSndNum || sender >= IR_MAX_SENDERS) continue;
      const int rx = truncToInt(r.x * s);
      const int ry = r.y;
      const int sx = truncToInt(sndPos[sender].x * s);
      const int sy = sndPos[sender].y;
      const double dx = static_cast<double>(rx) - sx;
      const double dy = static_cast<double>(ry) - sy;
      const double len = 10.0 * std::sqrt(0.01 * dx * dx + 0.01 * dy * dy);
      if (!(len > 0.0)) continue;  // a beam of length 0 has no angle
      // The angle is measured from the normal of the receiver's side: on side 1 or 3, dx 3 and dy
      // 4 give len 5 and asin(0.6), about 36.9 degrees.
      const double leg = (r.side == 1 || r.side == 3) ? std::fabs(dx) : std::fabs(dy);
      const double a = std::asin(leg / len) / 3.1415926 * 180;
      if (a > angle) {
        rcv = i;
        snd = sender;
        angle = a;
      }
    }
  }
}

void CBaseInfo::SetRcvGroup() {
  const int t = ledInfo.tbrcvnum;
  const int r = ledInfo.rlrcvnum;
  auto setGroup = [this](int index, int group) {
    if (validReceiverIndex(index)) rcvInfo[index].ledgrp = group;
  };
  // The second receiver of each pair is counted back from the end of its side. With t = 8 and r =
  // 4, i = 0 puts receiver 0 in group 1 and receiver 19 in group 3; the next loop puts 8 in group
  // 5 and 23 in group 7.
  for (int i = 0; i < t; ++i) {
    setGroup(i, (i + 1) % 4);
    setGroup(2 * t + r - 1 - i, (i + 3) % 4);
  }
  for (int i = 0; i < r; ++i) {
    setGroup(t + i, (i + 1) % 4 + 4);
    setGroup(2 * t + 2 * r - 1 - i, (i + 3) % 4 + 4);
  }
}

int CBaseInfo::GetFullPackNum() {
  const int mode = baseParam.workMode;
  long long payload = 0;
  if (mode == 2) {
    fullItemNum = totalSndNum * 4;
    payload = fullItemNum;
  } else if (mode == 3 || (mode == 1 && baseParam.dataSeq == 2)) {
    fullItemNum = totalSndNum * 8;
    payload = fullItemNum;
  } else {
    // Here fullItemNum is an input, left as it was, and every item takes two bytes.
    payload = static_cast<long long>(fullItemNum) * 2;
  }
  if (payload < 0) payload = 0;
  // Rounds the payload up to whole packets and adds two for the start and end packets, so a
  // payload of exactly one packet gives 3.
  return static_cast<int>((payload + 2 * BULK_PACKET_SIZE + BULK_PACKET_SIZE - 1) / BULK_PACKET_SIZE);
}
