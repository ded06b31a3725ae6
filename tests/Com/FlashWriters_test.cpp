// The package writers against the simulated flash: payload layouts, counts
// clamped to the record, the hotkey table's limits and the order and result
// codes of the common configuration write.

#include "Com/Hid/FlashWriters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Com/DeviceGlobals.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "FlashTestSupport.h"

namespace {

using flashtest::Bytes;
using flashtest::FlashRig;
using tessaly::sim::SimulatedFlash;

// Starts from an erased flash of type 13, so any package byte other than FF was put there by the
// writer under test. Zeroed records stand for a configuration with nothing set.
class FlashWritersTest : public FlashRig {
 protected:
  void SetUp() override {
    FlashRig::SetUp();
    // The rig sets up a calibrated flash, so the erase has to come after the base class's SetUp.
    board().flash.reset(SimulatedFlash::Contents::Erased, 13);
    info_ = std::make_unique<tagBoardInfo>();
    keys_ = std::make_unique<tagKeyBoardInfo>();
    std::memset(info_.get(), 0, sizeof *info_);
    std::memset(keys_.get(), 0, sizeof *keys_);
    info_->boardtype = 13;
  }
  // Collects the accepted payloads of one package in the order they were written. The flash keeps
  // only the last payload of a package, while the hotkey and rate tables send several through the
  // same number, so package() alone would not show the earlier ones.
  std::vector<Bytes> payloadsOf(int pkg) const {
    std::vector<Bytes> out;
    for (const auto& w : const_cast<FlashWritersTest*>(this)->board().flash.acceptedWrites()) {
      if (w.first == pkg) out.push_back(w.second);
    }
    return out;
  }
  // Fills one slot of the key table. The sequence number is slot + 1, so a filled slot never
  // carries the zero of an empty one. nTotalKeyNum is left to the caller.
  void addKey(int slot, int x0, int y0, int x1, int y1) {
    keys_->nSeqNo[slot] = slot + 1;
    keys_->X0[slot] = x0;
    keys_->Y0[slot] = y0;
    keys_->X1[slot] = x1;
    keys_->Y1[slot] = y1;
    keys_->K0[slot] = static_cast<std::uint8_t>(slot);
  }

  std::unique_ptr<tagBoardInfo> info_;
  std::unique_ptr<tagKeyBoardInfo> keys_;
};

TEST_F(FlashWritersTest, PrivateParametersAreClampedToSixtyBytesAndCarryTheGestureArea) {
  for (int i = 0; i < 32; ++i) info_->parm[i] = static_cast<std::uint8_t>(i + 1);
  // In memory these bytes are 41 42 43 44, lowest first, which makes it visible where a copy
  // running past parm picks up the gains.
  info_->rightGain = 0x44434241;  // the bytes after parm run on into the gains
  info_->supportges = 1;
  info_->gesstartY = 300;
  info_->gesendy = 4000;

  info_->parmnum = 3;
  ASSERT_EQ(HID_SetFlashPrivateInfo(dev_.get(), info_.get()), 0);
  Bytes p = board().flash.package(36);
  // Only the counted parameters are copied. The fourth byte stays 0 although parm[3] is 4.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(p[26], 3);
  EXPECT_EQ(p[31], 1);
  // The gesture area is stored low byte first: 300 is 2C 01, and 4000 is 160 followed by 15.
  EXPECT_EQ(p[32], 0x2C);
  EXPECT_EQ(p[33], 0x01);
  EXPECT_EQ(p[34], 4000 % 256);
  EXPECT_EQ(p[35], 4000 / 256);

  // More than a payload can hold, so the count is cut to 60 both for the copy and for byte 26.
  info_->parmnum = 70;
  ASSERT_EQ(HID_SetFlashPrivateInfo(dev_.get(), info_.get()), 0);
  p = board().flash.package(36);
  // The copy alone would leave parm[26], which is 27, at this place. The count is written over it
  // afterwards.
  EXPECT_EQ(p[26], 60);
  EXPECT_EQ(p[32], 0x2C);  // written after the parameter bytes
  EXPECT_EQ(p[36], 0x41);  // byte 36: the first byte of rightGain
}

TEST_F(FlashWritersTest, CombinedBoardWritesPackage52ThenEmParametersBoundedByTheRecord) {
  info_->boardtype = 7;
  info_->parmnum = 15;
  // The count would fit the payload but not the record, so here the record's end is the tighter
  // limit: 48 bytes are copied.
  info_->parmnum2 = 60;  // only 48 bytes run from parm2 to the record's end
  std::memset(info_->parm2, 0x77, sizeof info_->parm2);
  info_->specialkey = 0x01010101;
  info_->bottomk2 = 0x99;
  ASSERT_EQ(HID_SetFlashPrivateInfo(dev_.get(), info_.get()), 0);
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{52, 53}));
  const Bytes em = board().flash.package(53);
  EXPECT_EQ(em[0], 0x77);
  EXPECT_EQ(em[32], 0x01);  // specialkey
  EXPECT_EQ(em[44], 0x99);  // bottomk2, the record's last used byte
  // Bytes beyond the record are sent as zeros and not as whatever memory follows it.
  for (int i = 48; i < 60; ++i) EXPECT_EQ(em[i], 0) << i;

  board().clear();
  // If package 52 is refused, the call fails without sending 53. The list from writes() includes
  // the refused attempt.
  board().flash.setRefusedPackages({52});
  EXPECT_EQ(HID_SetFlashPrivateInfo(dev_.get(), info_.get()), 1);
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{52}));
}

