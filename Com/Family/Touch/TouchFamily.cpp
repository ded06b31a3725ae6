#include "Com/Family/Touch/TouchFamily.h"

#include "Base/DebugLog.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Family/Touch/TouchReportSeam.h"
#include "Com/Family/Touch/TouchThread.h"
#include "Com/Transport/HIDDevice.h"

int TOUCH_Connect(HIDDevice& dev, tagConnectInfo& info, int node) {
  if (info.touchprotocol == 1) return HID_ConnectTouch(dev, info, node);
  if (info.touchprotocol == 2) return HID_ConnectTouchNew(dev, info, node);
  dev.CloseHID();
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "touch protocol [%d] not served", info.touchprotocol);
  return 1;
}

const BoardFamily g_TouchFamily = {
    "Touch",
    WIRE_HID,
    nullptr,  // served by touch protocol, whatever the board type
    0,
    DeviceScanFamilies{},  // reached through HID_Scan
    NEWTOUCHHID_ThreadEntry,
    TOUCH_DecodeForFamily,
    nullptr,  // the identification comes from the board's flash
    nullptr,
    nullptr,
    (1u << 1) | (1u << 2),
    TOUCH_Connect,
};
