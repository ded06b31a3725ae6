#include "Pub/Pipeline/CalibrationMapping.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Settings/SettingsGroups.h"

int g_nCalibrateTime[MAX_CONNECT_NUM] = {0};

namespace {

constexpr double kFullScale = 65535.0;
constexpr int kOffMap = 65535;  // also "outside the mapped area"

// A line or band position taken at the point's row or column. A slope built
// from a degenerate calibration (parallel or coincident targets) is infinite
// or undefined; such a position has no int value and reads as INT_MIN, as a
// truncating conversion of the processor gives, never through an undefined
// cast.
int truncLine(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

int half(int a, int b) { return static_cast<int>((static_cast<long long>(a) + b) / 2); }

// Rounding of a mapped axis: truncate, then up when the fraction is at least
// 0.6 (not 0.5) and 65535 is not exceeded. A value without an int value is
// off the mapped area.
int roundAxis(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return kOffMap;
  int r = static_cast<int>(v);
  if (v - r >= 0.6 && r < 65535) ++r;
  return r;
}

// Anything outside 0..65534, a negative value included, becomes 65535.
int limitAxis(int v) { return static_cast<unsigned>(v) > 65534u ? kOffMap : v; }

// Share of the span between two boundary lines that lies before the point:
// (65535 / (dA + dB)) * dA / parts. A point on both lines (they meet or
// coincide there) has no share to give: it counts as on the first line.
double share(double dA, double dB, double parts) {
  const double sum = dA + dB;
  if (!(sum > 0.0)) return 0.0;
  return (kFullScale / sum) * dA / parts;
}

// GetDist in its parts. Lengths are taken on coordinates divided by 3.
double lengthOf(double x1, double y1, double x2, double y2) {
  return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}

// Distance of a point from the line through A and B, from the lengths a = AB,
// b = AP and c = PB (Heron's formula).
double fromLine(double a, double b, double c) {
  // Two coincident line points give no line: the distance from that point.
  if (a == 0.0) return b;
  const double s = (a + b + c) / 2.0;
  // Heron's product of a point on the line is 0, but rounding can make it a
  // tiny negative whose root would be NaN.
  double area2 = (s - a) * s * (s - b) * (s - c);
  if (!(area2 > 0.0)) area2 = 0.0;
  return std::sqrt(area2) * 2.0 / a;
}

// A model's standard points divided by 3, as the distances take them: worked
// out once per model instead of twice in every distance.
struct ScaledPoints {
  explicit ScaledPoints(const tagCalMapInfo& m) {
    for (int i = 0; i < CALMAP_STD_POINT_NUM; ++i) {
      x[i] = m.StdPoints[i].x / 3.0;
      y[i] = m.StdPoints[i].y / 3.0;
    }
  }
  double x[CALMAP_STD_POINT_NUM];
  double y[CALMAP_STD_POINT_NUM];
};

// The distances of one point from lines through standard points, each equal
// to GetDist's, with each length from the point measured once: a mapping
// takes four lines through four points, so GetDist alone would measure every
// one of them twice (a square root and two divisions each, on every point).
class LineDistances {
 public:
  LineDistances(const ScaledPoints& s, tagPoint p) : s_(s), px_(p.x / 3.0), py_(p.y / 3.0) {}
  // From the line through standard points i and j.
  double operator()(int i, int j) {
    return fromLine(lengthOf(s_.x[i], s_.y[i], s_.x[j], s_.y[j]), toPoint(i), toPoint(j));
  }

 private:
  double toPoint(int i) {
    // (s - p) squared is (p - s) squared exactly, whichever end GetDist takes.
    if (!known_[i]) {
      toPoint_[i] = lengthOf(s_.x[i], s_.y[i], px_, py_);
      known_[i] = true;
    }
    return toPoint_[i];
  }
  const ScaledPoints& s_;
  double px_, py_;
  double toPoint_[CALMAP_STD_POINT_NUM] = {};
  bool known_[CALMAP_STD_POINT_NUM] = {};
};

// Sides in board terms, by the orientation flags. "Left of" a vertical line
// is x <= line when the board's x grows to the right (nRLFlag 1); "above" a
// horizontal line is y <= line when its y grows downwards (nUDFlag 1).
bool leftOf(const tagCalMapInfo& m, int x, int line) { return m.nRLFlag == 1 ? x <= line : x >= line; }
bool rightOf(const tagCalMapInfo& m, int x, int line) { return m.nRLFlag == 1 ? x >= line : x <= line; }
bool above(const tagCalMapInfo& m, int y, int line) { return m.nUDFlag == 1 ? y <= line : y >= line; }
bool below(const tagCalMapInfo& m, int y, int line) { return m.nUDFlag == 1 ? y >= line : y <= line; }

// Clamps to an outer edge: the value is moved onto the edge only when it
// lies strictly beyond it on the outer side.
int clampLeft(const tagCalMapInfo& m, int x, int edge) { return leftOf(m, x, edge) ? edge : x; }
int clampRight(const tagCalMapInfo& m, int x, int edge) { return rightOf(m, x, edge) ? edge : x; }
int clampTop(const tagCalMapInfo& m, int y, int edge) { return above(m, y, edge) ? edge : y; }
int clampBottom(const tagCalMapInfo& m, int y, int edge) { return below(m, y, edge) ? edge : y; }

// Position on a cross line through `origin` with slope `r` (d(along)/d(across)).
double crossAt(int originAlong, int originAcross, double r, int across) {
  return originAlong + r * (static_cast<double>(across) - originAcross);
}

bool usesBands(const tagCalMapInfo& /*m*/, int boardType) { return boardType == BOARD_CCD && g_nNeedExtraPoints == 1; }

// The upper half in quarter bands, rounded (no limit, no placement).
tagPoint mapUpperBands(const tagCalMapInfo& m, const ScaledPoints& scaled, int isLeft, tagPoint in) {
  const tagPoint* s = m.StdPoints;
  tagPoint p = in;
  double X = 0.0;
  double dT = 0.0, dB = 0.0;
  if (isLeft == 1) {
    const int q = truncLine(crossAt(s[10].x, s[10].y, m.R5, p.y));
    if (!(m.nRLFlag == 1 ? p.x > q : p.x < q)) {
      // Left outer band: between the left edge and the quarter line.
      p.x = clampLeft(m, p.x, half(s[1].x, s[8].x));
      p.y = clampTop(m, p.y, half(s[1].y, s[9].y));
      LineDistances dist(scaled, p);
      X = share(dist(1, 8), dist(9, 10), 4.0);
      dT = dist(1, 9);
      dB = dist(8, 10);
    } else {
      p.y = clampTop(m, p.y, half(s[9].y, s[2].y));
      LineDistances dist(scaled, p);
      X = share(dist(9, 10), dist(2, 0), 4.0) + 16383.75;
      dT = dist(9, 2);
      dB = dist(10, 0);
    }
  } else {
    const int q = truncLine(crossAt(s[12].x, s[12].y, m.R6, p.y));
    if (!(m.nRLFlag == 1 ? p.x > q : p.x < q)) {
      p.y = clampTop(m, p.y, half(s[11].y, s[2].y));
      LineDistances dist(scaled, p);
      X = share(dist(0, 2), dist(11, 12), 4.0) + 32767.5;
      dT = dist(2, 11);
      dB = dist(0, 12);
    } else {
      // Right outer band: between the three-quarter line and the right edge.
      p.x = clampRight(m, p.x, half(s[4].x, s[3].x));
      p.y = clampTop(m, p.y, half(s[11].y, s[3].y));
      LineDistances dist(scaled, p);
      X = share(dist(11, 12), dist(3, 4), 4.0) + 49151.25;
      dT = dist(3, 11);
      dB = dist(4, 12);
    }
  }
  const double Y = share(dT, dB, 2.0);
  return tagPoint{roundAxis(X), roundAxis(Y)};
}

// Steps 1 to 7 of the mapping: quadrant, clamp, distances, rounding, limit.
tagPoint mapCalibrated(const tagCalMapInfo& m, const ScaledPoints& scaled, int boardType, tagPoint in) {
  const tagPoint* s = m.StdPoints;
  const int x = in.x;
  const int y = in.y;
  const int upperV = truncLine(crossAt(s[0].x, s[0].y, m.R1, y));
  const int lowerV = truncLine(crossAt(s[0].x, s[0].y, m.R3, y));
  const int leftH = truncLine(crossAt(s[0].y, s[0].x, m.R2, x));
  const int rightH = truncLine(crossAt(s[0].y, s[0].x, m.R4, x));

  enum { UL, UR, LL, LR } quadrant;
  if (leftOf(m, x, upperV) && above(m, y, leftH)) {
    quadrant = UL;
  } else if (rightOf(m, x, upperV) && above(m, y, rightH)) {
    quadrant = UR;
  } else if (leftOf(m, x, lowerV) && below(m, y, leftH)) {
    quadrant = LL;
  } else {
    quadrant = LR;
  }

  tagPoint r;
  if ((quadrant == UL || quadrant == UR) && usesBands(m, boardType)) {
    r = mapUpperBands(m, scaled, quadrant == UL ? 1 : 0, in);
  } else {
    tagPoint p = in;
    double X = 0.0, Y = 0.0;
    switch (quadrant) {
      case UL: {
        p.x = clampLeft(m, p.x, half(s[8].x, s[1].x));
        p.y = clampTop(m, p.y, half(s[2].y, s[1].y));
        LineDistances dist(scaled, p);
        X = share(dist(8, 1), dist(0, 2), 2.0);
        Y = share(dist(1, 2), dist(0, 8), 2.0);
        break;
      }
      case UR: {
        p.x = clampRight(m, p.x, half(s[4].x, s[3].x));
        p.y = clampTop(m, p.y, half(s[2].y, s[3].y));
        LineDistances dist(scaled, p);
        X = share(dist(0, 2), dist(4, 3), 2.0) + 32767.5;
        Y = share(dist(2, 3), dist(0, 4), 2.0);
        break;
      }
      case LL: {
        p.x = clampLeft(m, p.x, half(s[8].x, s[7].x));
        p.y = clampBottom(m, p.y, half(s[6].y, s[7].y));
        LineDistances dist(scaled, p);
        X = share(dist(8, 7), dist(0, 6), 2.0);
        Y = share(dist(0, 8), dist(7, 6), 2.0) + 32767.5;
        break;
      }
      case LR: {
        p.x = clampRight(m, p.x, half(s[4].x, s[5].x));
        p.y = clampBottom(m, p.y, half(s[6].y, s[5].y));
        LineDistances dist(scaled, p);
        X = share(dist(0, 6), dist(4, 5), 2.0) + 32767.5;
        Y = share(dist(0, 4), dist(6, 5), 2.0) + 32767.5;
        break;
      }
    }
    r = tagPoint{roundAxis(X), roundAxis(Y)};
  }
  return tagPoint{limitAxis(r.x), limitAxis(r.y)};
}

// Places a calibrated point into the share of the space the board's map
// type gives it (dual-board modes).
tagPoint placeByMapType(tagPoint p, int mapType) {
  switch (mapType) {
    case 1: return {p.x / 2, p.y};
    case 2: return {p.x / 2 + 32767, p.y};
    case 3: return {p.x / 2, p.y / 2};
    case 4: return {p.x / 2, p.y / 2 + 32767};
    case 5: return {p.x / 2 + 32767, p.y / 2};
    case 6: return {p.x / 2 + 32767, p.y / 2 + 32767};
    default: return p;
  }
}

// Recent results of this thread's mappings. A finger's last contact is
// mapped for the desktop and then again for the jump test of its next point;
// a mapping reads nothing but the model, the board type, the map type, the
// extra-targets switch and the point, so an entry that matches all of them
// holds the result.
struct MapMemo {
  unsigned stamp = 0;  // the model's (CConnectPool::CalInfoView); 0 never given
  int boardType = 0, mapType = 0, extraPoints = 0;
  tagPoint in{0, 0}, out{0, 0};
};
constexpr unsigned kMemoSize = 256;  // a power of two
thread_local MapMemo t_memo[kMemoSize];

MapMemo& memoEntry(tagPoint in) {
  const unsigned h = static_cast<unsigned>(in.x) * 0x9E3779B1u ^ static_cast<unsigned>(in.y) * 0x85EBCA77u;
  return t_memo[(h >> 16) & (kMemoSize - 1)];
}

// Pub_PureMap with the slot it used: false (out untouched) when the board
// is not registered or not calibrated.
bool pureMapSlot(int seq, tagPoint in, tagPoint& out) {
  if (seq < 0) return false;
  unsigned stamp = 0;
  const tagCalMapInfo* m = g_cPool.CalInfoView(seq, &stamp);
  if (m == nullptr || m->IsCalibrateOK != 1) return false;
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  const int boardType = c.boardType, mapType = c.mapType, extraPoints = g_nNeedExtraPoints;
  MapMemo& e = memoEntry(in);
  if (e.stamp != stamp || e.boardType != boardType || e.mapType != mapType || e.extraPoints != extraPoints ||
      e.in.x != in.x || e.in.y != in.y) {
    // The scaled points of the model last mapped on this thread.
    static thread_local unsigned scaledStamp = 0;
    static thread_local ScaledPoints scaled(*m);
    if (scaledStamp != stamp) {
      scaled = ScaledPoints(*m);
      scaledStamp = stamp;
    }
    e.out = placeByMapType(mapCalibrated(*m, scaled, boardType, in), mapType);
    e.stamp = stamp;
    e.boardType = boardType;
    e.mapType = mapType;
    e.extraPoints = extraPoints;
    e.in = in;
  }
  out = e.out;
  return true;
}

bool pureMap(int comNo, tagPoint in, tagPoint& out, int& seq) {
  seq = g_cPool.GetSeq(comNo);
  return pureMapSlot(seq, in, out);
}

int pixel(double v) {
  if (!(v > -2147483649.0)) return INT_MIN;
  if (!(v < 2147483648.0)) return INT_MAX;
  return static_cast<int>(v);
}

bool slotOccupied(int seq) {
  return seq >= 0 && seq < MAX_CONNECT_NUM && g_cPool.m_nSlotState[seq].load(std::memory_order_acquire) == 1;
}

// An entry of the serial-number table takes this calibration.
void storeAutoCal(tagBoardCalInfo& e, int seq, const tagConnectInfo& c, const tagPoint* points) {
  memset(e.SN, 0, sizeof e.SN);
  // The board's SN fills its 30 bytes without a terminator when it is that long.
  size_t n = strnlen(c.SN, sizeof c.SN);
  if (n > sizeof e.SN - 1) n = sizeof e.SN - 1;
  memcpy(e.SN, c.SN, n);
  e.used = 1;
  e.seq = seq;
  memcpy(e.points, points, sizeof e.points);
}

}  // namespace

void Pub_PureMap(int comNo, tagPoint in, tagPoint& out) {
  int seq = -1;
  pureMap(comNo, in, out, seq);
}

void Pub_Map2(int seq, int isLeft, tagPoint in, tagPoint& out) {
  tagCalMapInfo m;
  if (g_cPool.GetCalInfo(seq, m) != 0 || m.IsCalibrateOK != 1) return;
  out = mapUpperBands(m, ScaledPoints(m), isLeft, in);
}

void Pub_PixlMap(int comNo, tagPoint in, tagPoint& out) {
  tagPoint mapped{0, 0};
  int seq = -1;
  if (!pureMap(comNo, in, mapped, seq)) return;
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  out.x = pixel(mapped.x / 65536.0 * c.ActScreenX + c.ActScreenStartX);
  out.y = pixel(mapped.y / 65536.0 * c.ActScreenY + c.ActScreenStartY);
}

void Pub_PureMapSlot(int seq, tagPoint in, tagPoint& out) { pureMapSlot(seq, in, out); }

int Pub_MapWBToAbsulate(const PointContext& ctx, tagPoint in, tagPoint& out) {
  const int seq = ctx.seq;
  if (seq < 0) return MAPWB_NOT_REGISTERED;
  // 0 means no calibration has ended on this slot. The clock is 31 bits wide
  // and may wrap; the elapsed time is taken modulo that width so a wrap never
  // freezes the board.
  const int ended = g_nCalibrateTime[seq];
  if (ended != 0) {
    const unsigned elapsed =
        (static_cast<unsigned>(Pub_GetCurrentTimeClick()) - static_cast<unsigned>(ended)) & 0x7FFFFFFFu;
    if (elapsed < static_cast<unsigned>(CALMAP_SETTLE_MS)) return MAPWB_SETTLING;
  }

  out = tagPoint{0, 0};
  const tagCalMapInfo* m = g_cPool.CalInfoView(seq);
  if (m == nullptr || m->IsCalibrateOK != 1) {
    LogToDebugFile(DBG_PUB, "Pub_MapWBToAbsulate", 6, "   Not yet calibrated!");
    return MAPWB_NOT_CALIBRATED;
  }

  pureMapSlot(seq, in, out);
  HotkeyHit hit = Pub_HotkeyAt(ctx, in.x, in.y);
  if (hit.side == 3) {
    g_nPreButtonNo = -1;
    return MAPWB_OK;
  }
  LogToDebugFile(DBG_PUB, "Pub_MapWBToAbsulate", 6, "   Express Button(side:%d, KeyNo:%d, (%d, %d))", hit.side,
                 hit.keyNo, hit.posX, hit.posY);
  Pub_ProcessKeyPress(ctx, hit);
  return MAPWB_HOTKEY;
}

int Pub_MapWBToAbsulate(int comNo, int penID, int penType, tagPoint in, tagPoint& out) {
  PointContext ctx;
  Pub_ResolveSlot(comNo, ctx);
  ctx.penID = penID;
  ctx.penType = penType;
  return Pub_MapWBToAbsulate(ctx, in, out);
}

void Pub_SaveCalibrateParm(int comNo, int pointsNum, tagPoint* points, int pos) {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Pub_SaveCalibrateParm(comNo=%d, pointsNum=%d, pos=%d)", comNo, pointsNum,
                 pos);
  // A calibration is 17 points; fewer would be read past the caller's array.
  if (points == nullptr || pointsNum < CALMAP_INPUT_POINT_NUM) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "   refused: %d points (%s)", pointsNum,
                   points == nullptr ? "none given" : "a calibration has 17");
    return;
  }
  for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   points[%d]=(%d, %d)", i, points[i].x, points[i].y);
  }

  // Device threads read the calibration tables (a board connecting looks up
  // its stored set) and the slot's record while points are processed.
  PipelineLock lock(PipelineLock::Wait);
  const int seq = g_nDualMode == 3 ? g_nCurrentSeqNo : g_cPool.GetSeq(comNo);
  if (!slotOccupied(seq)) return;
  tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];

  const int set = GetCalibrateSeq(c);
  if (set >= 0 && set < CALIBRATE_SET_NUM) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   GetCalibrateSeq() = %d", set);
    memcpy(g_pCalibratePoints[set], points, sizeof g_pCalibratePoints[set]);
  }

  c.nNewCalibrate = 1;
  if (g_nDualMode == 3) c.mapType = pos;
  g_cPool.SetCalInfo(seq, pointsNum, points);

  // A board that keeps its calibration in its own flash, or one calibrated
  // from the stored sets, is not remembered by serial number.
  if (c.FlashUsedTimes != -1 || c.needSaveAndSet != 0) return;

  int entry = -1;
  const char* how = "Found";
  for (int i = 0; i < CALIBRATE_PRESET_NUM; ++i) {
    if (g_stAutoCalInfo[i].seq == seq) {
      entry = i;
      break;
    }
  }
  if (entry >= 0) {
    memcpy(g_stAutoCalInfo[entry].points, points, sizeof g_stAutoCalInfo[entry].points);
  } else {
    for (int i = 0; i < CALIBRATE_PRESET_NUM; ++i) {
      if (g_stAutoCalInfo[i].used == 0) {
        entry = i;
        how = "Not Found";
        break;
      }
    }
    if (entry < 0) {
      entry = static_cast<int>(static_cast<unsigned>(Pub_GetRand()) % CALIBRATE_PRESET_NUM);
      how = "Full";
    }
    storeAutoCal(g_stAutoCalInfo[entry], seq, c, points);
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   %s, Save Cal Info(seq=%d, SN=%s)", how, seq,
                 g_stAutoCalInfo[entry].SN);
  SaveAutoCalInfo();
}