TEST_F(FlashWritersTest, HotkeyTableWritesPresentKeysInOrderUpToThirty) {
  addKey(0, 500, 40, 100, 20);  // edges given the wrong way round
  addKey(3, 1, 2, 3, 4);        // slots 1 and 2 empty
  keys_->nTotalKeyNum = 2;
  ASSERT_EQ(HID_SetFlashHotkeyInfo(dev_.get(), keys_.get(), info_.get()), 0);
  const auto written = payloadsOf(48);
  ASSERT_EQ(written.size(), 2u);
  // Layout of a key: index, left, top, right and bottom as two bytes each with the low one first,
  // three key codes, then the total in byte 12. The edges are put in order: 100 before 500 (F4 01)
  // and 20 before 40.
  EXPECT_EQ(Bytes(written[0].begin(), written[0].begin() + 13),
            (Bytes{0, 100, 0, 20, 0, 0xF4, 0x01, 40, 0, 0, 0, 0, 2}));
  EXPECT_EQ(written[1][0], 1);  // the index counts written keys, not slots

  // The first key reads back as it was written.
  tagKeyBoardInfo back{};
  ASSERT_EQ(HID_GetFlashHotkeyInfo(dev_.get(), &back, 64), 0);
  EXPECT_EQ(back.X0[0], 1);  // the last key written is what package 48 holds
  EXPECT_EQ(back.Y1[0], 4);
  EXPECT_EQ(back.nSeqNo[0], 1);
  // The total is repeated in each key's package, so it can be read from the last one.
  EXPECT_EQ(back.nTotalKeyNum, 2);

  struct Case {
    int keys;
    int result;
    size_t packages;
  };
  // A table takes at most 30 packages, and reaching that limit already gives result 1, even when
  // exactly 30 keys were asked for. Result 1 therefore does not mean that nothing was written.
  for (const Case c : {Case{29, 0, 29}, Case{30, 1, 30}, Case{40, 1, 30}}) {
    SCOPED_TRACE(c.keys);
    board().clear();
    std::memset(keys_.get(), 0, sizeof *keys_);
    // Slots are filled without gaps, so the index of the last package is the number of packages
    // minus one.
    for (int i = 0; i < c.keys; ++i) addKey(i, i, i, i + 10, i + 10);
    keys_->nTotalKeyNum = c.keys;
    EXPECT_EQ(HID_SetFlashHotkeyInfo(dev_.get(), keys_.get(), info_.get()), c.result);
    const auto w = payloadsOf(48);
    ASSERT_EQ(w.size(), c.packages);
    EXPECT_EQ(w.back()[0], c.packages - 1);
  }
  EXPECT_NE(comLog().find("get key info error."), std::string::npos);
}

// With no keys, type 8 gets one package 48 of zeros, which overwrites the old table. For type 0
// nothing is sent, and the call still succeeds.
TEST_F(FlashWritersTest, EmptyHotkeyTableClearsNewerBoardsOnly) {
  keys_->nTotalKeyNum = 0;
  info_->boardtype = 8;
  ASSERT_EQ(HID_SetFlashHotkeyInfo(dev_.get(), keys_.get(), info_.get()), 0);
  ASSERT_EQ(payloadsOf(48).size(), 1u);
  EXPECT_EQ(payloadsOf(48)[0], Bytes(60, 0));

  board().clear();
  info_->boardtype = 0;
  ASSERT_EQ(HID_SetFlashHotkeyInfo(dev_.get(), keys_.get(), info_.get()), 0);
  EXPECT_TRUE(board().flash.writes().empty());
}

