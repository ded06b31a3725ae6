#pragma once
// The EM pen frame decoder that every EM wire shares: serial boards, EM boards
// behind HID, the EM half of the combined EM and IR boards and the LAN boards.
// A frame (head 7Eh, or 80h on HID, or FEh; length; echo byte; FAh; kind;
// payload; CEh) becomes points for the sink: the pen state comes from the
// count's frequency band (tagFreqInfo).
//
// The brush and two-pen state is kept per board (EmPenDecoder), so one
// board's frames never change another board's pen state.

#include <cstdint>
#include <mutex>

#include "Base/DeviceRecords.h"
#include "Com/Family/DecodeSink.h"

// Results besides the pen types of Base/BoardTraits.h.
constexpr int EMPEN_RESULT_NONE = 0;        // tray event, button, count in no band, bad frame
constexpr int EMPEN_RESULT_HEARTBEAT = 10;  // kind 52h
constexpr int EMPEN_RESULT_HOLD_OFF = -1;   // dropped in the brush hold-off

// Frames at least this long are read; shorter ones are zero-padded on a copy.
constexpr int EMPEN_MIN_FRAME = 19;
// Longest frame looked at (the combined board's 64-byte reports).
constexpr int EMPEN_MAX_FRAME = 64;

struct EmPenDecoder {
  int nSpecType = 0;           // pen type of the last two-coil report
  int nSpreadPenDownTime = 0;  // time of the last brush-down report
  int nAngle = 0;              // brush angle of the last two-coil frame, degrees
  int nSpecX = 0, nSpecY = 0;  // position of the last brush-down report
  int nPrePenFlag[2] = {0, 0}; // last status byte of pen 1 and 2 of the two-pen frames

  // One frame of `length` bytes from board comNo; never reads past `length`.
  // `now` is the millisecond clock; `doubleMod` is g_com_nEMIRHIDBurnDoubleMod.
  int decode(int comNo, const std::uint8_t* frame, int length, const tagFreqInfo* bands, int boardType,
             DecodeSink& sink, int now, int doubleMod);
};

// The brush angle in whole degrees from the second coil seen from the first.
int EMCOM_CalcAngleByXY(float dx, float dy);

// EMCOM_PressXYPos into the touch pipeline, with the decoder state of board
// comNo (kept per port number).
int EMCOM_PressXYPos(int comNo, unsigned char* frame, int length, tagFreqInfo* bands, int boardType);
// A new connection of board comNo starts with a clean pen state.
void EMCOM_ResetDecoderState(int comNo);
