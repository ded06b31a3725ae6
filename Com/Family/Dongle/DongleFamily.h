#pragma once
// The boards behind the RF dongle as a board family: its scan entry is the
// dongle's handshake, which connects the bound board through the EM or the
// IR serial family with wire type 3.

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_DongleFamily;
