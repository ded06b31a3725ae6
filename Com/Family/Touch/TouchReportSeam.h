#pragma once
// The touch thread's two uses of the IR multi-touch family (Com/Family/
// MultiTouch/): the standard touch module's report decoder with its TUIO or
// pipeline hand-off, and the side-gain report. Kept behind these two calls so
// the thread names no decoder of another family.

class HIDDevice;

// IRStdModuleHID_PressXYPos: 1 touches held, 3 all lifted, 10 heartbeat, 0
// other reports, -1 not a report of the module.
int TOUCH_DecodeReport(int comNo, int seq, unsigned char* report);
// IRMULTHID_BulkSetIncrInfo: 0 written, -1 not.
int TOUCH_SendSideGains(HIDDevice* dev);

// The module's pure decoder into any sink, in the form of the family table.
#include <cstdint>
class DecodeSink;
int TOUCH_DecodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink);
