#pragma once
// The life of a board's receive thread, written once for every family:
// check the argument, find the registry slot, pause, open the device, let the
// family set its report lengths and driver mode, take the running status, then
// loop while the slot's nStatus stays above 1 (serve the requests the family
// takes, keep the host's heartbeat, lift quiet pens, read a piece, decode it,
// wait for the nearest timer) and end: the family's last words to the board
// (no-driver mode), close, status 0, Pub_BoardDisconnected.
//
// A family gives one ReceiveFamily table beside its pure decoder: its thread
// name and log texts, its pauses and timers (taken as they are, never
// averaged), its request rows, and four small hooks (start, read, decode,
// finish). The engine owns every timer; a hook reports what a piece did
// through PieceResult and never touches a timer itself.
//
// Process-wide requests are taken by the first thread of any family that sees
// them, under the one guard of their kind (DeviceRequestTake,
// Com/Hid/DeviceRequests.h).
//
// Descriptor transports (a serial line, a TCP socket, a USB bulk pipe) run
// the same life: the family's open hook opens its own transport object (the
// one ReceiveEngine_Run was given, run.transport) and names the descriptor
// the loop sleeps on (run.descriptor); its close hook closes it. With nothing
// to read, the loop sleeps in poll() on that descriptor and on the pause bell
// (a stop, or a request for the thread: tessaly::platform::wakePauses), with
// the nearest timer as the time-out (tessaly::platform::DescriptorWait, the
// service's one descriptor wait). A transport without a descriptor (USB bulk)
// gives a wait hook instead: a read bounded by the same deadline. No family
// sleeps in fixed slices.

#include <atomic>
#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"

struct ReceiveFamily;
struct ReceiveRun;

namespace tessaly {
// Tests see every pass of a receive loop begin, before it looks at anything
// (looping true), and the loop end (false); nullptr: none. Two passes begun
// after a clock move mean one whole pass saw it.
using ReceivePassObserver = void (*)(const ReceiveRun& run, bool looping);
void setReceivePassObserverForTesting(ReceivePassObserver observer);
}  // namespace tessaly

// The buffer of one read, cleared before each.
using ReceivePiece = std::uint8_t[64];

// One thread's running state, handed to the family's hooks.
struct ReceiveRun {
  const ReceiveFamily& family;
  tagConnectInfo& info;  // the thread's argument: the registry's record
  tagConnectInfo& slot;  // the registry slot of info.comNo
  int comNo;
  int subType;
  int seq;
  int boardType;
  int firmwareDate;        // the slot's BCD date word at start
  HIDDevice device;        // a fresh object for the thread's HID board
  char name[256];          // the device name the thread opened
  char modeName[256];      // the name the work-mode exchanges take
  // A work-mode request of the start went out (its echo may not have come),
  // or the scan's handshake switched the board (the table's
  // boardArrivesSwitched): a start that the board's stop ends switches the
  // board back.
  bool switchedMode = false;
  bool boardBeats = false;    // the board sends its own heartbeat: the host's is held back
  // A descriptor transport: the family's own object (ReceiveEngine_Run's
  // transport argument), and the descriptor its open hook names for the
  // loop's sleep (-1: the HID ring's wait). A hook that finds the transport
  // gone sets it to -1: the loop then sleeps until its timers.
  void* transport = nullptr;
  int descriptor = -1;
  // Set by a hook (read or decode) that ends the thread here, its own lines
  // logged and its pens lifted; the loop ends after that hook.
  bool ended = false;
  bool stopped = false;       // the loop ended on its status word (not silence or a lost device)
  // A start that refuses names its line (comNo, mode): logged once the board
  // is closed and out of the registry.
  const char* refusedLog = nullptr;
  int refusedMode = 0;
  bool refuse(const char* log, int mode) {
    refusedLog = log;
    refusedMode = mode;
    return false;
  }

  ReceiveRun(const ReceiveFamily& f, tagConnectInfo& i, tagConnectInfo& s, int seqNo);
  ReceiveRun(const ReceiveRun&) = delete;
  ReceiveRun& operator=(const ReceiveRun&) = delete;
};

// What a decoded piece does to the pen-left timers.
enum class PenEffect {
  Keep,     // nothing changes
  Down,     // a pen touches: the lift is armed, the pen-down tick renewed
  Armed,    // the lift is armed, the pen-down tick kept
  Settled,  // nothing left to lift
  Lifted,   // every pen was lifted at once (the family did it): nothing left to lift
};

struct PieceResult {
  PenEffect pen = PenEffect::Keep;
  bool data = true;  // renews the silence tick
  // The active heartbeat was answered: the host's heartbeat tick renewed.
  bool heartbeatAnswered = false;
};

