// The USB-bulk transport end to end: USBDevice -> slot table -> virtual USB
// backend -> simulated IR board answering the 4-byte commands.

#include "Com/Transport/USBDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "Base/Runtime.h"
#include "Platform/QXUsb.h"
#include "Platform/VirtualUsb.h"
#include "sim/UsbIrBoardSim.h"
#include "support/EndingThread.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::platform::UsbDeviceId;
using tessaly::platform::VirtualUsbBackend;
using tessaly::sim::Bytes;
using tessaly::sim::UsbIrBoardSim;

using tessaly::test::waitUntil;

// Each test starts with one simulated board plugged in and opened as slot 0. Members are destroyed
// in reverse order, so dev_ goes first and the temporary root, where the log is written, goes
// last.
class USBDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<VirtualUsbBackend>();
    // The raw pointer is taken before the move because ownership then passes to the platform
    // layer. The tests need it later to unplug the board, and it may be used only until TearDown
    // installs a null backend.
    backend_ = backend.get();
    tessaly::platform::installUsbBackend(std::move(backend));
    board_ = std::make_shared<UsbIrBoardSim>();
    id_ = tessaly::sim::plugIn(*backend_, board_);
    QXUSB_Open();
    // OpenUSB("0") needs slot 0 to be filled, so the fixture waits for the device count instead of
    // taking the board as present once QXUSB_Open returns.
    ASSERT_TRUE(waitUntil([] { return QXUSB_deviceCount() == 1; }));
    ASSERT_EQ(dev_.OpenUSB("0"), 1);
  }
  // Taken down from the top: the device gives up its slot, then the slot layer closes, and only
  // then is the backend underneath replaced.
  void TearDown() override {
    dev_.CloseUSB();
    QXUSB_Close();
    tessaly::platform::installUsbBackend(nullptr);
  }
  std::string log() { return root_.readFile("log/debug_com.txt").toStdString(); }

  tessaly::test::TempAppRoot root_{8};
  VirtualUsbBackend* backend_ = nullptr;
  std::shared_ptr<UsbIrBoardSim> board_;
  UsbDeviceId id_ = 0;
  USBDevice dev_;
};

// In each frame the last byte is the low byte of the sum of the first three: 0x10 + 0xFF + 0xFF =
// 0x20E gives 0x0E, and 0x17 gives 0x215, so 0x15.
TEST_F(USBDeviceTest, CommandFrames) {
  struct Case {
    int code;
    Bytes frame;
  };
  for (const Case& c : {Case{0x10, {0x10, 0xFF, 0xFF, 0x0E}}, Case{0x15, {0x15, 0xFF, 0xFF, 0x13}},
                        Case{0x16, {0x16, 0xFF, 0xFF, 0x14}}, Case{0x17, {0x17, 0xFF, 0xFF, 0x15}}}) {
    // Counting before and after shows that one call puts exactly one frame on the wire, already
    // received when SendCmd returns.
    const std::size_t before = board_->received().size();
    EXPECT_EQ(dev_.SendCmd(c.code), 0);
    const auto got = board_->received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back(), c.frame) << std::hex << c.code;
  }
  const std::size_t before = board_->received().size();
  // 0x116 has the same low byte as the valid 0x16, so the range must be checked on the whole int
  // before it is cut to a byte. Refused codes return 1 and send nothing.
  for (int bad : {0x12, 0x00, 0x18, 0x116, -1}) EXPECT_EQ(dev_.SendCmd(bad), 1) << bad;
  EXPECT_EQ(board_->received().size(), before);
  EXPECT_NE(log().find("[USBDevice::SendCmd]invalid parameter."), std::string::npos);
  EXPECT_NE(log().find("[USBDevice::SendCmd]write 4 bytes(16,ff,ff,14) to device"), std::string::npos);
}

