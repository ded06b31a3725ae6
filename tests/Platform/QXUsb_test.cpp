// The USB slot table through the virtual USB backend with simulated IR boards.

#include "Platform/QXUsb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Com/Transport/USBDevice.h"
#include "Platform/VirtualUsb.h"
#include "sim/UsbIrBoardSim.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::platform::UsbDeviceId;
using tessaly::platform::VirtualUsbBackend;
using tessaly::sim::UsbIrBoardSim;

using tessaly::test::waitUntil;

class QXUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<VirtualUsbBackend>();
    backend_ = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
  }
  void TearDown() override {
    QXUSB_Close();
    tessaly::platform::installUsbBackend(nullptr);
  }

  struct Board {
    std::shared_ptr<UsbIrBoardSim> sim;
    UsbDeviceId id;
  };
  Board plug(std::function<void(UsbIrBoardSim&)> setup = nullptr) {
    auto sim = std::make_shared<UsbIrBoardSim>();
    if (setup) setup(*sim);
    return {sim, tessaly::sim::plugIn(*backend_, sim)};
  }
  void unplug(const Board& b) { tessaly::sim::unplug(*backend_, b.id, *b.sim); }
  int slotOf(UsbDeviceId id) {
    for (int i = 0; i < QXUSB_MAX_DEVICES; ++i)
      if (QXUSB_slotState(i).interface == id) return i;
    return -1;
  }
  std::string log() { return root_.readFile("log/debug_com.txt").toStdString(); }

  tessaly::test::TempAppRoot root_{8};
  VirtualUsbBackend* backend_ = nullptr;
};

TEST_F(QXUsbTest, OpenReportsTheBoardsAlreadyPresent) {
  const Board a = plug();
  const Board b = plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 2; }));
  EXPECT_EQ(slotOf(a.id), 0);
  EXPECT_EQ(slotOf(b.id), 1);
  const QXUSB_Slot s = QXUSB_slotState(0);
  EXPECT_EQ(s.owner, nullptr);
  EXPECT_FALSE(s.open);
  EXPECT_NE(log().find("[USB_MAC]Install USB monitor OK"), std::string::npos);
  EXPECT_NE(log().find("[USB_MAC]A USB device attached"), std::string::npos);
}

TEST_F(QXUsbTest, OtherInterfacesNeverEnterTheTable) {
  QXUSB_Open();
  plug([](UsbIrBoardSim& s) { s.setEndpointCount(3); });
  plug([](UsbIrBoardSim& s) { s.setIds(0x04D8, 3); });
  plug([](UsbIrBoardSim& s) { s.setIds(0x1234, 2); });
  const Board good = plug();
  ASSERT_TRUE(waitUntil([&] { return slotOf(good.id) >= 0; }));
  EXPECT_EQ(QXUSB_deviceCount(), 1);
  EXPECT_EQ(slotOf(good.id), 0);
}

TEST_F(QXUsbTest, NinthBoardIsNotEnteredUntilASlotIsFreed) {
  QXUSB_Open();
  std::vector<Board> boards;
  for (int i = 0; i < 9; ++i) boards.push_back(plug());
  ASSERT_TRUE(waitUntil([&] { return slotOf(boards[7].id) >= 0; }));
  // The ninth attach comes right after the eighth; give it time to be handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(QXUSB_deviceCount(), 8);
  EXPECT_EQ(slotOf(boards[8].id), -1);

  unplug(boards[3]);
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 7; }));
  EXPECT_NE(log().find("[USB_MAC]A USB device terminated"), std::string::npos);
  const Board next = plug();
  ASSERT_TRUE(waitUntil([&] { return slotOf(next.id) >= 0; }));
  EXPECT_EQ(slotOf(next.id), 3);  // the freed slot
  EXPECT_EQ(QXUSB_deviceCount(), 8);
}

TEST_F(QXUsbTest, ArgumentsOutsideTheTable) {
  QXUSB_Open();
  unsigned char buf[8] = {};
  EXPECT_EQ(QXUSB_readDevice(-1, buf, 8), 0);
  EXPECT_EQ(QXUSB_readDevice(8, buf, 8), 0);
  EXPECT_EQ(QXUSB_writeDevice(-1, buf, 4), -1);
  EXPECT_EQ(QXUSB_writeDevice(8, buf, 4), -1);
  EXPECT_EQ(QXUSB_writeDevice(0, buf, 4), 0);  // no interface in slot 0
  EXPECT_EQ(QXUSB_readDevice(0, buf, 8), 0);
  EXPECT_EQ(QXUSB_openDevice(-1, nullptr), -1);
  EXPECT_EQ(QXUSB_openDevice(8, nullptr), -1);
  EXPECT_EQ(QXUSB_openDevice(0, nullptr), -1);
  QXUSB_closeDevice(-1);
  QXUSB_closeDevice(8);
  QXUSB_closeDevice(0);
}

