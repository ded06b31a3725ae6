#pragma once
// The OEM multi-touch frame's own HID protocol: 64-byte reports whose first
// byte is FEh and whose second is a command (handshake A0/A1, work mode
// A2/A3, package read B2/B3, package write B0/B1, heartbeat A5 answered A4),
// its flash package map (16 marker, 32..35 configuration, 36 first hotkey,
// 37 calibration, F0/F1 write brackets) and the calibration save built on it.
// Every exchange writes one request and reads the board's answer after its
// pauses (HID_ExchangePause: MySleep under a test's sleep, so tests run them
// on their own clock).

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

constexpr int OEM_REPORT_LEN = 64;
constexpr int OEM_PAYLOAD_LEN = 61;  // report bytes 3..63
constexpr std::uint8_t OEM_PREFIX = 0xFE;
constexpr std::uint8_t OEM_HEARTBEAT = 0xA5;
constexpr std::uint8_t OEM_HEARTBEAT_REPLY = 0xA4;

// Packages of the board's flash.
enum OemPackage : std::uint8_t {
  OEM_PKG_MARKER = 0x10,     // "TSLHID" once the flash is initialised
  OEM_PKG_SUBTYPE = 0x20,    // subtype and BOM number texts
  OEM_PKG_SN = 0x21,         // serial number
  OEM_PKG_KEYS = 0x22,       // key layout
  OEM_PKG_PRIVATE = 0x23,    // 30 private parameter bytes
  OEM_PKG_HOTKEY = 0x24,     // first hotkey
  OEM_PKG_CALIBRATE = 0x25,  // calibration points 0..14
  OEM_PKG_WRITE_BEGIN = 0xF0,
  OEM_PKG_WRITE_END = 0xF1,
};
constexpr int OEM_CAL_POINTS = 15;  // points held by the calibration package

// Work modes of the OEM board.
constexpr std::uint8_t OEM_MODE_DRIVER = 1;
constexpr std::uint8_t OEM_MODE_NODRIVER = 0;

// Flash states of OEM_GetFlashState.
constexpr int OEM_FLASH_READ_FAILED = 1;
constexpr int OEM_FLASH_UNINITIALISED = 4;
constexpr int OEM_FLASH_INITIALISED = 5;

// Handshake: n (at least 8) answer bytes from answer byte 2 into out; 0 or 1.
int OEM_HandShake(HIDDevice* dev, unsigned char* out, int n);
// Work mode m: 0 when echoed within 10000 ms, else 1 (name is not used).
// *written (when given) says whether the request went out. Its exchanges,
// like every HID exchange, give up when the calling thread's exchanges are
// stopped (HID_ExchangePause).
int OEM_SetWorkMode(HIDDevice* dev, const char* name, unsigned char mode, bool* written = nullptr);
// One package read into the caller's 61-byte out; 0 or 1, no second attempt.
int OEM_Read(HIDDevice* dev, unsigned char pkg, unsigned char* out);
// One package write of the 61 bytes at data; 0 when acknowledged within 10000 ms.
int OEM_Write(HIDDevice* dev, unsigned char pkg, unsigned char* data);
// 5 initialised, 4 not initialised, 1 read failed or null device.
int OEM_GetFlashState(HIDDevice* dev);
// Writes package F0h (begin) or F1h (end) with 61 zero bytes; other states 1.
int OEM_SetFlashState(HIDDevice* dev, unsigned char state);
// Packages 32, 33, 34, 35 and the first hotkey, in this order; 0 or 1.
int OEM_GetFlashInfo(HIDDevice* dev, tagBoardInfo* board, tagKeyBoardInfo* keys);
// The first-hotkey read; only an answer FE B3 24 counts. 0 or 1.
int OEM_GetHotkeyInfo(HIDDevice* dev, tagKeyBoardInfo* keys);
// Package 37 into points 0..14 (16-bit big-endian); 0 or 1.
int OEM_GetCalibrateInfo(HIDDevice* dev, tagPoint* points);
// Points 0..14 as package 37; 0 or 1.
int OEM_SetCalibrateInfo(HIDDevice* dev, tagPoint* points);
// F0, 37, F1: 0 saved, 1 failed (the board is put back into driver mode),
// -1 bad arguments.
int OEM_SaveCalibrateInfo(HIDDevice* dev, int seq, tagPoint* points);
int OEM_ChangeToDriverModeAfterSavingCaliInfo(HIDDevice* dev);
// FE A4; 0 when written.
int OEM_ReplyHB(HIDDevice* dev);
