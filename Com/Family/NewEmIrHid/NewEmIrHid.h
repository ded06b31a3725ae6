#pragma once
// The newer combined EM and IR board: two HID interfaces of one USB device,
// the IR touch frame (registered as type 11 when it is the interface the scan
// found) and the EM pen digitiser (type 12). The main thread opens the found
// interface, probes the other, and starts one sub-thread per interface that
// answered; it keeps the board while at least one side lives, lifts the pens
// 80 ms after the last pen-down of either side, and ends when both sides are
// gone or a stop is requested (then waiting for the sides, at most 120 s).
//
// One such board is served at a time: its state is process-wide.

#include <string>

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_NewEmIrHidFamily;

// The device names of the two interfaces (key 0 the IR side, key 1 the EM
// side); a missing key reads as "". The HID scan fills them before the main
// thread starts.
void NEWEMIR_SetDevName(int key, const std::string& name);
std::string NEWEMIR_GetDevName(int key);
void NEWEMIR_ClearDevNames();

void* NEWEMIRHID_ThreadEntry(void* arg);
// The sub-threads; their argument is a heap-held shared copy of the board's
// record (NewEmIrShared), which each releases when it ends.
int NEWEMIR_IRThreadFn(void* arg);
int NEWEMIR_EMThreadFn(void* arg);
