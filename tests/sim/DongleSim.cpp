/*
 * Plays the radio dongle on a simulated serial line and runs the sped-up clock that tests measure
 * its replies with. run() cuts the incoming bytes into frames on its own thread and passes each to
 * handle(), which records it, waits out a hold, asks the test's hook and lets answer() reply or
 * relay. A second thread streams signal reports, and a third, started by relayTo(), carries a
 * board's bytes back. Settings sit under mutex_, the hold under holdMutex_. FastClock keeps its
 * state in globals under g_clockMutex, and each reading asks the pacing dongles whether they still
 * hold a request.
 */
#include "sim/DongleSim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "Base/Runtime.h"
#include "sim/SerialBoardSim.h"

namespace tessaly::sim {

namespace {

constexpr std::uint8_t kHead = 0x7E;
constexpr std::uint8_t kTail = 0xCE;

// Writes no terminator and no padding, so the caller hands in a zeroed buffer with 16 bytes free
// from `at`; a longer name is cut.
void putName(DongleSim::Bytes& out, std::size_t at, const std::string& name) {
  for (std::size_t i = 0; i < 16 && i < name.size(); ++i) out[at + i] = static_cast<std::uint8_t>(name[i]);
}

}  // namespace

namespace {

// Guards the clock state below. It is not recursive, so nothing called while it is held may read
// the fast clock.
std::mutex g_clockMutex;
int g_clockFactor = 1;
const DongleSim* g_clockPacer = nullptr;
bool g_clockPacedByEveryDongle = false;
std::vector<const DongleSim*> g_liveDongles;  // under g_clockMutex
std::chrono::steady_clock::time_point g_clockLast;
long long g_clockUs = 0;  // fast microseconds since the clock was installed
std::function<bool()> g_clockRealOnce;

// Call with g_clockMutex held. A dongle's destructor takes itself off g_liveDongles but leaves
// g_clockPacer alone, so a dongle passed as pacedBy has to outlive the FastClock.
bool pacerHoldsRequest() {
  if (g_clockPacer != nullptr && g_clockPacer->holdsRequest()) return true;
  if (!g_clockPacedByEveryDongle) return false;
  for (const DongleSim* d : g_liveDongles)
    if (d->holdsRequest()) return true;
  return false;
}

// Real time since the last reading, sped up, is added unless a pacing
// dongle holds a request at this reading.
int fastNow() {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  // Asked before the elapsed time is added, so the interval that ends at this reading already
  // counts at real speed. The callback is dropped once it has said yes.
  if (g_clockRealOnce && g_clockRealOnce()) {
    g_clockFactor = 1;
    g_clockRealOnce = nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now - g_clockLast).count();
  // Moves on even when the clock stands still, so time spent on a held request is discarded and
  // not made up at the next reading.
  g_clockLast = now;
  // Kept in microseconds so that frequent readings lose no fractions: at factor 10, 300 us of real
  // time add 3000 us, which is 3 ms on the clock.
  if (!pacerHoldsRequest()) g_clockUs += us * g_clockFactor;
  return 1000000 + static_cast<int>(g_clockUs / 1000);
}

}  // namespace

DongleSim::DongleSim(Generation generation, Ieee ownIeee) : generation_(generation), ownIeee_(ownIeee) {
  // Without a line no thread starts and the dongle never enters the clock's list; the destructor
  // copes with both.
  if (!ok()) return;
  thread_ = std::thread([this] { run(); });
  signalThread_ = std::thread([this] {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!signalOn_) continue;
      Bytes report;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        report = signalReport_;
      }
      // Held across the whole write, so quietSignalReports() cannot return from taking this mutex
      // with half a report sent. The report was copied under mutex_ first, which keeps the two
      // locks from nesting.
      std::lock_guard<std::mutex> lock(signalMutex_);
      if (!report.empty() && !signalQuiet_) writeAll(report);
    }
  });
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_liveDongles.push_back(this);
}

DongleSim::~DongleSim() {
  {
    // Gone from the clock's list first: a reading never asks a dongle being torn down.
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_liveDongles.erase(std::remove(g_liveDongles.begin(), g_liveDongles.end(), this), g_liveDongles.end());
  }
  stop_ = true;
  // Comes after stop_ and before the joins: the dongle's thread may be asleep in handle() waiting
  // for the hold to end, and join() would then never return.
  holdAnswers(false);
  if (thread_.joinable()) thread_.join();
  if (signalThread_.joinable()) signalThread_.join();
  if (relayThread_.joinable()) relayThread_.join();
  // Closed after the joins, because both the dongle's thread and the relay thread use this
  // descriptor.
  if (relayFd_ >= 0) close(relayFd_);
}

