#pragma once
// The multi-touch frames on HID as a board family: IR multi-touch (board
// types 8, 13), CCD (9, 14) and capacitive (15). One descriptor; the board
// type's receive-thread kind picks the thread's row (MultiTouchThread.h).

#include "Com/Family/BoardFamily.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"

extern const BoardFamily g_MultiTouchHidFamily;

// The descriptors' decoders hand everything on as points, the pipeline's way
// (contacts in slot order); frames and remote commands are the TUIO
// hand-off's business and go nowhere here.
class MultiTouchPointsOnly final : public MultiTouchSink {
 public:
  explicit MultiTouchPointsOnly(DecodeSink& sink) : sink_(sink) {}
  void point(const DecodedPoint& p) override { sink_.point(p); }
  void penTray(int comNo, int penSelected, int parm1) override { sink_.penTray(comNo, penSelected, parm1); }
  void contact(const DecodedPoint& p) override { sink_.point(p); }
  void frameEnd(int, const DecodedPoint*, int) override {}
  void remoteControl(int, const std::uint8_t*) override {}

 private:
  DecodeSink& sink_;
};
