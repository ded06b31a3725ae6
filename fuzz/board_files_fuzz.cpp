// Fuzz bytes as the board files of the configuration folder that the GUI
// layer reads: about.dat (the about text kept from the last run, one
// serialised string), boardinfo.dat (the factory's board entries, routed into
// the family tables by board type) and keyboard.dat (the hotkey table).
//
// Checks: the about text is no longer than the file can hold; every board
// entry lands in the table of its own type, no table holds more entries than
// were read, the texts of every record stay terminated within their fields,
// an entry's extra parameters stay within their room; a text value is cut to
// its buffer; the key counters of a hotkey row add up, and every key counted
// has a sequence number among them.
//
// Input: byte 0 picks the file (0 about.dat, 1 boardinfo.dat, 2 keyboard.dat);
// boardinfo.dat: byte 1 the number of groups read (1..4); keyboard.dat: byte 1
// the row's group (1..50, and one beyond), bytes 2..9 the keys read (0..149,
// and a few beyond); the rest is the file.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "Base/BoardTraits.h"
#include "Base/DeviceRecords.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/AboutFile.h"
#include "Gui/Factory/BoardInfoFiles.h"
#include "fuzz/FuzzFiles.h"

namespace {

constexpr int kMaxGroups = 4;
// Entries looked at per table: more than the groups read.
constexpr int kEntriesSeen = kMaxGroups + 1;

bool terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

void checkTexts(const tagBoardInfo& r) {
  if (!terminated(r.acSubType, sizeof r.acSubType) || !terminated(r.serialnum, sizeof r.serialnum) ||
      !terminated(r.bomno, sizeof r.bomno))
    __builtin_trap();
}

struct Table {
  tagBoardInfo* entries;
  int* count;
  std::initializer_list<int> types;
};

void aboutFile(const std::uint8_t* data, std::size_t size) {
  fuzzfiles::write(std::string(g_szConfigPath) + "/about.dat", data, size);
  const QString text = GetAboutData();
  // Two bytes a character after the four of the length.
  if (text.size() > 0 && static_cast<std::size_t>(text.size()) > (size - 4) / 2) __builtin_trap();
  if (AboutDatToLog() != 1) __builtin_trap();
}

void boardInfo(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::string path = std::string(g_szConfigPath) + "/boardinfo.dat";
  fuzzfiles::write(path, data + 1, size - 1);
  const Table tables[] = {
      {g_stIRBoardInfo, &g_nCurIrNum, {BOARD_IR}},
      {g_stEMBoardInfo, &g_nCurEmNum, {BOARD_EM, BOARD_EM2}},
      {g_stARBoardInfo, &g_nCurArNum, {BOARD_PS}},
      {g_stOTBoardInfo, &g_nCurOtNum, {BOARD_CCD}},
      {g_stEIBoardInfo, &g_nCurEiNum, {BOARD_EMIR}},
      {g_stMIRBoardInfo, &g_nCurMiNum, {BOARD_IR_MULTI, BOARD_IR_MULTI_BEYOND}},
      {g_stEINewBoardInfo, &g_nCurEiNewNum, {BOARD_NEW_EMIR}},
      {g_stNewMIRBoardInfo, &g_nCurNewMiNum, {BOARD_IR_MULTI2}},
      {g_stCapBoardInfo, &g_nCurCapNum, {BOARD_CAP}},
  };
  for (const Table& t : tables) {
    *t.count = 0;
    std::memset(t.entries, 0, sizeof(tagBoardInfo) * kEntriesSeen);
  }
  g_nNum = 1 + data[0] % kMaxGroups;
  // The batch readers take the file from one reading of their own.
  const int rc = GetConfigBoardInfo();
  if (rc < -3 || rc > 0) __builtin_trap();
  int total = 0;
  for (const Table& t : tables) {
    const int count = *t.count;
    if (count < 0 || count > g_nNum) __builtin_trap();
    total += count;
    for (int i = 0; i < kEntriesSeen; ++i) checkTexts(t.entries[i]);
    for (int i = 0; i < count; ++i) {
      bool own = false;
      for (int type : t.types) own = own || t.entries[i].boardtype == type;
      if (!own) __builtin_trap();
    }
  }
  if (total > g_nNum) __builtin_trap();

  // The first group as the production page reads it, pin map and extras too.
  static tagBoardInfo record;
  std::memset(&record, 0, sizeof record);
  if (GetBoardCommonInfo(1, &record, path.c_str(), true) == 0) {
    checkTexts(record);
    if (record.extranum < 0 || record.extranum > static_cast<int>(sizeof record.extraparm)) __builtin_trap();
  }
  // Key by key, the file opened for each.
  for (const char* key : {"subtype", "serialnum", "bomno", "boardtype"}) {
    const char* text = GetBoardInfoCfgString(1, key, path.c_str());
    if (text == nullptr || !terminated(text, BOARDINFO_TEXT_SIZE)) __builtin_trap();
  }
}

void keyboard(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return;
  const std::string path = std::string(g_szConfigPath) + "/keyboard.dat";
  fuzzfiles::write(path, data + 9, size - 9);
  const int n = 1 + data[0] % (KEYBOARD_ROW_NUM + 1);
  // One reading of the file for the row, as the table's reader takes it.
  const BoardFileReading reading(path.c_str());
  static tagKeyBoardInfo row;
  std::memset(&row, 0, sizeof row);
  g_nTotalKeyNum = 0;
  g_gui_nLeftKeyNum = 0;
  g_gui_nRightKeyNum = 0;
  g_gui_nBottomKeyNum = 0;
  row.expresskey = GetKeyBoardInfoValue(n, "expresskey", path.c_str());
  int calls = 0;
  for (int k = 1; k < 9; ++k) {
    const int j = static_cast<int>(data[k]) - 50;  // -50..205: a few keys beyond the table
    const int rc = GetKeyBoardInfoUChar(n, j, &row, path.c_str());
    if (j < 0 || j >= MAX_KEYBOARD_KEYS) {
      if (rc != -1) __builtin_trap();
      continue;
    }
    if (rc != 0) __builtin_trap();
    ++calls;
  }
  if (g_nTotalKeyNum < 0 || g_nTotalKeyNum > calls ||
      g_gui_nLeftKeyNum + g_gui_nRightKeyNum + g_gui_nBottomKeyNum != g_nTotalKeyNum)
    __builtin_trap();
  for (int j = 0; j < MAX_KEYBOARD_KEYS; ++j)
    if (row.nSeqNo[j] < 0 || row.nSeqNo[j] > g_nTotalKeyNum) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  fuzzfiles::useApplicationRoot();
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: aboutFile(data + 1, size - 1); break;
    case 1: boardInfo(data + 1, size - 1); break;
    default: keyboard(data + 1, size - 1); break;
  }
  return 0;
}
