/*
 * Plays an OEM multi-touch frame whose reports start with FE: onOutputReport logs each host
 * report, acts on its command byte and collects the answers, which go out once the mutex is
 * released. Packages live in a map that the constructor fills, that host writes change and that
 * tests can set or erase directly. A heartbeat thread shares the work mode, the silence flag and
 * the heartbeat settings with these calls, and beats only in work mode 1.
 */
#include "sim/OemSim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Platform/HidMatching.h"

namespace tessaly::sim {

namespace {

constexpr std::size_t kReportLen = 64;
// A 64-byte report less its three leading bytes: FE, command, package number.
constexpr std::size_t kPayloadLen = 61;
constexpr int kRecords = 10;

Bytes report(const Bytes& head) {
  Bytes r(kReportLen, 0);
  std::copy(head.begin(), head.begin() + static_cast<long>(std::min(head.size(), kReportLen)), r.begin());
  return r;
}

// Cuts or pads to exactly 61 bytes, which lets a package read copy a stored package behind the
// three leading bytes without a length check.
Bytes payload(const Bytes& bytes) {
  Bytes p(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), kPayloadLen)));
  p.resize(kPayloadLen, 0);
  return p;
}

// Writes over p and leaves its other bytes alone, so calls can be nested to put several texts in
// one package. No terminator is written, and text past the end is cut.
Bytes text(const char* s, std::size_t at, Bytes p = Bytes(kPayloadLen, 0)) {
  for (std::size_t i = 0; s[i] != '\0' && at + i < p.size(); ++i) p[at + i] = static_cast<std::uint8_t>(s[i]);
  return p;
}

}  // namespace

OemSim::OemSim() {
  flash_[0x10] = text("TSLHID", 0);
  flash_[0x20] = text("BOM-OEM-0001", 12, text("3175 OEM", 0));
  Bytes sn = text("OEM12345", 0, Bytes(kPayloadLen, 0xFF));
  sn[8] = 0x00;  // the terminator counts as the text's last byte
  flash_[0x21] = sn;
  flash_[0x22] = payload({0, 1, 2, 3, 4, 5, 6, 7, 8});
  Bytes priv(kPayloadLen, 0);
  priv[0] = 10;
  for (int i = 1; i < 30; ++i) priv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  flash_[0x23] = priv;
  // Key 1 from (0x0102, 0x0304) to (0x0506, 0x0708), codes 11 12 13, 3 keys.
  flash_[0x24] = payload({0, 1, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 11, 12, 13, 3});
  const int skew[15][2] = {{33000, 32000}, {3000, 2500},   {33000, 2500}, {62000, 2500},  {62000, 32000},
                           {62000, 61000}, {33000, 61000}, {3000, 61000}, {3000, 32000},  {0, 0},
                           {0, 0},         {0, 0},         {0, 0},        {0, 0},         {0, 0}};
  storeCalibration(skew);
  // Started last, when the packages are in place.
  heartbeat_ = std::thread([this] { heartbeatBody(); });
}

OemSim::~OemSim() {
  {
    // Changed under the mutex so the thread cannot miss it between its check and its wait; the
    // join must come before the members go away.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  heartbeat_.join();
}

platform::HidDeviceInfo OemSim::info() const {
  platform::HidDeviceInfo info;
  info.vendorId = platform::kMakerUsbVendorId;
  info.productId = 0x0101;
  info.usagePage = 0xFF00;
  info.usage = 1;
  info.path = "oem-multi-touch-frame";
  return info;
}

// Goes straight to the flash: it works even while writes are refused and leaves no entry in
// writes().
void OemSim::setPackage(std::uint8_t package, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_[package] = payload(bytes);
}

// A later read of this package gets no answer, and package() returns empty bytes.
void OemSim::erasePackage(std::uint8_t package) {
  std::lock_guard<std::mutex> lock(mutex_);
  flash_.erase(package);
}

Bytes OemSim::package(std::uint8_t package) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = flash_.find(package);
  return it == flash_.end() ? Bytes{} : it->second;
}

// Fifteen points of four bytes fill offsets 1..60, and byte 0 stays zero. The high byte comes
// first, unlike the key coordinates in package 24h: 62000 is stored as F2 30 (242 * 256 + 48).
void OemSim::storeCalibration(const int (&points)[15][2]) {
  Bytes p(kPayloadLen, 0);
  for (std::size_t i = 0; i < 15; ++i) {
    p[1 + 4 * i] = static_cast<std::uint8_t>(points[i][0] / 256);
    p[2 + 4 * i] = static_cast<std::uint8_t>(points[i][0] % 256);
    p[3 + 4 * i] = static_cast<std::uint8_t>(points[i][1] / 256);
    p[4 + 4 * i] = static_cast<std::uint8_t>(points[i][1] % 256);
  }
  // Takes the mutex itself, so this method must not be called with it held.
  setPackage(0x25, p);
}

void OemSim::setWrongHandshake(int answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not used up by a handshake: with 2, each A0 is answered by A7, A7 and then A1.
  wrongHandshake_ = answers;
}

