#pragma once
// What an EM pen board reports about itself, turned into the records of the
// registry and the pen decoder: the hotkey layout code (subType), the hotkey
// bar geometry, the frequency bands of the pen states and the serial text.
// The EM serial, early EM, EM HID and LAN connections call these after their
// handshakes.

#include "Base/DeviceRecords.h"

// subType from the layout code 0..7 reported by the board; nothing for null.
void EM_SetHotkeySubType(tagConnectInfo* info, int code);

// Hotkey bar geometry from info->subType; always 0 (null arguments change
// nothing).
int EMCOM_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys);

// Frequency bands and the frequency base from the hardware type
// (firmwareType[1]). Bands a hardware type does not name, and every band of an
// unlisted type, keep what the caller put there. 1, or 0 for null arguments.
int EMCOM_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* bands);

// The serial text of board types 1 and 2, e.g. "ZDE-4519L-V125"; other types
// keep their SN. Nothing for null.
void EMCOM_SetSnInfo(tagConnectInfo* info);

// The old EM handshake's model table: subType from the board's model name
// (first five characters compared) under the dual mode and customer code of
// the settings; 0 when no row of the applicable group names it.
int EM_SubTypeFromModelName(const char* modelName, int dualMode, int manufacture);

// The eight model names of that table, models A to H.
extern const char* const kEmModelNames[8];
