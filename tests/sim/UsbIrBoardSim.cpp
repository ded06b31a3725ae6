/*
 * Simulates an IR board that takes commands over USB bulk transfers. onBulkOut() records each
 * transfer, asks replyTo() for the answer and sends it on the read pipe. replyTo() changes no
 * state, so the start and stop commands take effect in onBulkOut(). Settings and state share one
 * mutex, which is released before anything is sent.
 */
#include "sim/UsbIrBoardSim.h"

#include <algorithm>

#include "sim/IrSerialSim.h"

namespace tessaly::sim {

UsbIrBoardSim::UsbIrBoardSim() = default;

platform::SimulatedUsbDescriptor UsbIrBoardSim::descriptor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  platform::SimulatedUsbDescriptor d;
  d.info.vendorId = vendor_;
  d.info.productId = product_;
  d.info.path = "usb-ir-board";
  d.configuration = 1;
  d.interfaceNumber = 0;
  d.endpointCount = endpointCount_;
  return d;
}

Bytes UsbIrBoardSim::replyTo(const Bytes& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (command.size() != 4 || mode_ == ReplyMode::Silent) return {};
  const std::uint8_t code = command[0];
  Bytes reply(8, 0);
  reply[0] = 0xFF;

  // Rate commands: code, V, 00h, (code + V) mod 256.
  if ((code == 0x18 || code == 0x19) && command[2] == 0x00 &&
      command[3] == static_cast<std::uint8_t>(code + command[1])) {
    // Rate replies use C0h whatever the code flag is: 18h gives D8h and 19h gives D9h.
    reply[1] = static_cast<std::uint8_t>(code + 0xC0);
    reply[2] = command[1];
    // Flipping the low bit turns D8h into D9h and back, so the reply names the other rate command.
    if (mode_ == ReplyMode::WrongCode) reply[1] ^= 0x01;
    return reply;
  }

  if (command[1] != 0xFF || command[2] != 0xFF || command[3] != static_cast<std::uint8_t>(code + 0xFF + 0xFF))
    return {};
  // The detect reply carries no 80h form.
  const std::uint8_t flag = (code == 0x10 && codeFlag_ == 0x80) ? 0xC0 : codeFlag_;
  // With flag 80h, start 16h is answered as 96h, while detect 10h becomes D0h.
  reply[1] = static_cast<std::uint8_t>(code + flag);
  switch (code) {
    case 0x15:
    case 0x16:
      reply[2] = 0x20;
      break;
    case 0x10:
      reply[2] = 0x20;
      // High byte first: 300 beams go out as 01h 2Ch.
      reply[3] = static_cast<std::uint8_t>(beamX_ >> 8);
      reply[4] = static_cast<std::uint8_t>(beamX_ & 0xFF);
      reply[5] = static_cast<std::uint8_t>(beamY_ >> 8);
      reply[6] = static_cast<std::uint8_t>(beamY_ & 0xFF);
      break;
    case 0x17:
      reply[2] = static_cast<std::uint8_t>(subType_ >> 8);
      reply[3] = static_cast<std::uint8_t>(subType_ & 0xFF);
      for (int i = 0; i < 4; ++i) reply[4 + i] = version_[i];
      break;
    default:
      return {};
  }
  // Byte 2 of a version reply is subtype data that may hold any value, so the code byte is spoiled
  // there instead, 17h becoming 57h.
  if (mode_ == ReplyMode::WrongByte2) {
    if (code == 0x17)
      reply[1] = static_cast<std::uint8_t>(code + 0x40);  // no valid form of the code
    else
      reply[2] = 0x21;
  } else if (mode_ == ReplyMode::WrongCode) {
    // One higher is another command's code: a stop reply 95h becomes 96h, a start reply.
    reply[1] = static_cast<std::uint8_t>(reply[1] + 1);
  }
  return reply;
}

// The lock is held in short blocks because replyTo() locks the same mutex. Transfers to other
// pipes are recorded but not answered.
void UsbIrBoardSim::onBulkOut(std::uint8_t endpoint, const Bytes& data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(data);
  }
  if (endpoint != kWritePipe) return;
  const Bytes reply = replyTo(data);
  if (reply.empty()) return;
  // Reached only when there is a reply, so a silent board or a malformed command leaves the state
  // alone. It is set before sending, so a host that has the reply already finds reporting() up to
  // date.
  if (data[0] == 0x16 || data[0] == 0x15) {
    std::lock_guard<std::mutex> lock(mutex_);
    reporting_ = data[0] == 0x16;
  }
  sendBulkIn(kReadPipe, reply);
}

void UsbIrBoardSim::setSubType(std::uint16_t subType) {
  std::lock_guard<std::mutex> lock(mutex_);
  subType_ = subType;
}

void UsbIrBoardSim::setVersion(std::uint8_t v0, std::uint8_t v1, std::uint8_t v2, std::uint8_t v3) {
  std::lock_guard<std::mutex> lock(mutex_);
  version_[0] = v0;
  version_[1] = v1;
  version_[2] = v2;
  version_[3] = v3;
}

void UsbIrBoardSim::setBeamCounts(std::uint16_t x, std::uint16_t y) {
  std::lock_guard<std::mutex> lock(mutex_);
  beamX_ = x;
  beamY_ = y;
}

void UsbIrBoardSim::setReplyMode(ReplyMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void UsbIrBoardSim::setCodeFlag(std::uint8_t flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  codeFlag_ = flag;
}

void UsbIrBoardSim::setEndpointCount(std::uint8_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpointCount_ = count;
}

void UsbIrBoardSim::setIds(std::uint16_t vendor, std::uint16_t product) {
  std::lock_guard<std::mutex> lock(mutex_);
  vendor_ = vendor;
  product_ = product;
}

std::vector<Bytes> UsbIrBoardSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool UsbIrBoardSim::touch(std::uint16_t x, std::uint16_t y, bool down) {
  if (!down) return sendReport({0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00});
  // Hundredths become whole beams, rounded down and capped at 511: 30050 gives 300, and 65535
  // gives 655, sent as 511.
  return sendReport(IrSerialSim::report8(0, std::min(x / 100, 511), std::min(y / 100, 511)));
}

bool UsbIrBoardSim::reporting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reporting_;
}

}  // namespace tessaly::sim
