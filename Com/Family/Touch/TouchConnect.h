#pragma once
// Connection of the HID boards that report a touch protocol in their
// whiteboard answer: 1 (first generation, FW_ flash protocol) and 2
// (standard generation, FU_ flash protocol). HID_Scan hands the open,
// handshaken device over before it looks at the board type; these read the
// board's description, hotkeys and calibration from its own flash, register
// it and start NEWTOUCHHID_ThreadFn for its registry slot.
//
// Each board's flash area addresses and (standard generation) its common
// record are kept per registry slot, so that a calibration save writes this
// board's record at this board's addresses even when another board connected
// later; g_stCommBrdInfo and the address globals hold the last board's.

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Pub/ConnectPool.h"

class HIDDevice;

struct TouchSlotRecord {
  uint8_t appAddr[4];
  uint8_t commAddr[4];
  uint8_t privAddr[4];
  tagCommBoardInfo comm;  // standard generation only
};
// Written by the connect path before the slot's thread starts; afterwards
// only that thread uses its slot's record.
extern TouchSlotRecord g_touchSlotRecords[MAX_CONNECT_NUM];

// 0 registered with a running thread, also when the registry refused the
// board; 1 on every other failure. dev is closed on return.
int HID_ConnectTouch(HIDDevice& dev, tagConnectInfo& info, int slot);
int HID_ConnectTouchNew(HIDDevice& dev, tagConnectInfo& info, int slot);
// The common record into the registry records; nothing for a null pointer.
void FU_SetConnectInfo(tagCommBoardInfo* comm, tagConnectInfo* info, tagHotKeyInfo* hotkeys);
