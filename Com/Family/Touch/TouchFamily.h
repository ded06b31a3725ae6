#pragma once
// The touch-protocol boards on HID as a board family: boards whose whiteboard
// answer reports touch protocol 1 (first generation) or 2 (standard
// generation), whatever their board type. The HID scan hands them over by
// their protocol (BoardFamily::connectTouch), before it looks at the type.

#include "Com/Family/BoardFamily.h"

extern const BoardFamily g_TouchFamily;

// HID_ConnectTouch for protocol 1, HID_ConnectTouchNew for protocol 2, by
// info.touchprotocol; 1 (device closed) for any other protocol.
int TOUCH_Connect(HIDDevice& dev, tagConnectInfo& info, int node);
