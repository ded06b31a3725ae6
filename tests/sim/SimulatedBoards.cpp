/*
 * Builds the table the generic suites loop over: a row pairs what a board claims to be with
 * callables that make and drive its simulator. A test gets a fresh board from a row's maker and
 * hands it back to the same row's pen and heartbeat callables, which cast it to the concrete
 * simulator. HID rows fill these three callables; serial rows leave them empty and fill
 * makeSerial, as a serial board has pen and heartbeat methods of its own.
 */
#include "sim/SimulatedBoards.h"

#include "Base/BoardTraits.h"
#include "Base/DeviceRecords.h"
#include "sim/EmHidSim.h"
#include "sim/EmSerialSim.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/IrSerialSim.h"
#include "sim/MultiTouchSim.h"
#include "sim/TouchBoardSim.h"
#include "sim/OemSim.h"

#include <stdexcept>
#include <string>

namespace tessaly::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Calibration packages 64..66 whose standard points fall on 2048 and 63488
// (the corners and edge midpoints, pushed to the screen's edges): raw and
// calibrated units agree.
void storeIdentityCalibration(SimulatedFlash& flash) {
  const int lo = 2048, mid = 32768, hi = 63488;
  // Point 0 is the centre, points 1 to 8 go round the border from the low corner, and the rest are
  // zero fillers that bring the list to 17.
  const int pts[17][2] = {{mid, mid}, {lo, lo},  {mid, lo}, {hi, lo},  {hi, mid}, {hi, hi},
                          {mid, hi},  {lo, hi},  {lo, mid}, {0, 0},    {0, 0},    {0, 0},
                          {0, 0},     {0, 0},    {0, 0},    {0, 0},    {0, 0}};
  Bytes c0(60, 0), c1(60, 0), c2(60, 0);
  c0[0] = 5;
  // Writes point i as x then y, high byte first, in four bytes: 63488 becomes 248, 0 and 2048
  // becomes 8, 0. Nothing checks that at + 3 lies inside b.
  auto put = [&](Bytes& b, std::size_t at, int i) {
    b[at] = static_cast<std::uint8_t>(pts[i][0] / 256);
    b[at + 1] = static_cast<std::uint8_t>(pts[i][0] % 256);
    b[at + 2] = static_cast<std::uint8_t>(pts[i][1] / 256);
    b[at + 3] = static_cast<std::uint8_t>(pts[i][1] % 256);
  };
  // The 17 points are split 5 + 6 + 6. Byte 0 is already taken here, so points 0 to 4 fill bytes 1
  // to 20; point 4, (63488, 32768), lands in bytes 17 to 20 as 248, 0, 128, 0.
  for (int i = 0; i < 5; ++i) put(c0, 1 + 4 * i, i);
  // Points 5 to 10 fill bytes 0 to 23. Only 5 to 8 are real, so bytes 16 to 23 stay zero, and so
  // does all of c2, which gets fillers alone.
  for (int i = 0; i < 6; ++i) put(c1, 4 * i, 5 + i);
  for (int i = 0; i < 6; ++i) put(c2, 4 * i, 11 + i);
  flash.setPackage(64, c0);
  flash.setPackage(65, c1);
  flash.setPackage(66, c2);
}

// static_cast checks nothing at run time: f must be the firmware that the same row's maker
// returned, or the call is undefined behaviour.
IrHidWhiteboardSim& whiteboard(HidFirmware& f) { return static_cast<IrHidWhiteboardSim&>(f); }
EmHidSim& emBoard(HidFirmware& f) { return static_cast<EmHidSim&>(f); }

// Multi-touch frames: one finger (contact 0) is the pen. ownSize (with the
// data's half) gives the board's own reports another size than its type's.
SimulatedBoardKind multiTouchKind(const char* name, int boardType, unsigned features, int ownSize = 0,
                                  int dataHalf = 0) {
  return {name, boardType, WIRE_HID, features,
          [boardType, ownSize, dataHalf] {
            auto board = std::make_shared<MultiTouchSim>(boardType);
            board->setOwnReportSize(ownSize, dataHalf);
            storeIdentityCalibration(board->flash());
            return std::static_pointer_cast<HidFirmware>(board);
          },
          [](HidFirmware& f, std::uint16_t x, std::uint16_t y, bool down) {
            return static_cast<MultiTouchSim&>(f).moveFinger(0, x, y, down);
          },
          [](HidFirmware& f, bool on) { static_cast<MultiTouchSim&>(f).setHeartbeat(on, 40); }};
}

