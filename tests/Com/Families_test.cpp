// The scan's one list of board families: each (bus, board type) has at most
// one family, the IR HID whiteboard is served by its family with its receive
// thread and setters, the multi-touch frames by theirs, the types without a
// thread of their own are the EM HID family's, and the rest have no family yet.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "Base/BoardTraits.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/Touch/TouchFamily.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/Families.h"
#include "Com/Family/IrSerial/IrSerialFamily.h"
#include "Com/Family/IrUsb/IrUsbFamily.h"

namespace {

TEST(FamiliesTest, EachBusAndBoardTypeHasAtMostOneFamily) {
  std::size_t count = 0;
  const BoardFamily* const* all = Families_All(&count);
  ASSERT_GE(count, 1u);
  std::set<std::pair<int, int>> served;
  for (std::size_t i = 0; i < count; ++i) {
    const BoardFamily& f = *all[i];
    SCOPED_TRACE(f.name);
    EXPECT_NE(f.receiveThread, nullptr);
    EXPECT_NE(f.decoder, nullptr);
    // A family serves board types, or every board of its touch protocols. The
    // early and HL EM boards register as EM boards on serial lines, the EM
    // serial family's pair: they are reached through a scan entry and claim
    // no board type. The OEM frame's and the LAN board's families find their
    // boards through scan entries of their own, which start their threads.
    if (f.boardTypeCount == 0) {
      const bool ownScan = (static_cast<bool>(f.scan.OEM_Scan) && !f.scan.HID_Scan) ||
                           (f.wire == WIRE_LAN && static_cast<bool>(f.scan.LANDEV_Scan)) ||
                           (f.wire == WIRE_WCOM && static_cast<bool>(f.scan.Dongle_HandShake));
      EXPECT_TRUE(f.touchProtocols != 0 || ownScan ||
                  (f.wire == WIRE_COM && (std::string(f.name) == "EarlyEm" || std::string(f.name) == "HlEm")));
      continue;
    }
    for (std::size_t t = 0; t < f.boardTypeCount; ++t) {
      EXPECT_TRUE(served.insert({f.wire, f.boardTypes[t]}).second) << "board type " << f.boardTypes[t];
      EXPECT_EQ(Families_Find(f.wire, f.boardTypes[t]), &f);
    }
  }
}

TEST(FamiliesTest, TheIrWhiteboardOnHidIsTheIrHidFamily) {
  const BoardFamily* f = Families_Find(WIRE_HID, BOARD_IR);
  ASSERT_EQ(f, &g_IrHidFamily);
  EXPECT_EQ(f->receiveThread, &IRHID_ThreadEntry);
  EXPECT_EQ(f->setHotkeyInfo, &IRHID_SetHotkeyInfo);
  EXPECT_EQ(f->setHardwareInfo, &HID_SetHardwareInfo);
  EXPECT_EQ(f->setFreqInfo, nullptr);
  EXPECT_TRUE(static_cast<bool>(f->scan.HID_Scan));
  EXPECT_FALSE(static_cast<bool>(f->scan.IRCOM_Scan));
  // The same board type on another bus is another family's.
  EXPECT_EQ(Families_Find(WIRE_COM, BOARD_IR), &g_IrSerialFamily);
  EXPECT_EQ(Families_Find(WIRE_USB, BOARD_IR), &g_IrUsbFamily);
}

TEST(FamiliesTest, HidBoardsWithoutAFamilyCannotBeConnected) {
  for (int t = -1; t <= 20; ++t) {
    // The types whose traits row has no thread of their own: the EM HID
    // thread serves those.
    const bool served = t == BOARD_IR || Board_IsIrMulti(t) || t == BOARD_LXCCD || t == BOARD_LXCCD_MULTI ||
                        t == BOARD_CAP || t == BOARD_EMIR || Board_IsNewEmIr(t) ||
                        (t >= 0 && Board_ReceiveThread(t) == ReceiveThreadKind::EmHid);
    EXPECT_EQ(HID_FamilyOf(t, 0) != nullptr, served) << t;
    // A touch-protocol board goes to the touch family whatever its type.
    EXPECT_EQ(HID_FamilyOf(t, 1), &g_TouchFamily) << t;
    EXPECT_EQ(HID_FamilyOf(t, 2), &g_TouchFamily) << t;
    EXPECT_EQ(HID_FamilyOf(t, 3) != nullptr, served) << t;
  }
  EXPECT_EQ(Families_FindTouch(WIRE_HID, 1), &g_TouchFamily);
  EXPECT_EQ(Families_FindTouch(WIRE_COM, 2), nullptr);
  EXPECT_EQ(Families_FindTouch(WIRE_HID, 0), nullptr);
}

// The family's decoder is the pure decoder: records reach the sink it is given.
TEST(FamiliesTest, TheFamilyDecoderWritesToItsSink) {
  struct Sink : DecodeSink {
    int points = 0;
    void point(const DecodedPoint& p) override {
      ++points;
      EXPECT_EQ(p.penType, PEN_CONTACT);
      EXPECT_EQ(p.x, 0x1234);
    }
    void penTray(int, int, int) override {}
  } sink;
  std::uint8_t report[16] = {0x01, 0x07, 0x00, 0x34, 0x12, 0x78, 0x56};
  IRHID_ResetDecoderState(650);
  EXPECT_EQ(g_IrHidFamily.decoder(650, report, 16, sink), IRHID_RESULT_PEN_DOWN);
  EXPECT_EQ(sink.points, 1);
  IRHID_ResetDecoderState(650);
}

}  // namespace
