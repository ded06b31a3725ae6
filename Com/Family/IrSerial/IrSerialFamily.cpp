/*
 * Offers the serial IR boards to the program as one family table, and turns a single report into
 * sink calls without a receive thread. The report's length picks the reader, and a shared routine
 * that accepts any reader of the same shape passes on what was found. Nothing is kept from one
 * report to the next.
 */
#include "Com/Family/IrSerial/IrSerialFamily.h"

#include <cmath>
#include <iterator>

#include "Base/BoardTraits.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/IrSerial/IrSerial.h"

namespace {

const int kBoardTypes[] = {BOARD_IR};

void setHardware(tagConnectInfo* info) { IR_SetHardwareInfo(info, WIRE_COM); }

}  // namespace

int IR_DecodeToSink(IrReportReader read, bool keyInFlag, int comNo, const std::uint8_t* report, int len,
                    DecodeSink& sink) {
  std::uint8_t oldPen = 0;
  double x = 0, y = 0;
  int code = 0;
  std::uint8_t flag = 0;
  const int status = read(oldPen, report, len, &x, &y, &code, &flag);
  // Coordinates go out in hundredths, cut toward zero: x = 12.349 becomes 1234.
  if (status == IRREPORT_TOUCH)
    sink.point({comNo, 1, PEN_CONTACT, static_cast<int>(std::trunc(x * 100)), static_cast<int>(std::trunc(y * 100)),
                0, 0, 0, 0});
  if (status == IRREPORT_KEY) {
    const int key = keyInFlag ? flag : code;
    // A key without a tray slot makes no sink call, though the returned status still says key.
    if (IR_PenTraySlot(key) != 0) sink.penTray(comNo, IR_PenTraySlot(key), key);
  }
  return status;
}

int IRCOM_DecodeToSink(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  if (report == nullptr || len <= 0) return IRREPORT_NONE;
  const bool longReport = len >= IRREPORT_LONG_LEN;
  if (!longReport && len < IRREPORT_SHORT_LEN) return IRREPORT_NONE;
  return IR_DecodeToSink(longReport ? IRCOM_PressXYPos16 : IRCOM_PressXYPos8, longReport, comNo, report, len, sink);
}

const BoardFamily g_IrSerialFamily = {
    "IrSerial", WIRE_COM, kBoardTypes, std::size(kBoardTypes),
    Family_ScanEntry(&DeviceScanFamilies::IRCOM_Scan, IRCOM_Scan),
    IRCOM_ThreadFn, IRCOM_DecodeToSink, IR_SetHotkeyInfo, nullptr, setHardware,
};
