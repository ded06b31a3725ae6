#pragma once
// What a pure decoder hands out. Decoders turn bytes into these records and
// never reach the pipeline, the desktop or the GUI themselves: the receive
// thread gives them a sink that does (Com/Family/<Name>/), and tests and the
// fuzz target give them one that records.

struct DecodedPoint {
  int comNo;
  int penID;
  int penType;  // a PenType of Base/BoardTraits.h
  int x;        // board coordinates 0..65535
  int y;
  int parm1, parm2, parm3, parm4;
};

class DecodeSink {
 public:
  virtual ~DecodeSink() = default;
  // One point for the touch pipeline.
  virtual void point(const DecodedPoint& p) = 0;
  // A pen-tray selection: the pen chosen (1..4) and the tray parameter.
  virtual void penTray(int comNo, int penSelected, int parm1) = 0;
  // A hardware button of the board (EM frames of kind 15h); sinks of boards
  // without buttons take none.
  virtual void button(int /*comNo*/, int /*buttonNo*/) {}
};
