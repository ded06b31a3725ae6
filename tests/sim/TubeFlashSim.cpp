/*
 * Plays the board's side of the tube description: handle() takes one output report, keeps written
 * payloads by package number and group key, and hands them back on reads. Reports that are no tube
 * read or write go to the flash member before the mutex is taken. The settings change what a
 * request gets back, while the logs and stored groups show a test what arrived. The decoders at
 * the end work on the copy that groups() makes under the lock.
 */
#include "sim/TubeFlashSim.h"

#include <algorithm>
#include <cstring>

namespace tessaly::sim {

namespace {

// A 64-byte report less its 4 header bytes. Stored payloads are brought to this size, so answer()
// fills its report exactly.
constexpr std::size_t kPayload = 60;
constexpr int kReceivers = 98;

int le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// Little-endian: the bytes 00 00 80 3F give 0x3F800000, which is 1.0. The memcpy reinterprets the
// bits without breaking the aliasing rules.
float f32(const std::uint8_t* p) {
  const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The key a group is kept under: the group number of 98, the package number
// of 100 and 104; every other package keeps one.
int groupKey(int number, const std::vector<std::uint8_t>& payload) {
  if (number == 98) return payload[0];
  if (number == 100 || number == 104) return payload[1];
  return 0;
}

std::vector<std::uint8_t> answer(int number, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> a(64, 0);
  a[0] = 0x02;
  a[1] = 0xF3;
  a[2] = static_cast<std::uint8_t>(number);
  std::copy(payload.begin(), payload.end(), a.begin() + 4);
  return a;
}

}  // namespace

bool TubeFlashFirmware::isTubePackage(int number) {
  switch (number) {
    case 96: case 97: case 98: case 100: case 102: case 103: case 104: case 112: case 128:
      return true;
    default:
      return false;
  }
}

bool TubeFlashFirmware::handle(const std::uint8_t* report, std::size_t len, std::vector<Bytes>& replies) {
  if (report == nullptr || len < 4 || report[0] != 0x02 || (report[1] != 0xF0 && report[1] != 0xF2) ||
      !isTubePackage(report[2])) {
    return flash.handle(report, len, replies);
  }
  const int number = report[2];
  std::lock_guard<std::mutex> lock(mutex_);
  if (report[1] == 0xF2) reads_.push_back(number);
  // Silence still counts as handled. A read is already logged by now, but a write is neither
  // stored nor logged.
  if (silent_) return true;
  auto foreign = [&] {
    // A touch report of the board's full length.
    if (foreign_) {
      Bytes touch(64, 0);
      touch[0] = 0x02;
      touch[1] = 0x81;
      touch[3] = 0x10;
      replies.push_back(touch);
    }
  };
  if (report[1] == 0xF0) {
    Bytes payload(kPayload, 0);
    // A short report leaves zeros at the end; anything beyond the 60th payload byte is dropped.
    for (std::size_t i = 4; i < len && i - 4 < kPayload; ++i) payload[i - 4] = report[i];
    // A second write with the same key replaces the first; a new key adds a group.
    stored_[number][groupKey(number, payload)] = payload;
    writes_.push_back(number);
    foreign();
    // As long as the report, up to 64 bytes. The length check at the top leaves room for the three
    // bytes set below.
    Bytes ack(std::min<std::size_t>(len, 64), 0);
    ack[0] = 0x02;
    ack[1] = 0xF1;
    ack[2] = static_cast<std::uint8_t>(number);
    replies.push_back(ack);
    return true;
  }
  // The old protocol affects reads alone: a write has been stored and acknowledged above.
  if (old_) {
    foreign();
    replies.push_back(Bytes{0x02, 0xFF, 0x00, 0x00});
    return true;
  }
  const std::map<int, Bytes> groups = groupsOf(number);
  if (groups.empty()) {
    // A package never written reads erased.
    foreign();
    replies.push_back(answer(number, Bytes(kPayload, 0xFF)));
    return true;
  }
  if (number == kReceivers) {
    for (const auto& g : groups) {
      Bytes p = g.second;
      // The ids of the four records sit at bytes 3, 16, 29 and 42. The sum wraps at 256, so id 250
      // with shift 10 goes out as 4. p is a copy, so the stored group keeps its own ids.
      for (int k = 0; k < 4; ++k) p[3 + 13 * k] = static_cast<std::uint8_t>(p[3 + 13 * k] + shift_);
      foreign();
      replies.push_back(answer(number, p));
    }
    return true;
  }
  int& at = cursor_[number];
  // Wrapping before use keeps the cursor inside the map even if it now holds fewer groups. Three
  // groups are read as 0, 1, 2, then 0 again.
  if (at >= static_cast<int>(groups.size())) at = 0;
  auto it = groups.begin();
  std::advance(it, at);
  ++at;
  foreign();
  replies.push_back(answer(number, it->second));
  return true;
}

std::map<int, TubeFlashFirmware::Bytes> TubeFlashFirmware::groupsOf(int number) const {
  // The caller holds mutex_, which is not recursive, so no lock is taken here. find() is used
  // because operator[] would insert an entry.
  auto it = stored_.find(number);
  return it == stored_.end() ? std::map<int, Bytes>{} : it->second;
}

std::vector<TubeFlashFirmware::Bytes> TubeFlashFirmware::groups(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Bytes> out;
  for (const auto& g : groupsOf(number)) out.push_back(g.second);
  return out;
}

void TubeFlashFirmware::setGroups(int number, std::vector<Bytes> payloads) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& m = stored_[number];
  m.clear();
  int key = 0;
  for (Bytes& p : payloads) {
    p.resize(kPayload, 0);
    // Keys are positions in the list, not bytes of the payload. A later host write whose key is 1
    // therefore replaces the second payload given here.
    m[key++] = p;
  }
  cursor_[number] = 0;
}

void TubeFlashFirmware::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  stored_.clear();
  cursor_.clear();
  writes_.clear();
  reads_.clear();
}