TEST_F(USBDeviceTest, GetVersionFillsSubtypeAndVersion) {
  board_->setSubType(0x2202);
  board_->setVersion(0x01, 0x02, 0x03, 0x04);
  tagConnectInfo info;
  memset(&info, 0, sizeof info);
  // The last two bytes are marked beforehand. The reply fills bytes 0 and 1 with the subtype, high
  // byte first, and 2 to 5 with the version, and must leave 6 and 7 as they were.
  info.firmwareVersion[6] = 0x66;
  info.firmwareVersion[7] = 0x77;
  ASSERT_EQ(dev_.CMD_GetVer(&info), 0);
  EXPECT_EQ(info.subType, 0x2202);
  const unsigned char expected[8] = {0x22, 0x02, 0x01, 0x02, 0x03, 0x04, 0x66, 0x77};
  EXPECT_EQ(memcmp(info.firmwareVersion, expected, 8), 0);
  EXPECT_EQ(dev_.CMD_GetVer(nullptr), 1);
  EXPECT_NE(log().find("[USBDevice::CMD_GetVer]invalid parameter."), std::string::npos);
}

TEST_F(USBDeviceTest, DetectStoresTheBeamCounts) {
  // 300 is 0x012C, so it comes out right only if both bytes of the count are used.
  board_->setBeamCounts(300, 240);
  g_nIRUSBReadXCount = 0;
  g_nIRUSBReadYCount = 0;
  ASSERT_EQ(dev_.CMD_Detect(), 0);
  EXPECT_EQ(g_nIRUSBReadXCount, 300);
  EXPECT_EQ(g_nIRUSBReadYCount, 240);
  // The two bytes of each count differ, so a swapped order would show as 0x3412 and 0x0201. The
  // log prints the same values in decimal, 4660 and 258.
  board_->setBeamCounts(0x1234, 0x0102);
  ASSERT_EQ(dev_.CMD_Detect(), 0);
  EXPECT_EQ(g_nIRUSBReadXCount, 0x1234);
  EXPECT_EQ(g_nIRUSBReadYCount, 0x0102);
  EXPECT_NE(log().find("[USBDevice::CMD_Detect]g_nIRUSBReadXCount[4660], g_nIRUSBReadYCount[258]."),
            std::string::npos);
}

TEST_F(USBDeviceTest, ReplyCodeForms) {
  // Every command must accept its reply under each of the three flag values, not just one form.
  // The flag is printed as an int because a uint8_t would be streamed as a character.
  for (std::uint8_t flag : {0x00, 0x80, 0xC0}) {
    board_->setCodeFlag(flag);
    EXPECT_EQ(dev_.CMD_Start(), 0) << int(flag);
    EXPECT_EQ(dev_.CMD_Stop(), 0) << int(flag);
    EXPECT_EQ(dev_.CMD_Detect(), 0) << int(flag);
    tagConnectInfo info{};
    EXPECT_EQ(dev_.CMD_GetVer(&info), 0) << int(flag);
  }
}

// The four commands run back to back on one open device, so a reply left over from one must not
// upset the next. After the last one the board has to be reporting.
TEST_F(USBDeviceTest, HandshakeSequence) {
  tagConnectInfo info{};
  EXPECT_EQ(dev_.CMD_Stop(), 0);
  EXPECT_EQ(dev_.CMD_GetVer(&info), 0);
  EXPECT_EQ(dev_.CMD_Detect(), 0);
  EXPECT_EQ(dev_.CMD_Start(), 0);
  EXPECT_TRUE(board_->reporting());
  EXPECT_NE(log().find("[USBDevice::CMD_Start]Begin"), std::string::npos);
}

