/*
 * Keeps attached HID devices in a fixed table whose indexes serve as node numbers, and lets one
 * owner at a time open, write and close an entry. A monitor thread publishes the backend and runs
 * it; its events pass through g_sink to the callbacks, which check the entry against the device id
 * before they change it or call its owner. Calls from other threads check and change the entry
 * under g_tableMutex, copy out what the backend needs, then call the backend unlocked. QXHID_Close
 * stops the backend and joins the thread before it empties the table, so no callback meets a
 * half-cleared entry.
 */
#include "Platform/QXHid.h"

#include <pthread.h>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Base/DebugLog.h"
#include "Platform/HidMatching.h"

using tessaly::platform::HidBackend;
using tessaly::platform::HidDeviceId;
using tessaly::platform::HidDeviceInfo;
using tessaly::platform::HidMatchRule;

tagHIDDevEntry gHID_Devices[kHidMaxDevices] = {};
std::atomic<int> gHID_DeviceCount{0};
// Set by monitorThreadBody and reset by QXHID_Close; while it is null an open returns -1 and a
// write returns 0.
std::atomic<HidBackend*> gHID_ManagerRef{nullptr};

namespace {

// Guards gHID_Devices and everything an entry points to.
std::mutex g_tableMutex;

// The monitor thread; started and joined under g_threadMutex. Never
// destroyed: a thread object destroyed while its thread runs ends the
// process, and a quit may exit without QXHID_Close (the thread then ends
// with the process).
std::mutex g_threadMutex;
std::thread& monitorThread() {
  static std::thread* const thread = new std::thread;
  return *thread;
}

// Appears only in the log line of a failed write; the backend is not given it.
constexpr int kOutputReportType = 1;

bool validIndex(int index) { return index >= 0 && index < kHidMaxDevices; }

// The index travels as the pointer value itself and is never dereferenced. Index 0 becomes a null
// pointer, so a null context means entry 0, not "no entry"; the callbacks rely on their sender
// check to reject a wrong one.
void* indexContext(int index) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(index)); }
int contextIndex(void* context) { return static_cast<int>(reinterpret_cast<std::intptr_t>(context)); }

// Under g_tableMutex: the entry of an attached device, or -1.
int indexOfLocked(HidDeviceId device) {
  // 0 marks a free entry, so without this test a lookup of 0 would find the first free one.
  if (device == 0) return -1;
  for (int i = 0; i < kHidMaxDevices; ++i) {
    if (gHID_Devices[i].hDevice == device) return i;
  }
  return -1;
}

// Takes the non-recursive table mutex, so call it only without the lock. The index may be out of
// date once it returns, which is why the callbacks compare the device again.
int indexOf(HidDeviceId device) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return indexOfLocked(device);
}

// Under g_tableMutex: drops the entry's owner and buffers, keeps its device.
void releaseEntryLocked(tagHIDDevEntry& entry) {
  const HidDeviceId device = entry.hDevice;
  delete[] entry.pInReport;
  delete[] entry.pOutReport;
  // Also resets nWriteCount, so the first write after a close and reopen carries report id 1
  // again.
  memset(&entry, 0, sizeof entry);
  entry.hDevice = device;
}

// Closes the entry when owner holds it (any owner when owner is null).
void closeEntry(int index, const HidReportSink* owner, bool anyOwner) {
  if (!validIndex(index)) return;
  HidDeviceId device = 0;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    tagHIDDevEntry& entry = gHID_Devices[index];
    if (!anyOwner && (owner == nullptr || entry.pOwner != owner)) return;
    if (entry.pOwner == nullptr && entry.pInReport == nullptr) return;  // not open
    // Copied before the unlock: a removal may free the entry, or an attach refill it, before the
    // backend is called.
    device = entry.hDevice;
    releaseEntryLocked(entry);
  }
  HidBackend* backend = gHID_ManagerRef.load();
  if (device != 0 && backend != nullptr) {
    backend->close(device);
    LogToDebugFile(DBG_COM, __func__, 6, "unregister callback");
  }
}

