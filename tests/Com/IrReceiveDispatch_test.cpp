// What the IR single-touch boards' receive threads hand the touch pipeline,
// seen where the pipeline hands it on: the boards run in test mode, so each
// point reaches the test page with its pen type and board position, each
// pen-tray event with its slot and code, and each "every pen up" as a pen
// left. The simulated boards send the reports over their real wires (USB
// bulk on the virtual backend, serial on a pseudo-terminal).

#include <gtest/gtest.h>

#include <QObject>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/IrUsb/IrUsb.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/QXUsb.h"
#include "Platform/SerialPorts.h"
#include "Platform/VirtualUsb.h"
#include "Pub/PubSignals.h"
#include "sim/IrSerialSim.h"
#include "sim/SerialRounds.h"
#include "sim/UsbIrBoardSim.h"
#include "support/BoardClock.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "TestPageView.h"

using namespace pipetest;
using tessaly::sim::IrSerialSim;
using tessaly::sim::UsbIrBoardSim;
using tessaly::test::TestPageView;
using tessaly::test::testMode;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

using tessaly::test::statusOf;

void stopAll() {
  tessaly::test::askEveryBoardToEnd();
  EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
}

// 8-byte USB report of type t at whole beams x, y (the intensities 0).
Bytes usbReport(int t, int x, int y) { return IrSerialSim::report8(t, x, y); }
Bytes usbKeys(int keyBits, int trayBits) { return IrSerialSim::keys8(keyBits, trayBits); }
const Bytes kNothing = {0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00};

// The IR boards' common ground: running clock, short sleeps that first let
// the serial board answer (a handshake's pause must not end before a board's
// thread, scheduled late on a busy machine, has written its answer), no
// rates, two boards allowed; every board's thread stopped at the end.
class IrDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::setClockForTesting(tessaly::test::runningClock);
    tessaly::setSleepForTesting(tessaly::sim::pacedSleep);
    savedIr_ = g_stIRParmSet;
    g_stIRParmSet = tagIRParmSet{0, 0, 0};
    g_nTotalConnectNum = 2;
    g_com_nIRResponseRate = -1;
    g_com_nIREquableRate = -1;
  }
  void TearDown() override {
    stopAll();
    g_stIRParmSet = savedIr_;
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
  }
  tessaly::test::TempAppRoot root_{8};
  PipelineSettings settings_;
  tagIRParmSet savedIr_{};
};

class IrUsbDispatch : public IrDispatch {
 protected:
  void SetUp() override {
    IrDispatch::SetUp();
    auto backend = std::make_unique<tessaly::platform::VirtualUsbBackend>();
    backend_ = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
    board_ = std::make_shared<UsbIrBoardSim>();
    board_->setSubType(0x4301);
    tessaly::sim::plugIn(*backend_, board_);
    QXUSB_Open();
    ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
    ASSERT_EQ(IRUSB_Scan(0), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(301) == 2; }));
    testMode(301);
  }
  void TearDown() override {
    IrDispatch::TearDown();
    QXUSB_Close();
    tessaly::platform::installUsbBackend(nullptr);
  }
  tessaly::platform::VirtualUsbBackend* backend_ = nullptr;
  std::shared_ptr<UsbIrBoardSim> board_;
  TestPageView view_{301};
};

