// Fuzz bytes as a HID report descriptor, through the reader that tells the
// HID manager a device's top-level collections and report numbering, and the
// matcher that picks the usage a device is known by.
//
// The reader is a stream: a descriptor cut short keeps what came before the
// cut. So every prefix of the input must give a prefix of the full input's
// collections, and a report id seen in a prefix is seen in the whole.
//
// Input: byte 0 how many bytes the prefix keeps (as a share of the rest),
// bytes 1..4 one match rule's usage page and usage, the rest the descriptor.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/HidReportDescriptor.h"

namespace p = tessaly::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint16_t rulePage = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const std::uint16_t ruleUsage = static_cast<std::uint16_t>(data[3] | data[4] << 8);
  // An exact-size copy, so that a read past the descriptor is seen.
  const std::vector<std::uint8_t> descriptor(data + 5, data + size);
  const std::size_t cut = descriptor.size() * data[0] / 255;
  const std::vector<std::uint8_t> prefix(descriptor.begin(), descriptor.begin() + static_cast<std::ptrdiff_t>(cut));

  const p::HidDescriptorSummary whole = p::parseHidReportDescriptor(descriptor.data(), descriptor.size());
  const p::HidDescriptorSummary part = p::parseHidReportDescriptor(prefix.data(), prefix.size());

  // A collection takes at least one byte of the descriptor.
  if (whole.topLevel.size() > descriptor.size()) __builtin_trap();
  if (part.topLevel.size() > whole.topLevel.size()) __builtin_trap();
  for (std::size_t i = 0; i < part.topLevel.size(); ++i) {
    if (part.topLevel[i].usagePage != whole.topLevel[i].usagePage || part.topLevel[i].usage != whole.topLevel[i].usage)
      __builtin_trap();
  }
  if (part.usesReportIds && !whole.usesReportIds) __builtin_trap();
  if (cut == descriptor.size() && (part.truncated != whole.truncated || part.topLevel.size() != whole.topLevel.size()))
    __builtin_trap();

  // The matcher names one of the device's own usages, the matched one first.
  const std::vector<p::HidMatchRule> rules = {{0x1234, 0x5678, rulePage, ruleUsage}};
  p::HidDeviceInfo info;
  info.vendorId = 0x1234;
  info.productId = 0x5678;
  info.usagePage = 0xAAAA;
  info.usage = 0xBBBB;
  const bool matched = p::matchHidDevice(rules, whole, info);
  bool declared = false;
  for (const p::HidCollectionUsage& top : whole.topLevel)
    declared = declared || (top.usagePage == rulePage && top.usage == ruleUsage);
  if (matched != declared) __builtin_trap();
  if (matched && (info.usagePage != rulePage || info.usage != ruleUsage)) __builtin_trap();
  if (!matched && !whole.topLevel.empty() &&
      (info.usagePage != whole.topLevel.front().usagePage || info.usage != whole.topLevel.front().usage))
    __builtin_trap();
  if (whole.topLevel.empty() && (info.usagePage != 0xAAAA || info.usage != 0xBBBB)) __builtin_trap();
  return 0;
}