double GetDist(int x1, int y1, int x2, int y2, int x3, int y3) {
  const double ax = x1 / 3.0, ay = y1 / 3.0;
  const double bx = x2 / 3.0, by = y2 / 3.0;
  const double px = x3 / 3.0, py = y3 / 3.0;
  return fromLine(lengthOf(ax, ay, bx, by), lengthOf(ax, ay, px, py), lengthOf(px, py, bx, by));
}

int InvMat(double** m, int n) {
  if (m == nullptr || n < 1 || n > 4) return -1;
  for (int i = 0; i < n; ++i) {
    if (m[i] == nullptr) return -1;
  }
  // Worked on a copy: a singular matrix is left as it was.
  double a[4][4];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a[i][j] = m[i][j];
  }
  int rowOf[4], colOf[4];
  for (int k = 0; k < n; ++k) {
    double d = 0.0;
    rowOf[k] = k;
    colOf[k] = k;
    for (int i = k; i < n; ++i) {
      for (int j = k; j < n; ++j) {
        const double p = std::fabs(a[i][j]);
        if (p > d) {
          d = p;
          rowOf[k] = i;
          colOf[k] = j;
        }
      }
    }
    if (d + 1.0 == 1.0) return -1;
    if (rowOf[k] != k) {
      for (int j = 0; j < n; ++j) std::swap(a[k][j], a[rowOf[k]][j]);
    }
    if (colOf[k] != k) {
      for (int i = 0; i < n; ++i) std::swap(a[i][k], a[i][colOf[k]]);
    }
    a[k][k] = 1.0 / a[k][k];
    for (int j = 0; j < n; ++j) {
      if (j != k) a[k][j] *= a[k][k];
    }
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      for (int j = 0; j < n; ++j) {
        if (j != k) a[i][j] -= a[i][k] * a[k][j];
      }
    }
    for (int i = 0; i < n; ++i) {
      if (i != k) a[i][k] = -a[i][k] * a[k][k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    if (colOf[k] != k) {
      for (int j = 0; j < n; ++j) std::swap(a[k][j], a[colOf[k]][j]);
    }
    if (rowOf[k] != k) {
      for (int i = 0; i < n; ++i) std::swap(a[i][k], a[i][rowOf[k]]);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) m[i][j] = a[i][j];
  }
  return 0;
}

