#include "sim/SerialBoardSim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace tessaly::sim {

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
}

SerialBoardSim::~SerialBoardSim() {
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
      std::uint8_t buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) onBytes(buf, static_cast<std::size_t>(n));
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

void SerialBoardSim::setHeartbeat(bool on, int periodMs) {
  heartbeatPeriod_ = periodMs;
  heartbeat_ = on;
}

}  // namespace tessaly::sim
