#pragma once
// Connection of the OEM multi-touch frame on a HID node: its own handshake,
// its own flash map, registration as an IR multi-touch frame (port number
// 601 + node) and the start of its receive thread. The device scan tries it
// on every HID node that holds no connection yet.

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"

class HIDDevice;

// 0 when the board was registered (also when the registry refused it), 1 on
// any failure; every failure before registration closes the node.
int OEM_Scan(int index);
// What the scan learns from an opened node before it registers the board:
// handshake, flash state, flash records and calibration (points holds
// CALMAP_INPUT_POINT_NUM points; calibrationRead tells whether package 37 was
// read into it). 0 when the board is to be registered, 1 on a failure; the
// caller closes the node either way.
int OEM_ReadBoard(HIDDevice& device, int index, tagConnectInfo& info, tagHotKeyInfo& hotkeys, tagPoint* points,
                  bool& calibrationRead);
// The connection record of node index (port number, bus, acceptance values).
void OEM_ConfigConnCommInfo(tagConnectInfo& info, int index);
// Subtype, SN, second identifier and hotkey layout from the flash records.
void OEM_ConfigConnBoardInfo(tagBoardInfo* board, tagConnectInfo* info, tagHotKeyInfo* keys);