void ProdMat(double** a, double* b, double* c, int m, int n, int k) {
  if (a == nullptr || b == nullptr || c == nullptr) return;
  if (m < 1 || m > 4 || k < 1 || k > 4 || n < 1 || n > 4) return;
  for (int i = 0; i < m; ++i) {
    if (a[i] == nullptr) return;
  }
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += a[i][l] * b[l * n + j];
      c[i * n + j] = sum;
    }
  }
}

int Pub_GetProjPara(tagPoint* src, tagPoint* dst, double* out) {
  if (src == nullptr || dst == nullptr || out == nullptr) return -1;
  double rows[4][4];
  double* m[4];
  for (int i = 0; i < 4; ++i) {
    rows[i][0] = src[i].x;
    rows[i][1] = src[i].y;
    rows[i][2] = static_cast<double>(src[i].x) * static_cast<double>(src[i].y);
    rows[i][3] = 1.0;
    m[i] = rows[i];
  }
  if (InvMat(m, 4) != 0) return -1;
  double dx[4], dy[4];
  for (int i = 0; i < 4; ++i) {
    dx[i] = dst[i].x;
    dy[i] = dst[i].y;
  }
  ProdMat(m, dx, out, 4, 1, 4);
  ProdMat(m, dy, out + 4, 4, 1, 4);
  return 0;
}
