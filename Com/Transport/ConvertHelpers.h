#pragma once
// Small conversions that every device family uses: hex text for the logs, the
// time since a tick, floats taken from received bytes, coordinate scaling and
// the EM-to-IR position transform of composite boards.

#include "Base/Geometry.h"

// Size of the text buffer behind COM_ConvertHexToStr; it holds 65 bytes as
// "%02X " pairs with room to spare.
constexpr int COM_HEX_TEXT_SIZE = 650;
constexpr unsigned COM_HEX_MAX_BYTES = 65;

// The first min(len, 65) bytes as upper-case hex pairs, each followed by one
// blank. Null data or a length of 0 gives nullptr. Each thread has a buffer of
// its own, so the text stays valid until the same thread calls again.
char* COM_ConvertHexToStr(const unsigned char* data, unsigned len);
// COM_ConvertHexToStr for a log line: "" in place of a null text (no data,
// or a length of 0 or less), and "" without formatting while logging is off.
const char* COM_HexForLog(const unsigned char* data, int len);

// |Pub_GetCurrentTimeClick() - tick| in milliseconds; a negative tick gives 0.
int COM_GetTimeInterval(int tick);

// Four bytes, least significant first, read as an IEEE 754 single; null gives 0.
float COM_ConvertUCharToFloat(const unsigned char* p);

// range * value / size in single precision, truncated toward zero; 0 when size
// is 0. Results beyond the int range are clamped and a NaN gives 0.
int COM_ConvertToLogicPos(float value, float size, int range);

// Maps an EM pen position into the IR coordinate system of a composite board
// with the coefficients of g_afEM2IRPosRate. Returns 0, or -1 for a null out.
int COM_EM2IRPos(int x, int y, tagPoint* out);

// The extent of board comNo's calibrated area in board units, from its
// calibration model: width = |x of standard point 1 - x of standard point 3|,
// height = |y of standard point 1 - y of standard point 7|. 0, or -1 for a
// null output or a board without a slot (outputs untouched).
int COM_IRGetRealScreenXY(int comNo, int* width, int* height);
