/*
 * Keeps two named tables, one of common PCB types and one of whole frame designs, each beside a
 * current entry that the calculations and most queries work on. CCommonPCB derives board length
 * and tube offsets from pitch and tube counts. CPCBDesign makes a stored design current, numbers
 * its parts in scan order through Remap, and hands out boards, sections and receivers. In both
 * classes valid tells whether the current entry was calculated, and many queries leave their
 * outputs untouched without it. The two share g_nPCBDesignAlg, which designs set and the type
 * calculation reads.
 */
#include "Pub/IrScan/PcbDesign.h"

#include <cmath>
#include <cstring>

#include "Base/DebugLog.h"

// g_cCommonPCB is constructed first: a design names its common type there.
CCommonPCB g_cCommonPCB;
CPCBDesign g_cPcbDesign;
// Selects the tube layout in CCommonPCB::CalculateParm. Changing it doesn't recalculate anything,
// so a type keeps the positions of the layout it was calculated with until SetCurParm runs again.
int g_nPCBDesignAlg = 1;

namespace {

// A name of 1..19 characters; anything else is ignored by the tables.
bool usableName(const char* name) {
  if (name == nullptr) return false;
  const size_t n = strnlen(name, PCB_NAME_LEN);
  return n > 0 && n < PCB_NAME_LEN;
}

// Stored length equal to the searched length and the same bytes.
bool nameMatches(const char (&slot)[PCB_NAME_LEN], const char* name) {
  // Counting one past PCB_NAME_LEN gives an overlong name a length no slot can have, so it fails
  // before memcmp could read beyond the slot.
  const size_t n = strnlen(name, PCB_NAME_LEN + 1);
  return strnlen(slot, PCB_NAME_LEN) == n && std::memcmp(slot, name, n) == 0;
}

void putName(char (&slot)[PCB_NAME_LEN], const char* name) {
  // Clearing the whole slot supplies the terminator and leaves no tail of an earlier, longer name.
  std::memset(slot, 0, PCB_NAME_LEN);
  std::memcpy(slot, name, strnlen(name, PCB_NAME_LEN - 1));
}

// Cuts towards zero and drops the sign: -12.7 gives 12.
int truncAbs(double v) { return std::abs(static_cast<int>(v)); }

// A nonzero spanL counts as already chosen, and then spanR is left alone too.
void applySpanDefaults(tagPCBDesign& d) {
  if (d.spanL != 0) return;
  d.spanL = d.spanR = d.algMethod == 1 ? 2 : 1;
}

// The receivers of a placed PCB with their lower sender's index within it.
void setMiniSnd(const tagPCBDesign& d, tagCommonPCB& pcb) {
  for (int k = 0; k < pcb.rcvNum && k < PCB_MAX_RCV; ++k) {
    const int r = pcb.firstRcv + k;
    if (r < 0 || r >= DESIGN_MAX_RCV) break;
    const int low = d.rcv[r].L < d.rcv[r].R ? d.rcv[r].L : d.rcv[r].R;
    // Counted from 1: with firstSnd 48 and a lower sender 50 the result is 3.
    pcb.miniSnd[k] = low - pcb.firstSnd + 1;
  }
}

// Tube offsets of a placed PCB along one axis, relative to its start.
void localOffsets(const tagPCBDesign& d, tagCommonPCB& pcb, bool alongX) {
  const double start = alongX ? pcb.x1 : pcb.y1;
  for (int k = 0; k < pcb.sndNum && k < PCB_MAX_SND; ++k) {
    const int s = pcb.firstSnd + k;
    if (s < 0 || s >= DESIGN_MAX_SND) break;
    // The absolute value makes offsets positive even where positions fall along the axis.
    pcb.sndPos[k] = truncAbs((alongX ? d.sndXPos[s] : d.sndYPos[s]) - start);
  }
  for (int k = 0; k < pcb.rcvNum && k < PCB_MAX_RCV; ++k) {
    const int r = pcb.firstRcv + k;
    if (r < 0 || r >= DESIGN_MAX_RCV) break;
    pcb.rcvPos[k] = truncAbs((alongX ? d.rcv[r].x : d.rcv[r].y) - start);
  }
}

// Searches the map backwards, from value to position: in {1, 2, 0} the value 0 is found at 2. The
// result is -1 for a value out of range or absent.
int logicalLookup(const int* map, int count, int value) {
  if (value < 0 || value >= count) return -1;
  for (int i = 0; i < count; ++i)
    if (map[i] == value) return i;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- CCommonPCB

CCommonPCB::CCommonPCB() {
  count = 0;
  cur.pitch = 0;
  cur.rcvNum = 0;
  cur.sndNum = 0;
  cur.tubeW = 5.0;
  cur.len = 0;
}

// The parameters replace the current ones even when the calculation fails; valid is then 0 and
// GetCurParm refuses them.
int CCommonPCB::SetCurParm(tagCommonPCB parm) {
  cur = parm;
  return CalculateParm();
}

int CCommonPCB::CalculateParm() {
  valid = 0;
  const double P = cur.pitch;
  const double W = cur.tubeW;
  const int R = cur.rcvNum;
  const int S = cur.sndNum;
  // S must be a whole multiple of R because each receiver has its own group of K = S / R senders.
  // The form !(P > 0) also turns away a NaN pitch.
  if (!(P > 0) || R <= 0 || S <= 0 || R > PCB_MAX_RCV || S > PCB_MAX_SND || S % R != 0) return 0;
  // Every tube takes W, and the K - 1 steps between senders of a group add P - W each, S - R in
  // total. W = 5, P = 8, R = 2 and S = 16 give 90 + 42 = 132.
  const double len = W * (S + R) + (S - R) * (P - W);
  if (!(len > 0)) return 0;
  valid = 1;
  cur.len = len;
  const int K = S / R;
  cur.sub = K;
  if (g_nPCBDesignAlg == 0) {
    // Here the board starts with a receiver. For the same example the first receiver is at 2.5,
    // senders 0..7 at 7.5 to 63.5, the second receiver at 68.5 and sender 8 at 73.5.
    cur.rcvPos[0] = W / 2;
    if (R > 1) cur.rcvPos[1] = W / 2 + (K - 1) * P + 2 * W;
    for (int i = 2; i < R; ++i) cur.rcvPos[i] = cur.rcvPos[i - 1] + K * P + 2 * W;
    for (int i = 0; i < S; ++i) cur.sndPos[i] = 1.5 * W + i * P + (i / K) * (2 * W - P);
  } else {
    // Here a sender comes first and the receiver sits behind it: sender 0 at 2.5, receiver 0 at
    // 7.5, sender 1 at 12.5. Receiver 1 at 65.5 falls between senders 7 and 8, at 60.5 and 70.5.
    cur.rcvPos[0] = 1.5 * W;
    if (R > 1) cur.rcvPos[1] = 1.5 * W + (K - 2) * P + 2 * W;
    for (int i = 2; i < R; ++i) cur.rcvPos[i] = cur.rcvPos[i - 1] + (K - 1) * P + 2 * W;
    for (int i = 0; i < S; ++i) {
      // Four sender groups are provided; from the fifth on no group term.
      int m = 0;
      // Counts the receivers passed so far, each of which widens a step from P to 2 * W. With K =
      // 8, m is 0 for sender 0, 1 for senders 1..7 and 2 for 8..15.
      if (i > 0 && i < 4 * K) m = i < K ? 1 : i / K + 1;
      cur.sndPos[i] = i * P + W / 2 + m * (2 * W - P);
    }
  }
  return 1;
}

int CCommonPCB::GetCurParm(tagCommonPCB& out) {
  if (valid == 0) return 0;
  out = cur;
  return 1;
}

int CCommonPCB::GetParm(const char* name, tagCommonPCB& out) {
  if (name == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (nameMatches(names[i], name)) {
      out = table[i];
      return 1;
    }
  }
  return 0;
}

int CCommonPCB::GetParm(int index, char* name, tagCommonPCB& out) {
  if (index < 0 || index >= count) return 0;
  if (name != nullptr) std::memcpy(name, names[index], PCB_NAME_LEN);
  out = table[index];
  return 1;
}

// An existing name is overwritten even when the table is full; a new name is dropped silently
// then.
void CCommonPCB::SaveParm(const char* name) {
  if (!usableName(name)) return;
  for (int i = 0; i < count; ++i) {
    if (nameMatches(names[i], name)) {
      table[i] = cur;
      return;
    }
  }
  if (count >= PCB_COMMON_TYPES) return;
  putName(names[count], name);
  table[count] = cur;
  ++count;
}

// Stores the bare parameters without calculating, so a user of the entry's length or positions has
// to run it through SetCurParm first.
void CCommonPCB::InitAddOneParm(const char* name, double pitch, int rcvNum, int sndNum) {
  cur.pitch = pitch;
  cur.rcvNum = rcvNum;
  cur.sndNum = sndNum;
  cur.tubeW = 5.0;
  SaveParm(name);
}

// ---------------------------------------------------------------- CPCBDesign

CPCBDesign::CPCBDesign() {
  count = 0;
  valid = 0;
  cur.maxX = cur.maxY = cur.offX = cur.offY = 0;
  std::memset(cur.comName, 0, sizeof cur.comName);
  cur.pcbFlag = -1;
  cur.scandir = 0;
  cur.failLen = 0;
  cur.minSpcLen = 470.0;
  cur.rcvStep = 18;
  std::memset(cur.date, 0, sizeof cur.date);
  std::memcpy(cur.date, "0000-00-00", 10);
  // Identity order and maps without reversal: until a design is set and remapped, chain and scan
  // numbers agree.
  for (int i = 0; i < 4; ++i) {
    cur.pcbOrder[i] = cur.rcvOrder[i] = i;
    cur.pcbRev[i] = cur.rcvRev[i] = 0;
  }
  cur.spanL = cur.spanR = 0;
  for (int i = 0; i < 40; ++i) cur.pcbMap[i] = i;
  for (int i = 0; i < 60; ++i) cur.rcvMap[i] = i;
  for (int i = 0; i < DESIGN_MAX_SND; ++i) cur.sndMap[i] = i;
  for (int i = 0; i < DESIGN_MAX_SEC; ++i) cur.secMap[i] = i;
}

// The layout selector is global, so it must follow the new design before anything is calculated
// for it.
int CPCBDesign::SetCurParm(tagPCBDesign parm) {
  cur = parm;
  valid = 0;
  g_nPCBDesignAlg = cur.algMode;
  return CalculateParm();
}

int CPCBDesign::GetCurParm(tagPCBDesign& out) {
  if (valid == 0) return 0;
  out = cur;
  return 1;
}

// More than a lookup: the match becomes the current design, is recalculated, gets its span
// defaults and is written back to the table. An entry that fails to calculate is passed over, but
// it has replaced the current design by then.
int CPCBDesign::GetParm(const char* name, tagPCBDesign& out) {
  if (name == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (!nameMatches(names[i], name)) continue;
    if (SetCurParm(table[i]) == 0) continue;
    applySpanDefaults(cur);
    out = cur;
    table[i] = cur;
    return 1;
  }
  return 0;
}

// Unlike the search by name, this neither calculates nor changes the current design; only the span
// defaults are written to the entry.
int CPCBDesign::GetParm(int index, char* name, tagPCBDesign& out) {
  if (index < 0 || index >= count) return 0;
  if (name != nullptr) std::memcpy(name, names[index], PCB_NAME_LEN);
  applySpanDefaults(table[index]);
  out = table[index];
  return 1;
}

void CPCBDesign::SaveParm(const char* name, int onlyValid) {
  if (!usableName(name)) return;
  if (onlyValid == 1 && valid == 0) return;
  for (int i = 0; i < count; ++i) {
    if (nameMatches(names[i], name)) {
      table[i] = cur;
      return;
    }
  }
  if (count >= PCB_DESIGNS) return;
  putName(names[count], name);
  table[count] = cur;
  ++count;
}

// Saves without calculating or checking valid, and leaves parm as the current design.
void CPCBDesign::InitAddOneParm(const char* name, tagPCBDesign parm) {
  cur = parm;
  SaveParm(name, 0);
}

void CPCBDesign::SetCommonPCB(const char* name) {
  tagCommonPCB type;
  if (!usableName(name) || g_cCommonPCB.GetParm(name, type) == 0) return;
  putName(cur.comName, name);
}

// A null array keeps the present setting. Remap then brings the maps into line, or does nothing
// while no design is valid.
void CPCBDesign::SetScanInfo(const int* pcbOrder, const int* pcbRev, const int* rcvOrder, const int* rcvRev) {
  for (int i = 0; i < 4; ++i) {
    if (pcbOrder != nullptr) cur.pcbOrder[i] = pcbOrder[i];
    if (pcbRev != nullptr) cur.pcbRev[i] = pcbRev[i];
    if (rcvOrder != nullptr) cur.rcvOrder[i] = rcvOrder[i];
    if (rcvRev != nullptr) cur.rcvRev[i] = rcvRev[i];
  }
  Remap();
}

// Fills the maps that give each position in the chain its number in scan order. With scandir 1 the
// two orders are the same.
void CPCBDesign::Remap() {
  if (valid == 0) return;
  tagPCBDesign& d = cur;
  if (d.scandir == 1) {
    for (int i = 0; i < DESIGN_MAX_PCB; ++i) d.pcbMap[i] = i;
    for (int i = 0; i < DESIGN_MAX_SND; ++i) d.sndMap[i] = i;
    for (int i = 0; i < DESIGN_MAX_SEC; ++i) d.secMap[i] = i;
    for (int i = 0; i < DESIGN_MAX_RCV; ++i) d.rcvMap[i] = i;
    for (int i = 0; i < d.pcbNum; ++i)
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "PCB Map(%2d) snd(%3d  -> %3d)", i, d.pcb[i].firstSnd,
                     d.pcb[i].lastSnd);
    for (int i = 0; i < d.secNum; ++i)
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Sec Map(%2d)(snd: %3d, %3d, rcv: %2d, %2d, %2d, interFlag=%d)", i,
                     d.sec[i].sndFirst, d.sec[i].sndLast, d.sec[i].rcvEnd1, d.sec[i].rcvMid, d.sec[i].rcvEnd2,
                     d.sec[i].interFlag);
    return;
  }
  // The four groups in chain order: x side, y side, x side, y side.
  const bool fourSided = d.pcbFlag == 0;
  // For x = 4 and y = 3 the groups start at 0, 4, 7 and 11.
  auto groupStart = [&](int g, int x, int y) { return (g + 1) / 2 * x + g / 2 * y; };
  // Unless pcbFlag is 0, only the x groups 0 and 2 take part, and order entries naming other
  // groups are skipped.
  auto usable = [&](int g) { return g >= 0 && g <= 3 && (fourSided || g % 2 == 0); };
  auto fill = [&](int* map, int capacity, int g, int counter, int n, int rev, int x, int y) {
    const int start = groupStart(g, x, y);
    for (int j = 0; j < n; ++j) {
      const int at = start + j;
      if (at < 0 || at >= capacity) break;
      // A reversed group counts down: counter 4 and n = 3 give 6, 5, 4.
      map[at] = rev != 0 ? counter + n - 1 - j : counter + j;
    }
  };
  // Counters run on in scan order, whatever the group's place in the chain. If group 2 is scanned
  // first and then group 0, with pcbX = 4 and pcbY = 3, positions 7..10 get 0..3 and positions
  // 0..3 get 4..7.
  int pcbCounter = 0, sndCounter = 0, secCounter = 0;
  for (int i = 0; i < 4; ++i) {
    const int g = d.pcbOrder[i];
    if (!usable(g)) continue;
    const bool x = g % 2 == 0;
    const int np = x ? d.pcbX : d.pcbY, ns = x ? d.sndX : d.sndY, nc = x ? d.secX : d.secY;
    fill(d.pcbMap, DESIGN_MAX_PCB, g, pcbCounter, np, d.pcbRev[i], d.pcbX, d.pcbY);
    fill(d.sndMap, DESIGN_MAX_SND, g, sndCounter, ns, d.pcbRev[i], d.sndX, d.sndY);
    fill(d.secMap, DESIGN_MAX_SEC, g, secCounter, nc, d.pcbRev[i], d.secX, d.secY);
    pcbCounter += np;
    sndCounter += ns;
    secCounter += nc;
  }
  // Receivers have an order and reversal of their own, so they are numbered in a separate round.
  int rcvCounter = 0;
  for (int i = 0; i < 4; ++i) {
    const int g = d.rcvOrder[i];
    if (!usable(g)) continue;
    const int nr = g % 2 == 0 ? d.rcvX : d.rcvY;
    fill(d.rcvMap, DESIGN_MAX_RCV, g, rcvCounter, nr, d.rcvRev[i], d.rcvX, d.rcvY);
    rcvCounter += nr;
  }
  for (int i = 0; i < d.pcbNum && i < DESIGN_MAX_PCB; ++i)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "PCB Map(%2d ->> %2d) snd(%3d  -> %3d)", i, d.pcbMap[i],
                   d.pcb[i].firstSnd, d.pcb[i].lastSnd);
  for (int i = 0; i < d.rcvNum && i < DESIGN_MAX_RCV; ++i)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Rcv Map(%2d ->> %2d) l=%3d, r=%3d", i, d.rcvMap[i], d.rcv[i].L,
                   d.rcv[i].R);
  for (int i = 0; i < d.secNum && i < DESIGN_MAX_SEC; ++i)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Sec Map(%2d ->> %2d)(snd: %3d, %3d, rcv: %2d, %2d, %2d, interFlag:%d)", i,
                   d.secMap[i], d.sec[i].sndFirst, d.sec[i].sndLast, d.sec[i].rcvEnd1, d.sec[i].rcvMid,
                   d.sec[i].rcvEnd2, d.sec[i].interFlag);
}

