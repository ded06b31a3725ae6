#pragma once
// The first generation's flash protocol (touch protocol 1): 64-byte reports
// 02 cmd 01 00 params.. answered 02 cmd 08 00 00 ..; its readers (flash
// state, configuration, side gains, firmware name, calibration), the writes a
// receive thread carries out (calibration, IR gain, capacitive sensitivity),
// the configuration writer of the burn, and the burn state that both
// generations' burns report through.
//
// Commands: E0 bootloader connect, E1 bootloader disconnect, E2 upgrade (type,
// package count), E3 read a package, E4 write a package, E5 bootloader
// handshake, EE flash write (commit; also starts the application).

#include <atomic>
#include <cstdint>

#include <QByteArray>
#include <QList>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

constexpr int FW_REPORT_LEN = 64;
constexpr int FW_CFG_DATA_LEN = 50;   // data bytes of a configuration package
constexpr int FW_APP_DATA_LEN = 57;   // data bytes of an application package
constexpr int FW_GENERAL_PKG_NUM = 17;
constexpr int FW_EXCHANGE_TIMEOUT_MS = 10000;
// A burn's upgrade count and package index travel as 16 bits.
constexpr int FW_MAX_PKG_NUM = 65535;

enum FwCfgType { FW_CFG_APP = 1, FW_CFG_GENERAL = 2, FW_CFG_SPECIAL = 3 };

// ---- Burn state (shared with the standard generation's burns) ----
extern HIDDevice g_com_stHidDev;  // the device of a burn connection
extern std::atomic<int> g_com_nIsFWConnect;
extern std::atomic<int> g_com_nFwCntStatus;
extern std::atomic<int> g_com_nFwBurnStatus;
extern std::atomic<int> g_com_nFwDisCntStatus;
extern std::atomic<int> g_com_nFwPkgWritedNum;
extern std::atomic<int> g_com_nFwTotalPkgNum;
extern std::atomic<int> g_com_nFwAppTotalPkgNum;
extern std::atomic<int> g_com_nFwGenCfgTotalPkgNum;
extern std::atomic<int> g_com_nFwSpecCfgTotalPkgNum;
// IR gain request: 1 requested, 0 written, 2 failed, -1 none yet; the value 0..7.
extern std::atomic<int> g_com_nIrSetGainStatus;
extern std::atomic<int> g_com_nIrSetGainValue;
// IR gain of an IR multi-touch board (special package 0 byte 44).
extern std::atomic<int> g_nIRGainValue;
// Capacitive sensitivity as read when the board connected.
extern std::atomic<int> g_nCapSenValueAppStart;

int FW_Connect_Status();
int FW_Burn_Status();
int FW_Disconnect_Status();
int FW_PkgWrited_Num();

// ---- Exchanges ----
// Read: 0 with the 50 data bytes in out, -2 for a package never written
// (index FF FF), 1 for null arguments, len <= 0, a failed write or time-out.
int FW_HID_DataRead(HIDDevice* dev, uint8_t cmd, int pkgIndex, int cfgType, uint8_t* out, int len, int pollMs);
// cmd with the 60 params as bytes 4..63; 0 on the echo 02 cmd 08 00 00, else 1.
int FW_HID_DataWrite(HIDDevice* dev, uint8_t cmd, const uint8_t* params, int len);
// The same, first looking for the echo after waitMs, then every 2 ms.
int FW_HID_DataEasyWrite(HIDDevice* dev, uint8_t cmd, const uint8_t* params, int len, int waitMs);
// Looks once, 80 ms on, for the echo of a package write: 0, else 1.
int FW_DataWriteReplyChk(HIDDevice* dev, int cfgType, int pkgIndex, int len);

// ---- Readers ----
// 7 "TSLHID" in general package 3, 4 not, 1 null dev or unreadable / empty.
int FW_GetFlashState(HIDDevice* dev);
// info->boardtype is set by the caller. 0, or 1 on a null argument or failed read.
int FW_GetFlashInfo(HIDDevice* dev, tagBoardInfo* info);
int FW_GetSideGainFromFlash(HIDDevice* dev, int* gains);
int FW_IRMULT_GetFirmwareName(HIDDevice* dev, tagConnectInfo& info);
// The 17 calibration points from packages 10 and 11, each package asked
// again while it is not answered (HID_ReadCalibrationPackage): 0 read, -2 an
// empty calibration area, 1 still not read or a null argument.
int FW_SetConnCaliInfo(HIDDevice* dev, tagConnectInfo* info, tagPoint* points);
int FW_OrganizeConfigDataByByteIndexOfPkg(HIDDevice* dev, int cfgType, int pkgIndex, int byteIndex, uint8_t value,
                                          uint8_t* pkg);
// Whiteboard answer bytes 3..10 as "%02X." x 8 into out (30 bytes): 0, or -1.
int FW_GetFirmwareVer(const uint8_t* wbReply, char* out);

// ---- Shared by both burns ----
int FW_DetectHidDevice_Start();
// Opens node index on dev and runs the first handshake: 0 (left open), 1 open
// failed, 2 handshake failed, -1 null dev.
int COMMON_HID_Handshake(unsigned int index, HIDDevice* dev);
// Whiteboard handshake of a burn connection: mode = byte 2, the version
// text, the three area addresses. 0, or 1 (also for byte 17 other than 1).
// answerOut (64 bytes, may be null) receives the whole answer.
int FW_WB_HandShake(HIDDevice* dev, uint8_t& mode, char* fwVersion, int len, uint8_t* answerOut = nullptr);

// ---- Writes ----
int FW_Write_UpgradeCmd(HIDDevice* dev, int cfgType, int pkgCount, int len);
int FW_FlashWriteCmd(HIDDevice* dev, int len);
int FW_SetFlashCalibrateInfo(HIDDevice* dev, tagPoint* points);
int FW_WriteFlashIRGain(HIDDevice* dev, int seq, int gain);
int FW_WriteFlashCapLMD(HIDDevice* dev, int seq, int cmdType, int value);
int FW_IRAdjustGain_Start(int gain);
int FW_IRAdjustGain_Status();
int FW_WriteConfigToDevice(int cfgType, int pkgCount, const tagBoardInfo& info, const tagKeyBoardInfo& keys);
int FW_WriteConfigByPkg(HIDDevice* dev, int pkgIndex, int cfgType, const tagBoardInfo& info,
                        const tagKeyBoardInfo& keys);
int FW_SetHotkeyInfo(int pkgIndex, QList<uchar>& out, const tagBoardInfo& info, const tagKeyBoardInfo& keys);
// The special-area package count that a record carries (extra bytes 32..35);
// -1 when its packages would run past the record's extra bytes.
int FW_SpecialPkgCount(const tagBoardInfo& info);
