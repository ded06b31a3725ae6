/*
 * Talks to a TCP service over one blocking socket and cuts the byte stream back into frames by the
 * length in each frame's second byte. connectTo drops the old connection and opens the one that
 * sendBytes and readExactly then use. framesSoFar uses both directions: it sends a heartbeat and
 * collects what readFrame yields until the same bytes come back. takeQueuedFrames needs no socket
 * and empties the service's send buffer instead.
 */
#include "support/LoopbackClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "Pub/Output/LocalTcpService.h"
#include "sim/LoopbackAddress.h"

namespace tessaly::test {
namespace {

// A reply that a busy machine delays still comes well within this.
constexpr timeval kReadTimeout{10, 0};
const LoopbackClient::Bytes kHeartbeat{0xF3, 0x04, 0x01, 0xF4};
// More frames than any test queues: a service that never answers the
// heartbeat ends the read here.
constexpr std::size_t kMostFrames = 100;

}  // namespace

std::vector<std::vector<unsigned char>> takeQueuedFrames() {
  std::vector<std::vector<unsigned char>> out;
  char buf[SOCKET_MAX_FRAME_LEN];
  int len = 0;
  while (GetSendBuffer(buf, len) == 1) {
    out.emplace_back(buf, buf + len);
    FreeSendBuffer();
  }
  return out;
}

int connectLoopback(int port, int rcvbuf) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect, because TCP settles the window scaling during the handshake.
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReadTimeout, sizeof kReadTimeout);
  const sockaddr_in addr = tessaly::sim::loopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool LoopbackClient::connectTo(int port) {
  disconnect();
  fd_ = connectLoopback(port);
  return fd_ >= 0;
}

void LoopbackClient::disconnect() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

bool LoopbackClient::sendBytes(const Bytes& bytes) {
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

LoopbackClient::Bytes LoopbackClient::readFrame() {
  Bytes f(2);
  if (!readExactly(f.data(), 2)) return {};
  // The length counts the two bytes already read: F3 04 01 F4 leaves 2 to read. Below 2, the
  // subtraction further down would wrap.
  if (f[0] != 0xF3 || f[1] < 2) return f;
  f.resize(f[1]);
  if (!readExactly(f.data() + 2, f.size() - 2)) return {};
  return f;
}

std::vector<LoopbackClient::Bytes> LoopbackClient::framesSoFar() {
  std::vector<Bytes> frames;
  if (!sendBytes(kHeartbeat)) {
    ADD_FAILURE() << "heartbeat not sent";
    return frames;
  }
  for (;;) {
    Bytes f = readFrame();
    if (f == kHeartbeat) return frames;
    // Under 4 bytes covers both a read that timed out (empty) and two bytes that start no frame.
    if (f.size() < 4 || frames.size() >= kMostFrames) {
      ADD_FAILURE() << "no heartbeat reply after " << frames.size() << " frames";
      return frames;
    }
    frames.push_back(f);
  }
}

bool LoopbackClient::readExactly(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd_, out + got, n - got, 0);
    // 0 is the peer's close, a negative value an error or the time-out.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace tessaly::test
