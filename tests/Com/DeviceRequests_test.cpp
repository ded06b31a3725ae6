// Device operation requests: the _Start functions' limits and globals, and a
// calibration save filed with _Start, carried out by the receive thread's
// flash operation and reported by _Status, against the simulated flash.

#include "Com/Hid/DeviceRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/FlashPackages.h"
#include "FlashTestSupport.h"
#include "Platform/HidMatching.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "sim/SimulatedDevice.h"
#include "support/Wait.h"

namespace {

using flashtest::Bytes;
using tessaly::sim::SimulatedFlash;

// Builds a record for a HID board that has used 5 flash writes, so an accepted save makes it 6.
// The type matters to the save: it decides the mode the board is left in. The name "0" is also the
// one the end-to-end test opens.
tagConnectInfo hidBoard(int comNo, int type) {
  tagConnectInfo info{};
  info.comNo = comNo;
  info.boardType = type;
  info.connectType = WIRE_HID;
  info.FlashUsedTimes = 5;
  std::strcpy(info.sDeviceName, "0");
  return info;
}

// Registers a board in the registry for the length of a test.
class Registered {
 public:
  Registered(tagConnectInfo info) : comNo_(info.comNo) {
    EXPECT_EQ(g_cPool.AddToPool(info, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    // The request functions take the slot number, not comNo, so the slot is looked up once the
    // board is in the registry.
    seq_ = g_cPool.GetSeq(comNo_);
  }
  ~Registered() { g_cPool.RemoveFromPool(comNo_); }
  int seq() const { return seq_; }
  // A live reference into the registry, so a test can set fields directly and see what the
  // requests change. It describes this board only while the object exists.
  tagConnectInfo& record() { return g_cPool.m_stConnectInfo[seq_]; }

 private:
  int comNo_;
  int seq_ = -1;
};

// x runs from 1000 up to 29800 and y from 31000 down to 3800. No value repeats within an axis and
// each needs both of its bytes, so a misplaced point or a swapped byte changes the package.
void seventeen(tagPoint* p) {
  for (int i = 0; i < 17; ++i) p[i] = {1000 + 1800 * i, 31000 - 1700 * i};
}

// Builds the 60-byte package the save should write for one group. The 17 points are split 5 + 6 +
// 6, because group 0 gives its first byte to the count. Each point takes four bytes, x before y
// and high byte first: (1000, 31000) becomes 03 E8 79 18. Bytes past the points stay 0.
Bytes expectedGroup(int group, int count, const tagPoint* p) {
  Bytes b(60, 0);
  if (group == 0) {
    b[0] = static_cast<std::uint8_t>(count);
    for (int i = 0; i < 5; ++i) {
      b[1 + 4 * i] = static_cast<std::uint8_t>(p[i].x / 256);
      b[2 + 4 * i] = static_cast<std::uint8_t>(p[i].x % 256);
      b[3 + 4 * i] = static_cast<std::uint8_t>(p[i].y / 256);
      b[4 + 4 * i] = static_cast<std::uint8_t>(p[i].y % 256);
    }
    return b;
  }
  // Group 1 holds points 5 to 10 and group 2 holds points 11 to 16.
  const int first = group == 1 ? 5 : 11;
  for (int i = 0; i < 6; ++i) {
    b[4 * i] = static_cast<std::uint8_t>(p[first + i].x / 256);
    b[4 * i + 1] = static_cast<std::uint8_t>(p[first + i].x % 256);
    b[4 * i + 2] = static_cast<std::uint8_t>(p[first + i].y / 256);
    b[4 * i + 3] = static_cast<std::uint8_t>(p[first + i].y % 256);
  }
  return b;
}

class CalibrationSaveTest : public flashtest::FlashRig {};

TEST_F(CalibrationSaveTest, StartedSaveReachesTheFlashByteForByteAndReportsSuccess) {
  Registered reg(hidBoard(601, 13));
  tagPoint pts[17];
  seventeen(pts);
  ASSERT_EQ(g_cPool.SetCalInfo(reg.seq(), 17, pts), 0);
  // Without this mark the start call also returns 0 but files nothing.
  reg.record().nNewCalibrate = 1;

  ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 0);
  // Status 1 means filed but not yet carried out. The use count and the new-calibration mark
  // change already at the start, before a byte has reached the flash.
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(reg.seq()), 1);
  EXPECT_EQ(reg.record().FlashUsedTimes, 6);
  EXPECT_EQ(reg.record().nNewCalibrate, 0);

