// The flash operations of the receive threads: each is a whole transaction
// (configuration mode, 'Q', package, 'P', driver mode), and a failure after
// configuration mode still puts the board back into its driver mode.

#include "Base/BoardTraits.h"
#include "Com/Hid/FlashOperations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "FlashTestSupport.h"
#include "Pub/ConnectPool.h"

namespace {

using flashtest::Bytes;
using flashtest::FlashRig;
using tessaly::sim::SimulatedFlash;

// The begin and end markers share one number space with the packages, so a recorded write sequence
// such as {Q, 64, 65, 66, P} shows the whole transaction in order.
constexpr int Q = 0x51;
constexpr int P = 0x50;

// The operations read the board type and device name from the slot's record.
class FlashOperationsTest : public FlashRig {
 protected:
  // The slot record, the sleep intervals and the capacitive value are process-wide globals that
  // the operations read or write, so they are saved here and put back in TearDown. Tests start as
  // board type 13 unless they call setType.
  void SetUp() override {
    FlashRig::SetUp();
    saved_ = g_cPool.m_stConnectInfo[kSeq];
    savedSleep_[0] = g_com_anSleeptimeParms[0];
    savedSleep_[1] = g_com_anSleeptimeParms[1];
    savedSleep_[2] = g_com_anSleeptimeParms[2];
    savedCap_ = g_nCapSenValue.load();
    setType(13);
    std::strcpy(g_cPool.m_stConnectInfo[kSeq].sDeviceName, "0");
    // The operations are whole transactions: the board takes packages only
    // in configuration mode after the begin marker.
    board().flash.setRequireTransaction(true);
    // Every target gets its own coordinates: point 0 is (7, 30000) and point 16 is (1607, 28400).
    for (int i = 0; i < 17; ++i) points_[i] = {100 * i + 7, 30000 - 100 * i};
  }
  // GoogleTest runs this even after a failed ASSERT, so a broken test does not leak its board type
  // or intervals into the next one.
  void TearDown() override {
    g_cPool.m_stConnectInfo[kSeq] = saved_;
    std::memcpy(g_com_anSleeptimeParms, savedSleep_, sizeof savedSleep_);
    g_nCapSenValue.store(savedCap_);
    FlashRig::TearDown();
  }
  void setType(int type) { g_cPool.m_stConnectInfo[kSeq].boardType = type; }

