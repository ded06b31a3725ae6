/*
 * Simulates a touch board behind a HID connection: it answers the host's output reports and sends
 * touches and heartbeats as input reports. onOutputReport() is the entry; it builds the answer
 * under the mutex through reply(), which picks stdReply() or fwReply() by the touch protocol, and
 * hands reports without an answer to the package flash. Firmware writes are collected first and
 * reach the stored areas or packages at the closing command, apart from the application packages
 * of protocol 1, which are stored as they arrive. Input reports are sent with the mutex released,
 * and a heartbeat thread and restart workers share the same state.
 */
#include "sim/TouchBoardSim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Platform/HidMatching.h"

namespace tessaly::sim {

namespace {

// Turns a four-byte address, low byte first, into a map key: 00 00 01 08 becomes 0x08010000.
std::uint32_t key(const std::uint8_t* a) {
  return static_cast<std::uint32_t>(a[0]) | (static_cast<std::uint32_t>(a[1]) << 8) |
         (static_cast<std::uint32_t>(a[2]) << 16) | (static_cast<std::uint32_t>(a[3]) << 24);
}

// Goes through an unsigned value so that negative numbers split into bytes predictably. Low byte
// first: 10 is stored as 0A 00 00 00.
void put32(Bytes& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t get32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Copies the characters without their terminator, so the bytes after the text must already be
// zero, and the buffer must have room for the text.
void putText(Bytes& b, std::size_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

constexpr int kCommBytes = 17 * 32;
constexpr int kPrivBytes = 243 * 32;

}  // namespace

TouchBoardSim::TouchBoardSim() : TouchBoardSim(Identity()) {}

// The communication and private areas start filled with FF, the application area empty. The
// heartbeat thread starts last, when the state it reads is in place.
TouchBoardSim::TouchBoardSim(const Identity& identity) : id_(identity), packageFlash_(SimulatedFlash::Contents::Uncalibrated, identity.boardType) {
  areas_[key(id_.commAddr)] = Bytes(kCommBytes, 0xFF);
  areas_[key(id_.privAddr)] = Bytes(kPrivBytes, 0xFF);
  areas_[key(id_.appAddr)] = Bytes();
  heartbeat_ = std::thread([this] { heartbeatBody(); });
}

TouchBoardSim::~TouchBoardSim() {
  {
    // The flag is set under the mutex so that the heartbeat thread cannot test it, miss the
    // notification and then sleep on. Both kinds of thread must be joined here, because destroying
    // a joinable std::thread ends the program.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  heartbeat_.join();
  joinRestarts();
}

platform::HidDeviceInfo TouchBoardSim::info() const {
  platform::HidDeviceInfo info;
  info.vendorId = platform::kMakerUsbVendorId;
  info.productId = 0x0100;
  info.usagePage = 0xFF00;
  info.usage = 1;
  info.path = "touch-board";
  return info;
}

TouchBoardSim::Identity TouchBoardSim::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_;
}

void TouchBoardSim::setIdentity(const Identity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  id_ = identity;
  // Areas at addresses already known keep their bytes; new addresses get an empty area, which
  // reads as FF but is not an unknown address.
  for (const std::uint8_t* a : {id_.commAddr, id_.privAddr, id_.appAddr})
    if (areas_.find(key(a)) == areas_.end()) areas_[key(a)] = Bytes();
}

bool TouchBoardSim::inBootloader() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bootloader_;
}

void TouchBoardSim::setBootloader(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  bootloader_ = on;
}

// Returns a copy. An unknown address and an empty area look the same to the caller.
Bytes TouchBoardSim::area(const std::uint8_t addr[4]) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = areas_.find(key(addr));
  return it == areas_.end() ? Bytes() : it->second;
}

void TouchBoardSim::setArea(const std::uint8_t addr[4], Bytes bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  areas_[key(addr)] = std::move(bytes);
}

// Each burn start takes one status from the front; when the list is empty, starts succeed with 0.
// A list of 1, 0 sends the board to its bootloader at the first start and accepts the second.
void TouchBoardSim::setBurnStartStatuses(std::vector<int> s) {
  std::lock_guard<std::mutex> lock(mutex_);
  burnStartStatuses_ = std::move(s);
}

void TouchBoardSim::setRefusedPackage(int index, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedPackage_ = index;
  refusedStatus_ = status;
}

void TouchBoardSim::setBurnEndStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  burnEndStatus_ = status;
}

