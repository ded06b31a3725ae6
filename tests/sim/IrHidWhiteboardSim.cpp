/*
 * Plays an infrared whiteboard on a HID link: it answers the host's output reports, sends touch,
 * pen tray and rover reports, and beats from a thread of its own. An output report is recorded,
 * applied if it selects a work mode, offered to the simulated flash and otherwise answered by
 * replyTo(); the answers go out at once or are kept until released. mutex_ guards the settings and
 * records that the threads share, and it is let go before sendInput(). The heartbeat runs only
 * while it is switched on, replies are normal and the last accepted work mode is 3.
 */
#include "sim/IrHidWhiteboardSim.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

#include "Platform/HidMatching.h"

namespace tessaly::sim {

namespace {

// The report length of a board type, as the service expects it.
int lengthOf(int boardType) {
  switch (boardType) {
    case 3: case 7: case 8: case 10: case 11: case 12: case 13: return 64;
    default: return boardType >= 15 ? 64 : 32;
  }
}

}  // namespace

IrHidWhiteboardSim::IrHidWhiteboardSim(SimulatedFlash::Contents flash) : flash_(flash, 0) {
  // The whiteboard's flash takes packages inside a write transaction only.
  flash_.setRequireTransaction(true);
  // Started in the body, once all members the thread uses have been built.
  heartbeat_ = std::thread([this] { heartbeatBody(); });
}

IrHidWhiteboardSim::~IrHidWhiteboardSim() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that the heartbeat thread cannot check the flag, miss the
    // notification and then sleep on.
    stopping_ = true;
  }
  wake_.notify_all();
  heartbeat_.join();
}

platform::HidDeviceInfo IrHidWhiteboardSim::info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  platform::HidDeviceInfo info;
  info.vendorId = platform::kMakerUsbVendorId;
  info.productId = product_;
  info.usagePage = 0xFF00;
  info.usage = 1;
  info.path = "ir-hid-whiteboard";
  return info;
}

// Reads id_ without locking, so the caller must hold mutex_. The bytes after head are zero up to
// the length for the board type.
Bytes IrHidWhiteboardSim::makeReport(std::initializer_list<std::uint8_t> head) const {
  Bytes r(static_cast<std::size_t>(lengthOf(id_.boardType)), 0);
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

int IrHidWhiteboardSim::reportLength() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lengthOf(id_.boardType);
}

// Takes mutex_ itself, so it must be called without it. An empty result means that no answer is
// sent, as for an unknown request or one shorter than two bytes.
Bytes IrHidWhiteboardSim::replyTo(const Bytes& q) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (q.size() < 2 || mode_ == ReplyMode::Silent) return {};
  const std::uint8_t arg = q.size() > 2 ? q[2] : 0;
  Bytes r;
  if (q[0] == 0x04 && q[1] == 0x01) {
    r = makeReport({0x04, 0x01, 0x00, 0x00, id_.firstHandshakeType, 0x00});
  } else if (q[0] == 0x02 && q[1] == 0x01) {
    // The board type travels one higher than it is stored: type 3 is sent as 04, in a 64-byte
    // report.
    r = makeReport({0x02, 0x01, static_cast<std::uint8_t>(id_.boardType + 1)});
    std::memcpy(&r[3], id_.version, 8);
    r[11] = id_.emHardwareType;
    r[12] = 0x00;
    r[14] = id_.hotkeyCode;
    r[15] = id_.byte15;
    r[16] = id_.touchProtocol;
    r[17] = id_.byte17;
    std::memcpy(&r[18], id_.appAddr, 4);
    std::memcpy(&r[22], id_.commAddr, 4);
    std::memcpy(&r[26], id_.privAddr, 4);
  } else if (q[0] == 0x03 && q[1] == 0x07) {
    // Tube counts go low byte first, so 300 is sent as 2C 01.
    r = makeReport({0x03, 0x07, static_cast<std::uint8_t>(id_.tubesX & 0xFF), static_cast<std::uint8_t>(id_.tubesX >> 8),
                    static_cast<std::uint8_t>(id_.tubesY & 0xFF), static_cast<std::uint8_t>(id_.tubesY >> 8)});
  } else if (q[0] == 0x02 && q[1] == 0x04) {
    r = makeReport({0x02, 0x04, arg});
  } else if (q[0] == 0x02 && q[1] == 0x03) {
    // The host's active heartbeat gets an answer; its reply to the board's
    // own heartbeat (02 03 01) gets none.
    if (arg == 0x00) r = makeReport({0x02, 0x03, 0x00});
  } else if (q[0] == 0x03 && q[1] == 0x0D) {
    r = makeReport({0x03, 0x0D, arg});
  }
  if (r.empty()) return r;
  if (mode_ == ReplyMode::Garbage) {
    // Same length, but no byte where an answer is recognised.
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    r[0] = 0xEE;
  } else if (mode_ == ReplyMode::Truncated && q[0] == 0x02 && q[1] == 0x01) {
    r.resize(20);  // stops before the flash addresses
  }
  return r;
}

