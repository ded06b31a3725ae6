#pragma once
// The flash package protocol of first-generation HID boards and the map of
// their packages. A board keeps its configuration as numbered packages of 60
// bytes; one request reads a package, one write report (echoed by the board)
// writes one. Writes run inside a transaction: configuration mode, the begin
// marker 'Q', the packages, the end marker 'P', back to a working mode.
//
// Exchanges run on the thread that owns the HIDDevice; no lock is taken.

#include <atomic>
#include <cstdint>

#include "Base/DeviceRecords.h"

class HIDDevice;

// Payload bytes of one package; a read delivers bytes 0..58 of them.
constexpr int FLASH_PACKAGE_SIZE = 60;
// Requests and answers live in buffers of this size; longer report lengths
// are clamped to it.
constexpr int FLASH_REPORT_SIZE = 64;

// Package numbers in use.
enum FlashPackage : std::uint8_t {
  FLASH_PKG_INIT = 32,          // "TSLHID": the flash is initialised
  FLASH_PKG_SUBTYPE = 33,       // subtype 0..11, BOM number 12..26
  FLASH_PKG_SN = 34,            // serial number 0..29, BOM 30..47, three ints
  FLASH_PKG_DEFAULT = 35,       // key layout bytes
  FLASH_PKG_PRIVATE = 36,       // private parameters (every type but 7)
  FLASH_PKG_SLEEP = 37,         // sleep-time parameters, three LE16
  FLASH_PKG_AUTOCALI = 38,      // no-driver calibration parameters
  FLASH_PKG_HOTKEY = 48,        // one hotkey per write
  FLASH_PKG_DISPLAY = 49,       // display rectangle, four LE16
  FLASH_PKG_PENTRAY = 50,       // read, never written, never used
  FLASH_PKG_POSRATE = 51,       // EM-to-IR position rates (floats)
  FLASH_PKG_PRIVATE_EMIR = 52,  // private parameters of board type 7
  FLASH_PKG_PRIVATE_EM = 53,    // EM private parameters of board type 7
  FLASH_PKG_CALI_1 = 64,        // save count, points 0..4
  FLASH_PKG_CALI_2 = 65,        // points 5..10
  FLASH_PKG_CALI_3 = 66,        // points 11..16
  FLASH_PKG_DECODE = 67,        // decode information (zeros)
  FLASH_PKG_INCR = 68,          // side gains as 7 - gain
  FLASH_PKG_END = 0x50,         // 'P' end marker
  FLASH_PKG_BEGIN = 0x51,       // 'Q' begin marker
  FLASH_PKG_FWNAME = 105,       // firmware name
  FLASH_PKG_CAPLMD = 161,       // capacitive sensitivity command
};

// Calibration points carried by packages 64..66.
constexpr int FLASH_CALI_POINT_NUM = 17;

// LE16 of the package layouts: v % 256 then v / 256 (truncating), read back
// as byte0 + 256 x byte1.
inline void FlashPutLE16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v % 256);
  p[1] = static_cast<std::uint8_t>(v / 256);
}
inline int FlashGetLE16(const std::uint8_t* p) { return p[0] + 256 * p[1]; }

// 0 acknowledged; 1 null dev or data, len <= 0, nothing sent, or no
// acknowledgement (02 F1 pkg 00 00) within 10 000 ms.
int HID_FlashWrite(HIDDevice* dev, std::uint8_t pkg, const std::uint8_t* data, int len);
// Reads package pkg into the 60-byte out (written only on success): 0
// success, 2 the board answered in the old protocol (02 FF), 1 any other
// failure. The answer is looked for 60 ms after the request, no second
// attempt.
int HID_FlashRead(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* out, int len);
// The answer to a package read request (02 F2 pkg) from what the ring holds
// once the answer's 60 ms have passed: the first report of up to len bytes
// that echoes 02 F3 pkg 00, or an old-protocol answer (byte 1 FF). Reports
// that arrived meanwhile (touch reports, heartbeats of a board in use) are
// passed over and counted in passedOver, each logged at level 6 for
// function. Returns the answer's length, 0 when the ring held none.
int HID_FlashTakeReadAnswer(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* answer, int len, int& passedOver,
                            const char* function);
// The same exchange for packages whose payload byte j travels at report byte
// 4 + j both ways (the tube packages): out receives all 60 payload bytes.
int HID_FlashReadRaw(HIDDevice* dev, std::uint8_t pkg, std::uint8_t* out, int len);
// Package 32 with the board type's report length: 5 "TSLHID" present, 4 not,
// 2 old protocol, 1 failure or null dev. value is not used.
int HID_GetFlashState(HIDDevice* dev, int boardType, int value);
// Transaction marker 'Q' (begin) or 'P' (end): 1 without sending for another
// state or len <= 0, else the result of HID_FlashWrite.
int HID_SetFlashInfoState(HIDDevice* dev, std::uint8_t state, int len);
// A transaction marker and the lines a sequence logs for it (each sequence
// keeps its own wording).
struct FlashMarker {
  std::uint8_t state;  // FLASH_PKG_BEGIN or FLASH_PKG_END
  const char* failed;  // logged at level 3
  const char* done;    // logged at the caller's level
};
// Writes the marker, its outcome logged as function's; true when acknowledged.
bool HID_WriteFlashMarker(HIDDevice* dev, const FlashMarker& marker, int len, const char* function, int doneLevel);

// Package contents kept outside the records.
// Side gains: entries 0..3 from package 68; all 8 set by the side-gain requests.
extern int g_com_anBulkSideGains[8];
// Sleep-time parameters from package 37, or queued for it.
extern int g_com_anSleeptimeParms[3];
// Capacitive sensitivity: parm[1] of a capacitive board or the last LMD saved.
extern std::atomic<int> g_nCapSenValue;
// The no-driver calibration parameters queued for package 38.
extern tagAutoCaliParamInfo g_com_stAutoCaliInfo;
