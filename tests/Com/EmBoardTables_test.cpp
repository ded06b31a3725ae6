// The EM board tables: layout codes, hotkey geometry, frequency bands,
// serial texts and the old handshake's model table.

#include "Com/Hid/EmBoardTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Settings/SettingsGlobals.h"

namespace {

// Checks pure table lookups: every test loads an input table, writes the board type, sub type or
// hardware type into one shared connect record, calls the lookup under test and compares the whole
// result with literal values. The fixture zeroes that record before each test, so a test sets just
// the fields its lookup needs. The manufacture number is a process-wide global that the
// layout-code test overwrites, so it is saved before and put back after each test. Output buffers
// are often prefilled with a marker, which tells a written zero from an untouched field.
class EmTables : public ::testing::Test {
 protected:
  void SetUp() override {
    savedManufacture_ = g_nManufacture;
    std::memset(&info_, 0, sizeof info_);
  }
  void TearDown() override { g_nManufacture = savedManufacture_; }
  tagConnectInfo info_;
  int savedManufacture_ = 0;
};

TEST_F(EmTables, LayoutCodeToSubType) {
  struct Case {
    int code, manufacture, boardType, subType;
  };
  // The code alone does not decide the result. Code 0 gives 0x115, 0x323 or 0x13 for manufacture
  // 0, 5 or 10, and code 1 under manufacture 0 gives 0x125 on board type 1 but 0x215 on type 2.
  const Case cases[] = {
      {0, 0, 1, 0x115}, {0, 5, 1, 0x323}, {0, 10, 1, 0x13},  {1, 0, 1, 0x125}, {1, 0, 2, 0x215},
      {1, 5, 2, 0x323}, {2, 5, 1, 0},     {3, 0, 1, 0x312},  {3, 5, 1, 0x323}, {4, 5, 1, 0x315},
      {5, 0, 1, 0x116}, {6, 0, 1, 0x216}, {7, 10, 1, 0x325}, {8, 0, 1, 0},     {-1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " manufacture " << c.manufacture);
    g_nManufacture = c.manufacture;
    info_.boardType = c.boardType;
    // A value no row expects: codes without an entry, such as 8 and -1, must overwrite it with 0
    // and not leave the old sub type standing.
    info_.subType = 0x777;
    EM_SetHotkeySubType(&info_, c.code);
    EXPECT_EQ(info_.subType, c.subType);
  }
  EM_SetHotkeySubType(nullptr, 1);  // no crash
}

TEST_F(EmTables, HotkeyGeometryBySubTypeAndBoardType) {
  struct Case {
    int subType, boardType;
    std::vector<int> v;
  };
  // The fourth number is the sub type's last two hex digits read as decimal, 0x215 giving 15. The
  // leading digit says where that count is repeated: 1 in the fifth number, 2 in the sixth, 3 in
  // both, and none (0x13) in the seventh. 0x312 on board type 2 breaks the pattern with 13, 13,
  // 11. Only 0x312, 0x323 and 0x325 differ between board types 1 and 2.
  const Case cases[] = {
      {0x13, 1, {9, 1, 0, 13, 0, 0, 13, 100, 100, 10}},
      {0x215, 2, {6, 1, 0, 15, 0, 15, 0, 100, 100, 10}},
      {0x312, 1, {2, 1, 0, 12, 12, 12, 0, 100, 120, 10}},
      {0x312, 2, {104, 1, 0, 12, 13, 13, 11, 100, 120, 10}},
      {0x323, 1, {4, 1, 0, 23, 23, 23, 0, 100, 100, 10}},
      {0x323, 2, {4, 1, 0, 23, 23, 23, 0, 160, 180, 35}},
      {0x325, 1, {3, 1, 0, 25, 25, 25, 0, 160, 200, 35}},
      {0x325, 2, {3, 1, 0, 25, 25, 25, 0, 160, 180, 35}},
      {0x212, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x225, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // The rest of the table, each row on both board types.
      {0x13, 2, {9, 1, 0, 13, 0, 0, 13, 100, 100, 10}},
      {0x112, 1, {1, 1, 0, 12, 12, 0, 0, 100, 100, 10}},
      {0x112, 2, {1, 1, 0, 12, 12, 0, 0, 100, 100, 10}},
      {0x115, 1, {6, 1, 0, 15, 15, 0, 0, 100, 100, 10}},
      {0x115, 2, {6, 1, 0, 15, 15, 0, 0, 100, 100, 10}},
      {0x116, 1, {8, 1, 0, 16, 16, 0, 0, 100, 100, 10}},
      {0x116, 2, {8, 1, 0, 16, 16, 0, 0, 100, 100, 10}},
      {0x125, 1, {3, 1, 0, 25, 25, 0, 0, 100, 100, 10}},
      {0x125, 2, {3, 1, 0, 25, 25, 0, 0, 100, 100, 10}},
      {0x215, 1, {6, 1, 0, 15, 0, 15, 0, 100, 100, 10}},
      {0x216, 1, {8, 1, 0, 16, 0, 16, 0, 100, 100, 10}},
      {0x216, 2, {8, 1, 0, 16, 0, 16, 0, 100, 100, 10}},
      {0x315, 1, {6, 1, 0, 15, 15, 15, 0, 100, 100, 10}},
      {0x315, 2, {6, 1, 0, 15, 15, 15, 0, 100, 100, 10}},
      {0x212, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x225, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x312, 7, {2, 1, 0, 12, 12, 12, 0, 100, 120, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.subType << " type " << c.boardType);
    info_.subType = c.subType;
    info_.boardType = c.boardType;
    tagHotKeyInfo keys;
    // The fill makes the zero rows meaningful: an unlisted sub type has to clear the geometry,
    // since skipped words would read 0x5A5A5A5A.
    std::memset(&keys, 0x5A, sizeof keys);
    EXPECT_EQ(EMCOM_SetHotkeyInfo(&info_, &keys), 0);
    // Reads the record as consecutive 32-bit words from its first geometry field, so reordering or
    // inserting fields there shifts every expected row.
    const int32_t* words = &keys.expressKey;
    EXPECT_EQ(std::vector<int>(words, words + 10), c.v);
    for (int i = 10; i < 25; ++i) EXPECT_EQ(words[i], 0) << "word " << i;
    EXPECT_EQ(words[25], 0x5A5A5A5A) << "words past the cleared 15 stay";
  }
  // Without an output record the call still returns 0, so the return value does not tell whether
  // anything was filled.
  EXPECT_EQ(EMCOM_SetHotkeyInfo(&info_, nullptr), 0);
}

// The whole band record of every hardware type, each pair MIN..MAX in the
// record's order: pen up, tip down, side button, reserved, eraser, the brush's
// two coils and lifted brush, then the second pen's four bands.
TEST_F(EmTables, EveryHardwareTypeFillsItsWholeBandRecord) {
  using V = std::vector<int>;
  const V firstOf3x = {7229, 7705, 6404, 7224, 7936, 8547, 8580, 10101, 5500, 6299};
  const V firstOf35 = {23422, 24965, 20749, 23407, 25714, 27692, 27799, 32727, 17820, 20411};
  // Ten words of first-pen bands and these fourteen make the 24 words, or twelve MIN and MAX
  // pairs, of a full record.
  const V none(14, 0);
  const V brushOf37 = {21176, 23225, 11250, 12500, 23376, 24657, 13095, 13533, 11612, 13090, 13636, 14062, 14173, 14634};
  // Six zeros leave the three brush bands empty; the second pen then repeats the first four bands
  // of firstOf35, without its eraser band.
  const V secondOf40 = {0, 0, 0, 0, 0, 0, 23422, 24965, 20749, 23407, 25714, 27692, 27799, 32727};
  auto cat = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    int hw, base;
    V bands;
  };
  const Case cases[] = {
      {3, 1111111, cat(firstOf3x, none)},
      {4, 1111111, cat(firstOf3x, none)},
      {17, 1890000,
       {12296, 13106, 10893, 12288, 13500, 14538, 14594, 17181, 9355, 10716, 11117, 12193, 5906, 6562, 12272, 12945,
        6875, 7105, 6096, 6872, 7159, 7382, 7440, 7682}},
      // Type 33's pen-up and tip-down bounds come swapped from the boards: kept ordered.
      {33, 3600000, cat({21176, 21556, 21569, 25352, 26865, 27272, 28571, 29508, 17820, 20411}, none)},
      {35, 3600000, cat(firstOf35, none)},
      {36, 3600000, cat(firstOf35, none)},
      {37, 3600000, cat(firstOf35, brushOf37)},
      {38, 3600000, cat(firstOf35, none)},
      {39, 3600000, cat(firstOf35, brushOf37)},
      {40, 3600000, cat(firstOf35, secondOf40)},
      {41, 3600000, cat(firstOf35, brushOf37)},
      {0, 0, V(24, 0)},
      {2, 0, V(24, 0)},
      {5, 0, V(24, 0)},
      {18, 0, V(24, 0)},
      {34, 0, V(24, 0)},
      {42, 0, V(24, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hw);
    info_.firmwareType[1] = static_cast<uint8_t>(c.hw);
    // Reset for each row because an unlisted type leaves the frequency alone: the 3600000 of type
    // 41 would otherwise still be there when type 0 expects 0.
    info_.nEMFrequency = 0;
    // Starts zeroed, so the all-zero rows show only that nothing was put in; the next test, with a
    // filled record, shows that nothing is cleared either.
    tagFreqInfo f{};
    EXPECT_EQ(EMCOM_SetFREQInfo(&info_, &f), 1);
    EXPECT_EQ(info_.nEMFrequency, c.base);
    const int32_t* words = &f.nFREQ_PENUP_MIN;
    EXPECT_EQ(V(words, words + 24), c.bands);
    // Every band is a usable (ordered) band.
    for (int i = 0; i < 24; i += 2) EXPECT_LE(words[i], words[i + 1]) << "band " << i / 2;
  }
  EXPECT_EQ(EMCOM_SetFREQInfo(nullptr, nullptr), 0);
}

TEST_F(EmTables, UnlistedHardwareTypeLeavesTheCallersBands) {
  info_.firmwareType[1] = 5;
  // Neither 77 nor the 0x11 fill is a table value, so both surviving proves the lookup wrote
  // nothing, although it still returns 1.
  info_.nEMFrequency = 77;
  tagFreqInfo f;
  std::memset(&f, 0x11, sizeof f);
  EXPECT_EQ(EMCOM_SetFREQInfo(&info_, &f), 1);
  EXPECT_EQ(info_.nEMFrequency, 77);
  EXPECT_EQ(f.nFREQ_PENUP_MIN, 0x11111111);
}

TEST_F(EmTables, SerialText) {
  struct Case {
    int boardType, subType;
    const char* sn;  // nullptr: SN untouched
  };
  // Board type 1 gives the prefix ZDE and type 2 gives ZDP. The letter after 4519 follows the sub
  // type's leading digit: none B, 1 L, 2 R, 3 X. 0x525 has no letter, so that whole middle part
  // drops out.
  const Case cases[] = {
      {1, 0x125, "ZDE-4519L-V125"}, {2, 0x323, "ZDP-4519X-V323"}, {2, 0x215, "ZDP-4519R-V215"},
      {1, 0x13, "ZDE-4519B-V13"},   {1, 0x525, "ZDE-V525"},       {7, 0x125, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subType);
    // Filling the array to its last byte leaves no terminator, so the string comparison also
    // proves that the call writes one.
    std::memset(info_.SN, 'q', sizeof info_.SN);
    info_.boardType = c.boardType;
    info_.subType = c.subType;
    EMCOM_SetSnInfo(&info_);
    if (c.sn == nullptr) {
      EXPECT_EQ(info_.SN[0], 'q');
    } else {
      EXPECT_STREQ(info_.SN, c.sn);
    }
  }
  // A code too long for the text stays inside the 30 bytes, terminated.
  info_.boardType = 1;
  info_.subType = -1;
  EMCOM_SetSnInfo(&info_);
  // The last row left the array full of q, so a length below its size can only come from a
  // terminator written by this call.
  EXPECT_LT(strnlen(info_.SN, sizeof info_.SN), sizeof info_.SN);
}

TEST_F(EmTables, ModelNameTable) {
  // These are indexes into kEmModelNames, so the rows depend on the order of that array.
  enum { A, B, C, D, E, F, G, H };
  struct Case {
    int model, dual, manufacture, subType;
  };
  // A known name is not enough: D yields 0x225 with dual 2 and manufacture 7, 0x13 with dual 0 and
  // manufacture 10, 0x115 with both 0, and 0 with dual 0 and manufacture 2.
  const Case cases[] = {
      {A, 1, 0, 0x112}, {B, 1, 5, 0x212}, {C, 1, 0, 0},     {C, 2, 3, 0x125}, {D, 2, 7, 0x225},
      {A, 2, 4, 0x116}, {B, 2, 9, 0x216}, {A, 2, 2, 0},     {E, 0, 5, 0x323}, {G, 3, 5, 0x323},
      {A, 0, 5, 0},     {D, 0, 10, 0x13}, {G, 0, 10, 0x13}, {D, 0, 2, 0},     {D, 0, 0, 0x115},
      {F, 0, 0, 0x125}, {C, 0, 0, 0},     {E, 0, 0, 0x312}, {G, 0, 0, 0x315}, {H, 0, 1, 0x325},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " dual " << c.dual << " m " << c.manufacture);
    EXPECT_EQ(EM_SubTypeFromModelName(kEmModelNames[c.model], c.dual, c.manufacture), c.subType);
  }
  // Only the first five characters count.
  std::string longer = std::string(kEmModelNames[H]) + "-rev2";
  EXPECT_EQ(EM_SubTypeFromModelName(longer.c_str(), 0, 0), 0x325);
  EXPECT_EQ(EM_SubTypeFromModelName("XXXXX", 0, 0), 0);
  EXPECT_EQ(EM_SubTypeFromModelName(nullptr, 0, 0), 0);
}

}  // namespace
