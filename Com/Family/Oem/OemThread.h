#pragma once
// The OEM multi-touch frame's receive thread: driver mode, then while the
// registry slot's nStatus stays above 1 it serves a calibration save, lifts
// the pens that went quiet, reads one report, decodes it into the touch
// pipeline and answers heartbeats; it ends on a stop request, on six seconds
// without a report (unless a save is pending) or when the device goes, then
// returns the board to mode 0 and unregisters it. It runs on the receive
// engine (Com/Family/ReceiveEngine.h), which sleeps between reports until a
// report, a request or its nearest timer.

// The thread body in the form VOS_CreateThread takes (detached); arg is the
// board's tagConnectInfo in the registry.
void* OEMIRM_ThreadFn(void* arg);
