// Fuzz bytes as the OEM multi-touch frame: its answers to everything the scan
// asks before it registers the board (handshake, flash marker, the subtype,
// serial-number, key-layout, private-parameter and first-hotkey packages,
// calibration), to the work-mode switch, the calibration save (F0, 37, F1,
// and the switch back to driver mode after a failure) and the heartbeat
// reply, through the real HID layer over a backend whose board answers on
// the writing thread; and its touch reports through the pure decoder into a
// sink that checks every point. Time is virtual: sleeping advances the clock,
// so a silent board costs no real time.
//
// Byte 0 of the input chooses: bit 0 set, the node takes reports of any
// length (else only 64-byte reports, as the scan sets it); bit 1 set, the
// rest is a run of touch reports for the decoder (else the board's answers).
//
// Answers: for every output report the board takes one control byte. FFh is
// silence. Otherwise its low 6 bits plus one give the answer's length
// (1..64), bit 7 set stamps the answer with the head the host waits for
// (FE, command + 1, argument; and a 00 status after a write's), and bit 6 set
// means a further answer follows (a touch report or heartbeat that comes
// first, say), up to four. The answer's bytes follow from the input. When the
// input runs out the board falls silent and the steps after that are skipped.
//
// Touch reports: one control byte (low 6 bits plus one: the length), then the
// bytes, repeated.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/DecodeSink.h"
#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/Oem/OemScan.h"
#include "fuzz/FuzzHidBoard.h"

namespace {

using fuzzhid::Bytes;

constexpr int kMaxAnswers = 4;

// The board's answers to one output report of the host.
std::vector<Bytes> answersTo(const std::uint8_t* out, std::size_t len) {
  std::vector<Bytes> answers;
  for (int i = 0; i < kMaxAnswers; ++i) {
    std::uint8_t control;
    if (!fuzzhid::take(control) || control == 0xFF) break;
    Bytes a = fuzzhid::takeBody(control);
    if ((control & 0x80) != 0 && len >= 3) {
      const std::uint8_t head[4] = {out[0], static_cast<std::uint8_t>(out[1] + 1), out[2], 0x00};
      const std::size_t n = out[1] == 0xB0 ? 4 : 3;  // a write's answer carries its status
      std::memcpy(a.data(), head, std::min(n, a.size()));
    }
    answers.push_back(std::move(a));
    if ((control & 0x40) == 0) break;
  }
  return answers;
}

HIDDevice* setUpOnce() {
  static HIDDevice* dev = fuzzhid::openBoard(answersTo, fuzzhid::virtualClock, fuzzhid::virtualSleep, 0x0101, "fuzz-oem-frame");
  return dev;
}

bool terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

// Every point the decoder hands on must be one of the frame's ten contacts,
// touching or released, from the board it was given.
class CheckingSink final : public DecodeSink {
 public:
  explicit CheckingSink(int comNo) : comNo_(comNo) {}
  void point(const DecodedPoint& p) override {
    if (p.comNo != comNo_ || p.penID < 1 || p.penID > 10 || p.x < 0 || p.x > 65535 || p.y < 0 || p.y > 65535)
      __builtin_trap();
    if (p.penType == PEN_CONTACT)
      ++balance;
    else if (p.penType == PEN_UP)
      --balance;
    else
      __builtin_trap();
    ++points;
  }
  void penTray(int, int, int) override { __builtin_trap(); }  // the frame has no pen tray
  int balance = 0;
  int points = 0;

 private:
  int comNo_;
};

void decodeReports() {
  constexpr int kComNo = 601;
  std::uint8_t control;
  while (fuzzhid::take(control)) {
    const std::size_t len = std::min<std::size_t>((control & 0x3F) + 1u, fuzzhid::g_size);
    // An exact-size copy, so that a read past the report is seen.
    Bytes report(fuzzhid::g_data, fuzzhid::g_data + len);
    fuzzhid::setInput(fuzzhid::g_data + len, fuzzhid::g_size - len);
    CheckingSink sink(kComNo);
    const int r = OEMIRM_Decode(kComNo, report.data(), static_cast<int>(report.size()), sink);
    // Points come only with a touch result, and one that agrees with them.
    if (sink.points > 0 && r != (sink.balance < 0 ? OEM_RESULT_LIFTED : OEM_RESULT_TOUCH)) __builtin_trap();
    if (r == OEM_RESULT_HEARTBEAT && (len < 2 || report[0] != OEM_PREFIX || report[1] != OEM_HEARTBEAT))
      __builtin_trap();
  }
}

void exchange(HIDDevice* dev) {
  auto info = std::make_unique<tagConnectInfo>();
  std::memset(info.get(), 0, sizeof *info);
  tagHotKeyInfo hotkeys;
  std::memset(&hotkeys, 0, sizeof hotkeys);
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(points, 0, sizeof points);
  bool calibrationRead = false;
  const int rc = OEM_ReadBoard(*dev, 0, *info, hotkeys, points, calibrationRead);
  // Whatever the board said, the record's texts stay within their fields.
  if (!terminated(info->SN, sizeof info->SN) || !terminated(info->sDeviceName, sizeof info->sDeviceName) ||
      !terminated(info->FirmwareName, sizeof info->FirmwareName))
    __builtin_trap();
  if (rc == 0 && info->boardType != BOARD_OEM_MULTI) __builtin_trap();
  if (calibrationRead && rc != 0) __builtin_trap();

  // The readers on their own, into records the check can see.
  auto board = std::make_unique<tagBoardInfo>();
  std::memset(board.get(), 0, sizeof *board);
  auto keys = std::make_unique<tagKeyBoardInfo>();
  std::memset(keys.get(), 0, sizeof *keys);
  if (fuzzhid::inputLeft()) OEM_GetFlashInfo(dev, board.get(), keys.get());
  if (!terminated(board->acSubType, sizeof board->acSubType) ||
      !terminated(board->serialnum, sizeof board->serialnum) || !terminated(board->bomno, sizeof board->bomno) ||
      keys->nTotalKeyNum < 0 || keys->nTotalKeyNum > MAX_KEYBOARD_KEYS)
    __builtin_trap();

  if (fuzzhid::inputLeft()) OEM_SetWorkMode(dev, "0", OEM_MODE_DRIVER);
  if (fuzzhid::inputLeft()) OEM_SaveCalibrateInfo(dev, 0, points);
  if (fuzzhid::inputLeft()) OEM_ReplyHB(dev);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIDDevice* dev = setUpOnce();
  if (size < 1) return 0;
  fuzzhid::newInput(dev);
  dev->SetReportLength((data[0] & 1) != 0 ? 0 : OEM_REPORT_LEN);
  fuzzhid::setInput(data + 1, size - 1);
  if ((data[0] & 2) != 0)
    decodeReports();
  else
    exchange(dev);
  fuzzhid::setInput(nullptr, 0);
  return 0;
}
