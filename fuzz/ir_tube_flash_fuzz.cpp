// Fuzz bytes as a board's answers to every reader of the IR tube description
// (packages 96, 97, 98, 100, 102, 103, 104 and 128) through the real HID layer
// over a backend whose board answers on the writing thread. Time is virtual:
// sleeping advances the clock, so the streamed receiver read's time-out
// costs nothing.
//
// The first input byte sets the receiver counts the device expects (low and
// high nibble). Then, for every output report, the board takes one control
// byte: its low 6 bits plus one give the answer length (1..64), bit 6 set
// means no answer, bit 7 set stamps the header the host expects; the answer's
// bytes follow. A read of package 98 first takes a count byte (0..15) and
// answers that many times. When the input runs out the board falls silent.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/TubePackages.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "fuzz/FuzzHidBoard.h"

namespace {

constexpr int kComNo = 5;

using fuzzhid::Bytes;

std::vector<Bytes> answersTo(const std::uint8_t* out, std::size_t len) {
  std::vector<Bytes> all;
  int count = 1;
  if (len >= 3 && out[0] == 0x02 && out[1] == 0xF2 && out[2] == TUBE_PKG_RECEIVER) {
    std::uint8_t c = 0;
    if (!fuzzhid::take(c)) return all;
    count = c % 16;
  }
  for (int i = 0; i < count; ++i) {
    auto a = fuzzhid::whiteboardAnswer(out, len);
    if (!a.empty()) all.push_back(std::move(a));
  }
  return all;
}

HIDDevice* setUpOnce() {
  static HIDDevice* dev = [] {
    HIDDevice* d = fuzzhid::openBoard(answersTo);
    tagConnectInfo info{};
    info.comNo = kComNo;
    info.boardType = 13;
    info.connectType = WIRE_HID;
    std::strcpy(info.sDeviceName, "0");
    if (g_cPool.AddToPool(info, tagHotKeyInfo{}, tagFreqInfo{}) != 0) __builtin_trap();
    return d;
  }();
  return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIDDevice* dev = setUpOnce();
  if (size < 1) return 0;
  fuzzhid::newInput(dev);
  const int seq = g_cPool.GetSeq(kComNo);
  CBaseInfo& base = g_cBaseInfo[seq];
  // Every input starts from the same device state.
  tagLEDInfo expected{};
  expected.tbrcvnum = data[0] & 0x0F;
  expected.rlrcvnum = data[0] >> 4;
  base.SetLEDInfo(expected);
  base.SetWorkMode(0);
  fuzzhid::setInput(data + 1, size - 1);

  int mode = 0;
  HID_GetFlashIRTubConfigInfo(dev, kComNo, mode);
  tagLEDInfo info{};
  HID_GetFlashIRTubSnderConfigInfo(dev, info);
  base.SetLEDInfo(expected);
  static float x[TUBE_MAX_READ_RCV], y[TUBE_MAX_READ_RCV];
  static tagRcvLEDInfo records[TUBE_MAX_READ_RCV];
  bool present[TUBE_MAX_READ_RCV] = {false};
  HID_GetFlashIRTubRcverConfigInfo(dev, seq, x, y, records, present);
  HID_GetFlashPhyIRTubConfigInfo(dev);
  float a, b, c, d;
  HID_GetFlashTubDevGainInfo(dev, a, b, c, d);
  // Whatever the board said, the device's tables stay within their bounds.
  if (base.GetRcvNum() > IR_MAX_RECEIVERS || base.totalSndNum > IR_MAX_SENDERS) __builtin_trap();
  for (int i = 0; i < TUBE_MAX_READ_RCV; ++i)
    if (present[i] && (records[i].seq != i || i >= base.GetRcvNum())) __builtin_trap();
  fuzzhid::setInput(nullptr, 0);
  return 0;
}