void CPCBDesign::SetAlgMode(int mode) {
  cur.algMode = mode;
  g_nPCBDesignAlg = mode;
}

int CPCBDesign::GetAlgMode() { return cur.algMode; }

void CPCBDesign::SetAlgMethod(int method) { cur.algMethod = method; }

int CPCBDesign::GetAlgmethod() { return cur.algMethod; }

int CPCBDesign::GetTotalPCBNum() { return valid != 0 ? cur.pcbNum : 0; }

void CPCBDesign::GetPCBInfo(int index, tagCommonPCB& out) {
  if (valid != 0 && index >= 0 && index < cur.pcbNum) out = cur.pcb[index];
}

int CPCBDesign::GetTotalComPCBNum() {
  if (valid == 0) return 0;
  return cur.spcX + cur.spcY > 0 ? 2 : 1;
}

int CPCBDesign::GetTotalSpcPCBNum() {
  if (valid == 0) return 0;
  return cur.pcbFlag == 0 ? 2 : 1;
}

// Entries stay -1 where a side has no receiver with that pos. pos 1 supplies its L and pos 2 its
// R, so side 3 fills out[0] and out[1].
void CPCBDesign::GetEdgeSndNum(int out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = -1;
  // Entries for pos 1 and pos 2, by side.
  static const int kAt[4][2] = {{6, 7}, {5, 4}, {3, 2}, {0, 1}};
  const int n = cur.rcvNum < DESIGN_MAX_RCV ? cur.rcvNum : DESIGN_MAX_RCV;
  for (int i = 0; i < n; ++i) {
    const tagPcbRcvInfo& r = cur.rcv[i];
    if (r.side < 0 || r.side > 3) continue;
    if (r.pos == 1) out[kAt[r.side][0]] = r.L;
    if (r.pos == 2) out[kAt[r.side][1]] = r.R;
  }
}

