#pragma once
// Operations the point pipeline applies to single points: the jump filter,
// smoothing of contact points, the two-finger test of pressure-sensing (PS)
// boards, the multi-finger ("rover") detection of IR boards and the
// multi-touch pen ids that name a pen across boards. Two statistics for the
// test page measure a pen's report rate and drift.
//
// The pipeline operations run under the pipeline mutex (Pub/PipelineState.h);
// the statistics run on the GUI thread and touch only their own tables.

#include "Base/Geometry.h"
#include "Pub/PubSignals.h"

// 1 when the contact point (x, y) of pen penID lies further from the pen's
// previous contact point than a pen can move between two reports (compared
// in calibrated units: 2500 on board type 2, 6000 on others), else 0.
int IsDataJump(int seq, int penID, int penType, int x, int y);
// Replaces pt by its average with the multi-touch id's recent smoothed points
// (those within the board type's radius); returns the ring index it was
// stored at, or -1 for an id outside the table (pt unchanged).
int Pub_SmoothPoints(int boardType, int mtID, tagPoint& pt);
// Two fingers on a calibrated PS board (type 2): may set penType to 8 (two
// fingers on the desktop) or 15 (shown on the test page). 0 while a low
// pressure point is counted, 3 when two fingers were decided, the state + 1
// while they stay decided, 1 otherwise.
int PS_IsDualFinger(int seq, int& penType, int value, int x, int y);
// Number of the slot's pens that are on the board.
int Pub_GetPenNum(int seq);
// Multi-finger detection with the mapped point of a contact: 0 no gesture,
// 1 fingers close together (a rover gesture), 2 the point is held back while
// the decision is pending.
int Pub_IsVeryClose(int seq, int penID, int x, int y);
// The pen's multi-touch id 1..29 (given now when it had none), or -1 when
// none is free or the arguments name no pen.
int GiveMTPenID(int seq, int boardType, int penID);
// The pen id that holds multi-touch id mtID (first in slot order), 0 none.
int GetPenID(int mtID);
// Frees the pen's multi-touch id.
void ReleaseMTPenID(int seq, int penID);
// Report rate of multi-touch ids 0..11: with end 0 counts a contact point (or
// clears on an up report) and returns -1; with end 1 returns the points per
// second since the first contact and starts over (-1 without a duration).
int Pub_CalcPenDownSpeed(int mtID, int penType, int end);
// Drift of a pen on the test page: contact points add their pixel offset from
// the sequence's first point; an up report stores the mean offset in
// out[MTPenID] (out has 12 entries). 0, or -1 for bad arguments.
int Pub_CalcPointTrackingSpeed(const tagTestPointInfo* info, tagPoint* out);
