#pragma once
// A simulated OEM multi-touch frame on HID, from the firmware's side. Every
// report is 64 bytes; it answers what the service sends:
//
//   FE A0         ->  FE A1 I0..I7                (handshake; I the board's id bytes)
//   FE A2 m       ->  FE A3 m                     (work mode, echoed)
//   FE B2 p       ->  FE B3 p + 61 payload bytes  (package read; nothing for a
//                                                  package the flash lacks)
//   FE B0 p + 61  ->  FE B1 p 00                  (package write; F0/F1 bracket)
//   FE A4         ->  nothing (the host's answer to a heartbeat; recorded)
//
// and ignores everything else, the other HID boards' 04 01 handshake among
// it. On its own it sends touch reports (01, then ten 6-byte records: state
// 07 touching / 04 released, contact id, X, Y little-endian; fingers packed
// from record 0, unused records carry id FFh) and heartbeats FE A5 (once, or
// every period while in driver mode). Whatever the host writes is recorded.
// It can answer the handshake wrongly, refuse writes, or keep silent.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/Fingers.h"
#include "sim/SimulatedDevice.h"

namespace tessaly::sim {

class OemSim : public HidFirmware {
 public:
  using Finger = sim::Finger;
  struct Write {
    std::uint8_t package;
    Bytes payload;  // 61 bytes
  };

  // An initialised flash: marker, subtype "3175 OEM", BOM "BOM-OEM-0001",
  // serial "OEM12345", key layout 0 1 2 3 4 5 6 7 8, private parameters
  // starting with 10 (touch points), a first hotkey, and a calibration that
  // is not the identity.
  OemSim();
  ~OemSim() override;

  platform::HidDeviceInfo info() const override;
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override;

  // Package contents (payload, padded to 61 bytes); erase removes a package.
  void setPackage(std::uint8_t package, const Bytes& payload);
  void erasePackage(std::uint8_t package);
  Bytes package(std::uint8_t package) const;
  // Calibration points 0..14 as package 37 holds them.
  void storeCalibration(const int (&points)[15][2]);

  // Each handshake request gets this many answers FE A7 before its FE A1.
  void setWrongHandshake(int answers);
  // Package writes get no acknowledgement and change nothing.
  void setRefuseWrites(bool refuse);
  // No answer to anything.
  void setSilent(bool silent);

  bool touch(const std::vector<Finger>& fingers);
  Bytes touchReport(const std::vector<Finger>& fingers) const;
  // One finger alone, sliding from where it last touched in steps at most
  // kGlideStep apart; lifting ends it.
  bool moveFinger(int id, std::uint16_t x, std::uint16_t y, bool down);
  static constexpr int kGlideStep = 4000;
  bool heartbeat();
  void setHeartbeat(bool on, int periodMs = 40);
  // Any 64-byte report starting with these bytes.
  bool send(const Bytes& head);

  std::vector<Bytes> received() const;
  std::vector<Write> writes() const;  // package writes acknowledged or refused, in order
  std::vector<int> workModes() const;
  int handshakes() const;
  int heartbeatReplies() const;
  void clearReceived();

 private:
  void heartbeatBody();

  mutable std::mutex mutex_;
  std::map<std::uint8_t, Bytes> flash_;
  int wrongHandshake_ = 0;
  bool refuseWrites_ = false;
  bool silent_ = false;
  int workMode_ = 0;
  std::vector<Bytes> received_;
  std::vector<Write> writes_;
  std::vector<int> workModes_;
  int handshakes_ = 0;
  int heartbeatReplies_ = 0;
  FingerGlide glide_{kGlideStep};

  std::condition_variable wake_;
  bool heartbeatOn_ = false;
  int heartbeatPeriodMs_ = 40;
  bool stopping_ = false;
  std::thread heartbeat_;
};

}  // namespace tessaly::sim
