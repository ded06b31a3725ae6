/*
 * Fills the family descriptor that ties the multi-touch HID board types to their scan, receive
 * thread and decoder.
 */
#include "Com/Family/MultiTouch/MultiTouchFamily.h"

#include <iterator>

#include "Base/BoardTraits.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"
#include "Com/Family/MultiTouch/MultiTouchThread.h"
#include "Com/Hid/HidScan.h"

namespace {

const int kBoardTypes[] = {BOARD_IR_MULTI, BOARD_IR_MULTI2, BOARD_LXCCD, BOARD_LXCCD_MULTI, BOARD_CAP};

// The signature carries no board type, so a fixed one is passed: reports are read as ten slots,
// whichever type sent them.
int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  MultiTouchPointsOnly points(sink);
  return IRMULTHID_Decode(comNo, report, len, BOARD_IR_MULTI, points);
}

}  // namespace

// No frequency bands.
const BoardFamily g_MultiTouchHidFamily = {
    "MultiTouchHid", WIRE_HID, kBoardTypes, std::size(kBoardTypes),
    Family_ScanEntry(&DeviceScanFamilies::HID_Scan, HID_Scan),
    MultiTouch_ThreadEntry, decodeForFamily, HID_SetHotkeyInfo, nullptr, HID_SetHardwareInfo,
};
