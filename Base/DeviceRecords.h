#pragma once
// Records shared by the transports, the registry, the HID flash protocol and
// the factory tools. Several of them are filled byte for byte from flash
// packages or copied as a whole between threads, so they stay plain, fixed
// width and in this field order.

#include <cstddef>
#include <cstdint>

// How a board is attached. The record keeps the value in a plain int32 so that
// transports can store it without casts.
enum _wiretype_t : int32_t {
  WIRE_COM = 0,    // serial port
  WIRE_USB = 1,    // USB bulk
  WIRE_HID = 2,    // USB HID
  WIRE_WCOM = 3,   // serial board behind the wireless dongle
  WIRE_WHID = 4,   // named by the description code only; no transport sets it
  WIRE_COMPC = 5,  // serial port found by the COM-PC scan
  WIRE_LAN = 7,    // LAN board
};

// One connected board. The transports fill it, the registry keeps a copy per
// slot and the board's receive thread works on that copy.
struct tagConnectInfo {
  int32_t comNo;            // port number, the registry's key
  int32_t baudrate;         // serial line speed; 0 for HID; 254 selects "IRT"
  int32_t boardType;        // board family 0..15
  int32_t connectType;      // a _wiretype_t value
  int32_t touchprotocol;    // touch protocol of the newer HID handshake, else 0
  int32_t nTouchParam;      // answer byte after the touch protocol
  int32_t subType;          // board subtype code
  int32_t MaxPoints;        // touch points of a multi-touch board
  int32_t calibrateFlag;    // 1 for recognised IR hardware
  int32_t comStatus;        // 0 normal, 1 calibrating, 2 testing, 3 linear test
  uint8_t firmwareType[4];  // byte 1: hardware type
  uint8_t firmwareVersion[8];
  int32_t nHardwareInfo;    // 256 IR boards, 1024 EM and LAN boards, ...
  char SN[30];              // serial number, zero-terminated when shorter than 30
  char BomNo[16];           // not necessarily zero-terminated
  char FirmwareName[20];
  int32_t CalibratePoints;  // calibration page acceptance values
  int32_t CalibrateOffset;
  int32_t CalibrateJump;
  int32_t ActScreenX;       // width and height of the board's screen rectangle
  int32_t ActScreenY;
  int32_t ActScreenStartX;  // origin of that rectangle
  int32_t ActScreenStartY;
  int32_t mapType;          // share of the calibrated space; dual mode: 1 left, 2 right
  int64_t hThread;          // receive thread handle, sign-extended
  int32_t hDevice;          // 1 while a device is held
  int32_t nStatus;          // receive thread: 2 running, 1 stop requested, 0 ended
  char sDeviceName[256];    // device node path (or slot / node index text)
  int32_t nPara1;
  int32_t nPara2;
  int32_t nPara3;
  int32_t nPara4;
  // Calibration saves made into the board's flash (a save is allowed while
  // 0..79). Non-HID transports set it to -1: the board keeps no calibration
  // in flash.
  int32_t FlashUsedTimes;
  int32_t nCalSaveState;    // 1 save requested, 0 idle or done, -1 last save failed
  int32_t nNewCalibrate;    // 1: a new calibration is not yet in the board's flash
  int32_t needSaveAndSet;   // 1: calibration lives in the stored calibration sets
  int32_t nIsEMIR;          // 1 for composite EM and IR boards
  int32_t nCheckPPT;
  int32_t nEMFrequency;     // EM frequency base: 1111111, 1890000 or 3600000
  int32_t nReserved;
  int32_t nHandshakeByte;   // one answer byte of the newer HID handshake
  int32_t nFirmwareDate;    // BCD date, e.g. 0x20120730
};

