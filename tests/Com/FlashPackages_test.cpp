// The flash package exchanges against the simulated firmware: write and its
// acknowledgement, read and its answer, the flash-state test and the
// transaction markers, with 32- and 64-byte reports.

#include "Com/Hid/FlashPackages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "FlashTestSupport.h"

namespace {

using flashtest::Bytes;
using flashtest::FlashRig;
using tessaly::sim::SimulatedFlash;

// Gives n consecutive values from `from`, wrapping past 255. With counting(60, 1) byte i holds i +
// 1, so a byte that lands at the wrong place shows up as a wrong value.
Bytes counting(int n, int from) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

// The rig is used unchanged. Each test gets a fresh calibrated board of type 13 and a clock that
// moves only when the code under test sleeps, so elapsed times can be compared exactly.
class FlashPackagesTest : public FlashRig {};

// A 64-byte report has four header bytes and room for 60 more, so the payload fits to its last
// byte.
TEST_F(FlashPackagesTest, AcknowledgedWriteStoresTheWholePayloadWith64ByteReports) {
  const Bytes payload = counting(60, 1);
  const int before = flashtest::virtualNow();
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 40, payload.data(), 64), 0);
  EXPECT_EQ(board().flash.package(40), payload);
  // The first poll, 60 ms after the write, finds the acknowledgement.
  EXPECT_EQ(flashtest::virtualNow() - before, 60);
  // outputs() returns a copy, so the report is kept in a variable. Iterators taken from two
  // separate calls would belong to two different vectors.
  const Bytes sent = board().outputs().back();
  ASSERT_EQ(sent.size(), 64u);
  // Header of a write: 02, F0, the package number and a zero. The payload follows from byte 4.
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0x02, 0xF0, 40, 0x00}));
}

// A 32-byte report leaves 32 - 4 = 28 bytes for the payload. An answer has five bytes ahead of the
// package data, so a read of the same length brings back only 27.
TEST_F(FlashPackagesTest, ShortReportsCarryOnlyTheFirst28PayloadBytes) {
  const Bytes payload = counting(60, 1);
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 40, payload.data(), 32), 0);
  EXPECT_EQ(board().outputs().back().size(), 32u);
  Bytes expected = payload;
  // The stored package is replaced as a whole. Bytes 28 to 59 become zero instead of keeping what
  // was there before.
  std::fill(expected.begin() + 28, expected.end(), 0);
  EXPECT_EQ(board().flash.package(40), expected);

  // Left uninitialised on purpose: the zeros expected at 27 to 58 must then be put there by the
  // read itself. Byte 59 is not checked.
  std::uint8_t out[60];
  ASSERT_EQ(HID_FlashRead(dev_.get(), 40, out, 32), 0);
  // A read delivers package bytes 0..58; from 27 on they did not travel.
  for (int i = 0; i < 59; ++i) {
    // Byte 27 was written with the value 28 but is expected as 0, because the short answer ends
    // one byte earlier than the short write.
    EXPECT_EQ(out[i], i < 27 ? payload[i] : 0) << "byte " << i;
  }
}

TEST_F(FlashPackagesTest, RefusedAcknowledgementTimesOutAfterTenSeconds) {
  board().flash.setRefuseWrites(true);
  const Bytes payload(60, 0x5A);
  const int before = flashtest::virtualNow();
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 40, payload.data(), 64), 1);
  const int waited = flashtest::virtualNow() - before;
  // The limit is tested only after a sleep, so the wait may overshoot by one poll. With steps of
  // 60 ms the first total above 10000 is 167 * 60 = 10020.
  EXPECT_GT(waited, 10000);
  EXPECT_LE(waited, 10000 + 60);
  // A refused write must leave the package in its erased state, all FF.
  EXPECT_EQ(board().flash.package(40), Bytes(60, 0xFF));
}

// The stale acknowledgement names package 41 and is in the ring before the write begins, so the
// first poll at 60 ms takes it. The acknowledgement for package 40 is found by the second poll,
// hence 120 ms.
TEST_F(FlashPackagesTest, AcknowledgementOfAnotherPackageIsDroppedAndPollingGoesOn) {
  Bytes stale(64, 0);
  stale[0] = 0x02;
  stale[1] = 0xF1;
  stale[2] = 41;
  inject(stale);
  const Bytes payload(60, 7);
  const int before = flashtest::virtualNow();
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 40, payload.data(), 64), 0);
  EXPECT_EQ(flashtest::virtualNow() - before, 120);
}

