#pragma once
// The OEM multi-touch frame's report decoder. Pure: a report in, points out
// to a sink (the receive thread's sink is the touch pipeline; the board has
// no TUIO path). The result steers the receive thread.

#include <cstdint>

#include "Com/Family/DecodeSink.h"

// Results.
constexpr int OEM_RESULT_BAD = -1;       // null report, negative port, unknown first byte
constexpr int OEM_RESULT_OTHER = 0;      // an FEh report that is no heartbeat
constexpr int OEM_RESULT_TOUCH = 1;      // a touch report
constexpr int OEM_RESULT_LIFTED = 3;     // ... with more contacts released than touching
constexpr int OEM_RESULT_HEARTBEAT = 10; // FE A5

// One report of len bytes. A touch report (01h) holds ten 6-byte contact
// records from byte 1: state (07h touching, 04h released), contact id 0..9,
// X and Y little-endian; contact id k is pen id k + 1. A report too short for
// what its first byte announces is refused as bad.
int OEMIRM_Decode(int comNo, const std::uint8_t* report, int len, DecodeSink& sink);

// The receive thread's form: one 64-byte report to the touch pipeline.
int OEMIRM_TouchProc(int comNo, unsigned char* report);
