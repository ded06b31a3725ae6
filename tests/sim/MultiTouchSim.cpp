/*
 * Plays the firmware of a multi-touch frame for tests. Host reports enter through onOutputReport,
 * which logs them, offers them to the simulated flash first and to replyTo second, and hands the
 * answers to sendInput. Touches, rover, pen tray and heartbeats go out unasked: makeReport builds
 * them and ownSize gives them the chosen size, a step that answers skip. One mutex guards the
 * logs, the modes and the heartbeat state shared with the heartbeat thread; it is never held
 * across sendInput.
 */
#include "sim/MultiTouchSim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Platform/HidMatching.h"

namespace tessaly::sim {

namespace {

// The CCD frames send 32-byte reports, the others 64.
int lengthOf(int boardType) { return boardType == 9 || boardType == 14 ? 32 : 64; }
// Contact slots of a touch report: two on type 9, ten otherwise.
int slotsOf(int boardType) { return boardType == 9 ? 2 : 10; }

// Gives a whole byte, so two BCD digits: 0x20120731 with shift 16 gives 0x12.
std::uint8_t bcdDigit(std::uint32_t date, int shift) { return static_cast<std::uint8_t>((date >> shift) & 0xFF); }

}  // namespace

MultiTouchSim::MultiTouchSim(int boardType, std::uint32_t firmwareDate)
    : boardType_(boardType), firmwareDate_(firmwareDate), flash_(SimulatedFlash::Contents::Calibrated, boardType) {
  flash_.setRequireTransaction(true);
  // The capacitive frame applies a sensitivity (commands 1 and 3 of package
  // 161) at once; only storing it (command 2) needs a transaction.
  if (boardType == 15) flash_.setLivePackages({161});
  // Started last, once the flash is set up; the thread sleeps until setHeartbeat turns the beat
  // on.
  heartbeat_ = std::thread([this] { heartbeatBody(); });
}

MultiTouchSim::~MultiTouchSim() {
  {
    // Set under the mutex, so the flag cannot change between the thread's check of it and its
    // wait, which would lose the wake and hang the join.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  heartbeat_.join();
}

platform::HidDeviceInfo MultiTouchSim::info() const {
  platform::HidDeviceInfo info;
  info.vendorId = platform::kMakerUsbVendorId;
  info.productId = 0x0100;
  info.usagePage = 0xFF00;
  info.usage = 1;
  info.path = "multi-touch-frame";
  return info;
}

int MultiTouchSim::reportLength() const { return lengthOf(boardType_); }

Bytes MultiTouchSim::makeReport(const Bytes& head) const {
  Bytes r(static_cast<std::size_t>(lengthOf(boardType_)), 0);
  std::copy(head.begin(), head.begin() + std::min(head.size(), r.size()), r.begin());
  return r;
}

void MultiTouchSim::setOwnReportSize(int bytes, int dataHalf) {
  // The half goes first because ownSize reads the length first: a heartbeat that sees the new
  // length then cannot pair it with the old half.
  ownHalf_ = dataHalf;
  ownLength_ = bytes;
}

Bytes MultiTouchSim::ownSize(Bytes r) const {
  const std::size_t own = static_cast<std::size_t>(ownLength_.load());
  if (own == 0 || own == r.size()) return r;
  if (own < r.size()) {
    r.resize(own);
    return r;
  }
  Bytes longer(own, 0);
  // A 32-byte report sent as 64 starts at byte 0 for half 0 and at 64 - 32 = 32 for half 1.
  const std::size_t at = ownHalf_.load() == 0 ? 0 : own - r.size();
  std::copy(r.begin(), r.end(), longer.begin() + static_cast<std::ptrdiff_t>(at));
  return longer;
}

void MultiTouchSim::setReplyMode(ReplyMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void MultiTouchSim::setLayout(Layout layout) {
  std::lock_guard<std::mutex> lock(mutex_);
  layout_ = layout;
}

// Spreads 17 points over three packages as 5 + 6 + 6, each point four bytes, x then y, high byte
// first: 33000 is stored as 80 E8. Only the first nine come from the caller, the rest are zero.
// Coordinates must lie in 0..65535, since higher bits are cut off.
void MultiTouchSim::storeCalibration(const int (&std9)[9][2]) {
  Bytes c0(60, 0), c1(60, 0), c2(60, 0);
  c0[0] = 5;
  auto put = [&](Bytes& b, std::size_t at, int i) {
    const int x = i < 9 ? std9[i][0] : 0, y = i < 9 ? std9[i][1] : 0;
    b[at] = static_cast<std::uint8_t>(x / 256);
    b[at + 1] = static_cast<std::uint8_t>(x % 256);
    b[at + 2] = static_cast<std::uint8_t>(y / 256);
    b[at + 3] = static_cast<std::uint8_t>(y % 256);
  };
  // The first package has a leading byte, so its points start at offset 1; the other two start at
  // 0.
  for (int i = 0; i < 5; ++i) put(c0, 1 + 4 * i, i);
  for (int i = 0; i < 6; ++i) put(c1, 4 * i, 5 + i);
  for (int i = 0; i < 6; ++i) put(c2, 4 * i, 11 + i);
  flash_.setPackage(64, c0);
  flash_.setPackage(65, c1);
  flash_.setPackage(66, c2);
}

Bytes MultiTouchSim::replyTo(const Bytes& q) const {
  if (q.size() < 2) return {};
  const std::uint8_t arg = q.size() > 2 ? q[2] : 0;
  Bytes r;
  if (q[0] == 0x04 && q[1] == 0x01) {
    r = makeReport({0x04, 0x01, 0x00, 0x00, 0x00, 0x00});
  } else if (q[0] == 0x02 && q[1] == 0x01) {
    // Subtype 3175h in the low nibbles of V0..V3, then the BCD date.
    r = makeReport({0x02, 0x01, static_cast<std::uint8_t>(boardType_ + 1), 0x35, 0x17, 0x31, 0x13,
                    bcdDigit(firmwareDate_, 24), bcdDigit(firmwareDate_, 16), bcdDigit(firmwareDate_, 8),
                    bcdDigit(firmwareDate_, 0), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0xF8, 0x01, 0x00});
  } else if (q[0] == 0x02 && q[1] == 0x04) {
    r = makeReport({0x02, 0x04, arg});
  }
  // Only an existing answer is garbled, so a request the board does not know stays unanswered in
  // this mode too. Byte 0 is forced to EE, which begins no genuine answer here.
  if (!r.empty() && mode_ == ReplyMode::Garbage) {
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    r[0] = 0xEE;
  }
  return r;
}

void MultiTouchSim::onOutputReport(std::uint8_t /*reportId*/, const Bytes& report) {
  std::vector<Bytes> replies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the mode is looked at, so a silent board still shows what the host wrote.
    received_.push_back(report);
    if (mode_ == ReplyMode::Silent) return;
    if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04 && mode_ == ReplyMode::Normal) {
      workModes_.push_back(report[2]);
      flash_.setWorkMode(report[2]);
    }
    // A request the flash takes never reaches replyTo, even when it yields no reply. In garbage
    // mode the flash is bypassed, and replyTo has no answer to package requests.
    if (mode_ == ReplyMode::Normal && flash_.handle(report.data(), report.size(), replies)) {
      for (Bytes& r : replies) r.resize(static_cast<std::size_t>(lengthOf(boardType_)), 0);
    } else {
      Bytes reply = replyTo(report);
      if (!reply.empty()) replies.push_back(std::move(reply));
    }
  }
  // Sent outside the lock: the service may write again from its callback.
  for (const Bytes& r : replies) sendInput(r);
  wake_.notify_all();
}

Bytes MultiTouchSim::touchReport(const std::vector<Finger>& fingers) const {
  Layout layout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, so the report is built with one layout throughout even if setLayout
    // runs meanwhile.
    layout = layout_;
  }
  Bytes r = makeReport({0x01});
  const int slots = slotsOf(boardType_);
  int next = 0;
  for (const Finger& f : fingers) {
    // Fingers with ids 3 and 7 take slots 0 and 1 when packed, slots 3 and 7 otherwise. By id, a
    // later finger with the same id overwrites the earlier one. A slot outside the board's range
    // drops the finger.
    const int slot = layout == Layout::Packed ? next++ : f.id;
    if (slot < 0 || slot >= slots) continue;
    writeContactRecord(&r[static_cast<std::size_t>(1 + 6 * slot)], f);
  }
  return r;
}