  EXPECT_EQ(HID_ServeCalibrationSave(dev_.get(), reg.seq()), 1);
  // The three groups go to packages 64 to 66. The count in the first one is 6, the use count after
  // the start call has raised it from 5.
  for (int g = 0; g < 3; ++g) EXPECT_EQ(board().flash.package(64 + g), expectedGroup(g, 6, pts)) << g;
  // The board is put into mode 1 for the save and then into 3, the mode that type 13 is left in.
  // Type 7 ends in 0 instead.
  EXPECT_EQ(board().modes(), (std::vector<int>{1, 3}));
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(reg.seq()), 0);
  // Nothing pending: the next pass does nothing.
  board().clear();
  EXPECT_EQ(HID_ServeFlashRequests(dev_.get(), reg.seq(), FLASH_REQ_CALIBRATION), 0u);
  EXPECT_TRUE(board().outputs().empty());
}

TEST_F(CalibrationSaveTest, RefusedWriteEndsInFailureWithTheBoardInItsWorkingMode) {
  Registered reg(hidBoard(601, 7));
  tagPoint pts[17];
  seventeen(pts);
  ASSERT_EQ(g_cPool.SetCalInfo(reg.seq(), 17, pts), 0);
  reg.record().nNewCalibrate = 1;
  board().flash.setRefuseWrites(true);
  ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 0);
  // The returned bit says that the request was taken up, not that it succeeded. The failure
  // appears only in the status.
  EXPECT_EQ(HID_ServeFlashRequests(dev_.get(), reg.seq(), FLASH_REQ_CALIBRATION), unsigned{FLASH_REQ_CALIBRATION});
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(reg.seq()), -1);
  EXPECT_EQ(board().modes(), (std::vector<int>{1, 0}));  // type 7's driver mode
  // A fresh simulated flash gives the expected content, so this shows that the refused save left
  // the package as it was.
  EXPECT_EQ(board().flash.package(64), SimulatedFlash().package(64));
}

TEST_F(CalibrationSaveTest, ProcessWideRequestsAreTakenOnceAndReportTheirOutcome) {
  Registered reg(hidBoard(601, 13));
  const int parms[3] = {300, 600, 1200};
  HIDSleepParmWrite_Start(parms);
  EXPECT_EQ(HIDSleepParmWrite_Status(), 1);
  tagPoint pts[17] = {};
  // Points 1 and 7 share one corner value and points 3 and 5 the other, so the span is 31000 -
  // 1000 = 30000 on both axes. That is the divisor expected in nkx below.
  pts[1] = pts[7] = {1000, 1000};
  pts[3] = pts[5] = {31000, 31000};
  tagAutoCaliParamInfo out{};
  HIDAutoCaliParamWrite_Start(pts, out);
  EXPECT_EQ(HIDAutoCaliParamWrite_Status(), 1);
  EXPECT_EQ(out.nkx, g_nAutoCaliMultipleValue * 30719 / 30000);
  // The start call hands the caller the same parameters it files in the global for the write.
  EXPECT_EQ(std::memcmp(&out, &g_com_stAutoCaliInfo, sizeof out), 0);
  ASSERT_EQ(CAPHIDAdjustLMD_Start(2, 77), 0);
  // While pending, this status reads 2, the first argument of the start call, where the other two
  // requests read 1.
  EXPECT_EQ(CAPHIDAdjustLMD_Status(), 2);

  // Only the auto-calibration write needs package 38. It fails alone, and the other two requests
  // of the same pass still end with 0.
  board().flash.setRefusedPackages({38});
  // The calibration bit is asked for as well, though no save was filed. It is absent from the
  // result, which names just the requests that were pending.
  const unsigned all = FLASH_REQ_CALIBRATION | FLASH_REQ_SLEEP_PARMS | FLASH_REQ_AUTO_CALI | FLASH_REQ_CAP_LMD;
  EXPECT_EQ(HID_ServeFlashRequests(dev_.get(), reg.seq(), all),
            unsigned{FLASH_REQ_SLEEP_PARMS | FLASH_REQ_AUTO_CALI | FLASH_REQ_CAP_LMD});
  EXPECT_EQ(HIDSleepParmWrite_Status(), 0);
  EXPECT_EQ(HIDAutoCaliParamWrite_Status(), -1);
  EXPECT_EQ(CAPHIDAdjustLMD_Status(), 0);
  EXPECT_EQ(board().flash.package(161)[1], 77);
  const Bytes sleep = board().flash.package(37);
  // Sleep times are stored low byte first, unlike the calibration points: 300 is 0x012C and
  // becomes 2C 01.
  EXPECT_EQ(Bytes(sleep.begin(), sleep.begin() + 6), (Bytes{0x2C, 0x01, 0x58, 0x02, 0xB0, 0x04}));
  // Taken: a second thread finds nothing to do.
  EXPECT_EQ(HID_ServeFlashRequests(dev_.get(), reg.seq(), all), 0u);
  // The failed status is a process-wide global and would otherwise carry over into later tests.
  g_com_nAutoCaliWriteStatus.store(0);
}

