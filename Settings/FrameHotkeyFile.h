#pragma once
// Hotkey bar layouts of IR frames on serial lines and USB bulk, by frame type,
// from ir_usb.dat of the working configuration folder. A connecting frame
// takes the first entry whose type equals the subtype it reports.

#include "Base/DeviceRecords.h"

constexpr int kUSBHotkeyEntries = 100;

struct tagUSBHotkey {
  int type;               // frame type, matched against the reported subtype
  tagHotKeyInfo hotkey;   // solution number, key counts, key size and gap
};

extern tagUSBHotkey g_strUSBHotkey[kUSBHotkeyEntries];

// Reads ir_usb.dat into g_strUSBHotkey: 1 when all 100 groups were read, 0
// when the file is missing or the reading ended at a group without a type.
int ReadIRUSBDat();
