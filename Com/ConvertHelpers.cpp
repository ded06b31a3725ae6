#include "Com/ConvertHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Gui/Settings/SettingsGlobals.h"
#include "Pub/Runtime.h"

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
