// The geometry of the current frame design: PCB layout, tube positions,
// receiver fans, sections, the widest scan angle and the renumbering.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/DebugLog.h"
#include "Pub/IrScan/PcbDesign.h"

namespace {

// One side as the chain walks it.
struct SideWalk {
  int side;
  double x, y;  // start point
  bool alongX;  // the walk runs along x (sides 3 and 1)
  int s;        // +1 towards higher coordinates, -1 towards lower
};

// Sides in chain order for direction 0 and 1.
void chainSides(const tagPCBDesign& d, int direction, SideWalk out[4]) {
  // Each walk starts offX or offY in from a corner and runs to the same distance before the next
  // corner. Direction 0 visits sides 3, 2, 1, 0 and direction 1 visits 3, 0, 1, 2. In both orders
  // opposite sides are two entries apart and are walked in opposite coordinate directions; the
  // two-sided frame and the facing-receiver arithmetic in Compute depend on this.
  if (direction == 0) {
    out[0] = {3, d.offX, d.maxY, true, +1};
    out[1] = {2, d.maxX, d.maxY - d.offY, false, -1};
    out[2] = {1, d.maxX - d.offX, 0, true, -1};
    out[3] = {0, 0, d.offY, false, +1};
  } else {
    out[0] = {3, d.maxX - d.offX, d.maxY, true, -1};
    out[1] = {0, 0, d.maxY - d.offY, false, -1};
    out[2] = {1, d.offX, 0, true, +1};
    out[3] = {2, d.maxX, d.offY, false, +1};
  }
}

// The coordinate across the walk: the side's line.
void placeOnSide(int side, const tagPCBDesign& d, double u, double& x, double& y) {
  switch (side) {
    case 3: x = u, y = d.maxY; break;
    case 2: x = d.maxX, y = u; break;
    case 1: x = u, y = 0; break;
    default: x = 0, y = u; break;
  }
}

// The common type named by the design, made current in g_cCommonPCB.
bool loadCommonType(const tagPCBDesign& d, tagCommonPCB& type) {
  // One byte longer than the stored name, so the copy ends in a zero even when all 20 slots are
  // filled.
  char name[PCB_NAME_LEN + 1] = {0};
  std::memcpy(name, d.comName, PCB_NAME_LEN);
  if (g_cCommonPCB.GetParm(name, type) == 0) return false;
  // Changes shared state: Compute takes its type from g_cCommonPCB, so this must have succeeded
  // before Compute runs. The read back fetches the computed fields as well.
  g_cCommonPCB.SetCurParm(type);
  return g_cCommonPCB.GetCurParm(type) != 0;
}

// The comparisons are written as negated "greater" tests so that a NaN dimension or offset fails
// too. Zero offsets pass unless strictOffsets is set.
bool checksPass(const tagPCBDesign& d, bool strictOffsets) {
  if (!(d.maxX > 0) || !(d.maxY > 0)) return false;
  if (strictOffsets ? !(d.offX > 0) || !(d.offY > 0) : !(d.offX >= 0) || !(d.offY >= 0)) return false;
  return (d.pcbFlag == 0 || d.pcbFlag == 1) && (d.scandir == 0 || d.scandir == 1);
}

int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Entry for both directions. A design with scandir 1 is handed to CalculateParm1, which checks it
// again with the stricter rule, so a zero offset is accepted for direction 0 but refused for
// direction 1.
int CPCBDesign::CalculateParm() {
  valid = 0;
  tagCommonPCB type;
  if (!checksPass(cur, false) || !loadCommonType(cur, type)) return 0;
  valid = 1;
  // Compute does not write every fan part: the first receiver of a side has no upper part, the
  // last no lower part, and a four-sided frame in direction 1 may get neither. Those keep the -1
  // set here.
  for (tagPcbRcvInfo& r : cur.rcv) r.upFirst = r.upLast = r.downFirst = r.downLast = -1;
  if (cur.scandir == 1) return CalculateParm1();
  return Compute(0);
}

// Validates and loads the type itself, since it can be called without going through CalculateParm.
// It does not reset the fan parts.
int CPCBDesign::CalculateParm1() {
  valid = 0;
  tagCommonPCB type;
  if (!checksPass(cur, true) || !loadCommonType(cur, type)) return 0;
  valid = 1;
  return Compute(1);
}

// Works on cur in passes that build on each other. The layout pass places the PCBs and counts
// tubes; the tube pass walks those PCBs to fix positions and neighbouring senders; the fan pass
// pairs each side with its opposite one; the angle pass turns fan ends into sender ranges. Tube
// indices are handed out in chain order, so a side's receivers are consecutive. Needs a valid
// current type in g_cCommonPCB, which also guarantees that K is at least 1.
int CPCBDesign::Compute(int direction) {
  tagPCBDesign& d = cur;
  tagCommonPCB type;
  g_cCommonPCB.GetCurParm(type);
  const double P = type.pitch, W = type.tubeW, L0 = type.len;
  const int R = type.rcvNum, S = type.sndNum, K = type.sub;
  // A receiver between two senders takes a tube width W in place of the gap dd, so those senders
  // stand 2W apart instead of P. e is that extra length per receiver: with W = 5 and P = 8, dd is
  // 3 and e is 2.
  const double h = W / 2, e = 2 * W - P, dd = P - W;
  const int g = g_nPCBDesignAlg;
  // Only clears valid and returns 0; whatever was already written to cur stays there, so callers
  // must test the result or valid.
  auto refuse = [this]() {
    valid = 0;
    return 0;
  };

  // Step 2, reset.
  d.pcbNum = d.rcvNum = d.sndNum = d.rcvX = d.rcvY = d.sndX = d.sndY = d.pcbX = d.pcbY = 0;
  d.maxLen = d.lenLastX = d.lenLastY = 0;
  d.secX = d.secY = d.secNum = d.spcX = d.spcY = 0;

  // Step 3, the shortened PCB.
  double Ls = 240.0;
  int Ss = 24, Rs = 1;
  if (L0 < 400) Ls = 160.0, Ss = 16;
  if (P < 9.0) {
    Ss = S / 2;
    Rs = R / 2;
    // Equal to Ss * P + Rs * e. With W = 5, P = 8, Ss = 8 and Rs = 1 this is 45 + 21 = 66. It
    // replaces the 240 and 160 defaults, so it has to come after them. Rs becomes 0 for a type
    // with one receiver, which the layout refuses before dividing by it.
    Ls = (Ss + Rs) * W + (Ss - Rs) * dd;
  }
  if (direction == 0) {
    LogToDebugFile(DBG_PUB, "CalculateParm", 6,
                   " maxX=%7.2f, maxY=%7.2f, offX=%7.2f, offY=%7.2f, pcbFlag=%d, scandir=%d, ComPCB(%d, %d, "
                   "len=%7.2f), comLen3=%6.1f",
                   d.maxX, d.maxY, d.offX, d.offY, d.pcbFlag, d.scandir, R, S, L0, 1.5 * std::max(L0 / R, 180.0));
  } else {
    LogToDebugFile(DBG_PUB, "CalculateParm1", 6,
                   " maxX=%7.2f, maxY=%7.2f, offX=%7.2f, offY=%7.2f, pcbFlag=%d, scandir=%d, ComPCB(%d, %d, "
                   "len=%7.2f)",
                   d.maxX, d.maxY, d.offX, d.offY, d.pcbFlag, d.scandir, R, S, L0);
  }

  SideWalk walk[4];
  chainSides(d, direction, walk);
  const int sideCount = d.pcbFlag == 0 ? 4 : 2;
  // A two-sided frame uses walk entries 0 and 2, which are sides 3 and 1 in either direction.
  auto walkAt = [&](int i) -> const SideWalk& { return walk[d.pcbFlag == 0 ? i : 2 * i]; };

  // Step 4, PCB layout.
  for (int wi = 0; wi < sideCount; ++wi) {
    const SideWalk& w = walkAt(wi);
    const double length = w.alongX ? d.maxX - 2 * d.offX : d.maxY - 2 * d.offY;
    int n = static_cast<int>(length / L0);
    double rem = length - n * L0;
    int& spc = w.alongX ? d.spcX : d.spcY;
    // A remainder under 190 is too short for an end PCB. Either the last full PCB is shortened and
    // the end PCB gains the difference, or that PCB is dropped and its length goes to the end PCB.
    // With length 2000, L0 = 480 and Ls = 240, n is 4 and rem 80: shortening gives 3 * 480 + 240 +
    // 320, dropping gives 3 * 480 + 560.
    if (rem < 190.0) {
      if (d.minSpcLen < L0 + rem) {
        spc = 1;
        rem += L0 - Ls;
      } else {
        n = n - 1;
        rem = length - n * L0;
      }
    }
    // A side too short for its PCBs (nothing to shorten, or fewer than none).
    if (n < 0 || (spc == 1 && n < 1)) return refuse();
    // Counts one side of the axis: n, including a shortened PCB, plus the end PCB. The opposite
    // side has the same length and so the same layout.
    if (wi == 0) d.pcbX = n + 1;
    if (wi == 1 && sideCount == 4) d.pcbY = n + 1;

    double u = w.alongX ? w.x : w.y;
    // Fills the next free record from the current u, but advances neither u nor the counters; the
    // caller does that once the PCB's final tube counts are known. Returns null when the PCB table
    // is full.
    auto placePcb = [&](double length2, int type2) -> tagCommonPCB* {
      if (d.pcbNum >= DESIGN_MAX_PCB) return nullptr;
      tagCommonPCB& pcb = d.pcb[d.pcbNum];
      pcb = type;
      pcb.side = w.side;
      pcb.dir = direction;
      pcb.type = type2;
      placeOnSide(w.side, d, u, pcb.x1, pcb.y1);
      placeOnSide(w.side, d, u + w.s * length2, pcb.x2, pcb.y2);
      pcb.firstSnd = d.sndNum;
      pcb.firstRcv = d.rcvNum;
      return &pcb;
    };
    for (int i = 0; i < n; ++i) {
      const bool shortened = spc == 1 && i == n - 1;
      if (shortened && Rs <= 0) return refuse();
      tagCommonPCB* pcb = placePcb(shortened ? Ls : L0, 0);
      if (pcb == nullptr) return refuse();
      if (shortened) {
        pcb->len = Ls;
        pcb->rcvNum = Rs;
        pcb->sndNum = Ss;
        pcb->sub = Ss / Rs;
      }
      pcb->lastSnd = d.sndNum + pcb->sndNum - 1;
      d.pcbNum += 1;
      d.rcvNum += pcb->rcvNum;
      d.sndNum += pcb->sndNum;
      u += w.s * pcb->len;
    }
    if (wi == 0) d.maxLen = L0;

    // The end PCB.
    int sn, rn;
    double freeLen;
    // Senders are fitted first, then receivers are derived from them. Fewer than 4 senders left
    // over from the last group of K get no receiver of their own: with K = 8, 19 senders give 3
    // receivers and 20 give 4. One of these is the closing receiver at the far end.
    if (g == 0) {
      sn = static_cast<int>((rem - 0.5 * P - 2 * d.failLen - 2 * e) / P);
      rn = sn / K + (sn % K < 4 ? 1 : 2);
      freeLen = rem - sn * P - 0.5 * P - 2 * d.failLen;
    } else {
      sn = static_cast<int>((W + rem - 2 * d.failLen - 2 * e) / P);
      rn = (sn - 2) / K + 2;
      if (d.algMethod == 0 && (sn - 2) % K < 4) rn = (sn - 2) / K + 1;
      if (d.algMethod != 0) {
        if (d.rcvStep <= 0) return refuse();
        rn = std::max(sn / d.rcvStep + 1, 2);
      }
      // For a small pitch the receiver count is settled first, from the provisional sn, and the
      // senders are then fitted again because each receiver takes e. With K = 16 the limit is
      // 11.2, so 43 senders give 3 receivers and 44 give 4.
      if (P < 9.0) {
        rn = sn % K > 0.7 * K ? sn / K + 2 : sn / K + 1;
        sn = static_cast<int>((rem + dd - 2 * d.failLen - rn * e) / P);
      }
      freeLen = rem - (sn + rn) * W - (sn - rn - 1) * dd - d.failLen;
      // The end PCB's slot spacing divides by these.
      if (rn < 2 || (sn - 2) / (rn - 1) <= 0) return refuse();
    }
    // The sender limit matters here because this count comes from the frame size, not from the
    // checked common type.
    if (sn < 0 || rn < 0 || sn > PCB_MAX_SND) return refuse();
    if (w.side == 3) d.lenLastX = freeLen;
    if (w.side == 2) d.lenLastY = freeLen;
    tagCommonPCB* end = placePcb(rem, w.alongX ? 1 : 2);
    if (end == nullptr) return refuse();
    end->lastSnd = d.sndNum + sn - 1;
    end->len = rem;
    end->rcvNum = rn;
    end->sndNum = sn;
    d.pcbNum += 1;
    d.rcvNum += rn;
    d.sndNum += sn;
    if ((w.side == 3 || w.side == 2) && rem > d.maxLen) d.maxLen = rem;
    // Totals after the first walked side are the counts of one x side; the second side's share is
    // found by subtraction.
    if (wi == 0) {
      d.rcvX = d.rcvNum;
      d.sndX = d.sndNum;
    }
    if (wi == 1 && sideCount == 4) {
      d.rcvY = d.rcvNum - d.rcvX;
      d.sndY = d.sndNum - d.sndX;
    }
  }

  if (direction == 0) {
    LogToDebugFile(DBG_PUB, "CalculateParm", 6, " rcvNum=%d, sndNum=%d, %4d, %4d, %4d, %4d, pcbNum=%d, maxLen=%7.2f",
                   d.rcvNum, d.sndNum, d.rcvX, d.rcvY, d.sndX, d.sndY, d.pcbNum, d.maxLen);
  } else {
    LogToDebugFile(DBG_PUB, "CalculateParm1", 6,
                   " rcvNum=%d, sndNum=%d, %4d, %4d, %4d, %4d, pcbNum=%d, maxLen=%7.2f, failLen=%7.2f", d.rcvNum,
                   d.sndNum, d.rcvX, d.rcvY, d.sndX, d.sndY, d.pcbNum, d.maxLen, d.failLen);
  }
  for (int i = 0; i < d.pcbNum; ++i) {
    const tagCommonPCB& p = d.pcb[i];
    if (direction == 0) {
      LogToDebugFile(DBG_PUB, "CalculateParm", 6,
                     " pcbInfo, seq=%2d, len=%7.2f, (%7.2f, %7.2f) - (%7.2f, %7.2f), side=%d, sub=%d, dir=%d, "
                     "type=%d, rcvNum=%d, sndNum=%d, (%d, %d)",
                     i, p.len, p.x1, p.y1, p.x2, p.y2, p.side, p.sub, p.dir, p.type, p.rcvNum, p.sndNum, p.firstSnd,
                     p.lastSnd);
    } else {
      LogToDebugFile(DBG_PUB, "CalculateParm1", 6,
                     " pcbInfo, seq=%2d, len=%7.2f, (%7.2f, %7.2f) - (%7.2f, %7.2f), side=%d, sub=%d, dir=%d, "
                     "type=%d, rcvNum=%d, sndNum=%d",
                     i, p.len, p.x1, p.y1, p.x2, p.y2, p.side, p.sub, p.dir, p.type, p.rcvNum, p.sndNum);
    }
  }
  // Must precede the tube pass, which writes one record per counted tube into the fixed arrays.
  if (d.rcvNum >= DESIGN_MAX_RCV || d.sndNum >= DESIGN_MAX_SND) return refuse();

  // Step 5, tubes.
  int sideFirst[4] = {-1, -1, -1, -1}, sideCountRcv[4] = {0, 0, 0, 0}, sideS[4] = {1, 1, 1, 1};
  // Keeps the walk sign by side number, so that a neighbour by coordinate (L, R) can later be
  // turned into a neighbour by chain index.
  for (int wi = 0; wi < sideCount; ++wi) sideS[walkAt(wi).side] = walkAt(wi).s;
  {
    int ns = 0, nr = 0, ps = -1;
    // Position code for the next receiver placed: 1 or 2 for the first of a side, by whether its
    // walk starts at the lower or the higher end. It drops to 0 after that receiver and is set
    // again at the end PCB for the following side.
    int m = direction == 0 ? 1 : 2;
    const int modulus = d.algMethod == 1 ? 4 : 2;
    int counter = 0, lastSide = -1, wi = 0;
    double u = 0;
    for (int pi = 0; pi < d.pcbNum; ++pi) {
      const tagCommonPCB& pcb = d.pcb[pi];
      // AD groups start again at 0 on each side, then cycle through 2 or 4 values.
      if (pcb.side != lastSide) counter = 0;
      lastSide = pcb.side;
      while (wi < sideCount && walkAt(wi).side != pcb.side) ++wi;
      const SideWalk& w = walkAt(wi < sideCount ? wi : sideCount - 1);
      const int s = w.s;
      // Each PCB restarts from its own start point, so offsets within one PCB do not carry over to
      // the next.
      u = w.alongX ? pcb.x1 : pcb.y1;
      const bool endPcb = pcb.type != 0;
      // The end PCB spreads its receivers evenly. With 26 senders, 3 receivers and slot index 1
      // the spacing is 24 / 2 = 12: receivers go before senders 1 and 13 (counted from 0), and the
      // closing one before sender 25.
      const int kSlot = endPcb && g != 0 ? (pcb.sndNum - 2) / (pcb.rcvNum - 1) : pcb.sub;
      int slotsUsed = 0;
      // Appends one receiver at the coordinate along the side. The caller orders L and R by
      // coordinate: on a walk towards lower values the sender just passed is the higher neighbour.
      // lowSnd is -1 when either neighbour is missing.
      auto addReceiver = [&](double at, int L, int R2, int pos) {
        if (nr >= DESIGN_MAX_RCV) return false;
        tagPcbRcvInfo& r = d.rcv[nr];
        placeOnSide(pcb.side, d, at, r.x, r.y);
        r.side = pcb.side;
        r.L = L;
        r.R = R2;
        r.pos = pos;
        r.AD = counter % modulus;
        ++counter;
        r.lowSnd = std::min(L, R2);
        if (sideFirst[pcb.side] < 0) sideFirst[pcb.side] = nr;
        ++sideCountRcv[pcb.side];
        ++nr;
        return true;
      };
      for (int k = 0; k < pcb.sndNum; ++k) {
        if (ns >= DESIGN_MAX_SND) return refuse();
        // On an end PCB one receiver is held back for the closing position, so regular slots stop
        // at rcvNum - 1.
        const bool slot = kSlot > 0 && k % kSlot == g && (!endPcb || slotsUsed < pcb.rcvNum - 1);
        if (slot) {
          double at;
          // With slot index 0 the receiver stands W before its sender and u is not moved.
          // Otherwise u first moves on by e, which puts the receiver W after the previous sender
          // and W before the next one.
          if (g == 0) {
            at = u + s * (h + d.failLen);
          } else {
            u += s * e;
            at = u + s * (d.failLen - h);
          }
          if (!addReceiver(at, s > 0 ? ps : ns, s > 0 ? ns : ps, m)) return refuse();
          m = 0;
          ++slotsUsed;
        }
        ps = ns;
        // Closes the side with its last receiver. With slot index 0 it stands beyond the last
        // sender and has no outer neighbour; otherwise it stands between the last two senders. u
        // moves on by e before the last sender is placed, to make room for it.
        if (endPcb && k == pcb.sndNum - 1) {
          const int next = wi + 1 < sideCount ? walkAt(wi + 1).s : 0;
          const int endPos = s > 0 ? 2 : 1;
          if (g == 0) {
            const double sender = u + s * e + s * (1.5 * W + d.failLen);
            if (!addReceiver(sender + s * W, s > 0 ? ns : -1, s > 0 ? -1 : ns, endPos)) return refuse();
          } else {
            const double prev = w.alongX ? d.sndXPos[ns > 0 ? ns - 1 : 0] : d.sndYPos[ns > 0 ? ns - 1 : 0];
            if (!addReceiver(prev + s * W, s > 0 ? ns - 1 : ns, s > 0 ? ns : ns - 1, endPos)) return refuse();
          }
          // Has to follow the assignment above: the first receiver of the next side must not take
          // a sender of this side as its neighbour.
          ps = -1;
          u += s * e;
          m = next == 0 ? -1 : (next > 0 ? 1 : 2);
        }
        placeOnSide(pcb.side, d, u + s * ((g == 0 ? 1.5 * W : h) + d.failLen), d.sndXPos[ns], d.sndYPos[ns]);
        u += s * P;
        ++ns;
      }
    }
    // Every counted receiver is placed, none beyond: a slot index that some
    // PCB never meets would leave receiver records unfilled.
    if (nr != d.rcvNum) return refuse();
  }
  for (int i = 0; i < d.sndNum; ++i)
    LogToDebugFile(DBG_PUB, "CalculateParm", 6, " sndInfo, seq=%4d, (%7.2f, %7.2f)", i, d.sndXPos[i], d.sndYPos[i]);
  for (int i = 0; i < d.rcvNum; ++i) {
    const tagPcbRcvInfo& r = d.rcv[i];
    LogToDebugFile(DBG_PUB, "CalculateParm", 6, " rcvInfo, seq=%4d, (%7.2f, %7.2f), side=%d, pos=%d, L=%4d, R=%4d, AD=%d",
                   i, r.x, r.y, r.side, r.pos, r.L, r.R, r.AD);
  }
  d.secX = d.rcvX - 1;
  d.secY = std::max(d.rcvY - 1, 0);

  // Step 6, fans and sections.
  const bool four = d.pcbFlag == 0;
  auto opposite = [](int side) { return (side + 2) % 4; };
  // A receiver's neighbour towards higher chain indices on its side.
  auto towardsHigher = [&](int c) {
    const tagPcbRcvInfo& r = d.rcv[c];
    return sideS[r.side] > 0 ? r.R : r.L;
  };
  auto towardsLower = [&](int c) {
    const tagPcbRcvInfo& r = d.rcv[c];
    return sideS[r.side] > 0 ? r.L : r.R;
  };
  // Gives the senders between receivers a and b, where a has the lower chain index. At the side's
  // first or last receiver the range reaches out to the sender beyond it, which is -1 if there is
  // none.
  auto partBetween = [&](int a, int b, int& first, int& last) {
    const int side = d.rcv[a].side;
    const int o = sideFirst[side], O = sideFirst[side] + sideCountRcv[side] - 1;
    first = a == o ? towardsLower(a) : towardsHigher(a);
    last = b == O ? towardsHigher(b) : towardsLower(b);
  };
  for (int wi = 0; wi < sideCount; ++wi) {
    const int side = walkAt(wi).side;
    const int n = sideCountRcv[side];
    const int opp = opposite(side);
    if (n <= 0 || sideCountRcv[opp] <= 0) continue;
    const int o = sideFirst[opp], O = sideFirst[opp] + sideCountRcv[opp] - 1;
    for (int j = 0; j < n; ++j) {
      const int c = sideFirst[side] + j;
      // Opposite sides run in opposite directions, so the facing index counts down: if the other
      // side holds receivers 20 to 29, receiver 0 of this side faces 29 and receiver 3 faces 26.
      const int f = clampTo(O - j, o, O);
      tagPcbRcvInfo& r = d.rcv[c];
      r.oppRcv = f;
      int spanUp = d.spanL, spanDown = d.spanR;  // U = f + spanUp, D = f - spanDown
      bool lrcvIsU = true;
      int end1, end2;
      // A strip belongs to receivers j and j + 1, which face f and f - 1, hence the - 1 at the
      // upper end. On side 3 with f = 10 and both spans 4, the fans are 6..14 and 5..13, and the
      // range common to both is 6..13.
      const int hiL = std::min(f + d.spanL - 1, O), loR = std::max(f - d.spanR, o);
      if (direction == 0) {
        if (four) {
          if (side == 0) spanUp = d.spanR, spanDown = d.spanL;
          lrcvIsU = side == 3 || side == 0;
          end1 = hiL, end2 = loR;
        } else if (side == 3) {
          end1 = hiL, end2 = loR;
        } else {
          spanUp = d.spanR, spanDown = d.spanL;
          lrcvIsU = false;
          end1 = std::min(f + d.spanR - 1, O), end2 = std::max(f - d.spanL, o);
        }
      } else {
        if (four && (side == 1 || side == 2)) {
          spanUp = d.spanR, spanDown = d.spanL;
          lrcvIsU = true;
          end1 = std::max(f - d.spanL, o), end2 = std::min(f + d.spanR - 1, O);
        } else {
          // Sides 3 and 0 of a four-sided frame and side 3 of a two-sided
          // one take D as LRcv; side 1 of a two-sided frame takes U.
          lrcvIsU = !four && side == 1;
          end1 = loR, end2 = hiL;
        }
      }
      const int U = clampTo(f + spanUp, o, O), D = clampTo(f - spanDown, o, O);
      // In each combination of direction and side the choice makes LRcv the end with the lower
      // coordinate, although its chain index may be the higher one. The sender ranges below rely
      // on this.
      r.LRcv = lrcvIsU ? U : D;
      r.RRcv = lrcvIsU ? D : U;
      if (!(direction == 1 && four)) {
        // Direction 0 keeps the upper part in up*, direction 1 in down*.
        int first, last;
        if (j > 0) {
          partBetween(f, U, first, last);
          (direction == 0 ? r.upFirst : r.downFirst) = first;
          (direction == 0 ? r.upLast : r.downLast) = last;
        }
        if (j < n - 1) {
          partBetween(D, f, first, last);
          (direction == 0 ? r.downFirst : r.upFirst) = first;
          (direction == 0 ? r.downLast : r.upLast) = last;
        }
      }
      if (j < n - 1 && d.secNum < DESIGN_MAX_SEC) {
        tagPcbSecInfo& sc = d.sec[d.secNum];
        sc.group = direction == 1 && four ? 1 : 0;
        sc.side = side;
        // With wide ends the first and last strips also take in the sender outside the corner
        // receiver, so the strips reach the end of the sender row.
        const bool wideEnds = (four && g != 0) || !four;
        sc.sndFirst = wideEnds && j == 0 ? towardsLower(c) : towardsHigher(c);
        sc.sndLast = wideEnds && j == n - 2 ? towardsHigher(c + 1) : towardsLower(c + 1);
        sc.rcvEnd1 = end1;
        sc.rcvEnd2 = end2;
        sc.rcvMid = f;
        sc.interFlag = j == 0 ? 1 : (j == n - 2 ? 2 : 0);
        ++d.secNum;
      }
    }
  }

  // Step 7, sender spans and angles.
  d.maxAngle = 0;
  d.maxAngleSnd = d.maxAngleRcv = 0;
  for (int i = 0; i < d.rcvNum; ++i) {
    tagPcbRcvInfo& r = d.rcv[i];
    const tagPcbRcvInfo& lr = d.rcv[clampTo(r.LRcv, 0, d.rcvNum - 1)];
    const tagPcbRcvInfo& rr = d.rcv[clampTo(r.RRcv, 0, d.rcvNum - 1)];
    // The range runs from the sender just inside one end of the fan to the one just inside the
    // other. If the end is a corner receiver and the slot index is not 0, a sender also exists
    // outside it and is included.
    r.minSnd = g != 0 && lr.pos == 1 ? lr.L : lr.R;
    r.maxSnd = g != 0 && rr.pos == 2 ? rr.R : rr.L;
    // Sender indices fall with rising coordinate on sides walked towards lower values, so the ends
    // may arrive reversed.
    if (r.maxSnd < r.minSnd) std::swap(r.minSnd, r.maxSnd);
    r.sndSpan = r.maxSnd - r.minSnd + 1;
    // For narrow fans both parts become the whole sender range, replacing the split made above.
    if (d.spanL + d.spanR < 8) {
      r.upFirst = r.downFirst = r.minSnd;
      r.upLast = r.downLast = r.maxSnd;
    }
    for (int snd : {r.maxSnd, r.minSnd}) {
      if (snd < 0 || snd >= d.sndNum) continue;  // a corner receiver's missing neighbour
      // Offsets are cut to whole millimetres before the angle is taken.
      const double dx = std::abs(static_cast<int>(r.x - d.sndXPos[snd]));
      const double dy = std::abs(static_cast<int>(r.y - d.sndYPos[snd]));
      // The offset along the receiver's own side, so the angle is measured from the perpendicular
      // to that side: 300 along and 400 across give asin(300 / 500), about 36.87 degrees.
      const double a = (r.side == 1 || r.side == 3) ? dx : dy;
      const double hyp = std::sqrt(dx * dx + dy * dy);
      if (!(hyp > 0)) continue;
      const double angle = std::asin(a / hyp) / 3.1415926 * 180;
      // A strict comparison, so among equal angles the first one met is kept.
      if (angle > d.maxAngle) {
        d.maxAngle = angle;
        d.maxAngleSnd = snd;
        d.maxAngleRcv = i;
      }
    }
  }
  LogToDebugFile(DBG_PUB, direction == 0 ? "CalculateParm" : "CalculateParm1", 6, " max angle=%7.2f(rcvSeq=%d, sndSeq=%d)",
                 d.maxAngle, d.maxAngleRcv, d.maxAngleSnd);
  for (int i = 0; i < d.rcvNum; ++i) {
    const tagPcbRcvInfo& r = d.rcv[i];
    if (direction == 0) {
      LogToDebugFile(DBG_PUB, "CalculateParm", 6,
                     " rcvInfo, seq=%4d, minSnd=%4d, maxSnd=%4d, LRcv=%2d, RRcv=%2d (%5d - %5d) (%5d - %5d)", i,
                     r.minSnd, r.maxSnd, r.LRcv, r.RRcv, r.upFirst, r.upLast, r.downFirst, r.downLast);
    } else {
      LogToDebugFile(DBG_PUB, "CalculateParm1", 6,
                     " rcvInfo, seq=%4d, minSnd=%4d, maxSnd=%4d, LRcv=%2d, RRcv=%2d, (%5d - %5d) (%5d - %5d)", i,
                     r.minSnd, r.maxSnd, r.LRcv, r.RRcv, r.upFirst, r.upLast, r.downFirst, r.downLast);
    }
  }

  // Step 8, renumbering and merge.
  Remap();
  // Treats the second PCB as a continuation of the first with the same length and tube counts, so
  // the first one's values are doubled. lastSnd has to be read from entry 1 before the shift
  // overwrites it. Sender and receiver indices do not change.
  if (d.mergeFirst == 1 && d.pcbNum >= 2) {
    tagCommonPCB& first = d.pcb[0];
    const double dx = first.x2 - first.x1, dy = first.y2 - first.y1;
    first.rcvNum *= 2;
    first.sndNum *= 2;
    first.x2 += dx;
    first.y2 += dy;
    first.len *= 2;
    first.lastSnd = d.pcb[1].lastSnd;
    for (int i = 1; i + 1 < d.pcbNum; ++i) d.pcb[i] = d.pcb[i + 1];
    d.pcbNum -= 1;
  }
  return 1;
}
