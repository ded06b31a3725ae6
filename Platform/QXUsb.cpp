#include "Platform/QXUsb.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Base/DebugLog.h"
#include "Platform/Pause.h"

using tessaly::platform::kNoDeadline;
using tessaly::platform::lastWordsMsLeft;
using tessaly::platform::logWriteDroppedAtQuit;
using tessaly::platform::WriteWait;
using tessaly::platform::UsbDeviceId;
using tessaly::platform::UsbDeviceInfo;
using tessaly::platform::usbBackend;

QXUSB_Slot gUSB_Devices[QXUSB_MAX_DEVICES];
int gUSB_DeviceCount = 0;

namespace {

std::mutex g_tableMutex;              // gUSB_Devices, gUSB_DeviceCount
std::condition_variable g_slotIdle;   // a slot's busy count went down
std::mutex g_monitorMutex;            // QXUSB_Open / QXUSB_Close
bool g_monitorStarted = false;

bool validSlot(int slot) { return slot >= 0 && slot < QXUSB_MAX_DEVICES; }

void waitIdle(std::unique_lock<std::mutex>& lock, QXUSB_Slot& s) {
  g_slotIdle.wait(lock, [&s] { return s.busy == 0; });
}

// Under the lock, with s.removing set: closes the owner, waits for the calls in
// progress, closes the interface when it is claimed and frees the slot.
void releaseSlot(std::unique_lock<std::mutex>& lock, QXUSB_Slot& s) {
  if (s.owner) {
    s.owner->usbDeviceLost();
    s.owner = nullptr;
  }
  waitIdle(lock, s);
  if (s.open) {
    const UsbDeviceId id = s.interface;
    s.open = false;
    ++s.busy;
    lock.unlock();
    usbBackend().close(id);
    lock.lock();
    --s.busy;
  }
  s = QXUSB_Slot{};
  --gUSB_DeviceCount;
  g_slotIdle.notify_all();
}

void QXUSB_MatchingInterfaceCallBack(void* /*refCon*/, UsbDeviceId id, const UsbDeviceInfo& info) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (const QXUSB_Slot& s : gUSB_Devices)
    if (s.interface == id) return;  // reported twice: already in the table
  if (gUSB_DeviceCount >= QXUSB_MAX_DEVICES) return;
  for (QXUSB_Slot& s : gUSB_Devices) {
    if (s.interface != 0) continue;
    s = QXUSB_Slot{};
    s.service = id;
    s.interface = id;
    ++gUSB_DeviceCount;
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]A USB device attached");
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "[USB_MAC]slot %d: %04x:%04x %s", static_cast<int>(&s - gUSB_Devices),
                   info.vendorId, info.productId, info.path.c_str());
    return;
  }
}

void QXUSB_RemovingInterfaceCallBack(void* /*refCon*/, UsbDeviceId id) {
  std::unique_lock<std::mutex> lock(g_tableMutex);
  for (QXUSB_Slot& s : gUSB_Devices) {
    if (s.interface == 0 || s.removing || s.service != id) continue;
    s.removing = true;
    releaseSlot(lock, s);
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]A USB device terminated");
    return;
  }
}

class MonitorSink : public tessaly::platform::UsbEventSink {
 public:
  void usbAttached(UsbDeviceId id, const UsbDeviceInfo& info) override {
    QXUSB_MatchingInterfaceCallBack(nullptr, id, info);
  }
  void usbRemoved(UsbDeviceId id) override { QXUSB_RemovingInterfaceCallBack(nullptr, id); }
};

MonitorSink g_monitorSink;

}  // namespace

void QXUSB_Open() {
  std::lock_guard<std::mutex> guard(g_monitorMutex);
  if (g_monitorStarted) return;
  const tessaly::platform::UsbMatchRule rule{QXUSB_VENDOR_ID, QXUSB_PRODUCT_ID, QXUSB_CONFIGURATION,
                                             QXUSB_INTERFACE_NUMBER, QXUSB_ENDPOINT_COUNT};
  const int result = usbBackend().start(rule, g_monitorSink);
  if (result != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]Install USB monitor failed (%d)", result);
    return;
  }
  g_monitorStarted = true;
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]Install USB monitor OK");
}

void QXUSB_Close() {
  std::lock_guard<std::mutex> guard(g_monitorMutex);
  if (g_monitorStarted) usbBackend().stop();
  g_monitorStarted = false;
  std::unique_lock<std::mutex> lock(g_tableMutex);
  for (QXUSB_Slot& s : gUSB_Devices) {
    if (s.interface == 0 || s.removing) continue;
    s.removing = true;
    releaseSlot(lock, s);
  }
}