TEST(DeviceRequests, CalibrationSaveRequestLimits) {
  Registered reg(hidBoard(602, 13));
  // The limit is 80 uses: a save at 79 is accepted and makes it 80, and the next one is refused
  // with 1.
  reg.record().FlashUsedTimes = 79;
  reg.record().nNewCalibrate = 1;
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 0);
  EXPECT_EQ(reg.record().nCalSaveState, 1);
  EXPECT_EQ(reg.record().FlashUsedTimes, 80);
  // No receive thread runs here, so the pending state is cleared by hand. Otherwise the check
  // after the refusal could not tell an old request from a new one.
  reg.record().nCalSaveState = 0;
  reg.record().nNewCalibrate = 1;
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 1);  // refused, not queued
  EXPECT_EQ(reg.record().nCalSaveState, 0);
  EXPECT_EQ(reg.record().FlashUsedTimes, 80);

  reg.record().FlashUsedTimes = 3;
  reg.record().nNewCalibrate = 0;  // no new calibration
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 0);
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(reg.seq()), 0);

  reg.record().connectType = WIRE_COM;
  reg.record().nNewCalibrate = 1;
  // The state is set to pending by hand to show that the status goes by the connection type first:
  // a serial board reports 0 whatever its state holds.
  reg.record().nCalSaveState = 1;
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 0);
  EXPECT_EQ(reg.record().FlashUsedTimes, 3);
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(reg.seq()), 0);  // not a HID board

  // A slot number outside the registry gives -1, whether too high or negative.
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Start(8), -1);
  EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(-1), -1);
}