// A reply with a wrong code or a wrong second byte must not end the command early: it goes on
// reading until kReplyWindowMs has passed, then returns 1 and logs that it gave up. Each row
// therefore costs a full window.
TEST_F(USBDeviceTest, WrongRepliesAreRefusedUntilTheWindowEnds) {
  struct Case {
    UsbIrBoardSim::ReplyMode mode;
    std::function<int(USBDevice&)> command;
    const char* name;
  };
  tagConnectInfo info{};
  const Case cases[] = {
      {UsbIrBoardSim::ReplyMode::WrongByte2, [](USBDevice& d) { return d.CMD_Start(); }, "CMD_Start"},
      {UsbIrBoardSim::ReplyMode::WrongCode, [](USBDevice& d) { return d.CMD_Stop(); }, "CMD_Stop"},
      {UsbIrBoardSim::ReplyMode::WrongByte2, [](USBDevice& d) { return d.CMD_Detect(); }, "CMD_Detect"},
      {UsbIrBoardSim::ReplyMode::WrongByte2, [&info](USBDevice& d) { return d.CMD_GetVer(&info); }, "CMD_GetVer"},
  };
  for (const Case& c : cases) {
    board_->setReplyMode(c.mode);
    // No real beam count is negative, so -7 still standing afterwards shows that the refused reply
    // stored nothing.
    g_nIRUSBReadXCount = -7;
    const int start = Pub_GetCurrentTimeClick();
    EXPECT_EQ(c.command(dev_), 1) << c.name;
    EXPECT_GE(Pub_GetCurrentTimeClick() - start, USBDevice::kReplyWindowMs) << c.name;
    EXPECT_EQ(g_nIRUSBReadXCount, -7) << c.name;
    EXPECT_NE(log().find(std::string("[USBDevice::") + c.name + "]waiting too long, give in to it."),
              std::string::npos)
        << c.name;
  }
}

TEST_F(USBDeviceTest, SilentBoardTimesOutWithinTheWindow) {
  board_->setReplyMode(UsbIrBoardSim::ReplyMode::Silent);
  // Created before the first clock reading so that it covers the whole measured span.
  tessaly::test::StallWatch watch;
  const int start = Pub_GetCurrentTimeClick();
  EXPECT_EQ(dev_.CMD_Start(), 1);
  const int elapsed = Pub_GetCurrentTimeClick() - start;
  EXPECT_GE(elapsed, USBDevice::kReplyWindowMs);
  EXPECT_LT(elapsed, watch.boundMs(600));  // the reads wait for the rest of the window, not their own time-out
}

TEST_F(USBDeviceTest, ShortReplyIsNotTakenForAVersion) {
  // A silent board answers no command, so the only bytes the device can read are those the test
  // pushes with sendReport.
  board_->setReplyMode(UsbIrBoardSim::ReplyMode::Silent);
  board_->sendReport({0xFF, 0x97, 0x22});  // the start of a reply, no version bytes
  tagConnectInfo info{};
  // The marker 5 must survive: a reply too short for the version may not be half copied into the
  // caller's struct.
  info.subType = 5;
  EXPECT_EQ(dev_.CMD_GetVer(&info), 1);
  EXPECT_EQ(info.subType, 5);
  // A start reply needs only its first three bytes.
  board_->sendReport({0xFF, 0x96, 0x20});
  // The report was queued before the command went out, so a command must not throw away input that
  // is already waiting when it sends.
  EXPECT_EQ(dev_.CMD_Start(), 0);
}

TEST_F(USBDeviceTest, RemovalEndsReads) {
  board_->setReplyMode(UsbIrBoardSim::ReplyMode::Silent);
  // ReadUSB is expected to give 0 here, so -2 tells a result that was never stored from a real
  // one.
  std::atomic<int> result{-2};
  // The second argument is the way out for a read still blocked when the test stops early:
  // unplugging the board makes it return.
  tessaly::test::EndingThread reader("the USB read", [this] { tessaly::sim::unplug(*backend_, id_, *board_); });
  reader.start([&] {
    unsigned char buf[8];
    result = dev_.ReadUSB(buf, 8);
  });
  // The slot turns busy once the read is under way. Unplugging sooner would test a read begun on a
  // missing device, which is the case further down.
  ASSERT_TRUE(waitUntil([] { return QXUSB_slotState(0).busy == 1; }));
  tessaly::sim::unplug(*backend_, id_, *board_);
  reader.join();
  EXPECT_EQ(result.load(), 0);
  // The removal notice arrives on the backend's notification thread, which
  // may run after the interrupted read has returned.
  EXPECT_TRUE(waitUntil([this] { return dev_.IsOpenUSB() == 0; }));
  unsigned char buf[8];
  const int start = Pub_GetCurrentTimeClick();
  // With the board gone, a read must give 0 without sitting out a time-out: a hundred of them have
  // to fit into 100 ms.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(dev_.ReadUSB(buf, 8), 0);
  EXPECT_LT(Pub_GetCurrentTimeClick() - start, 100);  // at once, every time
  EXPECT_EQ(dev_.SendCmd(USBDevice::kCmdStart), 1);
  EXPECT_EQ(dev_.CMD_Stop(), 1);
  EXPECT_NE(log().find("[USBDevice::SendCmd]IsOpenUSB failed"), std::string::npos);
  EXPECT_NE(log().find("[USBDevice::CMD_Stop]send cmd failed."), std::string::npos);
  EXPECT_EQ(dev_.WriteUSB(reinterpret_cast<const unsigned char*>("abcd"), 4), -1);
}

