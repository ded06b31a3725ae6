#pragma once
// A small HID report-descriptor reader: just enough to tell which top-level
// collections a device declares (usage page and usage, as the HID manager
// matches them) and whether its reports are numbered. Short items only; long
// items are skipped by their size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/HidBackend.h"

namespace tessaly::platform {

struct HidCollectionUsage {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
};

struct HidDescriptorSummary {
  // Top-level collections in descriptor order; the first is the device's
  // primary usage.
  std::vector<HidCollectionUsage> topLevel;
  // A Report ID item was seen: every report starts with its id byte.
  bool usesReportIds = false;
  // The descriptor ended inside an item; what came before is kept.
  bool truncated = false;
};

HidDescriptorSummary parseHidReportDescriptor(const std::uint8_t* data, std::size_t length);

// True when some rule names the device's vendor and product and one of its
// top-level usages. On a match, usagePage and usage of info are set to the
// matched usage (else to the primary one, if any).
bool matchHidDevice(const std::vector<HidMatchRule>& rules, const HidDescriptorSummary& summary,
                    HidDeviceInfo& info);

}  // namespace tessaly::platform
