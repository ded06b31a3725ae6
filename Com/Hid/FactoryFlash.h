#pragma once
// The factory write and read sequences of the production page. Each call is
// one whole job, run synchronously on the caller's thread (the page runs them
// off the GUI thread) over a HID connection of its own: open the board, work
// mode 1, a write transaction of packages, work mode 2, close. The caller
// makes sure no receive thread owns the board meanwhile (both would consume
// the same reports).
//
// Every sequence opens "/dev/tslwb-hid" followed by the node the last
// detection found (g_nHidDevIndex), so a write never reaches another board
// than the one detected. Results are the HidFlashResult codes of
// FlashWriters.h (0 OK_HID_FLASH, 1 ERR_HID_OPEN, ...). A failed step closes
// the device and returns at once: packages written before stay in flash, and
// neither the end marker nor work mode 2 is sent.

#include "Base/DeviceRecords.h"

class HIDDevice;

// The production page's buttons.
// 1 for a null record, else HID_SetFlashInfo(info).
int WriteHidFlashInfo_Start(tagBoardInfo* info);
// 1 if either is null; board type 0 with a serial number (a non-empty text):
// HID_SetIROnlySnFlashInfo(info); otherwise HID_SetEasyFlashInfo(info, keys).
int WriteHidEasyFlashInfo_Start(tagBoardInfo* info, tagKeyBoardInfo* keys);
// The hotkey table (and, for types 7 and 11, the position rates) in one
// transaction; 30 for a null argument or before any detection.
int WriteHotkeyToHidFlash_Start(tagKeyBoardInfo* keys, tagBoardInfo* info);
// Detects the board, stores its type in info->boardtype and reads its whole
// configuration; 0 success, 1 failure (also for a null argument). The device
// is closed both ways.
int ReadHidFlashInfo_Start(tagBoardInfo* info, tagKeyBoardInfo* keys);

// The sequences themselves.
// Whole configuration and an initial calibration (save count 10, 17 zero
// points; its failure is logged and passed over). No hotkey table.
int HID_SetFlashInfo(tagBoardInfo* info);
// Common packages, hotkeys and the board type's extras in one transaction.
int HID_SetEasyFlashInfo(tagBoardInfo* info, tagKeyBoardInfo* keys);
// The serial-number package alone (32-byte reports, 64 for board type 8);
// 22 when it is refused.
int HID_SetIROnlySnFlashInfo(tagBoardInfo* info);
// g_com_anBulkSideGains 0..3 as package 68 on a device the caller opened,
// leaving the board in test mode (170). 0, or -1 for a null argument or a
// failed work mode. Nothing in the service calls it.
int HID_SetIncrInfoToFlash(HIDDevice* dev, const char* name);
