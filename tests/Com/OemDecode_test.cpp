// The OEM frame's report decoder through a recording sink: touch records by
// state, the id and record-position rules, the result codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Base/BoardTraits.h"
#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemFamily.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Points are kept in the order the decoder emits them, which is the order the expected lists are
// compared in. A pen tray call fails the test without stopping it.
struct Recording : DecodeSink {
  std::vector<DecodedPoint> points;
  void point(const DecodedPoint& p) override { points.push_back(p); }
  void penTray(int, int, int) override { ADD_FAILURE() << "no pen tray on this board"; }
};

// The slot is the record's place in the report, 0 to 9, and is kept apart from the id written into
// it, so a case can make the two disagree.
struct Record {
  int slot;
  std::uint8_t state, id;
  int x, y;
};

// A touch report whose unused records carry id FFh.
Bytes touchReport(const std::vector<Record>& records) {
  Bytes r(64, 0);
  r[0] = 0x01;
  // Record i has its id at byte 2 + 6 * i, so the last one is at byte 56. Left at zero, an unused
  // record would carry the valid id 0.
  for (int i = 0; i < 10; ++i) r[static_cast<std::size_t>(2 + 6 * i)] = 0xFF;
  for (const Record& c : records) {
    // Records start after the report's first byte and take six bytes each: slot 3 begins at byte
    // 19.
    std::uint8_t* p = &r[static_cast<std::size_t>(1 + 6 * c.slot)];
    p[0] = c.state;
    p[1] = c.id;
    // Coordinates go low byte first: 1000 (03E8h) is stored as E8h, 03h.
    p[2] = static_cast<std::uint8_t>(c.x & 0xFF);
    p[3] = static_cast<std::uint8_t>(c.x >> 8);
    p[4] = static_cast<std::uint8_t>(c.y & 0xFF);
    p[5] = static_cast<std::uint8_t>(c.y >> 8);
  }
  return r;
}

// The pen number expected is the record's id plus one.
struct Expected {
  int penID, penType, x, y;
};

struct DecodeCase {
  const char* name;
  std::vector<Record> records;
  int result;
  std::vector<Expected> points;
};

TEST(OemDecode, TouchReportsByTable) {
  // The result is 3 only in the rows where contacts are released and none touches. In the position
  // row, slot 3 with id 1 is dropped, while slot 2 with id 1 is still accepted.
  const DecodeCase cases[] = {
      {"one touching contact", {{0, 0x07, 0, 1000, 2000}}, 1, {{1, PEN_CONTACT, 1000, 2000}}},
      {"two released, none touching", {{0, 0x04, 0, 10, 20}, {1, 0x04, 1, 30, 40}}, 3,
       {{1, PEN_UP, 10, 20}, {2, PEN_UP, 30, 40}}},
      {"one touching, one released: balance 0", {{0, 0x07, 0, 1, 2}, {1, 0x04, 1, 3, 4}}, 1,
       {{1, PEN_CONTACT, 1, 2}, {2, PEN_UP, 3, 4}}},
      {"one released alone", {{0, 0x04, 4, 0xFFFF, 0}}, 3, {{5, PEN_UP, 0xFFFF, 0}}},
      {"id 9 is pen 10; id 10 is skipped", {{0, 0x07, 9, 5, 6}, {1, 0x07, 10, 7, 8}}, 1, {{10, PEN_CONTACT, 5, 6}}},
      {"a record more than one past its id is skipped", {{3, 0x07, 1, 5, 6}, {2, 0x07, 1, 7, 8}}, 1,
       {{2, PEN_CONTACT, 7, 8}}},
      {"other states are skipped", {{0, 0x05, 0, 5, 6}, {1, 0x00, 1, 7, 8}}, 1, {}},
      {"no contact at all", {}, 1, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recording sink;
    const Bytes r = touchReport(c.records);
    EXPECT_EQ(OEMIRM_Decode(601, r.data(), static_cast<int>(r.size()), sink), c.result);
    // A wrong count ends the test here, before the loop below could index past the recorded
    // points.
    ASSERT_EQ(sink.points.size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      const DecodedPoint& p = sink.points[i];
      EXPECT_EQ(p.comNo, 601);
      EXPECT_EQ(p.penID, c.points[i].penID);
      EXPECT_EQ(p.penType, c.points[i].penType);
      EXPECT_EQ(p.x, c.points[i].x);
      EXPECT_EQ(p.y, c.points[i].y);
      // The OR is zero only when all four are zero.
      EXPECT_EQ(p.parm1 | p.parm2 | p.parm3 | p.parm4, 0);
    }
  }
}

TEST(OemDecode, OtherReportsAndRefusals) {
  struct Case {
    const char* name;
    Bytes report;
    int comNo;
    int len;
    int result;
  };
  // A touch report needs 61 bytes, one plus ten records of six, so a length of 60 is just too
  // short.
  const Case cases[] = {
      {"heartbeat", {0xFE, 0xA5}, 601, 64, 10},
      {"another FE report", {0xFE, 0xA7}, 601, 64, 0},
      {"a work-mode answer", {0xFE, 0xA3, 0x01}, 601, 64, 0},
      {"unknown first byte", {0x02, 0x03}, 601, 64, -1},
      {"negative port number", {0xFE, 0xA5}, -1, 64, -1},
      {"a touch report too short for its records", {0x01, 0x07, 0x00}, 601, 60, -1},
      {"an FE report of one byte", {0xFE}, 601, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes r = c.report;
    // The buffer is 64 bytes whatever length is passed, so the short rows test the length argument
    // alone.
    r.resize(64, 0);
    Recording sink;
    EXPECT_EQ(OEMIRM_Decode(c.comNo, r.data(), c.len, sink), c.result);
    EXPECT_TRUE(sink.points.empty());
  }
  Recording sink;
  EXPECT_EQ(OEMIRM_Decode(601, nullptr, 64, sink), -1);
  EXPECT_EQ(OEMIRM_TouchProc(601, nullptr), -1);
}

// The family's descriptor hands its decoder out unchanged.
TEST(OemDecode, TheFamilyDecoderIsThePureDecoder) {
  Recording sink;
  // Id 2 must come out as pen 3, and port 605 must reach the point unchanged.
  const Bytes r = touchReport({{0, 0x07, 2, 300, 400}});
  EXPECT_EQ(g_OemHidFamily.decoder(605, r.data(), 64, sink), 1);
  ASSERT_EQ(sink.points.size(), 1u);
  EXPECT_EQ(sink.points[0].penID, 3);
  EXPECT_EQ(sink.points[0].comNo, 605);
}

}  // namespace