TEST(DeviceRequests, ArgumentLimitsStoreNothing) {
  tessaly::test::TempAppRoot root(8);
  // The globals may hold values from earlier tests, so the refused calls are checked against what
  // was there before.
  const int lmdBefore = g_com_nCapSetLMDStatus.load();
  // The level ends up in a single flash byte, so 256 is one too many. Command types 0 and 4 are
  // refused too.
  EXPECT_EQ(CAPHIDAdjustLMD_Start(2, 256), -1);
  EXPECT_EQ(CAPHIDAdjustLMD_Start(4, 10), -1);
  EXPECT_EQ(CAPHIDAdjustLMD_Start(0, 10), -1);
  EXPECT_EQ(g_com_nCapSetLMDStatus.load(), lmdBefore);
  const std::string log = root.readFile("log/debug_com.txt").toStdString();
  EXPECT_NE(log.find("  CmdType:2, nLMD:256"), std::string::npos);

  EXPECT_EQ(SetIRParamRate_Start(255, 50), 1);
  // One bad rate rejects the pair: the valid 100 is not stored either, and the response rate keeps
  // its idle value of -1. Refusal is reported as 1 here, not -1.
  EXPECT_EQ(SetIRParamRate_Start(100, 101), 1);
  EXPECT_EQ(g_com_nIRResponseRate.load(), -1);
  const std::string log2 = root.readFile("log/debug_com.txt").toStdString();
  EXPECT_NE(log2.find("invalid input paramter(255)"), std::string::npos);
  EXPECT_NE(log2.find("invalid input paramter(101)"), std::string::npos);
  EXPECT_EQ(SetIRParamRate_Start(254, 100), 0);
  EXPECT_EQ(g_com_nIRResponseRate.load(), 254);
  EXPECT_EQ(g_com_nIREquableRate.load(), 100);
  g_com_nIRResponseRate.store(-1);
  g_com_nIREquableRate.store(-1);

  const tagAutoCaliParamInfo before = g_com_stAutoCaliInfo;
  const int statusBefore = HIDAutoCaliParamWrite_Status();
  tagAutoCaliParamInfo out{1, 2, 3, 4};
  // With no points the call leaves everything alone: the filed parameters, the caller's structure
  // and the status.
  HIDAutoCaliParamWrite_Start(nullptr, out);
  EXPECT_EQ(std::memcmp(&before, &g_com_stAutoCaliInfo, sizeof before), 0);
  EXPECT_EQ(out.nkx, 1);
  EXPECT_EQ(HIDAutoCaliParamWrite_Status(), statusBefore);

  SwitchIRHIDToDualPen_Start();
  EXPECT_EQ(g_ncomIRHIDPenStatus.load(), 1);
  SwitchIRHIDToSinglePen_Start();
  EXPECT_EQ(g_ncomIRHIDPenStatus.load(), 0);
  g_ncomIRHIDPenStatus.store(-1);

  int gains[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(IRMULTHID_BulkSendIncrCmdStart(gains), 0);
  EXPECT_EQ(IRMULTHID_BulkSetIncr_Status(), 1);
  int back[8] = {};
  EXPECT_EQ(IRMULTHID_ReadIncrInfoToFlashStart(1, back), 0);
  // The seventh gain comes back although no serve pass has run, so the read is answered from the
  // values the bulk send kept.
  EXPECT_EQ(back[6], 7);
  EXPECT_EQ(IRMULTHID_ReadIncrInfoToFlashStart(0, back), 0);
  EXPECT_EQ(IRMULTHID_OperateIncrInfoToFlashStatus(), 2);
  // Both requests are still pending. They are withdrawn so that a later serve pass does not find
  // them.
  g_com_nBulkSendIncrCmd.store(0);
  g_com_nFlashIncrInfoStatus.store(0);
}

// The PS threshold request waits 1000 ms; virtual time keeps the test quick.
class PSThresholdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedThreshold_ = g_com_nPSThreshold.load();
    savedTotal_ = g_nTotalConnectNum;
    // Every test starts from 400, so asking for 500 is a change and asking for 400 is not.
    g_com_nPSThreshold.store(400);
    g_com_nSetPSThreshold.store(0);
    tessaly::setClockForTesting(&flashtest::virtualNow);
    tessaly::setSleepForTesting(&flashtest::virtualSleep);
  }
  void TearDown() override {
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    // The threshold goes back to its saved value, but the request flag is cleared, so no request
    // outlives the test.
    g_com_nPSThreshold.store(savedThreshold_);
    g_com_nSetPSThreshold.store(0);
    g_nTotalConnectNum = savedTotal_;
  }
  std::string log() const { return root_.readFile("log/debug_com.txt").toStdString(); }

  tessaly::test::TempAppRoot root_{8};
  int savedThreshold_ = 400;
  int savedTotal_ = 0;
};

TEST_F(PSThresholdTest, SendOneFlagsARegisteredProximityBoard) {
  g_nTotalConnectNum = 8;
  Registered em(hidBoard(1, 1));
  Registered ps(hidBoard(2, 2));
  const int before = flashtest::virtualNow();
  EXPECT_EQ(SetPSThreshold_Start(500, 1), 0);
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 1);
  EXPECT_EQ(g_com_nPSThreshold.load(), 500);
  // The virtual clock moves only by the sleeps the call makes. No thread takes the flag here, yet
  // the call returns 0 after the full wait and leaves the flag up.
  EXPECT_EQ(flashtest::virtualNow() - before, 1000);
  EXPECT_NE(log().find("set ps threshold"), std::string::npos);
}

