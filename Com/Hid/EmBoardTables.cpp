/*
 * Turns the codes an EM pen board reports into fields of the connection, hotkey and frequency
 * records. A subType comes either from a layout code, through EM_SetHotkeySubType, or from a model
 * name, through EM_SubTypeFromModelName. EMCOM_SetHotkeyInfo and EMCOM_SetSnInfo both read
 * info->subType, so it must be set before they run. EMCOM_SetFREQInfo does not depend on it and
 * goes by firmwareType[1] alone.
 */
#include "Com/Hid/EmBoardTables.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"

// The order is tied to the enum A to H in EM_SubTypeFromModelName, which indexes this array;
// moving a name would give it another model's subTypes.
const char* const kEmModelNames[8] = {"EMB12", "EMB16", "EMB25", "EMP23", "EMP15", "EMB32", "EMD13", "EMX25"};

// Manufacture 5 gets 0x323 for codes 0, 1 and 3, whatever the board type. Otherwise code 1, for
// example, gives 0x215 on BOARD_PS and 0x125 elsewhere. An unlisted code stores 0 over any earlier
// subType.
void EM_SetHotkeySubType(tagConnectInfo* info, int code) {
  if (info == nullptr) return;
  int sub = 0;
  switch (code) {
    case 0: sub = g_nManufacture == 5 ? 0x323 : g_nManufacture == 10 ? 0x13 : 0x115; break;
    case 1: sub = g_nManufacture == 5 ? 0x323 : info->boardType == BOARD_PS ? 0x215 : 0x125; break;
    case 2: sub = 0; break;
    case 3: sub = g_nManufacture == 5 ? 0x323 : 0x312; break;
    case 4: sub = 0x315; break;
    case 5: sub = 0x116; break;
    case 6: sub = 0x216; break;
    case 7: sub = 0x325; break;
    default: sub = 0; break;
  }
  info->subType = sub;
}

namespace {

constexpr int kAnyBoardType = -1;

struct HotkeyRow {
  int subType;
  int boardType;  // kAnyBoardType: any board type
  int v[10];      // expressKey .. nInterval
};

// More specific rows (a board type given) come first.
const HotkeyRow kHotkeyRows[] = {
    {0x13, -1, {9, 1, 0, 13, 0, 0, 13, 100, 100, 10}},
    {0x112, -1, {1, 1, 0, 12, 12, 0, 0, 100, 100, 10}},
    {0x115, -1, {6, 1, 0, 15, 15, 0, 0, 100, 100, 10}},
    {0x116, -1, {8, 1, 0, 16, 16, 0, 0, 100, 100, 10}},
    {0x125, -1, {3, 1, 0, 25, 25, 0, 0, 100, 100, 10}},
    {0x215, -1, {6, 1, 0, 15, 0, 15, 0, 100, 100, 10}},
    {0x216, -1, {8, 1, 0, 16, 0, 16, 0, 100, 100, 10}},
    {0x312, 2, {104, 1, 0, 12, 13, 13, 11, 100, 120, 10}},
    {0x312, -1, {2, 1, 0, 12, 12, 12, 0, 100, 120, 10}},
    {0x315, -1, {6, 1, 0, 15, 15, 15, 0, 100, 100, 10}},
    {0x323, 2, {4, 1, 0, 23, 23, 23, 0, 160, 180, 35}},
    {0x323, -1, {4, 1, 0, 23, 23, 23, 0, 100, 100, 10}},
    {0x325, 2, {3, 1, 0, 25, 25, 25, 0, 160, 180, 35}},
    {0x325, -1, {3, 1, 0, 25, 25, 25, 0, 160, 200, 35}},
};

}  // namespace

// The first fitting row wins. With subType 0x312, board type 2 stops at its own row and gets
// expressKey 104 and nHasLevelKey 11; other types pass on to the general row and get 2 and 0.
int EMCOM_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* keys) {
  if (info == nullptr || keys == nullptr) return 0;
  // The 15 words after the ten layout words are cleared; the rest stays.
  std::memset(&keys->nLeftL, 0, 15 * sizeof(int32_t));
  // Stays zero when no row fits, so an unknown subType clears the ten layout words instead of
  // keeping an earlier board's geometry.
  int v[10] = {0};
  for (const HotkeyRow& row : kHotkeyRows) {
    if (row.subType != info->subType) continue;
    if (row.boardType != kAnyBoardType && row.boardType != info->boardType) continue;
    std::memcpy(v, row.v, sizeof v);
    break;
  }
  keys->expressKey = v[0];
  keys->CheckKey = v[1];
  keys->nKeyType = v[2];
  keys->nKeyNum = v[3];
  keys->nHasLeftKey = v[4];
  keys->nHasRightKey = v[5];
  keys->nHasLevelKey = v[6];
  keys->nHeight = v[7];
  keys->nWidth = v[8];
  keys->nInterval = v[9];
  return 0;
}

