#pragma once
// The factory's default board information: boardinfo.dat (one numbered INI
// group per board entry, routed into nine per-family tables by board type)
// and keyboard.dat (the hotkey table, 50 groups of up to 150 keys with up to
// three key codes each), both in the configuration folder.
//
// Plain functions on process-wide tables, run on the caller's thread; the
// shared text buffer, the counts and the key counters make them
// non-reentrant. Nothing in the service calls the two readers on its own:
// the tables stay zero until a caller (the production page's opener) does.
// Diagnostics go to the GUI log; results are integer codes.

#include <memory>

#include "Base/DeviceRecords.h"

// Entries a family table holds.
constexpr int BOARDINFO_TABLE_SIZE = 200;
// Rows of the hotkey table (group i+1 of keyboard.dat is row i).
constexpr int KEYBOARD_ROW_NUM = 50;
// The text reader's buffer: 99 characters and a terminating zero.
constexpr int BOARDINFO_TEXT_SIZE = 100;

// The nine family tables and their counts (zero at start; the reader appends).
extern tagBoardInfo g_stIRBoardInfo[BOARDINFO_TABLE_SIZE];      // type 0
extern int g_nCurIrNum;
extern tagBoardInfo g_stEMBoardInfo[BOARDINFO_TABLE_SIZE];      // types 1, 10
extern int g_nCurEmNum;
extern tagBoardInfo g_stARBoardInfo[BOARDINFO_TABLE_SIZE];      // type 2
extern int g_nCurArNum;
extern tagBoardInfo g_stOTBoardInfo[BOARDINFO_TABLE_SIZE];      // type 3
extern int g_nCurOtNum;
extern tagBoardInfo g_stEIBoardInfo[BOARDINFO_TABLE_SIZE];      // type 7
extern int g_nCurEiNum;
extern tagBoardInfo g_stMIRBoardInfo[BOARDINFO_TABLE_SIZE];     // types 8, 16
extern int g_nCurMiNum;
extern tagBoardInfo g_stEINewBoardInfo[BOARDINFO_TABLE_SIZE];   // type 11
extern int g_nCurEiNewNum;
extern tagBoardInfo g_stNewMIRBoardInfo[BOARDINFO_TABLE_SIZE];  // type 13
extern int g_nCurNewMiNum;
extern tagBoardInfo g_stCapBoardInfo[BOARDINFO_TABLE_SIZE];     // type 15
extern int g_nCurCapNum;

// The highest group number of boardinfo.dat that is read (500).
extern int g_nNum;

// The hotkey table and the working counters of the row being read (they keep
// the last row's counts afterwards).
extern tagKeyBoardInfo g_stKeyBoardInfo[KEYBOARD_ROW_NUM];
extern int g_nTotalKeyNum;
extern int g_gui_nLeftKeyNum;
extern int g_gui_nRightKeyNum;
extern int g_gui_nBottomKeyNum;

// The production page's read-back records and the type of its last detection
// (-1 before any).
extern tagBoardInfo g_stBoardInfoRead;
extern tagKeyBoardInfo g_stKeyInfoRead;
extern int g_nBoardType;

// boardinfo.dat: 0 all g_nNum groups read; -1 the first group without a
// boardtype key (the normal end of a shorter file); -2 an entry failed (it
// lies half-filled at index count); -3 no file, or a family table full.
int GetConfigBoardInfo();
// The common keys of group n into record (extended: the pin-map block too):
// 0; -1 null record or path, or file unreadable; -2 a mandatory key missing.
int GetBoardCommonInfo(int n, tagBoardInfo* record, const char* path, bool extended);
// The family's parameter bytes into record->parm (EM: parm, or parm2 for
// board type 7): 0; -1 null record or path; -2 file unreadable.
int GetIRUniqueCfgInfo(int n, tagBoardInfo* record, const char* path);
int GetOTUniqueCfgInfo(int n, tagBoardInfo* record, const char* path);
int GetEMUniqueCfgInfo(int n, tagBoardInfo* record, const char* path);
int GetEIIRUniqCfgInfo(int n, tagBoardInfo* record, const char* path);
int GetMultiIRUniqCfgInfo(int n, tagBoardInfo* record, const char* path);
int GetCapUniqueCfgInfo(int n, tagBoardInfo* record, const char* path);

// One value of group n. Integer: the value, -1 when missing or the file is
// unreadable, 0 when it is not a number.
int GetBoardInfoCfgValue(int n, const char* key, const char* path);
// Byte (voltageadjust and lowlimit: volts x 51): 0 stored; -1 file
// unreadable; -2 voltage not a number (byte kept); -3 byte not a number or
// missing (0 stored).
int GetBoardInfoCfgChar(int n, const char* key, unsigned char& out, const char* path);
// Hexadecimal byte, "0x" optional: 0 stored; -1 file unreadable; -3 not a
// hexadecimal number or missing (0 stored).
int GetBoardInfoCfgCharHex(int n, const char* key, unsigned char& out, const char* path);
// Text with surrounding blanks removed, in one static 100-byte buffer shared
// by every call; "-1" when missing; null when the path is null or no file.
// A longer value is cut to 99 characters (and logged).
const char* GetBoardInfoCfgString(int n, const char* key, const char* path);
// Logs "<n>/<key> not found in <path>".
void CfgBoardInfoError(int n, const char* key, const char* path);

// keyboard.dat: -1 no file (table unchanged); otherwise the result of the
// last key read (0). All 50 rows are rewritten.
int GetKeyBoardInfo();
// As GetBoardInfoCfgValue, on keyboard.dat.
int GetKeyBoardInfoValue(int n, const char* key, const char* path);
// Key j (0..149) of group n into row: 0; -1 null row or path, or no file.
int GetKeyBoardInfoUChar(int n, int j, tagKeyBoardInfo* row, const char* path);
// The whole hotkey table to the GUI log (50 x 601 lines).
void printKeyBoardInfo();

// One reading of a board file. While one is open on a thread, the readers
// above take every key of its file from one parse of it, the file as it was
// when the reading began, instead of opening the file again per key (a whole
// boardinfo.dat is thousands of keys, keyboard.dat 7500). The batch readers
// open one themselves; a caller reading many keys of one file may too.
// Readings nest; one of a file already open on the thread adds nothing.
class BoardFileReading {
 public:
  explicit BoardFileReading(const char* path);
  ~BoardFileReading();
  BoardFileReading(const BoardFileReading&) = delete;
  BoardFileReading& operator=(const BoardFileReading&) = delete;

  struct Parse;

 private:
  std::unique_ptr<Parse> parse_;  // null when the file was open already
};
