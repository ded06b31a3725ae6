// The frame processing of CBaseInfo: the set-up of a device once its tube
// layout is known, the item-to-beam table, base and change signals per beam,
// bad tubes, the baseline (from frames taken as baseline frames, or acquired
// in the driver over 31 frames), the side-gain rule and the hand-over of
// every full-data frame to the detection pass.

#include <climits>
#include <cstring>

#include "Base/DebugLog.h"
#include "Pub/IrScan/CrossInfo.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/LinesInfo.h"
#include "Pub/IrScan/PrePoints.h"
#include "Pub/IrScan/ScanPacketBuffer.h"
#include "Pub/Pipeline/PipelineState.h"

namespace {

// Holds IR_MAX_ITEMS items of one byte, or at most 4000 items of two bytes.
constexpr int kFrameBufferBytes = 8000;
constexpr int kMaxQueuedPackets = 500;
constexpr int kBaseRoundsNeeded = 31;

std::atomic<IrGainRequest> g_gainRequest{nullptr};

int32_t clampInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(v);
}

// Bounds every beam loop and index by the 300 words of a beam array. SetRcvPosInfo stores any
// sender range, and the limit of 250 is applied only in FinishSet.
int clampedSenders(const tagRcvLEDInfo& r) {
  if (r.sndNum < 0) return 0;
  return r.sndNum > IR_BEAM_WORDS ? IR_BEAM_WORDS : r.sndNum;
}

// Must name the same modes as the branches of GetFullPackNum that count one payload byte per item.
// If the two differ, frames are cut into items at the wrong width.
bool oneBytePerItem(const tagBaseParam& p) {
  return p.workMode == 2 || p.workMode == 3 || (p.workMode == 1 && p.dataSeq == 2);
}

}  // namespace

void Pub_SetIrGainRequest(IrGainRequest request) { g_gainRequest.store(request); }

