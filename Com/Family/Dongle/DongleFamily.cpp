#include "Com/Family/Dongle/DongleFamily.h"

#include "Com/Family/Dongle/DongleBoards.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrSerial/IrSerialFamily.h"

namespace {

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.Dongle_HandShake = Dongle_HandShake;
  return entries;
}

}  // namespace

// Its boards are served by the IR serial family's thread and decoder (an EM
// board behind the dongle by the EM serial family's, which its handshake picks).
const BoardFamily g_DongleFamily = {
    "Dongle", WIRE_WCOM, nullptr, 0, scanEntries(), IRCOM_ThreadFn, IRCOM_DecodeToSink, nullptr, nullptr, nullptr,
};
