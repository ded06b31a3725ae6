#pragma once
// The EM pen boards on serial lines (115200 8N1), and the NFC module that may
// answer on such a line in their place.
//
// EMCOM_Scan opens a line, identifies the board (hardware type and firmware
// version, then the new or the old sub-type query, each byte of the
// identification word XORed with a random byte), fills the board's records,
// closes the line, registers the board and starts EMCOM_ThreadFn, which opens
// the line again, decodes the board's frames with the shared EM pen decoder,
// answers heartbeats, sends the proximity threshold to a board with the
// sensor, lifts the pen when it falls silent and ends the connection after 8 s
// without a frame or on a stop request.
//
// Frames in both directions: 7Eh, L, byte 2, 7Ah (host) or FAh (board),
// command or kind, payload, CEh (L counts what follows byte 1).

#include <cstdint>

#include "Base/DeviceRecords.h"

class COMDevice;

// The family's identification words (the board firmware holds the same):
// five bytes for the new sub-type query, four for the old one.
constexpr std::uint8_t EMCOM_NEW_ID_WORD[5] = {0x54, 0x45, 0x53, 0x53, 0x4C};  // "TESSL"
constexpr std::uint8_t EMCOM_OLD_ID_WORD[4] = {0x45, 0x4D, 0x50, 0x4E};        // "EMPN"

// Board-type codes of the new sub-type answer that mean an NFC module.
constexpr int EMCOM_NFC_WIFI_TAG = 0x30;
constexpr int EMCOM_NFC_PROJECTOR_TAG = 0x31;

// What an EM pen board's handshake puts in its record beside its identity:
// the wire, the calibration flag, hardware info 1024 and the calibration's
// 50 points, offset 50 and jump 500.
void EMCOM_SetPenBoardRecord(tagConnectInfo* info, int wire);

int EMCOM_Scan(int portIndex, const char* deviceName, int wire, int idBase);
int EMCOM_HandShake(COMDevice* dev, char* path, tagConnectInfo* info);
int EMCOM_GetHardwareInfo(COMDevice* dev, tagConnectInfo* info);
int EMCOM_GetSubTypeNew(COMDevice* dev, char* path, tagConnectInfo* info, unsigned char R);
int EMCOM_GetSubTypeOld(COMDevice* dev, tagConnectInfo* info, unsigned char R);
void PS_SetThreshold(COMDevice* dev, int threshold);
void EMCOM_SendReplyHB(COMDevice* dev, int comNo, int seq);
int EMCOM_ThreadFn(void* slot);
void* EMCOM_ThreadEntry(void* slot);

// The NFC module's thread, started with no argument once a line answers as an
// NFC module. The accessory layer installs it; while none is installed the
// module is logged as not served and its kind goes back to 0, since no thread
// would ever clear it.
using NfcModuleThread = void* (*)(void*);
void EMCOM_SetNfcModuleThread(NfcModuleThread entry);