// Keyed by package index alone, so the status applies to a read at that index in whichever area is
// addressed.
void TouchBoardSim::setReadStatus(int pkgIndex, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  readStatus_[pkgIndex] = status;
}

// Type 2 selects the general packages, and every other type value the special ones. An absent
// package comes back as an empty vector.
Bytes TouchBoardSim::fwPackage(int type, int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& m = type == 2 ? general_ : special_;
  auto it = m.find(index);
  return it == m.end() ? Bytes() : it->second;
}

void TouchBoardSim::setFwPackage(int type, int index, Bytes data) {
  std::lock_guard<std::mutex> lock(mutex_);
  data.resize(kFwPkg, 0);
  (type == 2 ? general_ : special_)[index] = std::move(data);
}

void TouchBoardSim::eraseFwPackage(int type, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  (type == 2 ? general_ : special_).erase(index);
}

std::map<int, Bytes> TouchBoardSim::fwAppPackages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_;
}

// The number is compared with byte 2 of protocol 2 requests and byte 1 of protocol 1 requests. A
// silenced command is not carried out either, because the check comes before the reply is built.
void TouchBoardSim::setSilentCommands(std::set<int> commands) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentCommands_ = std::move(commands);
}

// Cuts longer protocol answers down to n bytes; zero or less leaves them whole. The identity and
// work mode answers are not cut.
void TouchBoardSim::setReplyLength(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyLength_ = n;
}

void TouchBoardSim::setSilentReads(std::set<int> indices) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentReads_ = std::move(indices);
}

void TouchBoardSim::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void TouchBoardSim::setTouchBeforeAnswers(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  touchBefore_ = on;
}

// The handler runs on a worker thread of its own, whereas announced runs before it on the thread
// that delivered the report. Without a handler no restart follows, though the board still counts
// as being in its bootloader.
void TouchBoardSim::setRestartHandler(std::function<void()> handler, std::function<void()> announced) {
  std::lock_guard<std::mutex> lock(mutex_);
  restartHandler_ = std::move(handler);
  restartAnnounced_ = std::move(announced);
}

void TouchBoardSim::joinRestarts() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The workers are moved out under the mutex and joined without it, so a restart handler that
    // calls back into the board can still finish.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

// The caller must hold the mutex; the pointer leads into the map itself.
Bytes* TouchBoardSim::areaOf(const std::uint8_t* addr) {
  auto it = areas_.find(key(addr));
  return it == areas_.end() ? nullptr : &it->second;
}

// Only marks the restart. onOutputReport() starts it after the answer has been sent, so that the
// host still receives the reply to the command that caused it.
void TouchBoardSim::restartLater() {
  bootloader_ = true;
  restartDue_ = true;
}

