#pragma once
// Readers of a first-generation HID board's flash configuration: the board
// information and first hotkey, the firmware name and the last calibration
// saved to the board. They run on the thread that owns the device (the scan
// thread while a board connects, the GUI thread for the factory page).
//
// Bytes read from the board are taken with their lengths checked: texts are
// copied bounded and terminated, counts are clamped to the records' arrays.

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

// The configuration packages of info->boardtype (set by the caller) into info
// and, for every type but 14, the first hotkey into keys. 0 success; 1 null
// dev or info, null keys where the hotkey is read, or a required package that
// could not be read (the fields read so far keep their new values).
int HID_GetFlashInfo(HIDDevice* dev, tagBoardInfo* info, tagKeyBoardInfo* keys);
// Package 48 (the first key) with a request of its own: 0 success; 1 a null
// argument, len <= 0, nothing sent, nothing read or an answer that is not
// package 48's.
int HID_GetFlashHotkeyInfo(HIDDevice* dev, tagKeyBoardInfo* keys, int len);
// Package 105 into name (at least 16 bytes): 15 characters and a terminating
// zero. 0 success, 1 read failure, -1 null argument.
int HID_GetFlashFirmwareNameInfo(HIDDevice* dev, char* name);
// Packages 64..66 into conn->FlashUsedTimes and the 17 points (report length
// of conn->boardType). A package not answered in time (a busy machine, an
// answer the board lost) is asked again, up to kCalibrationReadTries times in
// all, so that a board is never run on a calibration it did not read:
// 0 every package read; 2 the board answered in the old protocol (it keeps
// no calibration); 1 a package still not read, a stop, or a null argument.
constexpr int kCalibrationReadTries = 3;
int HID_SetConnCaliInfo(HIDDevice* dev, tagConnectInfo* conn, tagPoint* points);
// Package 68 into g_com_anBulkSideGains[0..3] (7 - byte): 0, or -1.
int HID_GetIncrInfoFromFlash(HIDDevice* dev);
