/*
 * Keeps the table of built-in board families and answers lookups by bus plus board type or touch
 * protocol. Both lookups walk the table from the top and the first family that accepts wins, so
 * list order decides where two would accept the same board. At start-up the same table feeds the
 * device scan, so finding a board and serving it draw on one list.
 */
#include "Com/Scan/Families.h"

#include "Com/Family/IrHid/IrHidFamily.h"
#include "Com/Family/MultiTouch/MultiTouchFamily.h"
#include "Com/Family/Touch/TouchFamily.h"
#include "Com/Family/EarlyEm/EarlyEm.h"
#include "Com/Family/EmHid/EmHid.h"
#include "Com/Family/EmIrHid/EmIrHid.h"
#include "Com/Family/EmSerial/EmSerialFamily.h"
#include "Com/Family/HlEm/HlEm.h"
#include "Com/Family/NewEmIrHid/NewEmIrHid.h"
#include "Com/Family/Oem/OemFamily.h"
#include "Com/Family/IrSerial/IrSerialFamily.h"
#include "Com/Family/IrUsb/IrUsbFamily.h"
#include "Com/Family/Lan/LanFamily.h"
#include "Com/Family/Dongle/DongleFamily.h"

namespace {

// One line per family.
const BoardFamily* const kFamilies[] = {
    &g_IrHidFamily,
    &g_MultiTouchHidFamily,
    &g_TouchFamily,
    &g_EmSerialFamily,
    &g_EmHidFamily,
    &g_EarlyEmFamily,
    &g_HlEmFamily,
    &g_EmIrHidFamily,
    &g_NewEmIrHidFamily,
    &g_OemHidFamily,
    &g_IrSerialFamily,
    &g_IrUsbFamily,
    &g_LanFamily,
    &g_DongleFamily,
};

}  // namespace

const BoardFamily* const* Families_All(std::size_t* count) {
  if (count != nullptr) *count = sizeof kFamilies / sizeof kFamilies[0];
  return kFamilies;
}

const BoardFamily* Families_Find(int wire, int boardType) {
  for (const BoardFamily* f : kFamilies)
    if (f->serves(wire, boardType)) return f;
  return nullptr;
}

const BoardFamily* Families_FindTouch(int wire, int touchProtocol) {
  for (const BoardFamily* f : kFamilies)
    if (f->wire == wire && f->servesTouchProtocol(touchProtocol)) return f;
  return nullptr;
}

// Registration merges, since empty entries leave the table as it was. Were two families to fill
// the same entry, the later one in the list would replace the earlier.
void Families_RegisterScans() {
  for (const BoardFamily* f : kFamilies) DeviceScan_RegisterFamilies(f->scan);
}
