/*
 * Keeps a short memory of each pen and judges or reshapes its next point against it. The jump
 * filter and the close-finger test read pen-down flags and positions that they never write, so
 * their answers depend on the pipeline updating those between points. GiveMTPenID hands out the id
 * that selects a pen's row in the smoothing ring, and ReleaseMTPenID returns it for reuse by a pen
 * of any slot. The two statistics share nothing with the rest: each collects contacts in its own
 * static table until its sequence is closed.
 */
#include "Pub/Pipeline/PointFilters.h"

#include <cstdint>
#include <cstdlib>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"

namespace {

constexpr int kSpeedIds = 12;  // multi-touch ids the statistics keep

bool slotOk(int seq) { return seq >= 0 && seq < MAX_CONNECT_NUM; }
// Also bounds multi-touch ids in Pub_SmoothPoints. Entry 0 passes, although GiveMTPenID hands out
// ids from 1.
bool penOk(int penID) { return penID >= 0 && penID < PUB_MAX_PEN_NUM; }

bool calibrated(int seq) {
  const tagCalMapInfo* cal = g_cPool.CalInfoView(seq);
  return cal != nullptr && cal->IsCalibrateOK == 1;
}

// Smoothing radius by board type before the slow-smoothing factor.
int smoothRadius(int boardType) {
  switch (boardType) {
    case BOARD_IR: return 130;
    case BOARD_EM: return 80;
    case BOARD_PS: return 40;
    case BOARD_CCD: return 110;
    default: return 120;  // the other 16 table entries, and types beyond it
  }
}

// Converting a double outside the int range is undefined in C++, so such values give 0. The
// negated test catches NaN too, as its comparisons are false.
int truncToInt(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return static_cast<int>(v);
}

}  // namespace

int IsDataJump(int seq, int penID, int penType, int x, int y) {
  if (g_nAppState == 8 || penType != PEN_CONTACT) return 0;
  if (g_nManufacture == 10 && g_nSupportOEMSoftware == 1) return 0;
  if (!slotOk(seq) || !penOk(penID)) return 0;
  if (g_nPenDownFlag[seq][penID] == 0) return 0;
  if (!calibrated(seq)) return 0;
  tagPoint now{0, 0};
  tagPoint before{0, 0};
  // Both points are mapped first, so the limit means the same distance whatever the raw scale of
  // the board. Each axis is tested alone: a move of 5000 by 5000 passes a limit of 6000.
  Pub_PureMapSlot(seq, tagPoint{x, y}, now);
  Pub_PureMapSlot(seq, g_nPenDownPos[seq][penID], before);
  const int limit = g_cPool.m_stConnectInfo[seq].boardType == BOARD_PS ? 2500 : 6000;
  const long long dx = std::llabs(static_cast<long long>(now.x) - before.x);
  const long long dy = std::llabs(static_cast<long long>(now.y) - before.y);
  return (dx > limit || dy > limit) ? 1 : 0;
}

int Pub_SmoothPoints(int boardType, int mtID, tagPoint& pt) {
  if (!penOk(mtID)) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "multi-touch id %d has no smoothing history, not smoothed", mtID);
    return -1;
  }
  // The division is in integers: a setting of 25 gives factor 2, so radius 130 becomes 260. A
  // setting of 0 to 9 gives radius 0, and then just points equal to the newest stored one are
  // averaged in.
  const int radius = smoothRadius(boardType) * (g_nSlowSmoothLMD / 10);
  int& count = g_nCurrentSmoothNum[mtID];
  const int n = count;
  // A stroke longer than the int range keeps its place in the ring.
  count = n < 1000000000 ? n + 1 : PUB_SMOOTH_RING + (n + 1) % PUB_SMOOTH_RING;
  const tagPoint* ring = g_pSmoothPoints[mtID];
  // Distances are taken from the newest stored point, not from the incoming one, so a fast move is
  // still averaged with the history behind it.
  const tagPoint ref = n > 0 ? ring[(n - 1) % PUB_SMOOTH_RING] : pt;
  const int m = n < 6 ? n : 6;
  long long sumX = 0, sumY = 0;
  int used = 0;
  // Walks back from the newest of up to six points and stops at the first outlier; older points
  // beyond it are ignored even if they lie near.
  for (int i = 0; i < m; ++i) {
    const tagPoint& q = ring[(n - 1 - i) % PUB_SMOOTH_RING];
    if (std::llabs(static_cast<long long>(q.x) - ref.x) > radius ||
        std::llabs(static_cast<long long>(q.y) - ref.y) > radius)
      break;
    sumX += q.x;
    sumY += q.y;
    ++used;
  }
  // The new point weighs double: stored x values 100, 100, 100 and a new 110 give (300 + 220) / 5
  // = 104. A stroke's first point has no history and stays as it is.
  const double nx = (static_cast<double>(sumX) + 2.0 * pt.x) / (used + 2);
  const double ny = (static_cast<double>(sumY) + 2.0 * pt.y) / (used + 2);
  pt.x = truncToInt(nx);
  pt.y = truncToInt(ny);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 8, "      j=%d, m=%d, usedPoints=%d", n > 0 ? (n - 1) % PUB_SMOOTH_RING : -1,
                 m, used + 2);
  const int index = n % PUB_SMOOTH_RING;
  // The smoothed value is stored, not the raw one, so earlier smoothing carries into later
  // averages.
  g_pSmoothPoints[mtID][index] = pt;
  return index;
}

