#pragma once
// The platform HID layer: the HID monitor thread, the table of up to 8
// attached HID devices (a device's index in it is its HID node index), and
// the open, close and write calls that HIDDevice makes. The monitor thread
// sees attaches and removals; the owner of an opened device reads its input
// reports itself, from the descriptor the open hands it.
//
// The table is guarded by one mutex. The monitor thread holds it while it
// tells an owner of a removal (or, from a backend without input descriptors,
// copies an input report into the owner's ring), and every open, close and
// write holds it while it touches an entry, so a removal never frees a buffer
// that an owner is writing into, and an owner that has closed its device is
// never handed another report. The backend itself is never called with the
// mutex held.

#include <atomic>
#include <cstdint>

#include "Platform/HidBackend.h"

// The owner of an opened device: it reads the device's input reports from the
// descriptor the open hands it (or, from a backend without one, receives them
// here) and learns when the device is gone. The calls come on the HID monitor
// thread (the loss also on the thread of an open that takes the device over)
// with the device table locked, so they must only store and return.
class HidReportSink {
 public:
  virtual void hidReportArrived(const std::uint8_t* report, int length) = 0;
  // The device was taken over or the layer closed: no report is read any more.
  virtual void hidDeviceLost() = 0;
  // The device was unplugged: what it sent before is still read.
  virtual void hidDeviceRemoved() = 0;

 protected:
  ~HidReportSink() = default;
};

constexpr int kHidMaxDevices = 8;
constexpr int kHidReportBufferSize = 64;

struct tagHIDDevEntry {
  HidReportSink* pOwner;                        // the object that opened the entry; null when not open
  tessaly::platform::HidDeviceId hDevice;  // the attached device; 0 when the entry is free
  std::uint8_t* pInReport;                  // 64-byte input report buffer while open
  int nWriteCount;                          // output reports written since the device was attached
  std::uint8_t* pOutReport;                 // 64-byte output report buffer while open
};

// Guarded by the layer's mutex; read a consistent copy with QXHID_GetEntry.
extern tagHIDDevEntry gHID_Devices[kHidMaxDevices];
extern std::atomic<int> gHID_DeviceCount;
// The backend the monitor thread runs; null until the thread has started it.
extern std::atomic<tessaly::platform::HidBackend*> gHID_ManagerRef;

// Starts the HID monitor thread (a plain thread, not in the thread table),
// which runs hidBackend() with the matching table. A second call while the
// thread runs does nothing.
void QXHID_Open();
// Stops the backend and waits for the monitor thread; every open entry is
// closed (its owner sees itself closed) and the table is emptied.
void QXHID_Close();

// -1 for an index outside 0..7 or an entry without a device; otherwise the
// entry is opened for owner and the result of opening the device is returned
// (0 = success). On success *inputFd (when given) is the device's input
// descriptor, the owner's to read and close (HidBackend::inputDescriptor), or
// -1 when the reports come to the owner's hidReportArrived instead.
int QXHID_openDevice(int index, HidReportSink* owner, int* inputFd = nullptr);
// Closes the entry whoever owns it; the entry stays attached to its device.
void QXTHID_closeDevice(int index);
// Sends one output report of len bytes (1..64) on an open entry; len, or 0
// when nothing was sent.
int QXHID_writeDevice(int index, const std::uint8_t* report, int len);

// The owner's forms of close and write: they act only while owner still holds
// the entry, so a stale index (the device was unplugged and the entry given
// to another board) never touches someone else's device.
void QXHID_closeDeviceOf(int index, const HidReportSink* owner);
int QXHID_writeDeviceOf(int index, const HidReportSink* owner, const std::uint8_t* report, int len);

// The node of the same board's other HID interface: another attached node
// whose device presents the same vendor and product id; -1 when there is none
// (or for a bad or free index).
int QXHID_OtherInterfaceOf(int index);

// A copy of one entry taken under the mutex (all zero for a bad index).
tagHIDDevEntry QXHID_GetEntry(int index);

// Callbacks of the monitor thread, called by the backend's event sink.
// context carries the HID node index where the entry is known.
void QXHID_MatchingDeviceCallBack(void* context, int result, void* sender,
                                  tessaly::platform::HidDeviceId device);
void QXHID_ReportCallBack(void* context, int result, tessaly::platform::HidDeviceId sender, int type,
                          std::uint32_t reportId, const std::uint8_t* report, long length);
void QXHID_RemovalReportCallBack(void* context, int result, tessaly::platform::HidDeviceId sender);

// One row of the matching table.
tessaly::platform::HidMatchRule QXHID_MatchingDictionary(int usagePage, int usage, int vendorId, int productId);
