#pragma once
// The Linux HID backend: hidraw nodes, found with libudev at start and watched
// for hot-plug with a udev monitor, one poll() loop on the HID monitor thread.
//
// Reports are handed over and written as the board sends them: for a device
// whose descriptor declares report ids, hidraw puts the id in the first byte
// of each input report and takes it from the first byte of an output report,
// so the bytes pass unchanged; for a device without report ids the backend
// writes a leading report-number byte 0 before the report, as hidraw wants.
// The layer's running report id is not sent on hidraw.
//
// The node's vendor and product come from HIDIOCGRAWINFO and its report
// descriptor from HIDIOCGRDESC; when the node cannot be opened for that (no
// permission) they are read from sysfs (the HID device's uevent and
// report_descriptor). Opening a device for input and output needs read and
// write access to its /dev/hidrawN node (a udev rule on the installed system).

#include <memory>
#include <string>

#include "Platform/HidBackend.h"

namespace tessaly::platform {

struct LinuxHidOptions {
  // Enumerate and watch with libudev. Without it (or when udev cannot be
  // used) the nodes present at start are found by listing sysClassDir, and
  // hot-plug is not seen; a node that fails is then reported removed.
  bool useUdev = true;
  std::string sysClassDir = "/sys/class/hidraw";
  std::string devDir = "/dev";
};

std::unique_ptr<HidBackend> createLinuxHidBackend(const LinuxHidOptions& options);

}  // namespace tessaly::platform
