/*
 * Walks a HID report descriptor item by item, carrying the current usage page and the first usage,
 * and records a usage pair for each collection opened at nesting depth zero. The matcher then
 * compares those pairs, together with the vendor and product ids already in the device info,
 * against the rules. A descriptor cut off inside an item yields what was gathered before the cut.
 */
#include "Platform/HidReportDescriptor.h"

namespace tessaly::platform {
namespace {

// Item types and tags of short items (prefix: tag 4 bits, type 2, size 2).
constexpr int kTypeMain = 0;
constexpr int kTypeGlobal = 1;
constexpr int kTypeLocal = 2;
constexpr int kTagCollection = 0xA;
constexpr int kTagEndCollection = 0xC;
constexpr int kTagUsagePage = 0x0;
constexpr int kTagReportId = 0x8;
constexpr int kTagPush = 0xA;
constexpr int kTagPop = 0xB;
constexpr int kTagUsage = 0x0;
constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Push/Pop nesting kept; deeper pushes are counted but not stored.
constexpr std::size_t kMaxGlobalStack = 16;

}  // namespace

HidDescriptorSummary parseHidReportDescriptor(const std::uint8_t* data, std::size_t length) {
  HidDescriptorSummary summary;
  if (data == nullptr) return summary;

  std::uint16_t usagePage = 0;
  std::vector<std::uint16_t> pageStack;
  int pushDepth = 0;
  // The first Usage since the last main item, and its page when extended.
  bool haveUsage = false;
  std::uint32_t firstUsage = 0;
  bool firstUsageExtended = false;
  int depth = 0;

  std::size_t pos = 0;
  while (pos < length) {
    const std::uint8_t prefix = data[pos];
    if (prefix == kLongItemPrefix) {
      // A long item has three bytes before its data: prefix, data size and tag. Requiring all
      // three keeps the read of the size byte inside the buffer.
      if (pos + 2 >= length) {
        summary.truncated = true;
        break;
      }
      const std::size_t skip = 3 + static_cast<std::size_t>(data[pos + 1]);
      if (skip > length - pos) {
        summary.truncated = true;
        break;
      }
      pos += skip;
      continue;
    }
    // Size code 3 means four data bytes; 0 to 2 stand for themselves. For the bytes 06 00 FF the
    // prefix gives size 2, type 1 and tag 0, and the little-endian value 0xFF00 becomes the usage
    // page.
    const int sizeCode = prefix & 0x3;
    const std::size_t size = sizeCode == 3 ? 4 : static_cast<std::size_t>(sizeCode);
    const int type = (prefix >> 2) & 0x3;
    const int tag = prefix >> 4;
    if (size > length - pos - 1) {
      summary.truncated = true;
      break;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(data[pos + 1 + i]) << (8 * i);
    pos += 1 + size;

    if (type == kTypeGlobal) {
      if (tag == kTagUsagePage) {
        usagePage = static_cast<std::uint16_t>(value);
      } else if (tag == kTagReportId) {
        summary.usesReportIds = true;
      } else if (tag == kTagPush) {
        if (pageStack.size() < kMaxGlobalStack) pageStack.push_back(usagePage);
        ++pushDepth;
      } else if (tag == kTagPop && pushDepth > 0) {
        // After 17 pushes only 16 pages are stored. The first pop sees depth 17 and only lowers
        // the count; the next one restores the page saved by push 16.
        if (static_cast<std::size_t>(pushDepth) <= pageStack.size()) {
          usagePage = pageStack.back();
          pageStack.pop_back();
        }
        --pushDepth;
      }
    } else if (type == kTypeLocal) {
      if (tag == kTagUsage && !haveUsage) {
        haveUsage = true;
        firstUsage = value;
        firstUsageExtended = size == 4;
      }
    } else if (type == kTypeMain) {
      if (tag == kTagCollection) {
        if (depth == 0) {
          HidCollectionUsage top;
          // A four-byte usage carries its own page in the high half: 0xFF000001 gives page 0xFF00
          // and usage 1, whatever page is current.
          if (haveUsage && firstUsageExtended) {
            top.usagePage = static_cast<std::uint16_t>(firstUsage >> 16);
            top.usage = static_cast<std::uint16_t>(firstUsage & 0xFFFF);
          } else {
            top.usagePage = usagePage;
            top.usage = haveUsage ? static_cast<std::uint16_t>(firstUsage & 0xFFFF) : 0;
          }
          summary.topLevel.push_back(top);
        }
        ++depth;
      } else if (tag == kTagEndCollection) {
        // An unmatched end is ignored, so the next collection still counts as top-level.
        if (depth > 0) --depth;
      }
      // Local items last until the next main item.
      haveUsage = false;
      firstUsage = 0;
      firstUsageExtended = false;
    }
  }
  return summary;
}

bool matchHidDevice(const std::vector<HidMatchRule>& rules, const HidDescriptorSummary& summary,
                    HidDeviceInfo& info) {
  // Collections form the outer loop, so when several match, the first in the descriptor wins, not
  // the first rule.
  for (const HidCollectionUsage& top : summary.topLevel) {
    for (const HidMatchRule& rule : rules) {
      if (rule.vendorId == info.vendorId && rule.productId == info.productId && rule.usagePage == top.usagePage &&
          rule.usage == top.usage) {
        info.usagePage = top.usagePage;
        info.usage = top.usage;
        return true;
      }
    }
  }
  // With no collection at all, info keeps the usage fields it came with.
  if (!summary.topLevel.empty()) {
    info.usagePage = summary.topLevel.front().usagePage;
    info.usage = summary.topLevel.front().usage;
  }
  return false;
}

}  // namespace tessaly::platform