// The answer repeats the first 14 request bytes and clears the rest; byte 13 then carries the
// status, except for package writes, which use byte 9. The caller holds the mutex and has checked
// that the request is a full report long.
Bytes TouchBoardSim::stdReply(const Bytes& q) {
  Bytes r(q.begin(), q.begin() + kReportLen);
  std::fill(r.begin() + 14, r.end(), 0);
  const std::uint8_t cmd = q[2];
  if (cmd == 0xA0) {
    const int index = get32(&q[7]);
    const int off = q[11], len = q[12];
    Bytes* a = areaOf(&q[3]);
    auto st = readStatus_.find(index);
    // A status set by the test goes first; otherwise an unknown address gives 2 and a known one 0.
    int status = st != readStatus_.end() ? st->second : (a == nullptr ? 2 : 0);
    r[13] = static_cast<std::uint8_t>(status);
    if (status == 0) {
      // The request names both the offset of the data in the answer and its length, so the loop
      // also stops at the end of the report. Positions past the end of the area read FF.
      for (int i = 0; i < len && off + i < kReportLen; ++i) {
        const std::size_t at = static_cast<std::size_t>(index) * kStdPkg + static_cast<std::size_t>(i);
        r[off + i] = at < a->size() ? (*a)[at] : 0xFF;
      }
    }
    return r;
  }
  if (cmd == 0xEE || cmd == 0xEF) {
    int status = 0;
    if (cmd == 0xEE) {
      if (!burnStartStatuses_.empty()) {
        status = burnStartStatuses_.front();
        burnStartStatuses_.erase(burnStartStatuses_.begin());
      }
      // Only status 1 keeps the burn from opening; it sends the board to the bootloader instead.
      // Packages left from an earlier burn are dropped in either case.
      burning_ = status != 1;
      burnAddr_ = key(&q[5]);
      pending_.clear();
      r[13] = static_cast<std::uint8_t>(status);
      if (status == 1) restartLater();
      return r;
    }
    // An end without an open burn, or for another address than the start named, gives 9, and
    // nothing is stored.
    status = burning_ && key(&q[5]) == burnAddr_ ? burnEndStatus_ : 9;
    if (status == 0) {
      // Committed: the packages go into the area, the image size from the request.
      Bytes& a = areas_[burnAddr_];
      const std::size_t total = static_cast<std::size_t>(get32(&q[9]));
      // The area grows to the image size but does not shrink. Gaps left by packages that were not
      // sent keep their old bytes, or FF where the area is new, and bytes of the last package
      // beyond the image size are dropped.
      if (a.size() < total) a.resize(total, 0xFF);
      for (const auto& p : pending_)
        for (int i = 0; i < kStdPkg; ++i) {
          const std::size_t at = static_cast<std::size_t>(p.first) * kStdPkg + static_cast<std::size_t>(i);
          if (at < total) a[at] = p.second[static_cast<std::size_t>(i)];
        }
      // A leaving bootloader runs the application again.
      bootloader_ = false;
    }
    // Every end closes the burn, failed ones included, so another attempt must begin with a new
    // start.
    burning_ = false;
    r[13] = static_cast<std::uint8_t>(status);
    return r;
  }
  if (cmd == 0xE0) {
    std::fill(r.begin() + 9, r.end(), 0);
    // Package writes echo the request past byte 9 as well; byte 9 is then overwritten with the
    // status.
    std::copy(q.begin() + 9, q.begin() + kReportLen, r.begin() + 9);
    const int index = get32(&q[3]);
    int status = burning_ ? 0 : 7;
    // A refused index replaces even status 7, the answer to a package sent with no burn open.
    if (index == refusedPackage_) status = refusedStatus_;
    // Byte 7 gives the offset and byte 8 the length of the data, cut at the end of the report.
    // Sending an index again replaces its earlier data, and the order of arrival does not matter.
    if (status == 0) pending_[index] = Bytes(q.begin() + q[7], q.begin() + std::min(kReportLen, q[7] + q[8]));
    r[9] = static_cast<std::uint8_t>(status);
    return r;
  }
  return {};
}

Bytes TouchBoardSim::fwReply(const Bytes& q) {
  const std::uint8_t cmd = q[1];
  Bytes r(kReportLen, 0);
  r[0] = 0x02;
  r[1] = cmd;
  r[2] = 0x08;
  const int type = q[4];
  // The index is two bytes, low byte first: 2C 01 is package 300.
  const int index = q[5] | (q[6] << 8);
  switch (cmd) {
    case 0xE3: {
      r[5] = static_cast<std::uint8_t>(type);
      const auto& m = type == 2 ? general_ : special_;
      auto it = m.find(index);
      // An absent package is answered with index FFFF and 50 bytes of FF. Type 1 takes this path
      // too, so application packages cannot be read back by the host.
      if (it == m.end() || type == 1) {
        r[6] = r[7] = 0xFF;
        std::fill(r.begin() + 8, r.begin() + 58, 0xFF);
      } else {
        r[6] = static_cast<std::uint8_t>(index & 0xFF);
        r[7] = static_cast<std::uint8_t>(index >> 8);
        std::copy(it->second.begin(), it->second.end(), r.begin() + 8);
      }
      return r;
    }
    case 0xE0:
      // Leaves the application for the bootloader once answered.
      if (!bootloader_) restartLater();
      return r;
    case 0xE2:
      // Each announced area collects its packages until the commit.
      upgradeType_ = type;
      fwPending_[type].clear();
      // Application packages have no pending stage: the old ones are gone at the announcement, and
      // new ones are stored as they arrive.
      if (type == 1) app_.clear();
      return r;
    case 0xE4:
      // Packages of a type other than the last one announced get no answer and are not kept.
      if (type != upgradeType_) return {};
      if (type == 1)
        app_[index] = Bytes(q.begin() + 7, q.begin() + 64);
      else
        fwPending_[type][index] = Bytes(q.begin() + 7, q.begin() + 57);
      return r;
    case 0xEE:
      // Merged by index, so packages that were not sent keep their stored contents. Type 2 and
      // type 3 may both be announced before one commit.
      for (const auto& p : fwPending_[2]) general_[p.first] = p.second;
      for (const auto& p : fwPending_[3]) special_[p.first] = p.second;
      fwPending_.clear();
      // A commit after an announcement leaves the bootloader flag alone; one with no type
      // announced since the last commit returns the board to its application.
      if (upgradeType_ == 0) bootloader_ = false;  // a bootloader waiting for its application
      upgradeType_ = 0;
      return r;
    case 0xE1:
    case 0xE5:
      return r;
    default:
      return {};
  }
}

