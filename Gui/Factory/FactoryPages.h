#pragma once
// The page table of the factory calibration pages: it opens them, one
// function per page, for the production page to call; the main window keeps
// the open page. A page finds the production page only through the lookup
// the table gives it.

#include "Gui/Factory/FactoryPageBasics.h"

class HotkeyCalibrate;
class ComplexBrdCalibrate;

// The hotkey-bar calibration page: made without a parent, frameless, over the
// desktop, prepared, blinking and shown, kept as the main window's page; then
// the board of slot 0 is put into calibrate state.
HotkeyCalibrate* OpenHotkeyCalibratePage();
// The composite-board calibration page: g_nIREMSPECIAL 1 and the board in its
// double-pen mode first, then the page as above.
ComplexBrdCalibrate* OpenComplexBrdCalibratePage();