TEST_F(USBDeviceTest, OpenOfAFreeSlotFailsButKeepsTheSlotNumber) {
  USBDevice other;
  // A failed open still records the slot, and IsOpenUSB then answers 1, so callers must go by the
  // result of OpenUSB. CloseUSB puts the slot number back to -1.
  EXPECT_EQ(other.OpenUSB("5"), -1);
  EXPECT_EQ(other.m_nSlot.load(), 5);
  EXPECT_EQ(other.IsOpenUSB(), 1);
  EXPECT_EQ(other.CloseUSB(), 1);
  EXPECT_EQ(other.m_nSlot.load(), -1);
  EXPECT_EQ(other.OpenUSB("x"), -1);
  EXPECT_EQ(other.OpenUSB(nullptr), -1);
  // Closing a stranger to slot 0 leaves the board's owner in place.
  EXPECT_EQ(other.OpenUSB("9"), -1);
  other.CloseUSB();
  EXPECT_EQ(QXUSB_slotState(0).owner, &dev_);
}

TEST_F(USBDeviceTest, BufferedReadTakesExactCounts) {
  // Ten bytes arrive in two reports and eight are taken, so the read crosses a report boundary and
  // leaves 9 and 10 in the buffer.
  board_->sendReport({1, 2, 3, 4, 5});
  board_->sendReport({6, 7, 8, 9, 10});
  unsigned char dst[8];
  ASSERT_EQ(dev_.GetIRUSBData(dst, 8, 1000), 8);
  EXPECT_EQ(Bytes(dst, dst + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  const int start = Pub_GetCurrentTimeClick();
  // A read that times out must not consume what it found: 9 and 10 stay and lead the next read,
  // followed by 11 and 12.
  EXPECT_EQ(dev_.GetIRUSBData(dst, 4, 50), -1);  // two bytes buffered, nothing more comes
  EXPECT_GE(Pub_GetCurrentTimeClick() - start, 50);
  board_->sendReport({11, 12});
  ASSERT_EQ(dev_.GetIRUSBData(dst, 4, 1000), 4);
  EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{9, 10, 11, 12}));
  EXPECT_EQ(dev_.GetIRUSBData(dst, 0, 100), -1);
  EXPECT_EQ(dev_.GetIRUSBData(nullptr, 4, 100), -1);
}

TEST_F(USBDeviceTest, BufferedReadCompactsOnALongStream) {
  Bytes sent;
  // Ends by itself once it has sent the stream.
  tessaly::test::EndingThread feeder("the board's feed");
  feeder.start([&] {
    for (int i = 0; i < 40; ++i) {
      Bytes packet(100);
      // Byte n of the whole stream is n modulo 256, so a lost, doubled or moved stretch shows up
      // in the final comparison.
      for (int j = 0; j < 100; ++j) packet[j] = static_cast<std::uint8_t>(i * 100 + j);
      sent.insert(sent.end(), packet.begin(), packet.end());
      board_->sendReport(packet);
    }
  });
  Bytes got;
  unsigned char dst[250];
  // 40 packets of 100 bytes are taken in 16 reads of 250, so every other read ends in the middle
  // of a packet. The end position has to stay within the buffer throughout.
  while (got.size() < 4000) {
    ASSERT_EQ(dev_.GetIRUSBData(dst, 250, 2000), 250);
    got.insert(got.end(), dst, dst + 250);
    ASSERT_LE(dev_.m_nEndPos, USBDevice::kRecvBufSize);
  }
  // The feeder thread fills sent, so it may be compared only after the join.
  feeder.join();
  EXPECT_EQ(got, sent);
}

}  // namespace