// Returns len on success and 0 for every refusal or failure. With anyOwner set, owner is ignored.
int writeEntry(int index, const HidReportSink* owner, bool anyOwner, const std::uint8_t* report, int len) {
  if (!validIndex(index)) return 0;
  std::uint8_t data[kHidReportBufferSize];
  const std::uint8_t* buffer = nullptr;
  HidDeviceId device = 0;
  int reportId = 0;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    tagHIDDevEntry& entry = gHID_Devices[index];
    if (entry.hDevice == 0) return 0;
    if (!anyOwner && entry.pOwner != owner) return 0;
    if (entry.pOutReport == nullptr) {
      LogToDebugFile(DBG_COM, __func__, 3, "HID node %d is not open, report not sent", index);
      return 0;
    }
    // Both destination buffers hold 64 bytes, so this range check must stay ahead of the copies:
    // 64 bytes pass, 65 are refused.
    if (report == nullptr || len <= 0 || len > kHidReportBufferSize) {
      LogToDebugFile(DBG_COM, __func__, 3, "refused output report of %d bytes (1..%d)", len, kHidReportBufferSize);
      return 0;
    }
    memcpy(entry.pOutReport, report, len);
    // The local copy is what gets sent, because a close or removal can free pOutReport as soon as
    // the lock is dropped.
    memcpy(data, report, len);
    // Counted under the lock, so concurrent writers get different numbers. A send that then fails
    // has still used its number. Only the low byte goes out: write 255 sends id 255, write 256
    // sends 0.
    reportId = ++entry.nWriteCount;
    device = entry.hDevice;
    // Kept for its address in the log line only; the memory may already be freed by then, so never
    // read through it.
    buffer = entry.pOutReport;
  }
  // Sent without the table lock: a slow device never holds up input delivery.
  // A removal meanwhile makes the backend refuse the send.
  HidBackend* backend = gHID_ManagerRef.load();
  const int result = backend ? backend->writeOutputReport(device, static_cast<std::uint8_t>(reportId & 0xFF), data,
                                                          static_cast<std::size_t>(len))
                             : -1;
  if (result != 0) {
    LogToDebugFile(DBG_COM, __func__, 6,
                   "IOHIDDeviceSetReport(context:%p, type:%d, id:%d, report:%p, length:%d) return %p",
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(device)), kOutputReportType, reportId,
                   static_cast<const void*>(buffer), len,
                   reinterpret_cast<void*>(static_cast<std::intptr_t>(result)));
    return 0;
  }
  return len;
}

// What each attached entry's device presented (guarded by g_tableMutex).
HidDeviceInfo g_deviceInfo[kHidMaxDevices];

// Turns the backend's events into the layer's callbacks.
class MonitorSink : public tessaly::platform::HidEventSink {
 public:
  // The callback takes the table lock itself, so it runs before the lock here. When the table is
  // full the device has no entry and its info is dropped.
  void hidAttached(HidDeviceId id, const HidDeviceInfo& info) override {
    QXHID_MatchingDeviceCallBack(nullptr, 0, nullptr, id);
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const int index = indexOfLocked(id);
    if (index >= 0) g_deviceInfo[index] = info;
  }
  void hidInputReport(HidDeviceId id, const std::uint8_t* report, std::size_t length) override {
    const int index = indexOf(id);
    if (index < 0) return;
    // Type and report id are passed as 0 because the callback ignores both.
    QXHID_ReportCallBack(indexContext(index), 0, id, 0, 0, report, static_cast<long>(length));
  }
  void hidRemoved(HidDeviceId id) override {
    const int index = indexOf(id);
    if (index < 0) return;
    QXHID_RemovalReportCallBack(indexContext(index), 0, id);
  }
};

MonitorSink g_sink;

void clearTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (tagHIDDevEntry& entry : gHID_Devices) {
    releaseEntryLocked(entry);
    // releaseEntryLocked keeps the device, so the entry becomes free only here.
    entry.hDevice = 0;
  }
  gHID_DeviceCount = 0;
}

void monitorThreadBody() {
  pthread_setname_np(pthread_self(), "hid-monitor");  // its name in the process's thread list
  if (gHID_ManagerRef.load() != nullptr) return;
  // Must come before run(), whose attach events fill the table.
  clearTable();
  HidBackend& backend = tessaly::platform::hidBackend();
  // Published before run(), so an owner that opens a device as soon as it is attached finds the
  // backend.
  gHID_ManagerRef = &backend;

  std::vector<HidMatchRule> rules;
  for (const HidMatchRule& row : tessaly::platform::kHidMatchingTable) {
    rules.push_back(QXHID_MatchingDictionary(row.usagePage, row.usage, row.vendorId, row.productId));
  }
  LogToDebugFile(DBG_COM, __func__, 3, "[HID_MAC]Install HID Monitor OK(%d)", 0);
  backend.run(rules, g_sink);
}

}  // namespace

