#include "Com/Family/Touch/TouchFamily.h"

#include "Base/DebugLog.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Family/MultiTouch/MultiTouchFamily.h"
#include "Com/Family/Touch/TouchThread.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"

int TOUCH_Connect(HIDDevice& dev, tagConnectInfo& info, int node) {
  if (info.touchprotocol == 1) return HID_ConnectTouch(dev, info, node);
  if (info.touchprotocol == 2) return HID_ConnectTouchNew(dev, info, node);
  dev.CloseHID();
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "touch protocol [%d] not served", info.touchprotocol);
  return 1;
}

namespace {

// The standard touch module's contacts as points of the sink it is given.
int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  MultiTouchPointsOnly contacts(sink);
  return IRStdModuleHID_Decode(comNo, report, len, contacts);
}

}  // namespace

const BoardFamily g_TouchFamily = {
    "Touch",
    WIRE_HID,
    nullptr,  // served by touch protocol, whatever the board type
    0,
    Family_ScanEntry(&DeviceScanFamilies::HID_Scan, HID_Scan),  // found by the HID scan, which hands them over
    NEWTOUCHHID_ThreadEntry,
    decodeForFamily,
    nullptr,  // the identification comes from the board's flash
    nullptr,
    nullptr,
    (1u << 1) | (1u << 2),
    TOUCH_Connect,
};
