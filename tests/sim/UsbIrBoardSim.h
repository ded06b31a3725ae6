#pragma once
// A simulated IR board of the USB-bulk family, from the firmware's side: it
// takes 4-byte commands on the write pipe (2) and answers with 8-byte replies
// on the read pipe (1).
//
//   command frame   code, FFh, FFh, (code - 2) mod 256
//   start  16h      FFh, 16h|96h|D6h, 20h, 0...
//   stop   15h      FFh, 15h|95h|D5h, 20h, 0...
//   detect 10h      FFh, 10h|D0h, 20h, X hi, X lo, Y hi, Y lo, 0
//   get version 17h FFh, 17h|97h|D7h, subtype hi, subtype lo, version x4
//   rate   18h/19h, V, 00h, (code + V) mod 256  ->  FFh, D8h/D9h, V, 0...
//
// Tests can make it silent, answer wrongly, or send reports of their own.

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/SimulatedDevice.h"

namespace tessaly::sim {

class UsbIrBoardSim : public UsbFirmware {
 public:
  enum class ReplyMode {
    Normal,     // the reply of the table
    Silent,     // no reply at all
    WrongByte2, // start/stop/detect with 21h in place of 20h; get version with a bad code byte
    WrongCode,  // byte 1 names another command
  };

  UsbIrBoardSim();

  platform::SimulatedUsbDescriptor descriptor() const override;
  void onBulkOut(std::uint8_t endpoint, const Bytes& data) override;

  // Settings; may be changed while plugged.
  void setSubType(std::uint16_t subType);
  void setVersion(std::uint8_t v0, std::uint8_t v1, std::uint8_t v2, std::uint8_t v3);
  void setBeamCounts(std::uint16_t x, std::uint16_t y);
  void setReplyMode(ReplyMode mode);
  // Added to the command code in byte 1 of the replies: 00h, 80h or C0h.
  void setCodeFlag(std::uint8_t flag);
  // Interface shape presented to the backend (defaults: the boards' one).
  void setEndpointCount(std::uint8_t count);
  void setIds(std::uint16_t vendor, std::uint16_t product);

  // One 8-byte report (or any packet) to the host on the read pipe.
  bool sendReport(const Bytes& report) { return sendBulkIn(kReadPipe, report); }
  // A touch at raw coordinates (hundredths of a beam; the report carries the
  // whole beams, type 0 in either layout), or "nothing touches".
  bool touch(std::uint16_t x, std::uint16_t y, bool down);

  // Everything written to the board, one entry per transfer.
  std::vector<Bytes> received() const;
  bool reporting() const;

  static constexpr std::uint8_t kReadPipe = 1;
  static constexpr std::uint8_t kWritePipe = 2;

  // The reply the board gives to one transfer (empty: none). Pure, for tests.
  Bytes replyTo(const Bytes& command) const;

 private:
  mutable std::mutex mutex_;
  std::uint16_t vendor_ = 0x04D8;
  std::uint16_t product_ = 2;
  std::uint8_t endpointCount_ = 2;
  std::uint16_t subType_ = 0x2202;
  std::uint8_t version_[4] = {1, 2, 3, 4};
  std::uint16_t beamX_ = 300;
  std::uint16_t beamY_ = 240;
  ReplyMode mode_ = ReplyMode::Normal;
  std::uint8_t codeFlag_ = 0x80;
  bool reporting_ = false;
  std::vector<Bytes> received_;
};

}  // namespace tessaly::sim
