/*
 * Converts tube numbers and physical offsets into logical points and stores them in element seq of
 * g_cBaseInfo. Senders are computed: a side's base number from kBase gives the index, and the
 * side's first offset plus or minus n pitches gives the place. Receivers take their place from the
 * caller's x and y tables, and the numbering only decides which side an index belongs to. The
 * design path skips both schemes and copies tubes under the indices they have in the design
 * record. The HID_Calc functions return 0 even when they refuse their arguments, so the result
 * does not show whether anything was stored.
 */
#include "Com/Hid/TubePositions.h"

#include <cstring>

#include "Base/DebugLog.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/IrScan/PcbDesign.h"

namespace {

// Logical coordinate of the far edge: x is 32767 on the right side, y is 32767 on the bottom side,
// and the left and top sides lie at 0.
constexpr int kLogicRange = 32767;

// The values index the last dimension of kBase, so their order must match its columns. They are
// not the side codes kept in receiver records, which placeReceiver maps separately.
enum Side { kBottom, kRight, kTop, kLeft };

// The table of first numbers, by start corner and direction, for the bottom,
// right, top and left side: each entry is (count of a, count of b).
struct BaseTerm {
  int a, b;
};
// Each row adds up the sides passed before the one in question. With a = 10, b = 6, corner 1 and
// direction 0, the walk starts up the right side: right 0, top 6, left 16 (a + b), bottom 22 (a +
// 2b).
const BaseTerm kBase[4][2][4] = {
    // corner 0
    {{{0, 0}, {1, 0}, {1, 1}, {2, 1}}, {{1, 2}, {1, 1}, {0, 1}, {0, 0}}},
    // corner 1
    {{{1, 2}, {0, 0}, {0, 1}, {1, 1}}, {{0, 0}, {2, 1}, {1, 1}, {1, 0}}},
    // corner 2
    {{{1, 1}, {2, 1}, {0, 0}, {1, 0}}, {{0, 1}, {0, 0}, {1, 2}, {1, 1}}},
    // corner 3
    {{{0, 1}, {1, 1}, {1, 2}, {0, 0}}, {{1, 1}, {1, 0}, {0, 0}, {2, 1}}},
};

int baseNum(Side side, int corner, int direction, int a, int b) {
  if (corner < 0 || corner > 3 || direction < 0 || direction > 1) return 0;
  const BaseTerm& t = kBase[corner][direction][side];
  return t.a * a + t.b * b;
}

// The size must be the frame's extent on the same axis as the value: maxX for an x, maxY for a y.
int toLogic(float value, float size) { return COM_ConvertToLogicPos(value, size, kLogicRange); }

// v along a side: the first sender plus or minus n pitches.
float along(int direction, float first, float pitch, int n, bool plusFirst) {
  if (direction != 0 && direction != 1) return 0.0f;
  // The sign flips with the direction, and plusFirst says which way direction 0 runs on this side.
  // With first 5 and pitch 10, tube 3 of the bottom side lies at 35 in direction 0; in direction 1
  // with first 295 it lies at 265.
  const bool plus = (direction == 0) == plusFirst;
  return plus ? first + static_cast<float>(n) * pitch : first - static_cast<float>(n) * pitch;
}

// The index idx goes to the log only; the stored record keeps the number in from.seq.
void storeReceiver(int seq, int idx, const tagRcvLEDInfo& from, int side, int grp, int x, int y) {
  tagRcvLEDInfo r;
  // The sub1 and sub2 ranges are not copied from the source record, so they reach the device as
  // zero.
  memset(&r, 0, sizeof r);
  r.seq = from.seq;
  r.submin = from.submin;
  r.submax = from.submax;
  r.sndNum = from.sndNum;
  r.side = side;
  r.ledgrp = grp;
  r.x = x;
  r.y = y;
  g_cBaseInfo[seq].SetRcvPosInfo(r);
  LogToDebugFile(DBG_COM, "storeReceiver", 7, "rcvindex[%d], submin[%d], submax[%d], x[%d], y[%d], ledgrp[%d]", idx,
                 r.submin, r.submax, r.x, r.y, r.ledgrp);
}

bool validDevice(int seq) { return seq >= 0 && seq < IR_DEVICE_NUM; }

}  // namespace