TEST_F(QXUsbTest, OpenCloseKeepsTheSlotOccupied) {
  const Board b = plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  EXPECT_EQ(QXUSB_openDevice(0, &owner), 0);
  EXPECT_EQ(QXUSB_slotState(0).owner, &owner);
  EXPECT_TRUE(QXUSB_slotState(0).open);
  EXPECT_TRUE(backend_->isOpen(b.id));

  const unsigned char cmd[4] = {0x16, 0xFF, 0xFF, 0x14};
  EXPECT_EQ(QXUSB_writeDevice(0, cmd, 4), 4);
  unsigned char reply[8] = {};
  EXPECT_EQ(QXUSB_readDevice(0, reply, 8), 8);
  EXPECT_EQ(reply[1], 0x96);

  QXUSB_closeDevice(0);
  EXPECT_EQ(QXUSB_slotState(0).owner, nullptr);
  EXPECT_EQ(QXUSB_slotState(0).interface, b.id);
  EXPECT_FALSE(backend_->isOpen(b.id));
  EXPECT_EQ(QXUSB_writeDevice(0, cmd, 4), 0);  // closed: nothing reaches the board
  EXPECT_EQ(QXUSB_readDevice(0, reply, 8), 0);
  EXPECT_EQ(QXUSB_deviceCount(), 1);

  EXPECT_EQ(QXUSB_openDevice(0, &owner), 0);  // and it opens again
  EXPECT_EQ(QXUSB_writeDevice(0, cmd, 4), 4);
  QXUSB_closeDevice(0);
}

TEST_F(QXUsbTest, ReadTimesOutWithNothingRead) {
  plug([](UsbIrBoardSim& s) { s.setReplyMode(UsbIrBoardSim::ReplyMode::Silent); });
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  ASSERT_EQ(QXUSB_openDevice(0, nullptr), 0);
  unsigned char buf[8];
  tessaly::test::StallWatch watch;
  const int start = Pub_GetCurrentTimeClick();
  EXPECT_EQ(QXUSB_readDevice(0, buf, 8, 50), 0);
  const int elapsed = Pub_GetCurrentTimeClick() - start;
  EXPECT_GE(elapsed, 45);
  EXPECT_LT(elapsed, watch.boundMs(1000));
  QXUSB_closeDevice(0);
}

TEST_F(QXUsbTest, RemovalDuringAReadClosesTheOwnerAndFreesTheSlot) {
  const Board b = plug([](UsbIrBoardSim& s) { s.setReplyMode(UsbIrBoardSim::ReplyMode::Silent); });
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  ASSERT_EQ(owner.OpenUSB("0"), 1);

  std::atomic<int> result{-2};
  std::atomic<int> elapsed{0};
  tessaly::test::StallWatch watch;
  std::thread reader([&] {
    unsigned char buf[8];
    const int start = Pub_GetCurrentTimeClick();
    result = owner.ReadUSB(buf, 8, 5000);
    elapsed = Pub_GetCurrentTimeClick() - start;
  });
  ASSERT_TRUE(waitUntil([] { return QXUSB_slotState(0).busy == 1; }));
  unplug(b);
  reader.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_LT(elapsed.load(), watch.boundMs(4000));  // ended by the removal, not by its time-out
  EXPECT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 0; }));
  EXPECT_EQ(owner.IsOpenUSB(), 0);
  EXPECT_EQ(QXUSB_slotState(0).interface, 0u);
  EXPECT_EQ(QXUSB_slotState(0).owner, nullptr);
}

TEST_F(QXUsbTest, StaleOwnerDoesNotCloseTheBoardThatTookItsSlot) {
  const Board first = plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice stale;
  ASSERT_EQ(QXUSB_openDevice(0, &stale), 0);
  unplug(first);
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 0; }));
  const Board second = plug();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice current;
  ASSERT_EQ(current.OpenUSB("0"), 1);
  QXUSB_closeDevice(0, &stale);
  EXPECT_EQ(QXUSB_slotState(0).owner, &current);
  EXPECT_TRUE(backend_->isOpen(second.id));
}

TEST_F(QXUsbTest, CloseEmptiesTheTableAndOpenStartsAgain) {
  plug();
  QXUSB_Open();
  ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
  USBDevice owner;
  ASSERT_EQ(owner.OpenUSB("0"), 1);
  QXUSB_Close();
  EXPECT_EQ(QXUSB_deviceCount(), 0);
  EXPECT_EQ(owner.IsOpenUSB(), 0);
  QXUSB_Open();
  EXPECT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
}

// A backend for machines without USB access.
class NoAccessBackend : public tessaly::platform::UsbBackend {
 public:
  int start(const tessaly::platform::UsbMatchRule&, tessaly::platform::UsbEventSink&) override { return -99; }
  void stop() override {}
  int open(UsbDeviceId) override { return -1; }
  void close(UsbDeviceId) override {}
  int bulkRead(UsbDeviceId, int, std::uint8_t*, std::size_t, int) override { return -1; }
  int bulkWrite(UsbDeviceId, int, const std::uint8_t*, std::size_t, int) override { return -1; }
  int inputDescriptor(UsbDeviceId) override { return -1; }
};

TEST_F(QXUsbTest, StartFailureIsLoggedAsSuchAndTheServiceRunsOn) {
  tessaly::platform::installUsbBackend(std::make_unique<NoAccessBackend>());
  QXUSB_Open();
  EXPECT_NE(log().find("[USB_MAC]Install USB monitor failed (-99)"), std::string::npos);
  EXPECT_EQ(log().find("[USB_MAC]Install USB monitor OK"), std::string::npos);
  EXPECT_EQ(QXUSB_deviceCount(), 0);
  unsigned char buf[8];
  EXPECT_EQ(QXUSB_readDevice(0, buf, 8), 0);
}

}  // namespace
