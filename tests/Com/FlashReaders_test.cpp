// The configuration readers against the simulated flash: which packages each
// board type reads, where their bytes land, and how malformed or missing
// answers end a read.

#include "Com/Hid/FlashReaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "FlashTestSupport.h"

namespace {

using flashtest::Bytes;
using flashtest::FlashBoard;
using flashtest::FlashRig;
using tessaly::sim::SimulatedFlash;

// The readers store part of what they read in process-wide variables. The fixture saves these
// before each test and puts them back afterwards, so that no test depends on the values another
// one left.
class FlashReadersTest : public FlashRig {
 protected:
  void SetUp() override {
    FlashRig::SetUp();
    std::memcpy(savedRates_, g_afEM2IRPosRate, sizeof savedRates_);
    std::memcpy(savedGains_, g_com_anBulkSideGains, sizeof savedGains_);
    std::memcpy(savedSleep_, g_com_anSleeptimeParms, sizeof savedSleep_);
    savedCap_ = g_nCapSenValue.load();
    // The records start as zeros, so a field the reader does not touch can be checked against 0,
    // as parmnum is for type 13.
    info_ = std::make_unique<tagBoardInfo>();
    keys_ = std::make_unique<tagKeyBoardInfo>();
    std::memset(info_.get(), 0, sizeof *info_);
    std::memset(keys_.get(), 0, sizeof *keys_);
  }
  // The globals are restored before the rig closes the device. This also runs after a failed
  // assertion in the test body.
  void TearDown() override {
    std::memcpy(g_afEM2IRPosRate, savedRates_, sizeof savedRates_);
    std::memcpy(g_com_anBulkSideGains, savedGains_, sizeof savedGains_);
    std::memcpy(g_com_anSleeptimeParms, savedSleep_, sizeof savedSleep_);
    g_nCapSenValue.store(savedCap_);
    FlashRig::TearDown();
  }
  // Fills the flash for a board type and reads it into the records. The type is set twice because
  // HID_GetFlashInfo goes by the record and not by the flash. The records are not cleared in
  // between, so values from an earlier call remain unless the read replaces them. Packages made
  // silent beforehand stay silent through the reset.
  int readAs(int type, SimulatedFlash::Contents contents = SimulatedFlash::Contents::Calibrated) {
    board().flash.reset(contents, type);
    info_->boardtype = type;
    return HID_GetFlashInfo(dev_.get(), info_.get(), keys_.get());
  }

