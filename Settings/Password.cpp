/*
 * Scrambles a password by writing its bytes in reverse, each followed by a random filler, so "abc"
 * becomes c, b, a with a filler after each. Decoding takes every second byte and reverses the
 * result.
 */
#include "Settings/Password.h"

#include <QRandomGenerator>
#include <cstring>

#include "Base/DebugLog.h"

void EncodePasswd(const char* password, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  out[0] = '\0';
  if (password == nullptr) return;
  // Two characters per password character plus the terminator must fit.
  size_t len = strnlen(password, kPasswdBufferSize - 1);
  // With 300 bytes, 150 characters would need 301, so 149 are kept.
  if (2 * len + 1 > outSize) {
    len = (outSize - 1) / 2;
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "password longer than %d characters, cut", static_cast<int>(len));
  }
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = password[len - 1 - i];
    // The filler lies between 'A' and 'y', so it is never the terminator.
    out[2 * i + 1] = static_cast<char>('A' + QRandomGenerator::global()->bounded(57));
  }
  out[2 * len] = '\0';
}

int DecodePasswd(const char* stored, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return 0;
  out[0] = '\0';
  if (stored == nullptr) return 0;
  char work[kPasswdBufferSize] = {0};
  size_t n = 0;
  for (size_t i = 0; stored[i] != '\0' && n < sizeof work - 1; i += 2) {
    work[n++] = stored[i];
    // Stops at an odd length, where the step of two would jump past the terminator.
    if (stored[i + 1] == '\0') break;
  }
  // The password is the collected text reversed; a small out keeps its start.
  const size_t len = n < outSize - 1 ? n : outSize - 1;
  for (size_t i = 0; i < len; ++i) out[i] = work[n - 1 - i];
  out[len] = '\0';
  return static_cast<int>(len);
}
