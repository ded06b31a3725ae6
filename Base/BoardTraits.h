#pragma once
// What each board type is, in one place. A board type is the number a board
// reports in its handshake (tagConnectInfo::boardType); code asks this table
// what the board is instead of comparing the number, so that a new family is
// one row here and one folder under Com/Family/.
//
// The pen types are the kinds of point that decoders hand to the touch
// pipeline (penType of Pub_ProcessCursorData); the pen states are the
// synthesised left button of a pen (g_nPenState).

#include <cstddef>

// Board types as boards report them.
enum BoardType : int {
  BOARD_IR = 0,             // IR whiteboard (HID, serial line, USB bulk)
  BOARD_EM = 1,             // electromagnetic pen board
  BOARD_PS = 2,             // pressure-sensing board ("AR")
  BOARD_CCD = 3,            // camera frame
  BOARD_WB = 4,             // EM whiteboard
  BOARD_IR_SCREEN = 5,      // "IRSCR"
  BOARD_EM_SCREEN = 6,      // "EMSCR"
  BOARD_EMIR = 7,           // composite EM pen and IR frame, one interface
  BOARD_IR_MULTI = 8,       // IR multi-touch frame
  BOARD_LXCCD = 9,          // CCD frame, two contacts
  BOARD_EM2 = 10,           // EM pen board of the later kind
  BOARD_NEW_EMIR = 11,      // newer composite board, IR interface
  BOARD_NEW_EMIR_EM = 12,   // newer composite board, EM interface
  BOARD_IR_MULTI2 = 13,     // IR multi-touch frame of the later kind
  BOARD_LXCCD_MULTI = 14,   // CCD frame, ten contacts
  BOARD_CAP = 15,           // capacitive frame
};
constexpr int BOARD_TYPE_COUNT = 16;

// Kinds of point handed to the touch pipeline.
enum PenType : int {
  PEN_CONTACT = 1,      // touching or moving
  PEN_UP = 3,           // lifted
  PEN_SIDE_BUTTON = 4,  // EM side button; a right click during calibration
  PEN_SIDE_BUTTON2 = 5, // EM second side button
  PEN_ERASER = 6,       // EM pen turned over
  PEN_ROVER = 8,        // multi-finger (rover) point
  PEN_TRAY = 10,        // pen-tray selection
  PEN_BRUSH = 11,       // brush touching
  PEN_BRUSH_UP = 13,    // brush lifted
};

// The synthesised left button of a pen (g_nPenState).
enum PenState : int {
  PEN_STATE_PRESSED = 1,
  PEN_STATE_RELEASED = 3,
};

// The receive thread that serves a board type on HID.
enum class ReceiveThreadKind : int {
  IrHid,      // IRHID_ThreadFn
  EmIrHid,    // EMIRHID_ThreadFn
  NewEmIrHid, // NEWEMIRHID_ThreadFn
  IrMultHid,  // IRMULTHID_ThreadFn
  LxCcdHid,   // LXCCDHID_ThreadFn
  CapHid,     // CAPHID_ThreadFn
  EmHid,      // EMHID_ThreadFn
};

// Where a board's hotkey layout comes from when its flash holds none in the
// current format.
enum class HotkeyLayoutSource : int {
  None,            // no layout
  IrSubTypeTable,  // IRHID_SetHotkeyInfo: by subtype and the X/Y tube counts
  EmTable,         // EMHID_SetHotkeyInfo: the EM subtype table
  LxCcdFixed,      // LXCCDHID_SetHotkeyInfo: one fixed layout
};

struct BoardTraits {
  bool ir;              // the pipeline's IR desktop step (ProcessIRData)
  bool em;              // the pipeline's EM desktop step (ProcessEMData)
  bool multiTouch;      // reports lists of contacts
  bool composite;       // EM pen and IR frame under one port number
  int reportLen;        // HID report length in bytes
  ReceiveThreadKind thread;
  bool tuioHandOff;     // contacts go to the TUIO server while TUIO is on
  HotkeyLayoutSource hotkeys;
};