TEST_F(PSThresholdTest, UnchangedOutOfRangeNoConnectionAndInvalidSlot) {
  g_nTotalConnectNum = 8;
  Registered ps(hidBoard(2, 2));
  int before = flashtest::virtualNow();
  EXPECT_EQ(SetPSThreshold_Start(400, 1), 0);  // unchanged: at once, no flag
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 0);
  EXPECT_EQ(flashtest::virtualNow(), before);

  // 299 and 3001 lie just outside the accepted range. A refused value is logged and the old
  // threshold stays.
  EXPECT_EQ(SetPSThreshold_Start(299, 1), -1);
  EXPECT_EQ(SetPSThreshold_Start(3001, 1), -1);
  EXPECT_EQ(g_com_nPSThreshold.load(), 400);
  EXPECT_NE(log().find("invalid ps threshold 3001"), std::string::npos);

  // With no connection the new threshold is still stored and the call succeeds, but no board is
  // flagged and nothing is waited for.
  g_nTotalConnectNum = 0;
  EXPECT_EQ(SetPSThreshold_Start(500, 1), 0);
  EXPECT_EQ(g_com_nPSThreshold.load(), 500);
  EXPECT_EQ(g_com_nSetPSThreshold.load(), 0);
  EXPECT_EQ(flashtest::virtualNow(), before);  // no wait
  EXPECT_NE(log().find("no connection"), std::string::npos);

  // The registry counts a board that no slot holds: no valid slot for it.
  g_nTotalConnectNum = 8;
  g_cPool.m_nTotalNum.fetch_add(1);
  // The value has to differ from the 500 stored above. An unchanged threshold would return 0
  // before any slot is looked for.
  EXPECT_EQ(SetPSThreshold_Start(600, 1), -1);
  g_cPool.m_nTotalNum.fetch_sub(1);
  EXPECT_NE(log().find("invalid connection"), std::string::npos);
}

// End to end over the virtual HID backend with real time: the firmware
// answers on the HID monitor thread, as a board does.
class FlashFirmware : public tessaly::sim::HidFirmware {
 public:
  tessaly::platform::HidDeviceInfo info() const override {
    tessaly::platform::HidDeviceInfo i;
    i.vendorId = tessaly::platform::kMakerUsbVendorId;
    i.productId = 0x0100;
    i.usagePage = 0xFF00;
    i.usage = 1;
    i.path = "flash-firmware";
    return i;
  }
  // Reports that begin with 02 04 switch the mode: the mode is recorded and echoed as the answer.
  // All others go to the simulated flash, which fills in its own replies.
  void onOutputReport(std::uint8_t, const tessaly::sim::Bytes& report) override {
    std::vector<Bytes> replies;
    if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04) {
      std::lock_guard<std::mutex> lock(mutex_);
      modes_.push_back(report[2]);
      replies.push_back(Bytes{0x02, 0x04, report[2]});
    } else {
      flash.handle(report.data(), report.size(), replies);
    }
    // Replies are sent after the lock is released, so whoever receives one can ask for the modes
    // without blocking.
    for (const Bytes& r : replies) sendInput(r);
  }
  std::vector<int> modes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
  }
  SimulatedFlash flash{SimulatedFlash::Contents::Uncalibrated, 13};

 private:
  mutable std::mutex mutex_;
  std::vector<int> modes_;
};

TEST(CalibrationSaveVirtualHid, SaveThroughTheMonitorThreadLandsInFlash) {
  tessaly::test::TempAppRoot root(8);
  auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
  // The plain pointer is taken before ownership moves to the platform. It is usable only while the
  // backend stays installed.
  auto* vhid = backend.get();
  tessaly::platform::installHidBackend(std::move(backend));
  QXHID_Open();
  auto fw = std::make_shared<FlashFirmware>();
  tessaly::sim::plugIn(*vhid, fw);
  // The plugged-in device is noticed on another thread. Opening it before it is counted could find
  // nothing.
  tessaly::test::waitUntil([] { return gHID_DeviceCount.load() >= 1; });
  {
    // This inner block ends the device and the board's registration before the HID layer is closed
    // and the backend removed.
    HIDDevice dev;
    ASSERT_EQ(dev.OpenHID("0"), 1);
    Registered reg(hidBoard(603, 13));
    tagPoint pts[17];
    seventeen(pts);
    ASSERT_EQ(g_cPool.SetCalInfo(reg.seq(), 17, pts), 0);
    reg.record().nNewCalibrate = 1;
    ASSERT_EQ(SaveHIDCalibrateInfoToFlash_Start(reg.seq()), 0);
    // The save runs on this thread and waits for the answers that the firmware sends from the
    // monitor thread.
    EXPECT_EQ(HID_ServeCalibrationSave(&dev, reg.seq()), 1);
    EXPECT_EQ(SaveHIDCalibrateInfoToFlash_Status(reg.seq()), 0);
    for (int g = 0; g < 3; ++g) EXPECT_EQ(fw->flash.package(64 + g), expectedGroup(g, 6, pts)) << g;
    EXPECT_EQ(fw->modes(), (std::vector<int>{1, 3}));
    dev.CloseHID();
  }
  QXHID_Close();
  tessaly::platform::installHidBackend(nullptr);
}

}  // namespace
