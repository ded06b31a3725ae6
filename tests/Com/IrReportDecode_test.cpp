// The IR report decoders of the serial and USB-bulk boards, from the
// protocol's own cases: types, fine positions, key-bit order, the pen-tray
// memory, the checksum and the zero weights.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Com/Family/IrSerial/IrReportDecode.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "sim/IrSerialSim.h"

using tessaly::sim::IrSerialSim;
using Bytes = std::vector<std::uint8_t>;

namespace {

using Decoder = int (*)(std::uint8_t&, const std::uint8_t*, int, double*, double*, int*, std::uint8_t*);

// The starting values are marks: where a test expects -1 or 0xEE, the decoder must have left that
// output alone.
struct Out {
  int status = 0;
  double x = -1, y = -1;
  int code = -1;
  std::uint8_t flag = 0xEE;
};

// The caller holds the pen-tray memory, so that a test can carry it from one report to the next or
// look at it afterwards.
Out run(Decoder d, const Bytes& r, std::uint8_t& oldPen) {
  Out o;
  o.status = d(oldPen, r.data(), static_cast<int>(r.size()), &o.x, &o.y, &o.code, &o.flag);
  return o;
}
// For reports where the memory plays no part: the call starts from an empty tray and what it
// stores is thrown away.
Out run(Decoder d, const Bytes& r) {
  std::uint8_t oldPen = 0;
  return run(d, r, oldPen);
}

TEST(IrReportDecode, TheWorkedFinePosition) {
  // Type 5h, fine on both axes. Beam 10 with intensities 32 and 96 gives 10 + 96/256 = 10.375;
  // beam 20 with 64 and 64 gives 20 + 128/256 = 20.5. The expected weights fit 128 + (first -
  // second) / 2.
  const Bytes r = {0xFF, 0x50, 0x0A, 0x20, 0x60, 0x14, 0x40, 0x40};
  const Out com = run(IRCOM_PressXYPos8, r);
  EXPECT_EQ(com.status, IRREPORT_TOUCH);
  EXPECT_DOUBLE_EQ(com.x, 10.375);
  EXPECT_DOUBLE_EQ(com.y, 20.5);
  EXPECT_EQ(com.flag, 0xEE) << "the serial decoder writes no type byte";
  const Out usb = run(IRUSB_PressXYPos8, r);
  EXPECT_EQ(usb.status, IRREPORT_TOUCH);
  EXPECT_DOUBLE_EQ(usb.x, 10.375);
  EXPECT_DOUBLE_EQ(usb.y, 20.5);
  EXPECT_EQ(usb.flag, 0x50);
}

TEST(IrReportDecode, NothingTouchesBeforeOrAfterThePosition) {
  // Both beam bytes are 80h with no intensities and no high bits. The USB decoder still writes 128
  // for each axis, so a caller has to go by the status, not by whether a position came back.
  const Bytes r = {0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00};
  EXPECT_EQ(run(IRCOM_PressXYPos8, r).status, IRREPORT_RELEASED);
  const Out usb = run(IRUSB_PressXYPos8, r);
  EXPECT_EQ(usb.status, IRREPORT_USB_RELEASED);
  EXPECT_DOUBLE_EQ(usb.x, 128);
  EXPECT_DOUBLE_EQ(usb.y, 128);
  // The serial decoder tests it before the type: a key report too.
  EXPECT_EQ(run(IRCOM_PressXYPos8, Bytes{0xFF, 0xF0, 0x80, 0, 0, 0x80, 0x01, 0}).status, IRREPORT_RELEASED);
  // The USB decoder's type 7h keeps its own status.
  EXPECT_EQ(run(IRUSB_PressXYPos8, Bytes{0xFF, 0x70, 0x80, 0, 0, 0x80, 0, 0}).status, IRREPORT_OTHER);
}

// Every type of the 8-byte report on beams X 300 (high bits 2), Y 150 (high
// bits 1) with intensities a 32, b 96, c 0, d 128.
TEST(IrReportDecode, EveryTypeOfTheShortReport) {
  // Both beams lie above 127, so the high bits have to count: 300 is 2 * 128 + 44 and 150 is 1 *
  // 128 + 22.
  const int X = 300, Y = 150;
  // The second fine form lies half a beam beyond the first: X is 300.375 or 300.875, Y is 150.25
  // or 150.75.
  const double f1x = (96.0 * 301 + 160.0 * 300) / 256, f2x = (96.0 * 301.5 + 160.0 * 300.5) / 256;
  const double f1y = (64.0 * 151 + 192.0 * 150) / 256, f2y = (64.0 * 151.5 + 192.0 * 150.5) / 256;
  struct Case {
    int t;
    double x, y;
    int com, usb;
  };
  // The types pair a plain, first or second form for X with one for Y. Types Bh to Eh expect -1
  // because neither decoder writes a position for them. Type Fh is the key report and has its own
  // test.
  const Case cases[] = {
      {0x0, X, Y, 1, 1},       {0x1, X, f1y, 1, 1},     {0x2, X, f2y, 1, 1},   {0x3, X, Y, 8, 8},
      {0x4, f1x, Y, 1, 1},     {0x5, f1x, f1y, 1, 1},   {0x6, f1x, f2y, 1, 1}, {0x7, X, Y, 1, 6},
      {0x8, f2x, Y, 1, 1},     {0x9, f2x, f1y, 1, 1},   {0xA, f2x, f2y, 1, 1}, {0xB, -1, -1, 6, 10},
      {0xC, -1, -1, 6, 10},    {0xD, -1, -1, 6, 10},    {0xE, -1, -1, 6, 10},
  };
  for (const Case& c : cases) {
    const Bytes r = IrSerialSim::report8(c.t, X, Y, 32, 96, 0, 128);
    const Out com = run(IRCOM_PressXYPos8, r);
    const Out usb = run(IRUSB_PressXYPos8, r);
    EXPECT_EQ(com.status, c.com) << "type " << c.t;
    EXPECT_EQ(usb.status, c.usb) << "type " << c.t;
    // Only the type's four bits come back, in the high half of the byte; the low half must be 0.
    EXPECT_EQ(usb.flag, c.t << 4) << "type " << c.t;
    EXPECT_NEAR(com.x, c.x, 1e-9) << "type " << c.t;
    EXPECT_NEAR(com.y, c.y, 1e-9) << "type " << c.t;
    EXPECT_NEAR(usb.x, c.x, 1e-9) << "type " << c.t;
    EXPECT_NEAR(usb.y, c.y, 1e-9) << "type " << c.t;
  }
}

TEST(IrReportDecode, BadArgumentsAndMissingMarker) {
  const Bytes good = IrSerialSim::report8(0, 10, 10);
  Bytes noMarker = good;
  noMarker[0] = 0xFE;
  double x, y;
  int code;
  std::uint8_t flag, oldPen = 0;
  struct Case {
    Decoder d;
    int refused;
  };
  // A refusal has a different value on each side: 0 from the serial decoders, -1 from the USB
  // ones. A caller that tests for just one of them would miss the other.
  const Case cases[] = {{IRCOM_PressXYPos8, 0}, {IRCOM_PressXYPos16, 0}, {IRUSB_PressXYPos8, -1},
                        {IRUSB_PressOldXYPos8, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.d(oldPen, nullptr, 8, &x, &y, &code, &flag), c.refused);
    EXPECT_EQ(c.d(oldPen, good.data(), 0, &x, &y, &code, &flag), c.refused);
    EXPECT_EQ(c.d(oldPen, good.data(), 8, nullptr, &y, &code, &flag), c.refused);
    // The key code's pointer is required even though this report is a touch and carries no key.
    EXPECT_EQ(c.d(oldPen, good.data(), 8, &x, &y, nullptr, &flag), c.refused);
    // The type byte's pointer is required too, even by IRCOM_PressXYPos8, which never writes
    // through it in the fine-position test.
    EXPECT_EQ(c.d(oldPen, good.data(), 8, &x, &y, &code, nullptr), c.refused);
    EXPECT_EQ(c.d(oldPen, noMarker.data(), 8, &x, &y, &code, &flag), c.refused);
  }
}

// Key bits in the order 0, 1, 3, 2, 4 and pen-tray bits 3, 2, 1, 0: the last
// set bit wins; a key leaves the pen-tray memory alone.
TEST(IrReportDecode, KeyBitsAndThePenTrayMemory) {
  struct Case {
    int keys, tray;
    int code;
  };
  // Keys 0Ch set bits 2 and 3: bit 3 gives code 3, then bit 2, looked at later, replaces it with
  // 4. Tray 09h gives 10 for bit 3 and then 13 for bit 0. With keys 12h and a full tray the key's
  // code 5 wins.
  const Case cases[] = {{0x01, 0, 1}, {0x02, 0, 2}, {0x08, 0, 3}, {0x04, 0, 4}, {0x10, 0, 5}, {0x11, 0, 5},
                        {0x0C, 0, 4}, {0x0A, 0, 3}, {0x12, 0x0F, 5}, {0, 0x08, 10}, {0, 0x04, 11},
                        {0, 0x02, 12}, {0, 0x01, 13}, {0, 0x09, 13}, {0, 0x0C, 11}};
  for (const Case& c : cases) {
    std::uint8_t oldPen = 0;
    const Out com = run(IRCOM_PressXYPos8, IrSerialSim::keys8(c.keys, c.tray), oldPen);
    EXPECT_EQ(com.status, IRREPORT_KEY);
    EXPECT_EQ(com.code, c.code) << c.keys << "/" << c.tray;
    EXPECT_EQ(oldPen, c.keys ? 0 : c.tray) << "a key report with a key bit keeps the memory";
    // Each decoder gets a memory of its own; with a shared one, the tray stored by the first would
    // be old news to the next.
    std::uint8_t oldPen16 = 0;
    const Out l = run(IRCOM_PressXYPos16, IrSerialSim::keys16(c.keys, c.tray), oldPen16);
    EXPECT_EQ(l.status, IRREPORT_KEY);
    EXPECT_EQ(l.flag, c.code) << "the long report's code is in the type byte";
    std::uint8_t oldPenUsb = 0;
    EXPECT_EQ(run(IRUSB_PressXYPos8, IrSerialSim::keys8(c.keys, c.tray), oldPenUsb).code, c.code);
    Bytes old = IrSerialSim::keys8(c.keys, c.tray);
    // The older layout marks a key report with C0h in byte 1; the key and tray bits stay where
    // they are.
    old[1] = 0xC0;
    std::uint8_t oldPenOld = 0;
    EXPECT_EQ(run(IRUSB_PressOldXYPos8, old, oldPenOld).code, c.code);
  }
  // The same tray twice: the second says nothing new.
  for (Decoder d : {IRCOM_PressXYPos8, IRUSB_PressXYPos8}) {
    std::uint8_t oldPen = 0;
    const Bytes r = {0xFF, 0xF0, 0, 0, 0, 0, 0, 0x01};
    const Out first = run(d, r, oldPen);
    const Out second = run(d, r, oldPen);
    EXPECT_EQ(first.status, IRREPORT_KEY);
    EXPECT_EQ(first.code, 13);
    EXPECT_EQ(second.status, IRREPORT_KEY);
    // A repeated tray keeps the key status, and only the code, now 0, tells that nothing changed.
    EXPECT_EQ(second.code, 0);
    // Each board keeps its own memory: another board's first tray is news.
    std::uint8_t otherBoard = 0;
    EXPECT_EQ(run(d, r, otherBoard).code, 13);
  }
}

TEST(IrReportDecode, TheLongReport) {
  // After the kind come weight, beam, weight, beam for X and then the same for Y. Each weight
  // counts for the other beam: X is (30 * 100 + 10 * 104) / 40 = 101, not 103.
  const Bytes touch = IrSerialSim::report16(0x7F, 10, 100, 30, 104, 20, 50, 20, 60);
  Out o = run(IRCOM_PressXYPos16, touch);
  EXPECT_EQ(o.status, IRREPORT_TOUCH);
  EXPECT_DOUBLE_EQ(o.x, 101.0);
  EXPECT_DOUBLE_EQ(o.y, 55.0);
  EXPECT_EQ(o.flag, 0);
  EXPECT_EQ(o.code, 0);

  Bytes spoilt = touch;
  // One flipped bit must be enough to fail the checksum, though the kind and marker are still
  // good.
  spoilt[14] ^= 1;
  EXPECT_EQ(run(IRCOM_PressXYPos16, spoilt).status, IRREPORT_DAMAGED);

  // Crosswise again on Y: (1 * 7 + 3 * 11) / 4 = 10. The kind 7Ah turns the same layout into a
  // hover, with 30h in the type byte.
  o = run(IRCOM_PressXYPos16, IrSerialSim::report16(0x7A, 1, 300, 1, 302, 3, 7, 1, 11));
  EXPECT_EQ(o.status, IRREPORT_HOVER);
  EXPECT_EQ(o.flag, 0x30);
  EXPECT_DOUBLE_EQ(o.x, 301.0);
  EXPECT_DOUBLE_EQ(o.y, 10.0);

  // All weights are 0 here, yet this is a release and not damage: the weights matter only where a
  // position is wanted.
  EXPECT_EQ(run(IRCOM_PressXYPos16, IrSerialSim::report16(0x80, 0, 0, 0, 0, 0, 0, 0, 0)).status, IRREPORT_RELEASED);
  EXPECT_EQ(run(IRCOM_PressXYPos16, IrSerialSim::report16(0x55, 1, 1, 1, 1, 1, 1, 1, 1)).status, IRREPORT_OTHER);
}

// Both weights of an axis 0 define no position: damaged, never a division by 0.
TEST(IrReportDecode, ZeroWeightsAreDamage) {
  for (int kind : {0x7F, 0x7A}) {
    // X alone has no weights here and Y alone in the next check, so each axis must be tested by
    // itself.
    EXPECT_EQ(run(IRCOM_PressXYPos16, IrSerialSim::report16(kind, 0, 100, 0, 104, 1, 5, 1, 5)).status,
              IRREPORT_DAMAGED);
    EXPECT_EQ(run(IRCOM_PressXYPos16, IrSerialSim::report16(kind, 1, 100, 1, 104, 0, 5, 0, 5)).status,
              IRREPORT_DAMAGED);
  }
  // One weight 0 is a position all the same.
  EXPECT_EQ(run(IRCOM_PressXYPos16, IrSerialSim::report16(0x7F, 0, 100, 4, 104, 1, 5, 1, 5)).x, 100.0);
}

TEST(IrReportDecode, TheOlderUsbLayout) {
  struct Case {
    std::uint8_t b1;
    int status;
    double x, y;
  };
  // Beams X 10, Y 20; intensities a 32 b 96 c 64 d 64.
  const double f1x = 10.375, f1y = 20.5;
  // The top two bits of byte 1 choose the status; 20h asks for a fine X and 10h for a fine Y,
  // independently. For 80h no position is written.
  const Case cases[] = {{0x00, IRREPORT_TOUCH, 10, 20},      {0x20, IRREPORT_TOUCH, f1x, 20},
                        {0x10, IRREPORT_TOUCH, 10, f1y},     {0x30, IRREPORT_TOUCH, f1x, f1y},
                        {0x40, IRREPORT_HOVER, 10, 20},      {0x80, IRREPORT_OTHER, -1, -1}};
  for (const Case& c : cases) {
    const Bytes r = {0xFF, c.b1, 0x0A, 0x20, 0x60, 0x14, 0x40, 0x40};
    const Out o = run(IRUSB_PressOldXYPos8, r);
    EXPECT_EQ(o.status, c.status) << int(c.b1);
    // The fine bits are masked out of the type byte, so 30h comes back as 0.
    EXPECT_EQ(o.flag, c.b1 & 0xC0);
    EXPECT_DOUBLE_EQ(o.x, c.x) << int(c.b1);
    EXPECT_DOUBLE_EQ(o.y, c.y) << int(c.b1);
  }
  // Beams of 80h on both axes mean no touch here too, but with another status than
  // IRUSB_PressXYPos8 gives.
  EXPECT_EQ(run(IRUSB_PressOldXYPos8, Bytes{0xFF, 0x00, 0x80, 0, 0, 0x80, 0, 0}).status, IRREPORT_NONE);
  EXPECT_EQ(run(IRUSB_PressOldXYPos8, Bytes{0xFF, 0x40, 0x0A, 0, 0, 0x14, 0, 0}).status, IRREPORT_HOVER);
}

TEST(IrReportDecode, TheLongReportSubtypes) {
  int count = 0;
  // Counting over all 16-bit values catches a subtype added or dropped by mistake, which the few
  // samples below could miss.
  for (int s = 0; s <= 0xFFFF; ++s) count += IRCOM_IsLongReportSubType(s);
  EXPECT_EQ(count, 60);
  EXPECT_TRUE(IRCOM_IsLongReportSubType(0x4201));
  EXPECT_TRUE(IRCOM_IsLongReportSubType(0x2202));
  EXPECT_TRUE(IRCOM_IsLongReportSubType(0x5610));
  EXPECT_FALSE(IRCOM_IsLongReportSubType(0x4203));
}

TEST(IrReportDecode, PenTraySlots) {
  // Codes 10 to 13 give slot code - 9. The neighbours 9 and 14, a key's code 5 and the empty code
  // 0 give slot 0.
  const int codes[][2] = {{13, 4}, {12, 3}, {11, 2}, {10, 1}, {0, 0}, {5, 0}, {14, 0}, {9, 0}};
  for (const auto& c : codes) EXPECT_EQ(IR_PenTraySlot(c[0]), c[1]) << c[0];
}

TEST(IrSerialRecords, SerialNumberText) {
  struct Case {
    int wire, subType, L, R, B;
    const char* sn;
  };
  // The digit after V tells which key groups are present: 1 left, 2 right, 3 left and right, 4 all
  // three, 0 level alone; the next digit is their count. Left with level, or no keys, gives V5xx.
  // WIRE_WCOM gets an empty text.
  const Case cases[] = {
      {WIRE_COM, 0x2202, 6, 6, 0, "ZDI-C2202-V36"}, {WIRE_USB, 0x2202, 6, 6, 0, "ZDI-U2202-V36"},
      {WIRE_COM, 0x2202, 0, 0, 0, "ZDI-C2202-V5xx"}, {WIRE_WCOM, 0x2202, 6, 6, 0, ""},
      {WIRE_COM, 0x4201, 4, 0, 0, "ZDI-C4201-V14"},  {WIRE_COM, 0x4201, 0, 5, 0, "ZDI-C4201-V25"},
      {WIRE_COM, 0x4201, 0, 0, 7, "ZDI-C4201-V07"},  {WIRE_COM, 0x4201, 3, 3, 3, "ZDI-C4201-V43"},
      {WIRE_COM, 0x4201, 3, 0, 3, "ZDI-C4201-V5xx"}, {WIRE_USB, 0xabcd, 0, 0, 0, "ZDI-Uabcd-V5xx"},
  };
  for (const Case& c : cases) {
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    // The wire enters the record only through this call, so it has to come before IR_SetSnInfo,
    // whose text depends on it.
    IR_SetHardwareInfo(&info, c.wire);
    info.subType = c.subType;
    tagHotKeyInfo keys;
    std::memset(&keys, 0, sizeof keys);
    keys.nHasLeftKey = c.L;
    keys.nHasRightKey = c.R;
    keys.nHasLevelKey = c.B;
    IR_SetSnInfo(&info, &keys);
    EXPECT_STREQ(info.SN, c.sn);
  }
}

TEST(IrSerialRecords, HardwareInfo) {
  tagConnectInfo info;
  // The fill is not zero, so that a boardType of 0 afterwards proves the field was written.
  std::memset(&info, 0x55, sizeof info);
  IR_SetHardwareInfo(&info, WIRE_WCOM);
  EXPECT_EQ(info.boardType, 0);
  EXPECT_EQ(info.connectType, WIRE_WCOM);
  EXPECT_EQ(info.calibrateFlag, 1);
  EXPECT_EQ(info.nHardwareInfo, 256);
  tagConnectInfo untouched;
  std::memset(&untouched, 0x55, sizeof untouched);
  // An unknown wire must leave the record as it was, which the surviving fill shows, and a null
  // record must simply be passed over.
  IR_SetHardwareInfo(&untouched, -1);
  IR_SetHardwareInfo(nullptr, 0);
  EXPECT_EQ(untouched.nHardwareInfo, 0x55555555);
}

}  // namespace