// A configured touch-protocol board of either generation with the identity
// calibration in its flash.
SimulatedBoardKind touchBoard(const char* name, int protocol) {
  // The members not listed keep their defaults; touchProtocol is set by name below because
  // makeSerial and silenceMs stand before it in the struct.
  SimulatedBoardKind kind{
      name, BOARD_IR_MULTI2, WIRE_HID,
      kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead,
      [protocol] {
        TouchBoardSim::Identity id;
        // Must be the same number as kind.touchProtocol below: this one goes into the board's
        // identity, the other tells the suites which family serves it.
        id.touchProtocol = protocol;
        auto board = std::make_shared<TouchBoardSim>(id);
        board->storeDefaults();
        return std::static_pointer_cast<HidFirmware>(board);
      },
      [](HidFirmware& f, std::uint16_t x, std::uint16_t y, bool down) {
        return static_cast<TouchBoardSim&>(f).touch(x, y, down);
      },
      [](HidFirmware& f, bool on) { static_cast<TouchBoardSim&>(f).setHeartbeat(on, 40); }};
  kind.touchProtocol = protocol;
  return kind;
}

// The OEM frame: its calibration package holds the same standard points.
SimulatedBoardKind oemKind() {
  SimulatedBoardKind kind{"OemMultiTouch", BOARD_IR_MULTI, WIRE_HID,
                          kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat | kFeatureUnplug |
                              kFeatureFlashRead,
                          [] {
                            auto board = std::make_shared<OemSim>();
                            const int lo = 2048, mid = 32768, hi = 63488;
                            // Same order as in storeIdentityCalibration, but with 15 entries, so
                            // six zero fillers follow the nine real points instead of eight.
                            const int pts[15][2] = {{mid, mid}, {lo, lo}, {mid, lo}, {hi, lo}, {hi, mid},
                                                    {hi, hi},   {mid, hi}, {lo, hi}, {lo, mid}, {0, 0},
                                                    {0, 0},     {0, 0},    {0, 0},   {0, 0},    {0, 0}};
                            board->storeCalibration(pts);
                            return std::static_pointer_cast<HidFirmware>(board);
                          },
                          [](HidFirmware& f, std::uint16_t x, std::uint16_t y, bool down) {
                            return static_cast<OemSim&>(f).moveFinger(0, x, y, down);
                          },
                          [](HidFirmware& f, bool on) { static_cast<OemSim&>(f).setHeartbeat(on, 40); }};
  // BOARD_IR_MULTI is also the type of IrMultiTouch8, so a lookup by type would not single out
  // this family; the name does.
  kind.family = "OemHid";
  return kind;
}

SimulatedBoardKind irSerialKind(const char* name, const char* digits, int reportLength) {
  // The three empty braces are make, pen and heartbeat. Calling an empty std::function throws
  // std::bad_function_call, so a test has to tell serial rows apart first.
  SimulatedBoardKind kind{name, BOARD_IR, WIRE_COM, kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat,
                          {}, {}, {}};
  // Only the pointer digits is captured, not its text, which must live as long as the table; the
  // string literals passed below do.
  kind.makeSerial = [digits, reportLength] {
    auto board = std::make_shared<IrSerialSim>();
    IrSerialSim::Identity id;
    id.digits = digits;
    id.reportLength = reportLength;
    // Set before the board is handed out, so a test does not meet the identity it was constructed
    // with.
    board->setIdentity(id);
    return std::static_pointer_cast<SerialBoardSim>(board);
  };
  kind.silenceMs = 1600;
  return kind;
}

}  // namespace

