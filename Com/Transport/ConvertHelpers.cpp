#include "Com/Transport/ConvertHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"

namespace {

// Float to int with truncation toward zero, defined for every input: the
// plain conversion is undefined beyond the int range.
int truncToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

char* COM_ConvertHexToStr(const unsigned char* data, unsigned len) {
  if (data == nullptr || len == 0) return nullptr;
  // One buffer per thread: a log line never shows a text another thread is
  // still writing.
  thread_local char text[COM_HEX_TEXT_SIZE];
  memset(text, 0, sizeof text);
  const unsigned count = len < COM_HEX_MAX_BYTES ? len : COM_HEX_MAX_BYTES;
  static const char digits[] = "0123456789ABCDEF";
  for (unsigned i = 0; i < count; ++i) {
    text[3 * i] = digits[data[i] >> 4];
    text[3 * i + 1] = digits[data[i] & 0x0F];
    text[3 * i + 2] = ' ';
  }
  return text;
}

int COM_GetTimeInterval(int tick) {
  if (tick < 0) return 0;
  const long long diff = static_cast<long long>(Pub_GetCurrentTimeClick()) - tick;
  const long long magnitude = diff < 0 ? -diff : diff;
  return magnitude > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                     : static_cast<int>(magnitude);
}

float COM_ConvertUCharToFloat(const unsigned char* p) {
  if (p == nullptr) return 0.0f;
  const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

int COM_ConvertToLogicPos(float value, float size, int range) {
  if (size == 0.0f) return 0;
  const float scaled = static_cast<float>(range) * value / size;
  return truncToInt(scaled);
}

int COM_EM2IRPos(int x, int y, tagPoint* out) {
  if (out == nullptr) return -1;
  const float* a = g_afEM2IRPosRate;
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  // Single precision, summed in this order, as the coefficients were fitted.
  float rx = a[0] * fx;
  rx = rx + a[1] * fy;
  rx = rx + a[2] * fx * fy;
  rx = rx + a[3];
  float ry = a[4] * fx;
  ry = ry + a[5] * fy;
  ry = ry + a[6] * fx * fy;
  ry = ry + a[7];
  out->x = truncToInt(rx);
  out->y = truncToInt(ry);
  return 0;
}

int COM_IRGetRealScreenXY(int comNo, int* width, int* height) {
  if (width == nullptr || height == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get invalid input parameter.");
    return -1;
  }
  const int seq = g_cPool.GetSeq(comNo);
  tagCalMapInfo m;
  if (seq < 0 || g_cPool.GetCalInfo(seq, m) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "GetSeq return (%d).", seq);
    return -1;
  }
  // Standard points come from a calibration a board's flash may have given:
  // the differences are taken wide and kept in int range.
  const long long w = std::llabs(static_cast<long long>(m.StdPoints[1].x) - m.StdPoints[3].x);
  const long long h = std::llabs(static_cast<long long>(m.StdPoints[1].y) - m.StdPoints[7].y);
  *width = w > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(w);
  *height = h > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(h);
  return 0;
}

const char* COM_HexForLog(const unsigned char* data, int len) {
  if (DebugLogIsOff()) return "";
  const char* text = len > 0 ? COM_ConvertHexToStr(data, static_cast<unsigned>(len)) : nullptr;
  return text != nullptr ? text : "";
}
