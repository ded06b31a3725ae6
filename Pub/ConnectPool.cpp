/*
 * Keeps the connected boards in a fixed table of slots and serves their records to the device
 * threads. A board enters through AddToPool, which fills a free slot and then publishes it by
 * setting its state to 1, and leaves through RemoveFromPool, which sets the state back to -1. In
 * between, its hotkey, frequency and calibration records are copied in and out under the slot's
 * own mutex. SetCalInfo turns measured points into a mapping model and hotkey zones, and
 * CalInfoView serves that model from a per-thread copy refreshed when the slot's stamp moves.
 * Where locks nest, the order is pipeline, pool, slot.
 */
#include "Pub/ConnectPool.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Platform/Pause.h"

CConnectPool g_cPool;
// Chooses the kind text GetBoardInfo gives BOARD_EMIR and BOARD_NEW_EMIR: 0 gives (EM)IR, 1 gives
// EM(IR), and any other value, such as the initial -1, gives EMIR.
std::atomic<int> g_nNewEMIRCurConnBrdType{-1};
// At 1, buildModel also derives StdPoints 9 to 12 and the slopes R5 and R6, for BOARD_CCD alone.
int g_nNeedExtraPoints = 1;

namespace {

// Calibration arithmetic runs on points that may come from a board's flash:
// it is done wide and brought back into int range, and a double that has no
// int value converts as the processor's truncating conversion does (INT_MIN),
// never through an undefined cast.
int sat(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int truncToInt(double v) {
  // The bounds are open and one unit wide of the int range because truncation drops the fraction:
  // -2147483648.5 still converts to INT_MIN. The test is written as a negation so that a NaN,
  // which fails both comparisons, also ends at INT_MIN.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

// Divides as doubles, so two points with an equal coordinate give an infinity or a NaN instead of
// an integer division by zero; truncToInt brings whatever follows from it back to an int.
double slope(long long num, long long den) { return static_cast<double>(num) / static_cast<double>(den); }

// One hotkey bar's zone words.
struct BarZone {
  // L/R and T/B are in the order placeKey lays them, not sorted: with an orientation flag other
  // than 1 the first of the pair is the larger. off is the sideways drift from one key to the
  // next, interval the scaled gap between keys.
  int L, T, R, B, off, height, width, interval;
};

// Key rectangle around a key centre c, by the orientation flags.
void placeKey(const tagPoint& c, int h, int w, int nUDFlag, int nRLFlag, BarZone& z) {
  if (nUDFlag == 1) {
    // The far edge is taken from the near one, not from the centre, so an odd size loses nothing
    // to the halving: c.y 1000 and h 101 give T 950 and B 1051, or T 1050 and B 949 in the other
    // direction.
    z.T = sat(static_cast<long long>(c.y) - h / 2);
    z.B = sat(static_cast<long long>(z.T) + h);
  } else {
    z.T = sat(static_cast<long long>(c.y) + h / 2);
    z.B = sat(static_cast<long long>(z.T) - h);
  }
  if (nRLFlag == 1) {
    z.L = sat(static_cast<long long>(c.x) - w / 2);
    z.R = sat(static_cast<long long>(z.L) + w);
  } else {
    z.L = sat(static_cast<long long>(c.x) + w / 2);
    z.R = sat(static_cast<long long>(z.L) - w);
  }
}

// A bar of a single key has no pitch to scale by: it gets no zone, and the
// key lookup leaves such a bar out.
BarZone noZone() {
  return BarZone{HOTKEY_BAR_NO_ZONE, HOTKEY_BAR_NO_ZONE, HOTKEY_BAR_NO_ZONE, HOTKEY_BAR_NO_ZONE, 0, 0, 0, 0};
}

void readBar(const tagHotKeyInfo& h, int bar, BarZone& z) {
  if (bar == 0) {
    // The braces fill BarZone by position, so this order must stay that of its fields.
    z = {h.nLeftL, h.nLeftT, h.nLeftR, h.nLeftB, h.nLeftOff, h.nLeftHeight, h.nLeftWidth, h.nLeftInterval};
  } else if (bar == 1) {
    z = {h.nRightL, h.nRightT, h.nRightR, h.nRightB, h.nRightOff, h.nRightHeight, h.nRightWidth, h.nRightInterval};
  } else {
    z = {h.nLevelL, h.nLevelT, h.nLevelR, h.nLevelB, h.nLevelOff, h.nLevelHeight, h.nLevelWidth, h.nLevelInterval};
  }
}

void writeBar(tagHotKeyInfo& h, int bar, const BarZone& z) {
  if (bar == 0) {
    h.nLeftL = z.L, h.nLeftT = z.T, h.nLeftR = z.R, h.nLeftB = z.B, h.nLeftOff = z.off;
    h.nLeftHeight = z.height, h.nLeftWidth = z.width, h.nLeftInterval = z.interval;
  } else if (bar == 1) {
    h.nRightL = z.L, h.nRightT = z.T, h.nRightR = z.R, h.nRightB = z.B, h.nRightOff = z.off;
    h.nRightHeight = z.height, h.nRightWidth = z.width, h.nRightInterval = z.interval;
  } else {
    h.nLevelL = z.L, h.nLevelT = z.T, h.nLevelR = z.R, h.nLevelB = z.B, h.nLevelOff = z.off;
    h.nLevelHeight = z.height, h.nLevelWidth = z.width, h.nLevelInterval = z.interval;
  }
}

// Zone of one bar from its first and last key centres. Side bars (bar 0, 1)
// measure the pitch along y, the bottom bar along x. Returns the rate used,
// 1.0 when the bar keeps its previous words.
double buildBar(tagHotKeyInfo& h, const tagCalMapInfo& m, int bar, const tagPoint& first, const tagPoint& last) {
  const int keys = bar == 0 ? h.nHasLeftKey : bar == 1 ? h.nHasRightKey : h.nHasLevelKey;
  // Without keys, or with a first centre whose x is below 1, the bar's words are left untouched.
  if (keys < 1 || first.x < 1) return 1.0;
  if (keys == 1) {
    writeBar(h, bar, noZone());
    return 1.0;
  }
  const bool side = bar != 2;
  const long long span = side ? std::llabs(static_cast<long long>(first.y) - last.y)
                              : std::llabs(static_cast<long long>(first.x) - last.x);
  // Nominal distance between neighbouring key centres: the key's size along the bar plus the gap.
  const long long pitch = static_cast<long long>(side ? h.nHeight : h.nWidth) + h.nInterval;
  // Measured pitch over nominal pitch. Eleven keys whose end centres lie 5000 apart have a pitch
  // of 500; with a nominal height of 40 and interval of 10 the rate is 10, so the scaled height is
  // 400 and the interval 100.
  const double rate = static_cast<double>(span) / (keys - 1) / static_cast<double>(pitch);
  BarZone z{};
  z.height = truncToInt(h.nHeight * rate);
  z.width = truncToInt(h.nWidth * rate);
  z.interval = truncToInt(h.nInterval * rate);
  placeKey(first, z.height, z.width, m.nUDFlag, m.nRLFlag, z);
  // How far the bar leans across its own direction, with its sign. Centres at x 100 and x 130 over
  // eleven keys give an offset of 3 per key, truncated toward zero.
  const long long drift = side ? static_cast<long long>(last.x) - first.x : static_cast<long long>(last.y) - first.y;
  z.off = sat(drift / (keys - 1));
  writeBar(h, bar, z);
  return rate;
}

// The model of a calibrated point set (steps after the not-calibrated test).
void buildModel(tagCalMapInfo& m, const tagPoint* p, int boardType) {
  m.IsCalibrateOK = 1;
  // Point numbering the rest relies on: 0 is the centre, 1, 3, 5 and 7 the corners, 2, 4, 6 and 8
  // the edge middles; 9 to 14 are the first and last key centres of the left, right and bottom
  // bars, and 15 and 16 the extra points.
  for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i) m.CalPoints[i] = p[i];
  for (int i = 0; i <= 8; ++i) m.StdPoints[i] = p[i];
  // placeKey lays the key rectangles by these two flags, so the model has to be built before any
  // bar. A centre at y 500 with p[2] at y 100 gives nUDFlag 1.
  m.nUDFlag = p[0].y > p[2].y ? 1 : 0;
  m.nRLFlag = p[0].x > p[8].x ? 1 : 0;

  using ll = long long;
  // R1 and R3 are x per y, for the arms through points 2 and 6; R2 and R4 are y per x, for the
  // arms through 8 and 4. Each divides by the coordinate that its arm runs along, which keeps the
  // divisor large on an ordinary calibration.
  m.R1 = slope(ll{p[2].x} - p[0].x, ll{p[2].y} - p[0].y);
  m.R2 = slope(ll{p[8].y} - p[0].y, ll{p[8].x} - p[0].x);
  m.R3 = slope(ll{p[6].x} - p[0].x, ll{p[6].y} - p[0].y);
  m.R4 = slope(ll{p[4].y} - p[0].y, ll{p[4].x} - p[0].x);

  tagPoint* s = m.StdPoints;
  // Corners, pushed out by a fifteenth of their distance from the edge middles.
  s[1] = {sat(p[1].x + (ll{p[1].x} - p[2].x) / 15), sat(p[1].y + (ll{p[1].y} - p[8].y) / 15)};
  // With p[3].x at 1600 and p[2].x at 100 the distance is 1500, so the corner moves by 100 to
  // 1700. The corners read measured points only, so their order among themselves does not matter.
  s[3] = {sat(p[3].x + (ll{p[3].x} - p[2].x) / 15), sat(p[3].y + (ll{p[3].y} - p[4].y) / 15)};
  s[5] = {sat(p[5].x + (ll{p[5].x} - p[6].x) / 15), sat(p[5].y + (ll{p[5].y} - p[4].y) / 15)};
  s[7] = {sat(p[7].x + (ll{p[7].x} - p[6].x) / 15), sat(p[7].y + (ll{p[7].y} - p[8].y) / 15)};
  // Edge middles, along the cross lines.
  s[2].y = sat(p[2].y + (ll{p[2].y} - p[0].y) / 15);
  // The coordinate along the arm is pushed out first and the other follows from it by the slope,
  // so the two lines of each pair cannot be swapped. Centre (1000, 1000) and p[2] (1030, 700) give
  // R1 -0.1, s[2].y 680 and s[2].x 1032.
  s[2].x = sat(p[0].x + ll{truncToInt(m.R1 * (ll{s[2].y} - p[0].y))});
  s[4].x = sat(p[4].x + (ll{p[4].x} - p[0].x) / 15);
  s[4].y = sat(p[0].y + ll{truncToInt(m.R4 * (ll{s[4].x} - p[0].x))});
  s[6].y = sat(p[6].y + (ll{p[6].y} - p[0].y) / 15);
  s[6].x = sat(p[0].x + ll{truncToInt(m.R3 * (ll{s[6].y} - p[0].y))});
  s[8].x = sat(p[8].x + (ll{p[8].x} - p[0].x) / 15);
  s[8].y = sat(p[0].y + ll{truncToInt(m.R2 * (ll{s[8].x} - p[0].x))});
  s[0] = p[0];

  // Needs the final s[4] and s[8], since s[10] and s[12] are the points halfway between them and
  // the centre. When the block is skipped, these entries and R5 and R6 keep what the slot held
  // before.
  if (g_nNeedExtraPoints == 1 && boardType == BOARD_CCD) {
    s[10] = {sat((ll{s[8].x} + s[0].x) / 2), sat((ll{s[0].y} + s[8].y) / 2)};
    s[12] = {sat((ll{s[0].x} + s[4].x) / 2), sat((ll{s[0].y} + s[4].y) / 2)};
    m.R5 = slope(ll{p[15].x} - s[10].x, ll{p[15].y} - s[10].y);
    m.R6 = slope(ll{p[16].x} - s[12].x, ll{p[16].y} - s[12].y);
    // As with the edge middles, the measured extra point is carried a fifteenth further along its
    // line from the halfway point, y first and x from the slope.
    s[9].y = sat(p[15].y + (ll{p[15].y} - s[10].y) / 15);
    s[9].x = sat(p[15].x + ll{truncToInt(m.R5 * (ll{s[9].y} - p[15].y))});
    s[11].y = sat(p[16].y + (ll{p[16].y} - s[12].y) / 15);
    s[11].x = sat(p[16].x + ll{truncToInt(m.R6 * (ll{s[11].y} - p[16].y))});
  }
}

// Replaces the key layout with the configured one but leaves the zone words of the bars alone. A
// record that other threads can reach must be changed under its slot's mutex, as GetBoardInfo
// does.
void forceLayoutFlag3(tagHotKeyInfo& h) {
  h.CheckKey = 1;
  h.nKeyType = 0;
  h.expressKey = g_strForceKey.expressKey;
  h.nHasLeftKey = g_strForceKey.leftkey;
  h.nHasRightKey = g_strForceKey.rightkey;
  h.nHasLevelKey = g_strForceKey.levelkey;
  h.nHeight = g_strForceKey.height;
  h.nWidth = g_strForceKey.width;
  h.nInterval = g_strForceKey.interval;
}

}  // namespace

CConnectPool::CConnectPool() : m_nTotalNum(0) {
  memset(m_stConnectInfo, 0, sizeof m_stConnectInfo);
  memset(m_stHotKeyInfo, 0, sizeof m_stHotKeyInfo);
  memset(m_stFreqInfo, 0, sizeof m_stFreqInfo);
  memset(m_stCalMapInfo, 0, sizeof m_stCalMapInfo);
  // A slot's state is -1 while free and 1 while it holds a published board.
  for (std::atomic<int>& s : m_nSlotState) s.store(-1);
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) calChanged(seq);
}

