#pragma once
// The receive thread of an IR whiteboard on HID (board type 0), its heartbeat
// and pen-mode reports, and the X/Y tube-count read of the IR handshake.
//
// One thread per board, started by the HID board connection with the board's
// record in the registry (g_cPool.m_stConnectInfo[seq]). The thread owns a
// HIDDevice for the board, puts the board into driver mode and then loops
// while the record's nStatus stays above 1: between reads it carries out the
// requested device operations, keeps the heartbeat alive in whichever
// direction the board uses, decodes the reports and lifts pens that have gone
// quiet. It ends on a stop request, a failed active heartbeat or 6 s of
// silence (unless a calibration save is pending), and then puts the board in
// no-driver mode, closes the device and unregisters the board. It runs on the
// receive engine (Com/Family/ReceiveEngine.h).

#include <atomic>

#include "Base/DeviceRecords.h"

class HIDDevice;

// X and Y tube counts of the last IR board identified (process-wide); the
// hotkey geometry of the HID board connection reads them.
extern std::atomic<int> g_nIRHIDReadXCount;
extern std::atomic<int> g_nIRHIDReadYCount;

// Thread body; arg is the board's tagConnectInfo in the registry. 1 when it
// ends before its loop (null argument, no registry slot, open failure), else 0.
int IRHID_ThreadFn(void* arg);
// The same body in the form VOS_CreateThread takes.
void* IRHID_ThreadEntry(void* arg);

// 02 03 00 as a len-byte report: 0 sent, 1 otherwise (also null dev or name,
// len <= 0).
int IRHID_SendActiveHB(HIDDevice* dev, char* name, int len);
// 02 03 value as a len-byte report: 0 sent, 1 otherwise (also null dev,
// len <= 0).
int IRHID_SendReplyHB(HIDDevice* dev, int value, int len);
// 03 0D mode (0 single pen, 1 dual pen); 0 when sent and something came back,
// 1 otherwise. The answer's content is not examined.
int IRHID_SwitchPenStatus(HIDDevice* dev, int mode, int len);
// Reads the X/Y tube counts (03 07) into g_nIRHIDReadXCount/YCount: 0, or 1
// on a failed send, no answer or a wrong answer (counts untouched).
int HID_GetIRXYCount(HIDDevice* dev, tagConnectInfo* info);
