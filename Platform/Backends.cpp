#include <cstdlib>
#include <memory>
#include <mutex>

#include "Platform/HidBackend.h"
#include "Platform/UsbBackend.h"

namespace tessaly::platform {
namespace {

std::mutex g_backendMutex;

// Never destroyed: the HID monitor thread or the USB event thread may still
// run in its backend while the process exits (a quit that never reached the
// Close functions); those threads end with the process.
struct Installed {
  std::unique_ptr<HidBackend> hid;
  std::unique_ptr<UsbBackend> usb;
};
Installed& installed() {
  static Installed* const backends = new Installed;
  return *backends;
}

}  // namespace

HidBackend& hidBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  std::unique_ptr<HidBackend>& backend = installed().hid;
  if (!backend) {
    const char* socketPath = std::getenv("TESSALY_VHID");
    backend = (socketPath && *socketPath) ? createBridgedHidBackend(socketPath) : createLinuxHidBackend();
  }
  return *backend;
}

void installHidBackend(std::unique_ptr<HidBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  installed().hid = std::move(backend);
}

UsbBackend& usbBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  std::unique_ptr<UsbBackend>& backend = installed().usb;
  if (!backend) {
    const char* socketPath = std::getenv("TESSALY_VUSB");
    backend = (socketPath && *socketPath) ? createBridgedUsbBackend(socketPath) : createLinuxUsbBackend();
  }
  return *backend;
}

void installUsbBackend(std::unique_ptr<UsbBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  installed().usb = std::move(backend);
}

}  // namespace tessaly::platform