// The result tells the failures apart: 2 for an old-protocol answer, 1 for a wrong report or none.
// In each of these cases the caller's buffer keeps its bytes.
TEST_F(FlashPackagesTest, ReadCopiesPackageBytesAndWritesOutOnlyOnSuccess) {
  const Bytes stored = counting(60, 100);
  board().flash.setPackage(70, stored);
  std::uint8_t out[60] = {0};
  ASSERT_EQ(HID_FlashRead(dev_.get(), 70, out, 64), 0);
  EXPECT_EQ(Bytes(out, out + 59), Bytes(stored.begin(), stored.begin() + 59));

  struct Case {
    const char* name;
    Bytes answer;  // put in the ring instead of the board's answer
    int result;
    const char* log;
  };
  Bytes old(64, 0);
  old[0] = 0x02;
  old[1] = 0xFF;
  Bytes touch(64, 0);
  touch[0] = 0x01;
  touch[1] = 0x07;
  const Case cases[] = {
      {"old protocol", old, 2, "get hid old protocol"},
      {"touch report", touch, 1, "get data error"},
      {"nothing", Bytes{}, 1, "read failed."},
  };
  // The board has to stay silent here. Otherwise its genuine answer would follow the injected
  // touch report and the read would succeed.
  board().flash.setSilentPackages({70});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.answer.empty()) inject(c.answer);
    std::uint8_t untouched[60];
    // A fill pattern that no injected report contains, so even a partial copy into the buffer
    // would be noticed.
    std::memset(untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(HID_FlashRead(dev_.get(), 70, untouched, 64), c.result);
    EXPECT_EQ(Bytes(untouched, untouched + 60), Bytes(60, 0xAB));
    // The log grows over the whole loop. Each case looks for its own text, so an earlier case
    // cannot satisfy a later one.
    EXPECT_NE(comLog().find(c.log), std::string::npos);
  }
}

// A board touched while it is being connected: touch reports, heartbeats and
// a stale answer for another package sit in the ring ahead of the answer.
// They are passed over and the answer that echoes the request is taken, for
// both report lengths.
TEST_F(FlashPackagesTest, ReportsArrivingBeforeTheAnswerArePassedOver) {
  const Bytes stored = counting(60, 40);
  board().flash.setPackage(70, stored);
  for (int len : {64, 32}) {
    SCOPED_TRACE(len);
    // Pads the given head with zeros to the report length under test, so injected reports are as
    // long as the real answer.
    auto report = [len](std::initializer_list<std::uint8_t> head) {
      Bytes r(head);
      r.resize(static_cast<size_t>(len), 0);
      return r;
    };
    // The last two differ from the wanted answer only in byte 2 or byte 3, so both have to be
    // compared. Their 0x99 sits where the first package byte travels. If one were accepted, out[0]
    // would be 153 and not 40.
    const std::vector<Bytes> meanwhile = {
        report({0x01, 0x07, 0x00, 0x20, 0x4E, 0x30, 0x75}),  // a multi-touch contact
        report({0x02, 0x06, 0x00}),                          // a heartbeat
        report({0x02, 0xF3, 71, 0x00, 0x00, 0x99}),          // the answer for another package
        report({0x02, 0xF3, 70, 0x01, 0x00, 0x99}),          // not the request's header
    };
    for (const Bytes& r : meanwhile) inject(r);
    std::uint8_t out[60] = {0};
    ASSERT_EQ(HID_FlashRead(dev_.get(), 70, out, len), 0);
    // Five bytes precede the package data in an answer: 64 - 5 = 59 and 32 - 5 = 27.
    const int delivered = len == 64 ? 59 : 27;
    EXPECT_EQ(Bytes(out, out + delivered), Bytes(stored.begin(), stored.begin() + delivered));

    // Each exchange gets its own set of foreign reports, so the raw read and the state test face
    // the same traffic as the plain read.
    for (const Bytes& r : meanwhile) inject(r);
    std::uint8_t raw[60] = {0};
    ASSERT_EQ(HID_FlashReadRaw(dev_.get(), 70, raw, len), 0);
    // The raw result starts at report byte 4, one byte ahead of the package data, so package byte
    // 0 appears at index 1.
    EXPECT_EQ(raw[1], stored[0]);  // payload byte j travels at report byte 4 + j

    for (const Bytes& r : meanwhile) inject(r);
    // The state test picks the report length from the board type: 64 bytes for type 13 and 32 for
    // type 0.
    EXPECT_EQ(HID_GetFlashState(dev_.get(), len == 64 ? 13 : 0, 0), 5);
  }
  EXPECT_NE(comLog().find("passed over"), std::string::npos);
  // Only reports that arrived: an answer that never comes still fails.
  board().flash.setSilentPackages({70});
  inject(Bytes(64, 0x01));
  std::uint8_t untouched[60];
  std::memset(untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(HID_FlashRead(dev_.get(), 70, untouched, 64), 1);
  EXPECT_EQ(Bytes(untouched, untouched + 60), Bytes(60, 0xAB));
}

// The caller's arrays hold 60 bytes. A length of 4096 used as given would run far past them, so it
// is cut to 64 before anything is sent or copied.
TEST_F(FlashPackagesTest, ReportLengthsBeyondTheBuffersAreClamped) {
  board().flash.setPackage(70, counting(60, 3));
  std::uint8_t out[60];
  EXPECT_EQ(HID_FlashRead(dev_.get(), 70, out, 4096), 0);
  EXPECT_EQ(board().outputs().back().size(), 64u);
  const Bytes payload(60, 9);
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 71, payload.data(), 4096), 0);
  EXPECT_EQ(board().outputs().back().size(), 64u);
}

