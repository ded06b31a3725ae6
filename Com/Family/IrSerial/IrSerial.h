#pragma once
// The IR single-touch boards on serial lines (57600 8N1 when attached
// directly, 115200 behind the wireless dongle), and the record setters that
// the USB-bulk IR boards share.
//
// IRCOM_Scan opens a line, runs the handshake (stop, get version, detect,
// start: bare command bytes, or wrapped 7E L N 7B ... CE for the board at
// dongle node N), closes the line, fills and registers the board and starts
// IRCOM_ThreadFn, which opens the line again, reads 8- or 16-byte reports
// (by subtype), decodes them, drives the pipeline, lifts the pen 40 ms after
// the last position, sends the IR rate settings and, on a stop request,
// stops the board with two stop commands 200 ms apart. Sixteen failed reads
// in a row end the thread without them. The thread runs on the receive
// engine (Com/Family/ReceiveEngine.h), sleeping on the line's descriptor: a
// read without a report is a window of 110 ms in which none came.
//
// The start command changes the board's mode: from its first byte the board
// is owed its end (IRCOM_SendEnd). A scan that gives the board up after it
// (a stop, the start unanswered, a stop before the registration, the
// registry's refusal) sends the end on its own line before closing it, or on
// the line opened again when the board's thread does not start; the thread
// owes it from its first step (Com/Family/BoardEndOwed.h).
//
// Beam counts from the detect reply are kept per board: a board's hover is
// scaled by its own counts (the globals below hold the last board's).

#include <atomic>
#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/ReceiveEngine.h"

class COMDevice;

extern std::atomic<int> g_nIRCOMReadXCount;
extern std::atomic<int> g_nIRCOMReadYCount;

// Line speeds and report lengths.
constexpr int IRCOM_BAUD = 57600;
constexpr int IRCOM_DONGLE_BAUD = 115200;
// Bytes a wrapped reply carries around its payload (7E, L, N, 7B before, CE after).
constexpr int IRCOM_WRAP_EXTRA = 5;

int IRCOM_Scan(int port, const char* path, int wire, int idBase, int node);
int IRCOM_HandShake(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node);
int IRCOM_Stop(COMDevice* dev, int readLen, int wire, int node);
// xCount/yCount, when given, receive the beam counts of an accepted reply.
int IRCOM_Detect(COMDevice* dev, int readLen, int wire, int node, int* xCount = nullptr, int* yCount = nullptr);
// The start changes the board's mode: sent, when given, tells whether the
// board got any of the command.
int IRCOM_Start(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node, bool* sent = nullptr);
int IRCOM_GetVer(COMDevice* dev, tagConnectInfo* info, int readLen, int wire, int node);
void IRCOM_SendCmd(COMDevice* dev, const unsigned char* cmd, int len);
// The board's end: two stop commands 200 ms apart, the line held open 200 ms
// after the second (lastWordsSpacing: the gaps hold under the quit, within
// its due time). node -1: the thread's end, FFh behind the dongle.
void IRCOM_SendEnd(COMDevice* dev, int readLen, int wire, int node);
// kind 1 response rate (0..254), kind 0 equable rate (0..100); 0 on success.
int IRCOM_SetParamRate(COMDevice* dev, int kind, int value);

// The rate command of the IR boards over one kind of line (serial, USB bulk):
// the setter's name in its log lines, the lowest rate it sends, the line's
// write (bytes written) and read (false when nothing could be read).
struct IrRateLine {
  const char* name;
  int lowest;
  int (*write)(void* dev, const std::uint8_t* bytes, int len);
  bool (*read)(void* dev, std::uint8_t* reply, int len);
};
// kind 1 response rate (lowest..254), kind 0 equable rate (lowest..100): 0
// when the board echoes it.
int IR_SetParamRate(const IrRateLine& line, void* dev, int kind, int value);
void* IRCOM_ThreadFn(void* arg);

// The beam counts the handshake found for board comNo: false when none are known.
bool IRCOM_BeamCounts(int comNo, int* xCount, int* yCount);

void IR_SetHardwareInfo(tagConnectInfo* info, int wire);
void IR_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys);
void IR_SetSnInfo(tagConnectInfo* info, tagHotKeyInfo* keys);
// The record of an IR board the scan found on wire under deviceName: the
// hardware fields, the calibration defaults, the keys and the serial number.
void IR_FillRecord(tagConnectInfo& info, tagHotKeyInfo& keys, int wire, int calibrateOffset, const char* deviceName);

// A pending rate request of the rate window, taken by exactly one board
// thread (exchange with -1): the value, or -1 when none is pending.
int IR_TakeRateRequest(std::atomic<int>& request);

// The rates of an IR receive pass (serial line and USB bulk), over the line:
// once per thread the stored rates when the rate menu is shown (with
// storedOnlyWhenSet, only when one of them is not 0), then each pending
// request (kind 1 response, 0 equable).
void IR_ServeRates(bool& storedSent, bool storedOnlyWhenSet, const IrRateLine& line, void* dev);

// The receive-engine table both IR threads start from: 25 ms after "Begin",
// no end pause of the engine's, no silence or stop line, no lift by data
// silence, quiet early ends; the thread names itself and gives its
// transport's hooks, its pass's status line and error limit (before the
// pen timer), what a quiet window does and what its end sends.
struct IrReceiveHooks {
  void (*pass)(ReceiveRun& run, bool running);
  bool (*open)(ReceiveRun& run);
  void (*close)(ReceiveRun& run);
  int (*read)(ReceiveRun& run, ReceivePiece& piece);
  PieceResult (*decode)(ReceiveRun& run, ReceivePiece& piece, int length);
  bool (*quiet)(ReceiveRun& run);
  void (*finish)(ReceiveRun& run);
};
ReceiveFamily IR_ReceiveTable(const char* name, const IrReceiveHooks& hooks);

// More than most errors in a row: the pens go up, text (comNo) is logged at
// level and the thread ends without stopping the board.
void IR_GiveUpOnErrors(ReceiveRun& run, int errors, int most, int level, const char* text, bool& stopBoard);
