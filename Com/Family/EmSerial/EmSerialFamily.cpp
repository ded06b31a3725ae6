/*
 * Describes the serial EM boards as one BoardFamily record that joins scan, thread entry, decoder
 * and record-filling functions, and decodes single frames outside a receive thread.
 */
#include "Com/Family/EmSerial/EmSerialFamily.h"

#include <iterator>

#include "Base/BoardTraits.h"
#include "Base/Runtime.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Scan/DeviceScan.h"

namespace {

const int kBoardTypes[] = {BOARD_EM, BOARD_PS};

void setHotkeys(tagConnectInfo* info, tagHotKeyInfo* keys) { EMCOM_SetHotkeyInfo(info, keys); }
void setBands(tagConnectInfo* info, tagFreqInfo* bands) { EMCOM_SetFREQInfo(info, bands); }

}  // namespace

int EMCOM_DecodeToSink(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  EMCOM_SetFREQInfo(&info, &bands);
  // The decoder lives for one call, so a brush or two-pen frame that depends on an earlier one is
  // read as if it were the first.
  EmPenDecoder decoder;
  return decoder.decode(comNo, frame, len, &bands, BOARD_EM, sink, Pub_GetCurrentTimeClick(), 0);
}

const BoardFamily g_EmSerialFamily = {
    "EmSerial", WIRE_COM, kBoardTypes, std::size(kBoardTypes),
    Family_ScanEntry(&DeviceScanFamilies::EMCOM_Scan, EMCOM_Scan),
    EMCOM_ThreadEntry, EMCOM_DecodeToSink, setHotkeys, setBands, EMCOM_SetSnInfo,
};