TEST_F(FlashPackagesTest, FlashStateTellsInitialisedEmptyAndOldFlash) {
  EXPECT_EQ(HID_GetFlashState(dev_.get(), 13, 0), 5);
  EXPECT_EQ(board().outputs().back().size(), 64u);
  EXPECT_EQ(HID_GetFlashState(dev_.get(), 0, 0), 5);
  EXPECT_EQ(board().outputs().back().size(), 32u);

  board().flash.reset(SimulatedFlash::Contents::Erased, 13);
  EXPECT_EQ(HID_GetFlashState(dev_.get(), 13, 0), 4);
  EXPECT_NE(comLog().find("can't find (TSLHID) flag."), std::string::npos);

  // The flash is still erased at this point, yet the result is 2 and not 4: the old-protocol
  // answer decides before the contents do.
  board().flash.setOldProtocol(true);
  EXPECT_EQ(HID_GetFlashState(dev_.get(), 13, 0), 2);
  EXPECT_EQ(HID_GetFlashState(nullptr, 13, 0), 1);
}

TEST_F(FlashPackagesTest, MarkersAreZeroPackagesQAndPAndNothingElseIsSent) {
  EXPECT_EQ(HID_SetFlashInfoState(dev_.get(), 'Q', 64), 0);
  EXPECT_EQ(HID_SetFlashInfoState(dev_.get(), 'P', 64), 0);
  // The marker's character code is the package number: 'Q' is 0x51 and 'P' is 0x50.
  EXPECT_EQ(board().flash.writes(), (std::vector<int>{0x51, 0x50}));
  for (const auto& w : board().flash.acceptedWrites()) EXPECT_EQ(w.second, Bytes(60, 0));

  // Empties the record of sent reports, so the final check covers exactly the rejected calls
  // below. Bad arguments must be refused before any report goes out.
  board().clear();
  EXPECT_EQ(HID_SetFlashInfoState(dev_.get(), 'R', 64), 1);
  EXPECT_EQ(HID_SetFlashInfoState(dev_.get(), 'Q', 0), 1);
  EXPECT_EQ(HID_SetFlashInfoState(nullptr, 'Q', 64), 1);
  const Bytes payload(60, 1);
  EXPECT_EQ(HID_FlashWrite(nullptr, 40, payload.data(), 64), 1);
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 40, nullptr, 64), 1);
  EXPECT_EQ(HID_FlashWrite(dev_.get(), 40, payload.data(), 0), 1);
  std::uint8_t out[60];
  EXPECT_EQ(HID_FlashRead(nullptr, 40, out, 64), 1);
  EXPECT_EQ(HID_FlashRead(dev_.get(), 40, nullptr, 64), 1);
  EXPECT_TRUE(board().outputs().empty());
}

// Low byte first: 300 = 1 * 256 + 44, which gives 2C 01.
TEST_F(FlashPackagesTest, LE16MatchesThePackageLayouts) {
  std::uint8_t b[2];
  FlashPutLE16(b, 300);
  EXPECT_EQ(b[0], 0x2C);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(FlashGetLE16(b), 300);
}

}  // namespace
