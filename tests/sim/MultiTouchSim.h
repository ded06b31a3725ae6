#pragma once
// A simulated multi-touch frame on HID, from the firmware's side: IR
// multi-touch (board types 8, 13), CCD (9 with two contacts, 14 with ten;
// 32-byte reports) and capacitive (15). It answers what the service sends:
//
//   04 01 00     ->  04 01 00 00 T 00                  (first handshake)
//   02 01 00     ->  02 01 B+1 V0..V7 00 00 00 00 00 P 00 A0..A3 C0..C3 S0..S3
//                    (B board type; V0..V3 low nibbles the subtype, V4..V7 the
//                     BCD firmware date; P touch protocol 0)
//   02 04 m      ->  02 04 m                           (work mode, echoed)
//   02 F0 / F2   ->  the flash package protocol (SimulatedFlash)
//   02 03 00     ->  nothing (the host's answer to a heartbeat; recorded)
//
// and reports on its own: touch reports 01 then contact slots of 6 bytes
// (state 07 touching / 04 lifted, contact id, x, y little-endian), fingers
// packed from slot 0 or each at the slot of its id; heartbeats 02 03 (once,
// or every period of its own clock); rover 03 09 01/02; pen tray 03 0E.
// Every report is as long as the board type's report length, unless the
// board's own reports are given another size (setOwnReportSize: CCD and
// capacitive frames send 32- and 64-byte reports alike). Whatever the host
// writes is recorded. Silent and garbage modes; refused flash writes
// through flash().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/Fingers.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatedFlash.h"

namespace tessaly::sim {

class MultiTouchSim : public HidFirmware {
 public:
  enum class ReplyMode { Normal, Silent, Garbage };
  enum class Layout { Packed, AtIdSlot };

  using Finger = sim::Finger;

  // boardType 8, 9, 13, 14 or 15; firmwareDate BCD, e.g. 0x20120731.
  explicit MultiTouchSim(int boardType = 8, std::uint32_t firmwareDate = 0x20120731);
  ~MultiTouchSim() override;

  platform::HidDeviceInfo info() const override;
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override;

  int boardType() const { return boardType_; }
  int reportLength() const;
  // The size of the board's own reports (touch, heartbeat, rover, pen tray):
  // 32 or 64 bytes, 0 for the board type's length. A 64-byte report of a
  // 32-byte board carries the data in half dataHalf (0 first, 1 second), the
  // other half zero; a 32-byte report of a 64-byte board is its first 32
  // bytes. Answers to the host keep the board type's length.
  void setOwnReportSize(int bytes, int dataHalf = 0);
  SimulatedFlash& flash() { return flash_; }
  void setReplyMode(ReplyMode mode);
  void setLayout(Layout layout);
  // A calibration in packages 64..66 whose standard points are the given ones
  // (centre, then the eight around it clockwise from the top-left).
  void storeCalibration(const int (&std9)[9][2]);

  // One touch report with these fingers (at most the board's slot count).
  bool touch(const std::vector<Finger>& fingers);
  // One finger alone, moving the way a finger does: from where it last
  // touched it slides in reports at most kGlideStep apart; lifting ends it.
  bool moveFinger(int id, std::uint16_t x, std::uint16_t y, bool down);
  static constexpr int kGlideStep = 4000;
  // The report touch() would send.
  Bytes touchReport(const std::vector<Finger>& fingers) const;
  // The board's heartbeat 02 03 once.
  bool heartbeat();
  // ... or every periodMs of its own clock, whatever the host writes (not
  // while silent or sending garbage).
  void setHeartbeat(bool on, int periodMs = 40);
  bool rover(bool on);
  bool penTray(std::uint8_t bits);
  // Any report of the board's length starting with these bytes.
  bool send(const Bytes& head);

  std::vector<Bytes> received() const;
  void clearReceived();
  std::vector<int> workModes() const;

 private:
  Bytes makeReport(const Bytes& head) const;
  // A report of the board type's length in the size of the board's own reports.
  Bytes ownSize(Bytes report) const;
  Bytes replyTo(const Bytes& request) const;  // under mutex_
  void heartbeatBody();

  const int boardType_;
  const std::uint32_t firmwareDate_;
  mutable std::mutex mutex_;
  ReplyMode mode_ = ReplyMode::Normal;
  Layout layout_ = Layout::Packed;
  SimulatedFlash flash_;
  std::vector<Bytes> received_;
  std::vector<int> workModes_;
  FingerGlide glide_{kGlideStep};
  std::atomic<int> ownLength_{0};
  std::atomic<int> ownHalf_{0};

  std::condition_variable wake_;
  bool heartbeatOn_ = false;
  int heartbeatPeriodMs_ = 40;
  std::chrono::steady_clock::time_point nextBeat_{};
  bool stopping_ = false;
  std::thread heartbeat_;
};

}  // namespace tessaly::sim
