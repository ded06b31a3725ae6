#pragma once
// Which registry slot the test page and the factory calibration pages work
// with, and the opening steps of the two factory calibration pages, one
// function per page, for the production page to call.

class HotkeyCalibrate;
class ComplexBrdCalibrate;

// The board under test: slot gui_seqNo when it holds a board, else the first
// connected board; -1 with none.
int Factory_TestPageSlot();
// The board a factory page calibrates: slot gui_seqNo when it holds a board,
// else slot 0 when it does (the board the opener put into calibrate state);
// -1 with none (the page then ignores samples).
int Factory_CalibrateSlot();
// True when registry slot seq holds a board.
bool Factory_SlotOccupied(int seq);
// The port number of the board in Factory_CalibrateSlot(), -1 with none.
int Factory_CalibratePort();

class QWidget;
// A factory calibration page's look: black, filled, no cursor.
void Factory_DarkPage(QWidget* page);

// The hotkey-bar calibration page: made without a parent, frameless, over the
// desktop, prepared, blinking and shown, kept as the main window's page; then
// the board of slot 0 is put into calibrate state.
HotkeyCalibrate* OpenHotkeyCalibratePage();
// The composite-board calibration page: g_nIREMSPECIAL 1 and the board in its
// double-pen mode first, then the page as above.
ComplexBrdCalibrate* OpenComplexBrdCalibratePage();