// Needs the tube counts, sender positions and receiver records to be stored already. A refusal
// leaves setFinished at 0, which makes the signal setters and the round methods return without
// effect until a later call succeeds.
int CBaseInfo::FinishSet(int seq) {
  fullItemNum = 0;
  badNum = 0;
  setFinished = 0;
  const int receivers = rcvNum < IR_MAX_RECEIVERS ? rcvNum : IR_MAX_RECEIVERS;
  // A receiver whose record was never given still has sndNum 0 and is refused here.
  for (int r = 0; r < receivers; ++r)
    if (rcvInfo[r].sndNum <= 0 || rcvInfo[r].sndNum > IR_MAX_SENDERS_PER_RECEIVER) return 0;
  // Layouts the tables cannot describe: the border is read from the top and
  // bottom receivers, and every beam's sender must be one of the frame's.
  if (seq < 0 || seq >= IR_DEVICE_NUM || ledInfo.tbrcvnum <= 0 || receivers <= 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "layout refused: seqNo=%d, tbrcvnum=%d, rcvNum=%d", seq,
                   ledInfo.tbrcvnum, rcvNum);
    return 0;
  }
  // Together with the positive sndNum checked above, this keeps submin + k a valid sender number
  // for every beam k.
  for (int r = 0; r < receivers; ++r) {
    const tagRcvLEDInfo& ri = rcvInfo[r];
    if (ri.submin < 0 || ri.submax >= totalSndNum) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "layout refused: receiver %d sees senders %d..%d of %d", r, ri.submin,
                     ri.submax, totalSndNum);
      return 0;
    }
  }
  setFinished = 1;
  seqNo = seq;
  const int T = ledInfo.tbrcvnum;
  const int R = ledInfo.rlrcvnum;
  tagBaseParam& p = baseParam;
  p.maxNode = 4;
  p.crossDist = 300;
  p.chgPercent = 30;
  p.missLimit = 2;
  p.confirmCount = 2;
  p.winHalfX = 600;
  p.winHalfY = 600;
  p.mergeDist = 320;
  p.baseFromHardware = 0;
  p.getBaseOK = 0;
  p.method = 0;
  // The borders come from receivers at the ends of the sides. With T = 8 and R = 4, x uses
  // receivers 0 and 7 and y uses 11 and 8. With R = 0, y uses 7 and 8, one from each of the two
  // rows.
  p.edgeX0 = rcvInfo[0].x;
  p.edgeX1 = rcvInfo[T - 1].x;
  p.edgeY1 = rcvInfo[(T + R - 1) < receivers ? T + R - 1 : receivers - 1].y;
  p.edgeY0 = rcvInfo[T < receivers ? T : receivers - 1].y;
  // Without side receivers the mode is 1. Otherwise receiver 0 alone decides: if its two half
  // ranges start at different senders, such as 0 and 40, the mode is 3, and if they start at the
  // same one it is 2.
  if (R == 0) {
    p.workMode = 1;
    p.maxNode = 2;
    p.chgPercent = 35;
    p.dataSeq = 2;
    p.sndBlockLen = 10;
  } else {
    p.workMode = 2;
    p.dataSeq = 3;
    if (rcvInfo[0].sub1min != rcvInfo[0].sub2min) p.workMode = 3;
  }
  if (p.workMode == 2) SetRcvGroup();
  g_cBulkBuffer[seqNo].SetSeqNo(seqNo);
  g_cLinesInfo[seqNo].SetSeqNo(seqNo);
  g_cCrossInfo[seqNo].SetSeqNo(seqNo);
  g_cPrePoints[seqNo].SetSeqNo(seqNo);
  // Runs after the companions have their numbers and the mode is chosen, so that they start with
  // this device's defaults.
  FanOutBaseParam();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "\xb5\xc6\xb9\xdc\xb7\xd6\xb2\xbc\xd0\xc5\xcf\xa2\xbb\xf1\xc8\xa1\xcd\xea\xb1\xcf\xa3\xac\xb2\xce\xca\xfd"
                 "\xb3\xf5\xca\xbc\xbb\xaf(seqNo=%d)\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1, workMode=%d, dataSeq=%d",
                 seqNo, p.workMode, p.dataSeq);
  // Called for its side effect: it sets fullItemNum from the mode just chosen. Without it the
  // count would still be 0 and the table below would stay empty.
  GetFullPackNum();

  // Items that no beam claims keep (-1, -1), and the signal setters drop their values.
  for (tagBeamIndex& e : fullIndex) e = tagBeamIndex{-1, -1};
  const int items = fullItemNum < IR_MAX_ITEMS ? fullItemNum : IR_MAX_ITEMS;
  // The slot is the receiver's place along its own side, modulo 4. With T = 8 and R = 4, receivers
  // 9, 13 and 21 are each second on their side and get slot 1.
  auto slotOf = [T, R](int r) {
    int place = r;
    if (r >= 2 * T + R)
      place = r - 2 * T - R;
    else if (r >= T + R)
      place = r - T - R;
    else if (r >= T)
      place = r - T;
    return place % 4;
  };
  if (p.workMode == 2) {
    p.badLevel = 2;
    p.maxChgNum = 300;
    for (int r = 0; r < receivers; ++r) {
      const tagRcvLEDInfo& ri = rcvInfo[r];
      for (int k = 0; k < clampedSenders(ri); ++k) {
        // Each sender owns four consecutive items, one per slot: sender 10 seen in slot 1 is item
        // 41. Where two receivers with the same slot see the same sender, the higher receiver
        // number keeps the item.
        const long long item = (static_cast<long long>(ri.submin) + k) * 4 + slotOf(r);
        if (item >= 0 && item < items) fullIndex[item] = tagBeamIndex{r, k};
      }
    }
  } else {
    p.badLevel = 0;
    p.maxChgNum = 300;
    // Each half holds four items per sender, so 100 senders give 800 items and the second half
    // starts at 400. Sender 10 in slot 1 is then item 41 in the first half and 441 in the second.
    const int half = fullItemNum / 2;
    // Drops senders outside the receiver's own beam range. An item claimed twice is logged and
    // goes to the later claim.
    auto place = [&](long long item, int r, int k) {
      if (item < 0 || item >= items || k < 0 || k >= clampedSenders(rcvInfo[r])) return;
      tagBeamIndex& e = fullIndex[item];
      if (e.rcv != -1 || e.beam != -1)
        LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "DUP %d(%d, %d)", static_cast<int>(item), e.rcv, e.beam);
      e = tagBeamIndex{r, k};
    };
    for (int r = 0; r < receivers; ++r) {
      const tagRcvLEDInfo& ri = rcvInfo[r];
      if (ri.sub1min >= 0)
        for (long long s = ri.sub1min; s <= ri.sub1max; ++s)
          place(s * 4 + slotOf(r), r, static_cast<int>(s - ri.submin));
      if (ri.sub2min >= 0)
        for (long long s = ri.sub2min; s <= ri.sub2max; ++s)
          place(half + s * 4 + slotOf(r), r, static_cast<int>(s - ri.submin));
    }
  }

  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "\xbd\xd3\xca\xd5\xb9\xdc\xd7\xdc\xca\xfd\xc1\xbf\xa3\xba%d, \xb7\xa2\xc9\xe4\xb9\xdc\xd7\xdc\xca\xfd"
                 "\xc1\xbf\xa3\xba%d, \xbb\xb5\xb9\xdc\xd7\xdc\xca\xfd\xc1\xbf\xa3\xba%d, \xc8\xab\xca\xfd\xbe\xdd\xb0"
                 "\xfc\xd7\xd6\xbd\xda\xca\xfd\xa3\xba%d, XY(%7.1f, %7.1f)",
                 rcvNum, totalSndNum, badNum, GetFullPackNum() * BULK_PACKET_SIZE, static_cast<double>(ledInfo.maxX),
                 static_cast<double>(ledInfo.maxY));
  // Skips several hundred log calls when logging is off.
  if (!DebugLogIsOff()) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "\xc8\xab\xb2\xbf\xbd\xd3\xca\xd5\xb9\xdc\xd7\xf8\xb1\xea\xd2\xd4\xbc\xb0\xcf\xc2\xcf\xbd\xb7\xa2\xc9"
                   "\xe4\xb9\xdc\xca\xfd\xc1\xbf\xd0\xc5\xcf\xa2\xa3\xba");
    for (int r = 0; r < receivers; ++r) {
      const tagRcvLEDInfo& ri = rcvInfo[r];
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  seq:%2d, x:%5d, y:%5d, side:%d, Grp:%d, sndNum:(%3d - %3d)%d", r,
                     ri.x, ri.y, ri.side, ri.ledgrp, ri.submin, ri.submax, ri.sndNum);
    }
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "\xc7\xb0" "64\xb8\xf6\xb7\xa2\xc9\xe4\xb9\xdc\xb5\xc4\xd7\xf8\xb1\xea\xd0\xc5\xcf\xa2");
    // The fixed counts of 64 senders and 250 items lie inside their arrays for every layout, so a
    // small frame also prints entries it does not use.
    for (int s = 0; s < 64; ++s)
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  seq:%2d, x:%5d, y:%5d", s, sndPos[s].x, sndPos[s].y);
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "\xc7\xb0" "250\xb8\xf6\xc8\xab\xca\xfd\xbe\xdd\xd0\xf2\xba\xc5\xb6\xd4\xd3\xa6\xb1\xed\xa3\xba");
    for (int i = 0; i < 250; ++i)
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  seq:%2d, (%3d, %3d)", i, fullIndex[i].rcv, fullIndex[i].beam);
    const int mid = fullItemNum / 2;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "\xd6\xd0\xbc\xe4 %5d \xbf\xaa\xca\xbc\xb5\xc4" "250\xb8\xf6\xc8\xab\xca\xfd\xbe\xdd\xd0\xf2\xba\xc5"
                   "\xb6\xd4\xd3\xa6\xb1\xed\xa3\xba",
                   mid);
    for (int i = mid; i < mid + 250 && i < IR_MAX_ITEMS; ++i)
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  seq:%2d, (%3d, %3d)", i, fullIndex[i].rcv, fullIndex[i].beam);
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "\xd7\xbc\xb1\xb8\xbf\xaa\xca\xbc\xbb\xf1\xc8\xa1\xbb\xf9\xd7\xbc\xd6\xb5\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1"
                 "\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1");
  // Comes last, once the table is complete. With status 1 StartFlushProcess expects packet kinds 4
  // to 6 and stores the values as base signals.
  g_cBulkBuffer[seqNo].SetStatus(1);
  return setFinished;
}

