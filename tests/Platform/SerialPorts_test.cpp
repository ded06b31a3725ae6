/*
 * Checks how the table of serial ports is built and looked up by index. The pure steps, which
 * split a list, pick adapters from device names and merge new paths into a table, are tested on
 * fixed input. The table itself is shared by the whole process, so tests that touch it reset it or
 * replace it first. Its reading of the environment is tested in a child process.
 */
#include "Platform/SerialPorts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tessaly::platform::linuxSerialAdapterPaths;
using tessaly::platform::mergeSerialPorts;
using tessaly::platform::parseSerialPortList;
using Paths = std::vector<std::string>;

TEST(SerialPorts, ParsesTheEnvironmentList) {
  struct Case {
    std::string text;
    Paths expected;
  };
  const Case cases[] = {
      {"", {}},
      {"/dev/pts/3", {"/dev/pts/3"}},
      {"/dev/pts/3,/dev/pts/7", {"/dev/pts/3", "/dev/pts/7"}},
      {" /dev/pts/3 , ,/dev/pts/7,", {"/dev/pts/3", "/dev/pts/7"}},
      {",,,", {}},
      {"/dev/ttyS0,/dev/ttyUSB0", {"/dev/ttyS0", "/dev/ttyUSB0"}},  // the variable is taken as given
  };
  for (const Case& c : cases) EXPECT_EQ(parseSerialPortList(c.text), c.expected) << '"' << c.text << '"';
}

// The number decides the order, so ttyUSB2 comes before ttyUSB10, and USB adapters come before ACM
// ones. The repeated ttyUSB2 appears once, and names without a plain number after the prefix, such
// as ttyUSB, ttyUSBx and ttyUSB-1, are left out.
TEST(SerialPorts, LinuxTableHoldsOnlyAdaptersInNaturalOrder) {
  const Paths names = {"ttyS0",   "ttyS1",  "ttyUSB10", "ttyUSB2", "ttyACM1", "ttyACM0", "ttyUSB",
                       "ttyUSBx", "tty",    "console",  "ttyUSB2", "ttyAMA0", "ttyUSB0", "ttyACM",
                       "ttyS10",  "pts",    "ttyUSB-1", "null"};
  EXPECT_EQ(linuxSerialAdapterPaths(names),
            (Paths{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyACM1"}));
  EXPECT_TRUE(linuxSerialAdapterPaths({"ttyS0", "ttyS1", "ttyS2", "ttyS3"}).empty());
}

TEST(SerialPorts, NewAdaptersAreAppendedSoIndexesStay) {
  Paths table = {"/dev/ttyUSB1"};
  mergeSerialPorts(table, {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"});
  EXPECT_EQ(table, (Paths{"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyACM0"}));
  mergeSerialPorts(table, {"/dev/ttyACM0"});  // ttyUSB1 and ttyUSB0 unplugged: they keep their places
  EXPECT_EQ(table, (Paths{"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyACM0"}));
}

TEST(SerialPorts, TheMachinesOwnUartsAreNeverInTheTable) {
  tessaly::platform::resetSerialPortsForTesting();
  if (std::getenv("TESSALY_SERIAL_PORTS")) GTEST_SKIP() << "the environment replaces the table";
  // The machine's real devices are used, so the loop may have nothing to check. rfind at position
  // 0 matches only a prefix.
  for (const std::string& path : tessaly::platform::serialPortTable()) {
    EXPECT_NE(path.rfind("/dev/ttyS", 0), 0u) << path;
    EXPECT_TRUE(path.rfind("/dev/ttyUSB", 0) == 0 || path.rfind("/dev/ttyACM", 0) == 0) << path;
  }
}

TEST(SerialPorts, TestTableReplacesAndResets) {
  tessaly::platform::setSerialPortsForTesting({"/dev/pts/9", "/dev/pts/4"});
  EXPECT_EQ(tessaly::platform::serialPortPath(0), "/dev/pts/9");
  EXPECT_EQ(tessaly::platform::serialPortPath(1), "/dev/pts/4");
  // An index past the end or below zero gives an empty path.
  EXPECT_EQ(tessaly::platform::serialPortPath(2), "");
  EXPECT_EQ(tessaly::platform::serialPortPath(-1), "");
  tessaly::platform::resetSerialPortsForTesting();
  EXPECT_NE(tessaly::platform::serialPortTable(), (Paths{"/dev/pts/9", "/dev/pts/4"}));
}

// Must be called before anything else in the process has read the table. The result goes out as
// the exit code, and _Exit ends the child without running destructors or exit handlers.
void readTableFromEnvironmentAndExit() {
  setenv("TESSALY_SERIAL_PORTS", "/dev/pts/3, /dev/pts/7", 1);
  bool ok = tessaly::platform::serialPortTable() == Paths{"/dev/pts/3", "/dev/pts/7"};
  setenv("TESSALY_SERIAL_PORTS", "/dev/pts/1", 1);  // later changes are not seen
  ok = ok && tessaly::platform::serialPortPath(1) == "/dev/pts/7";
  ok = ok && tessaly::platform::serialPortPath(2).empty();
  std::_Exit(ok ? 0 : 1);
}

// The variable is read once, at first use: run in a fresh process.
TEST(SerialPortsDeathTest, EnvironmentVariableReplacesTheTable) {
  // In this style the child runs the test binary anew instead of going on from a fork, so earlier
  // tests can't have read the variable already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readTableFromEnvironmentAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