DongleSim::Ieee DongleSim::ownIeee() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ownIeee_;
}

void DongleSim::setGeneration(Generation generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  generation_ = generation;
}

void DongleSim::setNodes(const std::vector<Node>& nodes) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_ = nodes;
}

void DongleSim::setPrefix(const Bytes& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefix_ = prefix;
}

void DongleSim::setSpoilIdentification(bool spoil) {
  std::lock_guard<std::mutex> lock(mutex_);
  spoil_ = spoil;
}

void DongleSim::setIdentificationTrailer(const Bytes& trailer) {
  std::lock_guard<std::mutex> lock(mutex_);
  trailer_ = trailer;
}

std::vector<DongleSim::Bytes> DongleSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void DongleSim::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

DongleSim::Bytes DongleSim::unfinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unfinished_;
}

void DongleSim::setReplyDelay(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyDelayMs_ = ms;
}

void DongleSim::holdAnswers(bool hold) {
  {
    std::lock_guard<std::mutex> lock(holdMutex_);
    holdAnswers_ = hold;
  }
  holdReleased_.notify_all();
}

void DongleSim::dropHeldAnswer() {
  {
    std::lock_guard<std::mutex> lock(holdMutex_);
    // Set only if a frame is waiting right now; otherwise the next frame to arrive would be
    // dropped in its place.
    dropHeld_ = heldFrame_;
    holdAnswers_ = false;
  }
  holdReleased_.notify_all();
}

// Expects a frame as run() cuts it, with head, length and tail already checked, so the looser
// matches test just size, length byte and code. L counts the bytes between itself and the end of
// the frame, so a whole frame is L + 2 bytes: 0x1E gives the 32-byte node entry, 0x2A the 44-byte
// one.
DongleSim::Bytes DongleSim::replyTo(const Bytes& frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes reply;
  const bool identifyNew = frame == Bytes{0x7E, 0x03, 0x00, 0x01, 0xCE};
  const bool identifyOld = frame == Bytes{0x7E, 0x04, 0x00, 0x00, 0x00, 0xCE};
  const bool listNew = frame.size() == 6 && frame[1] == 0x04 && frame[3] == 0x03 && frame[4] <= 2;
  const bool listOld = frame == Bytes{0x7E, 0x04, 0x00, 0x00, 0x01, 0xCE};

  const bool bind = frame.size() == 30 && frame[1] == 0x1C && frame[3] == 0x05;
  const bool unbind = frame.size() == 14 && frame[1] == 0x0C && frame[3] == 0x07;
  const bool signalOff = frame == Bytes{0x7E, 0x03, 0x00, 0x24, 0xCE};
  // Bind and unbind get the same 14-byte answer from both generations, differing in the code, and
  // the node list is left unchanged.
  if (generation_ != Generation::Silent && (bind || unbind)) {
    reply.assign(14, 0);
    reply[0] = kHead;
    reply[1] = 0x0C;
    reply[3] = bind ? 0x08 : 0x0A;
    reply[12] = 1;
    reply[13] = kTail;
  } else if (generation_ != Generation::Silent && signalOff) {
    reply = {kHead, 0x03, 0x00, 0xF4, kTail};
  } else if (generation_ == Generation::New && identifyNew) {
    reply = {kHead, 0x0B, 0x00, 0x02};
    reply.insert(reply.end(), ownIeee_.begin(), ownIeee_.end());
    reply.push_back(spoil_ ? 0x00 : kTail);
    reply.insert(reply.end(), trailer_.begin(), trailer_.end());
  } else if (generation_ == Generation::New && listNew) {
    const int kind = frame[4];
    for (const Node& n : nodes_) {
      // Kind 1 leaves out nodes in slot 0 and kind 2 those in another slot; kind 0 passes them
      // all.
      if ((kind == 1 && n.slot == 0) || (kind == 2 && n.slot != 0)) continue;
      Bytes r(32, 0);
      r[0] = kHead;
      r[1] = 0x1E;
      r[3] = 0x06;
      std::copy(n.ieee.begin(), n.ieee.end(), r.begin() + 5);
      r[13] = static_cast<std::uint8_t>(n.slot);
      putName(r, 14, n.name);
      r[30] = n.attr;
      r[31] = kTail;
      reply.insert(reply.end(), r.begin(), r.end());
    }
  } else if (generation_ == Generation::Old && identifyOld) {
    reply.assign(44, 0);
    reply[0] = kHead;
    reply[1] = 0x2A;
    reply[3] = 0x06;
    std::copy(ownIeee_.begin(), ownIeee_.end(), reply.begin() + 4);
    reply[43] = spoil_ ? 0x00 : kTail;
    reply.insert(reply.end(), trailer_.begin(), trailer_.end());
  } else if (generation_ == Generation::Old && listOld) {
    for (const Node& n : nodes_) {
      Bytes r(44, 0);
      r[0] = kHead;
      r[1] = 0x2A;
      r[2] = static_cast<std::uint8_t>(n.slot);
      r[3] = 0x06;
      std::copy(n.ieee.begin(), n.ieee.end(), r.begin() + 4);
      std::copy(n.boundTo.begin(), n.boundTo.end(), r.begin() + 12);
      r[20] = n.attr;
      r[21] = n.bound ? 1 : 0;
      putName(r, 24, n.name);
      r[43] = kTail;
      reply.insert(reply.end(), r.begin(), r.end());
    }
  }
  // The prefix goes once in front of the whole reply, not before each node's entry. An empty reply
  // stays empty, so a prefix never makes a silent dongle speak.
  if (!reply.empty()) reply.insert(reply.begin(), prefix_.begin(), prefix_.end());
  return reply;
}

