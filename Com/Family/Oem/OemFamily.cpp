#include "Com/Family/Oem/OemFamily.h"

#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemScan.h"
#include "Com/Family/Oem/OemThread.h"

const BoardFamily g_OemHidFamily = {
    "OemHid",
    WIRE_HID,
    nullptr,  // no board type of its own: OEM_Scan picks the thread
    0,
    Family_ScanEntry(&DeviceScanFamilies::OEM_Scan, OEM_Scan),
    OEMIRM_ThreadFn,
    OEMIRM_Decode,
    nullptr,  // the flash holds the whole configuration
    nullptr,
    nullptr,
};