// Expects the start packet of the first frame to have been taken from the queue already.
// StartFlushProcess takes the start packet of the next frame itself before it returns 1, which is
// what lets the loop go on.
void CBaseInfo::StartNewRound() {
  do {
    if (setFinished == 0) return;
    // The changed count only grows during a frame, and items missing from a short frame are not
    // written, so both must be cleared before each pass. Base signals are kept.
    totalChgedNum = 0;
    const int receivers = rcvNum < IR_MAX_RECEIVERS ? rcvNum : IR_MAX_RECEIVERS;
    for (int r = 0; r < receivers; ++r) {
      tagRcvLEDInfo& ri = rcvInfo[r];
      ri.rcvChanged = 0;
      const int n = clampedSenders(ri);
      memset(ri.chngSignal, 0, sizeof(int32_t) * n);
      memset(ri.chngPercent, 0, sizeof(int32_t) * n);
    }
  } while (StartFlushProcess() == 1);
}

int CBaseInfo::StartFlushProcess() {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM) return 0;
  CBulkBuffer& buf = g_cBulkBuffer[seqNo];
  const int N = GetFullPackNum();
  // The start packet is already gone, so a full frame needs one packet less than N in the queue.
  const int M = N - 1;
  // Read once, because EndBaseSignal can change the status in mid-pass. This value decides how the
  // whole frame is stored and finished, while firstKind follows the current status.
  const int st = buf.GetStatus();
  // Kinds are tested by the buffer's own status: a frame whose start packet
  // was not taken resynchronises instead of being read one packet off.
  auto firstKind = [&buf] { return 1 + 3 * buf.status; };
  int q = buf.GetBufRemain();
  // An incomplete frame is left in the queue untouched.
  if (q < M) return 0;
  // A backlog this long is dropped as a whole instead of being worked through.
  if (q > kMaxQueuedPackets) {
    buf.ClearBuf();
    return 0;
  }
  unsigned char frame[kFrameBufferBytes];
  memset(frame, 0, sizeof frame);
  int filled = 0;
  tagBulkPack pack;
  // Reads the N - 2 data packets between start and end; for N = 10, i runs from 0 to 7.
  for (int i = 0; i <= N - 3; ++i) {
    if (!buf.GetFromBuf(pack)) return 0;
    if (pack.kind != firstKind() + 1) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Something must be Wrong 1(%d)!!!!!", i);
      return 0;
    }
    // Packets beyond the buffer are still taken from the queue, so that the end packet comes next,
    // but their bytes are not kept.
    if (filled + BULK_PACKET_SIZE <= kFrameBufferBytes) {
      memcpy(frame + filled, pack.data, BULK_PACKET_SIZE);
      filled += BULK_PACKET_SIZE;
    }
  }
  const bool oneByte = oneBytePerItem(baseParam);
  const int bytesPerItem = oneByte ? 1 : 2;
  int items = fullItemNum < IR_MAX_ITEMS ? fullItemNum : IR_MAX_ITEMS;
  // Only items whose bytes arrived are processed; the others keep a change of 0 for this frame.
  if (items * bytesPerItem > filled) items = filled / bytesPerItem;
  // The first frame of a driver-side acquisition becomes the base against which the following
  // frames are compared.
  const bool takeAsBase = baseParam.baseFromHardware == 0 && baseParam.getBaseOK == 0 && baseRounds == 0;
  for (int n = 0; n < items; ++n) {
    // Two-byte items arrive low byte first.
    const int v = oneByte ? frame[n] : (frame[2 * n] | (frame[2 * n + 1] << 8));
    if (st == 0 && !takeAsBase)
      SetRcvFullSignal(n, v);
    else
      SetRcvBaseSignal(n, v);
  }
  if (!buf.GetFromBuf(pack)) return 0;
  // The signals are already stored at this point. A wrong end packet skips the closing step, so
  // the frame leads neither to detection nor to an accepted baseline.
  if (pack.kind != firstKind() + 2) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Something must be Wrong 2(%d)!!!!!", pack.kind);
    return 0;
  }
  // A frame taken as base under status 0 also ends here, so EndOneRound counts it as the first
  // round.
  if (st == 0)
    EndOneRound();
  else
    EndBaseSignal();
  // Read again, since EndBaseSignal may have cleared the queue.
  q = buf.GetBufRemain();
  if (st == 0 && g_cLinesInfo[seqNo].GetLineNum() > 0) {
    CCrossInfo& cross = g_cCrossInfo[seqNo];
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "End One Flush, Line:%d, Cross:%d, act:%d, Pre:%d, real:%d, remainNum=%d\n",
                   g_cLinesInfo[seqNo].GetLineNum(), baseParam.method == 1 ? cross.GetCrossNum2() : cross.GetCrossNum(),
                   g_cLinesInfo[seqNo].GetActPointNum(), g_cPrePoints[seqNo].GetPrePointsNum(),
                   g_cPrePoints[seqNo].GetActPointsNum(), q);
  }
  // Another pass needs a whole frame including its start packet: with N = 10, nine packets end the
  // loop and ten continue it.
  if (q <= M) return 0;
  if (!buf.GetFromBuf(pack)) return 0;
  if (pack.kind != firstKind()) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Something must be Wrong 3(%d)!!!!!", pack.kind);
    return 0;
  }
  return 1;
}