void DongleSim::handle(const Bytes& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(frame);
  }
  {
    std::unique_lock<std::mutex> lock(holdMutex_);
    heldFrame_ = holdAnswers_;
    // Blocks the thread that reads the line, so frames behind this one are neither recorded nor
    // answered until the hold ends.
    holdReleased_.wait(lock, [this] { return !holdAnswers_ || stop_; });
    heldFrame_ = false;
    // Resets the flag as it reads it, so one frame is lost and the next is answered. The lost
    // frame skips the hook and the relay too.
    if (std::exchange(dropHeld_, false)) return;
  }
  FrameHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied out so that the hook runs without mutex_ and may itself call received() or the
    // setters, which lock it.
    hook = hook_;
  }
  if (hook.before && !hook.before(frame)) return;
  answer(frame);
  if (hook.after) hook.after(frame);
}

void DongleSim::answer(const Bytes& frame) {
  if (frame == Bytes{0x7E, 0x03, 0x00, 0x23, 0xCE}) signalOn_ = true;
  if (frame == Bytes{0x7E, 0x03, 0x00, 0x24, 0xCE}) signalOn_ = false;
  std::vector<Bytes> replies = {replyTo(frame)};
  // A test request takes its chunks from testPlay_ in place of replyTo()'s answer; with none set
  // the list is empty and nothing is written.
  if (frame.size() == 6 && frame[0] == 0x7E && frame[1] == 0x04 && frame[3] == 0x21) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies = testPlay_;
  }
  // Once a board is attached, these frames are passed on and the dongle adds no answer or delay of
  // its own.
  if (relayFd_ >= 0 && frame.size() > 4 && (frame[3] == 0x7A || frame[3] == 0x7B)) {
    std::size_t done = 0;
    while (done < frame.size() && !stop_) {
      const ssize_t n = write(relayFd_, frame.data() + done, frame.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        // The descriptor is non-blocking, so a full line makes write() fail. Waiting at most 10 ms
        // at a time lets the loop notice stop_.
        pollfd pfd{relayFd_, POLLOUT, 0};
        poll(&pfd, 1, 10);
      }
    }
    return;
  }
  int delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs = replyDelayMs_;
  }
  if (delayMs > 0 && !replies.empty() && !replies.front().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  for (const Bytes& reply : replies) {
    writeAll(reply);
    if (replies.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void DongleSim::setFrameHook(FrameHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void DongleSim::writeAll(const Bytes& bytes) { line_.write(bytes, stop_); }

// Works once per dongle: a second call returns false and keeps the first board.
bool DongleSim::relayTo(const SerialBoardSim& board) {
  if (relayFd_ >= 0 || !ok()) return false;
  const int fd = open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  termios tio{};
  // Raw mode keeps the terminal layer from translating or swallowing bytes of the binary frames.
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  // Set before relayFd_, because holdsRequest() on another thread takes a non-negative relayFd_ as
  // leave to use this pointer.
  relayBoard_ = &board;
  relayFd_ = fd;
  relayThread_ = std::thread([this] {
    while (!stop_) {
      pollfd pfd{relayFd_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN)) continue;
      // Raised before read() takes the bytes off the line. From then on the line no longer shows
      // them, and this flag alone tells holdsRequest() that an answer is on its way.
      relaying_ = true;
      std::uint8_t buf[512];
      const ssize_t n = read(relayFd_, buf, sizeof buf);
      if (n > 0) writeAll(Bytes(buf, buf + n));
      relaying_ = false;
    }
  });
  return true;
}

void DongleSim::setSignalReport(int channel, const std::vector<std::uint8_t>& values) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalReport_ = {kHead, 0x14, 0x00, 0xFC, static_cast<std::uint8_t>(channel)};
    // Missing values go out as 0 and those past the sixteenth are ignored, so the report stays at
    // 5 + 16 + 1 = 22 bytes, matching L = 0x14.
    for (int i = 0; i < 16; ++i) signalReport_.push_back(i < static_cast<int>(values.size()) ? values[i] : 0);
    signalReport_.push_back(kTail);
  }
  std::lock_guard<std::mutex> lock(signalMutex_);
  // Lifted after the new report is stored, so the old one cannot slip out in between.
  signalQuiet_ = false;
}

bool DongleSim::quietSignalReports(int timeoutMs) {
  {
    // Taken after a report being written has gone out whole.
    std::lock_guard<std::mutex> lock(signalMutex_);
    signalQuiet_ = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked at before the deadline, so a timeout of 0 still gets one check. The wait runs on real
    // time, not on the fast clock.
    if (!line_.serviceHasUnread()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void DongleSim::setTestPlay(const std::vector<Bytes>& chunks) {
  std::lock_guard<std::mutex> lock(mutex_);
  testPlay_ = chunks;
}

DongleSim::Bytes DongleSim::testPacket(int s, int n) {
  Bytes p = {0x7E, 0x0D, 0x00, 0xFA, 1, 2, 3, 4, 5, 6, 7, 8, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(n),
             0xCE};
  return p;
}

void DongleSim::run() {
  Bytes pending;
  while (!stop_) {
    line_.takeIn([&](const std::uint8_t* data, std::size_t n) {
      pending.insert(pending.end(), data, data + n);
      // Whole frames 7E, L, ..., CE; bytes that start none are skipped.
      for (;;) {
        const auto head = std::find(pending.begin(), pending.end(), kHead);
        pending.erase(pending.begin(), head);
        if (pending.size() < 2) break;
        // For 7E 03 00 01 CE, L is 3 and the frame 5 bytes long.
        const std::size_t len = static_cast<std::size_t>(pending[1]) + 2;
        if (pending.size() < len) break;
        if (pending[len - 1] != kTail) {
          // Drops just the false head, so a real frame that starts inside the rejected bytes is
          // still found.
          pending.erase(pending.begin());
          continue;
        }
        const Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len));
        handle(frame);
      }
      // Taken only after the loop, since handle() locks mutex_ itself.
      std::lock_guard<std::mutex> lock(mutex_);
      unfinished_ = pending;
    });
  }
}

bool DongleSim::holdsRequest() const {
  // Upstream first: a request moving on between two checks is seen by the later one.
  if (line_.holdsRequest()) return true;
  if (relayFd_ < 0) return false;
  return relayBoard_->holdsRequest() || PtyLine::readable(relayFd_) || relaying_.load();
}


// The state is global, so only one FastClock may exist at a time. Each starts again at reading
// 1000000, and a factor of 0 or less counts as 1.
FastClock::FastClock(int factor, const DongleSim* pacedBy) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clockLast = std::chrono::steady_clock::now();
  g_clockUs = 0;
  g_clockFactor = factor > 0 ? factor : 1;
  g_clockPacer = pacedBy;
  setClockForTesting(fastNow);
  // Every real millisecond is many of this clock's: waits look at it as often.
  setClockLookIntervalForTesting(1);
}

void FastClock::setFactor(int factor) {
  // Has to come before the lock, because fastNow() takes the same mutex.
  fastNow();  // the time so far at the old factor
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clockFactor = factor > 0 ? factor : 1;
}

void FastClock::paceByEveryDongle() {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clockPacedByEveryDongle = true;
}

void FastClock::realOnceABoardRuns(std::function<bool()> boardRuns) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clockRealOnce = std::move(boardRuns);
}

FastClock::~FastClock() {
  setClockForTesting(nullptr);
  setClockLookIntervalForTesting(0);
  std::lock_guard<std::mutex> lock(g_clockMutex);
  // The constructor does not reset the every-dongle flag or the callback, so without this they
  // would carry over into the next FastClock.
  g_clockPacer = nullptr;
  g_clockPacedByEveryDongle = false;
  g_clockRealOnce = nullptr;
}

}  // namespace tessaly::sim