CConnectPool::~CConnectPool() = default;

// Marks the slot's model as changed. Once the pool is in use, call it under the slot's mutex and
// after the last write to the model, because the new stamp is what makes CalInfoView drop its
// copy.
void CConnectPool::calChanged(int seq) {
  // Process-wide, so that a pool made where an earlier one was never
  // repeats a stamp that a thread's copy still carries.
  static std::atomic<unsigned> s_lastStamp{0};
  // fetch_add returns the value before the addition, so the first stamp is 1 and never equals the
  // 0 a fresh View starts with.
  m_calStamp[seq].store(s_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Accepts any number and reports false outside the table. The acquire load pairs with the release
// store in AddToPool, so a true answer also makes the slot's records visible to the caller.
bool CConnectPool::occupied(int seq) const {
  return seq >= 0 && seq < MAX_CONNECT_NUM && m_nSlotState[seq].load(std::memory_order_acquire) == 1;
}

// The caller must hold the pool mutex or the pipeline mutex; otherwise the slot could be freed and
// given to another board between the two tests. If two slots carry the same number, the lowest
// wins.
int CConnectPool::seqOfLocked(int comNo) const {
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
    if (occupied(i) && m_stConnectInfo[i].comNo == comNo) return i;
  }
  return -1;
}

int CConnectPool::GetFirstSeqNo() {
  std::lock_guard<std::mutex> lock(m_poolMutex);
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
    if (occupied(i)) return i;
  }
  return -1;
}

