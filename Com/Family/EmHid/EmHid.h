#pragma once
// The EM pen boards on HID: every HID board type that has no receive thread of
// its own (Base/BoardTraits.h names them). Their pen frames are the EM serial
// frames with head 80h (80h, length, payload, CEh) inside the input reports.
//
// EMHID_ThreadFn opens the board, puts it in EM driver mode (type 1 first in
// no-driver mode), then takes frames, decodes them with the shared EM pen
// decoder, answers heartbeats, lifts the pen 80 ms after the last pen-down,
// saves a calibration on request, and ends on a stop request or after 8 s
// without a frame (unless a save is pending). Board type 10 ends after a
// save, so that the next scan finds it again.

#include "Base/BoardTraits.h"
#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"

class HIDDevice;

extern const BoardFamily g_EmHidFamily;

void* EMHID_ThreadEntry(void* arg);
// 80 04 00 7A 52 CE padded with zeros to len bytes; nothing for a null device
// or len <= 0. The combined boards' threads answer with it too.
void EMHID_SendReplyHB(HIDDevice* dev, int comNo, int len);

// The board types whose traits row names `kind` as their receive thread, over
// every type a HID handshake can report (0..254).
struct EmHidTypes {
  int types[255];
  std::size_t count;
};
EmHidTypes EmHid_TypesServedBy(ReceiveThreadKind kind);

// The descriptor of an EM pen family on HID (this one and the two combined
// EM and IR families): the HID scan finds its boards, the HID setters fill
// their records.
BoardFamily EmHid_Family(const char* name, const EmHidTypes& types, FamilyReceiveThread thread,
                         FamilyDecoder decoder);

// A frame through the EM pen decoder, with the bands setFreq gives the board
// that info describes.
int EmHid_DecodeWith(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink, tagConnectInfo info,
                     void (*setFreq)(tagConnectInfo*, tagFreqInfo*), int boardType, int flag);
