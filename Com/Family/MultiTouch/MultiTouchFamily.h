#pragma once
// The multi-touch frames on HID as a board family: IR multi-touch (board
// types 8, 13), CCD (9, 14) and capacitive (15). One descriptor; the board
// type's receive-thread kind picks the thread's row (MultiTouchThread.h).

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_MultiTouchHidFamily;