namespace board_traits_detail {
using R = ReceiveThreadKind;
using H = HotkeyLayoutSource;
// clang-format off
constexpr BoardTraits kTable[BOARD_TYPE_COUNT] = {
    //  ir     em     multi  comp   len thread         tuio   hotkeys
    {true,  false, false, false, 32, R::IrHid,      false, H::IrSubTypeTable},  // 0 IR
    {false, true,  false, false, 32, R::EmHid,      false, H::EmTable},         // 1 EM
    {true,  false, false, false, 32, R::EmHid,      false, H::None},            // 2 PS
    {true,  false, false, false, 64, R::EmHid,      false, H::None},            // 3 CCD
    {false, true,  false, false, 32, R::EmHid,      false, H::None},            // 4 WB
    {false, true,  false, false, 32, R::EmHid,      false, H::None},            // 5 IRSCR
    {true,  false, false, false, 32, R::EmHid,      false, H::None},            // 6 EMSCR
    {false, false, false, true,  64, R::EmIrHid,    false, H::None},            // 7 EMIR
    {true,  false, true,  false, 64, R::IrMultHid,  true,  H::None},            // 8 IR multi-touch
    {true,  false, true,  false, 32, R::LxCcdHid,   true,  H::LxCcdFixed},      // 9 LXCCD
    {false, true,  false, false, 64, R::EmHid,      false, H::None},            // 10 EM
    {false, false, false, true,  64, R::NewEmIrHid, false, H::None},            // 11 new EMIR
    {false, false, false, false, 64, R::NewEmIrHid, false, H::None},            // 12 new EMIR, EM part
    {true,  false, true,  false, 64, R::IrMultHid,  true,  H::None},            // 13 IR multi-touch
    {true,  false, true,  false, 32, R::LxCcdHid,   true,  H::None},            // 14 LXCCD multi
    {true,  false, true,  false, 64, R::CapHid,     true,  H::None},            // 15 CAP
};
// clang-format on
// Types beyond the table: 64-byte reports from 15 on, nothing else known.
constexpr BoardTraits kBeyond{false, false, false, false, 64, R::EmHid, false, H::None};
constexpr BoardTraits kNegative{false, false, false, false, 32, R::EmHid, false, H::None};
}  // namespace board_traits_detail

constexpr const BoardTraits& Board_Traits(int boardType) {
  return boardType < 0                    ? board_traits_detail::kNegative
         : boardType >= BOARD_TYPE_COUNT ? board_traits_detail::kBeyond
                                          : board_traits_detail::kTable[boardType];
}

constexpr bool Board_IsIr(int t) { return Board_Traits(t).ir; }
constexpr bool Board_IsEm(int t) { return Board_Traits(t).em; }
constexpr bool Board_IsMultiTouch(int t) { return Board_Traits(t).multiTouch; }
// The composite boards (EM pen and IR frame under one port): 7 and 11.
constexpr bool Board_IsComposite(int t) { return Board_Traits(t).composite; }
constexpr int Board_ReportLen(int t) { return Board_Traits(t).reportLen; }
constexpr bool Board_HandsOffToTuio(int t) { return Board_Traits(t).tuioHandOff; }
constexpr ReceiveThreadKind Board_ReceiveThread(int t) { return Board_Traits(t).thread; }
constexpr HotkeyLayoutSource Board_HotkeySource(int t) { return Board_Traits(t).hotkeys; }

// Named groups of types that several places ask about.
// EM pen boards with their own EM hardware table (1, 10).
constexpr bool Board_IsEmPenBoard(int t) { return t == BOARD_EM || t == BOARD_EM2; }
// The IR multi-touch frames (8, 13), which take the multi-touch thread's device name.
constexpr bool Board_IsIrMulti(int t) { return t == BOARD_IR_MULTI || t == BOARD_IR_MULTI2; }
// The newer composite board, either interface (11, 12).
constexpr bool Board_IsNewEmIr(int t) { return t == BOARD_NEW_EMIR || t == BOARD_NEW_EMIR_EM; }
// Pen boards whose firmware reports a coil count, sorted by the frequency bands of their hardware type.
constexpr bool Board_HasFrequencyBands(int t) {
  return t == BOARD_EM || t == BOARD_EMIR || t == BOARD_EM2 || t == BOARD_NEW_EMIR || t == BOARD_NEW_EMIR_EM;
}

// The calibration page's own type lists (not the family columns above).
// Boards whose instruction text is the one for a pen-free frame (text 101;
// every other type gets text 100).
constexpr bool Board_CalibrateTextIsFrame(int t) {
  return t == BOARD_IR || t == BOARD_PS || t == BOARD_CCD || t == BOARD_IR_MULTI || t == BOARD_IR_MULTI2;
}
// Boards that take the two extra screen targets when the setting asks for them.
constexpr bool Board_TakesExtraCalibratePoints(int t) { return t == BOARD_CCD; }
// Boards whose hotkey layout 3 has a middle hotkey on the left and right edge,
// calibrated after the bars.
constexpr bool Board_HasMiddleHotkeys(int t, int expressKey) { return t == BOARD_PS && expressKey == 3; }
// The OEM multi-touch frame speaks a protocol of its own (Com/Family/Oem/)
// but registers, and is treated everywhere else, as an IR multi-touch frame.
constexpr int BOARD_OEM_MULTI = BOARD_IR_MULTI;

