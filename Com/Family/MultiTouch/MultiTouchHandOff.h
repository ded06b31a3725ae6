#pragma once
// The hand-off step of the multi-touch decoders: gives a board's contacts to
// the TUIO server or to the touch pipeline, and the named decoder entry points
// that the receive threads call.
//
// TUIO takes the contacts while TUIO output is enabled, the server has been
// started and the board is in its normal state. During calibration and test
// the contacts go to the pipeline, as they do when TUIO is enabled but its
// server is stopped (no target): the board then stays a pointer. Rover points,
// pen-tray events and remote-control commands always take the pipeline's way.
//
// A TUIO frame holds exactly the contacts touching now, packed from record 0,
// each mapped through the board's calibration and scaled to 0..1; a lifted
// contact ends its cursor by its absence. The board's registry slot is its
// key at the TUIO server. When a board's contacts go to the pipeline again
// (calibration, test page, TUIO switched off), its cursors are ended first,
// so no TUIO client keeps them.

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"

enum class HandOffTarget { Pipeline, Tuio };

// Where the contacts of the board in registry slot seq go now.
HandOffTarget MultiTouch_HandOffTarget(int seq);

// TUIO records of a frame's touching contacts: nID the pen id, nState 1, the
// calibrated position / 65535 (0, 0 for an uncalibrated board). Returns the
// number written (at most MT_MAX_FRAME_CONTACTS).
int MultiTouch_TuioRecords(int comNo, const DecodedPoint* touching, int n,
                           tagTouchPoint (&records)[MT_MAX_FRAME_CONTACTS]);

class MultiTouchHandOff final : public MultiTouchSink {
 public:
  // The hand-off of one report of the board in registry slot seq, towards
  // MultiTouch_HandOffTarget(seq).
  explicit MultiTouchHandOff(int seq);
  void point(const DecodedPoint& p) override;
  void penTray(int comNo, int penSelected, int parm1) override;
  void contact(const DecodedPoint& p) override;
  void frameEnd(int comNo, const DecodedPoint* touching, int n) override;
  void remoteControl(int comNo, const std::uint8_t* report) override;

 private:
  int seq_;
  HandOffTarget target_;
};

// One 64-byte report of the IR multi-touch frames (types 8, 13; 9, 14; 15;
// the IR side of the composite boards) from the board on port comNo in slot
// seq, decoded into the hand-off: IRMULTHID_Decode's result.
int IRMULTHID_PressXYPos(int comNo, int seq, unsigned char* report, int boardType);
// One 64-byte report of the standard touch module, the same way.
int IRStdModuleHID_PressXYPos(int comNo, int seq, unsigned char* report);
