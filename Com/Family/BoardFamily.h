#pragma once
// A board family: the boards that share one bus, one identification, one
// receive thread and one report decoder. Each family lives in a folder of its
// own under Com/Family/<Name>/ and exports one descriptor of this shape; the
// device scan finds families only through the list in Com/Scan/Families.cpp.

#include <cstddef>
#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/DecodeSink.h"
#include "Com/Scan/DeviceScan.h"

class HIDDevice;

// One piece of len bytes from board comNo: the family's result code, which
// steers its receive thread.
using FamilyDecoder = int (*)(int comNo, const std::uint8_t* report, int len, DecodeSink& sink);
using FamilyReceiveThread = void* (*)(void*);

// The scan table of a family whose bus has one scan step: that entry set to
// step, the others left empty.
template <typename Entry, typename Step>
DeviceScanFamilies Family_ScanEntry(Entry DeviceScanFamilies::*entry, Step step) {
  DeviceScanFamilies entries;
  entries.*entry = step;
  return entries;
}

struct BoardFamily {
  const char* name;
  int wire;                     // the _wiretype_t of its bus
  const int* boardTypes;        // the board types it serves
  std::size_t boardTypeCount;
  DeviceScanFamilies scan;      // its bus's scan entry (the others empty)
  FamilyReceiveThread receiveThread;  // in the form VOS_CreateThread takes
  FamilyDecoder decoder;
  // Identification setters for a flash without a configuration in the
  // current format; null where the family has none.
  void (*setHotkeyInfo)(tagConnectInfo*, tagHotKeyInfo*);
  void (*setFreqInfo)(tagConnectInfo*, tagFreqInfo*);
  void (*setHardwareInfo)(tagConnectInfo*);

  // HID boards that report a touch protocol (bit p for protocol p) are
  // connected by the family's connectTouch, before their board type is
  // looked at; dev is the scan's open, handshaken device of HID node `node`.
  unsigned touchProtocols = 0;
  int (*connectTouch)(HIDDevice& dev, tagConnectInfo& info, int node) = nullptr;

  bool servesTouchProtocol(int protocol) const {
    return protocol > 0 && protocol < 32 && (touchProtocols & (1u << protocol)) != 0;
  }

  bool serves(int wireType, int boardType) const {
    if (wireType != wire) return false;
    for (std::size_t i = 0; i < boardTypeCount; ++i)
      if (boardTypes[i] == boardType) return true;
    return false;
  }
};
