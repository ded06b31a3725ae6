/*
 * Turns the signal drops of one device's receivers into blocked-beam lines and answers questions
 * about them. RefreshAll drives the pass: GetAllTopPos finds the peaks of a receiver, each peak is
 * widened to a run, and the two AddOneLine overloads build and store the line. Lines seen from
 * both ends are then merged, the colours counted, and the touch count from GetActPointNum sets how
 * often a line may be used. SetSeqNo and SetBaseParam have to come before RefreshAll, and the use
 * counters and queries work on the table it leaves behind.
 */
#include "Pub/IrScan/LinesInfo.h"

#include <cstdlib>

#include "Base/DebugLog.h"

namespace {

// Applied in both directions: a fall of more than 15 below the top closes a peak, and a rise of
// more than 15 above the following low opens the next.
constexpr int kPeakFall = 15;  // hysteresis of the peak search, percentage points

long long absDiff(long long a, long long b) { return a > b ? a - b : b - a; }

// Beams whose signal rose above the base have a negative drop: they weigh nothing.
long long weightOf(int32_t drop) { return drop > 0 ? drop : 0; }

// Bounds every sender index by IR_BEAM_WORDS, whatever count the receiver record carries; a
// negative count reads as an empty list.
int clampedSenders(const tagRcvLEDInfo& r) {
  if (r.sndNum < 0) return 0;
  return r.sndNum > IR_BEAM_WORDS ? IR_BEAM_WORDS : r.sndNum;
}

bool validColour(int c) { return c >= 0 && c < 8; }

}  // namespace

CLinesInfo::CLinesInfo() {
  m_nLineNum = 0;
  seqNo = -1;
}

int CLinesInfo::GetLineNum() { return m_nLineNum; }

int CLinesInfo::GetLineInfo(int i, tagLineInfo& out) {
  if (i < 0 || i >= m_nLineNum) return 0;
  out = m_stLines[i];
  return 1;
}

int CLinesInfo::UseThisLine(int i) {
  if (i < 0 || i >= m_nLineNum) return 0;
  ++m_stLines[i].usedNum;
  return 1;
}

int CLinesInfo::UnUseThisLine(int i) {
  if (i < 0 || i >= m_nLineNum) return 0;
  --m_stLines[i].usedNum;
  return 1;
}

void CLinesInfo::ResetUesdNum() {
  for (int i = 0; i < m_nLineNum; ++i) m_stLines[i].usedNum = 0;
}

// The use count belongs to the line but its limit to the colour, so RefreshAll's m_nMaxUse decides
// how many touches may share one beam.
int CLinesInfo::IfCanBeChoosed(int i) {
  if (i < 0 || i >= m_nLineNum) return 0;
  const tagLineInfo& l = m_stLines[i];
  if (l.type == IR_LINE_DEAD || !validColour(l.color)) return 0;
  return l.usedNum < m_nMaxUse[l.color] ? 1 : 0;
}

// Parity 9 checks every live line, 0 only colours 0, 2, 4 and 6, and 1 only the odd ones. With no
// line to check the answer is 1.
int CLinesInfo::CheckIfAllUsed(int parity) {
  for (int i = 0; i < m_nLineNum; ++i) {
    const tagLineInfo& l = m_stLines[i];
    if (l.type == IR_LINE_DEAD || l.usedNum != 0) continue;
    if (parity == 9 || l.color % 2 == parity) return 0;
  }
  return 1;
}

