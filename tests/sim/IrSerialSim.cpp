/*
 * Plays the board's end of the serial line. onBytes() collects what the host writes, takes it out
 * of its dongle frames when a node is set, cuts it into commands, records each and writes back
 * what reply() builds. pen() and beat() send reports on their own, independently of commands.
 * mutex_ guards settings and records and is held only briefly; penMutex_ puts the reports in order
 * and is taken before mutex_, never after it. wrap() and released() lock mutex_ themselves, so
 * they must be called without it.
 */
#include "sim/IrSerialSim.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tessaly::sim {

IrSerialSim::IrSerialSim() { start(); }

IrSerialSim::~IrSerialSim() { finish(); }

void IrSerialSim::setIdentity(const Identity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = identity;
}
void IrSerialSim::setCommandHook(CommandHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void IrSerialSim::setMode(Mode mode, int lateMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
  lateMs_ = lateMs;
}
void IrSerialSim::setReplyLength(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyLength_ = n;
}
void IrSerialSim::failDetects(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  failDetects_ = n;
}
// Also resets the reply length to 16 or 8, so a setReplyLength() meant to differ from that has to
// come after this call.
void IrSerialSim::setNode(int node) {
  std::lock_guard<std::mutex> lock(mutex_);
  node_ = node;
  replyLength_ = node >= 0 ? 16 : 8;
}
IrSerialSim::Bytes IrSerialSim::wrap(const Bytes& bytes) const {
  int node;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    node = node_;
  }
  if (node < 0) return bytes;
  // The length byte counts what follows it: node, 7B, the block and CE, hence size + 3. An 8-byte
  // reply at node 2 leaves as 7E 0B 02 7B, the eight bytes, CE: 13 bytes in all.
  Bytes w = {0x7E, static_cast<std::uint8_t>(bytes.size() + 3), static_cast<std::uint8_t>(node), 0x7B};
  w.insert(w.end(), bytes.begin(), bytes.end());
  w.push_back(0xCE);
  return w;
}
std::vector<IrSerialSim::Bytes> IrSerialSim::framesIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesIn_;
}
std::vector<IrSerialSim::Command> IrSerialSim::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}
int IrSerialSim::countOf(std::uint8_t first) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Command& c : commands_) n += !c.bytes.empty() && c.bytes[0] == first;
  return n;
}
void IrSerialSim::clearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

// Positions have nine bits: the low seven go in their own byte, the high two share byte 1 with the
// type. For t = 0, x = 300, y = 130, byte 1 is (2 << 2) | 1 = 09, the X byte 2C and the Y byte 02.
// Bits above the ninth are lost, so callers keep x and y at 511 or less.
IrSerialSim::Bytes IrSerialSim::report8(int t, int x, int y, int a, int b, int c, int d) {
  return {0xFF,
          static_cast<std::uint8_t>((t << 4) | (((x >> 7) & 3) << 2) | ((y >> 7) & 3)),
          static_cast<std::uint8_t>(x & 0x7F),
          static_cast<std::uint8_t>(a),
          static_cast<std::uint8_t>(b),
          static_cast<std::uint8_t>(y & 0x7F),
          static_cast<std::uint8_t>(c),
          static_cast<std::uint8_t>(d)};
}

namespace {
// Sums bytes 0..13 into byte 14, so it must run after those are filled in; byte 15 stays zero.
void checksum(IrSerialSim::Bytes& r) {
  unsigned sum = 0;
  for (int i = 0; i < 14; ++i) sum += r[i];
  r[14] = static_cast<std::uint8_t>(sum & 0xFF);
}
}  // namespace

IrSerialSim::Bytes IrSerialSim::report16(int kind, int ax, int p1x, int bx, int p2x, int ay, int p1y, int by,
                                         int p2y) {
  Bytes r(16, 0);
  r[0] = 0xFF;
  r[1] = static_cast<std::uint8_t>(kind);
  // Each position is split in base 128, high part first: 300 becomes 2 and 44.
  const int v[12] = {ax, p1x / 128, p1x % 128, bx, p2x / 128, p2x % 128,
                     ay, p1y / 128, p1y % 128, by, p2y / 128, p2y % 128};
  for (int i = 0; i < 12; ++i) r[2 + i] = static_cast<std::uint8_t>(v[i]);
  checksum(r);
  return r;
}

