/*
 * Moves single packages between the program and a board, one request and its answer per call. A
 * write sends the package and then polls until the board acknowledges it or the wait ends. A read
 * sends a short request, pauses once, and takes the matching answer from whatever reports have
 * piled up. Both read forms share one exchange and differ only in where the payload starts. The
 * markers that open and close a transaction are ordinary writes with a zero payload. The variables
 * at the top hold package contents shared with the readers, the writers and the receive threads.
 */
#include "Com/Hid/FlashPackages.h"

#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"

int g_com_anBulkSideGains[8] = {0};
int g_com_anSleeptimeParms[3] = {0};
std::atomic<int> g_nCapSenValue{0};
tagAutoCaliParamInfo g_com_stAutoCaliInfo = {0, 0, 0, 0};

namespace {

constexpr int kWriteTimeoutMs = 10000;
constexpr int kPollMs = 60;

// A caller's report length, never beyond the 64-byte buffers.
int clampLen(int len) { return len > FLASH_REPORT_SIZE ? FLASH_REPORT_SIZE : len; }

}  // namespace

int HID_FlashWrite(HIDDevice* dev, std::uint8_t pkg, const std::uint8_t* data, int len) {
  if (dev == nullptr || data == nullptr || len <= 0) return 1;
  len = clampLen(len);
  std::uint8_t request[FLASH_REPORT_SIZE] = {0};
  request[0] = 0x02;
  request[1] = 0xF0;
  request[2] = pkg;
  request[3] = 0x00;
  // Sixty bytes are copied whatever len says, so data must hold a full package; with the four
  // header bytes they fill the buffer exactly. A shorter len only cuts what is handed to WriteHID:
  // len 32 passes on 28 payload bytes.
  std::memcpy(request + 4, data, FLASH_PACKAGE_SIZE);
  const int sent = dev->WriteHID(request, len);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write [%d](%s)", sent, COM_HexForLog(request, sent));

  const int start = Pub_GetCurrentTimeClick();
  for (;;) {
    if (COM_GetTimeInterval(start) > kWriteTimeoutMs) return 1;
    // A stopped pause counts as a failure although the request has already gone out, so a result
    // of 1 does not prove that the board kept its old package.
    if (HID_ExchangePause(kPollMs, __FUNCTION__)) return 1;
    std::uint8_t answer[FLASH_REPORT_SIZE] = {0};
    const int n = dev->ReadHID(answer, len);
    // An empty or failed read is no verdict; polling goes on until the deadline or a stop.
    if (n <= 0) continue;
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "return [%d](%s)", n, COM_HexForLog(answer, n));
    // Only a whole acknowledgement header counts; other reports are dropped.
    if (n >= 5 && answer[0] == 0x02 && answer[1] == 0xF1 && answer[2] == pkg && answer[3] == 0x00 &&
        answer[4] == 0x00) {
      return 0;
    }
  }
}

namespace {

bool isReadAnswer(const std::uint8_t* r, int n, std::uint8_t pkg) {
  // The length is tested first, so the zeros behind a short report never pass for header bytes.
  return n >= 4 && r[0] == 0x02 && r[1] == 0xF3 && r[2] == pkg && r[3] == 0x00;
}

}  // namespace

int HID_FlashTakeReadAnswer(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* answer, int len, int& passedOver,
                            const char* function) {
  passedOver = 0;
  // Only the upper end is capped; readPackage and HID_GetFlashHotkeyInfo reject len <= 0 before
  // they call.
  len = clampLen(len);
  // Bounded by what the ring holds: it is read faster than any board fills it.
  for (;;) {
    // Cleared before every read, so no bytes of a longer report passed over earlier remain behind
    // a shorter answer. The caller's buffer must therefore hold 64 bytes even when len is smaller.
    std::memset(answer, 0, FLASH_REPORT_SIZE);
    const int n = dev->ReadHID(answer, len);
    if (n <= 0) return 0;
    if (isReadAnswer(answer, n, pkg) || (n >= 2 && answer[1] == 0xFF)) return n;
    ++passedOver;
    LogToDebugFile(DBG_COM, function, 6, "passed over [%d](%s)", n, COM_HexForLog(answer, n));
  }
}