int QXUSB_openDevice(int slot, UsbDeviceSink* owner) {
  if (!validSlot(slot)) return -1;
  std::unique_lock<std::mutex> lock(g_tableMutex);
  QXUSB_Slot& s = gUSB_Devices[slot];
  if (s.interface == 0 || s.removing) return -1;
  s.owner = owner;
  if (s.open) return 0;
  const UsbDeviceId id = s.interface;
  ++s.busy;
  lock.unlock();
  const int result = usbBackend().open(id);
  lock.lock();
  --s.busy;
  // A removal waiting for this call sees the claim and releases it.
  if (result == 0) s.open = true;
  g_slotIdle.notify_all();
  if (result != 0) LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]Can't open an USB interface");
  return result;
}

void QXUSB_closeDevice(int slot, UsbDeviceSink* owner) {
  if (!validSlot(slot)) return;
  std::unique_lock<std::mutex> lock(g_tableMutex);
  QXUSB_Slot& s = gUSB_Devices[slot];
  if (owner != nullptr && s.owner != owner) return;
  s.owner = nullptr;
  if (s.interface == 0 || s.removing || !s.open) return;
  waitIdle(lock, s);
  if (s.removing || !s.open) return;
  const UsbDeviceId id = s.interface;
  s.open = false;
  ++s.busy;
  lock.unlock();
  usbBackend().close(id);
  lock.lock();
  --s.busy;
  g_slotIdle.notify_all();
}

namespace {

// Calls call(id) on the slot's open interface with the table unlocked, the
// slot marked busy meanwhile (a close or a removal waits for it); `closed`
// when the slot holds no open interface.
template <class Call>
int onOpenInterface(int slot, int closed, Call call) {
  std::unique_lock<std::mutex> lock(g_tableMutex);
  QXUSB_Slot& s = gUSB_Devices[slot];
  if (s.interface == 0 || s.removing || !s.open) return closed;
  const UsbDeviceId id = s.interface;
  ++s.busy;
  lock.unlock();
  const int result = call(id);
  lock.lock();
  --s.busy;
  g_slotIdle.notify_all();
  return result;
}

}  // namespace

int QXUSB_readDevice(int slot, unsigned char* buf, int len, int timeoutMs) {
  if (!validSlot(slot) || buf == nullptr || len <= 0) return 0;
  const int result = onOpenInterface(slot, 0, [&](UsbDeviceId id) {
    return usbBackend().bulkRead(id, QXUSB_READ_PIPE, buf, static_cast<std::size_t>(len), std::max(timeoutMs, 0));
  });
  return result > 0 ? std::min(result, len) : 0;
}

int QXUSB_inputDescriptor(int slot) {
  if (!validSlot(slot)) return -1;
  return onOpenInterface(slot, -1, [](UsbDeviceId id) { return usbBackend().inputDescriptor(id); });
}

int QXUSB_writeDevice(int slot, const unsigned char* buf, int len) {
  if (!validSlot(slot)) return -1;
  if (buf == nullptr || len <= 0) return 0;
  // A board that does not take the transfer holds it until its time-out, at
  // the quit never past the last words' due time. A write the quit drops is
  // logged once, by the one that decided: here when it is not tried at all,
  // else by the backend that waited for the board.
  const int left = lastWordsMsLeft();
  if (left == 0) {
    char target[40];
    std::snprintf(target, sizeof target, "[USB]board of slot %d", slot);
    logWriteDroppedAtQuit(WriteWait::Due, __func__, target, buf, static_cast<std::size_t>(len),
                          static_cast<std::size_t>(len));
    return 0;
  }
  const int timeoutMs = left == kNoDeadline ? QXUSB_WRITE_TIMEOUT_MS : std::min(QXUSB_WRITE_TIMEOUT_MS, left);
  const int result = onOpenInterface(slot, 0, [&](UsbDeviceId id) {
    return usbBackend().bulkWrite(id, QXUSB_WRITE_PIPE, buf, static_cast<std::size_t>(len), timeoutMs);
  });
  return result > 0 ? std::min(result, len) : 0;
}

QXUSB_Slot QXUSB_slotState(int slot) {
  if (!validSlot(slot)) return {};
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return gUSB_Devices[slot];
}

int QXUSB_deviceCount() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return gUSB_DeviceCount;
}
