#pragma once
// The OEM multi-touch frame as a board family. It is found only through its
// own scan entry (OEM_Scan, tried on every HID node without a connection)
// and starts its own receive thread; the board type it registers under is
// the IR multi-touch frame's, so it claims no board type in the family list.

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_OemHidFamily;