const std::vector<SimulatedBoardKind>& SimulatedBoards() {
  // Built once, on the first call, even if several threads race for it, and const from then on, so
  // references to its rows stay valid until static objects are destroyed at exit.
  static const std::vector<SimulatedBoardKind> table = {
      {"IrHidWhiteboard", BOARD_IR, WIRE_HID,
       kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead,
       [] {
         auto board = std::make_shared<IrHidWhiteboardSim>();
         storeIdentityCalibration(board->flash());
         return std::static_pointer_cast<HidFirmware>(board);
       },
       [](HidFirmware& f, std::uint16_t x, std::uint16_t y, bool down) { return whiteboard(f).touch(x, y, down); },
       [](HidFirmware& f, bool on) { whiteboard(f).setHeartbeat(on, 40); }},
      // Multi-touch frames. The two-contact CCD frame keeps no calibration in
      // its flash, so it has no pointer of its own until calibrated.
      multiTouchKind("IrMultiTouch8", BOARD_IR_MULTI, kFeatureIdentify | kFeatureConnect | kFeaturePen |
                                                          kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead),
      multiTouchKind("IrMultiTouch13", BOARD_IR_MULTI2, kFeatureIdentify | kFeatureConnect | kFeaturePen |
                                                            kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead),
      // CCD and capacitive frames send 32- and 64-byte reports alike; a
      // 64-byte report carries its data in either half.
      multiTouchKind("Ccd9", BOARD_LXCCD, kFeatureIdentify | kFeatureConnect | kFeatureHeartbeat | kFeatureUnplug),
      multiTouchKind("Ccd9With64ByteReports", BOARD_LXCCD,
                     kFeatureIdentify | kFeatureConnect | kFeatureHeartbeat | kFeatureUnplug, 64, 1),
      multiTouchKind("Ccd14", BOARD_LXCCD_MULTI, kFeatureIdentify | kFeatureConnect | kFeaturePen |
                                                     kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead),
      multiTouchKind("Ccd14With64ByteReports", BOARD_LXCCD_MULTI,
                     kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat | kFeatureUnplug |
                         kFeatureFlashRead,
                     64, 0),
      multiTouchKind("Capacitive15", BOARD_CAP, kFeatureIdentify | kFeatureConnect | kFeaturePen |
                                                    kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead),
      multiTouchKind("Capacitive15With32ByteReports", BOARD_CAP,
                     kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat | kFeatureUnplug |
                         kFeatureFlashRead,
                     32),
      touchBoard("TouchBoardFirstGeneration", 1),
      touchBoard("TouchBoardStandardGeneration", 2),
      {"EmHidBoard", BOARD_EM, WIRE_HID,
       kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat | kFeatureUnplug | kFeatureFlashRead,
       [] {
         // This row ends in {}, 7999: the empty braces hold the place of makeSerial so that 7999
         // reaches silenceMs.
         auto board = std::make_shared<EmHidSim>(BOARD_EM, 35);
         storeIdentityCalibration(board->flash());
         return std::static_pointer_cast<HidFirmware>(board);
       },
       [](HidFirmware& f, std::uint16_t x, std::uint16_t y, bool down) { return emBoard(f).pen(x, y, down); },
       [](HidFirmware& f, bool on) { emBoard(f).setEmHeartbeat(on, 40); },
       {}, 7999},
      {"EmSerialBoard", BOARD_EM, WIRE_COM,
       kFeatureIdentify | kFeatureConnect | kFeaturePen | kFeatureHeartbeat,
       {}, {}, {},
       [] { return std::make_shared<EmSerialSim>(EmSerialSim::Form::Em); },
       7999},
      oemKind(),
      // IR single-touch boards on a serial line, in both report lengths. They
      // report "nothing touches" while idle; sixteen 100 ms reads without a
      // report end them.
      irSerialKind("IrSerialBoard16", "4201", 16),
      irSerialKind("IrSerialBoard8", "4203", 8),
  };
  return table;
}

const SimulatedBoardKind& SimulatedBoardNamed(const std::string& name) {
  // Names are compared by content and the first match wins, so a row that repeats an earlier name
  // could not be reached here.
  for (const auto& kind : SimulatedBoards())
    if (name == kind.name) return kind;
  throw std::runtime_error("no simulated board " + name);
}

}  // namespace tessaly::sim