// In work mode 2, m_nActHist[t] counts the colours with at least t lines, and the result is the
// largest t reached by two or more colours. Counts 3, 2, 0, 0, 2, 1, 0, 0 give 4, 3 and 1 for t =
// 1, 2 and 3, hence 2. A colour counts for 9 at most.
int CLinesInfo::GetActPointNum() {
  for (int32_t& h : m_nActHist) h = 0;
  if (baseParam.workMode == 2) {
    for (int c = 0; c < 8; ++c) {
      const int m = m_nColorNum[c] < 9 ? m_nColorNum[c] : 9;
      for (int t = 1; t <= m; ++t) ++m_nActHist[t];
    }
    for (int t = 9; t >= 1; --t)
      if (m_nActHist[t] > 1) return t;
    return 0;
  }
  // Outside mode 2 only colours 0..3 vote. A maximum shared by two colours is believed; a lone
  // maximum gives way to the next lower count, so 3, 2, 2, 1 yields 2.
  int largest = m_nColorNum[0];
  for (int c = 1; c < 4; ++c)
    if (m_nColorNum[c] > largest) largest = m_nColorNum[c];
  int shared = 0;
  int second = 0;
  for (int c = 0; c < 4; ++c) {
    if (m_nColorNum[c] == largest)
      ++shared;
    else if (m_nColorNum[c] > second)
      second = m_nColorNum[c];
  }
  if (shared >= 2) {
    m_nLastActPointNum = largest;
    return largest;
  }
  // A lone maximum above 2 still holds if it equals the remembered result, which keeps the
  // estimate from dropping when single colours lose a line.
  if (m_nLastActPointNum > 2 && m_nLastActPointNum == largest) return largest;
  m_nLastActPointNum = second;
  return second;
}

// Prefers a colour whose partner c + 4 also has exactly the estimated count, then c alone, then
// the partner alone, reported as c. A result of 0 can also mean that nothing matched.
int CLinesInfo::GetRightColor() {
  const int n = GetActPointNum();
  for (int c = 0; c < 4; ++c)
    if (m_nColorNum[c] == n && m_nColorNum[c + 4] == n) return c;
  for (int c = 0; c < 4; ++c)
    if (m_nColorNum[c] == n) return c;
  for (int c = 4; c < 8; ++c)
    if (m_nColorNum[c] == n) return c - 4;
  return 0;
}

int CLinesInfo::GetIfNearTheBorder() {
  if (baseParam.workMode != 2 || GetActPointNum() != 1) return 0;
  if (m_nColorNum[0] + m_nColorNum[1] + m_nColorNum[2] + m_nColorNum[3] == 0) return 1;
  if (m_nColorNum[4] + m_nColorNum[5] + m_nColorNum[6] + m_nColorNum[7] == 0) return 2;
  return 0;
}

int CLinesInfo::GetColorNum(int& a, int& b, int& c, int& d) {
  a = m_nColorNum[0];
  b = m_nColorNum[1];
  c = m_nColorNum[2];
  d = m_nColorNum[3];
  return d;
}

int CLinesInfo::GetIsRGOK(int& a, int& b, int& c, int& d) {
  a = m_nRGOK[0];
  b = m_nRGOK[1];
  c = m_nRGOK[2];
  d = m_nRGOK[3];
  return d;
}

// Walks the drops in two states. While rising, top is the running maximum; while falling, it is
// the running minimum. With m_nMinTop 35, drops 10, 60, 40, 90, 20 record positions 1 and 3. With
// 50 in place of 40 the dip is only 10, so position 3 alone is recorded.
void CLinesInfo::GetAllTopPos(const tagRcvLEDInfo& rcv) {
  m_nTopNum = 0;
  long long top = 0;
  int topPos = 0;
  bool falling = false;
  const int n = clampedSenders(rcv);
  auto record = [this](int pos) {
    if (m_nTopNum < IR_MAX_PEAKS) m_nTopPos[m_nTopNum++] = pos;
  };
  for (int k = 0; k < n; ++k) {
    const long long d = rcv.chngPercent[k];
    if (!falling) {
      // Equal drops move the position on, so a plateau is represented by its last sender.
      if (d >= top) {
        top = d;
        topPos = k;
      } else if (top > m_nMinTop && top - d > kPeakFall) {
        record(topPos);
        top = d;
        falling = true;
      }
    } else {
      if (d < top) {
        top = d;
      } else if (d > top + kPeakFall) {
        top = d;
        topPos = k;
        falling = false;
      }
    }
  }
  // A peak still rising at the end of the list has had no fall to close it and is recorded here.
  if (!falling && top > m_nMinTop) record(topPos);
}