// Finds the n-th occupied slot, counting from 0 and skipping free ones: with slots 0, 2 and 5 in
// use, n = 1 gives 2 and n = 3 gives -1.
int CConnectPool::GetValidSeq(int n) {
  if (n < 0) return -1;
  std::lock_guard<std::mutex> lock(m_poolMutex);
  int found = 0;
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
    if (!occupied(i)) continue;
    if (found == n) return i;
    ++found;
  }
  return -1;
}

// The lock ends with the call, so the slot may change hands before the caller uses the number.
// Code that holds the pipeline mutex keeps the slot fixed and can use GetSeqWhileRemovalsHeld
// instead.
int CConnectPool::GetSeq(int comNo) {
  std::lock_guard<std::mutex> lock(m_poolMutex);
  return seqOfLocked(comNo);
}

int CConnectPool::GetSeqWhileRemovalsHeld(int comNo) const { return seqOfLocked(comNo); }

// This and the four accessors after it work alike: -1 for a free or out-of-range slot, with the
// output left untouched, otherwise the whole record copied under the slot's mutex so that no
// reader gets half of one.
int CConnectPool::SetHotkeyInfo(int seq, tagHotKeyInfo info) {
  if (!occupied(seq)) return -1;
  std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
  m_stHotKeyInfo[seq] = info;
  return 0;
}

