#pragma once
// Reports of the IR single-touch boards on serial lines and USB bulk: one
// touch position in beam units (a beam index plus a fraction between two
// beams), a hover position, or the state of the frame's keys and pen tray.
// The four decoders are pure: bytes in, position, code, type byte and status
// out. Each keeps the pen-tray byte of the last key report without a key bit
// in `oldPen`, which the caller holds per board (one board's tray never
// silences another's).
//
// Statuses: -1 damaged (USB: bad arguments or no marker; 16-byte: checksum or
// both weights of an axis 0), 0 bad arguments or no report (serial) or
// nothing touches (older USB layout), 1 touch, 2 nothing touches (serial),
// 3 nothing touches (USB 8-byte), 5 key report (code 0, 1..5 key, 10..13
// pen tray), 6 other type / USB type 7h, 8 hover, 10 other type (USB 8-byte).

#include <cstdint>

enum IrReportStatus : int {
  IRREPORT_DAMAGED = -1,
  IRREPORT_NONE = 0,
  IRREPORT_TOUCH = 1,
  IRREPORT_RELEASED = 2,
  IRREPORT_USB_RELEASED = 3,
  IRREPORT_KEY = 5,
  IRREPORT_OTHER = 6,
  IRREPORT_HOVER = 8,
  IRREPORT_USB_OTHER = 10,
};

// The 16-byte report's length, its checksum byte, and the older USB layout's subtype.
constexpr int IRREPORT_SHORT_LEN = 8;
constexpr int IRREPORT_LONG_LEN = 16;
constexpr int IRUSB_OLD_LAYOUT_SUBTYPE = 0x2202;

int IRCOM_PressXYPos8(std::uint8_t& oldPen, const std::uint8_t* report, int len, double* x, double* y, int* code,
                      std::uint8_t* flag);
int IRCOM_PressXYPos16(std::uint8_t& oldPen, const std::uint8_t* report, int len, double* x, double* y, int* code,
                       std::uint8_t* flag);
int IRUSB_PressXYPos8(std::uint8_t& oldPen, const std::uint8_t* report, int len, double* x, double* y, int* code,
                      std::uint8_t* flag);
int IRUSB_PressOldXYPos8(std::uint8_t& oldPen, const std::uint8_t* report, int len, double* x, double* y, int* code,
                         std::uint8_t* flag);

// The subtypes read in 16-byte reports on a serial line.
bool IRCOM_IsLongReportSubType(int subType);

// The pen-tray slot (1..4) of a pen-tray code 10..13; 0 for any other code.
int IR_PenTraySlot(int code);
