#pragma once
// The IR single-touch boards on serial lines as a board family.

#include <cstdint>

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_IrSerialFamily;

// One report into points and pen-tray calls for sink: 16-byte reports by the
// 16-byte decoder, others by the 8-byte one (with a fresh pen-tray memory);
// the decoder's status.
int IRCOM_DecodeToSink(int comNo, const std::uint8_t* report, int len, DecodeSink& sink);

// One report read by read with a fresh pen-tray memory, into sink: a touch
// as a point, a pen-tray key (the key code, or the flag byte where keyInFlag)
// as a pen-tray call; read's status.
using IrReportReader = int (*)(std::uint8_t& oldPen, const std::uint8_t* report, int len, double* x, double* y,
                               int* code, std::uint8_t* flag);
int IR_DecodeToSink(IrReportReader read, bool keyInFlag, int comNo, const std::uint8_t* report, int len,
                    DecodeSink& sink);