int PS_IsDualFinger(int seq, int& penType, int value, int x, int y) {
  if (!slotOk(seq)) return 1;
  const tagConnectInfo& ci = g_cPool.m_stConnectInfo[seq];
  if (ci.boardType != BOARD_PS || g_nRoverFlag == 0) return 1;
  if (x < 101 || x > 65435 || y < 101 || y > 65435) return 1;
  if (!calibrated(seq)) return 1;
  const bool cornerX = x <= 16000 || x > 49999;
  const bool cornerY = y <= 16000 || y > 49999;
  // Corners accept a weaker single finger: with g_nThreshold 200 one finger is assumed from 160
  // upward, in a corner from 140.
  const int margin = (cornerX && cornerY) ? 20 : 0;
  if (g_nPSState != 0) {
    penType = 8;
    return g_nPSState + 1;
  }
  if (penType != PEN_CONTACT) return 1;
  if (value >= g_nThreshold - 40 - margin) {
    g_nPSCount = 0;
    return 1;
  }
  // Four weak points are counted and answered with 0; the fifth decides. A stronger contact in
  // between resets the count.
  if (g_nPSCount <= 3) {
    ++g_nPSCount;
    return 0;
  }
  // g_nPSState stays 0 on the test page, but the count stays at 4, so further weak points are
  // reported as 15 at once.
  if (ci.comStatus == 2) {
    penType = 15;
  } else {
    g_nPSState = 2;
    Pub_SetHoldFlags(seq, 0, -1, -1, "two fingers on a PS board");
    penType = 8;
  }
  return 3;
}

int Pub_GetPenNum(int seq) {
  if (!slotOk(seq)) return 0;
  int n = 0;
  for (int i = 0; i < PUB_MAX_PEN_NUM; ++i)
    if (g_nPenLeftBoard[seq][i] == 0) ++n;
  return n;
}

int Pub_IsVeryClose(int seq, int penID, int x, int y) {
  if (g_nEMStartFlag == 1 || g_nRoverFlag == 0) return 0;
  if (g_nAppState == 8) return 1;
  if (g_nTotalWritePoints > 10) return 0;
  if (!slotOk(seq) || !penOk(penID)) return 0;
  int& held = g_nRoverHoldNum[seq][penID];
  // A pen's first four points are held; its fifth means writing. The 20 exceeds the limit of 10
  // tested above, which ends detection for the other pens too.
  if (held > 3) {
    g_nTotalWritePoints = 20;  // writing: no detection until all pens are lifted
    return 0;
  }
  if (held < 0) held = 0;
  g_pRoverHoldPoints[seq][penID][held] = tagPoint{x, y};
  ++held;
  if (Pub_GetPenNum(seq) <= 2) return 2;
  // One pair of pens more than 7000 apart on either axis rules the gesture out.
  for (int i = 1; i < PUB_MAX_PEN_NUM; ++i) {
    for (int j = i + 1; j <= 9; ++j) {
      if (g_nPenDownFlag[seq][i] != 1 || g_nPenDownFlag[seq][j] != 1) continue;
      const tagPoint& a = g_nPenDownPos[seq][i];
      const tagPoint& b = g_nPenDownPos[seq][j];
      if (std::llabs(static_cast<long long>(a.x) - b.x) > 7000 ||
          std::llabs(static_cast<long long>(a.y) - b.y) > 7000)
        return 0;
    }
  }
  // Without this, lifting the fingers would replay the held points as a tap.
  for (int& n : g_nRoverHoldNum[seq]) n = 0;
  return 1;
}

