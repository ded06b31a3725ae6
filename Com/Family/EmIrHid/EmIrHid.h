#pragma once
// The combined EM pen and IR touch board behind one HID interface (type 7).
// Both kinds of report arrive in one stream of 64-byte input reports: those
// starting 80h are EM pen frames for the shared EM pen decoder, all others go
// to the IR multi-touch decoder. The thread answers heartbeats of either kind
// in the EM form, switches the board to its double-pen mode on request
// (retried every pass until the board accepts), saves calibrations, lifts the
// pens 80 ms after the last pen-down and ends after 6 s without a report.

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_EmIrHidFamily;

void* EMIRHID_ThreadEntry(void* arg);
