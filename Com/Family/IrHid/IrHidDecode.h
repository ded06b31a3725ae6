#pragma once
// Decoding of the reports of the IR whiteboards on HID: pen reports (single
// and dual pen), heartbeats, rover mode and pen-tray events, read by the
// board's receive thread in 16-byte pieces. The decoder is pure: pen points
// and pen-tray events go to a DecodeSink, and the result code steers the
// receive thread's heartbeat and pen-left logic. Also the screen-key report
// and the pen-colour selection of the multi-touch frames.
//
// Pen report: 01, then two 6-byte records (state 07 down or moving, 02 or 04
// up; key 00 the first pen, 01 the second; X and Y little-endian).
//
// Decoder state (main pen record, dual-pen flag, rover flag) is kept per board
// (by comNo) so that one board's reports never change another board's pens;
// the decoders of different boards are serialised.

#include <cstdint>

#include "Com/Family/DecodeSink.h"

// Result codes of IRHID_PressXYPos.
constexpr int IRHID_RESULT_OTHER = 0;
constexpr int IRHID_RESULT_PEN_DOWN = 1;
constexpr int IRHID_RESULT_PEN_UP = 3;
constexpr int IRHID_RESULT_ROVER = 8;
constexpr int IRHID_RESULT_HB_ANSWER = 10;
constexpr int IRHID_RESULT_BOARD_HB = 11;

// Rover mode flag value (cRoverFlag) while rover mode is on.
constexpr std::uint8_t IRHID_ROVER_ON = 0x30;

// Shortest report IRHID_PressXYPos accepts: both pen records are read.
constexpr int IRHID_MIN_REPORT_LEN = 15;

// One piece of len bytes from board comNo, points and pen-tray events to
// sink; *x, *y the last point's position, *roverOut the rover flag of a rover
// report. -1 for a null report, x, y or roverOut, or len < 15; otherwise one
// of the codes above, or -1 for a pen report that neither pen decoder could
// place.
int IRHID_Decode(int comNo, const std::uint8_t* report, int len, DecodeSink& sink, double* x, double* y,
                 std::uint8_t* roverOut);
// The single-pen decoder (report of at least 13 bytes): 0, 1, 3, 8, or -1 for
// null pointers or a main-pen record of an unknown state.
int IRHID_DecodeSinglePen(int comNo, const std::uint8_t* report, DecodeSink& sink, double* x, double* y,
                          std::uint8_t rover);
// The dual-pen decoder (report of at least 13 bytes): 1, or -1 for null
// pointers or a report that does not start 01 07 00.
int IRHID_DecodeDualPen(int comNo, const std::uint8_t* report, DecodeSink& sink, double* x, double* y);
// The pen-tray code of the IR HID boards to a pen-tray event: 1..4; every
// other code gives none.
void IRHID_DecodePenTray(int comNo, char trayCode, DecodeSink& sink);

// The screen keys of the multi-touch frames (report of at least 7 bytes).
enum class ScreenKey { Invalid, None, NextResolution, StartApp, WifiSwitch };
ScreenKey ScreenKey_Classify(const std::uint8_t* report);
// Pen colour and key from the bits of report[2], lowest bit first.
void ParsePenSelectedColor(const std::uint8_t* report, int& colour, int& key);

// Decoder state of one board, for the receive thread and for tests.
struct IrHidDecoderState {
  int mainPenNo;  // g_ulMainPenNo: 1 first record, 2 second, 0 none
  int doublePen;  // g_ulDoublePen: 2 both records down, else 1
  std::uint8_t roverFlag;  // cRoverFlag: 30h in rover mode, else 0
};
// A copy of board comNo's state (the initial state for an unknown board).
IrHidDecoderState IRHID_GetDecoderState(int comNo);
// Forgets board comNo's state (a new connection starts from the initial one).
void IRHID_ResetDecoderState(int comNo);