  std::unique_ptr<tagBoardInfo> info_;
  std::unique_ptr<tagKeyBoardInfo> keys_;
  // Copies of the globals. Their sizes also set how many bytes are saved and restored, so they
  // have to follow the globals' own sizes.
  float savedRates_[8];
  int savedGains_[8];
  int savedSleep_[3];
  int savedCap_ = 0;
};

TEST_F(FlashReadersTest, MultiTouchBoardConfigurationLandsInTheRecords) {
  ASSERT_EQ(readAs(13), 0);
  // The list is compared in order, so a package that is skipped, added or asked for twice fails
  // here as well.
  EXPECT_EQ(board().flash.reads(), (std::vector<int>{33, 34, 35, 36, 48, 49, 50, 68, 37}));
  EXPECT_STREQ(info_->acSubType, "3175 IR");
  EXPECT_STREQ(info_->bomno, "BOM-0042");
  EXPECT_STREQ(info_->serialnum, "SN12345");
  EXPECT_EQ(info_->expresskey, 104);
  EXPECT_EQ(info_->nLeftHotkeyNum, 13);
  EXPECT_EQ(info_->nRightHotkeyNum, 13);
  EXPECT_EQ(info_->nBottomHotkeyNum, 11);
  EXPECT_EQ(info_->hardkeynum, 2);
  EXPECT_EQ(info_->hotkeywidth, 67);
  EXPECT_EQ(info_->hotkeyheight, 82);
  EXPECT_EQ(info_->hotkeyinterval, 3);
  EXPECT_EQ(info_->keytype, 1);
  EXPECT_EQ(info_->parm[0], 10);
  EXPECT_EQ(info_->parm[10], 20);
  EXPECT_EQ(info_->parmnum, 0);  // type 13 keeps no count
  EXPECT_EQ(info_->supportges, 1);
  EXPECT_EQ(info_->gesstartY, 300);
  EXPECT_EQ(info_->gesendy, 3800);
  // The key count and the key itself both come from package 48, the count from its byte 12.
  EXPECT_EQ(keys_->nTotalKeyNum, 1);
  EXPECT_EQ(keys_->X0[0], 100);
  EXPECT_EQ(keys_->Y0[0], 200);
  EXPECT_EQ(keys_->X1[0], 300);
  EXPECT_EQ(keys_->Y1[0], 400);
  EXPECT_EQ(keys_->K0[0], 0x11);
  EXPECT_EQ(keys_->K3[0], 0x33);
  EXPECT_EQ(info_->SCRX0, 120);
  EXPECT_EQ(info_->SCRY0, 340);
  EXPECT_EQ(info_->SCRX1, 32000);
  EXPECT_EQ(info_->SCRY1, 31000);
  // Package 68 holds 07 00 03 07.
  EXPECT_EQ(g_com_anBulkSideGains[0], 0);
  // A gain is 7 minus the stored byte: 7 - 0 = 7 here, and 7 - 3 = 4 below.
  EXPECT_EQ(g_com_anBulkSideGains[1], 7);
  EXPECT_EQ(g_com_anBulkSideGains[2], 4);
  EXPECT_EQ(g_com_anBulkSideGains[3], 0);
  // The sleep times come from package 37, the last one read.
  EXPECT_EQ(g_com_anSleeptimeParms[0], 300);
  EXPECT_EQ(g_com_anSleeptimeParms[1], 600);
  EXPECT_EQ(g_com_anSleeptimeParms[2], 1200);
}

// The hotkey package read of a board that reports touches meanwhile: the
// touch reports ahead of the answer are passed over.
TEST_F(FlashReadersTest, TheHotkeyAnswerIsFoundBehindTouchReports) {
  board().flash.reset(SimulatedFlash::Contents::Calibrated, 13);
  Bytes touch(64, 0);
  touch[0] = 0x01;
  touch[1] = 0x07;
  // Injected before the request, so all three are ahead of the answer in the ring.
  for (int i = 0; i < 3; ++i) inject(touch);
  ASSERT_EQ(HID_GetFlashHotkeyInfo(dev_.get(), keys_.get(), 64), 0);
  EXPECT_EQ(keys_->nTotalKeyNum, 1);
  EXPECT_EQ(keys_->X0[0], 100);
  EXPECT_EQ(keys_->K3[0], 0x33);
}

// The board type decides which packages are requested and where the parameter count comes from: a
// fixed number for some types, byte 26 of package 36 for others.
TEST_F(FlashReadersTest, PackagesAndCountsByBoardType) {
  ASSERT_EQ(readAs(14), 0);
  // Type 14 is done after the three identity and layout packages.
  EXPECT_EQ(board().flash.reads(), (std::vector<int>{33, 34, 35}));

  // Empties the read log, so the next list starts with this read's own package 33.
  board().clear();
  ASSERT_EQ(readAs(7), 0);
  // Type 7 takes its parameters from package 53 instead of 36 and ends with the position rates in
  // package 51. It asks for neither 68 nor 37.
  EXPECT_EQ(board().flash.reads(), (std::vector<int>{33, 34, 35, 53, 48, 49, 50, 51}));
  EXPECT_EQ(info_->parmnum, 15);
  EXPECT_EQ(info_->parmnum2, 3);
  EXPECT_EQ(info_->parm2[0], 7);
  EXPECT_EQ(info_->parm2[2], 9);
  // The rates run from 1.0 to 2.75 in steps of 0.25.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(g_afEM2IRPosRate[i], 1.0f + 0.25f * i);

  board().clear();
  // A value the read cannot produce, so the 11 checked below must have been stored by this read.
  g_nCapSenValue.store(-5);
  ASSERT_EQ(readAs(15), 0);
  EXPECT_EQ(info_->parmnum, 11);  // the count read from byte 26 stays
  EXPECT_EQ(g_nCapSenValue.load(), 11);

  // Pairs of board type and expected count. The record keeps its values from one pair to the next,
  // so the 0 for type 9 has to overwrite the 11 left by type 8.
  const int fixedCounts[][2] = {{0, 15}, {3, 7}, {1, 3}, {8, 11}, {9, 0}};
  for (const auto& fc : fixedCounts) {
    SCOPED_TRACE(fc[0]);
    ASSERT_EQ(readAs(fc[0]), 0);
    EXPECT_EQ(info_->parmnum, fc[1]);
  }
}

TEST_F(FlashReadersTest, SerialNumberStopsBeforeTheFirstErasedByte) {
  struct Case {
    Bytes package;
    std::string sn;
  };
  // Three letters, a terminator and then erased bytes, as a short serial number looks in flash.
  Bytes threeLetters(60, 0xFF);
  threeLetters[0] = 'A';
  threeLetters[1] = 'B';
  threeLetters[2] = 'C';
  threeLetters[3] = 0;
  Bytes full(60, 'x');
  // The full package shows the upper limit: 30 bytes are taken and the last place goes to the
  // terminator, leaving 29 characters. In the erased package the first byte is already FF, so the
  // text is empty.
  const Case cases[] = {{threeLetters, "ABC"}, {full, std::string(29, 'x')}, {Bytes(60, 0xFF), ""}};
  for (const Case& c : cases) {
    board().flash.reset(SimulatedFlash::Contents::Calibrated, 8);
    board().flash.setPackage(34, c.package);
    // Without zeros in the field beforehand, a terminator the reader fails to write would let the
    // string run on into the 'z' bytes.
    std::memset(info_->serialnum, 'z', sizeof info_->serialnum);
    info_->boardtype = 8;  // 64-byte reports carry all 30 bytes
    ASSERT_EQ(HID_GetFlashInfo(dev_.get(), info_.get(), keys_.get()), 0);
    EXPECT_EQ(std::string(info_->serialnum), c.sn);
  }
}

TEST_F(FlashReadersTest, TextsWithoutTerminatorAreCutAtTheirFields) {
  board().flash.reset(SimulatedFlash::Contents::Calibrated, 14);
  // No zero anywhere in the package, so both texts can end only where the reader cuts them: 12
  // characters for the subtype and 15 for the BOM number.
  board().flash.setPackage(33, Bytes(60, 'S'));
  std::memset(info_->acSubType, 'q', sizeof info_->acSubType);
  std::memset(info_->bomno, 'q', sizeof info_->bomno);
  info_->boardtype = 14;
  ASSERT_EQ(HID_GetFlashInfo(dev_.get(), info_.get(), keys_.get()), 0);
  EXPECT_EQ(std::string(info_->acSubType), std::string(12, 'S'));
  EXPECT_EQ(std::string(info_->bomno), std::string(15, 'S'));  // at most 15, whatever the report length
}

// A package that is not answered ends the read with 1 and a log line of its own. Package 37 is the
// exception: its loss is logged and the read still returns 0.
TEST_F(FlashReadersTest, MissingPackagesEndTheReadExceptTheSleepTimes) {
  struct Case {
    int type;
    int silent;
    int result;
    const char* log;
  };
  const Case cases[] = {
      {13, 33, 1, "read subtype failed."},
      {13, 36, 1, "read private parameters failed."},
      {7, 53, 1, "read emir em private parameters failed."},
      {13, 48, 1, "get hotkey info failed."},
      {13, 50, 1, "read pentray failed."},
      {11, 51, 1, "read emir pos rate failed."},
      {13, 68, 1, "read increment failed"},
      {8, 37, 0, "read sleep time parms failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent);
    // Each call replaces the previous set, so exactly one package is silent in each case.
    board().flash.setSilentPackages({c.silent});
    EXPECT_EQ(readAs(c.type), c.result);
    EXPECT_NE(comLog().find(c.log), std::string::npos);
  }
  // All packages answer again, so the two failures below can come only from the null arguments.
  board().flash.setSilentPackages({});
  info_->boardtype = 13;
  EXPECT_EQ(HID_GetFlashInfo(dev_.get(), info_.get(), nullptr), 1);
  EXPECT_EQ(HID_GetFlashInfo(nullptr, info_.get(), keys_.get()), 1);
}

TEST_F(FlashReadersTest, MalformedAnswersAreRefusedOrClampedWithALogLine) {
  // A key answer that is not package 48's (here an old-protocol answer).
  board().flash.reset(SimulatedFlash::Contents::Calibrated, 13);
  board().flash.setOldProtocol(true);
  // A marker value: a refused answer must leave the key record as it was.
  keys_->nTotalKeyNum = 77;
  EXPECT_EQ(HID_GetFlashHotkeyInfo(dev_.get(), keys_.get(), 64), 1);
  EXPECT_EQ(keys_->nTotalKeyNum, 77);
  EXPECT_NE(comLog().find("get data error"), std::string::npos);
  board().flash.setOldProtocol(false);

  // Counts beyond the records' arrays.
  Bytes priv = board().flash.package(36);
  // Byte 26 holds the parameter count. The record has room for 32 parameters, so 200 must not be
  // used as a loop or copy limit.
  priv[26] = 200;
  board().flash.setPackage(36, priv);
  Bytes key = board().flash.package(48);
  // Byte 12 holds the key count, cut from 255 to the 150 entries of the record.
  key[12] = 255;
  board().flash.setPackage(48, key);
  // Type 8 takes its count from byte 26. Type 13 keeps none, so the clamp would not show there.
  info_->boardtype = 8;
  ASSERT_EQ(HID_GetFlashInfo(dev_.get(), info_.get(), keys_.get()), 0);
  EXPECT_EQ(info_->parmnum, 32);
  EXPECT_EQ(keys_->nTotalKeyNum, MAX_KEYBOARD_KEYS);
  EXPECT_NE(comLog().find("private parameter count 200 clamped to 32"), std::string::npos);
  EXPECT_NE(comLog().find("key count 255 clamped to 150"), std::string::npos);
}

// The 17 points are spread over three packages: 64 holds the save count and points 0 to 4, 65
// holds points 5 to 10 and 66 holds points 11 to 16. A point takes four bytes, x before y.
TEST_F(FlashReadersTest, CalibrationGroupsGiveSaveCountAndSeventeenPoints) {
  tagConnectInfo conn{};
  conn.boardType = 13;
  tagPoint points[17] = {};
  ASSERT_EQ(HID_SetConnCaliInfo(dev_.get(), &conn, points), 0);
  EXPECT_EQ(board().flash.reads(), (std::vector<int>{64, 65, 66}));
  EXPECT_EQ(conn.FlashUsedTimes, SimulatedFlash::kDefaultSaveCount);
  const auto expected = SimulatedFlash::defaultCalibrationPoints();
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(points[i].x, expected[i].first) << i;
    EXPECT_EQ(points[i].y, expected[i].second) << i;
  }

  // Coordinates are stored high byte first: 03 FF is 3 * 256 + 255 = 1023, and 77 FF is 119 * 256
  // + 255 = 30719. Package 65 begins with point 5.
  Bytes c1(60, 0);
  c1[0] = 0x03;
  c1[1] = 0xFF;
  c1[2] = 0x77;
  c1[3] = 0xFF;
  board().flash.setPackage(65, c1);
  ASSERT_EQ(HID_SetConnCaliInfo(dev_.get(), &conn, points), 0);
  EXPECT_EQ(points[5].x, 1023);
  EXPECT_EQ(points[5].y, 30719);

  board().flash.setOldProtocol(true);
  EXPECT_EQ(HID_SetConnCaliInfo(dev_.get(), &conn, points), 2);
  EXPECT_NE(comLog().find("don't support calibrate info"), std::string::npos);
  // The board still answers in the old protocol, yet the result is 1 and not 2: the null record is
  // rejected first.
  EXPECT_EQ(HID_SetConnCaliInfo(dev_.get(), nullptr, points), 1);
}

// A calibration package not answered is asked again, up to three times in
// all: once lost, the points are still the flash's; never answered, the read
// fails after its third request and no point is taken from it.
TEST_F(FlashReadersTest, CalibrationPackageNotAnsweredIsAskedAgainUpToThreeTimes) {
  // `silent` is the number of requests for the package that stay unanswered before the board
  // replies again.
  struct Case {
    int package, silent;
    int result;
    std::vector<int> reads;
  };
  // With two requests lost the third is answered and the read succeeds. With three lost it gives
  // up, and packages after the failed one are not requested. A count of 1000 shows that there is
  // no fourth request.
  const Case cases[] = {
      {64, 1, 0, {64, 64, 65, 66}},
      {65, 1, 0, {64, 65, 65, 66}},
      {66, 2, 0, {64, 65, 66, 66, 66}},
      {65, 3, 1, {64, 65, 65, 65}},
      {66, 1000, 1, {64, 65, 66, 66, 66}},
  };
  const auto expected = SimulatedFlash::defaultCalibrationPoints();
  for (const Case& c : cases) {
    SCOPED_TRACE("package " + std::to_string(c.package) + " silent " + std::to_string(c.silent));
    // The log must hold this case's requests only, since the whole list is compared.
    board().flash.clearLog();
    board().flash.setSilentReads(c.package, c.silent);
    tagConnectInfo conn{};
    conn.boardType = 13;
    tagPoint points[17] = {};
    EXPECT_EQ(HID_SetConnCaliInfo(dev_.get(), &conn, points), c.result);
    EXPECT_EQ(board().flash.reads(), c.reads);
    if (c.result == 0) {
      for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(points[i].x, expected[i].first) << i;
        EXPECT_EQ(points[i].y, expected[i].second) << i;
      }
    }
    // Ends silence that is left over, as after the count of 1000, where only three requests were
    // used up.
    board().flash.setSilentReads(c.package, 0);
  }
}

