#include <cstdlib>
#include <mutex>

#include "Platform/HidBackend.h"
#include "Platform/UsbBackend.h"

namespace tessaly::platform {
namespace {

std::mutex g_backendMutex;
std::unique_ptr<HidBackend> g_hidBackend;
std::unique_ptr<UsbBackend> g_usbBackend;

}  // namespace

HidBackend& hidBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_hidBackend) {
    const char* socketPath = std::getenv("TESSALY_VHID");
    g_hidBackend = (socketPath && *socketPath) ? createBridgedHidBackend(socketPath) : createLinuxHidBackend();
  }
  return *g_hidBackend;
}

void installHidBackend(std::unique_ptr<HidBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_hidBackend = std::move(backend);
}

UsbBackend& usbBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_usbBackend) {
    const char* socketPath = std::getenv("TESSALY_VUSB");
    g_usbBackend = (socketPath && *socketPath) ? createBridgedUsbBackend(socketPath) : createLinuxUsbBackend();
  }
  return *g_usbBackend;
}

void installUsbBackend(std::unique_ptr<UsbBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_usbBackend = std::move(backend);
}

}  // namespace tessaly::platform