// Takes the usage pair first, while the rule starts with the vendor id. Each value is cut to 16
// bits: 0x104D8 would become 0x04D8.
HidMatchRule QXHID_MatchingDictionary(int usagePage, int usage, int vendorId, int productId) {
  return HidMatchRule{static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId),
                      static_cast<std::uint16_t>(usagePage), static_cast<std::uint16_t>(usage)};
}

void QXHID_Open() {
  std::lock_guard<std::mutex> lock(g_threadMutex);
  std::thread& thread = monitorThread();
  // A thread stays joinable until it is joined, so a new start takes effect only after
  // QXHID_Close.
  if (thread.joinable()) return;  // a second start does nothing
  try {
    thread = std::thread(monitorThreadBody);
  } catch (const std::system_error&) {
    // The stored thread is still not joinable here, so a later call can try again.
    LogToDebugFile(DBG_COM, __func__, 3, "[HID MAC]Thread Error");
    return;
  }
  LogToDebugFile(DBG_COM, __func__, 3, "[HID MAC]Thread Success");
}

void QXHID_Close() {
  std::lock_guard<std::mutex> lock(g_threadMutex);
  std::thread& thread = monitorThread();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) return;  // never from a callback
  // The thread may not have reached the backend yet; it always ends up in
  // run(), and a stop() made before run() starts makes run() return at once.
  tessaly::platform::hidBackend().stop();
  // Joined without g_tableMutex, since a callback still running may need it to finish.
  thread.join();

  std::vector<HidDeviceId> openDevices;
  {
    std::lock_guard<std::mutex> tableLock(g_tableMutex);
    for (tagHIDDevEntry& entry : gHID_Devices) {
      if (entry.pOwner != nullptr) entry.pOwner->hidDeviceLost();
      // Noted before the release below wipes the entry; the backend closes follow once the table
      // is unlocked.
      if (entry.pInReport != nullptr && entry.hDevice != 0) openDevices.push_back(entry.hDevice);
      releaseEntryLocked(entry);
      entry.hDevice = 0;
    }
    gHID_DeviceCount = 0;
  }
  if (HidBackend* backend = gHID_ManagerRef.load()) {
    for (HidDeviceId device : openDevices) backend->close(device);
  }
  // Without this reset the next monitor thread would return at once.
  gHID_ManagerRef = nullptr;
}

int QXHID_openDevice(int index, HidReportSink* owner, int* inputFd) {
  // Set first, so every failing path leaves the caller with -1.
  if (inputFd != nullptr) *inputFd = -1;
  if (!validIndex(index) || owner == nullptr) return -1;
  HidDeviceId device = 0;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    tagHIDDevEntry& entry = gHID_Devices[index];
    if (entry.hDevice == 0) return -1;
    if (entry.pOwner != nullptr && entry.pOwner != owner) {
      // The newer opener takes the device; the former owner is told it is closed.
      LogToDebugFile(DBG_COM, __func__, 3, "HID node %d was open elsewhere, taken over", index);
      entry.pOwner->hidDeviceLost();
    }
    // Existing buffers are reused when the same owner opens again or another takes over.
    if (entry.pInReport == nullptr) entry.pInReport = new std::uint8_t[kHidReportBufferSize]();
    if (entry.pOutReport == nullptr) entry.pOutReport = new std::uint8_t[kHidReportBufferSize]();
    // The owner is entered before the backend opens the device, so a report that arrives during
    // the open already finds it.
    entry.pOwner = owner;
    device = entry.hDevice;
  }
  LogToDebugFile(DBG_COM, __func__, 6, "register callback");
  HidBackend* backend = gHID_ManagerRef.load();
  const int result = backend ? backend->open(device) : -1;
  if (result != 0) {
    // Leave nothing that points at the owner behind a failed open.
    std::lock_guard<std::mutex> lock(g_tableMutex);
    tagHIDDevEntry& entry = gHID_Devices[index];
    // The lock was dropped during the open: if the device was removed or another owner took over
    // meanwhile, the entry is no longer this call's to undo.
    if (entry.hDevice == device && entry.pOwner == owner) releaseEntryLocked(entry);
  } else if (inputFd != nullptr) {
    *inputFd = backend->inputDescriptor(device);
  }
  return result;
}

