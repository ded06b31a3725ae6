#pragma once
// The three forms of EM pen board on serial lines (the EM serial board, the
// early board, the HL board) share one life: a scan that opens the line at the
// form's speed, identifies the board, closes the line and registers it; a
// receive thread that opens the line again, reads the form's pieces, answers or
// sends heartbeats, lifts a quiet pen and ends on silence or a stop. What
// differs between the forms is data: each gives one SerialEmForm (speeds,
// timers, log texts, its descriptor's setters and thread) and a few hooks
// (identify, read, decode, heartbeat, request). Hooks never touch a timer; the
// skeleton owns every one, and waits on the line itself (no sleep in fixed
// slices): until bytes come, a request or stop is announced
// (tessaly::platform::wakePauses), or the nearest timer is due.

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Transport/COMDevice.h"

struct SerialEmForm;

// The records of one board a scan is identifying, zeroed, with its line's path.
struct SerialEmFound {
  tagConnectInfo info;
  tagHotKeyInfo hotkeys;
  tagFreqInfo bands;
  char path[256];
  int baud;
  explicit SerialEmFound(const char* deviceName, int lineBaud);
};

// A receive thread's running state, handed to the form's hooks.
struct SerialEmRun {
  const SerialEmForm& form;
  tagConnectInfo& info;  // the thread's argument: the registry's record
  int comNo;
  int subType;
  int boardType;
  int seq;
  COMDevice line;
  std::uint8_t key = 0;  // the early form's byte of its handshake
  int speedFlag = 0;     // the last read's catch-up flag (3: frames were skipped)
  SerialEmRun(const SerialEmForm& f, tagConnectInfo& i, int seqNo);
};

// The largest piece any form reads (the EM frame).
using SerialEmPiece = std::uint8_t[COMDevice::kLargestFrame + 1];

// A form's table. The defaults are what the forms share; a form sets its
// names, hooks and what differs.
struct SerialEmForm {
  const BoardFamily* family = nullptr;  // its setters and receive thread
  // The scan.
  const char* scanName = nullptr;
  const char* openFailedLog = nullptr;  // path, then errno and its text (the speed with openFailedShowsBaud)
  bool openFailedShowsBaud = false;
  const char* openedLog = nullptr;  // path, speed
  int openedLevel = 3;
  const char* identifyFailedLog = nullptr;  // null: the identification logs its own failure
  const char* identifiedLog = nullptr;
  int identifiedLevel = 5;
  // 0 identified; anything else refuses the line (closed, 1 returned).
  int (*identify)(COMDevice& line, SerialEmFound& found) = nullptr;
  const char* poolRefusedLog = nullptr;  // null: a board the pool refuses is not logged and gives 0
  const char* threadFailedLog = nullptr;
  const char* threadStartedLog = nullptr;  // null: none

  // The receive thread.
  const char* threadName = nullptr;
  int baud = 0;            // 0: the speed the scan found the board at
  int beginSleepMs = 250;  // pause after "Begin" (0: none)
  int endSleepMs = 250;    // pause before the line is closed
  int silenceMs = 7999;    // no data for longer than this ends the thread
  // A pen armed and no data for this long: lifted (penUpLog). Behind the
  // wireless dongle (WIRE_WCOM) penUpMsWireless, when set.
  int penUpMs = 80;
  int penUpMsWireless = 0;
  bool penUpRenewsData = false;  // the lift counts as data: silence runs from it
  // A pen armed and no pen report for this long: lifted at the top of a pass
  // (penTimerLog; 0: no such timer).
  int penTimerMs = 0;
  // A read waits this long for a whole piece before it counts as empty
  // (0: a read takes what the line holds).
  int readWindowMs = 0;
  int heartbeatMs = 0;  // the host's heartbeat (0: none)
  int openFailedResult = 0;
  const char* lineFailedLog = nullptr;  // comNo and path, or the path alone without lineFailedShowsComNo
  bool lineFailedShowsComNo = false;
  int lineFailedLevel = 3;
  const char* lineOpenedLog = "[%d]OpenCom(%s) OK, subType(%04x).";  // comNo, path, subType
  const char* statusLog = "[%d] Status changed, thread exit( %04x )";  // comNo, subType
  const char* penUpLog = "Pub_PenLeftBoard, preTime:%d";  // the last data's tick, then the current tick
  const char* penTimerLog = nullptr;  // the last pen report's tick

  void (*start)(SerialEmRun& run) = nullptr;  // null: nothing
  // What a pass asks of the board before it reads (null: nothing).
  void (*request)(SerialEmRun& run) = nullptr;
  // One piece from what the line holds: its length, or 0 when none is whole.
  int (*read)(SerialEmRun& run, SerialEmPiece& piece) = nullptr;
  // A piece read: decoded, heartbeats answered. Pen Down renews the pen
  // timer and arms the lift, Armed arms it, Keep leaves it.
  PieceResult (*decode)(SerialEmRun& run, SerialEmPiece& piece, int length) = nullptr;
  int (*sendHeartbeat)(SerialEmRun& run) = nullptr;  // 0 sent
};

// A form's scan of the line at path: 0 registered (or refused by the pool
// where the form says so), 1 refused.
int SerialEm_Scan(const SerialEmForm& form, const char* path, int baud, int wire, int comNo);
// The form's receive thread on the board's registry record: 0, or the form's
// openFailedResult.
int SerialEm_Run(const SerialEmForm& form, void* arg);
// The same in the form VOS_CreateThread takes (detached, released at the end).
void* SerialEm_Entry(const SerialEmForm& form, void* arg);
// Whether the registry has room for one more board (logged under fn if not).
bool SerialEm_Room(const char* fn);
