#pragma once
// Flash operations of the HID receive threads. While a board is connected
// only its receive thread talks to it; a window files a request (see
// Com/DeviceRequests.h) and the thread carries it out between two reads with
// one of these operations. Each is a whole write transaction: configuration
// mode, begin marker, the package, end marker, and the board's driver mode
// again so that touch reports flow.
//
// A failure after the board entered configuration mode still returns it to
// its driver mode: a board left in configuration mode sends no touch reports.

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

// Writes the calibration (packages 64..66) with the save count usedTimes.
// count (17 from every caller) must be >= 0. 0 success; 1 a failed step; -1
// invalid arguments (null dev or points, negative seq, usedTimes or count).
// Board type 3 skips configuration mode and the begin marker.
int HID_WriteBackCal(HIDDevice* dev, int seq, int usedTimes, int count, tagPoint* points);
// Package 37 from three parameters; copied to g_com_anSleeptimeParms after a
// successful write. 0 success; -1 null dev, negative seq or a failed step.
int HID_WriteFlashSleepInterval(HIDDevice* dev, int seq, const int* parms);
// Package 161. Commands 1 and 3: one write without a transaction, 0 whatever
// it gave. Command 2: g_nCapSenValue = value, then a transaction; 0 or 1.
// Other commands, null dev or negative seq: -1.
int HID_WriteFlashCapLMD(HIDDevice* dev, int seq, int cmd, int value);
// Package 38. 0 success; 1 a failed work mode or marker; -1 a failed package
// write or invalid arguments.
int HID_SetAutoCalibrateInfo(HIDDevice* dev, int seq, tagAutoCaliParamInfo* info);
// The board's driver mode: 0 for board types 1, 7, 10, 12; none for type 3;
// 3 otherwise. 0 done or nothing to do; 1 null dev, negative boardType or a
// failed work mode. seq is not used.
int HID_ChangeToDriverModeAfterSavingCaliInfo(HIDDevice* dev, int seq, int boardType, char* name);
// The four no-driver calibration parameters from calibration points 1, 3, 5, 7.
void CalcAutoCalibrateParams(tagPoint* points, tagAutoCaliParamInfo& info);

// What a receive thread calls once per loop pass. Each takes a pending request
// of its kind (the slot's nCalSaveState for the calibration; the process-wide
// request words for the others, taken by the first thread that gets there),
// carries it out on dev and leaves the outcome in the request's status word.
// Result: 0 nothing was pending, 1 carried out successfully, -1 carried out
// and failed.
//
// Calibration: the slot's current 17 points and its FlashUsedTimes; status 0
// after success, -1 after a failure.
int HID_ServeCalibrationSave(HIDDevice* dev, int seq);
// The process-wide ones below are carried out by whoever holds their kind's
// DeviceRequestTake (Com/Hid/DeviceRequests.h); they take no guard themselves.
// Sleep-time parameters: status = the operation's result (0 or -1).
int HID_ServeSleepParmRequest(HIDDevice* dev, int seq);
// No-driver calibration parameters: status 0, or -1 on failure.
int HID_ServeAutoCaliRequest(HIDDevice* dev, int seq);
// Capacitive sensitivity: status 0 afterwards whatever the result.
int HID_ServeCapLMDRequest(HIDDevice* dev, int seq);

// The request kinds a thread serves, for HID_ServeFlashRequests.
enum FlashRequestKind : unsigned {
  FLASH_REQ_CALIBRATION = 1u,
  FLASH_REQ_SLEEP_PARMS = 2u,
  FLASH_REQ_AUTO_CALI = 4u,
  FLASH_REQ_CAP_LMD = 8u,
};
// Serves each pending request among kinds, in the order above, each under its
// kind's guard (a kind another thread holds is passed over). Returns the
// kinds that were carried out (successfully or not).
unsigned HID_ServeFlashRequests(HIDDevice* dev, int seq, unsigned kinds);
