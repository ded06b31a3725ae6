/*
 * Drives a simulated serial board with two threads: one takes in bytes from the line, records them
 * and passes them to onBytes, the other calls beat periodically. Both run from start() until
 * finish() sets stop_ and joins them. A global list of living boards lets awaitAnswers wait until
 * none of them still holds a request.
 */
#include "sim/SerialBoardSim.h"

#include <algorithm>
#include <chrono>

namespace tessaly::sim {

namespace {

std::mutex g_boardsMutex;
std::vector<const SerialBoardSim*> g_boards;  // every board alive

}  // namespace

SerialBoardSim::SerialBoardSim() {
  std::lock_guard<std::mutex> lock(g_boardsMutex);
  g_boards.push_back(this);
}

SerialBoardSim::~SerialBoardSim() {
  {
    std::lock_guard<std::mutex> lock(g_boardsMutex);
    // Leaving the list under its mutex comes first: a scan in anyHoldsRequest either finishes
    // before this or no longer meets the board.
    g_boards.erase(std::remove(g_boards.begin(), g_boards.end(), this), g_boards.end());
  }
  finish();
}

void SerialBoardSim::start() {
  if (!ok()) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      if (deaf_) {
        deafHeard_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      line_.takeIn([this](const std::uint8_t* data, std::size_t n) {
        {
          std::lock_guard<std::mutex> lock(receivedMutex_);
          // Recorded before onBytes runs, so whoever sees the board's answer already finds the
          // request in received().
          received_.insert(received_.end(), data, data + n);
        }
        onBytes(data, n);
      });
    }
  });
  heartbeatThread_ = std::thread([this] {
    while (!stop_) {
      // The sleep comes first, so stop_ is checked again after it; finish() may wait up to one
      // period here.
      std::this_thread::sleep_for(std::chrono::milliseconds(heartbeatPeriod_.load()));
      if (heartbeat_ && !stop_) {
        beat();
        ++beats_;
      }
    }
  });
}

void SerialBoardSim::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (heartbeatThread_.joinable()) heartbeatThread_.join();
}

bool SerialBoardSim::stopTakingIn() {
  deaf_ = true;
  // The reader's read under way would make room in the filled line: the
  // fill begins once the reader has seen the change (a busy machine may
  // hold it off for a while; a stopped board has no reader).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thread_.joinable() && !stop_ && !deafHeard_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Without a reader thread nothing can drain the line, so the fill may go ahead; a reader that
  // has not confirmed in time makes this false.
  return (deafHeard_ || !thread_.joinable()) && line_.fillTowardsDevice();
}

SerialBoardSim::Bytes SerialBoardSim::received() const {
  std::lock_guard<std::mutex> lock(receivedMutex_);
  return received_;
}

// Passing stop_ lets a write stuck on a full line give up, so that finish() can join the thread.
void SerialBoardSim::write(const Bytes& bytes) { line_.write(bytes, stop_); }

bool SerialBoardSim::sendRaw(const Bytes& bytes) {
  if (!ok()) return false;
  write(bytes);
  return true;
}

bool SerialBoardSim::holdsRequest() const { return line_.holdsRequest(); }

bool SerialBoardSim::anyHoldsRequest() {
  std::lock_guard<std::mutex> lock(g_boardsMutex);
  return std::any_of(g_boards.begin(), g_boards.end(), [](const SerialBoardSim* b) { return b->holdsRequest(); });
}


// Waits on every living board, not just one. A request counts as held until onBytes returns, so
// answers written there are already on the line.
bool SerialBoardSim::awaitAnswers(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (anyHoldsRequest()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SerialBoardSim::setHeartbeat(bool on, int periodMs) {
  // The period is stored before the switch. A sleep under way keeps its old length: going from 40
  // to 1000 ms, the next beat can still come within 40 ms.
  heartbeatPeriod_ = periodMs;
  heartbeat_ = on;
}

}  // namespace tessaly::sim
