#pragma once
// The EM pen boards on serial lines as a board family (EmSerial.h holds the
// protocol; EmPenDecode.h the pen decoder that every EM wire shares).

#include <cstdint>

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_EmSerialFamily;

// One EM pen frame into sink by the pen decoder with a fresh state and the
// bands of the commonest hardware (type 35); the receive threads decode with
// the board's own. The LAN board's frames are the same frames.
int EMCOM_DecodeToSink(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink);