int CConnectPool::GetHotkeyInfo(int seq, tagHotKeyInfo& info) {
  if (!occupied(seq)) return -1;
  std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
  info = m_stHotKeyInfo[seq];
  return 0;
}

int CConnectPool::SetFreqInfo(int seq, tagFreqInfo info) {
  if (!occupied(seq)) return -1;
  std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
  m_stFreqInfo[seq] = info;
  return 0;
}

int CConnectPool::GetFreqInfo(int seq, tagFreqInfo& info) {
  if (!occupied(seq)) return -1;
  std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
  info = m_stFreqInfo[seq];
  return 0;
}

int CConnectPool::GetCalInfo(int seq, tagCalMapInfo& info) {
  if (!occupied(seq)) return -1;
  std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
  info = m_stCalMapInfo[seq];
  return 0;
}

// Returns the calling thread's own copy, so mapping a point takes no lock while the model is
// unchanged. The pointer must stay on this thread, and its contents may change at the thread's
// next call for the same slot. The stamp lets a caller tell whether anything it derived from the
// model is out of date.
const tagCalMapInfo* CConnectPool::CalInfoView(int seq, unsigned* stamp) {
  if (!occupied(seq)) return nullptr;
  struct View {
    const CConnectPool* pool = nullptr;
    unsigned stamp = 0;
    tagCalMapInfo model;
  };
  static thread_local View views[MAX_CONNECT_NUM];
  View& v = views[seq];
  // A model being changed keeps its old stamp until the change is whole, so
  // an equal stamp means the copy is the model as it stands.
  if (v.pool != this || v.stamp != m_calStamp[seq].load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
    v.model = m_stCalMapInfo[seq];
    // Relaxed is enough here: the stamp is changed under the mutex held at this point, so it
    // belongs to the model just copied.
    v.stamp = m_calStamp[seq].load(std::memory_order_relaxed);
    v.pool = this;
  }
  if (stamp != nullptr) *stamp = v.stamp;
  return &v.model;
}

