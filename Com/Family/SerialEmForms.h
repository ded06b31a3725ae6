#pragma once
// The three forms of EM pen board on serial lines (the EM serial board, the
// early board, the HL board) share one scan: open the line at the form's
// speed, identify the board, close the line and register it. Their receive
// threads run on the receive engine (Com/Family/ReceiveEngine.h) over the
// line: the engine opens and closes it through the hooks here, sleeps on its
// descriptor and owns every timer. What differs between the forms is data:
// each gives one SerialEmForm (its scan's texts and identify hook, the line's
// speed and texts) and one ReceiveFamily table begun with
// SerialEm_ReceiveTable (pauses, pen-left intervals, read window, heartbeat,
// request rows, read and decode hooks).

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Transport/COMDevice.h"

// The records of one board a scan is identifying, zeroed, with its line's path.
struct SerialEmFound {
  tagConnectInfo info;
  tagHotKeyInfo hotkeys;
  tagFreqInfo bands;
  char path[256];
  int baud;
  explicit SerialEmFound(const char* deviceName, int lineBaud);
};

// A receive thread's line and what its hooks keep between pieces: the
// engine's transport for these forms.
struct SerialEmLine {
  COMDevice line;
  std::uint8_t key = 0;  // the early form's byte of its handshake
  int speedFlag = 0;     // the last read's catch-up flag (3: frames were skipped)
};
SerialEmLine& SerialEm_LineOf(ReceiveRun& run);

// The scan's lines, in the order a scan may log them.
struct SerialEmScanLog {
  const char* openFailed;      // path, then errno and its text (the speed with openFailedShowsBaud)
  const char* opened;          // path, speed
  const char* identifyFailed;  // null: the identification logs its own failure
  const char* identified;
  const char* poolRefused;     // null: a board the pool refuses is not logged and gives 0
  const char* threadFailed;
  const char* threadStarted;   // null: none
};

// A form's scan and line. The defaults are what the forms share.
struct SerialEmForm {
  // identify: 0 identified; anything else refuses the line (closed, 1 returned).
  using Identify = int (*)(COMDevice& line, SerialEmFound& found);
  SerialEmForm(const BoardFamily& descriptor, const char* scan, Identify identifyHook)
      : family(&descriptor), scanName(scan), identify(identifyHook) {}

  const BoardFamily* family;  // its setters and receive thread
  // The scan.
  const char* scanName;
  Identify identify;
  SerialEmScanLog log{};
  bool openFailedShowsBaud = false;
  int openedLevel = 3;
  int identifiedLevel = 5;

  // The receive thread's line.
  int baud = 0;  // 0: the speed the scan found the board at
  const char* lineFailedLog = nullptr;  // comNo and path, or the path alone without lineFailedShowsComNo
  bool lineFailedShowsComNo = false;
  int lineFailedLevel = 3;
  const char* lineOpenedLog = "[%d]OpenCom(%s) OK, subType(%04x).";  // comNo, path, subType
};

// The receive table the forms share: thread name, the line's open and close
// (the form's texts), silence 7999 ms and its line, the pen-up 80 ms after
// the last data, the stop's and the end's lines, and no exchange at the end.
// The form's read and decode hooks go in with it; the form adds what differs.
ReceiveFamily SerialEm_ReceiveTable(const SerialEmForm& form, const char* threadName,
                                    int (*read)(ReceiveRun&, ReceivePiece&),
                                    PieceResult (*decode)(ReceiveRun&, ReceivePiece&, int));

// One frame of the EM or HL form (pack: COMDevice::GetOnePack or
// GetHLOnePack): its length, or 0; the catch-up flag kept in the line and
// given to the pipeline.
int SerialEm_ReadPack(ReceiveRun& run, ReceivePiece& piece, int (COMDevice::*pack)(unsigned char*, int&));

// A form's scan of the line at path: 0 registered (or refused by the pool
// where the form says so), 1 refused.
int SerialEm_Scan(const SerialEmForm& form, const char* path, int baud, int wire, int comNo);
// A form's receive thread on the board's registry record (the engine's run
// over a line of its own), and the same in the form VOS_CreateThread takes.
int SerialEm_Run(const ReceiveFamily& table, void* arg);
void* SerialEm_Entry(const ReceiveFamily& table, void* arg);
// Whether the registry has room for one more board (logged under fn if not).
bool SerialEm_Room(const char* fn);