  static constexpr int kSeq = 6;
  tagConnectInfo saved_;
  int savedSleep_[3];
  int savedCap_ = 0;
  tagPoint points_[17];
};

// The board type decides the frame around the same three calibration packages: types 13 and 0 go
// back to mode 3, type 7 to mode 0, and type 3 sends only the end marker.
TEST_F(FlashOperationsTest, CalibrationSaveIsAWholeTransactionEndingInTheDriverMode) {
  struct Case {
    int type;
    std::vector<int> modes;
    std::vector<int> writes;
  };
  const Case cases[] = {
      {13, {1, 3}, {Q, 64, 65, 66, P}},
      {0, {1, 3}, {Q, 64, 65, 66, P}},
      {7, {1, 0}, {Q, 64, 65, 66, P}},
      {3, {}, {64, 65, 66, P}},  // no configuration mode, no begin marker, mode unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    board().clear();
    setType(c.type);
    // The camera frame takes its calibration outside a transaction.
    board().flash.setRequireTransaction(c.type != BOARD_CCD);
    ASSERT_EQ(HID_WriteBackCal(dev_.get(), kSeq, 9, 17, points_), 0);
    EXPECT_EQ(board().modes(), c.modes);
    EXPECT_EQ(board().flash.writes(), c.writes);
    // The first byte of the first package carries the argument passed before the point count, here
    // 9.
    EXPECT_EQ(board().flash.package(64)[0], 9);
  }
  // Rejected arguments give -1, while a step that fails on the board gives 1, as the next test
  // shows.
  EXPECT_EQ(HID_WriteBackCal(dev_.get(), kSeq, 9, 17, nullptr), -1);
  EXPECT_EQ(HID_WriteBackCal(dev_.get(), -1, 9, 17, points_), -1);
  EXPECT_EQ(HID_WriteBackCal(dev_.get(), kSeq, -1, 17, points_), -1);
  EXPECT_NE(comLog().find("Invalid input parameter"), std::string::npos);
}

// A refused write is still recorded, so each expected list ends with the refused number: after
// package 65 is refused, neither 66 nor the end marker follows.
TEST_F(FlashOperationsTest, FailedStepsPutTheBoardBackIntoItsDriverMode) {
  struct Case {
    const char* name;
    int refused;
    std::vector<int> writes;
    const char* log;
  };
  const Case cases[] = {
      {"begin marker", Q, {Q}, "can not start flash to write."},
      {"package", 65, {Q, 64, 65}, "set calibrate info to flash failed"},
      {"end marker", P, {Q, 64, 65, 66, P}, "Can't end flash writing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board().clear();
    board().flash.setRefusedPackages({c.refused});
    EXPECT_EQ(HID_WriteBackCal(dev_.get(), kSeq, 1, 17, points_), 1);
    EXPECT_EQ(board().flash.writes(), c.writes);
    EXPECT_EQ(board().modes(), (std::vector<int>{1, 3}));
    EXPECT_NE(comLog().find(c.log), std::string::npos);
  }

  // Configuration mode refused: the driver mode is asked for at once.
  board().clear();
  board().flash.setRefusedPackages({});
  // The board still records the mode requests but does not act on them, so the operation gives up
  // before the begin marker and no write appears.
  board().setIgnoreModes(true);
  EXPECT_EQ(HID_WriteBackCal(dev_.get(), kSeq, 1, 17, points_), 1);
  EXPECT_EQ(board().modes(), (std::vector<int>{1, 3}));
  EXPECT_TRUE(board().flash.writes().empty());
  EXPECT_NE(comLog().find("set work mode to config (1) failed."), std::string::npos);
}

// Each interval is stored as 16 bits, low byte first: 300 is 0x012C and becomes 2C 01, 600 becomes
// 58 02, and 1200 becomes B0 04.
TEST_F(FlashOperationsTest, SleepIntervalPayloadAndCopy) {
  const int parms[3] = {300, 600, 1200};
  ASSERT_EQ(HID_WriteFlashSleepInterval(dev_.get(), kSeq, parms), 0);
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{Q, 37, P}));
  const Bytes p = board().flash.package(37);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), (Bytes{0x2C, 0x01, 0x58, 0x02, 0xB0, 0x04}));
  EXPECT_EQ(g_com_anSleeptimeParms[2], 1200);
  // Every exchange of this operation uses 64-byte reports, whatever the type.
  setType(0);
  board().clear();
  ASSERT_EQ(HID_WriteFlashSleepInterval(dev_.get(), kSeq, parms), 0);
  for (const Bytes& out : board().outputs()) {
    if (out[1] == 0xF0) {
      EXPECT_EQ(out.size(), 64u);
    }
  }

  board().clear();
  // These values differ from the stored ones, so a copy made despite the refused package would
  // show up as 1 instead of 300.
  const int other[3] = {1, 2, 3};
  board().flash.setRefusedPackages({37});
  EXPECT_EQ(HID_WriteFlashSleepInterval(dev_.get(), kSeq, other), -1);
  EXPECT_EQ(g_com_anSleeptimeParms[0], 300);  // copied only after a successful write
  EXPECT_EQ(board().modes(), (std::vector<int>{1, 3}));
}

