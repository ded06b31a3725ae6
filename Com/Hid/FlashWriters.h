#pragma once
// Writers of the HID flash packages: each builds one package's payload from
// the board records, a set of points or a global and writes it with
// HID_FlashWrite. They do not open the device, change the work mode or send
// the transaction markers; their callers do. Every writer stops at its first
// failed package write; packages written before stay in the board's flash.

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

// Result codes of the factory writes (shown by name on the factory page).
enum HidFlashResult {
  OK_HID_FLASH = 0,
  ERR_HID_OPEN = 1,
  ERR_HID_INIT = 20,
  ERR_HID_SUBTYPE = 21,
  ERR_HID_SN = 22,
  ERR_HID_DEFAULT = 23,
  ERR_HID_PRIVATE = 24,
  ERR_HID_HOTKEY = 30,
  ERR_HID_DISPLAY = 31,
  ERR_HID_PENTRAY = 32,
  ERR_HID_END = 50,
  ERR_HID_BEGIN = 51,
};

// Unless noted: 0 success, 1 a null argument or a failed write; "type len" is
// the report length of info->boardtype.
int HID_SetFlashInitInfo(HIDDevice* dev, int len);                  // 32 "TSLHID"; 1 for len <= 0
int HID_SetFlashSubTypeInfo(HIDDevice* dev, tagBoardInfo* info);    // 33
int HID_SetFlashSnInfo(HIDDevice* dev, tagBoardInfo* info);         // 34
int HID_SetFlashDefaultInfo(HIDDevice* dev, tagBoardInfo* info);    // 35
// 36, or 52 then 53 for board type 7 (53 only after 52 succeeded). The
// counts are clamped to 60 bytes, and the EM count of type 7 also to the
// bytes the record holds from parm2 on.
int HID_SetFlashPrivateInfo(HIDDevice* dev, tagBoardInfo* info);
int HID_SetFlashDisplayInfo(HIDDevice* dev, tagBoardInfo* info);    // 49
int HID_SetFlashPenTrayInfo(HIDDevice* dev, tagBoardInfo* info);    // sends nothing
int HID_SetFlashDecodeInfo(HIDDevice* dev, tagBoardInfo* info);     // 67, zeros
// 51 with 64-byte reports from g_fTransforParam: one group of 8 floats, or
// two of 4 (250 ms apart) for board type 7.
int HID_SetFlashPosRateInfo(HIDDevice* dev, tagBoardInfo* info);
// 68 from four gains 0..7 (stored as 7 - gain). -1 null dev; 1 a gain out of
// range (nothing sent), null gains or a failed write.
int HID_SetFlashIncrInfo(HIDDevice* dev, int* gains);
// 105: name bytes 0..15 and 31..35 (bytes past the name's end are sent as 0).
// -1 for a null argument.
int HID_SetFlashFirmwareNameInfo(HIDDevice* dev, const char* name);
// 64, 65, 66: the save count and 17 points (X and Y big-endian). 1 also for a
// negative count.
int HID_SetFlashCalibrateInfo(HIDDevice* dev, int count, tagPoint* points, int len);
// One package 48 per present key, at most 30; 1 when a 30th key is reached.
int HID_SetFlashHotkeyInfo(HIDDevice* dev, tagKeyBoardInfo* keys, tagBoardInfo* info);
// The present hotkey bars themselves as keys (one package 48 each).
int HID_SetFlashSpecialHotkeyInfo(HIDDevice* dev, tagBoardInfo* info, int len);
// The common packages in order: 0, 1 for a null argument, or the code of the
// first failing step (20, 21, 22, 23, 24, 31, 32).
int HID_SetCommonFlashInfo(HIDDevice* dev, tagBoardInfo* info);