// Averages the sender positions with each drop's share of the total. Drops 20 and 60 at x = 100
// and 200 weigh 0.25 and 0.75 and give 175. A single sender without a position fails the whole
// run, and out is written only on success.
bool CLinesInfo::weightedPoint(int lo, int hi, const tagRcvLEDInfo& rcv, tagPoint& out) const {
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM) return false;
  long long sum = 0;
  for (int k = lo; k <= hi; ++k) sum += weightOf(rcv.chngPercent[k]);
  if (sum <= 0) return false;
  double x = 0.0, y = 0.0;
  for (int k = lo; k <= hi; ++k) {
    tagPoint p{0, 0};
    if (!g_cBaseInfo[seqNo].GetSndPos(rcv.submin + k, p)) return false;
    const double w = static_cast<double>(weightOf(rcv.chngPercent[k])) / static_cast<double>(sum);
    x += w * p.x;
    y += w * p.y;
  }
  out.x = static_cast<int>(x);
  out.y = static_cast<int>(y);
  return true;
}

// lo..hi is the weighted range, while runStart..runEnd are the senders that really belong to the
// run. The limit here is tighter than that of the storing overload, which leaves room for the
// lines that splitting adds later.
void CLinesInfo::AddOneLine(int lo, int hi, int runStart, int runEnd, const tagRcvLEDInfo& rcv) {
  const int mode = baseParam.workMode;
  const int limit = (mode == 2 || mode == 3 || singleColour()) ? 64 : 25;
  if (m_nLineNum >= limit) return;
  const int n = clampedSenders(rcv);
  if (lo < 0 || hi >= n || lo > hi) return;
  tagLineInfo line{};
  if (!weightedPoint(lo, hi, rcv, line.sndPos)) return;
  // The two halves of the run give the sender points of the two lines a wide
  // line splits into; a half without weight keeps the whole run's point.
  const int mid = lo + (hi - lo) / 2;
  if (!weightedPoint(lo, mid, rcv, line.sndPos1)) line.sndPos1 = line.sndPos;
  // A run of a single sender has no second half, so that is tested before the range is weighed.
  if (mid + 1 > hi || !weightedPoint(mid + 1, hi, rcv, line.sndPos2)) line.sndPos2 = line.sndPos;
  // Width is tested first: nine or more positions make type 3 even where the run touches an end of
  // the list.
  if (hi - lo > 7)
    line.type = 3;
  else if (runStart == 0)
    line.type = 1;
  else if (runEnd == n - 1)
    line.type = 2;
  else
    line.type = 4;
  line.usedNum = 0;
  line.color = singleColour() ? 0 : rcv.ledgrp;
  line.rcvPos = tagPoint{rcv.x, rcv.y};
  AddOneLine(line);
}

// Outside modes 2 and 3 a line with the same colour and end points is dropped. Dead lines take
// part in that comparison, as they keep their place in the table.
void CLinesInfo::AddOneLine(tagLineInfo line) {
  const int mode = baseParam.workMode;
  if (mode == 2 || mode == 3) {
    if (m_nLineNum > 89) return;
  } else {
    if (m_nLineNum > 44) return;
    for (int i = 0; i < m_nLineNum; ++i) {
      const tagLineInfo& o = m_stLines[i];
      if (o.color == line.color && o.rcvPos.x == line.rcvPos.x && o.rcvPos.y == line.rcvPos.y &&
          o.sndPos.x == line.sndPos.x && o.sndPos.y == line.sndPos.y)
        return;
    }
  }
  m_stLines[m_nLineNum++] = line;
}

void CLinesInfo::countColours() {
  for (int32_t& c : m_nColorNum) c = 0;
  for (int i = 0; i < m_nLineNum; ++i) {
    const tagLineInfo& l = m_stLines[i];
    if (l.type != IR_LINE_DEAD && validColour(l.color)) ++m_nColorNum[l.color];
  }
}