// ---- the hotkey test page's and the factory pages' own type lists ----
// (not the family columns above: types 4 to 6 and 12 are placed differently)
// A type beyond the families table that reports an IR multi-touch frame.
constexpr int BOARD_IR_MULTI_BEYOND = 16;
// The name group of a board type in the test page's board row.
enum class TestPageName { None, IrBoard, EmBoard, PsBoard, IrFrame, Composite, IrMulti, TouchFrame, IrMulti2, Cap };
constexpr TestPageName Board_TestPageName(int t) {
  switch (t) {
    case BOARD_IR: return TestPageName::IrBoard;
    case BOARD_EM: case BOARD_EM2: case BOARD_NEW_EMIR_EM: return TestPageName::EmBoard;
    case BOARD_PS: return TestPageName::PsBoard;
    case BOARD_CCD: return TestPageName::IrFrame;
    case BOARD_EMIR: case BOARD_NEW_EMIR: return TestPageName::Composite;
    case BOARD_IR_MULTI: case BOARD_IR_MULTI_BEYOND: return TestPageName::IrMulti;
    case BOARD_LXCCD: case BOARD_LXCCD_MULTI: return TestPageName::TouchFrame;
    case BOARD_IR_MULTI2: return TestPageName::IrMulti2;
    case BOARD_CAP: return TestPageName::Cap;
    default: return TestPageName::None;
  }
}
// Pen types the test page draws like a touching contact besides 1 and 8;
// boards report them without a meaning of their own.
constexpr int PEN_CONTACT_KIND_14 = 14;
constexpr int PEN_CONTACT_KIND_15 = 15;
// The test page's two data blocks. T is the type of the board under test, A
// what the sending board said of the point (for the composite boards 7 and
// 11 its half: 0 IR, 1 EM, 2 pen tray).
constexpr bool Board_TestPageIsComposite(int T) { return T == BOARD_EMIR || T == BOARD_NEW_EMIR; }
constexpr bool Board_TestPageIrBlock(int T, int A) {
  return T == BOARD_IR || T == BOARD_PS || T == BOARD_CCD || T == BOARD_IR_MULTI || T == BOARD_LXCCD ||
         T == BOARD_IR_MULTI2 || T == BOARD_LXCCD_MULTI || T == BOARD_CAP || (Board_TestPageIsComposite(T) && A == 0);
}
constexpr bool Board_TestPageEmBlock(int T, int A) {
  return T == BOARD_EM || T == BOARD_EM2 || T == BOARD_NEW_EMIR_EM || (Board_TestPageIsComposite(T) && A == 1);
}
// The hotkey-bar factory page's pen-free instruction (text 101; others 100).
constexpr bool Board_HotkeyCalibrateTextIsFrame(int t) { return t == BOARD_IR || t == BOARD_PS || t == BOARD_CCD; }

// ---- the production page's type groups (by the detected board type) ----
// The serial number may be left out: the page shows its check box.
constexpr bool Board_ProductionSerialOptional(int t) {
  return t == BOARD_IR || t == BOARD_IR_MULTI || t == BOARD_IR_MULTI_BEYOND || t == BOARD_IR_MULTI2;
}
// Checking the box again reopens the serial-number edit, and the next number
// is compared with the one set aside.
constexpr bool Board_ProductionSerialReentry(int t) {
  return t == BOARD_IR || t == BOARD_IR_MULTI || t == BOARD_IR_MULTI2;
}
// A valid serial number enables the burn step at once, without the
// information write.
constexpr bool Board_ProductionBurnAtOnce(int t) { return Board_ProductionSerialOptional(t) || t == BOARD_CAP; }

// ---- the factory flash sequences' own type lists ----
// Full configuration write: boards that take the begin marker before the
// packages, and those that take it only after them (every other type, 2
// among them, takes none).
constexpr bool Board_FactoryBeginsFirst(int t) {
  return t == BOARD_IR || t == BOARD_EMIR || t == BOARD_NEW_EMIR || t == BOARD_IR_MULTI2 || t == BOARD_CAP;
}
constexpr bool Board_FactoryBeginsAfter(int t) { return t == BOARD_EM || t == BOARD_CCD; }
// Boards whose side gains go into their flash with the configuration.
constexpr bool Board_FactoryWritesSideGains(int t) { return t == BOARD_IR_MULTI2; }
// Boards on which a configuration without bar keys writes no hotkey package.
constexpr bool Board_FactorySkipsEmptyHotkeys(int t) { return t <= BOARD_EMIR; }
// Boards that get the EM-to-IR position rates with the configuration, and
// with the hotkey table.
constexpr bool Board_FactoryConfigWritesPosRate(int t) { return t == BOARD_NEW_EMIR; }
constexpr bool Board_FactoryHotkeysWritePosRate(int t) { return t == BOARD_EMIR || t == BOARD_NEW_EMIR; }
// Hotkey table write: boards that take it inside a begin marker; the others
// are put into configuration mode a second time instead.
constexpr bool Board_FactoryHotkeysInTransaction(int t) {
  return t == BOARD_IR || t == BOARD_EMIR || t == BOARD_NEW_EMIR;
}
// The board whose serial number, when one is given, is written alone.
constexpr bool Board_FactorySerialOnly(int t) { return t == BOARD_IR; }
// The board that is given 3 s after the end marker of a configuration write.
constexpr bool Board_FactorySettlesAfterEnd(int t) { return t == BOARD_IR; }
// Report length of the serial-number-only write (the multi-touch frame's 64).
constexpr int Board_FactorySerialReportLen(int t) { return t == BOARD_IR_MULTI ? 64 : 32; }
// ---- accessory dialogs ----
// Boards whose sensitivity (LMD) the capacitive sensitivity widget sets: the
// menu offers the widget while registry slot 0 holds one.
constexpr bool Board_HasCapSensitivity(int t) { return t == BOARD_CAP; }
