// The RF dongle's set-up phase, node binding and signal detection against a
// simulated dongle on a pseudo-terminal. The dongle's long reply windows run
// on a clock ten times faster than real time, which stands still while the
// dongle has a request in hand (its thread may be scheduled late).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Transport/TSLWireless.h"
#include "Platform/SerialPorts.h"
#include "Pub/ConnectPool.h"
#include "sim/DongleSim.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::sim::DongleSim;
using tessaly::test::TempAppRoot;
using tessaly::test::kWaitMs;
using tessaly::test::waitUntil;
using Bytes = DongleSim::Bytes;

namespace {

void shortSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 5))); }

void forget() {
  g_cWireless.CloseCom();
  g_cWireless.ResetDongleFlag();
  g_cWireless.m_nComIndex = 0;
  g_cWireless.m_nTotalActNodes = 0;
  g_cWireless.m_nTotalUnactNodes = 0;
}

class DongleSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::setSleepForTesting(shortSleep);
    forget();
    DongleSim::Node bound, unbound;
    bound.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
    bound.slot = 3;
    bound.name = "Board";
    bound.attr = 0x44;
    unbound.ieee = {9, 9, 9, 9, 9, 9, 9, 9};
    unbound.attr = 0x55;
    dongle_.setNodes({bound, unbound});
    tessaly::platform::setSerialPortsForTesting({dongle_.slavePath()});
    savedLimit_ = g_nTotalConnectNum;
    g_nTotalConnectNum = 4;
  }
  void TearDown() override {
    g_cWireless.DongleSignalDetech_Stop();
    forget();
    tessaly::platform::resetSerialPortsForTesting();
    g_nTotalConnectNum = savedLimit_;
    tessaly::setSleepForTesting(nullptr);
  }
  // The dongle known and the set-up phase begun on its port.
  void begin() {
    ASSERT_EQ(g_cWireless.CheckIfSupportRF(0), 1);
    dongle_.clearReceived();
    g_cWireless.StartSet();
  }
  std::vector<Bytes> sent(std::uint8_t code) const {
    std::vector<Bytes> out;
    for (const Bytes& f : dongle_.received())
      if (f.size() > 3 && f[3] == code) out.push_back(f);
    return out;
  }

  TempAppRoot root_{8};
  DongleSim dongle_{DongleSim::Generation::New};
  tessaly::sim::FastClock clock_{10, &dongle_};
  int savedLimit_ = 0;
};

TEST_F(DongleSetup, StartSetSavesTheLimitClosesBoardsAndReadsAllNodes) {
  begin();
  EXPECT_EQ(g_nTotalConnectNum, 0);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_EQ(sent(0x03), (std::vector<Bytes>{{0x7E, 0x04, 0x00, 0x03, 0x00, 0xCE}}));
  EXPECT_EQ(g_cWireless.GetTotalActNodes(), 1);
  EXPECT_EQ(g_cWireless.GetTotalUnactNodes(), 1);
  g_cWireless.QuitSet();
  EXPECT_EQ(g_nTotalConnectNum, 4);
  // A second QuitSet (the dialog closed twice) leaves the limit alone.
  g_nTotalConnectNum = 6;
  g_cWireless.QuitSet();
  EXPECT_EQ(g_nTotalConnectNum, 6);
}

TEST_F(DongleSetup, QuitSetAfterAnEarlyReturnKeepsTheLimit) {
  g_cWireless.StartSet();  // no dongle known: returns at once
  EXPECT_EQ(g_nTotalConnectNum, 4);
  g_cWireless.QuitSet();
  EXPECT_EQ(g_nTotalConnectNum, 4);
}