// The caller's array must hold a value for every PCB; without a valid design neither n nor the
// array changes.
void CPCBDesign::GetPCBFirstSndSeq(int& n, int* out) {
  if (valid == 0 || out == nullptr) return;
  for (int i = 0; i < cur.pcbNum; ++i) out[i] = cur.pcb[i].firstSnd;
  n = cur.pcbNum;
}

// Section ends may be stored in either order, so they are sorted into low and high here.
void CPCBDesign::GetSectionInfo(int& n, int* sndFirst, int* sndLast, int* rcvLow, int* rcvHigh) {
  if (valid == 0 || sndFirst == nullptr || sndLast == nullptr || rcvLow == nullptr || rcvHigh == nullptr) return;
  for (int i = 0; i < cur.secNum; ++i) {
    const tagPcbSecInfo& s = cur.sec[i];
    sndFirst[i] = s.sndFirst;
    sndLast[i] = s.sndLast;
    rcvLow[i] = s.rcvEnd1 < s.rcvEnd2 ? s.rcvEnd1 : s.rcvEnd2;
    rcvHigh[i] = s.rcvEnd1 < s.rcvEnd2 ? s.rcvEnd2 : s.rcvEnd1;
  }
  n = cur.secNum;
}

// These four go against the direction of Remap: index is a scan number, and the result is the
// chain position that carries it.
int CPCBDesign::GetLogPcbSeq(int index) { return logicalLookup(cur.pcbMap, cur.pcbNum, index); }
int CPCBDesign::GetLogSndSeq(int index) { return logicalLookup(cur.sndMap, cur.sndNum, index); }
int CPCBDesign::GetLogRcvSeq(int index) { return logicalLookup(cur.rcvMap, cur.rcvNum, index); }
int CPCBDesign::GetLogSecSeq(int index) { return logicalLookup(cur.secMap, cur.secNum, index); }

