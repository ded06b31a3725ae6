#pragma once
// The HID devices this service drives: the maker's vendor id and the table of
// vendor, product, usage page and usage that the HID manager matches.

#include <cstdint>

#include "Platform/HidBackend.h"

namespace tessaly::platform {

// The maker's USB vendor id. The HID board protocol writes the same four hex
// digits into its long-report marker, so both take it from here.
inline constexpr std::uint16_t kMakerUsbVendorId = 0x2B6E;

inline constexpr int kHidMatchingRows = 8;

// Order matters only for the log; a device matching any row is attached.
inline constexpr HidMatchRule kHidMatchingTable[kHidMatchingRows] = {
    {kMakerUsbVendorId, 0x0100, 0xFF00, 1},
    {0x1CBE, 0x0117, 0xFF00, 1},
    {0x1CBE, 0x0114, 0xFF00, 1},
    {0x4623, 0x0117, 0xFF00, 1},
    {0x4623, 0x011A, 0xFF00, 1},
    {0x1477, 0x1223, 0xFF01, 1},
    {0x1477, 0x1124, 0xFF01, 1},
    {kMakerUsbVendorId, 0x0101, 0xFF00, 1},
};

}  // namespace tessaly::platform