// A skipped pass returns 0 with the old lines still in the table, whereas a rejected pass returns
// 0 with the table emptied.
int CLinesInfo::RefreshAll() {
  if (g_nIRGuiMode.load() == 2) return 0;
  if (seqNo < 0 || seqNo >= IR_DEVICE_NUM) return 0;
  const int mode = baseParam.workMode;
  m_nMinTop = 35;
  long long fall = 15;
  if (mode == 1) m_nMinTop = 30;
  if (mode == 2 || mode == 3) {
    m_nMinTop = 30;
    fall = 20;
  }
  m_nLineNum = 0;
  for (int32_t& c : m_nColorNum) c = 0;

  CBaseInfo& base = g_cBaseInfo[seqNo];
  const int receivers = base.GetRcvNum();
  for (int r = 0; r < receivers; ++r) {
    if (base.rcvInfo[r].rcvChanged == 0) continue;
    tagRcvLEDInfo rcv;
    if (!base.GetRcvInfo(r, rcv)) continue;
    const int n = clampedSenders(rcv);
    if (n == 0) continue;
    const int32_t* d = rcv.chngPercent;
    GetAllTopPos(rcv);
    for (int t = 0; t < m_nTopNum; ++t) {
      const int p = m_nTopPos[t];
      int L = p;
      long long last = d[p];
      // Both walks stop on the first sender that is too weak or drops too steeply, so L and R
      // normally lie one past the run. Drops 10, 50, 60, 55, 20 with threshold 35 and fall 15 give
      // L = 0 and R = 4 around peak 2.
      while (L > 0 && d[L] >= m_nMinTop && last - d[L] <= fall) {
        last = d[L];
        --L;
      }
      int R = p;
      last = d[p];
      while (R < n - 1 && d[R] >= m_nMinTop && last - d[R] <= fall) {
        last = d[R];
        ++R;
      }
      if (mode == 1) {
        // In mode 1 a walk that stopped on a steep fall, still above the threshold, leaves a
        // shoulder. It is followed to its end and added as a line of its own.
        if (R - L > 5 && d[L] > m_nMinTop) {
          int a = L;
          while (a > 0 && d[a] >= m_nMinTop) --a;
          if (a + 1 != L) AddOneLine(a, L, a + 1, L, rcv);
        }
        if (R - L > 5 && d[R] > m_nMinTop) {
          int b = R;
          while (b < n - 1 && d[b] >= m_nMinTop) ++b;
          if (b - 1 != R) AddOneLine(R, b, R, b - 1, rcv);
        }
      }
      // Only a list end that itself reaches the threshold belongs to the run. In the example above
      // this gives 1..3, so the line is ordinary and not an edge type.
      const int runStart = (L == 0 && d[0] >= m_nMinTop) ? 0 : L + 1;
      const int runEnd = (R == n - 1 && d[R] >= m_nMinTop) ? R : R - 1;
      AddOneLine(L, R, runStart, runEnd, rcv);
    }
  }
  // These modes skip merging and counting, so m_nColorNum stays zero for them.
  if (singleColour() || mode == 3) return 1;

  // One beam seen from both ends: lines of types 1 and 2 whose ends meet.
  m_nValidLineNum = m_nLineNum;
  for (int i = 0; i < m_nLineNum; ++i) {
    tagLineInfo& a = m_stLines[i];
    if (a.type != 1 && a.type != 2) continue;
    for (int j = i + 1; j < m_nLineNum; ++j) {
      tagLineInfo& b = m_stLines[j];
      if ((b.type != 1 && b.type != 2) || b.color != a.color) continue;
      if (absDiff(a.rcvPos.x, b.sndPos.x) <= 799 && absDiff(a.rcvPos.y, b.sndPos.y) <= 799 &&
          absDiff(b.rcvPos.x, a.sndPos.x) <= 799 && absDiff(b.rcvPos.y, a.sndPos.y) <= 799) {
        // The surviving line takes the midpoints of the matching ends, added in 64 bits so that
        // the sum can't overflow. Later candidates are compared with these moved ends.
        const tagPoint rcv{static_cast<int>((static_cast<long long>(a.rcvPos.x) + b.sndPos.x) / 2),
                           static_cast<int>((static_cast<long long>(a.rcvPos.y) + b.sndPos.y) / 2)};
        const tagPoint snd{static_cast<int>((static_cast<long long>(a.sndPos.x) + b.rcvPos.x) / 2),
                           static_cast<int>((static_cast<long long>(a.sndPos.y) + b.rcvPos.y) / 2)};
        a.rcvPos = rcv;
        a.sndPos = snd;
        b.type = IR_LINE_DEAD;
        --m_nValidLineNum;
      }
    }
  }
  countColours();

  if (mode == 2) {
    const int n = GetActPointNum();
    for (int c = 0; c < 8; ++c) {
      // A colour short of lines lets each line serve more touches: for n = 3, two lines allow 2
      // uses each, and three or more allow 1.
      const int use = n - m_nColorNum[c] + 1;
      m_nMaxUse[c] = use < 1 ? 1 : use;
    }
    if (m_nLineNum > 0)
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, " Get line num:%d(%d, %d, %d, %d, %d, %d, %d, %d), GetActPointNum=%d",
                     m_nLineNum, m_nColorNum[0], m_nColorNum[1], m_nColorNum[2], m_nColorNum[3], m_nColorNum[4],
                     m_nColorNum[5], m_nColorNum[6], m_nColorNum[7], n);
    return 1;
  }

  int lo = m_nColorNum[0], hi = m_nColorNum[0];
  for (int c = 1; c < 8; ++c) {
    if (m_nColorNum[c] < lo) lo = m_nColorNum[c];
    if (m_nColorNum[c] > hi) hi = m_nColorNum[c];
  }
  // The spread runs over all eight colours, so if one colour has no line, five lines in another
  // reject the pass. m_nLineNum includes dead lines.
  if (hi - lo > 4 || m_nLineNum > 18 || (GetActPointNum() > baseParam.maxNode && baseParam.maxNode > 3)) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Too many lines(%d, %d, %d, %d)!!!!!!", m_nColorNum[0],
                   m_nColorNum[1], m_nColorNum[2], m_nColorNum[3]);
    m_nLineNum = 0;
    for (int c = 0; c < 4; ++c) {
      m_nColorNum[c] = 0;
      m_nRGOK[c] = 0;
    }
    return 0;
  }

  int n = GetActPointNum();
  if (n == 2) {
    // With two touches, a wide line in a colour with fewer than two lines is taken for both. The
    // halves are appended while the loop runs, but as type 4 they aren't split again. Counts stay
    // as they were until countColours below.
    for (int i = 0; i < m_nLineNum; ++i) {
      tagLineInfo& l = m_stLines[i];
      if (l.type != 3 || !validColour(l.color) || m_nColorNum[l.color] >= 2) continue;
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, " Split line(%d) !!!!!!", l.type);
      l.type = IR_LINE_DEAD;
      tagLineInfo first = l;
      first.type = 4;
      first.sndPos = l.sndPos1;
      tagLineInfo second = l;
      second.type = 4;
      second.sndPos = l.sndPos2;
      AddOneLine(first);
      AddOneLine(second);
    }
    countColours();
  }
  if (m_nLineNum > 0)
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, " Get line num:%d(%d, %d, %d, %d), GetActPointNum=%d", m_nLineNum,
                   m_nColorNum[0], m_nColorNum[1], m_nColorNum[2], m_nColorNum[3], n);

  // Splitting may have changed the counts, so the estimate is taken again before the limits are
  // set.
  n = GetActPointNum();
  for (int c = 0; c < 4; ++c) {
    m_nRGOK[c] = 0;
    m_nMaxUse[c] = 1;
  }
  if (n == 1) return 1;
  if (m_nColorNum[0] >= n && m_nColorNum[2] >= n) m_nRGOK[0] = m_nRGOK[2] = 1;
  if (m_nColorNum[1] >= n && m_nColorNum[3] >= n) m_nRGOK[1] = m_nRGOK[3] = 1;
  // An incomplete pair gets higher use limits and only its first flag, whereas a complete pair has
  // both flags set.
  for (int pair = 0; pair < 2; ++pair) {
    if (m_nRGOK[pair] != 0) continue;
    for (const int c : {pair, pair + 2}) {
      const int use = n - m_nColorNum[c] + 1;
      m_nMaxUse[c] = use < 1 ? 1 : use;
    }
    m_nRGOK[pair] = 1;
  }
  return 1;
}
