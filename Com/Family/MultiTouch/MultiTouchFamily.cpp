#include "Com/Family/MultiTouch/MultiTouchFamily.h"

#include "Base/BoardTraits.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"
#include "Com/Family/MultiTouch/MultiTouchThread.h"
#include "Com/Hid/HidScan.h"

namespace {

const int kBoardTypes[] = {BOARD_IR_MULTI, BOARD_IR_MULTI2, BOARD_LXCCD, BOARD_LXCCD_MULTI, BOARD_CAP};

// The descriptor's decoder hands everything on as points, the pipeline's way
// (contacts in slot order); frames are the TUIO hand-off's business.
class PointsOnly final : public MultiTouchSink {
 public:
  explicit PointsOnly(DecodeSink& sink) : sink_(sink) {}
  void point(const DecodedPoint& p) override { sink_.point(p); }
  void penTray(int comNo, int penSelected, int parm1) override { sink_.penTray(comNo, penSelected, parm1); }
  void contact(const DecodedPoint& p) override { sink_.point(p); }
  void frameEnd(int, const DecodedPoint*, int) override {}
  void remoteControl(int, const std::uint8_t*) override {}

 private:
  DecodeSink& sink_;
};

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  PointsOnly points(sink);
  return IRMULTHID_Decode(comNo, report, len, BOARD_IR_MULTI, points);
}

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.HID_Scan = HID_Scan;
  return entries;
}

}  // namespace

const BoardFamily g_MultiTouchHidFamily = {
    "MultiTouchHid",
    WIRE_HID,
    kBoardTypes,
    sizeof kBoardTypes / sizeof kBoardTypes[0],
    scanEntries(),
    MultiTouch_ThreadEntry,
    decodeForFamily,
    HID_SetHotkeyInfo,
    nullptr,  // no frequency bands
    HID_SetHardwareInfo,
};