TEST_F(FlashWritersTest, SpecialHotkeysAreThePresentBars) {
  info_->hotLX0 = 10;
  info_->hotLY0 = 900;
  info_->hotLX1 = 50;
  info_->hotLY1 = 100;
  // Only the far corner of the bottom bar is set. That is enough for it to count as present, while
  // the right bar, all zero, is left out.
  info_->hotBX1 = 700;
  info_->hotBY1 = 30;
  info_->leftk0 = 1;
  info_->bottomk2 = 9;
  ASSERT_EQ(HID_SetFlashSpecialHotkeyInfo(dev_.get(), info_.get(), 64), 0);
  const auto w = payloadsOf(48);
  ASSERT_EQ(w.size(), 2u);
  // The left bar's y edges were given as 900 and 100 and are stored in rising order; 900 is 84 03.
  // The last byte is the number of bars present, 2.
  EXPECT_EQ(Bytes(w[0].begin(), w[0].begin() + 13), (Bytes{0, 10, 0, 100, 0, 50, 0, 0x84, 0x03, 1, 0, 0, 2}));
  // The missing right bar leaves no gap: the bottom bar gets index 1.
  EXPECT_EQ(w[1][0], 1);
  EXPECT_EQ(w[1][11], 9);
  EXPECT_EQ(w[1][12], 2);
  EXPECT_NE(comLog().find("set key[2] info"), std::string::npos);
}

TEST_F(FlashWritersTest, CalibrationIsWrittenBigEndianWithTheSaveCount) {
  tagPoint pts[17];
  for (int i = 0; i < 17; ++i) pts[i] = {1023, 30719};
  // Four different bytes, so swapped bytes or swapped coordinates would show.
  pts[16] = {0x1234, 0x5678};
  ASSERT_EQ(HID_SetFlashCalibrateInfo(dev_.get(), 6, pts, 64), 0);
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{64, 65, 66}));
  const Bytes c0 = board().flash.package(64);
  // The save count takes byte 0, and the first point follows directly, high byte first: 1023 is 03
  // FF and 30719 is 77 FF.
  EXPECT_EQ(Bytes(c0.begin(), c0.begin() + 5), (Bytes{6, 0x03, 0xFF, 0x77, 0xFF}));
  const Bytes c2 = board().flash.package(66);
  // Package 66 begins with point 11, so point 16 is at (16 - 11) * 4 = 20.
  EXPECT_EQ(Bytes(c2.begin() + 20, c2.begin() + 24), (Bytes{0x12, 0x34, 0x56, 0x78}));

  board().clear();
  // A negative save count is refused before anything is written. The list checked below would
  // otherwise hold more than the second call's two packages.
  EXPECT_EQ(HID_SetFlashCalibrateInfo(dev_.get(), -1, pts, 64), 1);
  board().flash.setRefusedPackages({65});
  EXPECT_EQ(HID_SetFlashCalibrateInfo(dev_.get(), 1, pts, 64), 1);
  // The writer stops at the refused group, so package 66 keeps its earlier contents.
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{64, 65}));
  EXPECT_NE(comLog().find("write second group info failed"), std::string::npos);
}