int GetBIRTubeBaseNum(int corner, int direction, int a, int b) { return baseNum(kBottom, corner, direction, a, b); }
int GetRIRTubeBaseNum(int corner, int direction, int a, int b) { return baseNum(kRight, corner, direction, a, b); }
int GetTIRTubeBaseNum(int corner, int direction, int a, int b) { return baseNum(kTop, corner, direction, a, b); }
int GetLIRTubeBaseNum(int corner, int direction, int a, int b) { return baseNum(kLeft, corner, direction, a, b); }

void GetBLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out) {
  out = tagPoint{toLogic(along(direction, info.offsetfirst[0], info.offsetX, n, true), info.maxX), kLogicRange};
}

// Logical y grows downwards, so going up the right side in direction 0 subtracts pitches; hence
// plusFirst is false here and true on the left side.
void GetRLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out) {
  out = tagPoint{kLogicRange, toLogic(along(direction, info.offsetfirst[1], info.offsetY, n, false), info.maxY)};
}

void GetTLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out) {
  out = tagPoint{toLogic(along(direction, info.offsetfirst[2], info.offsetX, n, false), info.maxX), 0};
}

void GetLLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out) {
  out = tagPoint{0, toLogic(along(direction, info.offsetfirst[3], info.offsetY, n, true), info.maxY)};
}

int HID_CalcIRTubSnderLogicPosNew(int seq, int corner, int direction, tagLEDInfo info) {
  if (!validDevice(seq)) return 0;
  using PosFn = void (*)(int, tagLEDInfo, int, tagPoint&);
  const struct {
    Side side;
    PosFn pos;
    int count;
  } sides[4] = {{kBottom, GetBLogicXYByFirstPos, info.tbsndnum},
                {kRight, GetRLogicXYByFirstPos, info.rlsndnum},
                {kTop, GetTLogicXYByFirstPos, info.tbsndnum},
                {kLeft, GetLLogicXYByFirstPos, info.rlsndnum}};
  for (const auto& s : sides) {
    // Senders are numbered with the sender counts; the receiver functions pass their own counts to
    // the same table.
    const int base = baseNum(s.side, corner, direction, info.tbsndnum, info.rlsndnum);
    for (int n = 0; n < s.count; ++n) {
      tagPoint p;
      s.pos(direction, info, n, p);
      // Only this sender is dropped; the loop goes on, so the numbers of the others do not shift.
      if (base + n < 0 || base + n >= IR_MAX_SENDERS) continue;
      g_cBaseInfo[seq].SetSndPosition(base + n, p);
      LogToDebugFile(DBG_COM, __FUNCTION__, 7, "sndindex[%d], x=[%d], y=[%d]", base + n, p.x, p.y);
    }
  }
  return 0;
}

namespace {

// One receiver idx of a side, with k its index into the receiver tables.
void placeReceiver(int seq, Side side, int idx, int k, const tagLEDInfo& info, tagRcvLEDInfo* records,
                   const float* x, const float* y, const bool* present, int total) {
  // The range test must come before present[idx] and the table reads, since base numbers and
  // counts come from the caller's info.
  if (idx < 0 || idx >= total || (present != nullptr && !present[idx])) return;
  // Only the parity of k matters. It may be negative for some start corners, and the comparison
  // with 0 still tells even from odd: -5 % 2 is -1, hence odd.
  const int even = (k % 2 == 0);
  // The stored side codes are 3 bottom, 2 right, 1 top and 0 left. Bottom and top alternate
  // between groups 2 and 3 and read only the x table; right and left alternate between groups 0
  // and 1 and read only the y table.
  switch (side) {
    case kBottom:
      storeReceiver(seq, idx, records[idx], 3, even ? 2 : 3, toLogic(x[idx], info.maxX), kLogicRange);
      break;
    case kRight:
      storeReceiver(seq, idx, records[idx], 2, even ? 0 : 1, kLogicRange, toLogic(y[idx], info.maxY));
      break;
    case kTop:
      storeReceiver(seq, idx, records[idx], 1, even ? 2 : 3, toLogic(x[idx], info.maxX), 0);
      break;
    case kLeft:
      storeReceiver(seq, idx, records[idx], 0, even ? 0 : 1, 0, toLogic(y[idx], info.maxY));
      break;
  }
}

// Counts bottom and top as one run and right and left as another, so the group alternation carries
// on from one side to its opposite. In the fixed order with T = 5 and R = 3, the top starts at idx
// 8, which gives k = 5 and therefore group 3.
int kOf(Side side, int idx, int T, int R) {
  switch (side) {
    case kBottom: return idx;
    case kRight: return idx - T;
    case kTop: return idx - R;
    default: return idx - 2 * T;
  }
}

}  // namespace