std::vector<int> TubeFlashFirmware::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<int> TubeFlashFirmware::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

void TubeFlashFirmware::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void TubeFlashFirmware::setOldProtocol(bool old) {
  std::lock_guard<std::mutex> lock(mutex_);
  old_ = old;
}

void TubeFlashFirmware::setForeignReports(bool foreign) {
  std::lock_guard<std::mutex> lock(mutex_);
  foreign_ = foreign;
}

void TubeFlashFirmware::setReceiverNumberShift(int shift) {
  std::lock_guard<std::mutex> lock(mutex_);
  shift_ = shift;
}

TubeFlashFirmware::Summary TubeFlashFirmware::summary() const {
  Summary s;
  // groups() takes mutex_ itself, so locking it here as well would deadlock. With nothing stored
  // the summary stays all zero.
  const auto g = groups(96);
  if (g.empty()) return s;
  const std::uint8_t* p = g[0].data();
  s.sndX = le16(p + 1);
  s.sndY = le16(p + 3);
  s.rcvX = le16(p + 5);
  s.rcvY = le16(p + 7);
  s.workMode = p[10];
  s.corner = p[11];
  s.direction = p[12];
  return s;
}

std::vector<float> TubeFlashFirmware::senderGeometry() const {
  std::vector<float> out;
  const auto g = groups(97);
  if (g.empty()) return out;
  for (int i = 0; i < 12; ++i) out.push_back(f32(g[0].data() + 1 + 4 * i));
  return out;
}

std::vector<TubeFlashFirmware::Receiver> TubeFlashFirmware::receivers() const {
  std::vector<Receiver> out;
  for (const Bytes& g : groups(98)) {
    // Bytes 1 and 2 are the first and last record numbers: 4 and 7 give four records. The loop
    // stops at four, whose 13-byte records end at byte 54 of the 60.
    const int count = g[2] - g[1] + 1;
    for (int k = 0; k < count && k < 4; ++k) {
      const std::uint8_t* q = g.data() + 3 + 13 * k;
      Receiver r;
      r.id = q[0];
      r.x = f32(q + 1);
      r.y = f32(q + 5);
      r.minSnd = le16(q + 9);
      r.maxSnd = le16(q + 11);
      out.push_back(r);
    }
  }
  return out;
}

std::vector<int> TubeFlashFirmware::pcbFirstSenders() const {
  std::vector<int> out;
  for (const Bytes& g : groups(100))
    for (int j = 0; j < g[2]; ++j) out.push_back(le16(g.data() + 3 + 2 * j));
  return out;
}

// Each entry takes three bytes from byte 3 on, a two-byte sender and a one-byte receiver, so entry
// 1 is read from bytes 6 to 8.
std::vector<TubeFlashFirmware::Section> TubeFlashFirmware::sections() const {
  std::vector<Section> out;
  for (const Bytes& g : groups(104))
    for (int j = 0; j < g[2]; ++j) out.push_back(Section{le16(g.data() + 3 + 3 * j), g[5 + 3 * j]});
  return out;
}

std::vector<float> TubeFlashFirmware::gains() const {
  std::vector<float> out;
  const auto g = groups(128);
  if (g.empty()) return out;
  // These floats start at byte 0, whereas the sender geometry starts at byte 1.
  for (int i = 0; i < 4; ++i) out.push_back(f32(g[0].data() + 4 * i));
  return out;
}

}  // namespace tessaly::sim
