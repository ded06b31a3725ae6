#pragma once
// The desktop step of IR boards and the release of pens.
//
// ProcessIRData turns a mapped point of an IR board into pointer moves,
// left-button presses, a right click when the finger is held still, and
// multi-finger ("rover") gestures that scroll the wheel or, on release, press
// a key; points of pens other than the working pen go to the client
// application as pen frames.
//
// Pub_PenLeftBoard releases one pen, or every pen of a board, for every board
// type: it ends the stroke (button up, or a pen-up frame for the client
// application), decides whether the stroke was a click and synthesises a
// double click, ends a rover gesture, runs a pending hotkey, frees the pen's
// multi-touch id and tells the GUI during calibration and test.

#include "Pub/Pipeline/PipelineState.h"

// One mapped point (absX, absY 0..65535 over the board's screen rectangle).
// Called by the dispatcher under the pipeline mutex.
void ProcessIRData(PointContext& ctx);
// The same for a board number (the slot is looked up here).
void ProcessIRData(int comNo, int penID, int penType, int absX, int absY, int parm1, int parm2, int parm3,
                   int parm4);

// Release positions (who calls): the fourth argument of Pub_PenLeftBoard.
enum PenLeftPosition : int {
  PENLEFT_RECEIVE_THREAD = 0,  // a receive thread: no data for a while, or its end
  PENLEFT_ALL_PENS = 1,        // each pen of a release of all pens
  PENLEFT_END_CALIBRATE = 2,
  PENLEFT_END_TEST = 3,
  PENLEFT_DISCONNECTED = 4,
  PENLEFT_IR_UP = 5,
  PENLEFT_ROVER_TO_APP = 6,
  PENLEFT_EM_OTHER_UP = 7,
  PENLEFT_EM_UP = 8,
  PENLEFT_EM_TAKES_OVER = 9,
  PENLEFT_TEST_UP = 10,
  PENLEFT_SILENT = 11,
  PENLEFT_IR_CHOSEN_BY_UP = 19,
  PENLEFT_BRUSH = 20,
};

// penID 0 releases every pen of the board, any other value that one pen.
// leftType is only logged. Nothing happens for an unregistered board. A call
// from outside the pipeline (any thread that does not hold the pipeline
// mutex) first takes the mutex: position 0 polls for it every millisecond,
// the others wait for it.
void Pub_PenLeftBoard(int comNo, int penID, int leftType, int position);
// The same for the board of a point in the pipeline (its slot resolved).
void Pub_PenLeftBoard(const PointContext& ctx, int penID, int leftType, int position);
