/*
 * Describes the USB-bulk IR boards as one family table, with a report decoder built on the serial
 * family's shared routine.
 */
#include "Com/Family/IrUsb/IrUsbFamily.h"

#include <iterator>

#include "Base/BoardTraits.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrSerial/IrSerialFamily.h"
#include "Com/Family/IrUsb/IrUsb.h"

namespace {

const int kBoardTypes[] = {BOARD_IR};

// One 8-byte report of the current layout with a fresh pen-tray memory.
int decodeToSink(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  // A missing or short report counts as damaged here, where the serial decoder answers none.
  if (report == nullptr || len < IRREPORT_SHORT_LEN) return IRREPORT_DAMAGED;
  // The false takes the pen-tray key from the code, not from the flag byte.
  return IR_DecodeToSink(IRUSB_PressXYPos8, false, comNo, report, len, sink);
}

void setHardware(tagConnectInfo* info) { IR_SetHardwareInfo(info, WIRE_USB); }

}  // namespace

const BoardFamily g_IrUsbFamily = {
    "IrUsb", WIRE_USB, kBoardTypes, std::size(kBoardTypes),
    Family_ScanEntry(&DeviceScanFamilies::IRUSB_Scan, IRUSB_Scan),
    IRUSB_ThreadFn, decodeToSink, IR_SetHotkeyInfo, nullptr, setHardware,
};
