#pragma once
// Connection of a HID board found on a node index: open it, run both
// handshakes, read its configuration and calibration from flash, fill its
// registry records, register it and start the receive thread of its board
// type. Runs on the device-scan thread (and, for the production page, on
// the GUI's worker thread for peer exchanges).
//
// Boards whose receive thread or connection function is not part of this
// build are recognised from the whiteboard answer, before any global is
// changed or anything registered, and are logged and left unconnected.

#include <functional>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Com/Family/BoardFamily.h"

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
// The hotkey fields that both flash record forms hold, into the hotkey record
// (CheckKey set when a side has keys).
struct HidFlashHotkeys {
  int express, left, right, bottom, width, height, interval;
};
void HID_TakeFlashHotkeys(tagHotKeyInfo* hotkeys, const HidFlashHotkeys& flash);
// The decimal number at the start of a flash subtype text that may fill its
// size bytes without a terminator; 0 without digits.
int32_t HID_SubTypeNumber(const char* text, size_t size);
// Combined EM and IR board of the new kind: 0, or 1 for a null name.
int HID_SetNewEMIRConnConfig(int boardType, const char* devName);

// Steps every HID connection shares (the HID board families, the OEM and
// touch-protocol boards).
class HIDDevice;
// Opens node for a scan and names it in info.sDeviceName: OpenHID's result,
// or -1 after logging "Open (<node>) failed." under function.
int HID_OpenNode(HIDDevice& device, int node, tagConnectInfo& info, const char* function);
// The end of a connection, once the board's records are read and its device
// is closed: registers the board, hands over points (CALMAP_INPUT_POINT_NUM of
// them) when not null, lets the family keep what it needs of the slot and
// name the receive thread, and starts that thread. 0 registered (also when
// the registry refused it), 1 failed (the board is taken out again).
using HidSlotReady = std::function<FamilyReceiveThread(int seq, tagConnectInfo& record)>;
int HID_RegisterAndStart(const char* function, const tagConnectInfo& info, const tagHotKeyInfo& hotkeys,
                         const tagFreqInfo& freq, tagPoint* points, const HidSlotReady& slotReady);

// Node found by the factory detect; negative when none.
extern int g_nHidDevIndex;
// Device name handed to the IR multi-touch receive thread.
constexpr int HID_DEVNAME_LEN = 256;
extern char g_com_acIrMultDevName[HID_DEVNAME_LEN];
