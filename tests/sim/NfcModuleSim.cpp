/*
 * Answers a host over a pseudo-terminal as a tag module does: the module's thread cuts incoming
 * bytes into frames in run, gets each answer from reply and writes it back. Identification queries
 * bypass both the log and the mode switch in reply; command frames are logged, then echoed,
 * misechoed or left unanswered as the mode says. Test threads may change the mode, read the log or
 * send reports meanwhile, so the mutex guards what they share with the module's thread.
 */
#include "sim/NfcModuleSim.h"

#include <algorithm>

#include "sim/EmSerialSim.h"

namespace tessaly::sim {

namespace {
constexpr std::uint8_t kHardwareType = 35;
const std::uint8_t kVersion[2] = {0x01, 0x02};
}  // namespace

NfcModuleSim::NfcModuleSim(int kind) : kind_(kind) {
  // Without a pseudo-terminal no thread starts, which is why the destructor checks joinable.
  if (!ok()) return;
  thread_ = std::thread([this] { run(); });
}

NfcModuleSim::~NfcModuleSim() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void NfcModuleSim::setMode(Mode mode, int refuseFrom) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
  refuseFrom_ = refuseFrom;
  // Forgets a command still awaiting its repetition, so SecondTry starts afresh.
  lastUnanswered_ = -1;
}

std::vector<NfcModuleSim::Bytes> NfcModuleSim::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}
void NfcModuleSim::clearFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}

void NfcModuleSim::write(const Bytes& bytes) { line_.write(bytes, stop_); }

// True means the bytes were handed to the line, not that the host has read them.
bool NfcModuleSim::sendRaw(const Bytes& bytes) {
  if (!ok() || line_.hungUp()) return false;
  write(bytes);
  return true;
}

bool NfcModuleSim::sendDeviceType(std::uint8_t type) { return sendRaw({0x7E, 0x05, 0x00, 0xFA, 0x60, type, 0xCE}); }

bool NfcModuleSim::sendCardId(const std::string& id) {
  Bytes b = {0x7E, 0x24, 0x00, 0xFA, 0x61};
  // A longer id is cut at 32 bytes, which keeps the length right: 5 + 32 + 1 = 38 bytes, the
  // length field 24h (36) plus 2.
  for (size_t i = 0; i < 32; ++i) b.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : 0);
  b.push_back(0xCE);
  return sendRaw(b);
}

NfcModuleSim::Bytes NfcModuleSim::reply(const Bytes& f) {
  // The identification forms must be tested before the general command branch: they too carry 7A
  // at offset 3 and would otherwise be logged and echoed.
  if (f.size() == 9 && f[3] == 0x7A && f[4] == 0xFF && f[5] == 0x03 && f[6] == 0x03) {
    ++identifications_;
    return {0x7E, 0x09, 0x00, 0xFA, 0xFF, 0x03, 0x00, kVersion[0], kHardwareType, 0x0C, 0xCE};
  }
  if (f.size() == 9 && f[3] == 0x7A && f[4] == 0xFF && f[5] == 0x03 && f[6] == 0x02)
    return {0x7E, 0x09, 0x00, 0xFA, 0x00, 0x03, 0x02, kVersion[0], kVersion[1], 0x0C, 0xCE};
  if (f.size() == 12 && f[1] == 0x0A && f[3] == 0x7A && f[4] == 0x10) {
    const std::uint8_t R = f[5];
    for (int i = 0; i < 5; ++i)
      if ((f[6 + i] ^ R) != EmSerialSim::kNewIdWord[i]) return {};
    ++identifications_;
    Bytes a = {0x7E, 0x0B, 0x00, 0xFA, 0x10};
    const std::uint8_t plain[6] = {static_cast<std::uint8_t>(kind_), kHardwareType, 1, kVersion[0], kVersion[1], 0};
    unsigned sum = 0;
    // The sum runs over the masked bytes and keeps its low byte. With R = 5A and kind 30h they are
    // 6A 79 5B 5B 58 5A, which add up to 24B, so 4B is sent.
    for (std::uint8_t p : plain) {
      a.push_back(p ^ R);
      sum += static_cast<std::uint8_t>(p ^ R);
    }
    a.push_back(static_cast<std::uint8_t>(sum));
    a.push_back(0xCE);
    return a;
  }
  if (f.size() < 6 || f[3] != 0x7A) return {};
  const std::uint8_t cmd = f[4];
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before the mode is applied, so unanswered frames count as well.
  frames_.push_back(f);
  switch (mode_) {
    case Mode::Silent:
    // Refusing echoes here: run has already hung up on the refused command, so only other commands
    // arrive.
    case Mode::Refusing:
      if (mode_ == Mode::Silent) return {};
      break;
    case Mode::WrongEcho:
      return {0x7E, 0x05, 0x00, 0xFA, static_cast<std::uint8_t>(cmd + 1), 0x00, 0xCE};
    case Mode::SecondTry:
      // The same command sent three times gets silence, an echo, then silence again. Another
      // command in between takes over the memory, so the first must again be sent twice.
      if (lastUnanswered_ != cmd) {
        lastUnanswered_ = cmd;
        return {};
      }
      lastUnanswered_ = -1;
      break;
    case Mode::Normal:
      break;
  }
  return {0x7E, 0x05, 0x00, 0xFA, cmd, 0x00, 0xCE};
}

void NfcModuleSim::setOnFrame(std::function<void(const Bytes& frame)> onFrame) {
  std::lock_guard<std::mutex> lock(mutex_);
  onFrame_ = std::move(onFrame);
}

void NfcModuleSim::run() {
  // Outlives each read, so a frame split over several reads is put together here.
  Bytes pending;
  while (!stop_ && !line_.hungUp()) {
    line_.takeIn([&](const std::uint8_t* data, std::size_t n) {
      pending.insert(pending.end(), data, data + n);
      for (;;) {
        const auto head = std::find(pending.begin(), pending.end(), 0x7E);
        // Drops noise ahead of the start byte, or everything when there is none.
        pending.erase(pending.begin(), head);
        {
          // Refusing: the line goes dead as soon as the refused command shows.
          std::lock_guard<std::mutex> lock(mutex_);
          if (mode_ == Mode::Refusing && pending.size() >= 5 && pending[3] == 0x7A && pending[4] == refuseFrom_) {
            line_.hangUp();
            return;
          }
        }
        if (pending.size() < 3) break;
        // Command frames carry a 16-bit length; identification queries fit its low byte.
        const size_t len = (static_cast<size_t>(pending[1]) | static_cast<size_t>(pending[2]) << 8) + 2;
        // The length field leaves out two bytes: 7E 05 00 announces 7 in all. A field of 0 still
        // consumes 2, so the loop always advances.
        if (pending.size() < len) break;
        const Bytes frame(pending.begin(), pending.begin() + static_cast<long>(len));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
        std::function<void(const Bytes&)> onFrame;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Copied and called outside the lock, so the hook may itself call setMode or frames.
          onFrame = onFrame_;
        }
        if (onFrame) onFrame(frame);
        const Bytes r = reply(frame);
        if (!r.empty()) write(r);
      }
    });
  }
}

bool NfcModuleSim::holdsRequest() const {
  // The module's side first, then the host's: an answer moves from the one to the other.
  return line_.holdsRequest() || (!line_.hungUp() && line_.serviceHasUnread());
}

}  // namespace tessaly::sim