void OemSim::setRefuseWrites(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseWrites_ = refuse;
}

void OemSim::setSilent(bool silent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
  }
  // Lets a heartbeat thread that went to sleep during the silence look at its state again.
  wake_.notify_all();
}

void OemSim::onOutputReport(std::uint8_t /*reportId*/, const Bytes& q) {
  std::vector<Bytes> replies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged ahead of the filter, so reports without FE and those sent to a silent board are kept
    // too.
    received_.push_back(q);
    if (silent_ || q.size() < 2 || q[0] != 0xFE) return;
    const std::uint8_t arg = q.size() > 2 ? q[2] : 0;
    switch (q[1]) {
      case 0xA0:
        ++handshakes_;
        for (int i = 0; i <= wrongHandshake_; ++i)
          replies.push_back(report({0xFE, static_cast<std::uint8_t>(i < wrongHandshake_ ? 0xA7 : 0xA1), 0x31, 0x75,
                                    0x20, 0x13, 0x08, 0x01, 0x00, 0x01}));
        break;
      case 0xA2:
        workMode_ = arg;
        workModes_.push_back(arg);
        replies.push_back(report({0xFE, 0xA3, arg}));
        break;
      case 0xA4: ++heartbeatReplies_; break;
      case 0xB2: {
        auto it = flash_.find(arg);
        // A package that was never stored is met with silence, not with an error answer.
        if (it == flash_.end()) break;
        Bytes reply = report({0xFE, 0xB3, arg});
        std::copy(it->second.begin(), it->second.end(), reply.begin() + 3);
        replies.push_back(reply);
        break;
      }
      case 0xB0: {
        // The data starts at byte 3; the minimum keeps the start inside a report of only two
        // bytes, which then counts as all zeros.
        Bytes data(q.begin() + std::min<long>(3, static_cast<long>(q.size())), q.end());
        writes_.push_back({arg, payload(data)});
        // The attempt is already in writes_, but the flash stays as it was and no acknowledgement
        // goes out.
        if (refuseWrites_) break;
        // F0 and F1 are logged and acknowledged like the others but never stored.
        if (arg != 0xF0 && arg != 0xF1) flash_[arg] = payload(data);
        replies.push_back(report({0xFE, 0xB1, arg, 0x00}));
        break;
      }
      default: break;
    }
  }
  // The work mode may just have become 1, which the heartbeat thread waits for.
  wake_.notify_all();
  // Sent outside the lock: the service may write again from its callback.
  for (const Bytes& r : replies) sendInput(r);
}

Bytes OemSim::touchReport(const std::vector<Finger>& fingers) const {
  Bytes r = report({0x01});
  // Marks byte 2 + 6 * i in all ten records first; fingers then overwrite records from the front.
  // With one finger, the marks at 8, 14 and so on up to 56 remain.
  for (int i = 0; i < kRecords; ++i) r[static_cast<std::size_t>(2 + 6 * i)] = 0xFF;  // no contact
  int slot = 0;
  for (const Finger& f : fingers) {
    // Ten records end at byte 60, so further fingers are left out.
    if (slot >= kRecords) break;
    writeContactRecord(&r[static_cast<std::size_t>(1 + 6 * slot++)], f);
  }
  return r;
}

bool OemSim::touch(const std::vector<Finger>& fingers) { return sendInput(touchReport(fingers)); }

bool OemSim::moveFinger(int id, std::uint16_t x, std::uint16_t y, bool down) {
  return glide_.move(id, x, y, down, [this](const Finger& f) { return touch({f}); });
}

bool OemSim::send(const Bytes& head) { return sendInput(report(head)); }

bool OemSim::heartbeat() { return send({0xFE, 0xA5}); }

void OemSim::setHeartbeat(bool on, int periodMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heartbeatOn_ = on;
    // Kept at 1 ms or more, so that the thread's timed wait never has a zero or negative period.
    heartbeatPeriodMs_ = std::max(1, periodMs);
  }
  wake_.notify_all();
}

void OemSim::heartbeatBody() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!heartbeatOn_ || silent_ || workMode_ != 1) {
      wake_.wait(lock);
      continue;
    }
    wake_.wait_until(lock, Clock::now() + std::chrono::milliseconds(heartbeatPeriodMs_));
    // The wait gave up the mutex, so the beat may have been turned off, silenced or stopped
    // meanwhile; without this check one more would slip out.
    if (stopping_ || !heartbeatOn_ || silent_ || workMode_ != 1) continue;
    // A host that answers from its callback enters onOutputReport, which needs this mutex.
    lock.unlock();
    heartbeat();
    lock.lock();
  }
}

std::vector<Bytes> OemSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<OemSim::Write> OemSim::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<int> OemSim::workModes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workModes_;
}

int OemSim::handshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshakes_;
}

int OemSim::heartbeatReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heartbeatReplies_;
}

void OemSim::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  writes_.clear();
  workModes_.clear();
  // handshakes_ is left running, as are the work mode and the flash, so a test must compare
  // handshake counts with an earlier value.
  heartbeatReplies_ = 0;
}

}  // namespace tessaly::sim
