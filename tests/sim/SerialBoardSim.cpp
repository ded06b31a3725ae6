#include "sim/SerialBoardSim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tessaly::sim {

namespace {

std::mutex g_boardsMutex;
std::vector<const SerialBoardSim*> g_boards;  // every board alive
std::atomic<int> g_takenIn{0};

}  // namespace

SerialBoardSim::SerialBoardSim() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  if (const char* name = ptsname(master_)) slavePath_ = name;
  // Held open so the master never sees a hang-up between the service's opens.
  keepOpen_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (keepOpen_ >= 0) {
    termios tio{};
    cfmakeraw(&tio);
    tcsetattr(keepOpen_, TCSANOW, &tio);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  std::lock_guard<std::mutex> lock(g_boardsMutex);
  g_boards.push_back(this);
}

SerialBoardSim::~SerialBoardSim() {
  {
    std::lock_guard<std::mutex> lock(g_boardsMutex);
    g_boards.erase(std::remove(g_boards.begin(), g_boards.end(), this), g_boards.end());
  }
  finish();
  if (keepOpen_ >= 0) close(keepOpen_);
  if (master_ >= 0) close(master_);
}

void SerialBoardSim::start() {
  if (master_ < 0) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN)) continue;
      // Set before the bytes leave the line, cleared once they are answered:
      // holdsRequest() never sees a gap between the two.
      handling_ = true;
      std::uint8_t buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) onBytes(buf, static_cast<std::size_t>(n));
      if (n > 0) ++g_takenIn;
      handling_ = false;
    }
  });
  heartbeatThread_ = std::thread([this] {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(heartbeatPeriod_.load()));
      if (heartbeat_ && !stop_) beat();
    }
  });
}

void SerialBoardSim::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (heartbeatThread_.joinable()) heartbeatThread_.join();
}

void SerialBoardSim::write(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  std::size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd pfd{master_, POLLOUT, 0};
      poll(&pfd, 1, 10);
    }
  }
}

bool SerialBoardSim::sendRaw(const Bytes& bytes) {
  if (!ok()) return false;
  write(bytes);
  return true;
}

bool SerialBoardSim::holdsRequest() const {
  if (handling_.load()) return true;
  int unread = 0;
  return master_ >= 0 && ioctl(master_, FIONREAD, &unread) == 0 && unread > 0;
}

bool SerialBoardSim::anyHoldsRequest() {
  std::lock_guard<std::mutex> lock(g_boardsMutex);
  return std::any_of(g_boards.begin(), g_boards.end(), [](const SerialBoardSim* b) { return b->holdsRequest(); });
}

int SerialBoardSim::takenIn() { return g_takenIn.load(); }

void SerialBoardSim::setHeartbeat(bool on, int periodMs) {
  heartbeatPeriod_ = periodMs;
  heartbeat_ = on;
}

}  // namespace tessaly::sim
