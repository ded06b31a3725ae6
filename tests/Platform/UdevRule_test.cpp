// The shipped udev rule grants the seat's user exactly the devices the
// service opens: the HID matching table, the USB-bulk board and the serial
// adapters of the port table.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/HidMatching.h"
#include "Platform/QXUsb.h"
#include "Platform/SerialPorts.h"

namespace {

using VidPid = std::pair<unsigned, unsigned>;

// The ids are sets, so a repeated rule disappears there but still counts in rules, which keeps
// each line.
struct RuleFile {
  std::set<VidPid> hidraw;
  std::set<VidPid> usb;
  std::vector<std::string> ttyKernels;
  QStringList rules;  // every rule line
};

RuleFile readRules() {
  RuleFile out;
  QFile file(QStringLiteral(TESSALY_SOURCE_DIR "/packaging/udev/70-tessaly.rules"));
  // A file that can't be opened gives an empty result, which the test reports through its first
  // assertion.
  if (!file.open(QIODevice::ReadOnly)) return out;
  // Accepts both ATTR and ATTRS, but only four lower-case hex digits. An id written otherwise
  // doesn't match, and its rule lands in no set.
  const QRegularExpression vendor(QStringLiteral("ATTRS?\\{idVendor\\}==\"([0-9a-f]{4})\""));
  const QRegularExpression product(QStringLiteral("ATTRS?\\{idProduct\\}==\"([0-9a-f]{4})\""));
  const QRegularExpression kernel(QStringLiteral("KERNEL==\"([^\"]+)\""));
  for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    out.rules << line;
    const auto v = vendor.match(line), p = product.match(line);
    // Without a match the captured text is empty and the number is 0, so the id is used only where
    // both patterns matched.
    const VidPid id{v.captured(1).toUInt(nullptr, 16), p.captured(1).toUInt(nullptr, 16)};
    if (line.startsWith(QStringLiteral("SUBSYSTEM==\"hidraw\"")) && v.hasMatch() && p.hasMatch()) {
      out.hidraw.insert(id);
    } else if (line.startsWith(QStringLiteral("SUBSYSTEM==\"usb\"")) && v.hasMatch() && p.hasMatch()) {
      out.usb.insert(id);
    } else if (line.startsWith(QStringLiteral("SUBSYSTEM==\"tty\"")) && kernel.match(line).hasMatch()) {
      out.ttyKernels.push_back(kernel.match(line).captured(1).toStdString());
    }
  }
  return out;
}

}  // namespace

TEST(UdevRule, GrantsTheMatchingTableTheUsbBoardAndTheSerialAdaptersOnly) {
  const RuleFile rules = readRules();
  ASSERT_FALSE(rules.rules.isEmpty()) << "packaging/udev/70-tessaly.rules not found or empty";

  // Rows of the matching table with the same ids fall together here, as they do in the set read
  // from the rules.
  std::set<VidPid> table;
  for (const auto& row : tessaly::platform::kHidMatchingTable) table.insert({row.vendorId, row.productId});
  EXPECT_EQ(rules.hidraw, table);
  EXPECT_EQ(rules.usb, (std::set<VidPid>{{QXUSB_VENDOR_ID, QXUSB_PRODUCT_ID}}));

  // The tty patterns take exactly the names the port table takes.
  const std::vector<std::string> names = {"ttyUSB0", "ttyUSB17", "ttyACM0", "ttyACM3", "ttyS0",
                                          "ttyS1",   "tty1",     "ttyAMA0", "ttyprintk"};
  const std::vector<std::string> adapters = tessaly::platform::linuxSerialAdapterPaths(names);
  // Checked both ways: ttyUSB17 must be granted and be in the port table, while ttyS0 and
  // ttyprintk must be neither. A pattern that is too wide fails as surely as one that is too
  // narrow.
  for (const std::string& name : names) {
    bool granted = false;
    for (const std::string& pattern : rules.ttyKernels) granted = granted || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    const bool adapter = std::find(adapters.begin(), adapters.end(), "/dev/" + name) != adapters.end();
    EXPECT_EQ(granted, adapter) << name;
  }

  // Access by seat, never by mode or group, and every line is one of the above.
  EXPECT_EQ(static_cast<std::size_t>(rules.rules.size()), table.size() + 1 + rules.ttyKernels.size());
  for (const QString& line : rules.rules) {
    EXPECT_TRUE(line.endsWith(QStringLiteral("TAG+=\"uaccess\""))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("MODE")) || line.contains(QStringLiteral("GROUP"))) << line.toStdString();
  }
}
