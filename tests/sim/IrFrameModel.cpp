/*
 * Builds infrared frame layouts, computes how strongly each beam arrives past round touches, and
 * packs the results into scan frames. A layout comes from a regular four-sided pattern or from a
 * computed PCB design, and the model's constructor then gives each beam of a receiver's fan a base
 * level. Frame() asks Signal() for these beams; Signal() scales the base by what Covered() leaves
 * free and adds jitter. Base levels and jitter draw on one seeded generator, so repeating a result
 * takes the same calls in the same order.
 */
#include "sim/IrFrameModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Pub/IrScan/IrDeviceState.h"
#include "Pub/IrScan/PcbDesign.h"

namespace tessaly::sim {

namespace {

const unsigned char kFullStart[6] = {0x01, 0x06, 0x01, 0x03, 0x00, 0x00};
const unsigned char kFullEnd[6] = {0x01, 0x06, 0x01, 0x04, 0x00, 0x00};
const unsigned char kBaseStart[6] = {0x05, 0x06, 0x01, 0x00, 0x01, 0x03};
const unsigned char kBaseEnd[6] = {0x05, 0x06, 0x01, 0x00, 0x01, 0x04};

// Positions of n tubes spread evenly over [from, from + length].
double along(double from, double length, int n, int i) { return from + (i + 0.5) * length / n; }

}  // namespace

IrFrameDesign FourSidedDesign(double width, double height, double offset, int tbRcv, int rlRcv, int tbSnd,
                              int rlSnd, int spanL, int spanR) {
  IrFrameDesign d;
  d.maxX = width + 2 * offset;
  d.maxY = height + 2 * offset;
  d.tbrcvnum = tbRcv;
  d.rlrcvnum = rlRcv;
  d.tbsndnum = tbSnd;
  d.rlsndnum = rlSnd;
  const double left = offset, right = offset + width, top = offset, bottom = offset + height;
  // Senders, side after side.
  for (int i = 0; i < tbSnd; ++i) d.senders.push_back({along(left, width, tbSnd, i), bottom, 3});
  for (int i = 0; i < rlSnd; ++i) d.senders.push_back({right, along(top, height, rlSnd, rlSnd - 1 - i), 2});
  for (int i = 0; i < tbSnd; ++i) d.senders.push_back({along(left, width, tbSnd, tbSnd - 1 - i), top, 1});
  for (int i = 0; i < rlSnd; ++i) d.senders.push_back({left, along(top, height, rlSnd, i), 0});
  // The number of the first sender on each side, following the order in which the senders were
  // added above. With tbSnd 10 and rlSnd 6 the bottom starts at 0, the right at 10, the top at 16
  // and the left at 26.
  const int oppositeStart[4] = {tbSnd + rlSnd + tbSnd, tbSnd + rlSnd, tbSnd, 0};  // by side: left, top, right, bottom
  struct SideWalk {
    int side, count;
  };
  const SideWalk walk[4] = {{3, tbRcv}, {2, rlRcv}, {1, tbRcv}, {0, rlRcv}};
  for (const SideWalk& w : walk) {
    const bool horizontal = w.side == 1 || w.side == 3;
    const double pitch = (horizontal ? width : height) / w.count;
    for (int i = 0; i < w.count; ++i) {
      IrReceiverTube r{};
      r.side = w.side;
      r.place = i;
      switch (w.side) {
        case 3: r.x = along(left, width, w.count, i); r.y = bottom; break;
        case 2: r.x = right; r.y = along(top, height, w.count, w.count - 1 - i); break;
        case 1: r.x = along(left, width, w.count, w.count - 1 - i); r.y = top; break;
        default: r.x = left; r.y = along(top, height, w.count, i); break;
      }
      // The opposite side's senders within the fan, as a run of numbers.
      const int opposite = (w.side + 2) % 4;
      const int first = oppositeStart[opposite];
      const int count = horizontal ? tbSnd : rlSnd;
      const double centre = horizontal ? r.x : r.y;
      int lo = -1, hi = -1;
      for (int s = first; s < first + count; ++s) {
        const double pos = horizontal ? d.senders[s].x : d.senders[s].y;
        // The fan runs from spanL pitches on one hand to spanR on the other,
        // half-open so that four neighbouring receivers share a sender.
        const double rel = (pos - centre) / pitch;
        // The sign makes k grow with the sender number on all four sides, so the senders within
        // the fan are consecutive and lo and hi can describe them as one run.
        const double sense = (w.side == 3 || w.side == 0) ? -1.0 : 1.0;  // the opposite side walks the other way
        const double k = rel * sense;
        if (k >= -spanL && k < spanR) {
          if (lo < 0) lo = s;
          hi = s;
        }
      }
      r.submin = lo;
      r.submax = hi;
      d.receivers.push_back(r);
    }
  }
  return d;
}

IrFrameDesign FromPcbDesign(const tagPCBDesign& pd) {
  IrFrameDesign d;
  d.maxX = pd.maxX;
  d.maxY = pd.maxY;
  d.tbrcvnum = pd.rcvX;
  d.rlrcvnum = pd.rcvY;
  d.tbsndnum = pd.sndX;
  d.rlsndnum = pd.sndY;
  // Each sender lies on the side of its PCB.
  for (int p = 0; p < pd.pcbNum; ++p)
    for (int s = pd.pcb[p].firstSnd; s <= pd.pcb[p].lastSnd && s < pd.sndNum; ++s)
      if (static_cast<int>(d.senders.size()) == s) d.senders.push_back({pd.sndXPos[s], pd.sndYPos[s], pd.pcb[p].side});
  // Places restart at 0 whenever the side changes, so sides 3, 3, 2 give places 0, 1, 0. This
  // relies on the receivers of one side following each other in the design; Frame() picks the item
  // slot from the place.
  int place = 0, lastSide = -1;
  for (int i = 0; i < pd.rcvNum; ++i) {
    const tagPcbRcvInfo& r = pd.rcv[i];
    place = r.side == lastSide ? place + 1 : 0;
    lastSide = r.side;
    IrReceiverTube t{};
    t.x = r.x;
    t.y = r.y;
    t.side = r.side;
    t.place = place;
    t.submin = r.minSnd;
    t.submax = r.maxSnd;
    t.sub1min = r.upFirst;
    t.sub1max = r.upLast;
    t.sub2min = r.downFirst;
    t.sub2max = r.downLast;
    d.receivers.push_back(t);
  }
  // A frame without right and left receivers is mode 1 even if its fans have two parts. For the
  // others the first receiver stands for the whole frame, and the default mode 2 remains when its
  // two parts begin at the same sender.
  if (pd.rcvY == 0)
    d.workMode = 1;
  else if (pd.rcvNum > 0 && pd.rcv[0].upFirst != pd.rcv[0].downFirst)
    d.workMode = 3;
  return d;
}

// The design is moved into design_, so the body must read the member and not the parameter. Each
// beam's level varies by up to 20 around baseLevel: 180 gives 160 to 200. The lower bound of 20
// keeps every beam lit before gain and touches act on it.
IrFrameModel::IrFrameModel(IrFrameDesign design, uint32_t seed, int baseLevel, int noise)
    : design_(std::move(design)), rng_(seed), noise_(noise) {
  std::uniform_int_distribution<int> spread(-20, 20);
  for (const IrReceiverTube& r : design_.receivers) {
    std::vector<int> beams;
    for (int s = r.submin; s <= r.submax; ++s) beams.push_back(std::clamp(baseLevel + spread(rng_), 20, 255));
    base_.push_back(beams);
  }
}

// The cast drops the fraction: 500 mm of a 1000 mm extent is 16383.5 and becomes 16383.
tagPoint IrFrameModel::Logical(double x, double y) const {
  return tagPoint{static_cast<int>(x / design_.maxX * 32767.0), static_cast<int>(y / design_.maxY * 32767.0)};
}

void IrFrameModel::LoadInto(CBaseInfo& base) const {
  const IrFrameDesign& d = design_;
  tagLEDInfo info{};
  info.tbrcvnum = d.tbrcvnum;
  info.rlrcvnum = d.rlrcvnum;
  info.tbsndnum = d.tbsndnum;
  info.rlsndnum = d.rlsndnum;
  info.maxX = static_cast<float>(d.maxX);
  info.maxY = static_cast<float>(d.maxY);
  base.SetLEDInfo(info);
  for (size_t s = 0; s < d.senders.size(); ++s)
    base.SetSndPosition(static_cast<int>(s), Logical(d.senders[s].x, d.senders[s].y));
  for (size_t i = 0; i < d.receivers.size(); ++i) {
    const IrReceiverTube& r = d.receivers[i];
    tagRcvLEDInfo rec;
    // Fields that are not set below reach the device state as zero instead of leftover stack
    // contents.
    memset(&rec, 0, sizeof rec);
    rec.seq = static_cast<int>(i);
    rec.submin = r.submin;
    rec.submax = r.submax;
    rec.sub1min = r.sub1min;
    rec.sub1max = r.sub1max;
    rec.sub2min = r.sub2min;
    rec.sub2max = r.sub2max;
    rec.side = r.side;
    const tagPoint p = Logical(r.x, r.y);
    rec.x = p.x;
    rec.y = p.y;
    base.SetRcvPosInfo(rec);
  }
}

// The share of the beam's width that the touches block, 0 to 1. With a 5 mm beam, a touch of
// radius 3 whose centre lies 4 mm off the axis covers from 1 to 2.5 mm, which is 0.3. Touches are
// added up without regard to overlap between them, and the sum is capped at 1.
double IrFrameModel::Covered(const IrReceiverTube& rcv, const IrSenderTube& snd,
                             const std::vector<IrTouch>& touches) const {
  const double vx = rcv.x - snd.x, vy = rcv.y - snd.y;
  const double len2 = vx * vx + vy * vy;
  if (len2 <= 0) return 0;
  const double len = std::sqrt(len2);
  const double half = design_.beamWidth / 2;
  double covered = 0;
  for (const IrTouch& t : touches) {
    // The centre's position along the beam, 0 at the sender and 1 at the receiver. A touch centred
    // beyond either end is ignored, even if its rim reaches the beam.
    const double u = ((t.x - snd.x) * vx + (t.y - snd.y) * vy) / len2;
    if (u < 0 || u > 1) continue;
    const double dist = ((t.x - snd.x) * vy - (t.y - snd.y) * vx) / len;  // signed, across the beam
    const double lo = std::max(dist - t.r, -half), hi = std::min(dist + t.r, half);
    if (hi > lo) covered += (hi - lo) / design_.beamWidth;
  }
  return std::min(covered, 1.0);
}

// s must lie within the receiver's fan, since base_ is indexed from submin. A base of 180 at gain
// 1 with 0.3 covered gives 126, and noise 3 moves that to between 123 and 129. Every call advances
// the generator, so an extra call changes all later signals.
int IrFrameModel::Signal(int r, int s, const std::vector<IrTouch>& touches) {
  const IrReceiverTube& rcv = design_.receivers[r];
  const double base = base_[r][s - rcv.submin] * gain_;
  std::uniform_int_distribution<int> jitter(-noise_, noise_);
  const double v = base * (1.0 - Covered(rcv, design_.senders[s], touches)) + jitter(rng_);
  return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

std::vector<bool> IrFrameModel::Hidden(const std::vector<IrTouch>& touches) const {
  // Each touch counts as hidden until one beam is found that it alone darkens, so a touch that
  // darkens no beam stays hidden. Counting stops at two, because such a beam tells no touch apart.
  std::vector<bool> hidden(touches.size(), true);
  for (const IrReceiverTube& rcv : design_.receivers) {
    for (int s = rcv.submin; s <= rcv.submax; ++s) {
      const IrSenderTube& snd = design_.senders[static_cast<size_t>(s)];
      int darkening = 0;
      size_t only = 0;
      for (size_t i = 0; i < touches.size() && darkening < 2; ++i) {
        if (Covered(rcv, snd, {touches[i]}) > 0) {
          ++darkening;
          only = i;
        }
      }
      if (darkening == 1) hidden[only] = false;
    }
  }
  return hidden;
}

int IrFrameModel::ItemCount() const {
  return static_cast<int>(design_.senders.size()) * (design_.workMode == 2 ? 4 : 8);
}

// The 128 bytes are the marker packets at both ends, and 63 rounds up to whole packets. 32 senders
// in mode 2 make 128 items, hence 4 packets: start, two of data, end.
int IrFrameModel::PacketCount() const { return (ItemCount() + 128 + 63) / 64; }

std::vector<unsigned char> IrFrameModel::Frame(const std::vector<IrTouch>& touches, bool baseline) {
  const int packets = PacketCount();
  std::vector<unsigned char> out(static_cast<size_t>(packets) * 64, 0);
  memcpy(out.data(), baseline ? kBaseStart : kFullStart, 6);
  memcpy(out.data() + (packets - 1) * 64, baseline ? kBaseEnd : kFullEnd, 6);
  unsigned char* items = out.data() + 64;
  const int half = ItemCount() / 2;
  for (size_t r = 0; r < design_.receivers.size(); ++r) {
    const IrReceiverTube& rcv = design_.receivers[r];
    for (int s = rcv.submin; s <= rcv.submax; ++s) {
      const auto v = static_cast<unsigned char>(Signal(static_cast<int>(r), s, touches));
      // Sender 5 and place 6 give slot 22. Receivers four places apart on a side use the same slot
      // of a sender, so their fans must not share one, or the later receiver overwrites the
      // earlier.
      const int slot = s * 4 + rcv.place % 4;
      if (design_.workMode == 2) {
        items[slot] = v;
        continue;
      }
      // A beam that lies in both parts is written to both blocks with the same value, as Signal()
      // was called once for it. A part starting at -1 is left out, and its slots stay zero.
      if (rcv.sub1min >= 0 && s >= rcv.sub1min && s <= rcv.sub1max) items[slot] = v;
      if (rcv.sub2min >= 0 && s >= rcv.sub2min && s <= rcv.sub2max) items[half + slot] = v;
    }
  }
  return out;
}

}  // namespace tessaly::sim