// Reports that carry no position lift every pen; the lift shows on the page
// when a pen was down, so each of those cases follows a touch.
TEST_F(IrUsbDispatch, EachReportKindReachesThePipelineAsItsOwnPoint) {
  struct Case {
    const char* name;
    Bytes report;
    std::vector<std::string> seen;
  };
  // Beam positions in hundredths of a beam; X and Y apart, so a swap shows.
  const Bytes touch = usbReport(0, 130, 45);
  const Case cases[] = {
      {"touch", touch, {"P1 13000,4500"}},
      {"nothing touches", kNothing, {"L"}},
      {"hover", usbReport(3, 20, 300), {"P8 2000,30000"}},
      {"type 7", usbReport(7, 7, 9), {"P6 700,900"}},
      {"touch again", touch, {"P1 13000,4500"}},
      {"other type", usbReport(0xB, 10, 10), {"L"}},
      {"touch again", touch, {"P1 13000,4500"}},
      // Key reports lift the pen first; a tray code carries its slot, a key 0.
      {"tray 11", usbKeys(0, 0x04), {"L", "T2,11"}},
      {"tray 13", usbKeys(0, 0x01), {"T4,13"}},
      {"tray 10", usbKeys(0, 0x08), {"T1,10"}},
      {"tray 12", usbKeys(0, 0x02), {"T3,12"}},
      {"touch again", touch, {"P1 13000,4500"}},
      {"key 3", usbKeys(0x08, 0x02), {"L", "T0,3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(board_->sendReport(c.report));
    EXPECT_EQ(view_.take(c.seen.size()), c.seen);
  }
  // The same tray byte again is no event: the next report is the first seen.
  ASSERT_TRUE(board_->sendReport(usbKeys(0, 0x02)));
  ASSERT_TRUE(board_->sendReport(touch));
  EXPECT_EQ(view_.take(1), (std::vector<std::string>{"P1 13000,4500"}));
}

class IrSerialDispatch : public IrDispatch {
 protected:
  void SetUp() override {
    IrDispatch::SetUp();
    // The board's stored calibration spans the whole board: a hover is
    // scaled onto 65535 units by the board's beam counts.
    tagBoardCalInfo& stored = g_stAutoCalInfo[0];
    std::memset(&stored, 0, sizeof stored);
    std::snprintf(stored.SN, sizeof stored.SN, "ZDI-C4203-V5xx");
    stored.used = 1;
    stored.seq = -1;
    identityCalibration(stored.points);
  }
  void connect(const std::string& digits) {
    IrSerialSim::Identity id;
    id.digits = digits;
    id.xCount = 100;
    id.yCount = 80;
    board_.setIdentity(id);
    ASSERT_EQ(IRCOM_Scan(0, board_.slavePath().c_str(), WIRE_COM, 0, -1), 0);
    ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
    testMode(1);
  }
  IrSerialSim board_;
  TestPageView view_{1};
};

// 8-byte reports. The pen-up 40 ms after a touch or hover is the timer's "L".
TEST_F(IrSerialDispatch, ShortReportsReachThePipelineAndTheTrayKeepsItsSlot) {
  ASSERT_NO_FATAL_FAILURE(connect("4203"));
  struct Case {
    const char* name;
    Bytes report;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"touch", IrSerialSim::report8(0, 130, 45), {"P1 13000,4500", "L"}},
      // Beam 10 of 100 and 40 of 80 of the board's calibrated extent (65536).
      {"hover", IrSerialSim::report8(3, 10, 40), {"P8 6553,32768", "L"}},
      {"tray 12", IrSerialSim::keys8(0, 0x02), {"T3,12"}},
      // A key keeps the slot of the last tray code.
      {"key 1", IrSerialSim::keys8(0x01, 0x02), {"T3,1"}},
      {"tray 10", IrSerialSim::keys8(0, 0x08), {"T1,10"}},
      {"key 5", IrSerialSim::keys8(0x10, 0x08), {"T1,5"}},
      {"tray 13", IrSerialSim::keys8(0, 0x01), {"T4,13"}},
      {"tray 11", IrSerialSim::keys8(0, 0x04), {"T2,11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(board_.sendRaw(c.report));
    EXPECT_EQ(view_.take(c.seen.size()), c.seen);
  }
  // The same tray byte again is no event: the next report is the first seen.
  ASSERT_TRUE(board_.sendRaw(IrSerialSim::keys8(0, 0x04)));
  ASSERT_TRUE(board_.sendRaw(IrSerialSim::keys8(0x02, 0x04)));
  EXPECT_EQ(view_.take(1), (std::vector<std::string>{"T2,2"}));
}

// 16-byte reports carry the key code in the decoder's flag.
TEST_F(IrSerialDispatch, LongReportsPassTheirKeyCodeWithTheSlot) {
  ASSERT_NO_FATAL_FAILURE(connect("4210"));
  ASSERT_TRUE(board_.sendRaw(IrSerialSim::keys16(0, 0x02)));
  EXPECT_EQ(view_.take(1), (std::vector<std::string>{"T3,12"}));
  ASSERT_TRUE(board_.sendRaw(IrSerialSim::keys16(0x08, 0x02)));
  EXPECT_EQ(view_.take(1), (std::vector<std::string>{"T3,3"}));
}

}  // namespace