// Called with the mutex held. An empty result means no answer from this layer, and
// onOutputReport() then offers the report to the package flash.
Bytes TouchBoardSim::reply(const Bytes& q) {
  if (q.size() < 3) return {};
  if (q[0] == 0x04 && q[1] == 0x01) {
    Bytes r(kReportLen, 0);
    r[0] = 0x04;
    r[1] = 0x01;
    return r;
  }
  if (q[0] == 0x02 && q[1] == 0x01) {
    Bytes r(kReportLen, 0);
    r[0] = 0x02;
    r[1] = 0x01;
    // The board type is sent plus one, so 13 goes out as 14, while FF tells the host that the
    // bootloader is running.
    r[2] = bootloader_ ? 0xFF : static_cast<std::uint8_t>(id_.boardType + 1);
    std::memcpy(&r[3], id_.version, 8);
    r[16] = static_cast<std::uint8_t>(id_.touchProtocol);
    r[17] = id_.byte17;
    std::memcpy(&r[18], id_.appAddr, 4);
    std::memcpy(&r[22], id_.commAddr, 4);
    std::memcpy(&r[26], id_.privAddr, 4);
    return r;
  }
  if (q[0] == 0x02 && q[1] == 0x04) {
    // Mode 3 is the one in which heartbeats are sent. The package flash keeps its own copy of the
    // mode, set in onOutputReport().
    workMode_ = q[2];
    Bytes r(kReportLen, 0);
    r[0] = 0x02;
    r[1] = 0x04;
    r[2] = q[2];
    return r;
  }
  if (q.size() >= kReportLen && q[0] == 0x80 && q[1] == 0xFF && id_.touchProtocol == 2) {
    if (silentCommands_.count(q[2])) return {};
    if (q[2] == 0xA0 && silentReads_.count(get32(&q[7]))) return {};
    Bytes r = stdReply(q);
    if (replyLength_ > 0 && r.size() > static_cast<std::size_t>(replyLength_)) r.resize(static_cast<std::size_t>(replyLength_));
    return r;
  }
  // The range ends at EE, so flash requests 02 F0 and 02 F2 fall through to the package flash.
  if (q.size() >= kReportLen && q[0] == 0x02 && q[1] >= 0xE0 && q[1] <= 0xEE && q[2] == 0x01 &&
      id_.touchProtocol == 1) {
    if (silentCommands_.count(q[1])) return {};
    if (q[1] == 0xE3 && silentReads_.count(q[5] | (q[6] << 8))) return {};
    Bytes r = fwReply(q);
    if (replyLength_ > 0 && r.size() > static_cast<std::size_t>(replyLength_)) r.resize(static_cast<std::size_t>(replyLength_));
    return r;
  }
  return {};
}

void TouchBoardSim::onOutputReport(std::uint8_t /*reportId*/, const Bytes& report) {
  Bytes r;
  bool before = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(report);
    // A silent board still records what it received, but the report changes nothing else and gets
    // no answer.
    if (silent_) return;
    if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04) packageFlash_.setWorkMode(report[2]);
    r = reply(report);
    // The extra touch goes before protocol answers only, not before those for identity, work mode
    // or flash packages.
    before = touchBefore_ && !r.empty() && (r[0] == 0x80 || (r[0] == 0x02 && r[1] >= 0xE0));
  }
  if (r.empty()) {
    std::vector<Bytes> replies;
    if (packageFlash_.handle(report.data(), report.size(), replies))
      for (const Bytes& p : replies) sendInput(p);
  } else {
    if (before) {
      const Contact c{0, true, 1000, 1000};
      sendInput(makeTouchReport(&c, 1, 1));
    }
    sendInput(r);
  }
  // The restart begins once the answer that announced it has gone out: a
  // board that left before answering would fail a request it took.
  std::function<void()> announced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (restartDue_ && restartHandler_) announced = restartAnnounced_;
  }
  // Called with the mutex released, so the callback may use the board's own methods.
  if (announced) announced();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The worker is added under the mutex, where joinRestarts() can find it. Clearing the flag
    // afterwards keeps the next report from starting the restart again.
    if (restartDue_ && restartHandler_) workers_.emplace_back(restartHandler_);
    restartDue_ = false;
  }
  // The report may have changed the work mode, so the heartbeat thread has to look at its
  // conditions again.
  wake_.notify_all();
}

