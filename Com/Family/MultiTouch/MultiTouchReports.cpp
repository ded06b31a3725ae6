/*
 * Builds and exchanges 64-byte HID command reports (first byte 05) and sorts packet headers into
 * codes 1 to 9, with 0 for an unknown one. Results are left in process-wide variables: the
 * transport size from the mode switch, and the begin mark that lets the classifier name the
 * packets that follow.
 */
#include "Com/Family/MultiTouch/MultiTouchReports.h"

#include <atomic>
#include <cstring>

#include "Base/DebugLog.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"

int g_com_nBulkTransportSize = 0;
int g_com_nBulkBncUpdateLeftCicles = 0;

namespace {
constexpr int kReportLen = 64;
// The last begin mark of the packet-header classifier.
std::atomic<int> enPkgTypeMark{0};
}  // namespace

// gains must hold eight values, or be null for a report with an all-zero payload. The first four
// take one byte each, the other four two bytes, low byte first: gains[4] = 300 becomes 2C 01 in
// r[6] and r[7].
void IRMULTHID_BuildIncrReport(const int* gains, std::uint8_t (&r)[64]) {
  std::memset(r, 0, sizeof(r));
  r[0] = 0x05;
  r[1] = 0x07;
  if (gains == nullptr) return;
  for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<std::uint8_t>(gains[i] & 0xFF);
  for (int i = 0; i < 4; ++i) {
    r[6 + 2 * i] = static_cast<std::uint8_t>(gains[4 + i] & 0xFF);
    r[7 + 2 * i] = static_cast<std::uint8_t>((gains[4 + i] >> 8) & 0xFF);
  }
}

int IRMULTHID_BulkSetIncrInfo(HIDDevice* dev) {
  static const char* fn = "IRMULTHID_BulkSetIncrInfo";
  if (dev == nullptr) return -1;
  std::uint8_t report[kReportLen];
  IRMULTHID_BuildIncrReport(g_com_anBulkSideGains, report);
  const int written = dev->WriteHID(report, kReportLen);
  if (written <= 0) {
    LogToDebugFile(DBG_COM, fn, 3, "write increment failed");
    return -1;
  }
  LogToDebugFile(DBG_COM, fn, 6, "write [%d](%s)", written, COM_ConvertHexToStr(report, kReportLen));
  LogToDebugFile(DBG_COM, fn, 6, "write increment OK");
  return 0;
}

int IRMULTHID_BulkSwitchMode(HIDDevice* dev, const unsigned char* mode) {
  static const char* fn = "IRMULTHID_BulkSwitchMode";
  if (dev == nullptr || mode == nullptr) return 1;
  std::uint8_t report[kReportLen] = {0x05, 0x06, 0x01, 0x00, mode[0], mode[1], mode[2], mode[3]};
  LogToDebugFile(DBG_COM, fn, 6, "write (%s)", COM_ConvertHexToStr(report, 8));
  if (dev->WriteHID(report, kReportLen) <= 0) {
    LogToDebugFile(DBG_COM, fn, 3, "write failed");
    return 1;
  }
  std::uint8_t answer[kReportLen] = {0};
  if (dev->ReadHID(answer, kReportLen) <= 0) {
    LogToDebugFile(DBG_COM, fn, 3, "read failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, fn, 6, "get (%s)", COM_ConvertHexToStr(answer, 7));
  // The answer must repeat mode[0] and hold 0 in byte 5; otherwise the switch counts as failed and
  // the stored size stays as it was.
  if (answer[0] != 0x05 || answer[2] != 0x01 || answer[3] != 0x00 || answer[4] != mode[0] || answer[5] != 0x00) {
    LogToDebugFile(DBG_COM, fn, 3, "response data is invalid");
    return 1;
  }
  if (mode[0] == 0) {
    // Low byte first: 00 02 gives 512. Other modes keep the size last read.
    g_com_nBulkTransportSize = answer[6] | (answer[7] << 8);
    LogToDebugFile(DBG_COM, fn, 6, "bulk transport size [%d]", g_com_nBulkTransportSize);
  }
  return 0;
}

int IRLIBUSBBulkBnc_GetStatus() { return g_com_nBulkBncUpdateLeftCicles; }

int IRMULTLIBUSB_ParsePkgType(const unsigned char* p) {
  if (p == nullptr) return 0;
  if (p[0] == 0x01 && p[1] == 0x06 && p[2] == 0x01) {
    if (p[4] == 0x00 && p[5] == 0x00) {
      // Stores the mark as well as returning it, for the continuation headers below.
      if (p[3] == 0x03) return enPkgTypeMark = 1;
      if (p[3] == 0x04) return enPkgTypeMark = 3;
    } else if (p[4] == 0x01 && p[5] == 0x00) {
      if (p[3] == 0x03) return 7;
      if (p[3] == 0x04) return 9;
    }
    return 0;
  }
  if (p[0] == 0x05 && p[2] == 0x01) {
    if (p[3] == 0x00 && p[4] == 0x01) {
      if (p[5] == 0x03) return enPkgTypeMark = 4;
      if (p[5] == 0x04) return enPkgTypeMark = 6;
      return 0;
    }
    if (p[3] == 0x01) {
      // This header looks the same after either begin mark, so the last mark decides: 2 after 1, 5
      // after 4. After 3 or 6, or before any mark, the result is 0.
      const int mark = enPkgTypeMark;
      return mark == 1 ? 2 : mark == 4 ? 5 : 0;
    }
    if (p[3] == 0x07) return 8;
  }
  return 0;
}
