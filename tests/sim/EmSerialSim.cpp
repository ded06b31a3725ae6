/*
 * Simulates EM pen boards on a serial line in three forms, each with its own framing and
 * identification. onBytes() collects what the host writes, cuts it into requests by the form's
 * rule, records each and writes the reply, if there is one. An accepted identification request
 * leaves its key byte in rand_, and the Early form's later reports are XORed with it, so the
 * handshake has to come before reports the host can read. Identity, mode and the record of
 * requests are guarded by mutex_, which is released before a reply is written.
 */
#include "sim/EmSerialSim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tessaly::sim {

// Returns the points strictly between the two ends, so the caller still reports the end itself.
// From (0, 0) to (6000, 1000) the longer side gives 3 steps, and dividing by 4 yields (1500, 250),
// (3000, 500) and (4500, 750). Each hop stays under 2000 on both axes, and a move shorter than
// that gives no points.
std::vector<std::pair<std::uint16_t, std::uint16_t>> penPath(int x0, int y0, int x1, int y1) {
  constexpr int kStep = 2000;
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / kStep;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> path;
  for (int i = 1; i <= steps; ++i)
    path.emplace_back(static_cast<std::uint16_t>(x0 + (x1 - x0) * i / (steps + 1)),
                      static_cast<std::uint16_t>(y0 + (y1 - y0) * i / (steps + 1)));
  return path;
}

const std::uint8_t EmSerialSim::kNewIdWord[5] = {'T', 'E', 'S', 'S', 'L'};
const std::uint8_t EmSerialSim::kOldIdWord[4] = {'E', 'M', 'P', 'N'};
const std::uint8_t EmSerialSim::kEarlyIdWord[4] = {'T', 'R', 'E', 'L'};
const std::uint8_t EmSerialSim::kHlIdWord[5] = {'H', 'L', 'E', 'M', '1'};
const char* const EmSerialSim::kEarlyModels[6] = {"TR-A1", "TR-A2", "TR-B1", "TR-B2", "TR-C1", "TR-C2"};

EmSerialSim::EmSerialSim(Form form) : form_(form) { start(); }

EmSerialSim::~EmSerialSim() { finish(); }

void EmSerialSim::setIdentity(const Identity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = identity;
}
void EmSerialSim::setMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}
std::vector<EmSerialSim::Bytes> EmSerialSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}
void EmSerialSim::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

// XOR with the same byte undoes itself, so the host recovers the plain report with the key it sent
// in its request.
bool EmSerialSim::sendEarlyReport(const Bytes& plain) {
  Bytes b = plain;
  for (auto& c : b) c ^= rand_.load();
  return sendRaw(b);
}

bool EmSerialSim::pen(std::uint16_t x, std::uint16_t y, bool down) {
  // A pen draws: while it stays down it passes the points between, never
  // jumping further than a pen moves between two reports.
  if (down && lastDown_) {
    for (const auto& p : penPath(lastX_, lastY_, x, y)) penReport(p.first, p.second, true);
  }
  lastX_ = x;
  lastY_ = y;
  lastDown_ = down;
  return penReport(x, y, down);
}

bool EmSerialSim::penReport(std::uint16_t x, std::uint16_t y, bool down) {
  switch (form_) {
    case Form::Em: {
      // Sent low byte first: 22000 is 0x55F0 and goes out as F0 55, 24000 is 0x5DC0 and goes out
      // as C0 5D.
      const int count = down ? 22000 : 24000;
      return sendRaw({0x7E, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF),
                      static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
                      static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(count & 0xFF),
                      static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE});
    }
    case Form::Early:
      // Coordinates are split into 7-bit halves, low half first, so in the plain report only the
      // first byte has its top bit set. 5000 becomes 08 27. Bits above the fourteenth are lost, so
      // 16383 is the largest position that survives.
      return sendEarlyReport({static_cast<std::uint8_t>(down ? 0x83 : 0x81), static_cast<std::uint8_t>(x & 0x7F),
                              static_cast<std::uint8_t>((x >> 7) & 0x7F), static_cast<std::uint8_t>(y & 0x7F),
                              static_cast<std::uint8_t>((y >> 7) & 0x7F)});
    case Form::Hl:
      return sendRaw({0xF1, static_cast<std::uint8_t>(down ? 0x83 : 0x81), static_cast<std::uint8_t>(x & 0x7F),
                      static_cast<std::uint8_t>((x >> 7) & 0x7F), static_cast<std::uint8_t>(y & 0x7F),
                      static_cast<std::uint8_t>((y >> 7) & 0x7F)});
  }
  return false;
}

// The echo byte appears in the Em form's frame; the other two ignore it.
bool EmSerialSim::heartbeatFrame(std::uint8_t echo) {
  switch (form_) {
    case Form::Em:
      return sendRaw({0x7E, 0x04, echo, 0xFA, 0x52, 0xCE});
    case Form::Early:
      return sendEarlyReport({'I', 'D', 'L', 'E', ' '});
    case Form::Hl:
      return sendRaw({0x57, 0x61, 0x26, 0x6C, 0x24});
  }
  return false;
}

