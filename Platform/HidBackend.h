#pragma once
// The HID manager service: finds vendor-defined HID devices that match a rule
// table, reports attach, input-report and removal events on the HID monitor
// thread, and writes output reports. One backend serves the process: Linux
// hidraw + libudev by default, the virtual backend when a test installs it or
// TESSALY_VHID is set.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::platform {

struct HidMatchRule {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint16_t usagePage;
  std::uint16_t usage;
};

struct HidDeviceInfo {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::string path;  // hidraw node, or a name given by the simulator
};

// Identifies one attached device for as long as it stays attached; never 0,
// never reused by the same backend.
using HidDeviceId = std::uint64_t;

// Receives the backend's events. Every call is made on the HID monitor thread.
// Input reports come this way only from a backend without input descriptors.
class HidEventSink {
 public:
  virtual ~HidEventSink() = default;
  virtual void hidAttached(HidDeviceId id, const HidDeviceInfo& info) = 0;
  virtual void hidInputReport(HidDeviceId id, const std::uint8_t* report, std::size_t length) = 0;
  virtual void hidRemoved(HidDeviceId id) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // Runs on the HID monitor thread: reports every present device that matches
  // a rule, then delivers events until stop() is called.
  virtual void run(const std::vector<HidMatchRule>& rules, HidEventSink& sink) = 0;
  // Makes run() return soon; callable from any thread.
  virtual void stop() = 0;

  // Opening starts the delivery of the device's input reports. 0 on success.
  // Callable from any thread.
  virtual int open(HidDeviceId id) = 0;
  virtual void close(HidDeviceId id) = 0;
  // Sends one output report. reportId is the layer's running report counter
  // (devices without numbered reports ignore it). 0 on success, else an
  // error code that the caller logs.
  virtual int writeOutputReport(HidDeviceId id, std::uint8_t reportId, const std::uint8_t* data,
                                std::size_t length) = 0;
  // After a successful open: a descriptor of the device's own from which its
  // input reports are read by the thread that opened it, one report per
  // read(), never blocking; it reads as ended (0 or an error) once the device
  // has gone. The caller owns and closes it. Each open starts with no report
  // of an earlier one. -1: this backend hands input reports to the sink on
  // the monitor thread instead (hidInputReport).
  virtual int inputDescriptor(HidDeviceId /*id*/) { return -1; }
  // True while the attached device's node can be opened for writing (the
  // USB line watch asks). A backend without nodes: every attached device can.
  virtual bool writable(HidDeviceId /*id*/) { return true; }
};

// The process's backend. On first use it is the virtual backend bridged to
// TESSALY_VHID when that variable is set, else the Linux backend.
HidBackend& hidBackend();
// Replaces the backend; tests call it before anything uses the HID manager.
void installHidBackend(std::unique_ptr<HidBackend> backend);

// Backend constructors used by hidBackend(): the Linux backend, and the
// virtual backend serving a simulator on the Unix socket named by TESSALY_VHID.
std::unique_ptr<HidBackend> createLinuxHidBackend();
std::unique_ptr<HidBackend> createBridgedHidBackend(const std::string& socketPath);

}  // namespace tessaly::platform
