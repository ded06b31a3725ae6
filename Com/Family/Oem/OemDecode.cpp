/*
 * Sorts a report by its first byte, checking lengths before reading further, and sends each
 * accepted contact to the caller's sink while the return value sums up the whole report.
 */
#include "Com/Family/Oem/OemDecode.h"

#include "Base/BoardTraits.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/PipelineSink.h"

namespace {

constexpr std::uint8_t kTouchReport = 0x01;
constexpr int kRecords = 10;
constexpr int kRecordLen = 6;
// 1 + 10 * 6 = 61, so the last record ends at byte 60 and a 64-byte report has three bytes left
// unread.
constexpr int kTouchReportLen = 1 + kRecords * kRecordLen;
constexpr std::uint8_t kTouching = 0x07;
constexpr std::uint8_t kReleased = 0x04;

}  // namespace

int OEMIRM_Decode(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  if (report == nullptr || comNo < 0 || len < 1) return OEM_RESULT_BAD;
  if (report[0] == OEM_PREFIX) {
    if (len < 2) return OEM_RESULT_BAD;
    return report[1] == OEM_HEARTBEAT ? OEM_RESULT_HEARTBEAT : OEM_RESULT_OTHER;
  }
  if (report[0] != kTouchReport || len < kTouchReportLen) return OEM_RESULT_BAD;

  int count = 0;
  for (int i = 0; i < kRecords; ++i) {
    const std::uint8_t* r = report + 1 + kRecordLen * i;
    // Id 2, for example, is accepted in records 0 to 3 and skipped from record 4 on.
    const int id = r[1];
    // A record further on than its id allows is stale.
    if (id >= kRecords || i > id + 1) continue;
    const int x = r[2] | (r[3] << 8);
    const int y = r[4] | (r[5] << 8);
    if (r[0] == kTouching) {
      sink.point({comNo, id + 1, PEN_CONTACT, x, y, 0, 0, 0, 0});
      ++count;
    } else if (r[0] == kReleased) {
      sink.point({comNo, id + 1, PEN_UP, x, y, 0, 0, 0, 0});
      --count;
    }
  }
  // One touching and one released contact cancel to 0, which still reports touch, as does a report
  // whose records were all skipped.
  return count < 0 ? OEM_RESULT_LIFTED : OEM_RESULT_TOUCH;
}

int OEMIRM_TouchProc(int comNo, unsigned char* report) {
  PipelineSink pipeline;
  return OEMIRM_Decode(comNo, report, OEM_REPORT_LEN, pipeline);
}