// Holds up to six contacts of ten bytes each from byte 1, with coordinates low byte first: 1000 is
// sent as E8 03. Byte 0 of a slot is 7 for a finger on the surface and 4 for a lifted one.
Bytes TouchBoardSim::makeTouchReport(const Contact* c, int n, int total) const {
  Bytes r(kReportLen, 0);
  r[0] = 0x01;
  for (int i = 0; i < n && i < 6; ++i) {
    std::uint8_t* s = &r[1 + 10 * i];
    s[0] = c[i].present ? 7 : 4;
    s[1] = static_cast<std::uint8_t>(c[i].id);
    s[2] = static_cast<std::uint8_t>(c[i].x & 0xFF);
    s[3] = static_cast<std::uint8_t>(c[i].x >> 8);
    s[4] = static_cast<std::uint8_t>(c[i].y & 0xFF);
    s[5] = static_cast<std::uint8_t>(c[i].y >> 8);
  }
  r[63] = static_cast<std::uint8_t>(total);
  return r;
}

bool TouchBoardSim::touchFrame(const std::vector<Contact>& contacts) {
  const int n = static_cast<int>(contacts.size());
  bool ok = true;
  // Eight contacts go out as a report of six with total 8, then one of two with total 0. An empty
  // list still sends one report, with total 0.
  for (int first = 0; first < std::max(n, 1); first += 6) {
    const int count = std::min(6, n - first);
    // sendInput() stands before the && so that the remaining reports are sent even after one has
    // failed.
    ok = sendInput(makeTouchReport(contacts.data() + first, count, first == 0 ? n : 0)) && ok;
  }
  return ok;
}

bool TouchBoardSim::touch(std::uint16_t x, std::uint16_t y, bool down) {
  int fromX, fromY;
  bool wasDown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fromX = fingerX_;
    fromY = fingerY_;
    wasDown = fingerDown_;
    fingerDown_ = down;
    fingerX_ = x;
    fingerY_ = y;
  }
  if (wasDown && down) {
    // Long moves of a finger that stays down get points in between, one per full 4000 units of the
    // larger axis. From 1000 to 13000 there are three, at 4000, 7000 and 10000, before the final
    // 13000. A failed point ends the move with false.
    const int steps = std::max(std::abs(x - fromX), std::abs(y - fromY)) / 4000;
    for (int i = 1; i <= steps; ++i) {
      const auto px = static_cast<std::uint16_t>(fromX + (x - fromX) * i / (steps + 1));
      const auto py = static_cast<std::uint16_t>(fromY + (y - fromY) * i / (steps + 1));
      if (!touchFrame({Contact{0, true, px, py}})) return false;
    }
  }
  return touchFrame({Contact{0, down, x, y}});
}

void TouchBoardSim::setHeartbeat(bool on, int periodMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heartbeatOn_ = on;
    // At least 1 ms, so a zero or negative period cannot make the thread spin.
    heartbeatPeriodMs_ = std::max(1, periodMs);
  }
  wake_.notify_all();
}

void TouchBoardSim::heartbeatBody() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!(heartbeatOn_ && workMode_ == 3 && !silent_)) {
      // With no heartbeat due the thread sleeps without a time limit, so it depends on wake_ being
      // notified.
      wake_.wait(lock);
      continue;
    }
    wake_.wait_until(lock, Clock::now() + std::chrono::milliseconds(heartbeatPeriodMs_));
    // The mutex was free during the wait, so the board may have been stopped, silenced or switched
    // to another mode meanwhile.
    if (stopping_ || !(heartbeatOn_ && workMode_ == 3 && !silent_)) continue;
    Bytes beat(kReportLen, 0);
    beat[0] = 0x02;
    beat[1] = 0x03;
    beat[2] = 0x01;
    // Released while sending, so that a receiver calling back into the board does not block on the
    // mutex.
    lock.unlock();
    sendInput(beat);
    lock.lock();
  }
}

std::vector<Bytes> TouchBoardSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void TouchBoardSim::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

int TouchBoardSim::workMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workMode_;
}

