#pragma once
// The EM whiteboards behind a serial-to-Ethernet module as a board family.
// It claims no board type: its scan entry finds the module by discovery.

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_LanFamily;