// A board's frame hotkey layout (ten words) and the hotkey zones computed from
// its calibration (24 words, board coordinates).
struct tagHotKeyInfo {
  int32_t expressKey;
  int32_t CheckKey;
  int32_t nKeyType;
  int32_t nKeyNum;
  int32_t nHasLeftKey;
  int32_t nHasRightKey;
  int32_t nHasLevelKey;
  int32_t nHeight;
  int32_t nWidth;
  int32_t nInterval;
  int32_t nLeftL, nLeftT, nLeftR, nLeftB;
  int32_t nRightL, nRightT, nRightR, nRightB;
  int32_t nLevelL, nLevelT, nLevelR, nLevelB;
  int32_t nLeftOff, nRightOff, nLevelOff;
  int32_t nLeftHeight, nLeftWidth, nLeftInterval;
  int32_t nRightHeight, nRightWidth, nRightInterval;
  int32_t nLevelHeight, nLevelWidth, nLevelInterval;
};
static_assert(sizeof(tagHotKeyInfo) == 34 * 4, "34 words");
// The device setters clear the first 60 bytes of the zone words.
static_assert(offsetof(tagHotKeyInfo, nLeftL) == 40, "ten layout words, then zones");

// The frequency bands of an EM pen's states, inclusive min/max pairs.
struct tagFreqInfo {
  int32_t nFREQ_PENUP_MIN;
  int32_t nFREQ_PENUP_MAX;
  int32_t nFREQ_PENDOWN_MIN;
  int32_t nFREQ_PENDOWN_MAX;
  int32_t nFREQ_PENRIGHT_MIN;
  int32_t nFREQ_PENRIGHT_MAX;
  int32_t nFREQ_RESERVED_MIN;
  int32_t nFREQ_RESERVED_MAX;
  int32_t nFREQ_ERASER_MIN;
  int32_t nFREQ_ERASER_MAX;
  int32_t nFREQ_PAIBIL_MIN;
  int32_t nFREQ_PAIBIL_MAX;
  int32_t nFREQ_PAIBIH_MIN;
  int32_t nFREQ_PAIBIH_MAX;
  int32_t nFREQ_PAIBIUP_MIN;
  int32_t nFREQ_PAIBIUP_MAX;
  int32_t nFREQ_PENUP_MIN2;
  int32_t nFREQ_PENUP_MAX2;
  int32_t nFREQ_PENDOWN_MIN2;
  int32_t nFREQ_PENDOWN_MAX2;
  int32_t nFREQ_PENRIGHT_MIN2;
  int32_t nFREQ_PENRIGHT_MAX2;
  int32_t nFREQ_RESERVED_MIN2;
  int32_t nFREQ_RESERVED_MAX2;
};
static_assert(sizeof(tagFreqInfo) == 24 * 4, "24 words");

// A board's flash configuration. The private parameter packages copy up to 60
// bytes starting at parm (and parm2), running on into the fields that follow,
// so the fields keep their natural, padding-free order.
struct tagBoardInfo {
  char acSubType[20];
  int32_t boardtype;
  char serialnum[30];
  char bomno[18];
  int32_t expresskey;
  int32_t nLeftHotkeyNum;
  int32_t nRightHotkeyNum;
  int32_t nBottomHotkeyNum;
  int32_t hotkeywidth;
  int32_t hotkeyheight;
  int32_t hotkeyinterval;
  int32_t hardkeynum;
  int32_t keytype;
  int32_t SCRX0, SCRY0, SCRX1, SCRY1;
  int32_t hotLX0, hotLY0, hotLX1, hotLY1;
  int32_t hotRX0, hotRY0, hotRX1, hotRY1;
  int32_t hotBX0, hotBY0, hotBX1, hotBY1;
  int32_t supportges;
  int32_t gesstartY;
  int32_t gesendy;
  int32_t maxpoints;
  int32_t mirroring;
  int32_t nodriverkx, nodriverky, nodriverxoff, nodriveryoff;
  uint8_t nlport, nlpin, i2ctype, sclport, sclpin, sdaport, sdapin;
  uint8_t supportges2;   // copy of supportges
  int32_t gesstartY2;    // copy of gesstartY
  int32_t gesendy2;      // copy of gesendy
  uint8_t sinport, sinpin, ackport, ackpin, ledport, ledpin, supportpen, penreserve;
  int32_t extranum;
  uint8_t extraparm[8036];
  int32_t parmnum;
  uint8_t parm[32];
  int32_t bottomGain, rightGain, topGain, leftGain;
  int32_t parmnum2;
  uint8_t parm2[32];
  int32_t specialkey;
  uint8_t leftk0, leftk1, leftk2, rightk0, rightk1, rightk2, bottomk0, bottomk1, bottomk2;
};
static_assert(offsetof(tagBoardInfo, boardtype) == 20, "tagBoardInfo layout");
static_assert(offsetof(tagBoardInfo, serialnum) == 24, "tagBoardInfo layout");
static_assert(offsetof(tagBoardInfo, expresskey) == 72, "tagBoardInfo layout");
static_assert(offsetof(tagBoardInfo, nlport) == 208, "tagBoardInfo layout");
static_assert(offsetof(tagBoardInfo, gesstartY2) == 216, "tagBoardInfo layout");
static_assert(offsetof(tagBoardInfo, extraparm) == 236, "tagBoardInfo layout");
static_assert(offsetof(tagBoardInfo, bottomGain) == offsetof(tagBoardInfo, parm) + 32,
              "parameter bytes run on into the gains");
