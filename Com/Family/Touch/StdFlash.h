#pragma once
// The standard generation's flash protocol (touch protocol 2): 64-byte
// exchanges that start 80 FF and a command byte (A0 read a package, EE burn
// start, E0 burn a package, EF burn end), each echoed with one status byte
// added; the three areas named by the whiteboard answer's flash addresses;
// the common configuration record and the two fields of the private area
// that the service reads (firmware name, side gains).
//
// Every exchange runs on the thread that owns the open HIDDevice and drains
// its ring: reports that arrive meanwhile (touch frames, heartbeats) are read
// and dropped.

#include <cstdint>

#include "Base/DeviceRecords.h"

class HIDDevice;

constexpr int FU_PKG_SIZE = 32;
constexpr int FU_COMM_PKG_NUM = 17;
constexpr int FU_COMM_INFO_SIZE = 532;
constexpr int FU_PRIVATE_PKG_NUM = 243;
constexpr int FU_PRIVATE_SIZE = FU_PRIVATE_PKG_NUM * FU_PKG_SIZE;  // 7776
constexpr int FU_EXCHANGE_TIMEOUT_MS = 10000;

// The common configuration record. In flash it is 532 bytes of little-endian
// fields at fixed offsets (FU_PackCommBoardInfo / FU_UnpackCommBoardInfo);
// this struct is only the service's working copy.
struct tagCommBoardInfo {
  int32_t BoardType;          // negative: the area was never written
  char SubType[20];           // not necessarily terminated
  char SN[32];
  char BomNo[16];             // not necessarily terminated
  int32_t ExpressKey, LeftHotkeyNum, RightHotkeyNum, BottomHotkeyNum;
  int32_t HotkeyWidth, HotkeyHeight, HotkeyInterval, HardkeyNum, KeyType;
  int32_t ScreenX0, ScreenY0, ScreenX1, ScreenY1;
  int32_t LX0, LY0, LX1, LY1;
  int32_t RX0, RY0, RX1, RY1;
  int32_t BX0, BY0, BX1, BY1;
  uint8_t reserved1[4];       // carried unchanged
  int32_t CalPoints[17][2];   // x then y
  int32_t MaxPoints, Mirroring;
  uint8_t reserved2[168];     // carried unchanged
  int32_t kx, ky, xoff, yoff;
  uint8_t nlport, nlpin, i2ctype, sclport, sclpin, sdaport, sdapin, supportges;
  int32_t gesstartY, gesendy;
  uint8_t sinport, sinpin, ackport, ackpin, ledport, ledpin, supportpen, penreserve;
  int32_t MagicNum;
};

// The record to and from its 532 flash bytes.
void FU_PackCommBoardInfo(const tagCommBoardInfo& info, uint8_t out[FU_COMM_INFO_SIZE]);
void FU_UnpackCommBoardInfo(const uint8_t in[FU_COMM_INFO_SIZE], tagCommBoardInfo& info);
// Level-6 log of a common record for function f: the title, the fields from
// BoardType to BY1 and the 17 calibration points.
void FU_LogCommRecord(const char* f, const char* title, const tagCommBoardInfo& c);
// Level-6 log of the record's two pin-map lines (the light sensor and I2C
// pins, the pen pins).
void FU_LogCommPinMaps(const char* f, const tagCommBoardInfo& c);

// The common record of the board connected last (the connect path fills it).
extern tagCommBoardInfo g_stCommBrdInfo;

// One A0 exchange: 1 for null arguments or dataLen 0, a failed write or no
// matching reply in 10 s; 0 with status = the reply's status byte, and only
// for status 0 dataLen bytes of the reply at dataOffset copied to out.
int FU_ReadFlash_Std(HIDDevice* dev, const uint8_t* area, int pkgIndex, uint8_t dataOffset, uint8_t dataLen,
                     uint8_t* out, int& status);
// One E0 exchange: 1 for a null dev or data, dataLen 0, a failed write or time-out; 0 with
// status = reply byte 9.
int FU_Burn(HIDDevice* dev, int pkgIndex, uint8_t dataOffset, uint8_t dataLen, const uint8_t* data, int& status);
// One EE / EF exchange: 1 for null arguments, pkgSize or totalBytes not
// positive, a failed write or time-out; 0 with status = reply byte 13.
int FU_BurnStart(HIDDevice* dev, int byte3, int pkgSize, const uint8_t* area, int totalBytes, int& status);
int FU_BurnEnd(HIDDevice* dev, int byte3, int pkgSize, const uint8_t* area, int totalBytes, int& status);

// Package pkgIndex of area into pkg (32 bytes), then len bytes of newData at
// byteIndex (kept inside the package). 1 for a null dev, the read's failure
// code, 1 for a read the board refused (its status not 0), else 0.
int FU_OrganizeDataByByteIndexOfPkg(HIDDevice* dev, const uint8_t* area, int pkgIndex, int byteIndex,
                                    const uint8_t* newData, int len, uint8_t* pkg);
// Whole areas: 0, or 1 on bad arguments or the first failed package (out
// untouched). A package refused with a non-zero status reads as zeros.
int FU_GetCommCfgInfoFromFlash(HIDDevice* dev, tagCommBoardInfo* out);
// out holds FU_PRIVATE_SIZE bytes; area null: the last whiteboard answer's.
int FU_GetPrivateCfgInfoFromFlash(HIDDevice* dev, uint8_t* out, const uint8_t* area = nullptr);
// Private bytes 44..47 into gains[0..3]: 0, 1 for a null dev or a failed read.
int FU_IRMULT_GetSideGain(HIDDevice* dev, int* gains);
// Private bytes 23..42 into info.FirmwareName: 0, 1 for a null dev or a
// failed read, -2 when bytes 23 and 24 are both FF (never written).
int FU_IRMULT_GetFirmwareName(HIDDevice* dev, tagConnectInfo& info);
