#pragma once
// The IR whiteboards on HID as a board family: the descriptor that the scan's
// family list holds, and the decoder entry points under their protocol names,
// which decode into the touch pipeline (IrHidDecode.h is the pure decoder).

#include <cstdint>

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_IrHidFamily;

// IRHID_Decode into the touch pipeline; `ignored` may be null.
int IRHID_PressXYPos(int comNo, std::uint8_t* report, int len, double* x, double* y, int* ignored,
                     std::uint8_t* roverOut);
// IRHID_DecodeSinglePen / IRHID_DecodeDualPen into the touch pipeline.
int IRHID_SinglePenXYPos(int comNo, std::uint8_t* report, double* x, double* y, std::uint8_t rover);
int IRHID_DualPenXYPos(int comNo, std::uint8_t* report, double* x, double* y);
// The pen-tray code to a pen-tray call of the pipeline: 1..4; every other
// code does nothing.
void IR_ProcessPenTray(int comNo, char trayCode);

// Screen keys of the multi-touch frames (report of at least 7 bytes): 0, or
// -1 for a null report or a resolution index out of range. The next-resolution
// key picks the next entry of the resolution table and posts the change as
// DEVICE_EVENT_SET_RESOLUTION; the application key posts
// DEVICE_EVENT_START_APP; the GUI carries both out.
int ScreenRemoteControlProcess(std::uint8_t* report);