int HID_CalcIRTubRcverLogicPos(int seq, int corner, int direction, tagLEDInfo info, tagRcvLEDInfo* records,
                               const float* x, const float* y, const bool* present) {
  if (!validDevice(seq) || records == nullptr || x == nullptr || y == nullptr) return 0;
  const int T = info.tbrcvnum, R = info.rlrcvnum;
  const int total = 2 * T + 2 * R;
  // The direction changes only the base numbers here. Within a side the index always rises,
  // because the tables already hold each receiver's own place.
  for (const Side side : {kBottom, kRight, kTop, kLeft}) {
    const int base = baseNum(side, corner, direction, T, R);
    const int count = (side == kBottom || side == kTop) ? T : R;
    for (int i = 0; i < count; ++i) {
      const int idx = base + i;
      placeReceiver(seq, side, idx, kOf(side, idx, T, R), info, records, x, y, present, total);
    }
  }
  return 0;
}

int HID_CalcIRTubRcverLogicPosNew(int seq, tagLEDInfo info, tagRcvLEDInfo* records, const float* x, const float* y,
                                  const bool* present) {
  if (!validDevice(seq) || records == nullptr || x == nullptr || y == nullptr) return 0;
  const int T = info.tbrcvnum, R = info.rlrcvnum;
  const int total = 2 * T + 2 * R;
  for (int idx = 0; idx < total; ++idx) {
    // The same split as corner 0, direction 0 in kBase. With T = 20 and R = 10: bottom 0 to 19,
    // right 20 to 29, top 30 to 49, left 50 to 59.
    const Side side = idx < T ? kBottom : idx < T + R ? kRight : idx < 2 * T + R ? kTop : kLeft;
    placeReceiver(seq, side, idx, kOf(side, idx, T, R), info, records, x, y, present, total);
  }
  return 0;
}

int HID_CalcIR2TubRcverLogicPos(int seq, tagLEDInfo info, tagRcvLEDInfo* records, const float* x, const float* y,
                                const bool* present) {
  if (!validDevice(seq) || records == nullptr || x == nullptr) return 0;
  (void)y;  // a two-sided frame has receivers on the bottom and top only
  const int T = info.tbrcvnum;
  // Groups run in cycles of four here instead of alternating in pairs. The bottom takes 0, 1, 2, 3
  // and the top 2, 1, 0, 3, counted from the first top receiver: with T = 20, receiver 20 gets
  // group 2 and receiver 21 group 1.
  static const int kTopGroup[4] = {2, 1, 0, 3};
  for (int i = 0; i < 2 * T; ++i) {
    if (present != nullptr && !present[i]) continue;
    const int lx = toLogic(x[i], info.maxX);
    if (i < T)
      storeReceiver(seq, i, records[i], 3, i % 4, lx, kLogicRange);
    else
      storeReceiver(seq, i, records[i], 1, kTopGroup[(i - T) % 4], lx, 0);
  }
  return 0;
}

int HID_GetIRTubeWorkMode(const tagPCBDesign* design) {
  if (design == nullptr) return -1;
  if (design->pcbFlag == 0 && design->algMethod == 0) return 0;
  if (design->pcbFlag == 1 && design->algMethod == 0) return 1;
  if (design->pcbFlag == 0 && design->algMethod == 1) return 2;
  return -1;
}