TEST_F(DongleSetup, BindAndUnbindFrames) {
  begin();
  struct Case {
    int kind, index;
    const char* name;
    Bytes ieee;
    std::uint8_t attr;
    std::string nameField;
  };
  const Case cases[] = {
      {1, 0, "ABCDEFGHIJKLMNOPQRST", {9, 9, 9, 9, 9, 9, 9, 9}, 0x55, "ABCDEFGHIJKLMNOP"},
      {0, 0, "", {1, 2, 3, 4, 5, 6, 7, 8}, 0x44, std::string(16, '\0')},
      {0, 0, "Room 2", {1, 2, 3, 4, 5, 6, 7, 8}, 0x44, std::string("Room 2") + std::string(10, '\0')},
  };
  for (const Case& c : cases) {
    dongle_.clearReceived();
    EXPECT_EQ(g_cWireless.BindNode(c.kind, c.index, c.name), 1);
    const auto binds = sent(0x05);
    ASSERT_EQ(binds.size(), 1u);
    Bytes expected = {0x7E, 0x1C, 0x00, 0x05};
    expected.insert(expected.end(), c.ieee.begin(), c.ieee.end());
    expected.insert(expected.end(), c.nameField.begin(), c.nameField.end());
    expected.push_back(c.attr);
    expected.push_back(0xCE);
    EXPECT_EQ(binds[0], expected);
  }
  dongle_.clearReceived();
  EXPECT_EQ(g_cWireless.BindNode(2, 0, "x"), 0);
  EXPECT_EQ(g_cWireless.BindNode(0, 1, "x"), 0);
  EXPECT_EQ(g_cWireless.BindNode(1, -1, "x"), 0);
  EXPECT_EQ(g_cWireless.UnbindNode(1), 0);
  EXPECT_TRUE(dongle_.received().empty()) << "a bad kind or index sends nothing";
  EXPECT_EQ(g_cWireless.UnbindNode(0), 1);
  EXPECT_EQ(sent(0x07), (std::vector<Bytes>{{0x7E, 0x0C, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0xCE}}));
  g_cWireless.QuitSet();
}

TEST_F(DongleSetup, SignalReportsFillTheChannelTable) {
  begin();
  struct Case {
    int channel;
    std::uint8_t index;
    std::uint8_t first;
  };
  std::vector<std::uint8_t> values(16);
  for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint8_t>(10 * i);
  for (const Case c : {Case{11, 1, 255}, Case{26, 16, 255}, Case{10, 0, 0}}) {
    dongle_.setSignalReport(c.channel, values);
    ASSERT_EQ(g_cWireless.DongleSignalDetech_Start(), 0);
    unsigned char table[DONGLE_SIGNAL_VALUES];
    EXPECT_TRUE(waitUntil([&] {
      Dongle_CopySignalValue(table);
      return table[0] == c.index && table[1] == c.first && (c.index == 0 || table[16] == 255 - 150);
    })) << c.channel;
    EXPECT_EQ(table[17] | table[18] | table[19], 0);
    // Stopped once the radio is quiet and every report read: the line then
    // holds the acknowledgement alone (a report may lead it otherwise).
    ASSERT_TRUE(dongle_.quietSignalReports(kWaitMs)) << "the service left reports unread";
    EXPECT_EQ(g_cWireless.DongleSignalDetech_Stop(), 0);
    EXPECT_FALSE(g_cWireless.SignalThreadRunning());
    EXPECT_FALSE(dongle_.signalOn());
  }
  g_cWireless.QuitSet();
}

// The clock stands still only while the dongle has a request in hand: a
// dongle that answers nothing lets the probe's two 1000 ms windows end, ten
// times faster than real time.
TEST_F(DongleSetup, TheClockRunsOnWhileTheDongleIsSilent) {
  dongle_.setGeneration(DongleSim::Generation::Silent);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000))
      << "the windows ran at real speed or slower";
  EXPECT_EQ(dongle_.received().size(), 2u) << "both identification queries";
}

TEST_F(DongleSetup, OneDetectThreadAndAStopAlwaysEndsIt) {
  begin();
  dongle_.setSignalReport(15, std::vector<std::uint8_t>(16, 7));
  ASSERT_EQ(g_cWireless.DongleSignalDetech_Start(), 0);
  ASSERT_EQ(g_cWireless.DongleSignalDetech_Start(), 0);
  // The frame goes out at once; the simulator's thread may record it a little later.
  EXPECT_TRUE(waitUntil([&] { return sent(0x23).size() == 2u; })) << "the signal-on frame goes out again";
  EXPECT_TRUE(g_cWireless.SignalThreadRunning());
  // The dongle forgotten meanwhile: the stop says so, and the thread ends all the same.
  g_cWireless.ResetDongleFlag();
  EXPECT_EQ(g_cWireless.DongleSignalDetech_Stop(), 1);
  EXPECT_FALSE(g_cWireless.SignalThreadRunning());
  g_cWireless.QuitSet();
}

}  // namespace
