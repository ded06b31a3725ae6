#pragma once
// The USB-bulk service: watches for the boards' bulk interface, reports attach
// and removal, and opens, reads and writes its bulk endpoints with time-outs.
// Linux libusb-1.0 (hotplug) by default, the virtual backend when a test
// installs it or TESSALY_VUSB is set.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly::platform {

struct UsbMatchRule {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint8_t configuration;    // bConfigurationValue
  std::uint8_t interfaceNumber;  // bInterfaceNumber
  std::uint8_t endpointCount;    // the interface must have exactly this many
};

struct UsbDeviceInfo {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string path;  // bus and address, or a name given by the simulator
};

// Identifies one attached interface while it stays attached; never 0.
using UsbDeviceId = std::uint64_t;

// Receives attach and removal events, on the backend's notification thread.
class UsbEventSink {
 public:
  virtual ~UsbEventSink() = default;
  virtual void usbAttached(UsbDeviceId id, const UsbDeviceInfo& info) = 0;
  virtual void usbRemoved(UsbDeviceId id) = 0;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;

  // Starts watching: reports every present matching interface, then later
  // arrivals and removals, until stop(). Returns 0, or an error code when the
  // machine has no USB access (logged; the service runs on).
  virtual int start(const UsbMatchRule& rule, UsbEventSink& sink) = 0;
  virtual void stop() = 0;

  // Claims the interface. 0 on success.
  virtual int open(UsbDeviceId id) = 0;
  virtual void close(UsbDeviceId id) = 0;
  // One bulk transfer; endpoint is the pipe number (1 read, 2 write in the
  // boards' interface). Returns the byte count, 0 on a time-out, -1 on error.
  // A read of timeoutMs 0 takes what has come and never waits.
  virtual int bulkRead(UsbDeviceId id, int endpoint, std::uint8_t* buffer, std::size_t length,
                       int timeoutMs) = 0;
  virtual int bulkWrite(UsbDeviceId id, int endpoint, const std::uint8_t* data, std::size_t length,
                        int timeoutMs) = 0;
  // After a successful open: a descriptor that polls as readable while
  // bulk-in data of the interface waits to be read or has arrived to be
  // taken (a bulkRead of timeoutMs 0 then takes it without sleeping), and for
  // good once the interface is closed or gone, so its reader sleeps in poll()
  // until then. It may also wake for the backend's own events (a bulkRead of
  // timeoutMs 0 then returns 0). The caller only polls it, never reads it,
  // and closes it. -1 when none could be made.
  virtual int inputDescriptor(UsbDeviceId id) = 0;
};

UsbBackend& usbBackend();
void installUsbBackend(std::unique_ptr<UsbBackend> backend);

// Backend constructors used by usbBackend(): the Linux backend, and the
// virtual backend serving a simulator on the Unix socket named by TESSALY_VUSB.
std::unique_ptr<UsbBackend> createLinuxUsbBackend();
std::unique_ptr<UsbBackend> createBridgedUsbBackend(const std::string& socketPath);

}  // namespace tessaly::platform