int HID_GetIRTubConfigInfoFromPcbdesign(tagPCBDesign* design, int seq) {
  // The device holds 1000 sender positions; a design may count up to 1199.
  if (design == nullptr || design->sndNum < 0 || design->sndNum > IR_MAX_SENDERS || design->rcvNum < 0 ||
      design->rcvNum > DESIGN_MAX_RCV) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid parameter");
    return -1;
  }
  // Both checks come before the first setter call, so a refused design leaves the device's state
  // untouched.
  if (!validDevice(seq)) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "GetSeq return (%d).", seq);
    return -1;
  }
  const tagPCBDesign& d = *design;
  CBaseInfo& base = g_cBaseInfo[seq];
  tagLEDInfo info;
  memset(&info, 0, sizeof info);
  info.tbrcvnum = d.rcvX;
  info.rlrcvnum = d.rcvY;
  info.tbsndnum = d.sndX;
  info.rlsndnum = d.sndY;
  LogToDebugFile(DBG_COM, __FUNCTION__, 7, "irtube summary config: tbsndnum=%d, rlsndnum=%d, tbrcvnum=%d, rlrcvnum=%d",
                 info.tbsndnum, info.rlsndnum, info.tbrcvnum, info.rlrcvnum);
  // Without receivers on the right and left the frame is two-sided. Otherwise the work mode is not
  // written and keeps its earlier value.
  if (d.rcvY == 0) base.SetWorkMode(1);
  info.maxX = static_cast<float>(d.maxX);
  info.maxY = static_cast<float>(d.maxY);
  info.offsetX = static_cast<float>(d.offX);
  info.offsetY = static_cast<float>(d.offY);
  const float mx = info.maxX, my = info.maxY;
  for (int i = 0; i < d.sndNum; ++i) {
    const tagPoint p{toLogic(static_cast<float>(d.sndXPos[i]), mx), toLogic(static_cast<float>(d.sndYPos[i]), my)};
    base.SetSndPosition(i, p);
  }
  // The indices below are sums of side counts that were not checked one by one, so an index
  // outside the design's arrays reads as 0 instead of overrunning them.
  auto sndX = [&d](int i) { return i >= 0 && i < DESIGN_MAX_SND ? d.sndXPos[i] : 0.0; };
  auto sndY = [&d](int i) { return i >= 0 && i < DESIGN_MAX_SND ? d.sndYPos[i] : 0.0; };
  // Design senders run bottom, right, top, left, so each side's first index is the sum of the
  // counts before it. With sndX = 30 and sndY = 20 these are 0, 30, 50 and 80.
  info.offsetfirst[0] = static_cast<float>(sndX(0));
  info.offsetfirst[1] = static_cast<float>(sndY(d.sndX));
  info.offsetfirst[2] = static_cast<float>(d.maxX - sndX(d.sndX + d.sndY));
  info.offsetfirst[3] = static_cast<float>(d.maxY - sndY(2 * d.sndX + d.sndY));
  LogToDebugFile(DBG_COM, __FUNCTION__, 7, "maxX=%f, maxY=%f, offsetX=%f, offsetY=%f, offsetfirst[%f][%f][%f][%f]",
                 static_cast<double>(info.maxX), static_cast<double>(info.maxY), static_cast<double>(info.offsetX),
                 static_cast<double>(info.offsetY), static_cast<double>(info.offsetfirst[0]),
                 static_cast<double>(info.offsetfirst[1]), static_cast<double>(info.offsetfirst[2]),
                 static_cast<double>(info.offsetfirst[3]));
  base.SetLEDInfo(info);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get irtube sender config OK");
  // The check of rcvNum against DESIGN_MAX_RCV at the top keeps this loop inside d.rcv.
  for (int i = 0; i < d.rcvNum; ++i) {
    const tagPcbRcvInfo& from = d.rcv[i];
    tagRcvLEDInfo r;
    // The design path sets no ledgrp, so it stays 0; unlike storeReceiver it does fill the sub1
    // and sub2 ranges.
    memset(&r, 0, sizeof r);
    r.seq = i;
    r.submin = from.minSnd;
    r.submax = from.maxSnd;
    r.sub1min = from.upFirst;
    r.sub1max = from.upLast;
    r.sub2min = from.downFirst;
    r.sub2max = from.downLast;
    r.sndNum = from.sndSpan;
    r.side = from.side;
    r.x = toLogic(static_cast<float>(from.x), mx);
    r.y = toLogic(static_cast<float>(from.y), my);
    base.SetRcvPosInfo(r);
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get irtube receiver config OK");
  return 0;
}
