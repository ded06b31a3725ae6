#pragma once
// Decoding of the multi-touch frames' reports: the IR multi-touch report
// (ten 6-byte contact slots; also the CCD and capacitive frames and the IR
// side of the composite boards) and the standard touch module's report (six
// 10-byte slots, a frame of more contacts spread over several reports).
//
// The decoders are pure: contacts, rover points, pen-tray events and
// remote-control commands go to a MultiTouchSink; the result code steers the
// receive thread. Where the contacts end up (the touch pipeline or the TUIO
// server) is the hand-off step's business (MultiTouchHandOff.h).
//
// Per frame the decoder gives each contact as it is decoded (slot order, for
// the pipeline) and, once the frame is complete, the contacts touching in it
// (for TUIO, which takes each frame as exactly the points touching now; a
// lifted contact ends its cursor by being absent).
//
// Decoder state (rover flag, the standard module's package counters and the
// frame being collected) is kept per board, by comNo, so one board's reports
// never change another board's frame.

#include <cstdint>

#include "Com/Family/DecodeSink.h"

// Result codes of both decoders.
constexpr int MT_RESULT_NOT_MINE = -1;  // null report, bad argument or unknown first byte
constexpr int MT_RESULT_OTHER = 0;      // command, ignored report
constexpr int MT_RESULT_TOUCH = 1;      // touch report, touching balance >= 0
constexpr int MT_RESULT_LIFTED = 3;     // touch report with more lifted than touching contacts
constexpr int MT_RESULT_HEARTBEAT = 10; // heartbeat of the board

constexpr int MT_REPORT_LEN = 64;
// TUIO carries pen ids 1..10 (contact ids 0..9) of a frame.
constexpr int MT_MAX_FRAME_CONTACTS = 10;

class MultiTouchSink : public DecodeSink {
 public:
  // One contact of a touch report, in slot order: pen id = contact id + 1,
  // PEN_CONTACT (state 7) or PEN_UP (state 4), board units 0..65535.
  virtual void contact(const DecodedPoint& p) = 0;
  // A frame is complete: the contacts touching in it (pen ids 1..10), packed
  // in slot order; n may be 0 (nothing touches any more).
  virtual void frameEnd(int comNo, const DecodedPoint* touching, int n) = 0;
  // A remote-control command report (03 0A), 64 bytes.
  virtual void remoteControl(int comNo, const std::uint8_t* report) = 0;
};

// One report of len bytes (at most 64 are read; missing bytes count as 0)
// from board comNo. boardType 9 reads two slots and contact ids 0 and 1, any
// other ten. -1 for a null report, a negative comNo or boardType, or a first
// byte other than 1, 2, 3; else 0, 1, 3 or 10. Rover points go to point().
int IRMULTHID_Decode(int comNo, const std::uint8_t* report, int len, int boardType, MultiTouchSink& sink);

// The standard module's report, the same way. A report whose byte 63 is not
// 0 opens a frame of that many contacts; the frame ends after its last
// package (frameEnd with the touching contacts of all its packages). A report
// outside a known frame is a frame by itself; a frame cut short by a new
// frame-opening report is dropped (no frameEnd).
int IRStdModuleHID_Decode(int comNo, const std::uint8_t* report, int len, MultiTouchSink& sink);

// The IR multi-touch thread's half swap: a 64-byte report 00 00 ... whose
// bytes 32 and 33 are both non-zero carries its data in the second half,
// which moves to the first (the second half becomes 0). True when moved.
bool IRMULTHID_TakeSecondHalf(std::uint8_t (&report)[MT_REPORT_LEN]);

// Decoder state of one board, for the threads and for tests.
struct MultiTouchDecoderState {
  std::uint8_t roverFlag;  // cRoverFlag: 30h while rover mode is on
  int totalTouchNum;       // nTotalTouchNum of the standard module
  int totalPkgNum;         // nTotalPkgNum
  int curPkgIndex;         // nCurPkgIndex, -1 before the first report
};
MultiTouchDecoderState MultiTouch_GetDecoderState(int comNo);
// Forgets board comNo's state (tests; a board's state otherwise lasts for the
// process, as the boards expect).
void MultiTouch_ResetDecoderState(int comNo);
