#pragma once
// The HL EM pen boards on serial lines (19200 or 57600 8N1): 32-byte requests
// (the handshake "ATRFH\r\n", 'V' version, 'M' pen type, 'C' the host's
// heartbeat every 1500 ms), the board's heartbeat packet 57 61 26 6C 24 and
// pen packets F1h/F2h, state, X and Y in two 7-bit bytes each.
//
// No scan step probes for this family; HLEMCOM_Scan is there for one to call.
// The receive thread opens the line at the speed the scan found the board at.

#include <cstdint>

#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"
#include "Com/Family/DecodeSink.h"

class COMDevice;

extern const BoardFamily g_HlEmFamily;

// The family's identification word, the handshake's answer.
constexpr std::uint8_t HLEM_ID_WORD[5] = {'H', 'L', 'E', 'M', '1'};

int HLEMCOM_Scan(int portIndex, const char* deviceName, int idBase, int baud);
int HLEMCOM_HandShake(COMDevice* dev, tagConnectInfo* info);
int HLEMCOM_GetVer(COMDevice* dev, unsigned char* answer);
int HLEMCOM_GetPenType(COMDevice* dev, unsigned char* answer);
int HLEMCOM_SendActiveHB(COMDevice* dev);
int HLEMCOM_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* bands);
int HLEMCOM_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys);
// One packet in the reader's 6-byte buffer (a 5-byte heartbeat zero-padded):
// 10 heartbeat, the pen type passed on (1, 3, 4), or 0.
int HlEm_Decode(int comNo, const std::uint8_t* packet, DecodeSink& sink);
int HLEMCOM_PressXYPos(int comNo, unsigned char* packet, tagFreqInfo* bands);
int HLEMCOM_ThreadFn(void* slot);
void* HLEMCOM_ThreadEntry(void* slot);