void CPCBDesign::GetSpcPCBInfo(int which, tagCommonPCB& out, int& index) {
  if (valid == 0) return;
  // 0 asks for the first PCB of type 1, measured along x, and any other value for type 2, measured
  // along y. If none is found, out and index keep their contents.
  const int wanted = which == 0 ? 1 : 2;
  int found = -1;
  for (int i = 0; i < cur.pcbNum; ++i) {
    if (cur.pcb[i].type == wanted) {
      found = i;
      break;
    }
  }
  if (found < 0) return;
  index = found;
  out = cur.pcb[found];
  // Must run before x1 or y1 is zeroed below, because the offsets are taken from that start.
  localOffsets(cur, out, which == 0);
  if (which == 0) {
    out.x2 = truncAbs(out.x2 - out.x1);
    out.x1 = 0;
  } else {
    out.y2 = truncAbs(out.y2 - out.y1);
    out.y1 = 0;
  }
  setMiniSnd(cur, out);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6,
                 " seq=%4d, pcbLen=%7.2f, subNodes=%d, rcvNum=%d, startSndSeq=%d, startRcvSeq=%d", found, out.len,
                 out.sub, out.rcvNum, out.firstSnd, out.firstRcv);
  for (int k = 0; k < out.rcvNum && k < PCB_MAX_RCV; ++k)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "    RcvSeq=%4d, off=%7.2f, miniSnd=%d", out.firstRcv + k,
                   out.rcvPos[k], out.miniSnd[k]);
}