void IrHidWhiteboardSim::onOutputReport(std::uint8_t /*reportId*/, const Bytes& report) {
  ReplyMode mode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(report);
    mode = mode_;
    if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x04 && mode == ReplyMode::Normal) {
      // A refused mode leaves without any answer and without a change of mode, but the request is
      // already in received_.
      if (std::find(refusedModes_.begin(), refusedModes_.end(), report[2]) != refusedModes_.end()) return;
      workModes_.push_back(report[2]);
      flash_.setWorkMode(report[2]);
    }
  }
  if (mode == ReplyMode::Silent) return;
  std::vector<Bytes> replies;
  // The flash sees requests in Normal mode only. One that it handles is not passed to replyTo(),
  // even if it produced no reply.
  const bool flashRequest = mode == ReplyMode::Normal && flash_.handle(report.data(), report.size(), replies);
  if (!flashRequest) {
    Bytes reply = replyTo(report);
    if (!reply.empty()) replies.push_back(std::move(reply));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the answer is held back: the request has already been recorded and has taken effect.
    // The count rises even when there was no answer to keep.
    if (held_ && held_(report)) {
      ++heldRequests_;
      heldAnswers_.insert(heldAnswers_.end(), replies.begin(), replies.end());
      return;
    }
  }
  for (const Bytes& r : replies) sendInput(r);
  if (!flashRequest) wake_.notify_all();  // a work-mode change may start or stop the heartbeat
}

void IrHidWhiteboardSim::holdAnswersTo(std::function<bool(const Bytes&)> held) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = std::move(held);
}

// Dropping the filter and taking the answers happen under one lock, so no answer can be added to
// the list after it was emptied here. They are sent in the order in which they were held, and the
// request count is left as it is.
void IrHidWhiteboardSim::releaseHeldAnswers() {
  std::vector<Bytes> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = nullptr;
    answers.swap(heldAnswers_);
  }
  for (const Bytes& r : answers) sendInput(r);
}

int IrHidWhiteboardSim::heldRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heldRequests_;
}

void IrHidWhiteboardSim::setIdentity(const Identity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  id_ = identity;
}

IrHidWhiteboardSim::Identity IrHidWhiteboardSim::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_;
}

void IrHidWhiteboardSim::setReplyMode(ReplyMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void IrHidWhiteboardSim::setRefusedWorkModes(std::vector<int> modes) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedModes_ = std::move(modes);
}

void IrHidWhiteboardSim::setProductId(std::uint16_t product) {
  std::lock_guard<std::mutex> lock(mutex_);
  product_ = product;
}

// The position is kept for release(), which lifts the contact where it was last reported.
// Coordinates go low byte first, so x 0x1234 is sent as 34 12.
bool IrHidWhiteboardSim::touch(std::uint16_t x, std::uint16_t y, bool down) {
  Bytes r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastX_ = x;
    lastY_ = y;
    r = makeReport({0x01, static_cast<std::uint8_t>(down ? 0x07 : 0x02), 0x00, static_cast<std::uint8_t>(x & 0xFF),
                    static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
                    static_cast<std::uint8_t>(y >> 8)});
  }
  return sendInput(r);
}

