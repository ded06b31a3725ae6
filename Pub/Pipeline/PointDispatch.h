#pragma once
// The entry of the touch pipeline: every receive thread hands each decoded
// point to Pub_ProcessCursorData, which routes it by the board's state word
// (comStatus) and board type to the calibration page, the raw-data view of
// the linear test, the test page, or the desktop output (composite-board
// arbitration, jump filter, smoothing, pen ids, calibration mapping with
// hotkeys, and the IR gesture or EM pen step). Also the operations that put
// boards into and out of the calibrating, testing and linear-test states.
//
// Board types: IR 0, 2, 3, 6, 8, 9, 13, 14, 15; EM 1, 4, 5, 10; composite 7
// and 11 (parm2 1 the pen, 0 the frame); 12 and above 15 have no desktop
// output. Pen types: 1 contact, 3 up, 4 and 5 EM side buttons, 6 eraser,
// 8 rover, 10 pen tray, 11 and 13 brush, 15 PS two fingers.
//
// The pipeline state is in Pub/PipelineState.h.

#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointFilters.h"

// Board states (tagConnectInfo::comStatus).
constexpr int BOARD_STATUS_NORMAL = 0;
constexpr int BOARD_STATUS_CALIBRATING = 1;
constexpr int BOARD_STATUS_TESTING = 2;
constexpr int BOARD_STATUS_LINEAR_TEST = 3;

// One point (raw board coordinates 0..65535). Takes the pipeline mutex by
// try-lock: a point that arrives while another is processed, from any board,
// is dropped. Runs on the calling thread and never waits.
void Pub_ProcessCursorData(int comNo, int penID, int penType, int X, int Y, int parm1, int parm2, int parm3,
                           int parm4);

// Mode operations (GUI thread). The argument of the test-mode pair is not used.
void Pub_StartTestMode(int);
void Pub_EndTestMode(int);
// 0, or 1 for an unregistered board (dual mode 3: every board, always 0).
int Pub_StartCalibrate(int comNo);
void Pub_EndCalibrate(int comNo);
int Pub_StartLinearTest(int comNo);
void Pub_EndLinearTest(int comNo);
// Switches of the IR scan-data algorithm.
void Pub_StartIRGuiMode(int mode);
void Pub_EndIRGuiMode();
void Pub_SetGainMode(int mode);