IrSerialSim::Bytes IrSerialSim::keys8(int keyBits, int trayBits) {
  return {0xFF, 0xF0, 0, 0, 0, 0, static_cast<std::uint8_t>(keyBits), static_cast<std::uint8_t>(trayBits)};
}

IrSerialSim::Bytes IrSerialSim::keys16(int keyBits, int trayBits) {
  Bytes r(16, 0);
  r[0] = 0xFF;
  r[1] = 0x9F;
  r[12] = static_cast<std::uint8_t>(keyBits);
  r[13] = static_cast<std::uint8_t>(trayBits);
  checksum(r);
  return r;
}

IrSerialSim::Bytes IrSerialSim::released() const {
  int length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    length = identity_.reportLength;
  }
  if (length == 8) return {0xFF, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00};
  return report16(0x80, 0, 0, 0, 0, 0, 0, 0, 0);
}

bool IrSerialSim::pen(std::uint16_t x, std::uint16_t y, bool down) {
  // Held until the report is sent, so touching_ and the reports change in the same order and
  // beat() cannot get between the two.
  std::lock_guard<std::mutex> order(penMutex_);
  touching_ = down;
  if (!down) return sendRaw(wrap(released()));
  int length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    length = identity_.reportLength;
  }
  if (length == 8) {
    // Type 0: the beams themselves (nine bits each).
    const int bx = std::min(x / 100, 511), by = std::min(y / 100, 511);
    return sendRaw(wrap(report8(0, bx, by)));
  }
  // Between beam p and p + 1 at fraction f/100: the weight of the first
  // position belongs to the second beam and the other way round.
  const int px = x / 100, fx = x % 100, py = y / 100, fy = y % 100;
  // x = 1230 sends weight 30 on position 12 and 70 on 13. Taken crosswise that is (12 * 70 + 13 *
  // 30) / 100 = 12.3 beams.
  return sendRaw(wrap(report16(0x7F, fx, px, 100 - fx, px + 1, fy, py, 100 - fy, py + 1)));
}

void IrSerialSim::beat() {
  std::lock_guard<std::mutex> order(penMutex_);
  if (started_ && !touching_) sendRaw(wrap(released()));
}

// An empty result means no answer. Expects a whole command as onBytes() cuts it, since cmd[1] is
// read unchecked for the four-byte ones, and a reply length of at least 8, since the newer version
// answer fills r[2] to r[7].
IrSerialSim::Bytes IrSerialSim::reply(const Bytes& cmd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::Silent) return {};
  Bytes r(static_cast<std::size_t>(replyLength_), 0);
  r[0] = 0xFF;
  if (mode_ == Mode::Refusing) {
    r[1] = 0x97;
    r[2] = 0x20;
    return r;
  }
  switch (cmd[0]) {
    case 0x15:
      r[1] = 0x15, r[2] = 0x20;
      break;
    case 0x10:
      // Counts down only when a detect gets this far: silent and refusing modes, or a hook that
      // returns false, leave the count as it was.
      if (failDetects_ > 0) {
        --failDetects_;
        return {};
      }
      r[1] = 0x10, r[2] = 0x20;
      r[3] = static_cast<std::uint8_t>(identity_.xCount >> 8), r[4] = static_cast<std::uint8_t>(identity_.xCount);
      r[5] = static_cast<std::uint8_t>(identity_.yCount >> 8), r[6] = static_cast<std::uint8_t>(identity_.yCount);
      break;
    case 0x18:
    case 0x19:
      r[1] = static_cast<std::uint8_t>(cmd[0] == 0x18 ? 0xD8 : 0xD9), r[2] = cmd[1];
      break;
    case 0xFF:
      if (cmd[1] == 0x16) {
        r[1] = 0x16, r[2] = 0x20;
      } else if (cmd[1] == 0x17 && !identity_.newerVersion) {
        r[1] = 0x17;
        // Digits beyond the fourth are left out; a shorter string leaves zeros behind it.
        for (int i = 0; i < 4 && i < static_cast<int>(identity_.digits.size()); ++i)
          r[2 + i] = static_cast<std::uint8_t>(identity_.digits[i]);
      } else if (cmd[1] == 0x17) {
        r[1] = 0xD7;
        for (int i = 0; i < 6; ++i) r[2 + i] = identity_.newer[i];
      } else {
        return {};  // not a command of this board
      }
      break;
    default:
      return {};
  }
  return r;
}