// A request row: the kind's guard and pending word are the engine's (null
// guard: a request of the board's own slot), the exchange the family's.
struct ReceiveRequest {
  DeviceRequestKind kind;
  // kRequestNone when nothing was pending (or nothing that costs reading
  // time), else kRequestServed, kRequestRetry or kRequestServedEnd.
  int (*serve)(ReceiveRun& run);
};
constexpr int kRequestNone = 0;
constexpr int kRequestServed = 1;     // carried out: the ticks are renewed
constexpr int kRequestRetry = 2;      // not taken yet: no read this pass, tried again on the next
constexpr int kRequestServedEnd = 4;  // carried out, and the thread ends

// The no-driver mode (2) on the work-mode name, a failure logged: what most
// families' end sends.
void ReceiveFinish_NoDriverMode(ReceiveRun& run);

// A board whose interfaces other threads read (its sides, each a run of its
// own) keeps its pen-left timer in shared words: a side notes each pen-down
// with ReceiveEngine_NotePenDown, the board's run lifts the pens.
struct ReceiveSharedPen {
  std::atomic<int>* downTick;    // the last pen-down noted
  std::atomic<int>* lifted;      // 0 while a pen-down waits for its lift
  std::atomic<int>* activeTick;  // shown first in the pen-left line
};
// Notes a pen-down now; true when the board's timer was not armed, so that
// its thread must be woken to arm it.
bool ReceiveEngine_NotePenDown(const ReceiveSharedPen& pen);

// A family's table. The defaults are what most HID families share; a family
// sets its name, hooks and what differs.
struct ReceiveFamily {
  const char* name = nullptr;  // the thread's name in its log lines
  const char* beginLog = "Begin";
  int beginSleepMs = 250;      // pause after beginLog
  // Pause before the end's exchange: a wait, not spacing the board is owed,
  // so the quit ends it at once (a family's own spacing between its last
  // words: tessaly::platform::lastWordsSpacing).
  int endSleepMs = 250;
  int penLeftMs = 80;          // both pen-left timers
  int silenceMs = 5999;        // no data for longer than this ends the thread (0: never)
  int silenceLogLevel = 6;
  bool silenceWaitsForSave = true;  // a pending calibration save holds that end off
  // The host's heartbeat while the board sends none (0: none): sent when more
  // than this has passed; a failed send ends the thread.
  int activeHeartbeatMs = 0;
  const ReceiveRequest* requests = nullptr;  // served in this order on every pass
  int requestCount = 0;
  // How many rows come before the host's heartbeat (-1: all of them).
  int rowsBeforeHeartbeat = -1;
  // Log texts that differ between families.
  const char* openFailedLog = "[%d]Open hid(%s) failed.";  // comNo, name
  bool openFailedLogShowsNameOnly = false;                   // ... name alone
  int openFailedLogLevel = 3;
  // comNo and subType ("%04x"), or comNo and name with openedLogShowsName;
  // null: nothing logged
  const char* openedLog = "[%d]Open hid (type:%04x)OK.";
  bool openedLogShowsName = false;
  // comNo, subType; null: a stop ends the loop without a line.
  const char* statusLog = "[%d] Status changed, thread exit( %04x )";
  // Null: the silence ends the thread without a line of its own.
  const char* silenceLog = "[%d] End(%04x), long time no data!!";
  // Null: a lost device is not looked for (the host's heartbeat finds it).
  // Only a HID device is looked at (a family with its own open has none).
  const char* lostLog = "[%d] End(%04x), device lost";
  // The two pen-left timers' lines; null leaves that timer out. The first
  // runs from the pen-down tick, the second from the last data while
  // nothing is read.
  const char* penLeftLog = "Pub_PenLeftBoard, lastpendownTime:%d";
  bool penLeftLogShowsNow = false;  // ... with the current tick before the pen-down tick
  // The second line shows the last data's tick, then the current tick.
  const char* penLeftDataLog = "Pub_PenLeftBoard, preTime:%d";
  int penLeftDataMs = 0;          // the second timer's interval (0: penLeftMs)
  int penLeftDataMsWireless = 0;  // ... behind the wireless dongle (WIRE_WCOM; 0: as on a wire)
  bool penLeftDataRenewsData = false;  // that lift counts as data: the silence runs from it
  // The pen-down tick starts at 0 (no pen report yet) rather than at the
  // start: a lift armed before the first pen-down is due at once.
  bool penDownTickStartsUnset = false;
  // A read that finds nothing waits up to this long for a piece, on the
  // run's wait (the status word ends it early); that window is then the
  // pass's wait (0: a read takes what the transport holds).
  int readWindowMs = 0;
  const char* endLog = "[%d] End(%04x)";  // the last line, comNo and subType
  int endLogLevel = 6;
  int failedCheckResult = 1;  // what the thread gives for a null argument or no slot (logged when 1)
  int failedOpenResult = 1;   // ... for a failed open
  int failedStartResult = 0;  // ... when start refuses
  // A failed open ends the way the loop does: the end pause, finish, close,
  // status 0, the registry, endLog (false: status 0 and the registry only).
  bool failedOpenEnds = false;
  // The scan's handshake changed the board's mode before the thread began:
  // the thread owes the end from its first step, and one stopped before its
  // open opens the board for it.
  bool boardArrivesSwitched = false;

