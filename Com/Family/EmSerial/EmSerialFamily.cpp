#include "Com/Family/EmSerial/EmSerialFamily.h"

#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Scan/DeviceScan.h"

namespace {

const int kBoardTypes[] = {BOARD_EM, BOARD_PS};

// The pen decoder with a fresh state and the bands of the commonest
// hardware (type 35); the receive thread decodes with the board's own.
int decodeForFamily(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  EMCOM_SetFREQInfo(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, frame, len, &bands, BOARD_EM, sink, Pub_GetCurrentTimeClick(), 0);
}

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.EMCOM_Scan = EMCOM_Scan;
  return entries;
}

void setHotkeys(tagConnectInfo* info, tagHotKeyInfo* keys) { EMCOM_SetHotkeyInfo(info, keys); }
void setBands(tagConnectInfo* info, tagFreqInfo* bands) { EMCOM_SetFREQInfo(info, bands); }

}  // namespace

const BoardFamily g_EmSerialFamily = {
    "EmSerial",
    WIRE_COM,
    kBoardTypes,
    sizeof kBoardTypes / sizeof kBoardTypes[0],
    scanEntries(),
    EMCOM_ThreadEntry,
    decodeForFamily,
    setHotkeys,
    setBands,
    EMCOM_SetSnInfo,
};
