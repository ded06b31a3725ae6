#include "Com/Family/Lan/LanFamily.h"

#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Com/Hid/EmBoardTables.h"

namespace {

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.LANDEV_Scan = LANDEV_Scan;
  return entries;
}

// The LAN board's frames are the EM serial boards' pen frames: the shared
// pen decoder with a fresh state and the commonest hardware's bands.
int decodeForFamily(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  EMCOM_SetFREQInfo(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, frame, len, &bands, BOARD_EM, sink, Pub_GetCurrentTimeClick(), 0);
}

}  // namespace

const BoardFamily g_LanFamily = {
    "Lan", WIRE_LAN, nullptr, 0, scanEntries(), EMLAN_ThreadFn, decodeForFamily, nullptr, nullptr, nullptr,
};
