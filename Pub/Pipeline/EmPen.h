#pragma once
// The desktop step of electromagnetic (EM) pen boards. An EM pen is sensed
// before it touches: the board reports it in range (an up report), touching,
// with a side button pressed, turned over as an eraser, or as a brush pen.
// The working pen's reports become pointer moves (hovering moves the
// pointer), a held left button while the tip touches, a release after two up
// reports, a right click after the side button was held, and the eraser,
// rover and brush modes of the client application; other pens' reports go to
// the client application as pen frames.

// One mapped point (absX, absY 0..65535 over the board's screen rectangle).
// Called by the dispatcher under the pipeline mutex. Pen ids without an
// up-count entry (10 and above) are refused and logged.
#include "Pub/Pipeline/PipelineState.h"

void ProcessEMData(const PointContext& ctx);
// The same for a board number (the slot is looked up here).
void ProcessEMData(int comNo, int penID, int penType, int absX, int absY, int parm1, int parm2, int parm3,
                   int parm4);

// A position correction along the screen's diagonal (rates g_dRateX and
// g_dRateY, which nothing sets: at 0 the point stays as it is). Nothing calls
// it.
void PreProcessEMData(int seq, int& x, int& y);
extern double g_dRateX;
extern double g_dRateY;