void CBaseInfo::SetRcvBaseSignal(int item, int value) {
  if (setFinished == 0 || item < 0 || item >= fullItemNum || item >= IR_MAX_ITEMS) return;
  const tagBeamIndex e = fullIndex[item];
  if (e.rcv < 0 || e.rcv >= rcvNum || e.rcv >= IR_MAX_RECEIVERS) return;
  tagRcvLEDInfo& r = rcvInfo[e.rcv];
  if (e.beam < 0 || e.beam >= clampedSenders(r)) return;
  r.baseSignal[e.beam] = value;
  // With its changes at 0, a base frame adds nothing to totalChgedNum and passes the stability
  // test in EndOneRound.
  r.chngSignal[e.beam] = 0;
  r.chngPercent[e.beam] = 0;
}

void CBaseInfo::SetRcvFullSignal(int item, int value) {
  if (setFinished == 0 || item < 0 || item >= fullItemNum || item >= IR_MAX_ITEMS) return;
  const tagBeamIndex e = fullIndex[item];
  if (e.rcv < 0 || e.rcv >= rcvNum || e.rcv >= IR_MAX_RECEIVERS) return;
  const tagRcvLEDInfo& r = rcvInfo[e.rcv];
  if (e.beam < 0 || e.beam >= clampedSenders(r)) return;
  // A drop is positive: base 200 and value 120 give 80.
  SetRcvChngSignal(e.rcv, e.beam, clampInt(static_cast<long long>(r.baseSignal[e.beam]) - value));
}