TEST_F(FlashWritersTest, IncrementsPositionRatesAndFirmwareName) {
  int gains[4] = {7, 0, 3, 5};
  ASSERT_EQ(HID_SetFlashIncrInfo(dev_.get(), gains), 0);
  const Bytes inc = board().flash.package(68);
  // A gain is stored as 7 minus its value: 7, 0, 3, 5 become 0, 7, 4, 2. The readers apply the
  // same formula to get it back.
  EXPECT_EQ(Bytes(inc.begin(), inc.begin() + 4), (Bytes{0, 7, 4, 2}));
  // Both values lie just outside 0 to 7. One bad gain rejects the whole set, and no package is
  // sent.
  for (int bad : {8, -1}) {
    board().clear();
    gains[2] = bad;
    EXPECT_EQ(HID_SetFlashIncrInfo(dev_.get(), gains), 1);
    EXPECT_TRUE(board().flash.writes().empty());
  }
  // gains still holds the bad value, which would give 1. The result -1 shows that the device is
  // checked first.
  EXPECT_EQ(HID_SetFlashIncrInfo(nullptr, gains), -1);

  float saved[8];
  // The rates are process-wide, so they are saved here and put back after the checks.
  std::memcpy(saved, g_fTransforParam, sizeof saved);
  for (int i = 0; i < 8; ++i) g_fTransforParam[i] = 0.5f * static_cast<float>(i + 1);
  info_->boardtype = 7;
  board().clear();
  const int before = flashtest::virtualNow();
  ASSERT_EQ(HID_SetFlashPosRateInfo(dev_.get(), info_.get()), 0);
  EXPECT_GE(flashtest::virtualNow() - before, 500);  // 250 ms after each group
  const auto groups = payloadsOf(51);
  ASSERT_EQ(groups.size(), 2u);
  // Eight rates go out as two groups of four. Byte 0 is the group number and the floats start at
  // byte 1.
  EXPECT_EQ(groups[1][0], 1);
  float f;
  // The last float of group 1 is rate 7, 0.5 * 8 = 4.0. It starts at byte 13, which is not aligned
  // for a float, so it is copied out instead of read through a pointer.
  std::memcpy(&f, groups[1].data() + 1 + 4 * 3, 4);
  EXPECT_FLOAT_EQ(f, 4.0f);
  std::memcpy(g_fTransforParam, saved, sizeof saved);

  // A short name is not read past its end.
  auto name = std::make_unique<char[]>(4);
  // The text and its terminator fill the block exactly. A writer that copied a fixed length would
  // read beyond the allocation.
  std::memcpy(name.get(), "FW1", 4);
  ASSERT_EQ(HID_SetFlashFirmwareNameInfo(dev_.get(), name.get()), 0);
  const Bytes fw = board().flash.package(105);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.data())), "FW1");
  EXPECT_EQ(HID_SetFlashFirmwareNameInfo(dev_.get(), nullptr), -1);
}

// The packages go out in a fixed order, and each kind of failure has its own result code. Whether
// a refused package 32 or 35 ends the sequence depends on the board type.
TEST_F(FlashWritersTest, CommonConfigurationOrderAndResultCodes) {
  std::strcpy(info_->serialnum, "SN1");
  info_->boardtype = 13;
  ASSERT_EQ(HID_SetCommonFlashInfo(dev_.get(), info_.get()), OK_HID_FLASH);
  // The serial number and the private parameters are still empty or zero in parts, but their
  // packages are sent all the same.
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{32, 33, 34, 35, 36, 49}));
  EXPECT_EQ(board().flash.package(32)[5], 'D');

  struct Case {
    int type;
    int refused;
    int result;
    std::vector<int> writes;
  };
  // Where a refusal ends the sequence, the expected list ends with the refused package. It appears
  // once, so a write is not repeated. A refused value of -1 matches no package.
  const Case cases[] = {
      {0, -1, OK_HID_FLASH, {32, 33, 35, 36, 49}},  // type 0: no serial-number package
      {13, 32, ERR_HID_INIT, {32}},
      {12, 32, OK_HID_FLASH, {32, 33, 34, 35, 36, 49}},  // logged, the sequence goes on
      {13, 33, ERR_HID_SUBTYPE, {32, 33}},
      {8, 34, ERR_HID_SN, {32, 33, 34}},
      {13, 35, ERR_HID_DEFAULT, {32, 33, 34, 35}},
      {10, 35, OK_HID_FLASH, {32, 33, 34, 35, 36, 49}},
      {13, 36, ERR_HID_PRIVATE, {32, 33, 34, 35, 36}},
      {13, 49, ERR_HID_DISPLAY, {32, 33, 34, 35, 36, 49}},
  };
  for (const Case& c : cases) {
    // Type and package in one number: 13035 is type 13 with package 35 refused.
    SCOPED_TRACE(c.type * 1000 + c.refused);
    board().clear();
    board().flash.setRefusedPackages({c.refused});
    info_->boardtype = c.type;
    EXPECT_EQ(HID_SetCommonFlashInfo(dev_.get(), info_.get()), c.result);
    EXPECT_EQ(board().flash.writes(), c.writes);
  }
  EXPECT_EQ(HID_SetCommonFlashInfo(dev_.get(), nullptr), ERR_HID_OPEN);
}

