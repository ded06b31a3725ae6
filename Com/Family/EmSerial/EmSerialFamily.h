#pragma once
// The EM pen boards on serial lines as a board family (EmSerial.h holds the
// protocol; EmPenDecode.h the pen decoder that every EM wire shares).

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_EmSerialFamily;