namespace {

// Band bounds in the record's order, each band MIN then MAX: the first pen's
// pen up, tip down, side button, reserved and eraser (bands 0..4), the
// brush's two coils and lifted brush (5..7), the second pen's four (8..11).
constexpr int kBrushBands = 5, kSecondPenBands = 8;
const int32_t kFirstOf3x[] = {7229, 7705, 6404, 7224, 7936, 8547, 8580, 10101, 5500, 6299};
const int32_t kAllOf17[] = {12296, 13106, 10893, 12288, 13500, 14538, 14594, 17181, 9355, 10716, 11117, 12193,
                            5906,  6562,  12272, 12945, 6875,  7105,  6096,  6872,  7159, 7382,  7440,  7682};
// The bounds as the boards deliver them are swapped (lowest above highest),
// which would make both bands unmatchable; ordered here.
const int32_t kFirstOf33[] = {21176, 21556, 21569, 25352, 26865, 27272, 28571, 29508, 17820, 20411};
const int32_t kFirstOf35[] = {23422, 24965, 20749, 23407, 25714, 27692, 27799, 32727, 17820, 20411};
const int32_t kBrushOf37[] = {21176, 23225, 11250, 12500, 23376, 24657, 13095,
                              13533, 11612, 13090, 13636, 14062, 14173, 14634};

// count bounds from band `band` on; the bands not given keep the caller's values.
void putBands(tagFreqInfo* f, int band, const int32_t* bounds, std::size_t count) {
  // Treats the record as a flat run of int32_t, so tagFreqInfo must begin with the twelve bands in
  // this order, without gaps. Band 5 starts at byte 2 * 5 * 4 = 40. Nothing is checked here: 2 *
  // band + count must not exceed 24.
  std::memcpy(reinterpret_cast<char*>(f) + 2 * band * sizeof(int32_t), bounds, count * sizeof(int32_t));
}

}  // namespace

// An unlisted hardware type leaves nEMFrequency alone as well and still returns 1, so the result
// says only that neither argument was null.
int EMCOM_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* f) {
  if (info == nullptr || f == nullptr) return 0;
  const int hw = info->firmwareType[1];
  if (hw == 3 || hw == 4) {
    info->nEMFrequency = 1111111;
    putBands(f, 0, kFirstOf3x, std::size(kFirstOf3x));
  } else if (hw == 17) {
    info->nEMFrequency = 1890000;
    putBands(f, 0, kAllOf17, std::size(kAllOf17));
  } else if (hw == 33) {
    info->nEMFrequency = 3600000;
    putBands(f, 0, kFirstOf33, std::size(kFirstOf33));
  } else if (hw >= 35 && hw <= 41) {
    info->nEMFrequency = 3600000;
    putBands(f, 0, kFirstOf35, std::size(kFirstOf35));
    if (hw == 37 || hw == 39 || hw == 41)
      putBands(f, kBrushBands, kBrushOf37, std::size(kBrushOf37));
    else if (hw == 40)
      putBands(f, kSecondPenBands, kFirstOf35, 8);  // the first pen's first four bands again
  }
  return 1;
}

void EMCOM_SetSnInfo(tagConnectInfo* info) {
  if (info == nullptr) return;
  if (info->boardType != BOARD_EM && info->boardType != BOARD_PS) return;
  char sn[30] = {0};
  const char* place = "";
  // Bits 8 to 11 of subType choose the middle part. For 0x13 they are 0, so a BOARD_PS board gets
  // ZDP-4519B-V13; values 4 to 15 add no middle part.
  switch ((info->subType >> 8) & 0x0F) {
    case 1: place = "4519L-"; break;
    case 2: place = "4519R-"; break;
    case 0: place = "4519B-"; break;
    case 3: place = "4519X-"; break;
    default: break;
  }
  std::snprintf(sn, sizeof sn, "%s%sV%x", info->boardType == BOARD_EM ? "ZDE-" : "ZDP-", place,
                static_cast<unsigned>(info->subType));
  // The zeros behind the text also clear the rest of a longer earlier serial. The SN field must
  // not be larger than sn, since its full size is read from there.
  std::memcpy(info->SN, sn, sizeof info->SN);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set sn[%s]", sn);
}

int EM_SubTypeFromModelName(const char* modelName, int dualMode, int manufacture) {
  if (modelName == nullptr) return 0;
  struct Row {
    int model;  // 0..7 = models A..H
    int subType;
  };
  auto lookup = [&](std::initializer_list<Row> rows) {
    for (const Row& r : rows) {
      if (std::strncmp(modelName, kEmModelNames[r.model], 5) == 0) return r.subType;
    }
    return 0;
  };
  enum { A, B, C, D, E, F, G, H };
  // The dual mode is tested before the manufacture, so one name can give several codes: EMB12 is
  // 0x112 here, 0x116 in mode 2 for manufacture 1, and 0 in mode 2 for manufacture 3.
  if (dualMode == 1) return lookup({{A, 0x112}, {B, 0x212}});
  if (dualMode == 2) {
    if (manufacture == 3 || manufacture == 7) return lookup({{C, 0x125}, {D, 0x225}});
    if (manufacture == 1 || manufacture == 4 || manufacture == 6 || manufacture == 8 || manufacture == 9) {
      return lookup({{A, 0x116}, {B, 0x216}});
    }
    return 0;
  }
  if (manufacture == 5) return lookup({{E, 0x323}, {D, 0x323}, {F, 0x323}, {G, 0x323}});
  if (manufacture == 10) return lookup({{D, 0x13}, {G, 0x13}});
  if (manufacture == 2) return 0;
  return lookup({{D, 0x115}, {F, 0x125}, {C, 0}, {E, 0x312}, {G, 0x315}, {A, 0x116}, {B, 0x216}, {H, 0x325}});
}