// Packages 33, 34, 35 and 49 byte for byte as the package map lays them out,
// from a record whose every field byte differs, so that a field at the wrong
// offset, of the wrong width or cut short shows.
TEST_F(FlashWritersTest, IdentityLayoutAndDisplayPackagesByteForByte) {
  // The three texts start from different characters, so bytes taken from a neighbouring field can
  // be recognised.
  for (std::size_t i = 0; i < sizeof info_->acSubType; ++i) info_->acSubType[i] = static_cast<char>(0x41 + i);
  for (std::size_t i = 0; i < sizeof info_->serialnum; ++i) info_->serialnum[i] = static_cast<char>(0x61 + i % 26);
  for (std::size_t i = 0; i < sizeof info_->bomno; ++i) info_->bomno[i] = static_cast<char>(0x30 + i);
  info_->serialnum[20] = '\0';  // the zero bytes after the text travel too
  // Four different bytes: a reversed or shortened field would show. Package 34 carries all four,
  // package 35 only the lowest, 0x44.
  info_->expresskey = 0x11223344;
  info_->nLeftHotkeyNum = 0x01020305;
  info_->nRightHotkeyNum = 0x0A0B0C0D;
  info_->nBottomHotkeyNum = 0x27;
  info_->hardkeynum = 0x28;
  info_->hotkeywidth = 0x129;   // byte(): the low byte only
  info_->hotkeyheight = 0x2A;
  info_->hotkeyinterval = 0x2B;
  info_->keytype = 0x2C;        // read, never written
  info_->SCRX0 = 0x1234;
  info_->SCRY0 = 0x5678;
  info_->SCRX1 = 0x9ABC;
  info_->SCRY1 = 0x7EF0;

  // Writes four bytes, lowest first, by shifting. The expected bytes thus do not depend on how the
  // machine running the test stores an int.
  auto le32 = [](Bytes& b, std::size_t at, std::int32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k));
  };
  auto le16 = [](Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  // Bytes not filled in below stay 0 and are compared too, so anything extra in a package fails.
  Bytes p33(60, 0), p34(60, 0), p35(60, 0), p49(60, 0);
  for (int i = 0; i < 12; ++i) p33[i] = static_cast<std::uint8_t>(info_->acSubType[i]);
  for (int i = 0; i < 15; ++i) p33[12 + i] = static_cast<std::uint8_t>(info_->bomno[i]);
  for (int i = 0; i < 30; ++i) p34[i] = static_cast<std::uint8_t>(info_->serialnum[i]);
  // Package 34 takes 18 bytes of the BOM number, package 33 only 15. After 30 + 18 = 48 bytes
  // there is room for exactly three four-byte fields, which end at byte 60.
  for (int i = 0; i < 18; ++i) p34[30 + i] = static_cast<std::uint8_t>(info_->bomno[i]);
  le32(p34, 48, info_->expresskey);
  le32(p34, 52, info_->nLeftHotkeyNum);
  le32(p34, 56, info_->nRightHotkeyNum);
  const int layout[8] = {info_->expresskey,   info_->nLeftHotkeyNum, info_->nRightHotkeyNum, info_->nBottomHotkeyNum,
                         info_->hardkeynum,   info_->hotkeywidth,    info_->hotkeyheight,    info_->hotkeyinterval};
  // One byte per field. The hotkey width 0x129 is stored as 0x29. keytype has no place here, so
  // byte 8 is expected to be 0.
  for (int i = 0; i < 8; ++i) p35[i] = static_cast<std::uint8_t>(layout[i] & 0xFF);
  // The screen corners are stored low byte first, unlike the calibration points: 0x1234 becomes 34
  // 12.
  le16(p49, 0, info_->SCRX0);
  le16(p49, 2, info_->SCRY0);
  le16(p49, 4, info_->SCRX1);
  le16(p49, 6, info_->SCRY1);

  // The four writers share one signature, so a single loop can run them through function pointers.
  const struct {
    int package;
    int (*writer)(HIDDevice*, tagBoardInfo*);
    Bytes expected;
  } table[] = {
      {33, HID_SetFlashSubTypeInfo, p33},
      {34, HID_SetFlashSnInfo, p34},
      {35, HID_SetFlashDefaultInfo, p35},
      {49, HID_SetFlashDisplayInfo, p49},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.package);
    // Drops the previous writer's packages, so the count below covers this writer alone.
    board().clear();
    ASSERT_EQ(t.writer(dev_.get(), info_.get()), 0);
    const std::vector<Bytes> written = payloadsOf(t.package);
    // Exactly one write is expected. A second one with the same contents would not show in the
    // stored package.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], t.expected);
  }
}

}  // namespace
