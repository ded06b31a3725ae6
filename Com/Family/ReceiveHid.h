#pragma once
// What the HID families' receive hooks share beyond the engine
// (Com/Family/ReceiveEngine.h): the switch into driver mode, the reads of
// their pieces, and what a touch board's decoded report does.

#include "Com/Family/ReceiveEngine.h"

// The table every HID family starts from: its thread's name, its request
// rows and its start, read and decode; the rest the engine's defaults until
// the family sets what differs.
template <int N>
ReceiveFamily ReceiveHid_Table(const char* name, const ReceiveRequest (&requests)[N], bool (*start)(ReceiveRun&),
                               int (*read)(ReceiveRun&, ReceivePiece&),
                               PieceResult (*decode)(ReceiveRun&, ReceivePiece&, int)) {
  ReceiveFamily f;
  f.name = name;
  f.serve(requests);
  f.start = start;
  f.read = read;
  f.decode = decode;
  return f;
}

// The work mode on the run's mode name: true when the board echoed it. A
// request that went out marks the run switched (run.switchedMode).
bool ReceiveHid_SwitchMode(ReceiveRun& run, int mode);
// The report length, then the work mode; a refusal refuses the start with
// failedLog (comNo, mode), and a change that the board's stop ended
// (Platform/Pause.h) fails the start without a refusal: the engine ends it
// as stopped.
bool ReceiveHid_StartMode(ReceiveRun& run, int reportLength, int mode, const char* failedLog);
// The same for an EM pen interface, whose decoder state then starts afresh.
bool ReceiveHid_StartEmPen(ReceiveRun& run, int reportLength, int mode, const char* failedLog);

// One EM pen pack; the mouse rate the board sends with it is kept for the
// log lines.
int ReceiveHid_ReadPack(ReceiveRun& run, ReceivePiece& frame);

// One whole 64-byte report of the combined EM and IR boards.
int ReceiveHid_ReadCombined(ReceiveRun& run, ReceivePiece& report);

// The line of a piece read: format takes comNo, the length n, the two bytes
// from piece[at] on and the mouse rate.
void ReceiveHid_LogPiece(const ReceiveRun& run, const char* format, int n, const ReceivePiece& piece, int at);

// An EM pen frame through the board's EM pen decoder (its slot's bands), the
// result logged and returned.
int ReceiveHid_PressEmPen(ReceiveRun& run, ReceivePiece& frame, int n);

// A touch board's report: read whole, logged, decoded, its heartbeat
// answered; a touch is a pen-down, anything else arms the lift. What differs
// between the families that read so is their table's detail, a HidTouchForm.
struct HidTouchForm {
  int reportLength;
  int (*decoder)(ReceiveRun& run, ReceivePiece& report);
  const char* resultLog;  // comNo, the decoder's result
  int shownLength;        // bytes the report's line shows (0: as many as were read)
  int heartbeat;          // the decoder's results for a heartbeat and a touch
  int touch;
  int (*reply)(HIDDevice* dev);  // the heartbeat's answer: 0 sent
};
// The table of such a family: its own requests and start, its form.
PieceResult ReceiveHid_DecodeTouch(ReceiveRun& run, ReceivePiece& report, int n);
int ReceiveHid_ReadTouch(ReceiveRun& run, ReceivePiece& report);
template <int N>
ReceiveFamily ReceiveHid_TouchTable(const char* name, const ReceiveRequest (&requests)[N], bool (*start)(ReceiveRun&),
                                    const HidTouchForm& form) {
  ReceiveFamily f = ReceiveHid_Table(name, requests, start, ReceiveHid_ReadTouch, ReceiveHid_DecodeTouch);
  f.detail = &form;
  return f;
}
