#pragma once
// A model of an infrared touch frame for the scan-data algorithm's tests.
//
// From a frame design (sender and receiver tubes in millimetres, the fan of
// senders each receiver sees), circular touches, per-beam base signals with
// seeded noise and a slow gain drift, it computes every beam's signal (the
// base less the part of the beam's width that the touches cover), encodes
// the scan frame of N x 64 bytes with its start and end markers, and gives
// the true touches in the logical units 0..32767 of the algorithm.
//
// Items are placed by the model's own reading of the frame format: each
// sender carries four one-byte items, one per item slot; a receiver uses the
// slot given by its place on its side modulo 4. Work mode 2 sends one such
// block; work modes 1 (receivers on the bottom and top only) and 3 (fans in
// two parts) send two, the first for each receiver's first part (sub1), the
// second for its second part (sub2).

#include <cstdint>
#include <random>
#include <vector>

#include "Base/Geometry.h"

class CBaseInfo;
struct tagPCBDesign;

namespace tessaly::sim {

struct IrSenderTube {
  double x, y;  // mm; x from the left side, y from the top side
  int side;     // 0 left, 1 top, 2 right, 3 bottom
};

struct IrReceiverTube {
  double x, y;
  int side;
  int place;   // index on its side
  int submin;  // first and last sender of its fan
  int submax;
  int sub1min = -1, sub1max = -1;  // the fan's two parts (work modes 1 and 3); -1 none
  int sub2min = -1, sub2max = -1;
};

struct IrFrameDesign {
  double maxX = 0, maxY = 0;  // mm that map onto 0..32767
  double beamWidth = 5;       // mm
  int tbrcvnum = 0, rlrcvnum = 0, tbsndnum = 0, rlsndnum = 0;
  int workMode = 2;
  std::vector<IrSenderTube> senders;      // by sender number
  std::vector<IrReceiverTube> receivers;  // by receiver number
};

// A four-sided frame: tubes on the lines `offset` mm inside the extent
// (width + 2 offset) x (height + 2 offset), numbered bottom (left to right),
// right (bottom to top), top (right to left), left (top to bottom). A
// receiver sees the senders of the opposite side that lie within spanL
// receiver pitches before and spanR pitches after the point opposite it.
IrFrameDesign FourSidedDesign(double width, double height, double offset, int tbRcv, int rlRcv, int tbSnd,
                              int rlSnd, int spanL, int spanR);

// The tubes and fans of a computed frame design, in its own numbering:
// work mode 1 without right and left receivers, 3 when the fans have two
// different parts, else 2.
IrFrameDesign FromPcbDesign(const tagPCBDesign& design);

struct IrTouch {
  double x, y;  // mm
  double r;     // radius, mm
};

class IrFrameModel {
 public:
  IrFrameModel(IrFrameDesign design, uint32_t seed, int baseLevel = 180, int noise = 3);

  const IrFrameDesign& design() const { return design_; }
  // Gives the layout to a device's IR state through its layout setters.
  void LoadInto(CBaseInfo& base) const;
  // Scales every base signal from the next frame on (1.0 unchanged).
  void SetGain(double factor) { gain_ = factor; }
  // The beam signal of receiver r from sender s under the touches, 0..255.
  int Signal(int r, int s, const std::vector<IrTouch>& touches);
  // For each touch, whether it is hidden by the others: every beam it
  // darkens is darkened by another touch too, so no beam tells it apart.
  std::vector<bool> Hidden(const std::vector<IrTouch>& touches) const;
  // One full-data scan frame (or, with baseline, one with baseline markers).
  std::vector<unsigned char> Frame(const std::vector<IrTouch>& touches, bool baseline = false);
  int ItemCount() const;
  int PacketCount() const;
  tagPoint Logical(double x, double y) const;
  tagPoint Logical(const IrTouch& t) const { return Logical(t.x, t.y); }
  // Millimetres of a logical distance along x and y.
  double MmX(double logical) const { return logical * design_.maxX / 32767.0; }
  double MmY(double logical) const { return logical * design_.maxY / 32767.0; }

 private:
  double Covered(const IrReceiverTube& rcv, const IrSenderTube& snd, const std::vector<IrTouch>& touches) const;

  IrFrameDesign design_;
  std::mt19937 rng_;
  int noise_;
  double gain_ = 1.0;
  std::vector<std::vector<int>> base_;  // per receiver, per fan sender
};

}  // namespace tessaly::sim