void CBaseInfo::SetRcvChngSignal(int rcv, int k, int change) {
  if (rcv < 0 || rcv >= rcvNum || rcv >= IR_MAX_RECEIVERS) return;
  tagRcvLEDInfo& r = rcvInfo[rcv];
  const int n = clampedSenders(r);
  if (k < 0 || k >= n) return;
  bool bad = false;
  // The bad list counts only once a baseline is accepted. The first and last beams lack a
  // neighbour on one side, so they keep their own value even if their sender is listed.
  if (baseParam.getBaseOK == 1 && k > 0 && k < n - 1) {
    const int sender = r.submin + k;
    const int listed = badNum < IR_MAX_BAD_TUBES ? badNum : IR_MAX_BAD_TUBES;
    for (int i = 0; i < listed && !bad; ++i) bad = badTube[i] == sender;
  }
  if (bad) {
    // The measured change is discarded and the mean of the two neighbours' stored changes is used:
    // 40 and 20 give 30.
    r.chngSignal[k] = clampInt((static_cast<long long>(r.chngSignal[k - 1]) + r.chngSignal[k + 1]) / 2);
    r.chngPercent[k] = clampInt((static_cast<long long>(r.chngPercent[k - 1]) + r.chngPercent[k + 1]) / 2);
  } else {
    r.chngSignal[k] = change;
    const int32_t base = r.baseSignal[k];
    if (base == 0) {
      // Avoids a division by zero and keeps a beam without base signal below the change threshold.
      r.chngPercent[k] = INT_MIN;
    } else {
      // The size of the change is used, so a rise counts like a drop: base 200 with change -80
      // gives 40 percent, above the default 30. Widening first keeps the negation of INT_MIN from
      // overflowing.
      const long long a = change < 0 ? -static_cast<long long>(change) : change;
      const double pct = static_cast<double>(a) * 100 / base;
      r.chngPercent[k] = pct >= static_cast<double>(INT_MAX)   ? INT_MAX
                         : pct <= static_cast<double>(INT_MIN) ? INT_MIN
                                                               : static_cast<int32_t>(pct);
    }
  }
  if (r.chngPercent[k] >= baseParam.chgPercent) {
    r.rcvChanged = 1;
    ++totalChgedNum;
  }
}

