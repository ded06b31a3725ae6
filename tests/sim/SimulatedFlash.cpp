/*
 * Plays the flash of a touch board for tests: a map from package number to 60 bytes, where an
 * absent entry reads as FF. A report enters through handle(), which logs the request, decides
 * whether a write is refused or a read stays silent, then changes or reads the map and appends the
 * answer to the caller's list. The setters only prepare those decisions, so they must be called
 * before the report they are meant to affect. reset() fills the map with a configured board, and
 * storedCalibration() decodes the three calibration packages that reset() or the host encoded.
 */
#include "sim/SimulatedFlash.h"

#include <algorithm>
#include <cstring>

namespace tessaly::sim {

namespace {

// The transaction markers: package numbers of the begin and end writes.
constexpr int kBeginMarker = 0x51;  // 'Q'
constexpr int kEndMarker = 0x50;    // 'P'

using Bytes = std::vector<std::uint8_t>;

// Low byte first: 300 (0x012C) is stored as 2C 01. The calibration points in packages 64..66 use
// the opposite order.
void putLE16(Bytes& p, std::size_t at, int v) {
  p[at] = static_cast<std::uint8_t>(v & 0xFF);
  p[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Stops at the terminator or after max characters and writes no zero itself, so the text ends
// properly only because callers pass a zero-filled buffer.
void putText(Bytes& p, std::size_t at, const char* text, std::size_t max) {
  for (std::size_t i = 0; i < max && text[i] != 0; ++i) p[at + i] = static_cast<std::uint8_t>(text[i]);
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

SimulatedFlash::SimulatedFlash(Contents contents, int boardType) { reset(contents, boardType); }

// A board mounted a little off its screen: the targets' raw positions sit near
// where an exact fit would put them (standard points on 2048 and 63488 of the
// screen), shifted by a few hundred units, so the mapping is real but sane.
std::vector<std::pair<int, int>> SimulatedFlash::defaultCalibrationPoints() {
  // Each target is its exact position plus 300 in x and minus 200 in y: the centre 32768, 32768
  // becomes 33068, 32568. The order matters, because reset() cuts the list by index into packages
  // 64, 65 and 66.
  return {
      {33068, 32568},                                   // centre
      {2348, 1848},   {33068, 1848},  {63788, 1848},   // top: left, middle, right
      {63788, 32568},                                   // right middle
      {63788, 63288}, {33068, 63288}, {2348, 63288},   // bottom: right, middle, left
      {2348, 32568},                                    // left middle
      {1324, 16184},  {1324, 48952},                    // left hotkey bar ends
      {64812, 16184}, {64812, 48952},                   // right hotkey bar ends
      {16684, 64312}, {49452, 64312},                   // bottom hotkey bar ends
      {16684, 3896},  {49452, 3896},                    // extra targets near the top
  };
}

// Replaces the packages and clears the logs, but leaves the refusal, silence, protocol and
// transaction settings as they are.
void SimulatedFlash::reset(Contents contents, int boardType) {
  std::lock_guard<std::mutex> lock(mutex_);
  packages_.clear();
  writes_.clear();
  reads_.clear();
  accepted_.clear();
  // An empty map is the erased state, since lookups turn a missing package into FF bytes.
  if (contents == Contents::Erased) return;

  Bytes p(kPackageSize, 0);
  putText(p, 0, "TSLHID", 6);
  packages_[32] = p;

  p.assign(kPackageSize, 0);  // subtype and BOM number
  putText(p, 0, "3175 IR", 12);
  putText(p, 12, "BOM-0042", 15);
  packages_[33] = p;

  p.assign(kPackageSize, 0);  // serial number, its zero stored with it
  putText(p, 0, "SN12345", 30);
  packages_[34] = p;

  p.assign(kPackageSize, 0);  // key layout
  const std::uint8_t layout[9] = {104, 13, 13, 11, 2, 67, 82, 3, 1};
  std::memcpy(p.data(), layout, sizeof layout);
  packages_[35] = p;

  p.assign(kPackageSize, 0);  // private parameters
  for (int i = 0; i < 11; ++i) p[i] = static_cast<std::uint8_t>(10 + i);
  p[26] = 11;
  p[31] = 1;
  putLE16(p, 32, 300);
  putLE16(p, 34, 3800);
  packages_[36] = p;
  // Package 53 exists for board type 7 alone; after a reset to another type it reads FF.
  if (boardType == 7) {
    p.assign(kPackageSize, 0);
    p[0] = 7;
    p[1] = 8;
    p[2] = 9;
    packages_[53] = p;
  }

  p.assign(kPackageSize, 0);  // sleep-time parameters
  putLE16(p, 0, 300);
  putLE16(p, 2, 600);
  putLE16(p, 4, 1200);
  packages_[37] = p;

  p.assign(kPackageSize, 0);  // first hotkey
  p[0] = 0;
  putLE16(p, 1, 100);
  putLE16(p, 3, 200);
  putLE16(p, 5, 300);
  putLE16(p, 7, 400);
  p[9] = 0x11;
  p[10] = 0x22;
  p[11] = 0x33;
  p[12] = 1;
  packages_[48] = p;

  p.assign(kPackageSize, 0);  // display rectangle
  putLE16(p, 0, 120);
  putLE16(p, 2, 340);
  putLE16(p, 4, 32000);
  putLE16(p, 6, 31000);
  packages_[49] = p;

  packages_[50] = Bytes(kPackageSize, 0);  // pen tray: read, never used

  p.assign(kPackageSize, 0);  // EM-to-IR position rates, 8 floats
  // Eight floats from 1.0 to 2.75 in steps of 0.25, copied in the host's own byte order, fill
  // bytes 0..31.
  for (int i = 0; i < 8; ++i) {
    const float f = 1.0f + 0.25f * static_cast<float>(i);
    std::memcpy(p.data() + 4 * i, &f, 4);
  }
  packages_[51] = p;

  p.assign(kPackageSize, 0);  // increments: gains 0, 7, 4, 0
  // The stored byte is 7 minus the gain: 7, 0, 3, 7 stand for gains 0, 7, 4, 0.
  p[0] = 7;
  p[1] = 0;
  p[2] = 3;
  p[3] = 7;
  packages_[68] = p;

  p.assign(kPackageSize, 0);
  putText(p, 0, "FW-IRMT-V2.07", 16);
  packages_[105] = p;

  Bytes c0(kPackageSize, 0), c1(kPackageSize, 0), c2(kPackageSize, 0);
  if (contents == Contents::Calibrated) {
    const auto pts = defaultCalibrationPoints();
    // The save count takes byte 0, which is why the points of package 64 start at byte 1 while
    // those of 65 and 66 start at byte 0.
    c0[0] = kDefaultSaveCount;
    // High byte first, x before y: 33068 is 129 * 256 + 44 and is stored as 129, 44.
    auto put = [](Bytes& b, std::size_t at, std::pair<int, int> pt) {
      b[at] = static_cast<std::uint8_t>(pt.first / 256);
      b[at + 1] = static_cast<std::uint8_t>(pt.first % 256);
      b[at + 2] = static_cast<std::uint8_t>(pt.second / 256);
      b[at + 3] = static_cast<std::uint8_t>(pt.second % 256);
    };
    // The 17 points are split 5, 6 and 6; storedCalibration() must use the same split and offsets.
    for (int i = 0; i < 5; ++i) put(c0, 1 + 4 * i, pts[i]);
    for (int i = 0; i < 6; ++i) put(c1, 4 * i, pts[5 + i]);
    for (int i = 0; i < 6; ++i) put(c2, 4 * i, pts[11 + i]);
  }
  packages_[64] = c0;
  packages_[65] = c1;
  packages_[66] = c2;
}

std::vector<std::pair<int, int>> SimulatedFlash::storedCalibration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads the map directly because the mutex is already held and is not recursive; calling
  // package() here would lock it twice. A missing package yields points of 65535, 65535.
  auto pkg = [this](int n) {
    auto it = packages_.find(n);
    return it == packages_.end() ? Bytes(kPackageSize, 0xFF) : it->second;
  };
  const Bytes c0 = pkg(64), c1 = pkg(65), c2 = pkg(66);
  auto get = [](const Bytes& b, std::size_t at) {
    return std::make_pair(b[at] * 256 + b[at + 1], b[at + 2] * 256 + b[at + 3]);
  };
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < 5; ++i) points.push_back(get(c0, 1 + 4 * i));
  for (int i = 0; i < 6; ++i) points.push_back(get(c1, 4 * i));
  for (int i = 0; i < 6; ++i) points.push_back(get(c2, 4 * i));
  return points;
}

int SimulatedFlash::storedSaveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = packages_.find(64);
  return it == packages_.end() ? 0xFF : it->second[0];
}

void SimulatedFlash::setStoredSaveCount(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates an empty entry for an erased package, so it is given its 60 zero bytes
  // before byte 0 is written. Existing points are kept.
  Bytes& c0 = packages_[64];
  if (c0.size() != kPackageSize) c0.assign(kPackageSize, 0);
  c0[0] = static_cast<std::uint8_t>(count);
}

bool SimulatedFlash::refused(int number) const { return refuseWrites_ || contains(refusedPackages_, number); }

void SimulatedFlash::setLivePackages(std::vector<int> numbers) {
  std::lock_guard<std::mutex> lock(mutex_);
  livePackages_ = std::move(numbers);
}

void SimulatedFlash::setRequireTransaction(bool require) {
  std::lock_guard<std::mutex> lock(mutex_);
  requireTransaction_ = require;
}

// Setting mode 1 again while already in it keeps an open transaction; every other call closes it.
void SimulatedFlash::setWorkMode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entering or leaving configuration mode ends any open transaction.
  if (mode != workMode_ || mode != 1) transactionOpen_ = false;
  workMode_ = mode;
}

// True means the report was a flash request, even if replies gained nothing because the read was
// silenced. False leaves replies and the logs untouched.
bool SimulatedFlash::handle(const std::uint8_t* report, std::size_t len,
                            std::vector<std::vector<std::uint8_t>>& replies) {
  if (report == nullptr || len < 4 || report[0] != 0x02) return false;
  if (report[1] != 0xF0 && report[1] != 0xF2) return false;
  const std::size_t replyLen = std::min<std::size_t>(len, 64);
  const int number = report[2];
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes reply(replyLen, 0);
  reply[0] = 0x02;
  if (report[1] == 0xF0) {
    writes_.push_back(number);
    // What the report did not carry (a 32-byte report holds 28 payload bytes)
    // is stored as zero.
    Bytes payload(kPackageSize, 0);
    // Payload starts at byte 4, so a 64-byte report fills all 60 bytes of a package.
    for (std::size_t i = 4; i < len && i - 4 < kPackageSize; ++i) payload[i - 4] = report[i];
    reply[1] = 0xF1;
    reply[2] = static_cast<std::uint8_t>(number);
    const bool marker = number == kEndMarker || number == kBeginMarker;
    bool refuse = refused(number);
    bool live = false;
    if (requireTransaction_) {
      const bool configuring = workMode_ == 1;
      // A live package counts as such only outside a transaction; inside one it is stored like the
      // others. With the rule on, the remaining writes need mode 1, and those that are not markers
      // also need an open transaction.
      live = !marker && !transactionOpen_ && contains(livePackages_, number);
      if (!live && (!configuring || (!marker && !transactionOpen_))) refuse = true;
    }
    // A 4-byte request gets a 4-byte answer, which has no room for the status.
    if (replyLen > 4) reply[4] = refuse ? 0x01 : 0x00;
    if (!refuse) {
      // The transaction markers are acknowledged but store nothing.
      if (number == kBeginMarker) transactionOpen_ = true;
      if (number == kEndMarker) transactionOpen_ = false;
      if (!marker && !live) packages_[number] = payload;
      // Accepted markers and live packages are logged here too, although they leave the map
      // unchanged.
      accepted_.emplace_back(number, payload);
    }
    replies.push_back(reply);
    return true;
  }
  // Logged before the silence checks, so a test can count requests that got no answer.
  reads_.push_back(number);
  if (contains(silentPackages_, number)) return true;
  // The countdown is used up by reads of this package alone; once it reaches zero, answers resume.
  if (auto left = silentReadsLeft_.find(number); left != silentReadsLeft_.end() && left->second > 0) {
    --left->second;
    return true;
  }
  // The old-protocol answer carries no package number or data. Silence is checked first and wins
  // over it.
  if (oldProtocol_) {
    std::fill(reply.begin(), reply.end(), 0);
    reply[0] = 0x02;
    reply[1] = 0xFF;
    replies.push_back(reply);
    return true;
  }
  reply[1] = 0xF3;
  reply[2] = static_cast<std::uint8_t>(number);
  auto it = packages_.find(number);
  const Bytes stored = it != packages_.end() ? it->second : Bytes(kPackageSize, 0xFF);
  // Data starts at byte 5 and byte 4 stays zero, so a 64-byte answer ends with package byte 58;
  // byte 59 can be seen through package() but not through a read.
  for (std::size_t i = 5; i < replyLen; ++i) reply[i] = stored[i - 5];
  replies.push_back(reply);
  return true;
}

// Writes straight into the map: no log entry, and refusals and transactions do not apply.
void SimulatedFlash::setPackage(int number, std::vector<std::uint8_t> bytes) {
  bytes.resize(kPackageSize, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  packages_[number] = std::move(bytes);
}

std::vector<std::uint8_t> SimulatedFlash::package(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = packages_.find(number);
  return it != packages_.end() ? it->second : Bytes(kPackageSize, 0xFF);
}

// Removing the entry makes the package read FF, unlike a package of zeros.
void SimulatedFlash::erasePackage(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  packages_.erase(number);
}

void SimulatedFlash::setRefuseWrites(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseWrites_ = refuse;
}

void SimulatedFlash::setRefusedPackages(std::vector<int> numbers) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedPackages_ = std::move(numbers);
}

void SimulatedFlash::setOldProtocol(bool old) {
  std::lock_guard<std::mutex> lock(mutex_);
  oldProtocol_ = old;
}

// Replaces the count left from an earlier call; zero ends the silence.
void SimulatedFlash::setSilentReads(int number, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentReadsLeft_[number] = times;
}

void SimulatedFlash::setSilentPackages(std::vector<int> numbers) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentPackages_ = std::move(numbers);
}

std::vector<int> SimulatedFlash::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<int> SimulatedFlash::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

std::vector<std::pair<int, std::vector<std::uint8_t>>> SimulatedFlash::acceptedWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void SimulatedFlash::clearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.clear();
  reads_.clear();
  accepted_.clear();
}

}  // namespace tessaly::sim