int CConnectPool::AddToPool(tagConnectInfo info, tagHotKeyInfo hotkey, tagFreqInfo freq) {
  int seq = -1;
  int total = 0;
  int limit = 0;
  // Snapshot of the slot states taken under the lock, so the log line can be written after the
  // lock is released.
  int state[MAX_CONNECT_NUM];
  {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    // The connect limit as it stands now, not as it stood when the board's
    // handshake began: a dialog that took the boards meanwhile (the limit
    // held at 0) keeps a late board out.
    limit = g_nTotalConnectNum < MAX_CONNECT_NUM ? g_nTotalConnectNum : MAX_CONNECT_NUM;
    total = m_nTotalNum.load();
    // At or above the limit the search does not run at all and seq stays -1: with a limit of 2 and
    // two boards connected, a third is refused even though slots are free.
    for (int i = 0; total < limit && i < MAX_CONNECT_NUM; ++i) {
      if (m_nSlotState[i].load() == -1) {
        seq = i;
        break;
      }
    }
    if (seq >= 0) {
      {
        std::lock_guard<std::mutex> slotLock(m_slotMutex[seq]);
        m_stConnectInfo[seq] = info;
        m_stHotKeyInfo[seq] = hotkey;
        m_stFreqInfo[seq] = freq;
        // A freed slot keeps its old records, so without this the new board would start with the
        // calibration of the slot's previous holder.
        memset(&m_stCalMapInfo[seq], 0, sizeof m_stCalMapInfo[seq]);
        calChanged(seq);
      }
      // Published after the records: a reader that sees 1 sees them complete.
      m_nSlotState[seq].store(1, std::memory_order_release);
      total = ++m_nTotalNum;
      for (int i = 0; i < MAX_CONNECT_NUM; ++i) state[i] = m_nSlotState[i].load();
    }
  }
  if (seq < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "reach max connect num [%d] (m_nTotalNum=%d), board (comNo=%d) not added",
                   limit, total, info.comNo);
    return -1;
  }
  // The format prints eight states, so MAX_CONNECT_NUM must not drop below 8.
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "AddToPool OK, (seq=%d, comNo=%d) OK, m_nTotalNum=%d, Slot(%d, %d, %d, %d, %d, %d, %d, %d)", seq,
                 info.comNo, total, state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]);
  // Sent for each board added, whereas RemoveFromPool sends 0 only when the last one has gone.
  // Both calls are made after the pool's mutex is released.
  WinApp_ConnectedChanged(1);
  return 0;
}

namespace {
// Called with the slot number while the slot is still occupied and the pipeline and pool locks are
// held. It must not call a pool method that takes the pool mutex, which is not recursive.
CConnectPool::RemovalWitness g_removalWitness = nullptr;
}  // namespace

void CConnectPool::SetRemovalWitnessForTesting(RemovalWitness witness) { g_removalWitness = witness; }

// Frees the slot by its state alone; the records stay until AddToPool overwrites them. An
// unregistered number returns -1 and leaves the count and the application's connected state as
// they were.
int CConnectPool::RemoveFromPool(int comNo) {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "RemoveFromPool(comNo=%d)....", comNo);
  int seq = -1;
  int total = 0;
  int state[MAX_CONNECT_NUM];
  {
    // A point holding the pipeline mutex finds its slot without the pool's
    // lock (GetSeqWhileRemovalsHeld): no slot is freed, and so none taken by
    // another board, while it runs. The caller's own hold counts.
    PipelineLock pipeline(PipelineLock::Wait);
    // Taken after the pipeline lock. A path that waited for the pipeline while holding the pool
    // mutex could deadlock with this one.
    std::lock_guard<std::mutex> lock(m_poolMutex);
    seq = seqOfLocked(comNo);
    if (seq < 0) return -1;
    if (g_removalWitness != nullptr) g_removalWitness(seq);
    m_nSlotState[seq].store(-1, std::memory_order_release);
    total = --m_nTotalNum;
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) state[i] = m_nSlotState[i].load();
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 "RemoveFromPool(seq=%d, comNo=%d) OK, m_nTotalNum=%d, Slot(%d, %d, %d, %d, %d, %d, %d, %d)", seq, comNo,
                 total, state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]);
  if (total == 0) WinApp_ConnectedChanged(0);
  return 0;
}

namespace {
constexpr int kStopWaitMs = 2500;
constexpr int kStopPollMs = 10;
}  // namespace

// Asks the threads to stop by setting nStatus to 1, then watches m_nTotalNum fall as their boards
// are removed. Do not call it with the pipeline mutex held: RemoveFromPool on the other threads
// needs that mutex, so no board could leave and the wait would run its full length.
void CConnectPool::CloseAllConnect() {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Threads Stoping(total:%d) .....", m_nTotalNum.load());
  // Free slots too: a thread that has not yet registered its board stops as well.
  for (tagConnectInfo& c : m_stConnectInfo) __atomic_store_n(&c.nStatus, 1, __ATOMIC_RELEASE);
  // Receive threads asleep until their next report or timer see the stop now.
  tessaly::platform::wakePauses();
  // Each thread unregisters its board as it ends; they are given 2500 ms.
  for (int waited = 0; waited < kStopWaitMs && m_nTotalNum.load() > 0; waited += kStopPollMs) MySleep(kStopPollMs);
  PubExit();
}

