#pragma once
// Connection of a HID board found on a node index: open it, run both
// handshakes, read its configuration and calibration from flash, fill its
// registry records, register it and start the receive thread of its board
// type. Runs on the device-scan thread (and on the GUI thread for the
// factory tools).
//
// Boards whose receive thread or connection function is not part of this
// build are recognised from the whiteboard answer, before any global is
// changed or anything registered, and are logged and left unconnected.

#include "Base/DeviceRecords.h"

// 0 when the node's board is registered with a running receive thread (also
// when the registry refused it), 1 on every failure.
int HID_Scan(int node);
// Enters HID_Scan in the device scan's family table (start-up).
void HID_RegisterScan();

// Factory tools: connect the node found by DetectHidDevice_Start (1 when none
// was found), and find a board on nodes 0..7 (0 with its type in *boardType,
// 1 when none answers; *boardType 11 returns 0 at once with node 0).
int ConnectHidDevice_Start();
int DetectHidDevice_Start(int* boardType);

// The family of the scan's list (Com/Scan/Families.cpp) that connects a
// board with this whiteboard answer; nullptr when this build cannot (no
// family serves its type, or its touch protocol's connection is missing).
struct BoardFamily;
const BoardFamily* HID_FamilyOf(int boardType, int touchProtocol);

// Identification setters. IRHID_SetHotkeyInfo and IRHID_SetHardwareInfo
// belong to the IR HID family (Com/Family/IrHid/).
void HID_SetConnectCommInfo(tagConnectInfo& info, int node);
void HID_SetFreqInfo(tagConnectInfo* info, tagFreqInfo* freq);
void EMHID_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* freq);
void HID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* hotkeys);
void IRHID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* hotkeys);
void LXCCDHID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* hotkeys);
void EMHID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* hotkeys);
void HID_SetHardwareInfo(tagConnectInfo* info);
void IRHID_SetHardwareInfo(tagConnectInfo* info);
void EMHID_SetHardwareInfo(tagConnectInfo* info);
// The ten layout words (expressKey .. nInterval) from v; the 15 words after
// them are cleared.
void HID_SetHotkeyLayout(tagHotKeyInfo* hotkeys, const int v[10]);
void HID_SetConnectInfo(tagBoardInfo* board, tagConnectInfo* info, tagHotKeyInfo* hotkeys);
// Combined EM and IR board of the new kind: 0, or 1 for a null name.
int HID_SetNewEMIRConnConfig(int boardType, const char* devName);

// Node found by the factory detect; negative when none.
extern int g_nHidDevIndex;
// Device name handed to the IR multi-touch receive thread.
constexpr int HID_DEVNAME_LEN = 256;
extern char g_com_acIrMultDevName[HID_DEVNAME_LEN];
