#pragma once
// Burns of both touch-board generations: the standard generation's area burn
// (with the board's restart into its bootloader when it asks for one), its
// area writers, side-gain rewrite, gain requests and whole-device burn; the
// first generation's burn connection (optionally into the bootloader),
// configuration dump, firmware burn, serial-number burn and disconnection.
//
// Only the calibration save of a standard-generation board runs one of these
// in the running system (FU_WriteGeneralConfigToDevice on its receive
// thread). The whole-device burns run on their caller's thread over
// g_com_stHidDev; the caller stops the scan and every receive thread of the
// board first.
//
// A restart and a burn connection open HID node 0. While another HID board
// is attached, node 0 may be that board: both are then refused with code 1
// (logged) before anything is sent, so one board's data never reaches another.
//
// Images have no header or checksum; what is known to be wrong (empty, too
// many packages for a 16-bit index, a package count past the record) is
// refused before anything is sent, with the code of a refused start: 6 for
// the first generation, 13 for the standard generation.

#include <atomic>
#include <cstdint>

#include <QByteArray>

#include "Base/DeviceRecords.h"
#include "Com/Family/Touch/StdFlash.h"

class HIDDevice;

// Gain requests of the standard generation (nothing in the system starts them).
extern std::atomic<int> g_com_nBurnGainStatus;  // -1, 1 requested, 0 done, -1 failed
extern std::atomic<int> g_com_nReadGainStatus;  // -1, 1 requested
extern int g_com_anGain[8];

// True while a HID board other than node 0's is attached.
bool TOUCH_OtherHidBoardAttached();

// ---- Standard generation ----
// Burns pkgCount packages of 32 bytes from data into area (totalBytes in
// burn start and end): 0, or an error code (12, 13, 1, 2, 14, 15, 16, 17, 18).
int FU_BurnData(HIDDevice* dev, const uint8_t* data, const uint8_t* area, int totalBytes, int pkgCount);
// The same on a board's own copy of an area address (kind 0 application, 1
// common, 2 private; -1 none): a restart renews the copy from the restarted
// board's whiteboard answer.
int TOUCH_BurnArea(HIDDevice* dev, const uint8_t* data, uint8_t* areaAddr, int kind, int totalBytes, int pkgCount);
// The common record into the common area at area, the board's own address
// copy (renewed by a restart); null takes the last whiteboard answer's.
int FU_WriteGeneralConfigToDevice(HIDDevice* dev, tagCommBoardInfo info, uint8_t* area = nullptr);
int FU_WritePrivateConfigToDevice(const tagBoardInfo& info);
int FU_WriteAppToDevice(QByteArray image);
// area: the board's own private-area address copy (null: the globals').
int FU_BurnGainToFlash(HIDDevice* dev, const int* gains, uint8_t* area = nullptr);
int FU_BurnToDevice(int burnType, QByteArray image, tagCommBoardInfo comm, const tagBoardInfo& board);
int FU_ConnectDev(char* version);
int FU_ConnectDevice(char* version, tagBoardInfo* info);
void FU_GetTotalPkgNum(int burnType, QByteArray image, const tagBoardInfo& board);
int FU_BurnGain_Start(const int* gains);
int FU_BurnGain_Status();
int FU_ReadGain_Start(int fetch, int* gains);
int FU_ReadGain_Status();
// The private-area package count a record carries, -1 when its image would
// run past the record's extra bytes.
int FU_PrivatePkgCount(const tagBoardInfo& info);

// ---- First generation ----
int FW_ConnectDev(char* fwVersion, int burnApp);
int FW_ConnectDevice(char* fwVersion, tagBoardInfo* info);
int FW_CfgDataRequest(int cfgType, int pkgCount);
int FW_BurnToDevice(int burnType, QByteArray app, const tagBoardInfo& general, const tagBoardInfo& special,
                    const tagKeyBoardInfo& keys);
void FW_GetTotalPkgNum(int burnType, QByteArray app, const tagBoardInfo& special);
int FW_WriteAppToDevice(QByteArray app);
int FW_BurnSNToDevice(const char* sn);
int FW_BootloaderDisconnect(int mode);
int FW_DisConnectDevice();
int FW_SwitchToAppMode();
void CloseHidBulkDev();
