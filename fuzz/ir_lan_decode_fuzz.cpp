// Fuzz bytes as reports of the IR boards on serial lines and USB bulk (the
// four decoders, each with its pen-tray memory kept across the reports of one
// input) and as the LAN module's replies (search, configuration and
// identification checks). The first byte picks what the rest is.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/Lan/LanBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const std::uint8_t* body = data + 1;
  const std::size_t len = size - 1;
  if (pick & 0x80) {
    // LAN replies: copied into buffers of the sizes the readers use.
    unsigned char reply[256] = {0};
    std::memcpy(reply, body, len < sizeof reply ? len : sizeof reply);
    const int n = static_cast<int>(len < sizeof reply ? len : sizeof reply);
    LAN_SearchReplyValid(reply, n);
    const unsigned char mac[6] = {reply[2], reply[3], reply[4], reply[5], reply[6], reply[7]};
    LAN_ConfigReplyPort(reply, n, mac);
    tagConnectInfo info{};
    unsigned char ident[32] = {0};
    std::memcpy(ident, body, len < sizeof ident ? len : sizeof ident);
    LAN_CheckIdentReply(ident, static_cast<int>(len < sizeof ident ? len : sizeof ident), pick, &info);
    return 0;
  }
  using Decoder = int (*)(std::uint8_t&, const std::uint8_t*, int, double*, double*, int*, std::uint8_t*);
  static const Decoder kDecoders[4] = {IRCOM_PressXYPos8, IRCOM_PressXYPos16, IRUSB_PressXYPos8, IRUSB_PressOldXYPos8};
  const Decoder decode = kDecoders[pick & 3];
  const std::size_t reportLen = (pick & 3) == 1 ? IRREPORT_LONG_LEN : IRREPORT_SHORT_LEN;
  std::uint8_t oldPen = 0;
  for (std::size_t at = 0; at + reportLen <= len; at += reportLen) {
    std::uint8_t report[IRREPORT_LONG_LEN];
    std::memcpy(report, body + at, reportLen);
    double x = 0, y = 0;
    int code = 0;
    std::uint8_t flag = 0;
    decode(oldPen, report, static_cast<int>(reportLen), &x, &y, &code, &flag);
  }
  return 0;
}