// Input may be split anywhere. What is not yet a whole frame or command stays in raw_ or
// unwrapped_ for the next call. The node is read once per call, so a change by setNode() applies
// from the next one.
void IrSerialSim::onBytes(const std::uint8_t* data, std::size_t n) {
  Bytes& raw = raw_;
  raw.insert(raw.end(), data, data + n);
  {
    int node;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      node = node_;
    }
    // Behind the dongle: unwrap the frames for this node, drop the rest.
    while (node >= 0 && !raw.empty()) {
      // Finds the start of a frame again after stray bytes by dropping one byte at a time up to
      // the next 7E.
      if (raw[0] != 0x7E) {
        raw.erase(raw.begin());
        continue;
      }
      if (raw.size() < 2) break;
      // The length byte leaves out the 7E and itself, hence + 2: 0B stands for a 13-byte frame,
      // matching wrap().
      const std::size_t len = static_cast<std::size_t>(raw[1]) + 2;
      if (raw.size() < len) break;
      const Bytes frame(raw.begin(), raw.begin() + static_cast<long>(len));
      raw.erase(raw.begin(), raw.begin() + static_cast<long>(len));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the checks below, so framesIn() also shows malformed frames and those
        // for other nodes.
        framesIn_.push_back(frame);
      }
      // Six bytes is the smallest frame with a one-byte command; testing that first keeps frame[3]
      // and frame[len - 1] within bounds. The whole frame is already out of raw, so continue drops
      // it.
      if (len < 6 || frame[3] != 0x7B || frame[len - 1] != 0xCE) continue;
      // Node byte FF is accepted whatever node this board has.
      if (frame[2] != node && frame[2] != 0xFF) continue;
      unwrapped_.insert(unwrapped_.end(), frame.begin() + 4, frame.end() - 1);
    }
    Bytes& pending = node >= 0 ? unwrapped_ : raw;
    for (;;) {
      if (pending.empty()) break;
      const std::uint8_t head = pending[0];
      std::size_t len = 0;
      if (head == 0x15 || head == 0x10)
        len = 1;
      else if (head == 0xFF || head == 0x18 || head == 0x19)
        len = 4;
      if (len == 0) {  // a byte of another protocol (an EM probe): ignored
        pending.erase(pending.begin());
        continue;
      }
      if (pending.size() < len) break;
      // Drops only the FF, since the next byte may begin a real command: in FF FF 16 00 00 the
      // start command is still found.
      if (head == 0xFF && pending[1] != 0x16 && pending[1] != 0x17) {
        pending.erase(pending.begin());
        continue;
      }
      Bytes cmd(pending.begin(), pending.begin() + static_cast<long>(len));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
      int late = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({cmd, std::chrono::steady_clock::now()});
        if (mode_ == Mode::Normal && cmd == Bytes{0xFF, 0x16, 0x00, 0x00}) started_ = true;
        // Done before the hook and the reply, so a stop ends the periodic report in every mode,
        // even when it goes unanswered.
        if (cmd[0] == 0x15) started_ = false;
        if (mode_ == Mode::Late) late = lateMs_;
      }
      CommandHook hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the hook runs without mutex_ held; it may then call setMode(), commands()
        // and the like without a deadlock.
        hook = hook_;
      }
      // On false, reply() is not called at all, yet the command stays recorded and hook.after
      // still runs.
      const bool answers = !hook.before || hook.before(cmd);
      const Bytes r = answers ? reply(cmd) : Bytes{};
      // Sleeps on the thread that parses, so the commands behind this one wait as well.
      if (late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
      if (!r.empty()) write(wrap(r));
      if (hook.after) hook.after(cmd);
    }
  }
}

}  // namespace tessaly::sim
