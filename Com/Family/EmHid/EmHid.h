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

#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"

class HIDDevice;

extern const BoardFamily g_EmHidFamily;

int EMHID_ThreadFn(void* arg);
void* EMHID_ThreadEntry(void* arg);
// 80 04 00 7A 52 CE padded with zeros to len bytes; nothing for a null device
// or len <= 0. The combined boards' threads answer with it too.
void EMHID_SendReplyHB(HIDDevice* dev, int comNo, int len);

// The board types whose traits row names `kind` as their receive thread, over
// every type a HID handshake can report (0..254); `out` holds 255 entries.
std::size_t EmHid_TypesServedBy(int kind, int* out);
