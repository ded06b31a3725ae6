#pragma once
// Logical tube positions of an IR frame: the numbering of the sender and
// receiver tubes around the four sides (by start corner and direction), their
// logical positions 0..32767 and their hand-over, with the frame's tube
// summary, to a device's IR state (element seq of g_cBaseInfo).
//
// Start corner: 0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left.
// Direction: 0 counter-clockwise on the screen (along the bottom from left to
// right, up the right side, along the top from right to left, down the left
// side), 1 clockwise. The device sequence number must lie within 0..7.

#include "Base/Geometry.h"
#include "Pub/IrScan/IrDeviceState.h"

struct tagPCBDesign;

// Number of the first tube of the bottom, right, top and left side, with a
// tubes on each of the bottom and top sides and b on each of the right and
// left; 0 for a start corner or direction outside the table.
int GetBIRTubeBaseNum(int corner, int direction, int a, int b);
int GetRIRTubeBaseNum(int corner, int direction, int a, int b);
int GetTIRTubeBaseNum(int corner, int direction, int a, int b);
int GetLIRTubeBaseNum(int corner, int direction, int a, int b);

// Sender n of a side, from the side's first sender and the pitch.
void GetBLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out);
void GetRLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out);
void GetTLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out);
void GetLLogicXYByFirstPos(int direction, tagLEDInfo info, int n, tagPoint& out);

// Every sender's position into the device: 0. Sender numbers beyond the
// model's 1000 positions are not stored.
int HID_CalcIRTubSnderLogicPosNew(int seq, int corner, int direction, tagLEDInfo info);
// The receivers, by corner and direction, in fixed number order, or of a
// frame with receivers on the bottom and top only. records, x and y are
// indexed by receiver number and hold (2 tbrcvnum + 2 rlrcvnum) entries
// (2 tbrcvnum for the two-sided form). A record whose receiver the board
// never sent (present 0) is skipped; present may be null (all present).
int HID_CalcIRTubRcverLogicPos(int seq, int corner, int direction, tagLEDInfo info, tagRcvLEDInfo* records,
                               const float* x, const float* y, const bool* present = nullptr);
int HID_CalcIRTubRcverLogicPosNew(int seq, tagLEDInfo info, tagRcvLEDInfo* records, const float* x, const float* y,
                                  const bool* present = nullptr);
int HID_CalcIR2TubRcverLogicPos(int seq, tagLEDInfo info, tagRcvLEDInfo* records, const float* x, const float* y,
                                const bool* present = nullptr);

// Tube work mode of a design from (pcbFlag, algMethod): (0, 0) 0, (1, 0) 1,
// (0, 1) 2; -1 for any other pair or a null record.
int HID_GetIRTubeWorkMode(const tagPCBDesign* design);
// Fills device seq's IR state straight from a design, in the design's own
// numbering (no start corner or direction): 0; -1 for a null record, a seq
// outside 0..7 or more senders than the device holds (1000).
int HID_GetIRTubConfigInfoFromPcbdesign(tagPCBDesign* design, int seq);