  // The family's own constants that its hooks read (null: none).
  const void* detail = nullptr;

  // A descriptor transport's open (its own log lines; sets run.descriptor, or
  // leaves -1 when it gives wait) and close. Null: the HID device the record
  // names, with the texts above. A failed open ends the thread with
  // failedOpenResult; close runs once open has succeeded.
  bool (*open)(ReceiveRun& run) = nullptr;
  void (*close)(ReceiveRun& run) = nullptr;
  // The sleep of a transport without a descriptor, or of a run woken by
  // events of its own, until the deadline tick at the latest (a USB bulk
  // read bounded by it). Null: the engine's.
  void (*wait)(ReceiveRun& run, int deadline) = nullptr;


  // A side of a board that another run owns: the loop runs while this word
  // stays above 1, and the engine neither takes the registry status nor
  // takes the board out of the registry (null: the board's own run).
  const std::atomic<int>* runWord = nullptr;
  // The pen-left timer in shared words that the board's sides feed (null:
  // the run's own, fed by its decoded pieces).
  const ReceiveSharedPen* sharedPen = nullptr;

  // Before "Begin": what the run sets first (null: nothing).
  void (*begins)(ReceiveRun& run) = nullptr;
  // At the top of every pass, before the stop is looked at: the family's
  // line of the pass, then, while running says the loop goes on, its own
  // limits (ending the thread with run.ended). Null: nothing.
  void (*pass)(ReceiveRun& run, bool running) = nullptr;
  // Before the open: may log and choose another name (run.name and
  // run.modeName); false counts as a failed open (null: the record's name).
  bool (*opening)(ReceiveRun& run) = nullptr;
  // Report lengths, the long-report marker, driver mode: false ends the
  // thread before its loop (the engine closes and unregisters). Null: none.
  bool (*start)(ReceiveRun& run) = nullptr;
  // One piece into piece: its length, or 0 (or less) when nothing is there.
  int (*read)(ReceiveRun& run, ReceivePiece& piece) = nullptr;
  // A piece read: decoded (answering heartbeats), or passed over with
  // data = false and pen Keep.
  PieceResult (*decode)(ReceiveRun& run, ReceivePiece& piece, int length) = nullptr;
  // The silence limit passed: true ends the thread, false counts the quiet
  // spell (the family's own line) and the silence starts again. Null: ends.
  bool (*quiet)(ReceiveRun& run) = nullptr;
  // The host's heartbeat (activeHeartbeatMs): 0 sent.
  int (*sendHeartbeat)(ReceiveRun& run) = nullptr;
  // What the end sends before the device is closed (null: nothing).
  void (*finish)(ReceiveRun& run) = ReceiveFinish_NoDriverMode;
  // Whether the board is gone although the read found nothing (null: the
  // device was lost); logged with lostLog.
  bool (*lost)(ReceiveRun& run) = nullptr;

  // A descriptor family's transport and pieces in one step.
  void overTransport(bool (*openHook)(ReceiveRun&), void (*closeHook)(ReceiveRun&),
                     int (*readHook)(ReceiveRun&, ReceivePiece&),
                     PieceResult (*decodeHook)(ReceiveRun&, ReceivePiece&, int)) {
    open = openHook;
    close = closeHook;
    read = readHook;
    decode = decodeHook;
  }

  template <int N>
  void serve(const ReceiveRequest (&rows)[N]) {
    requests = rows;
    requestCount = N;
  }
};

// Request rows that several HID families list: the calibration save of the
// HID flash (Com/Hid/FlashOperations), the auto-calibration and sleep
// parameters, and the side gains (unanswered: they renew no tick).
int ReceiveServe_CalibrationSave(ReceiveRun& run);
int ReceiveServe_AutoCali(ReceiveRun& run);
int ReceiveServe_SleepParms(ReceiveRun& run);
int ReceiveServe_SideGains(ReceiveRun& run);

// Runs a board's thread from open to disconnect; arg is the board's
// tagConnectInfo in the registry, transport a descriptor family's own object
// (run.transport). 1 or 0 as the family's table says for the early ends, else 0.
int ReceiveEngine_Run(const ReceiveFamily& family, void* arg, void* transport = nullptr);
// The same in the form VOS_CreateThread takes: detached, the thread table
// entry released at the end (nobody joins a receive thread).
void* ReceiveEngine_Entry(const ReceiveFamily& family, void* arg, void* transport = nullptr);

// The entry of a descriptor family whose transport object, a Transport,
// lives on the thread's own stack.
template <typename Transport>
void* ReceiveEngine_EntryOver(const ReceiveFamily& family, void* arg) {
  Transport transport;
  return ReceiveEngine_Entry(family, arg, &transport);
}
