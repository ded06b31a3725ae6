/*
 * Walks the HID entries and stops at the first with a non-zero handle that the backend finds
 * writable.
 */
#include "Platform/UsbLine.h"

#include "Platform/QXHid.h"

bool Platform_UsbLinePresent() {
  tessaly::platform::HidBackend* backend = gHID_ManagerRef.load();
  if (backend == nullptr) return false;
  for (int i = 0; i < kHidMaxDevices; ++i) {
    const tagHIDDevEntry entry = QXHID_GetEntry(i);
    if (entry.hDevice != 0 && backend->writable(entry.hDevice)) return true;
  }
  return false;
}