bool MultiTouchSim::touch(const std::vector<Finger>& fingers) { return sendInput(ownSize(touchReport(fingers))); }

bool MultiTouchSim::moveFinger(int id, std::uint16_t x, std::uint16_t y, bool down) {
  // Each step is a report with this finger alone, so when packed it is in slot 0 whatever its id.
  return glide_.move(id, x, y, down, [this](const Finger& f) { return touch({f}); });
}

// The reply mode is not consulted: a silent board still sends what the test asks for.
bool MultiTouchSim::send(const Bytes& head) { return sendInput(ownSize(makeReport(head))); }

bool MultiTouchSim::heartbeat() { return send({0x02, 0x03}); }

bool MultiTouchSim::rover(bool on) { return send({0x03, 0x09, static_cast<std::uint8_t>(on ? 0x01 : 0x02)}); }

bool MultiTouchSim::penTray(std::uint8_t bits) { return send({0x03, 0x0E, bits}); }

void MultiTouchSim::setHeartbeat(bool on, int periodMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heartbeatOn_ = on;
    // At least 1 ms, because with a period of 0 the next beat would always be due and the thread
    // would never wait.
    heartbeatPeriodMs_ = std::max(1, periodMs);
    nextBeat_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(heartbeatPeriodMs_);
  }
  wake_.notify_all();
}

// The board beats on its own clock: a wake (a host write, a setting) only
// makes it look at its state again, never beat early.
void MultiTouchSim::heartbeatBody() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const bool active = heartbeatOn_ && mode_ == ReplyMode::Normal;
    if (!active) {
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < nextBeat_) {
      wake_.wait_until(lock, nextBeat_);
      continue;
    }
    // Counted from now, not from the missed time: with a 40 ms period, a beat due at 40 but run at
    // 55 is followed by one at 95, with no burst to catch up.
    nextBeat_ = Clock::now() + std::chrono::milliseconds(heartbeatPeriodMs_);
    const Bytes beat = ownSize(makeReport({0x02, 0x03}));
    // The receiver may write back from inside sendInput, and onOutputReport takes this same mutex.
    lock.unlock();
    sendInput(beat);
    lock.lock();
  }
}

std::vector<Bytes> MultiTouchSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void MultiTouchSim::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  workModes_.clear();
  flash_.clearLog();
}

std::vector<int> MultiTouchSim::workModes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workModes_;
}

}  // namespace tessaly::sim
