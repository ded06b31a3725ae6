#pragma once
// The receive threads of the multi-touch frames on HID: IR multi-touch (board
// types 8, 13), CCD (9, 14) and capacitive (15), chosen by the board type's
// receive-thread kind (Base/BoardTraits.h).
//
// Each runs on the receive engine (Com/Family/ReceiveEngine.h): the engine
// keeps the life and the timers, the family's table gives the requests it serves
// (calibration save, auto-calibration and sleep parameters, side gains,
// capacitive sensitivity), how a report is read (a whole report, or 32-byte
// pieces of 32- or 64-byte reports) and decoded into the hand-off step (TUIO
// or the pipeline), and how heartbeats are answered.

#include "Base/BoardTraits.h"

// The thread bodies; arg is the board's tagConnectInfo in the registry. 1 when
// the thread ends before its loop (null argument, no registry slot, failed
// open), else 0. Each runs its own row.
int IRMULTHID_ThreadFn(void* arg);
int LXCCDHID_ThreadFn(void* arg);
int CAPHID_ThreadFn(void* arg);
// The thread of the board's type, in the form VOS_CreateThread takes
// (detached, as every receive thread).
void* MultiTouch_ThreadEntry(void* arg);
