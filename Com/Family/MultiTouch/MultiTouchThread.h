#pragma once
// The receive threads of the multi-touch frames on HID: IR multi-touch (board
// types 8, 13), CCD (9, 14) and capacitive (15). They are one loop; what
// differs between them is a row of MultiTouch_ThreadRow, chosen by the board
// type's receive-thread kind (Base/BoardTraits.h).
//
// The loop: open the board, driver mode, then while the registry slot's
// nStatus stays above 1: serve the requests of the row (calibration save,
// auto-calibration and sleep parameters, side gains, capacitive sensitivity),
// lift the pens that have gone quiet, read one report (or 32-byte piece),
// decode it into the hand-off step (TUIO or the pipeline), answer heartbeats.
// It ends on a stop request or on silence, then returns the board to its
// no-driver mode, closes the device and unregisters the board.

#include "Base/BoardTraits.h"

// What the three threads do differently.
struct MultiTouchThreadRow {
  const char* name;             // the thread's name in its log lines
  int beginSleepMs;             // pause after "Begin"
  bool longReportMarker;        // the slot's device name becomes the long-report marker
  int driverModeAfterDate;      // 0: driver mode always, failure ends the thread;
                                // else only for a firmware date above it, failure ignored
  bool sideGainsAndFlashParms;  // auto-calibration, sleep parameters, side gains
  bool capSensitivity;          // the capacitive LMD write
  int penLeftMs;                // both pen-left timers
  bool pieces;                  // 32-byte pieces (GetIRData) instead of whole 64-byte reads
  const char* dataLog;          // the hex line of each read
  int dataLogLen;               // bytes shown in it
  bool boardTypeFromSlot;       // decoder board type: the slot's, else 8
  int heartbeatLen;             // length of the heartbeat answer
  int heartbeatAfterDate;       // 0: always answered; else only for a later firmware date
  bool liftAtOnce;              // result 3 lifts every pen at once (flag 1)
  bool otherResultsDone;        // results other than 1 and 3 leave the pen-left flag at 1
  bool silenceWaitsForSave;     // no silence end while a calibration save is pending
  const char* penLeftLog;       // the first pen-left timer's line
  bool penLeftLogShowsNow;      // ... with the current tick before the pen-down tick
};

// The row of a receive-thread kind; null for kinds these threads do not serve.
const MultiTouchThreadRow* MultiTouch_ThreadRow(ReceiveThreadKind kind);

// The thread bodies; arg is the board's tagConnectInfo in the registry. 1 when
// the thread ends before its loop (null argument, no registry slot, failed
// open), else 0. Each runs its own row.
int IRMULTHID_ThreadFn(void* arg);
int LXCCDHID_ThreadFn(void* arg);
int CAPHID_ThreadFn(void* arg);
// The thread of the board's type, in the form VOS_CreateThread takes
// (detached, as every receive thread).
void* MultiTouch_ThreadEntry(void* arg);
