#include "Com/Family/IrUsb/IrUsbFamily.h"

#include <cmath>

#include "Base/BoardTraits.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrUsb/IrUsb.h"

namespace {

const int kBoardTypes[] = {BOARD_IR};

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.IRUSB_Scan = IRUSB_Scan;
  return entries;
}

// One 8-byte report of the current layout with a fresh pen-tray memory.
int decodeToSink(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  if (report == nullptr || len < IRREPORT_SHORT_LEN) return IRREPORT_DAMAGED;
  std::uint8_t oldPen = 0;
  double x = 0, y = 0;
  int code = 0;
  std::uint8_t flag = 0;
  const int status = IRUSB_PressXYPos8(oldPen, report, len, &x, &y, &code, &flag);
  if (status == IRREPORT_TOUCH)
    sink.point({comNo, 1, PEN_CONTACT, static_cast<int>(std::trunc(x * 100)), static_cast<int>(std::trunc(y * 100)),
                0, 0, 0, 0});
  if (status == IRREPORT_KEY && IR_PenTraySlot(code) != 0) sink.penTray(comNo, IR_PenTraySlot(code), code);
  return status;
}

void setHardware(tagConnectInfo* info) { IR_SetHardwareInfo(info, WIRE_USB); }

}  // namespace

const BoardFamily g_IrUsbFamily = {
    "IrUsb",
    WIRE_USB,
    kBoardTypes,
    sizeof kBoardTypes / sizeof kBoardTypes[0],
    scanEntries(),
    IRUSB_ThreadFn,
    decodeToSink,
    IR_SetHotkeyInfo,
    nullptr,
    setHardware,
};