int GiveMTPenID(int seq, int /*boardType*/, int penID) {
  if (!slotOk(seq) || !penOk(penID)) return -1;
  const int have = g_nMTPenID[seq][penID];
  if (have > 0) return have;
  // Ids are shared by all slots, lowest free first: if pen 3 of one board holds id 1, pen 3 of
  // another gets 2.
  for (int id = 1; id < PUB_MAX_PEN_NUM; ++id) {
    if (g_nMTPenSlot[id] == 0) {
      g_nMTPenSlot[id] = 1;
      g_nMTPenID[seq][penID] = id;
      return id;
    }
  }
  return -1;
}

int GetPenID(int mtID) {
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
    for (int pen = 0; pen < PUB_MAX_PEN_NUM; ++pen)
      if (g_nMTPenID[seq][pen] == mtID) return pen;
  return 0;
}

void ReleaseMTPenID(int seq, int penID) {
  if (!slotOk(seq) || !penOk(penID)) return;
  const int id = g_nMTPenID[seq][penID];
  if (id <= 0) return;
  if (id < PUB_MAX_PEN_NUM) g_nMTPenSlot[id] = 0;
  g_nMTPenID[seq][penID] = 0;
}

int Pub_CalcPenDownSpeed(int mtID, int penType, int end) {
  static int nPenCounts[kSpeedIds];
  static int64_t nBeginTime[kSpeedIds];
  static int64_t nEndTime[kSpeedIds];
  static int nPenSpeed[kSpeedIds];
  if (mtID < 0 || mtID >= kSpeedIds || penType < 0 || end < 0) return -1;
  if (end == 0) {
    if (penType == PEN_CONTACT) {
      ++nPenCounts[mtID];
      const int64_t now = Pub_GetCurrentTimeClick();
      if (nBeginTime[mtID] == 0) nBeginTime[mtID] = now;
      nEndTime[mtID] = now;
    } else if (penType == PEN_UP) {
      nPenCounts[mtID] = 0;
      nBeginTime[mtID] = 0;
      nEndTime[mtID] = 0;
    }
    return -1;
  }
  // A single contact has equal begin and end times and gives -1, keeping its count. Otherwise 50
  // contacts spanning 500 ms give 100. An up report clears the tables, so the rate must be asked
  // for before it.
  const int64_t duration = nEndTime[mtID] - nBeginTime[mtID];
  if (duration <= 0) return -1;
  const int64_t speed = static_cast<int64_t>(nPenCounts[mtID]) * 1000 / duration;
  nPenSpeed[mtID] = static_cast<int>(speed);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "pen[%d] counts[%d] in [%d]ms, speed[%d]", mtID, nPenCounts[mtID],
                 static_cast<int>(duration), nPenSpeed[mtID]);
  nPenCounts[mtID] = 0;
  nBeginTime[mtID] = 0;
  nEndTime[mtID] = 0;
  return nPenSpeed[mtID];
}

int Pub_CalcPointTrackingSpeed(const tagTestPointInfo* info, tagPoint* out) {
  static int s_nCounts[kSpeedIds];
  static tagPoint s_stDistSum[kSpeedIds];
  static tagPoint s_stLastPoint[kSpeedIds];
  if (info == nullptr || out == nullptr) return -1;
  const int id = info->MTPenID;
  if (id < 0 || id >= kSpeedIds || info->penType < 0) return -1;
  if (info->penType == PEN_CONTACT) {
    if (s_nCounts[id] == 0) {
      s_stLastPoint[id] = tagPoint{info->pixX, info->pixY};
      s_stDistSum[id] = tagPoint{0, 0};
    } else {
      // s_stLastPoint keeps the sequence's first point throughout. Pixels 100, 102 and 104 sum to
      // 0 + 2 + 4 = 6, a mean offset of 2 over three contacts.
      s_stDistSum[id].x += info->pixX - s_stLastPoint[id].x;
      s_stDistSum[id].y += info->pixY - s_stLastPoint[id].y;
    }
    ++s_nCounts[id];
  } else if (info->penType == PEN_UP) {
    if (s_nCounts[id] > 0) {
      out[id].x = s_stDistSum[id].x / s_nCounts[id];
      out[id].y = s_stDistSum[id].y / s_nCounts[id];
      s_nCounts[id] = 0;
    }
  }
  return 0;
}
