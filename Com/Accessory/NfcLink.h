#pragma once
// The NFC module: a serial-line accessory that writes Wi-Fi and projector
// tags. The serial scan finds it by its identification answer and hands its
// port to NFCCOM_ProcThread, which holds the port while a board is
// registered. Dialogs ask for a tag write with a _Start function and poll
// the matching _Status until it reads 0 (done) or 2 (failed); 1 is pending,
// -1 idle.
//
// Command frame: 7E, L low, L high, 7A, command, data[n], CE with L = n + 4.
// The module echoes 7 bytes with the command at offset 4. Reports have FAh
// at offset 3: device type 7E 05 00 FA 60 t CE, card id 7E 24 00 FA 61 id[32] CE.

#include <atomic>

#include "Com/DeviceGlobals.h"  // tagNFCIDParam g_stNFCIDParm

class COMDevice;

extern std::atomic<int> g_com_nSaveToNfc;           // Wi-Fi tag request state
extern std::atomic<int> g_com_nSavePjtInfoStatus;   // projector tag request state
extern tagNFCProjectorParam g_com_stProjectorInfo;  // the model to write; the thread copies it

constexpr int NFC_MAX_PAYLOAD = 124;   // L at most 128
constexpr int NFC_ECHO_LEN = 7;
constexpr int NFC_REPORT_CHUNK = 45;
constexpr int NFC_AP_TEXT_LEN = 42;    // localip + ndef in frame 103

// Wi-Fi tag of g_stAPParm (read by the thread when it writes; rec is not
// read): state 1 and 0 with a module, else state 2 and 1.
int SetAPParamToNFC_Start(tagAPParam* rec);
int SetAPParamToNFC_Status();
// Copies the model, then state 1 and 0 with a module, else state 2 and 1;
// -1 for null.
int SetProjectorParamToNFC_Start(tagNFCProjectorParam* model);
int SetProjectorParamToNFC_Status();

// Thread body (argument ignored); returns (void*)0 after a normal end,
// (void*)1 when the port did not open.
void* NFCCOM_ProcThread(void* unused);
// Gives the serial scan this thread as the NFC module's.
void NFCCOM_Install();

// One command frame with up to two tries of the echo check (each waits up
// to 1 s for the 7 bytes): 0 echoed; 1 the line did not take the frame; 2 no
// matching echo in two tries; -1 null device/data, n < 0 or n > 124.
int NFCCOM_Write(COMDevice* dev, unsigned char command, const unsigned char* data, int n);
// Reads the 7-byte echo (up to 1 s): 0 byte 4 is command, 1 otherwise; -1 null.
int NFCCOM_CheckRspData(COMDevice* dev, unsigned char command);
// One Wi-Fi tag frame (101..105, 111) from a copy of g_stAPParm: as
// NFCCOM_Write; 1 for a command without a frame; 3 when localip + ndef
// exceed 42 bytes (nothing sent); -1 null.
int NFCCOM_WriteAP(COMDevice* dev, unsigned char command);
// 101, 102, 103, [104], [105], 111; first non-zero result, else 0; -1 null.
int NFCCOM_SaveAPInfo(COMDevice* dev);
// 145..153, 111; first non-zero result (3 for a record longer than 31),
// else 0; -1 null.
int NFCCOM_SaveProjectorInfo(COMDevice* dev, const tagNFCProjectorParam* model);
// Walks one chunk of reports: -1 for null bytes or count <= 4, else 1.
// dev is not used (kept for the caller's form); it may be null.
int NFCCOM_ProcessData(COMDevice* dev, const unsigned char* bytes, int count);