void CBaseInfo::EndBaseSignal() {
  // The list is rebuilt from the current base signals on each call.
  badNum = 0;
  if (setFinished == 0) return;
  const int receivers = rcvNum < IR_MAX_RECEIVERS ? rcvNum : IR_MAX_RECEIVERS;
  for (int r = 0; r < receivers; ++r) {
    const tagRcvLEDInfo& ri = rcvInfo[r];
    for (int k = 0; k < clampedSenders(ri); ++k) {
      // With badLevel 2, signals 0 and 1 count as bad; with badLevel 0 only a negative signal
      // does.
      if (ri.baseSignal[k] >= baseParam.badLevel) continue;
      const int s = ri.submin + k;
      bool listed = false;
      // Several receivers can see the same sender. One weak beam is enough to list it, and it is
      // listed once.
      for (int i = 0; i < badNum && !listed; ++i) listed = badTube[i] == s;
      if (!listed && badNum < IR_MAX_BAD_TUBES) badTube[badNum++] = s;
    }
  }
  // Up to three bad tubes are tolerated. With more, the baseline is not accepted, and baseRounds 0
  // makes a driver-side acquisition start over with the next frame.
  if (badNum > 3) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "  \xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xcf\xc2\xa3\xac\xbb\xb5\xb9\xdc\xcc\xab\xb6\xe0(%d)\xa3\xac"
                   "\xd6\xd8\xd0\xc2\xbb\xf1\xc8\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1 ",
                   badNum);
    baseRounds = 0;
    return;
  }
  baseParam.getBaseOK = 1;
  FanOutBaseParam();
  // A baseline sent by the board ends with the switch to status 0 and packet kinds 1 to 3. In the
  // driver-side case the status stays and the queue is cleared.
  if (baseParam.baseFromHardware == 1)
    g_cBulkBuffer[seqNo].SetStatus(0);
  else
    g_cBulkBuffer[seqNo].ClearBuf();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "\xbb\xf9\xd7\xbc\xd6\xb5\xbb\xf1\xc8\xa1\xcd\xea\xb1\xcf\xa3\xac\xbb\xb5\xb9\xdc\xd7\xdc\xca\xfd\xc1\xbf:%d",
                 badNum);
}