namespace {

// One read exchange; on success the answer from byte `from` on (the bytes the
// board did not send read as zero) goes to out.
int readPackage(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* out, int len, int from, int count,
                const char* function) {
  if (dev == nullptr || out == nullptr || len <= 0) return 1;
  if (HID_ExchangeStopped(function)) return 1;
  len = clampLen(len);
  std::uint8_t request[FLASH_REPORT_SIZE] = {0};
  request[0] = 0x02;
  request[1] = 0xF2;
  request[2] = pkg;
  const int sent = dev->WriteHID(request, len);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, function, 3, "write failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, function, 6, "write [%d](%s)", sent, COM_HexForLog(request, sent));

  if (HID_ExchangePause(kPollMs, function)) return 1;
  std::uint8_t answer[FLASH_REPORT_SIZE] = {0};
  int passedOver = 0;
  const int n = HID_FlashTakeReadAnswer(dev, pkg, answer, len, passedOver, function);
  // Silence and a ring holding only foreign reports both end in 1, but the second falls through to
  // the "get data error" line below, which keeps the two apart in the log.
  if (n <= 0 && passedOver == 0) {
    LogToDebugFile(DBG_COM, function, 3, "read failed.");
    return 1;
  }
  if (n > 0) LogToDebugFile(DBG_COM, function, 6, "read [%d](%s)", n, COM_HexForLog(answer, n));
  if (isReadAnswer(answer, n, pkg)) {
    // from + count must stay within the 64-byte answer: the two callers use 5 + 59 and 4 + 60.
    std::memcpy(out, answer + from, count);
    return 0;
  }
  // An answer that failed the test above can only be here because its byte 1 is FF, since the
  // search returns no other kind.
  if (n >= 2) {
    LogToDebugFile(DBG_COM, function, 6, "get hid old protocol");
    return 2;
  }
  LogToDebugFile(DBG_COM, function, 3, "get data error");
  return 1;
}

}  // namespace

int HID_FlashRead(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* out, int len) {
  return readPackage(dev, pkg, out, len, 5, FLASH_REPORT_SIZE - 5, __FUNCTION__);
}

int HID_FlashReadRaw(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* out, int len) {
  return readPackage(dev, pkg, out, len, 4, FLASH_PACKAGE_SIZE, __FUNCTION__);
}

int HID_GetFlashState(HIDDevice* dev, int boardType, int /*value*/) {
  if (dev == nullptr) return 1;
  std::uint8_t package[FLASH_PACKAGE_SIZE] = {0};
  const int rc = HID_FlashRead(dev, FLASH_PKG_INIT, package, HID_GetCmdLen(boardType));
  // The read's own codes 1 and 2 pass through. No path returns 0, so callers must compare with 5
  // to learn that the flag is present.
  if (rc != 0) return rc;
  if (std::memcmp(package, "TSLHID", 6) == 0) return 5;
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "can't find (TSLHID) flag.");
  return 4;
}

int HID_SetFlashInfoState(HIDDevice* dev, std::uint8_t state, int len) {
  if ((state != FLASH_PKG_BEGIN && state != FLASH_PKG_END) || len <= 0) return 1;
  // A full-size array is needed even for an empty payload, because HID_FlashWrite copies 60 bytes
  // from it.
  const std::uint8_t zeros[FLASH_PACKAGE_SIZE] = {0};
  return HID_FlashWrite(dev, state, zeros, len);
}

bool HID_WriteFlashMarker(HIDDevice* dev, const FlashMarker& marker, int len, const char* function, int doneLevel) {
  if (HID_SetFlashInfoState(dev, marker.state, len) != 0) {
    LogToDebugFile(DBG_COM, function, 3, "%s", marker.failed);
    return false;
  }
  LogToDebugFile(DBG_COM, function, doneLevel, "%s", marker.done);
  return true;
}
