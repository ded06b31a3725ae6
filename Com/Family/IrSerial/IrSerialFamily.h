#pragma once
// The IR single-touch boards on serial lines as a board family.

#include <cstdint>

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_IrSerialFamily;

// One report into points and pen-tray calls for sink: 16-byte reports by the
// 16-byte decoder, others by the 8-byte one (with a fresh pen-tray memory);
// the decoder's status.
int IRCOM_DecodeToSink(int comNo, const std::uint8_t* report, int len, DecodeSink& sink);