TEST_F(FlashReadersTest, FirmwareNameAndIncrements) {
  char name[20];
  std::memset(name, 'q', sizeof name);
  // A name with no terminator in the package. The reader cuts it after 15 characters and closes it
  // with a zero.
  Bytes fw(60, 'N');
  board().flash.setPackage(105, fw);
  ASSERT_EQ(HID_GetFlashFirmwareNameInfo(dev_.get(), name), 0);
  EXPECT_EQ(std::string(name), std::string(15, 'N'));
  EXPECT_EQ(HID_GetFlashFirmwareNameInfo(nullptr, name), -1);
  board().flash.setSilentPackages({105, 68});
  // The two readers report a silent package differently: 1 for the firmware name, -1 for the
  // increments. A null device gives -1 for the name.
  EXPECT_EQ(HID_GetFlashFirmwareNameInfo(dev_.get(), name), 1);

  EXPECT_EQ(HID_GetIncrInfoFromFlash(dev_.get()), -1);
  board().flash.setSilentPackages({});
  // Outside the range of gains the package can give here, so the 0 below proves that the read
  // replaced it.
  g_com_anBulkSideGains[0] = 99;
  ASSERT_EQ(HID_GetIncrInfoFromFlash(dev_.get()), 0);
  EXPECT_EQ(g_com_anBulkSideGains[0], 0);
  EXPECT_EQ(g_com_anBulkSideGains[2], 4);
}

}  // namespace