// Returns an empty reply for a request it does not know or whose ID word does not match, and
// onBytes() then writes nothing.
EmSerialSim::Bytes EmSerialSim::replyEm(const Bytes& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Identity& id = identity_;
  if (mode_ == Mode::Silent) return {};
  if (mode_ == Mode::Garbage) return {0x11, 0x22, 0x33, 0x7E, 0x01, 0x00, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
  const std::uint8_t H = static_cast<std::uint8_t>(id.hardwareType);
  if (f == Bytes{0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x03, 0x0A, 0xCE})
    return {0x7E, 0x09, 0x00, 0xFA, 0xFF, 0x03, 0x00, id.version[0], H, 0x0C, 0xCE};
  if (f == Bytes{0x7E, 0x07, 0x00, 0x7A, 0xFF, 0x03, 0x02, 0x0A, 0xCE})
    return {0x7E, 0x09, 0x00, 0xFA, 0x00, 0x03, 0x02, id.version[0], id.version[1], 0x0C, 0xCE};
  // The request carries a key byte R followed by the ID word XORed with it; a single wrong letter
  // leaves the request unanswered.
  if (f.size() == 12 && f[1] == 0x0A && f[3] == 0x7A && f[4] == 0x10) {
    const std::uint8_t R = f[5];
    for (int i = 0; i < 5; ++i)
      if ((f[6 + i] ^ R) != kNewIdWord[i]) return {};
    // Boards with hardware type 0x20 or below stay silent here, though they still answer the 0x51
    // request below.
    if (id.hardwareType <= 0x20) return {};
    // Kept only once the word has matched, so a refused request does not disturb the key in use.
    rand_ = R;
    Bytes a = {0x7E, 0x0B, 0x00, 0xFA, 0x10};
    const std::uint8_t plain[6] = {static_cast<std::uint8_t>(id.boardType), H,
                                   static_cast<std::uint8_t>(id.layoutCode), id.version[0], id.version[1], 0x00};
    unsigned sum = 0;
    for (std::uint8_t p : plain) {
      a.push_back(p ^ R);
      // The checksum is the low byte of the sum over the masked bytes, not the plain ones: masked
      // bytes adding up to 0x110 give 0x10. BadChecksum mode sends one more than that.
      sum += static_cast<std::uint8_t>(p ^ R);
    }
    a.push_back(static_cast<std::uint8_t>(sum + (mode_ == Mode::BadChecksum ? 1 : 0)));
    a.push_back(0xCE);
    return a;
  }
  if (f.size() == 11 && f[1] == 0x09 && f[3] == 0x7A && f[4] == 0x51) {
    const std::uint8_t R = f[5];
    for (int i = 0; i < 4; ++i)
      if ((f[6 + i] ^ R) != kOldIdWord[i]) return {};
    rand_ = R;
    Bytes a = {0x7E, 0x09, 0x00, 0xFA, 0x51};
    // The name always fills five bytes, cut or padded with spaces, which keeps the frame at the 11
    // bytes its length byte 0x09 announces.
    for (int i = 0; i < 5; ++i)
      a.push_back(static_cast<std::uint8_t>((i < static_cast<int>(id.modelName.size()) ? id.modelName[i] : ' ') ^ R));
    a.push_back(0xCE);
    return a;
  }
  return {};
}

void EmSerialSim::onBytes(const std::uint8_t* data, std::size_t n) {
  Bytes& pending = pending_;
  // Bytes left over from an earlier call stay in front, so a request may arrive in pieces, and one
  // call may also complete several.
  pending.insert(pending.end(), data, data + n);
  {
    for (;;) {
      if (form_ == Form::Em) {
        const auto head = std::find(pending.begin(), pending.end(), 0x7E);
        pending.erase(pending.begin(), head);
        if (pending.size() < 2) break;
        // The length byte alone decides where a request ends; its last byte is not compared with
        // CE here.
        const std::size_t len = static_cast<std::size_t>(pending[1]) + 2;
        if (pending.size() < len) break;
        Bytes frame(pending.begin(), pending.begin() + static_cast<long>(len));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(frame);
        }
        const Bytes reply = replyEm(frame);
        if (!reply.empty()) write(reply);
      } else if (form_ == Form::Early) {
        const auto head = std::find(pending.begin(), pending.end(), 0xFF);
        pending.erase(pending.begin(), head);
        // An Early request is 7 bytes: FF, the key, four masked letters and 00. One that fails the
        // check is still consumed and recorded.
        if (pending.size() < 7) break;
        Bytes req(pending.begin(), pending.begin() + 7);
        pending.erase(pending.begin(), pending.begin() + 7);
        Bytes reply;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(req);
          const std::uint8_t R = req[1];
          bool match = req[6] == 0x00;
          for (int i = 0; i < 4; ++i) match = match && (req[2 + i] ^ R) == kEarlyIdWord[i];
          if (match && mode_ != Mode::Silent) {
            rand_ = R;
            for (int i = 0; i < 5; ++i) {
              const char c = i < static_cast<int>(identity_.modelName.size()) ? identity_.modelName[i] : ' ';
              // Garbage mode shifts each letter by one before masking, so a 'T' reaches the host
              // as 'U' and the answer keeps its length.
              reply.push_back(static_cast<std::uint8_t>((mode_ == Mode::Garbage ? c + 1 : c) ^ R));
            }
          }
        }
        if (!reply.empty()) write(reply);
      } else {
        // Requests here are fixed 32-byte blocks with no head to search for, so the host's writes
        // must stay aligned to them.
        if (pending.size() < 32) break;
        Bytes req(pending.begin(), pending.begin() + 32);
        pending.erase(pending.begin(), pending.begin() + 32);
        Bytes reply;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(req);
          // Silent is the one mode that matters in this form; the others answer normally.
          if (mode_ == Mode::Silent) {
          } else if (std::memcmp(req.data(), "ATRFH\r\n", 7) == 0) {
            reply.assign(kHlIdWord, kHlIdWord + 5);
          } else if (req[0] == 'V') {
            reply = {'0', 0x01};
          } else if (req[0] == 'M') {
            reply = {'B', 'Q'};
          }
        }
        if (!reply.empty()) write(reply);
      }
    }
  }
}

}  // namespace tessaly::sim
