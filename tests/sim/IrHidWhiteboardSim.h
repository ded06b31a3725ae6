#pragma once
// A simulated IR whiteboard on HID (board type 0), from the firmware's side.
// It answers, byte for byte, what the service sends it:
//
//   04 01 00            ->  04 01 00 00 T 00            (T: first-handshake type byte)
//   02 01 00            ->  02 01 B+1 V0..V7 E 00 00 K W15 P W17 A0..A3 C0..C3 S0..S3
//                           (B board type, V firmware version: V0..V3's low nibbles
//                            the subtype, V4..V7 the BCD date; E EM hardware type,
//                            K hotkey code, P touch protocol, A/C/S flash addresses)
//   03 07               ->  03 07 xl xh yl yh           (X/Y tube counts)
//   02 04 m             ->  02 04 m                     (work mode, echoed)
//   02 03 00            ->  02 03 00                    (answer to the host's heartbeat)
//   03 0D m             ->  03 0D m                     (pen mode)
//   02 F0 / 02 F2 ...   ->  the flash package protocol (SimulatedFlash)
//
// and it reports on its own: pen reports 01 07 00 xl xh yl yh (down or moving)
// and 01 02 00 ... (up), dual-pen reports with both records, rover mode on
// and off 03 09 01/02 (pen reports then are rover points), the pen tray
// 03 0E k, and, when switched on, its own
// heartbeat 02 03 01 every period while in driver mode. Every report is as
// long as the board type's report length (32 bytes for an IR whiteboard).
//
// Reply modes make it silent, answer garbage, or cut its answers short.
// Runs in process (plugIn into a VirtualHidBackend) or behind the bridge.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/SimulatedDevice.h"
#include "sim/SimulatedFlash.h"

namespace tessaly::sim {

class IrHidWhiteboardSim : public HidFirmware {
 public:
  enum class ReplyMode {
    Normal,
    Silent,     // answers nothing at all
    Garbage,    // answers every request with bytes that belong to no answer
    Truncated,  // answers the whiteboard handshake with its first 20 bytes only
  };

  struct Identity {
    int boardType = 0;                  // whiteboard answer byte 2 = boardType + 1
    std::uint8_t firstHandshakeType = 0;  // byte 4 of the 04 01 answer
    // Bytes 3..10: subtype 3175h (low nibbles 5, 7, 1, 3) and date 2012-07-30.
    std::uint8_t version[8] = {0x35, 0x17, 0x31, 0x13, 0x20, 0x12, 0x07, 0x30};
    std::uint8_t emHardwareType = 0;    // byte 11
    std::uint8_t hotkeyCode = 0;        // byte 14
    std::uint8_t byte15 = 0x15;
    std::uint8_t touchProtocol = 0;     // byte 16
    std::uint8_t byte17 = 0x17;
    std::uint8_t appAddr[4] = {0x00, 0x40, 0x00, 0x00};
    std::uint8_t commAddr[4] = {0x00, 0xF0, 0x01, 0x00};
    std::uint8_t privAddr[4] = {0x00, 0xF8, 0x01, 0x00};
    std::uint16_t tubesX = 40;
    std::uint16_t tubesY = 30;
  };

  explicit IrHidWhiteboardSim(SimulatedFlash::Contents flash = SimulatedFlash::Contents::Calibrated);
  ~IrHidWhiteboardSim() override;

  platform::HidDeviceInfo info() const override;
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override;

  // Settings; may be changed while plugged.
  void setIdentity(const Identity& identity);
  Identity identity() const;
  void setReplyMode(ReplyMode mode);
  void setProductId(std::uint16_t product);
  // Work modes the board does not take: no echo, and its mode stays as it was.
  void setRefusedWorkModes(std::vector<int> modes);
  SimulatedFlash& flash() { return flash_; }

  // Touch reports. touch(x, y, true) is a pen down or move, touch(x, y,
  // false) a pen up at that point; release() lifts the pen where it last was.
  bool touch(std::uint16_t x, std::uint16_t y, bool down = true);
  bool release();
  // A dual-pen report: both records in one report, the first pen (key 00) and
  // the second (key 01), each down (07) or up (02).
  bool dualTouch(std::uint16_t x1, std::uint16_t y1, bool down1, std::uint16_t x2, std::uint16_t y2, bool down2);
  bool penTray(std::uint8_t key);
  // Rover (hover) mode on or off: 03 09 01 / 03 09 02.
  bool rover(bool on);

  // The board's own heartbeat 02 03 01 every periodMs while in driver mode.
  // Turned off, it returns once no beat is on its way: the last beat is in
  // the host's input before the call returns.
  void setHeartbeat(bool on, int periodMs = 1000);

  // Keeps back the answers to the requests `held` matches (the request is
  // recorded as any other) until releaseHeldAnswers() sends them, in order;
  // heldRequests() counts the requests held so far. An empty `held` holds
  // nothing more.
  void holdAnswersTo(std::function<bool(const Bytes&)> held);
  void releaseHeldAnswers();
  int heldRequests() const;

  // The report the board gives to one output report (empty: none). Pure, for
  // the byte-for-byte tests; does not consult the flash.
  Bytes replyTo(const Bytes& request) const;

  // What the host sent, one entry per output report.
  std::vector<Bytes> received() const;
  void clearReceived();
  // The last work mode set (-1 none yet) and every mode in order.
  int workMode() const;
  std::vector<int> workModes() const;
  int reportLength() const;

 private:
  Bytes makeReport(std::initializer_list<std::uint8_t> head) const;  // under mutex_
  void heartbeatBody();

  mutable std::mutex mutex_;
  Identity id_;
  ReplyMode mode_ = ReplyMode::Normal;
  std::uint16_t product_ = 0x0100;
  SimulatedFlash flash_;
  std::vector<Bytes> received_;
  std::vector<int> workModes_;
  std::vector<int> refusedModes_;
  std::uint16_t lastX_ = 0, lastY_ = 0;
  std::function<bool(const Bytes&)> held_;
  std::vector<Bytes> heldAnswers_;
  int heldRequests_ = 0;

  // Heartbeat thread.
  std::condition_variable wake_;
  bool heartbeatOn_ = false;
  int heartbeatPeriodMs_ = 1000;
  bool stopping_ = false;
  bool beatInFlight_ = false;  // a beat taken from the schedule, not yet sent
  std::condition_variable beatSent_;
  std::thread heartbeat_;
};

}  // namespace tessaly::sim
