#pragma once
// Whether a board's USB line is plugged in, as the production page's burn
// step watches it: the technician pulls the line and plugs it in again.

// True when the HID layer holds an attached board node that can be opened
// for writing (Linux: its hidraw node is writable; virtual backend: a
// simulated board is attached). False with the HID monitor not running.
bool Platform_UsbLinePresent();