// Builds the texts that describe a board. Each buffer must hold at least its BOARDINFO length; a
// free slot or a null buffer gives -1 before anything is written.
int CConnectPool::GetBoardInfo(int seq, char* driverVersion, char* firmwareVersion, char* code, char* serial) {
  if (!occupied(seq)) return -1;
  if (driverVersion == nullptr || firmwareVersion == nullptr || code == nullptr || serial == nullptr) return -1;

  char version[32] = "";
  Pub_GetDriverVersion(version);
  snprintf(driverVersion, BOARDINFO_VERSION_LEN, "%s", version);

  tagHotKeyInfo h;
  {
    std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
    // The forced layout goes into the stored record, not just the copy, so with flag 3 this query
    // also changes what GetHotkeyInfo returns afterwards.
    if (g_strForceKey.hotkeyFlag == 3) forceLayoutFlag3(m_stHotKeyInfo[seq]);
    h = m_stHotKeyInfo[seq];
  }
  const tagConnectInfo& c = m_stConnectInfo[seq];

  char hotkeyCode[20];
  // The order decides: hotkeys switched off win over a numbered key type, and that wins over the
  // layout counts.
  if (g_strForceKey.hotkeyFlag == 0) {
    snprintf(hotkeyCode, sizeof hotkeyCode, "00000");
  } else if (h.nKeyType == 1) {
    snprintf(hotkeyCode, sizeof hotkeyCode, "K%04d", h.nKeyNum);
  } else if (h.nHasLevelKey == 0 && h.nHasLeftKey == 0 && h.nHasRightKey == 0) {
    snprintf(hotkeyCode, sizeof hotkeyCode, "0L00V000");
  } else {
    char prefix[20] = "0L00";
    if (h.nHasLevelKey > 0) {
      snprintf(prefix, sizeof prefix, g_strForceKey.hotkeyFlag == 2 ? "XL%02d" : "0L%02d", h.nHasLevelKey);
    }
    // The side digit is 1 for left, 2 for right and 3 for both, and the count after it is the
    // right bar's when that has keys. Thirteen bottom keys with fifteen on each side give
    // 0L13V315, or XL13V315 with flag 2.
    const int sides = (h.nHasLeftKey > 0 ? 1 : 0) + (h.nHasRightKey > 0 ? 2 : 0);
    const int sideCount = h.nHasRightKey > 0 ? h.nHasRightKey : h.nHasLeftKey > 0 ? h.nHasLeftKey : 0;
    snprintf(hotkeyCode, sizeof hotkeyCode, "%sV%d%02d", prefix, sides, sideCount);
  }

  const char* connection = "XXX";
  switch (c.connectType) {
    case 0: connection = "COM"; break;
    case 1: connection = "USB"; break;
    case 2: connection = "HID"; break;
    case 3: connection = "WCOM"; break;
    case 4: connection = "WHID"; break;
    case 7: connection = "LAN"; break;
    default: break;
  }

  // A board type the switch does not list keeps XX and S, so the code still has its four parts.
  char kind[20] = "XX";
  const char* touch = "S";
  switch (c.boardType) {
    case BOARD_IR:
      snprintf(kind, sizeof kind, "IR");
      touch = c.connectType == 2 ? "D" : "S";
      break;
    case BOARD_EM:
    case BOARD_EM2: {
      snprintf(kind, sizeof kind, "EM");
      const int hw = c.firmwareType[1];
      touch = (hw == 17 || hw == 37 || hw == 39 || hw == 41) ? "D" : "S";
      break;
    }
    case BOARD_PS: snprintf(kind, sizeof kind, "AR"); break;
    case BOARD_CCD: snprintf(kind, sizeof kind, "CCD"), touch = "D"; break;
    case BOARD_WB: snprintf(kind, sizeof kind, "WB"); break;
    case BOARD_IR_SCREEN: snprintf(kind, sizeof kind, "IRSCR"); break;
    case BOARD_EM_SCREEN: snprintf(kind, sizeof kind, "EMSCR"); break;
    case BOARD_EMIR:
    case BOARD_NEW_EMIR: {
      // Read once, so that both comparisons see the same value even if another thread changes it
      // in between.
      const int side = g_nNewEMIRCurConnBrdType.load();
      snprintf(kind, sizeof kind, "%s", side == 0 ? "(EM)IR" : side == 1 ? "EM(IR)" : "EMIR");
      touch = "D";
      break;
    }
    case BOARD_IR_MULTI:
    case BOARD_IR_MULTI2:
      // MaxPoints becomes part of the kind: 10 gives IR10, or IRT10 when baudrate is 254.
      snprintf(kind, sizeof kind, c.baudrate == 254 ? "IRT%d" : "IR%d", c.MaxPoints);
      touch = "M";
      break;
    case BOARD_LXCCD: snprintf(kind, sizeof kind, "LXCCD"), touch = "D"; break;
    case BOARD_NEW_EMIR_EM: snprintf(kind, sizeof kind, "EM(IR)"), touch = "D"; break;
    case BOARD_LXCCD_MULTI: snprintf(kind, sizeof kind, "LXCCD"), touch = "M"; break;
    case BOARD_CAP: snprintf(kind, sizeof kind, "CAP"), touch = "M"; break;
    default: break;
  }

  // A ten-point board on HID with the layout above reads IR10-HID-M-0L13V315, followed by two
  // spaces.
  snprintf(code, BOARDINFO_CODE_LEN, "%s-%s-%s-%s  ", kind, connection, touch, hotkeyCode);
  snprintf(firmwareVersion, BOARDINFO_FIRMWARE_LEN, "%02X.%02X.%02X.%02X.%02X.%02X.%02X.%02X", c.firmwareVersion[0],
           c.firmwareVersion[1], c.firmwareVersion[2], c.firmwareVersion[3], c.firmwareVersion[4],
           c.firmwareVersion[5], c.firmwareVersion[6], c.firmwareVersion[7]);
  // SN fills its 30 characters without a terminator; BomNo may do the same.
  snprintf(serial, BOARDINFO_SERIAL_LEN, "%.*s-%.*s", static_cast<int>(strnlen(c.SN, sizeof c.SN)), c.SN,
           static_cast<int>(strnlen(c.BomNo, sizeof c.BomNo)), c.BomNo);
  return 0;
}

