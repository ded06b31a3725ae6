#pragma once
// The USB-bulk platform layer: watches for the IR boards' bulk interface
// through the USB backend (Platform/UsbBackend.h), keeps a table of at most 8
// attached interfaces, and opens, closes, reads and writes a slot by its index.
//
// Attach and removal arrive on the backend's notification thread while the
// scan and receive threads use the slots, so the table is guarded by a mutex.
// No backend call is made while that mutex is held, and an interface is closed
// only after the reads and writes in progress on it have returned.

#include <cstdint>

#include "Platform/UsbBackend.h"

// The owner of an opened slot; told, with the slot table locked, when the
// device is gone.
class UsbDeviceSink {
 public:
  virtual void usbDeviceLost() = 0;

 protected:
  ~UsbDeviceSink() = default;
};

constexpr int QXUSB_MAX_DEVICES = 8;
constexpr std::uint16_t QXUSB_VENDOR_ID = 0x04D8;
constexpr std::uint16_t QXUSB_PRODUCT_ID = 2;
constexpr std::uint8_t QXUSB_CONFIGURATION = 1;
constexpr std::uint8_t QXUSB_INTERFACE_NUMBER = 0;
constexpr std::uint8_t QXUSB_ENDPOINT_COUNT = 2;
constexpr int QXUSB_READ_PIPE = 1;
constexpr int QXUSB_WRITE_PIPE = 2;
// Every read and write has a time-out: a silent board never holds a thread.
// A read that times out returns 0, "nothing read".
constexpr int QXUSB_READ_TIMEOUT_MS = 1000;
constexpr int QXUSB_WRITE_TIMEOUT_MS = 1000;

struct QXUSB_Slot {
  UsbDeviceSink* owner = nullptr;               // the object that opened the slot
  tessaly::platform::UsbDeviceId service = 0;  // identity the removal looks up
  tessaly::platform::UsbDeviceId interface = 0;  // 0 marks a free slot
  bool open = false;       // the interface is claimed
  bool removing = false;   // removal in progress: no new I/O, not reusable yet
  int busy = 0;            // backend calls in progress outside the table lock
};

// Snapshot of the table for diagnostics and tests.
extern QXUSB_Slot gUSB_Devices[QXUSB_MAX_DEVICES];
extern int gUSB_DeviceCount;

// Starts watching (once): the backend reports the interfaces present, then
// arrivals and removals. Logs "[USB_MAC]Install USB monitor OK", or the
// failure when the machine has no USB access (the service runs on).
void QXUSB_Open();
// Stops watching and empties the table (owners are closed). Used at exit and
// by tests; QXUSB_Open may be called again afterwards.
void QXUSB_Close();

// -1 for a slot outside 0..7 or without interface; else the owner is recorded
// and the backend's result of the open is returned (0 on success).
int QXUSB_openDevice(int slot, UsbDeviceSink* owner);
// Closes the slot's interface and clears its owner; the slot stays occupied.
// With an owner given, only a slot that this owner holds is touched (a stale
// object never closes the board that has since taken its slot).
void QXUSB_closeDevice(int slot, UsbDeviceSink* owner = nullptr);
// One read of at most len bytes from the read pipe: the byte count, or 0 when
// the slot is bad or closed, the read failed or nothing came within timeoutMs
// (0: nothing had come; the read never waits).
int QXUSB_readDevice(int slot, unsigned char* buf, int len, int timeoutMs = QXUSB_READ_TIMEOUT_MS);
// The open slot's input descriptor (UsbBackend::inputDescriptor): readable
// while read data waits and once the slot is closed or gone; the caller's to
// poll and close. -1 for a bad or closed slot.
int QXUSB_inputDescriptor(int slot);
// One write of len bytes to the write pipe: the count written, 0 when the
// write failed or the slot has no open interface, -1 for a slot outside 0..7.
int QXUSB_writeDevice(int slot, const unsigned char* buf, int len);

// Copies of one slot and of the count, taken under the table lock.
QXUSB_Slot QXUSB_slotState(int slot);
int QXUSB_deviceCount();