// The first nine points are the targets' exact positions, so the mapping leaves coordinates
// unchanged: centre first, then round the edge from the top left. The last eight, the hotkey bar
// ends and extra targets, are zero.
std::vector<std::pair<int, int>> TouchBoardSim::identityCalibration() {
  const int lo = 2048, mid = 32768, hi = 63488;
  return {{mid, mid}, {lo, lo}, {mid, lo}, {hi, lo}, {hi, mid}, {hi, hi}, {mid, hi}, {lo, hi}, {lo, mid},
          {0, 0},     {0, 0},   {0, 0},    {0, 0},   {0, 0},    {0, 0},   {0, 0},    {0, 0}};
}

// Fills either the two address areas or the numbered packages, depending on the protocol in the
// current identity, so the identity must be set first.
void TouchBoardSim::storeDefaults() {
  const auto cal = identityCalibration();
  std::lock_guard<std::mutex> lock(mutex_);
  if (id_.touchProtocol == 2) {
    Bytes comm(kCommBytes, 0);
    put32(comm, 0, id_.boardType);
    putText(comm, 4, "20 SP");
    putText(comm, 24, "A0001");
    putText(comm, 56, "BOM-0001");
    for (int i = 0; i < 17; ++i) {
      // Each point takes eight bytes, x then y. The 17 points fill bytes 176..311 and end right
      // before the field at 312.
      put32(comm, 176 + 8 * static_cast<std::size_t>(i), cal[static_cast<std::size_t>(i)].first);
      put32(comm, 180 + 8 * static_cast<std::size_t>(i), cal[static_cast<std::size_t>(i)].second);
    }
    put32(comm, 312, 10);  // MaxPoints
    put32(comm, 528, 0x5A5A);
    areas_[key(id_.commAddr)] = comm;
    Bytes priv(kPrivBytes, 0);
    // Neighbouring bytes differ by 7 modulo 256 (3, 10, 17 and so on), so a shifted or lost byte
    // shows up when the area is compared after a round trip.
    for (int i = 0; i < kPrivBytes; ++i) priv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
    // Clears 20 bytes of the pattern for the 16-character name, which leaves zeros behind it to
    // end the text.
    std::memset(&priv[23], 0, 20);
    putText(priv, 23, "TouchModule-2015");
    priv[44] = 7;
    priv[45] = 6;
    priv[46] = 0;
    priv[47] = 3;
    areas_[key(id_.privAddr)] = priv;
  } else {
    auto pkg = [](const char* text) {
      Bytes b(kFwPkg, 0);
      std::memcpy(b.data(), text, std::strlen(text));
      return b;
    };
    general_[3] = pkg("TSLHID");
    general_[4] = pkg("20 SP");
    general_[5] = pkg("BOM-0001");
    general_[6] = pkg("SN000000000001");
    Bytes params(kFwPkg, 0);
    params[8] = 10;  // maxpoints
    general_[7] = params;
    Bytes c10(kFwPkg, 0), c11(kFwPkg, 0);
    for (int i = 0; i < 17; ++i) {
      // Package 10 takes the first 12 points and package 11 the other five, starting again at byte
      // 0. Here the low byte comes first: 2048 is stored as 00 08.
      Bytes& b = i < 12 ? c10 : c11;
      const std::size_t at = static_cast<std::size_t>(4 * (i < 12 ? i : i - 12));
      const auto& p = cal[static_cast<std::size_t>(i)];
      b[at] = static_cast<std::uint8_t>(p.first & 0xFF);
      b[at + 1] = static_cast<std::uint8_t>(p.first >> 8);
      b[at + 2] = static_cast<std::uint8_t>(p.second & 0xFF);
      b[at + 3] = static_cast<std::uint8_t>(p.second >> 8);
    }
    general_[10] = c10;
    general_[11] = c11;
    Bytes gains(kFwPkg, 0);
    gains[0] = 7;
    gains[1] = 6;
    gains[2] = 0;
    gains[3] = 3;
    general_[13] = gains;
    Bytes sp0(kFwPkg, 0);
    sp0[1] = 40;  // capacitive sensitivity
    // The name at byte 23 and the gain at byte 44 sit at the same offsets as in the private area
    // of the other protocol.
    std::memcpy(&sp0[23], "TouchModule-Gen1", 16);
    sp0[44] = 5;  // IR gain
    special_[0] = sp0;
  }
}

}  // namespace tessaly::sim