// Takes exactly CALMAP_INPUT_POINT_NUM points, numbered as buildModel expects, and returns -1
// without changing anything for another count, a null array or a free slot. Uncalibrated input is
// accepted and returns 0.
int CConnectPool::SetCalInfo(int seq, int count, tagPoint* points) {
  if (!occupied(seq) || count != CALMAP_INPUT_POINT_NUM || points == nullptr) return -1;
  const tagConnectInfo& c = m_stConnectInfo[seq];
  const int comNo = c.comNo;
  const tagPoint* p = points;

  // A centre of (0, 0) or (65535, 65535) means the board has no calibration. Only IsCalibrateOK is
  // cleared; the points and slopes of an earlier model stay in the record, so readers have to test
  // the flag.
  if ((p[0].x == 0 && p[0].y == 0) || (p[0].x == 65535 && p[0].y == 65535)) {
    {
      std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
      m_stCalMapInfo[seq].IsCalibrateOK = 0;
      calChanged(seq);
    }
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "SetCalInfo(seqNo=%d, comNo=%d) Not Calibrated!!!!!!!", seq, comNo);
    return 0;
  }

  // Built on copies and published in one step under the slot's lock, so a
  // device thread mapping a point sees the old model or the new one, whole.
  tagCalMapInfo m;
  tagHotKeyInfo h;
  bool zones = false;
  double rates[3] = {1.0, 1.0, 1.0};
  {
    std::lock_guard<std::mutex> lock(m_slotMutex[seq]);
    // Starts from the stored model, so fields that buildModel does not set for this board type
    // carry over.
    m = m_stCalMapInfo[seq];
    h = m_stHotKeyInfo[seq];
    buildModel(m, p, c.boardType);
    // Zones are built only for a layout of type 0 with its keys enabled; otherwise the stored
    // hotkey record is not written. buildModel has run by now, and buildBar needs its flags.
    zones = g_strForceKey.hotkeyFlag != 0 && h.expressKey != 0 && h.CheckKey != 0 && h.nKeyType == 0;
    if (zones) {
      rates[0] = buildBar(h, m, 0, p[9], p[10]);
      rates[1] = buildBar(h, m, 1, p[11], p[12]);
      rates[2] = buildBar(h, m, 2, p[13], p[14]);
      m_stHotKeyInfo[seq] = h;
    }
    m_stCalMapInfo[seq] = m;
    calChanged(seq);
  }

  // The log is written from the local copies once the lock is released, so it shows this call's
  // model even if another has been stored since.
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "SetCalInfo(seqNo=%d, comNo=%d, count=%d)", seq, comNo, count);
  for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   CalPoints[%d]=(%d, %d)", i, p[i].x, p[i].y);
  }
  for (int i = 0; i < CALMAP_STD_POINT_NUM; ++i) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   StdPoints[%d]=(%d, %d)", i, m.StdPoints[i].x, m.StdPoints[i].y);
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   nRLFlag=%d, nUDFlag=%d, R1=%f, R2=%f, R3=%f, R4=%f, R5=%f, R6=%f", m.nRLFlag,
                 m.nUDFlag, m.R1, m.R2, m.R3, m.R4, m.R5, m.R6);
  if (!zones) return 0;

  BarZone z;
  readBar(h, 0, z);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "       Left(L:%d, T:%d, R:%d, B:%d, Off:%d) fRate=%8.2f", z.L, z.T, z.R, z.B,
                 z.off, rates[0]);
  readBar(h, 1, z);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "       Right(L:%d, T:%d, R:%d, B:%d, Off:%d) fRate1=%8.2f", z.L, z.T, z.R,
                 z.B, z.off, rates[1]);
  readBar(h, 2, z);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "       Level(L:%d, T:%d, R:%d, B:%d, Off:%d) fRate2=%8.2f", z.L, z.T, z.R,
                 z.B, z.off, rates[2]);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "IsCalibrateOK=%d", m.IsCalibrateOK);
  if (c.boardType == BOARD_PS && h.expressKey == 3) {
    // Distance of the extra point from the middle of the bar's end centres: p[11].y 200, p[12].y
    // 800 and p[16].y 510 give 10. The value is logged and not stored.
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "MidOffR=%d", sat(p[16].y - (static_cast<long long>(p[11].y) + p[12].y) / 2));
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "MidOffL=%d", sat(p[15].y - (static_cast<long long>(p[9].y) + p[10].y) / 2));
  }
  return 0;
}