void CBaseInfo::EndOneRound() {
  if (setFinished == 0) return;
  // Once a baseline is accepted, each round goes straight to the detection pass; everything below
  // serves only the acquisition in the driver.
  if (baseParam.getBaseOK != 0) {
    g_cPrePoints[seqNo].RefreshAll();
    return;
  }
  if (baseParam.baseFromHardware == 1) return;
  // More than 20 changed beams mean that the frame does not match the base. Setting baseRounds to
  // 0 makes the next frame the new base.
  if (totalChgedNum > 20) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                   "  \xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xcf\xc2\xa3\xac\xb1\xe4\xbb\xaf\xd6\xb5\xcc\xab\xb6\xe0(%d)"
                   "\xa3\xac\xd2\xd1\xbb\xf1\xc8\xa1\xc2\xd6\xb4\xce(%d)\xa1\xa3\xd6\xd8\xd0\xc2\xbf\xaa\xca\xbc\xbb\xf1"
                   "\xc8\xa1\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1 ",
                   totalChgedNum, baseRounds);
    baseRounds = 0;
    return;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "  \xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xcf\xc2\xa3\xac\xd2\xd1\xbb\xf1\xc8\xa1\xc2\xd6\xb4\xce(%d)"
                 "\xa3\xac\xb1\xbe\xc2\xd6\xb1\xe4\xbb\xaf\xb8\xf6\xca\xfd(%d)",
                 baseRounds, totalChgedNum);
  const int receivers = rcvNum < IR_BASE_HISTORY_RECEIVERS ? rcvNum : IR_BASE_HISTORY_RECEIVERS;
  // Adding the slot count before the second modulo keeps the index in 0..4 even for a negative
  // count: -1 gives 4.
  const int slot = (baseRounds % IR_BASE_HISTORY_SLOTS + IR_BASE_HISTORY_SLOTS) % IR_BASE_HISTORY_SLOTS;
  // Older rounds are overwritten in turn. After 31 rounds the slots hold rounds 26 to 30, with
  // round 30 in slot 0.
  memcpy(baseHistory[slot], rcvInfo, sizeof(tagRcvLEDInfo) * (receivers > 0 ? receivers : 0));
  ++baseRounds;
  if (baseRounds < kBaseRoundsNeeded) return;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "  \xbb\xf9\xd7\xbc\xd6\xb5\xc4\xa3\xca\xbd\xcf\xc2\xa3\xac\xbb\xf1\xc8\xa1\xb3\xc9\xb9\xa6\xa3\xa1\xa3\xa1"
                 "\xa3\xa1\xa3\xa1 ");
  for (int r = 0; r < receivers; ++r) {
    tagRcvLEDInfo& ri = rcvInfo[r];
    for (int k = 0; k < IR_BEAM_WORDS; ++k) {
      // Six terms are added: the current frame and the five slots, of which the newest is that
      // same frame. If each is 12, the sum is 72 and the base falls by 72 / 6 = 12.
      long long sum = ri.chngSignal[k];
      for (int h = 0; h < IR_BASE_HISTORY_SLOTS; ++h) sum += baseHistory[h][r].chngSignal[k];
      ri.chngSignal[k] = clampInt(sum);
      ri.baseSignal[k] = clampInt(static_cast<long long>(ri.baseSignal[k]) - ri.chngSignal[k] / 6);
    }
  }
  // Without automatic gain the averaged base goes directly to the bad-tube check.
  if (g_nAutoGainFlag == 0) {
    EndBaseSignal();
    return;
  }
  long long strong = 0, weak = 0, all = 0;
  // In work modes 1, 2 and 3 strong and weak stay 0, so step stays 0 and the gains are left alone.
  const bool counted = baseParam.workMode != 1 && baseParam.workMode != 2 && baseParam.workMode != 3;
  for (int r = 0; r < receivers; ++r) {
    const tagRcvLEDInfo& ri = rcvInfo[r];
    // Each side is one gain group; the rule compares the sums over all four.
    if (ri.side < 0 || ri.side > 3) continue;
    const int beams = clampedSenders(ri) - 1;
    for (int k = 0; k < beams; ++k) {
      ++all;
      if (!counted) continue;
      if (ri.baseSignal[k] > 2799)
        ++strong;
      else if (ri.baseSignal[k] <= 500)
        ++weak;
    }
  }
  int step = 0;
  // Of 1000 beams, more than 700 strong ones lower the gain and more than 200 weak ones raise it.
  // Only sideGain[0] is tested against the limits, and these steps keep it within 0..7 once it is
  // there.
  if (static_cast<double>(strong) > 0.7 * static_cast<double>(all) && baseParam.sideGain[0] > 0)
    step = -1;
  else if (static_cast<double>(weak) > 0.2 * static_cast<double>(all) && baseParam.sideGain[0] <= 6)
    step = 1;
  if (step == 0) {
    EndBaseSignal();
    return;
  }
  // All four sides move by the same step, which keeps the differences between them.
  for (int32_t& g : baseParam.sideGain) g += step;
  // The base just computed belongs to the old gain, so the acquisition restarts instead of being
  // accepted.
  SetNewGain();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "  \xb5\xf7\xbd\xda\xd4\xf6\xd2\xe6\xa3\xac\xd6\xd8\xd0\xc2\xbb\xf1\xc8\xa1\xbb\xf9\xd7\xbc\xd6\xb5\xa3\xa1"
                 "\xa3\xa1\xa3\xa1\xa3\xa1 ");
}

int CBaseInfo::SetNewGain() {
  // Signals measured under the old gain cannot be compared with new ones, so the baseline state
  // and the changes are dropped before the request goes out. This happens even when no request is
  // registered.
  baseParam.getBaseOK = 0;
  baseRounds = 0;
  badNum = 0;
  const int receivers = rcvNum < IR_MAX_RECEIVERS ? rcvNum : IR_MAX_RECEIVERS;
  for (int r = 0; r < receivers; ++r) {
    tagRcvLEDInfo& ri = rcvInfo[r];
    ri.rcvChanged = 0;
    const int n = clampedSenders(ri);
    memset(ri.chngSignal, 0, sizeof(int32_t) * n);
    memset(ri.chngPercent, 0, sizeof(int32_t) * n);
  }
  // Words 0 to 3 are the side gains and 4 to 7 the extension words. The array ends with this call,
  // so a request that queues the words must copy them.
  int words[8];
  for (int i = 0; i < 4; ++i) {
    words[i] = baseParam.sideGain[i];
    words[4 + i] = baseParam.sideGainExt[i];
  }
  // Loaded once, so that the pointer tested is the one called even if another thread registers a
  // different request in between.
  const IrGainRequest request = g_gainRequest.load();
  return request != nullptr ? request(words) : 0;
}
