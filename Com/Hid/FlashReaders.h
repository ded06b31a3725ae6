#pragma once
// Readers of a first-generation HID board's flash configuration: the board
// information and first hotkey, the firmware name and the last calibration
// saved to the board. They run on the thread that owns the device (the scan
// thread while a board connects, the GUI thread for the factory page).
//
// Bytes read from the board are taken with their lengths checked: texts are
// copied bounded and terminated, counts are clamped to the records' arrays.

#include <functional>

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
// A board is never run on a calibration it did not read. Every family's
// read of a calibration package at a board's start goes through
// HID_ReadCalibrationPackage: read gives 1 while the package is not read (no
// answer in time: a busy machine, an answer the board lost), and the package
// is asked again, kCalibrationReadTries times in all, while no stop holds;
// any other result (0 read, the board's own answer that it keeps none) ends
// the tries and is returned. A start whose calibration is still not read
// (1) is not made: its device is closed, kCalibrationNotReadLog logged, and
// the next scan pass asks again.
constexpr int kCalibrationReadTries = 3;
extern const char* const kCalibrationNotReadLog;
int HID_ReadCalibrationPackage(const char* function, int package, const std::function<int()>& read);
// Packages 64..66 into conn->FlashUsedTimes and the 17 points (report length
// of conn->boardType), each read as above: 0 every package read; 2 the board
// answered in the old protocol (it keeps no calibration); 1 a package still
// not read, a stop, or a null argument.
int HID_SetConnCaliInfo(HIDDevice* dev, tagConnectInfo* conn, tagPoint* points);
// Package 68 into g_com_anBulkSideGains[0..3] (7 - byte): 0, or -1.
int HID_GetIncrInfoFromFlash(HIDDevice* dev);
