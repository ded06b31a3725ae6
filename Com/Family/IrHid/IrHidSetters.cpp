/*
 * Fills a board's hotkey layout and its calibration and hardware fields from its subtype. The
 * hotkey setter also scales the layout by the ratio of the process-wide X and Y tube counts, so
 * HID_GetIRXYCount must have stored them first; while the Y count is still 0 the layout is left
 * untouched.
 */
#include "Com/Hid/HidScan.h"

#include <cstring>

#include "Base/DebugLog.h"
#include "Com/Family/IrHid/IrHidThread.h"

// The identification setters of the IR HID boards (the family descriptor's
// hotkey and hardware setters).

namespace {

// Accepts the same nine subtypes as the switch in IRHID_SetHotkeyInfo; a new subtype has to go
// into both.
bool isIrSubTypeWithKeys(int sub) {
  return sub == 0x3175 || (sub >= 0x3282 && sub <= 0x3285) || (sub >= 0x3296 && sub <= 0x3299);
}

}  // namespace

void IRHID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* h) {
  if (info == nullptr || h == nullptr) return;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get subType is [0x%x]", static_cast<unsigned>(info->subType));
  const int xCount = g_nIRHIDReadXCount.load();
  const int yCount = g_nIRHIDReadYCount.load();
  if (yCount == 0) return;  // the count read failed: no geometry
  const double r = static_cast<double>(xCount) / static_cast<double>(yCount);
  // Both products are cut, not rounded: counts of 160 and 100 give r = 1.6, so h82 = 131 (131.2)
  // and h7 = 11 (11.2).
  const int h82 = static_cast<int>(r * 82);
  const int h7 = static_cast<int>(r * 7);
  // A subtype without a case below still reaches HID_SetHotkeyLayout, with ten zeros.
  int v[10] = {0};
  switch (info->subType) {
    case 0x3175: { const int t[10] = {104, 1, 0, 13, 13, 13, 11, h82, 67, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3282: { const int t[10] = {2, 1, 0, 12, 12, 12, 0, h82, 67, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3283: { const int t[10] = {6, 1, 0, 15, 15, 15, 0, h7, 7, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3284: { const int t[10] = {4, 1, 0, 23, 23, 23, 0, h7, 7, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3285: { const int t[10] = {3, 1, 0, 25, 25, 25, 0, h7, 7, 0}; std::memcpy(v, t, sizeof v); break; }
    // The one row with a fixed 50 by 30 in place of a value scaled by r.
    case 0x3296: { const int t[10] = {2, 1, 0, 12, 12, 0, 0, 50, 30, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3297: { const int t[10] = {6, 1, 0, 15, 15, 0, 0, h7, 7, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3298: { const int t[10] = {4, 1, 0, 23, 25, 0, 0, h7, 7, 0}; std::memcpy(v, t, sizeof v); break; }
    case 0x3299: { const int t[10] = {3, 1, 0, 25, 25, 0, 0, h7, 7, 0}; std::memcpy(v, t, sizeof v); break; }
    default: break;
  }
  HID_SetHotkeyLayout(h, v);
}

void IRHID_SetHardwareInfo(tagConnectInfo* info) {
  if (info == nullptr) return;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get subType is [0x%x]", static_cast<unsigned>(info->subType));
  // An unlisted subtype has both fields cleared, so no earlier values survive.
  const bool known = isIrSubTypeWithKeys(info->subType);
  info->calibrateFlag = known ? 1 : 0;
  info->nHardwareInfo = known ? 256 : 0;
}