void QXTHID_closeDevice(int index) { closeEntry(index, nullptr, true); }

void QXHID_closeDeviceOf(int index, const HidReportSink* owner) { closeEntry(index, owner, false); }

int QXHID_writeDevice(int index, const std::uint8_t* report, int len) {
  return writeEntry(index, nullptr, true, report, len);
}

int QXHID_writeDeviceOf(int index, const HidReportSink* owner, const std::uint8_t* report, int len) {
  // A null owner would match the null pOwner of an entry that is not open.
  if (owner == nullptr) return 0;
  return writeEntry(index, owner, false, report, len);
}

// The copy's buffer pointers still belong to the table and may be freed once the lock is dropped.
tagHIDDevEntry QXHID_GetEntry(int index) {
  tagHIDDevEntry copy{};
  if (!validIndex(index)) return copy;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  copy = gHID_Devices[index];
  return copy;
}

void QXHID_MatchingDeviceCallBack(void* /*context*/, int result, void* /*sender*/, HidDeviceId device) {
  if (result != 0 || device == 0) return;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (gHID_DeviceCount.load() >= kHidMaxDevices) return;
  if (indexOfLocked(device) >= 0) return;  // already entered
  // The first free entry is taken, so indexes are reused: with 0, 1 and 2 attached and 1 removed,
  // the next device gets 1.
  for (tagHIDDevEntry& entry : gHID_Devices) {
    if (entry.hDevice != 0) continue;
    memset(&entry, 0, sizeof entry);
    entry.hDevice = device;
    ++gHID_DeviceCount;
    LogToDebugFile(DBG_COM, __func__, 3, "[HID_MAC]A HID device attached");
    return;
  }
}

void QXHID_ReportCallBack(void* context, int result, HidDeviceId sender, int /*type*/, std::uint32_t /*reportId*/,
                          const std::uint8_t* report, long length) {
  const int index = contextIndex(context);
  if (result != 0 || !validIndex(index) || report == nullptr || length <= 0) return;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  tagHIDDevEntry& entry = gHID_Devices[index];
  // The entry may have been closed, or given to another device, since the index was looked up.
  if (sender == 0 || entry.hDevice != sender || entry.pOwner == nullptr || entry.pInReport == nullptr) return;
  // The report buffer holds 64 bytes, as registered with the device.
  const int n = length > kHidReportBufferSize ? kHidReportBufferSize : static_cast<int>(length);
  memcpy(entry.pInReport, report, n);
  // Runs with the table locked: an owner that called an open, close or write from here would
  // deadlock. The next report overwrites the buffer.
  entry.pOwner->hidReportArrived(entry.pInReport, n);
}

void QXHID_RemovalReportCallBack(void* context, int /*result*/, HidDeviceId sender) {
  const int index = contextIndex(context);
  if (!validIndex(index)) return;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  tagHIDDevEntry& entry = gHID_Devices[index];
  if (sender == 0 || entry.hDevice != sender) return;
  // Cleared first, because releaseEntryLocked puts back whatever device it finds.
  entry.hDevice = 0;
  // What the owner's CloseHID would do, done here under the lock it would take.
  if (entry.pOwner != nullptr) entry.pOwner->hidDeviceRemoved();
  releaseEntryLocked(entry);
  --gHID_DeviceCount;
  LogToDebugFile(DBG_COM, __func__, 3, "[HID_MAC]A HID device terminated");
}

int QXHID_OtherInterfaceOf(int index) {
  if (index < 0 || index >= kHidMaxDevices) return -1;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (gHID_Devices[index].hDevice == 0) return -1;
  const HidDeviceInfo& own = g_deviceInfo[index];
  for (int i = 0; i < kHidMaxDevices; ++i) {
    // g_deviceInfo keeps the ids of removed devices, so free entries must be skipped before
    // comparing.
    if (i == index || gHID_Devices[i].hDevice == 0) continue;
    if (g_deviceInfo[i].vendorId == own.vendorId && g_deviceInfo[i].productId == own.productId) return i;
  }
  return -1;
}
