#include "sim/HeldPort.h"

#include "sim/LoopbackAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tessaly::sim {

namespace {

// Both the hold and the servers beside it allow the address to be shared:
// the system lets a socket bind a held port only when both sockets allow it
// and the holder does not listen, and it never picks such a port itself.
int sharedLoopbackSocket(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = loopbackAddress(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HeldPort::HeldPort() : fd_(sharedLoopbackSocket(0)) {
  if (fd_ < 0) return;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) close(fd_);
}

int HeldPort::listenOn(int backlog) const {
  if (port_ == 0) return -1;
  const int fd = sharedLoopbackSocket(port_);
  if (fd >= 0 && listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tessaly::sim
