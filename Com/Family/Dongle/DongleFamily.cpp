#include "Com/Family/Dongle/DongleFamily.h"

#include "Com/Family/Dongle/DongleBoards.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrSerial/IrSerialFamily.h"

// Its boards are served by the IR serial family's thread and decoder (an EM
// board behind the dongle by the EM serial family's, which its handshake picks).
const BoardFamily g_DongleFamily = {
    "Dongle", WIRE_WCOM, nullptr, 0,
    Family_ScanEntry(&DeviceScanFamilies::Dongle_HandShake, Dongle_HandShake),
    IRCOM_ThreadFn, IRCOM_DecodeToSink, nullptr, nullptr, nullptr,
};
