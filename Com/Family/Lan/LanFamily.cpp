#include "Com/Family/Lan/LanFamily.h"

#include "Com/Family/EmSerial/EmSerialFamily.h"
#include "Com/Family/Lan/LanBoard.h"

// The LAN board's frames are the EM serial boards' pen frames.
const BoardFamily g_LanFamily = {
    "Lan", WIRE_LAN, nullptr, 0,
    Family_ScanEntry(&DeviceScanFamilies::LANDEV_Scan, LANDEV_Scan),
    EMLAN_ThreadFn, EMCOM_DecodeToSink, nullptr, nullptr, nullptr,
};
