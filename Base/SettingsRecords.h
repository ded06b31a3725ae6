#pragma once
// Records behind the settings globals of serverconfig.dat. They are plain,
// fixed width and in this field order: the device threads and the touch
// pipeline read them word by word without a lock, and some are copied whole.

#include <cstdint>

#include "Base/Geometry.h"

constexpr int CALIBRATE_POINT_NUM = 17;   // points of one calibration
constexpr int CALIBRATE_SET_NUM = 6;      // stored point sets PointInfo0..5
constexpr int CALIBRATE_PRESET_NUM = 8;   // Class1..8 and Auto1..8
constexpr int SCREEN_RESOLUTION_MAX = 10; // entries of the resolution table
constexpr int BOARD_SN_LEN = 32;          // serial number or preset name, terminator included

// The board connected last, tried first by the device scan.
struct tagPreConInfo {
  int32_t port;
  int32_t baud;
  int32_t boardType;
  int32_t conntype;  // a _wiretype_t value, -1 none
};

// What the device scan probes.
struct tagScanType {
  int32_t com12;       // COM-PC scan of serial ports 0..3
  int32_t COM;         // serial ports 0..31 (bit 4 of the scan type)
  int32_t specialcom;  // index of the special serial port, negative none
  int32_t USB;         // USB-bulk boards (bit 2)
  int32_t HID;         // HID boards (bit 1)
  int32_t wireless;    // look for the wireless dongle during the serial scan
};

// Forced hotkey layout of every connecting board (HOTKEYSET).
struct tagForceKey {
  int32_t hotkeyFlag;  // 0 no hotkeys, 1 board's own, 2 second zone test, 3 forced
  int32_t expressKey;
  int32_t leftkey;
  int32_t rightkey;
  int32_t levelkey;
  int32_t height;
  int32_t width;
  int32_t interval;
};

// TUIO output target (TUIO group).
struct tagTUIOParam {
  int32_t enabletuio;  // 1 on, 0 off
  int32_t port;        // UDP port of the target
  char IP[20];         // target host, dotted IPv4 text
};

// Rates of serial-line and USB-bulk IR boards (IRPARAM).
struct tagIRParmSet {
  int32_t showsetmenu;
  int32_t LMD;
  int32_t WDD;
};

// IR LED configuration record (LED group; only the factory page edits it).
struct tagIRNLEDCfgInfo {
  int32_t usebulk;
  int32_t usepcbcfg;
  char pcbcfgname[20];
};

// Support of another maker's board (COMMON/supportotherbrd).
struct tagOtherBoardInfo {
  int32_t supportotherbrd;
  int32_t otherboardtype;
};

struct tagScreenResolution {
  int32_t width;
  int32_t height;
};

// A board remembered by serial number with its screen (BoardScreen1/2) or
// its half of a side-by-side pair (BoardPosition).
struct tagBoardScreen {
  char SN[BOARD_SN_LEN];
  int32_t position;
};

// A stored calibration: a named preset (Class) or a board's own (Auto).
struct tagBoardCalInfo {
  char SN[BOARD_SN_LEN];
  int32_t used;  // 1 when the entry holds a calibration
  int32_t seq;   // registry slot bound to the entry, -1 none
  tagPoint points[CALIBRATE_POINT_NUM];
};
static_assert(sizeof(tagBoardCalInfo) == 32 + 8 + 17 * 8, "tagBoardCalInfo layout");