// Maps a board to its calibration number, 0 to 5, by type. BOARD_EM is split further by mapType in
// dual mode 1 or 2: mapType 1 gives 4, mapType 2 gives 5, anything else stays at 1. Unlisted types
// give -1, which must be checked before the result is used as an index.
int GetCalibrateSeq(tagConnectInfo info) {
  switch (info.boardType) {
    case BOARD_IR:
    case BOARD_EMIR:
    case BOARD_IR_MULTI:
    case BOARD_NEW_EMIR:
    case BOARD_NEW_EMIR_EM:
    case BOARD_CAP:
      return 0;
    case BOARD_EM:
      if (g_nDualMode == 1 || g_nDualMode == 2) {
        if (info.mapType == 1) return 4;
        if (info.mapType == 2) return 5;
      }
      return 1;
    case BOARD_PS:
      return 2;
    case BOARD_CCD:
    case BOARD_LXCCD:
    case BOARD_LXCCD_MULTI:
      return 3;
    default:
      return -1;
  }
}

// Applies the configured key layout to a record the caller owns. The two steps run in order and
// the second can undo the first: with hotkeyFlag 0 the 13 bottom keys set by the first block are
// cleared again, with flag 1 they stay.
void SetForceHotkeyInfo(tagHotKeyInfo* info, int boardType) {
  if (info == nullptr) return;
  if (g_nManufacture == 10 && g_nSupportOEMSoftware == 1 && g_strForceKey.hotkeyFlag != 3) {
    if (boardType == BOARD_IR_MULTI || boardType == BOARD_IR_MULTI2) {
      // For these two types the hotkey record is left alone and the program-wide multi-touch
      // switch is turned on instead.
      g_nEnableMT = 1;
    } else {
      info->expressKey = 9;
      info->CheckKey = 1;
      info->nKeyType = 0;
      info->nHasLeftKey = 0;
      info->nHasRightKey = 0;
      info->nHasLevelKey = 13;
    }
  }
  if (g_strForceKey.hotkeyFlag == 3) {
    forceLayoutFlag3(*info);
  } else if (g_strForceKey.hotkeyFlag == 0) {
    info->expressKey = 0;
    info->nHasLeftKey = 0;
    info->nHasRightKey = 0;
    info->nHasLevelKey = 0;
    info->nHeight = 0;
    info->nWidth = 0;
    info->nInterval = 0;
  }
}

// Counts boards by port range: kind 1 up to 299, kind 2 from 300 to 599, kind 3 from 600, kind 0
// the whole pool; another kind gives 0. Ports 3, 301 and 302 give 1, 2 and 0 for kinds 1 to 3.
int Pub_GetConnectNum(int kind) {
  if (kind == 0) return g_cPool.m_nTotalNum.load();
  if (kind < 1 || kind > 3) return 0;
  int n = 0;
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
    // Here i counts connected boards, not slots, so the first -1 means there are no more and ends
    // the loop.
    const int seq = g_cPool.GetValidSeq(i);
    if (seq < 0) break;
    const int comNo = g_cPool.m_stConnectInfo[seq].comNo;
    if ((kind == 1 && comNo <= 299) || (kind == 2 && comNo >= 300 && comNo <= 599) || (kind == 3 && comNo >= 600)) ++n;
  }
  return n;
}