void CPCBDesign::GetComPCBInfo(int which, tagCommonPCB& out, int& kind) {
  if (valid == 0) return;
  kind = 1;
  out = cur.pcb[1];
  // Runs on the full receiver count, before a shortened PCB reduces it.
  setMiniSnd(cur, out);
  for (int k = 0; k < out.rcvNum && k < PCB_MAX_RCV; ++k) {
    const int r = out.firstRcv + k;
    if (r < 0 || r >= DESIGN_MAX_RCV) break;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "    RcvSeq=%4d, (Start=%d, R=%d, L=%d), miniSnd=%d", r, out.firstSnd,
                   cur.rcv[r].R, cur.rcv[r].L, out.miniSnd[k]);
  }
  // The shortened PCB, derived from this one.
  int ss = out.len < 400 ? 16 : 24;
  // The fixed sizes hold for a pitch of 9 and above. Below that both counts are halved, so 64
  // senders and 4 receivers become 32 and 2.
  int rs = 1;
  if (out.pitch < 9.0) {
    ss = out.sndNum / 2;
    rs = out.rcvNum / 2;
  }
  if (which == 1) {
    kind = 2;
    if (cur.spcX + cur.spcY != 0) {
      // The counts are cut first so that offsets are worked out for the kept tubes only. The
      // length follows the formula of CalculateParm: 16 senders and 1 receiver with tubeW 5 and
      // pitch 9 give 85 + 60 = 145.
      out.sndNum = ss;
      out.rcvNum = rs;
      localOffsets(cur, out, true);
      out.len = out.tubeW * (ss + rs) + (ss - rs) * (out.pitch - out.tubeW);
      out.x2 = out.len;
      out.x1 = 0;
    }
  } else if (out.x2 != out.x1) {
    localOffsets(cur, out, true);
    out.x2 = truncAbs(out.x2 - out.x1);
    out.x1 = 0;
  } else {
    // Equal x ends mean that the PCB lies along y. Its extent is still returned in x2, with x1 at
    // 0, so the caller reads the length from the same place for both directions.
    localOffsets(cur, out, false);
    out.x2 = truncAbs(out.y2 - out.y1);
    out.x1 = 0;
  }
}
