// Fuzz bytes as a HID board's answers to the identification handshakes and
// the flash configuration readers, through the real HID layer (HIDDevice,
// the platform HID table and its monitor thread) over a backend whose board
// answers on the writing thread. Time is virtual: sleeping advances the clock,
// so no exchange waits.
//
// For every output report the board takes one control byte from the input:
// its low 6 bits plus one give the answer length (1..64), bit 6 set means no
// answer at all, bit 7 set stamps the answer with the header the host expects
// (so that the readers get past their header checks and look at the rest);
// then the answer's bytes follow from the input. When the input runs out the
// board falls silent.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/HidReports.h"
#include "fuzz/FuzzHidBoard.h"

namespace {

using fuzzhid::Bytes;

std::vector<Bytes> answerTo(const std::uint8_t* out, std::size_t len) { return {fuzzhid::whiteboardAnswer(out, len)}; }

HIDDevice* setUpOnce() {
  static HIDDevice* dev = fuzzhid::openBoard(answerTo);
  return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIDDevice* dev = setUpOnce();
  if (size < 1) return 0;
  fuzzhid::newInput(dev);
  // The first byte picks the board type the readers work for.
  const int type = static_cast<int>(data[0] % 18) - 1;
  fuzzhid::setInput(data + 1, size - 1);

  std::uint8_t typeByte = 0;
  HID_HandShake(dev, &typeByte, 32);
  auto conn = std::make_unique<tagConnectInfo>();
  std::memset(conn.get(), 0, sizeof *conn);
  HID_WB_HandShake(dev, conn.get(), &typeByte, 32);

  HID_GetFlashState(dev, type, 0);
  auto info = std::make_unique<tagBoardInfo>();
  auto keys = std::make_unique<tagKeyBoardInfo>();
  std::memset(info.get(), 0, sizeof *info);
  std::memset(keys.get(), 0, sizeof *keys);
  info->boardtype = type;
  HID_GetFlashInfo(dev, info.get(), keys.get());
  char name[16] = {0};
  HID_GetFlashFirmwareNameInfo(dev, name);
  conn->boardType = type;
  tagPoint points[17];
  HID_SetConnCaliInfo(dev, conn.get(), points);
  HID_GetIncrInfoFromFlash(dev);
  HID_GetFlashHotkeyInfo(dev, keys.get(), HID_GetCmdLen(type));
  // Whatever the board said, the texts stay terminated within their fields.
  if (std::memchr(info->acSubType, 0, sizeof info->acSubType) == nullptr ||
      std::memchr(info->serialnum, 0, sizeof info->serialnum) == nullptr ||
      std::memchr(info->bomno, 0, sizeof info->bomno) == nullptr || std::memchr(name, 0, sizeof name) == nullptr ||
      info->parmnum > 32 || keys->nTotalKeyNum > MAX_KEYBOARD_KEYS) {
    __builtin_trap();
  }
  fuzzhid::setInput(nullptr, 0);
  return 0;
}
