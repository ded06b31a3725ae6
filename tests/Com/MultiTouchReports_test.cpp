/*
 * Checks how the multi-touch frame's 64-byte reports are packed, sent and recognised. The gain
 * layout and the packet header types are tested by calling the builder and the parser directly,
 * with no device. The sending tests run on a rig whose board records what is written and whose
 * answers are injected beforehand. Gains and transport size are process-wide, so the fixture
 * cleans them up after each test.
 */
#include "Com/Family/MultiTouch/MultiTouchReports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Com/Hid/FlashPackages.h"
#include "FlashTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes padded(Bytes b) {
  b.resize(64, 0);
  return b;
}

TEST(MultiTouchSideGains, ReportLayout) {
  struct Case {
    std::vector<int> gains;
    Bytes head;
  };
  // The first four gains take one byte each and the last four two bytes, low byte first, so 300
  // (0x012C) becomes 2C 01. Higher bits are dropped: 0x1FF gives FF, 65536 gives 00 00 and 0x12345
  // gives 45 23.
  const std::vector<Case> cases = {
      {{3, 4, 5, 6, 300, 1, 2, 513}, {0x05, 0x07, 0x03, 0x04, 0x05, 0x06, 0x2C, 0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02}},
      {{0x1FF, -1, 0, 256, 65535, 65536, -1, 0x12345}, {0x05, 0x07, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x45, 0x23}},
  };
  for (const Case& c : cases) {
    std::uint8_t r[64];
    // The non-zero fill proves that the builder itself clears the bytes after the gains.
    std::memset(r, 0xAA, sizeof r);
    IRMULTHID_BuildIncrReport(c.gains.data(), r);
    EXPECT_EQ(Bytes(r, r + 64), padded(c.head));
  }
}

class MultiTouchReportsTest : public flashtest::FlashRig {
 protected:
  void SetUp() override {
    FlashRig::SetUp();
    std::memcpy(saved_, g_com_anBulkSideGains, sizeof saved_);
  }
  void TearDown() override {
    std::memcpy(g_com_anBulkSideGains, saved_, sizeof saved_);
    // Reset because the mode switch test leaves 0x240 here.
    g_com_nBulkTransportSize = 0;
    FlashRig::TearDown();
  }
  int saved_[8];
};

TEST_F(MultiTouchReportsTest, SideGainsAreWrittenOnceAsOneReport) {
  const int gains[8] = {3, 4, 5, 6, 300, 1, 2, 513};
  // The call below takes only the device, so the gains must be in the global first.
  std::memcpy(g_com_anBulkSideGains, gains, sizeof gains);
  board().clear();
  EXPECT_EQ(IRMULTHID_BulkSetIncrInfo(dev_.get()), 0);
  const std::vector<Bytes> out = board().outputs();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], padded({0x05, 0x07, 0x03, 0x04, 0x05, 0x06, 0x2C, 0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02}));
  EXPECT_NE(comLog().find("write increment OK"), std::string::npos);
  EXPECT_EQ(IRMULTHID_BulkSetIncrInfo(nullptr), -1);
  // With the device closed the pointer is still valid, so this reaches the failed write and its
  // log line, unlike the null case.
  dev_->CloseHID();
  EXPECT_EQ(IRMULTHID_BulkSetIncrInfo(dev_.get()), -1);
  EXPECT_NE(comLog().find("write increment failed"), std::string::npos);
}

TEST_F(MultiTouchReportsTest, ModeSwitchTakesTheAnswerAlreadyInTheRing) {
  const unsigned char mode0[4] = {0, 1, 2, 3};
  board().clear();
  EXPECT_EQ(IRMULTHID_BulkSwitchMode(dev_.get(), mode0), 1) << "no answer: read failed";
  ASSERT_EQ(board().outputs().size(), 1u);
  EXPECT_EQ(board().outputs()[0], padded({0x05, 0x06, 0x01, 0x00, 0, 1, 2, 3}));
  // Byte 4 names the mode and bytes 6 and 7 hold the size, low byte first: 40 02 is 0x240. The
  // 0x99 in byte 1 does not matter.
  inject(padded({0x05, 0x99, 0x01, 0x00, 0x00, 0x00, 0x40, 0x02}));
  EXPECT_EQ(IRMULTHID_BulkSwitchMode(dev_.get(), mode0), 0);
  EXPECT_EQ(g_com_nBulkTransportSize, 0x240);
  const unsigned char mode2[4] = {2, 0, 0, 0};
  inject(padded({0x05, 0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x00}));  // answers another mode
  EXPECT_EQ(IRMULTHID_BulkSwitchMode(dev_.get(), mode2), 1);
  // This answer carries 0x10 where mode 0 has its size, yet the stored size must not change.
  inject(padded({0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x10, 0x00}));
  EXPECT_EQ(IRMULTHID_BulkSwitchMode(dev_.get(), mode2), 0);
  EXPECT_EQ(g_com_nBulkTransportSize, 0x240) << "only mode 0 carries the size";
  EXPECT_EQ(IRMULTHID_BulkSwitchMode(nullptr, mode2), 1);
  EXPECT_EQ(IRMULTHID_BulkSwitchMode(dev_.get(), nullptr), 1);
}

TEST(MultiTouchPackets, HeaderTypesAndMarks) {
  struct Step {
    Bytes header;
    int type;
  };
  // In order: the continuation header 05 xx 01 01 depends on the last mark.
  const std::vector<Step> steps = {
      {{0x05, 0x00, 0x01, 0x01, 0, 0}, 0},          {{0x01, 0x06, 0x01, 0x03, 0x00, 0x00}, 1},
      {{0x05, 0x33, 0x01, 0x01, 0, 0}, 2},          {{0x01, 0x06, 0x01, 0x03, 0x01, 0x00}, 7},
      {{0x05, 0x33, 0x01, 0x01, 0, 0}, 2},          {{0x01, 0x06, 0x01, 0x04, 0x00, 0x00}, 3},
      {{0x05, 0x33, 0x01, 0x01, 0, 0}, 0},          {{0x05, 0x00, 0x01, 0x00, 0x01, 0x03}, 4},
      {{0x05, 0x01, 0x01, 0x01, 0, 0}, 5},          {{0x01, 0x06, 0x01, 0x04, 0x01, 0x00}, 9},
      {{0x05, 0x00, 0x01, 0x00, 0x01, 0x04}, 6},    {{0x05, 0x00, 0x01, 0x07, 0, 0}, 8},
      {{0x01, 0x06, 0x01, 0x05, 0x00, 0x00}, 0},    {{0x05, 0x00, 0x01, 0x00, 0x01, 0x09}, 0},
      {{0x05, 0x00, 0x02, 0x01, 0, 0}, 0},          {{0x07, 0x06, 0x01, 0x03, 0x00, 0x00}, 0},
      {{0x05, 0x01, 0x01, 0x01, 0, 0}, 0},
  };
  // The parser remembers marks between calls, so the order matters: 05 33 01 01 gives 2 after the
  // headers of type 1 and 7, but 0 after type 3.
  for (const Step& s : steps) EXPECT_EQ(IRMULTLIBUSB_ParsePkgType(s.header.data()), s.type);
  EXPECT_EQ(IRMULTLIBUSB_ParsePkgType(nullptr), 0);
  EXPECT_EQ(IRLIBUSBBulkBnc_GetStatus(), 0);
}

}  // namespace
