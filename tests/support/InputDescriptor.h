#pragma once
// Reading a HID device's input descriptor as its opener does: one report per
// read. The descriptor is closed with the object.

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/Wait.h"

namespace tessaly::test {

class InputDescriptor {
 public:
  explicit InputDescriptor(int fd) : fd_(fd) {}
  ~InputDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputDescriptor(const InputDescriptor&) = delete;
  InputDescriptor& operator=(const InputDescriptor&) = delete;

  int fd() const { return fd_; }
  // The next report: its bytes, empty once the descriptor reads as ended,
  // nullopt when nothing came within kWaitMs.
  std::optional<std::vector<std::uint8_t>> next() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return std::nullopt;
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::vector<std::uint8_t>(buffer, buffer + n);
  }
  // True when nothing waits to be read right now.
  bool empty() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

 private:
  int fd_;
};

}  // namespace tessaly::test