// Type 13, left by SetUp, gets the bare package 161 with no markers or mode changes, while type 15
// gets a whole transaction. Command 4 is rejected with -1.
TEST_F(FlashOperationsTest, CapacitiveSensitivityCommands) {
  board().flash.setRefuseWrites(true);
  EXPECT_EQ(HID_WriteFlashCapLMD(dev_.get(), kSeq, 1, 40), 0);  // 0 whatever the write gave
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{161}));
  EXPECT_TRUE(board().modes().empty());
  EXPECT_EQ(HID_WriteFlashCapLMD(dev_.get(), kSeq, 4, 40), -1);
  EXPECT_NE(comLog().find("invalid cmd"), std::string::npos);

  board().clear();
  board().flash.setRefuseWrites(false);
  setType(15);
  // 0x1FF does not fit in one byte: the global keeps the full value, while byte 1 of the package
  // holds its low part, 0xFF.
  ASSERT_EQ(HID_WriteFlashCapLMD(dev_.get(), kSeq, 2, 0x1FF), 0);
  EXPECT_EQ(g_nCapSenValue.load(), 0x1FF);
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{Q, 161, P}));
  EXPECT_EQ(board().flash.package(161)[0], 2);
  EXPECT_EQ(board().flash.package(161)[1], 0xFF);
  EXPECT_EQ(board().modes(), (std::vector<int>{1, 3}));
}

// The package does not follow the order of the initializer: the third value, 5, comes before the
// second, 4000 (A0 0F). A refused package gives -1 here, but a refused begin marker gives 1.
TEST_F(FlashOperationsTest, AutoCalibrationPackage) {
  tagAutoCaliParamInfo info{4194, 4000, 5, 1023};
  ASSERT_EQ(HID_SetAutoCalibrateInfo(dev_.get(), kSeq, &info), 0);
  const Bytes p = board().flash.package(38);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{0x62, 0x10, 5, 0, 0xA0, 0x0F, 0xFF, 0x03}));
  board().flash.setRefusedPackages({38});
  EXPECT_EQ(HID_SetAutoCalibrateInfo(dev_.get(), kSeq, &info), -1);
  board().flash.setRefusedPackages({Q});
  EXPECT_EQ(HID_SetAutoCalibrateInfo(dev_.get(), kSeq, &info), 1);
  EXPECT_EQ(HID_SetAutoCalibrateInfo(dev_.get(), kSeq, nullptr), -1);
}

// The targets span 30000 units on each axis, so the scale is 30719 / 30000, about 1.02397, and
// times the multiplier 4096 it truncates to 4194. For y, 1023 - 2047.93 + 0.5 truncates to -1024,
// stored as 1024.
TEST(CalcAutoCalibrateParams, ScalesAndOffsetsFromFourTargets) {
  const int savedG = g_nAutoCaliMultipleValue;
  g_nAutoCaliMultipleValue = 4096;
  tagPoint p[17] = {};
  p[1] = {1000, 2000};
  p[7] = {1000, 32000};
  p[3] = {31000, 2000};
  p[5] = {31000, 32000};
  tagAutoCaliParamInfo info{};
  CalcAutoCalibrateParams(p, info);
  EXPECT_EQ(info.xoffset, 0);  // |trunc(1023 - 1023.97 + 0.5)|
  EXPECT_EQ(info.nkx, 4194);
  EXPECT_EQ(info.nky, 4194);
  EXPECT_EQ(info.yoffset, std::abs(static_cast<int>(1023.0 - 30719.0 / 30000.0 * 2000.0 + 0.5)));

  // With all targets equal there is no span to divide by: the scale comes out as 0 and the offset
  // stays at 1023.
  tagPoint flat[17] = {};
  CalcAutoCalibrateParams(flat, info);
  EXPECT_EQ(info.nkx, 0);
  EXPECT_EQ(info.xoffset, 1023);

  // Extreme targets saturate instead of overflowing.
  tagPoint wild[17] = {};
  // The x span is only 1 at a coordinate near the top of the int range, so the scaled product is
  // far beyond int. The check is that the offset still comes out positive.
  wild[1] = {2147483600, 0};
  wild[7] = {2147483600, 0};
  wild[3] = {2147483601, 1};
  wild[5] = {2147483601, 1};
  CalcAutoCalibrateParams(wild, info);
  EXPECT_GT(info.xoffset, 0);
  g_nAutoCaliMultipleValue = savedG;
}

}  // namespace