static_assert(offsetof(tagBoardInfo, specialkey) == offsetof(tagBoardInfo, parm2) + 32,
              "EM parameter bytes run on into specialkey");
static_assert(sizeof(tagBoardInfo) - offsetof(tagBoardInfo, parm) >= 60,
              "a 60-byte private parameter copy stays inside the record");
// Only 48 bytes run from parm2 to the end of the record: a copy that starts at
// parm2 must stop there (kBoardInfoParm2Span), whatever parmnum2 says.
constexpr size_t kBoardInfoParm2Span = sizeof(tagBoardInfo) - offsetof(tagBoardInfo, parm2);
static_assert(kBoardInfoParm2Span == 48, "tagBoardInfo layout");
static_assert(sizeof(tagBoardInfo) == 8376, "tagBoardInfo size");

constexpr int MAX_KEYBOARD_KEYS = 150;

// A board's hotkey table. Slots with nSeqNo 0 are empty.
struct tagKeyBoardInfo {
  int32_t expresskey;
  int32_t nTotalKeyNum;
  int32_t nLeftKeyNum;
  int32_t nRightKeyNum;
  int32_t nBottomKeyNum;
  int32_t nSeqNo[MAX_KEYBOARD_KEYS];
  int32_t X0[MAX_KEYBOARD_KEYS];  // the two edges of a key need not be ordered
  int32_t X1[MAX_KEYBOARD_KEYS];
  int32_t Y0[MAX_KEYBOARD_KEYS];
  int32_t Y1[MAX_KEYBOARD_KEYS];
  uint8_t K0[MAX_KEYBOARD_KEYS];
  uint8_t K1[MAX_KEYBOARD_KEYS];
  uint8_t K3[MAX_KEYBOARD_KEYS];
};
static_assert(offsetof(tagKeyBoardInfo, K0) == 20 + 5 * 150 * 4, "tagKeyBoardInfo layout");
static_assert(sizeof(tagKeyBoardInfo) == 3472, "tagKeyBoardInfo size");

// The board's own (no-driver) calibration; scales are fixed point with
// g_nAutoCaliMultipleValue as one.
struct tagAutoCaliParamInfo {
  int32_t nkx;
  int32_t nky;
  int32_t xoffset;
  int32_t yoffset;
};
static_assert(sizeof(tagAutoCaliParamInfo) == 16, "tagAutoCaliParamInfo size");

// One contact handed to the TUIO server.
struct tagTouchPoint {
  int32_t nID;        // pen id 1..10
  int32_t nState;     // 1 present, 3 lifted
  int32_t nReserved1;
  int32_t nReserved2;
  float fX;           // 0.0 .. 1.0 over the calibrated area
  float fY;
};
static_assert(sizeof(tagTouchPoint) == 24, "tagTouchPoint size");