// The first contact fills bytes 1 to 6 and the second bytes 7 to 12, each as state, id, x and y.
// Only the first position is remembered, so release() lifts contact 0 and not contact 1.
bool IrHidWhiteboardSim::dualTouch(std::uint16_t x1, std::uint16_t y1, bool down1, std::uint16_t x2, std::uint16_t y2,
                                   bool down2) {
  auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  Bytes r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastX_ = x1;
    lastY_ = y1;
    r = makeReport({0x01, static_cast<std::uint8_t>(down1 ? 0x07 : 0x02), 0x00, lo(x1), hi(x1), lo(y1), hi(y1),
                    static_cast<std::uint8_t>(down2 ? 0x07 : 0x02), 0x01, lo(x2), hi(x2), lo(y2), hi(y2)});
  }
  return sendInput(r);
}

// The position is copied out and the lock dropped before touch(), which locks the same
// non-recursive mutex.
bool IrHidWhiteboardSim::release() {
  std::uint16_t x, y;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    x = lastX_;
    y = lastY_;
  }
  return touch(x, y, false);
}

bool IrHidWhiteboardSim::penTray(std::uint8_t key) {
  Bytes r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    r = makeReport({0x03, 0x0E, key});
  }
  return sendInput(r);
}

bool IrHidWhiteboardSim::rover(bool on) {
  Bytes r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    r = makeReport({0x03, 0x09, static_cast<std::uint8_t>(on ? 0x01 : 0x02)});
  }
  return sendInput(r);
}

// Switching off must not be done from code that runs inside a beat's sendInput(): the wait ends
// only after that call has returned. A period below 1 ms is raised to 1, which keeps the beating
// thread from spinning.
void IrHidWhiteboardSim::setHeartbeat(bool on, int periodMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  heartbeatOn_ = on;
  heartbeatPeriodMs_ = std::max(1, periodMs);
  wake_.notify_all();
  // Off means silent from here on: a beat already on its way is sent first,
  // so that none reaches the host after the caller went on.
  if (!on) beatSent_.wait(lock, [this] { return !beatInFlight_; });
}

void IrHidWhiteboardSim::heartbeatBody() {
  // Named so that a measurement of the service's own cost can leave the
  // simulated boards' threads out.
  pthread_setname_np(pthread_self(), "sim-heartbeat");
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  bool wasActive = false;
  Clock::time_point next;
  while (!stopping_) {
    const bool active = heartbeatOn_ && !workModes_.empty() && workModes_.back() == 3 && mode_ == ReplyMode::Normal;
    if (!active) {
      wasActive = false;
      // There is no condition on this wait because the loop checks everything again after each
      // wake-up, so a needless one does no harm.
      wake_.wait(lock);
      continue;
    }
    // A beat is due a period after the board started beating or beat last;
    // other wake-ups (output reports) do not push it back.
    if (!wasActive) next = Clock::now() + std::chrono::milliseconds(heartbeatPeriodMs_);
    wasActive = true;
    if (Clock::now() < next) {
      wake_.wait_until(lock, next);
      continue;
    }
    // Counted from now and not from the time that was due, so late beats are not made up for: with
    // a period of 100 ms, a beat due at 100 but sent at 130 is followed by one at 230.
    next = Clock::now() + std::chrono::milliseconds(heartbeatPeriodMs_);
    const Bytes beat = makeReport({0x02, 0x03, 0x01});
    // Set before the lock is released, so that setHeartbeat(false) either prevents this beat or
    // sees it and waits for it.
    beatInFlight_ = true;
    lock.unlock();
    sendInput(beat);
    lock.lock();
    beatInFlight_ = false;
    beatSent_.notify_all();
  }
}

std::vector<Bytes> IrHidWhiteboardSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Forgetting the work modes makes workMode() return -1 and stops the heartbeat until the host
// selects mode 3 again. The flash simulation is not told and keeps the mode it was given.
void IrHidWhiteboardSim::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  workModes_.clear();
}

int IrHidWhiteboardSim::workMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workModes_.empty() ? -1 : workModes_.back();
}

std::vector<int> IrHidWhiteboardSim::workModes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workModes_;
}

}  // namespace tessaly::sim
