#include "Platform/HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Platform/HidMatching.h"

namespace tessaly::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Vendor-defined page 0xFF00, usage 1: 64-byte input and output reports
// without report ids.
const Bytes kVendorFF00 = {
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

// The same page with numbered reports: id 1 in, id 2 out.
const Bytes kVendorFF00Numbered = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  //
    0x85, 0x01,                                // Report ID (1)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02,
    0x85, 0x02,  // Report ID (2)
    0x95, 0x3F, 0x09, 0x01, 0x91, 0x02,  //
    0xC0,
};

// Page 0xFF01, usage 1, 32-byte reports.
const Bytes kVendorFF01 = {
    0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x20, 0x09, 0x02, 0x81, 0x02, 0x95, 0x20, 0x09, 0x03, 0x91, 0x02, 0xC0,
};

// A three-button mouse: Generic Desktop / Mouse with a Pointer collection.
const Bytes kMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
    0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
    0xC0, 0xC0,
};

// A mouse collection first, then the vendor collection (numbered, as a
// composite descriptor must be).
const Bytes kMouseThenVendor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x09, 0x30, 0x15, 0x00,
    0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0xC0,                                      //
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0xC0,  //
};

// The usage carries its page (4-byte extended usage) while the global page
// says Generic Desktop.
const Bytes kExtendedUsage = {
    0x05, 0x01,                    // Usage Page (Generic Desktop)
    0x0B, 0x01, 0x00, 0x00, 0xFF,  // Usage (0xFF00:0001)
    0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0xC0,
};

// A long item before the collection, and a Push/Pop that restores the page.
const Bytes kLongItemAndPushPop = {
    0xFE, 0x02, 0x10, 0xAA, 0xBB,  // long item, 2 data bytes
    0x05, 0x01,                    // Usage Page (Generic Desktop)
    0xA4,                          // Push
    0x06, 0x00, 0xFF,              // Usage Page (0xFF00)
    0xB4,                          // Pop: back to Generic Desktop
    0x09, 0x02, 0xA1, 0x01, 0xC0,
};

TEST(HidReportDescriptor, ParsesTopLevelUsagesAndReportIds) {
  struct Case {
    const char* name;
    Bytes descriptor;
    std::vector<std::pair<int, int>> topLevel;
    bool numbered;
  };
  const Case cases[] = {
      {"vendor FF00", kVendorFF00, {{0xFF00, 1}}, false},
      {"vendor FF00 numbered", kVendorFF00Numbered, {{0xFF00, 1}}, true},
      {"vendor FF01", kVendorFF01, {{0xFF01, 1}}, false},
      {"mouse", kMouse, {{0x01, 2}}, false},
      {"mouse then vendor", kMouseThenVendor, {{0x01, 2}, {0xFF00, 1}}, true},
      {"extended usage", kExtendedUsage, {{0xFF00, 1}}, false},
      {"long item, push and pop", kLongItemAndPushPop, {{0x01, 2}}, false},
      {"empty", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HidDescriptorSummary s = parseHidReportDescriptor(c.descriptor.data(), c.descriptor.size());
    ASSERT_EQ(s.topLevel.size(), c.topLevel.size());
    for (std::size_t i = 0; i < c.topLevel.size(); ++i) {
      EXPECT_EQ(s.topLevel[i].usagePage, c.topLevel[i].first) << "collection " << i;
      EXPECT_EQ(s.topLevel[i].usage, c.topLevel[i].second) << "collection " << i;
    }
    EXPECT_EQ(s.usesReportIds, c.numbered);
    EXPECT_FALSE(s.truncated);
  }
}

TEST(HidReportDescriptor, StopsAtTruncatedItemsWithoutReadingPastTheEnd) {
  struct Case {
    const char* name;
    Bytes descriptor;
    std::size_t collections;
  };
  const Case cases[] = {
      {"usage page cut", {0x06, 0x00}, 0},
      {"extended usage cut", {0x06, 0x00, 0xFF, 0x0B, 0x01, 0x00}, 0},
      {"long item cut", {0xFE, 0x10, 0x01, 0x02}, 0},
      {"long item header cut", {0xFE, 0x01}, 0},
      {"cut after a collection", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy, so a read past the end is a sanitizer error.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[c.descriptor.size()]);
    std::copy(c.descriptor.begin(), c.descriptor.end(), copy.get());
    const HidDescriptorSummary s = parseHidReportDescriptor(copy.get(), c.descriptor.size());
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.topLevel.size(), c.collections);
  }
}

TEST(HidReportDescriptor, MatchesTheTableOnIdsAndAnyTopLevelUsage) {
  const std::vector<HidMatchRule> rules(std::begin(kHidMatchingTable), std::end(kHidMatchingTable));
  struct Case {
    const char* name;
    Bytes descriptor;
    std::uint16_t vendor, product;
    bool matches;
    int page, usage;  // what the device reports afterwards
  };
  const Case cases[] = {
      {"maker board", kVendorFF00, kMakerUsbVendorId, 0x0100, true, 0xFF00, 1},
      {"maker board, second product", kVendorFF00Numbered, kMakerUsbVendorId, 0x0101, true, 0xFF00, 1},
      {"row 5", kVendorFF00, 0x4623, 0x011A, true, 0xFF00, 1},
      {"FF01 board", kVendorFF01, 0x1477, 0x1223, true, 0xFF01, 1},
      {"FF01 descriptor on an FF00 row", kVendorFF01, 0x1CBE, 0x0117, false, 0xFF01, 1},
      {"FF00 descriptor on an FF01 row", kVendorFF00, 0x1477, 0x1124, false, 0xFF00, 1},
      {"unknown product", kVendorFF00, kMakerUsbVendorId, 0x0102, false, 0xFF00, 1},
      {"mouse with the maker's ids", kMouse, kMakerUsbVendorId, 0x0100, false, 0x01, 2},
      {"vendor collection after a mouse", kMouseThenVendor, kMakerUsbVendorId, 0x0100, true, 0xFF00, 1},
      {"extended usage", kExtendedUsage, 0x1CBE, 0x0114, true, 0xFF00, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HidDeviceInfo info;
    info.vendorId = c.vendor;
    info.productId = c.product;
    const HidDescriptorSummary s = parseHidReportDescriptor(c.descriptor.data(), c.descriptor.size());
    EXPECT_EQ(matchHidDevice(rules, s, info), c.matches);
    EXPECT_EQ(info.usagePage, c.page);
    EXPECT_EQ(info.usage, c.usage);
  }
}

}  // namespace
}  // namespace tessaly::platform
