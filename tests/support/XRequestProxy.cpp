/*
 * Relays X connections between a loopback TCP port and a server's Unix socket on one background
 * thread, which polls a stop eventfd, the listening socket and both ends of every pair. Client
 * bytes gather until a request is whole, because a field may arrive split over two reads; server
 * bytes go through unparsed. The test's thread steers the rewriting through atomics that the relay
 * reads as requests pass. The destructor joins the thread before it closes the descriptors that
 * thread polls.
 */
#include "support/XRequestProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <vector>

#include "sim/LoopbackAddress.h"

namespace tessaly::test {
namespace {

// X's TCP ports: display N listens on 6000 + N.
constexpr int kX11TcpBase = 6000;

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE that would end the test program.
bool writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int connectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

// One client and its connection to the server.
struct XRequestProxy::Pair {
  int client = -1;
  int server = -1;
  bool setupDone = false;
  bool bigEndian = false;  // the client's byte order, from its first byte
  std::vector<unsigned char> pending;  // client bytes not yet a whole request

  std::uint32_t read16(size_t at) const {
    return bigEndian ? (pending[at] << 8) | pending[at + 1] : pending[at] | (pending[at + 1] << 8);
  }
  std::uint32_t read32(size_t at) const {
    return bigEndian ? (read16(at) << 16) | read16(at + 2) : read16(at) | (read16(at + 2) << 16);
  }
  // Stores v in the client's byte order, which the server expects: 0x01020304 becomes 01 02 03 04
  // for a big-endian client and 04 03 02 01 otherwise.
  void write32(size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      pending[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> shift);
    }
  }
};

XRequestProxy::XRequestProxy(int serverNumber)
    : serverSocket_("/tmp/.X11-unix/X" + std::to_string(serverNumber)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address = tessaly::sim::loopbackAddress(0);  // any free port: ephemeral ones lie far above 6000
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ntohs(address.sin_port) <= kX11TcpBase) {
    ::close(fd);
    return;
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  display_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - kX11TcpBase);
  thread_ = std::thread([this] { run(); });
}

XRequestProxy::~XRequestProxy() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void XRequestProxy::rewrite(int majorOpcode, int minorOpcode, int byteOffset, std::uint32_t value) {
  major_ = majorOpcode;
  minor_ = minorOpcode;
  offset_ = byteOffset;
  value_ = value;
  // The flag goes last, so that when rewriting was off, a relay thread that sees it on also sees
  // the four values above.
  rewriting_ = true;
}

void XRequestProxy::stopRewriting() { rewriting_ = false; }

// Reads once, then sends on each complete message in pending. True keeps the pair, also when the
// rest of a request has yet to come; the part already here waits for the next call.
bool XRequestProxy::forwardRequests(Pair& pair) {
  unsigned char buffer[65536];
  const ssize_t n = ::recv(pair.client, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  pair.pending.insert(pair.pending.end(), buffer, buffer + n);
  for (;;) {
    // The set-up block first: byte order, versions, then the name and data
    // of the authorisation, each padded to 4.
    size_t whole = 0;
    if (!pair.setupDone) {
      if (pair.pending.size() < 12) return true;
      pair.bigEndian = pair.pending[0] == 'B';
      // An 18-byte name with 16 bytes of data makes 12 + 20 + 16 = 48 bytes.
      whole = 12 + pad4(pair.read16(6)) + pad4(pair.read16(8));
    } else {
      // A request: its length in 4-byte units, or 0 and a 32-bit length
      // after it (BIG-REQUESTS).
      if (pair.pending.size() < 4) return true;
      whole = size_t{4} * pair.read16(2);
      if (whole == 0) {
        if (pair.pending.size() < 8) return true;
        whole = size_t{4} * pair.read32(4);
      }
      if (whole < 4) return false;  // no client sends that: the stream is lost
    }
    if (pair.pending.size() < whole) return true;
    // The offset counts from the request's first byte, header included: offset 8 needs at least 12
    // bytes, and a shorter request passes unchanged.
    if (pair.setupDone && rewriting_ && pair.pending[0] == major_ && pair.pending[1] == minor_ &&
        static_cast<size_t>(offset_) + 4 <= whole) {
      pair.write32(static_cast<size_t>(offset_), value_);
      // Counted before the request is sent, so a test that sees the server's reaction also finds
      // the count raised.
      ++rewritten_;
    }
    if (!writeAll(pair.server, pair.pending.data(), whole)) return false;
    pair.pending.erase(pair.pending.begin(), pair.pending.begin() + static_cast<std::ptrdiff_t>(whole));
    pair.setupDone = true;
  }
}

void XRequestProxy::run() {
  std::list<Pair> pairs;
  for (;;) {
    std::vector<pollfd> p = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const Pair& pair : pairs) {
      p.push_back({pair.client, POLLIN, 0});
      p.push_back({pair.server, POLLIN, 0});
    }
    if (::poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) break;
    size_t at = 2;
    // Pair k sits at p[2 + 2k] and p[3 + 2k]. The index advances after an erase too, since p still
    // describes the pairs as they were at the poll.
    for (auto it = pairs.begin(); it != pairs.end(); at += 2) {
      bool alive = true;
      // Hang-ups and errors count as well as data: recv then reports the end and the pair is
      // closed.
      if (p[at].revents != 0) alive = forwardRequests(*it);
      if (alive && p[at + 1].revents != 0) {
        // Replies, events and errors pass as they are.
        unsigned char buffer[65536];
        const ssize_t n = ::recv(it->server, buffer, sizeof buffer, 0);
        alive = (n < 0 && errno == EINTR) || (n > 0 && writeAll(it->client, buffer, static_cast<size_t>(n)));
      }
      if (alive) {
        ++it;
      } else {
        ::close(it->client);
        ::close(it->server);
        it = pairs.erase(it);
      }
    }
    // A newcomer after the pairs that p describes.
    if ((p[1].revents & POLLIN) != 0) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = client >= 0 ? connectUnix(serverSocket_) : -1;
      if (server >= 0) {
        pairs.push_back(Pair{});
        pairs.back().client = client;
        pairs.back().server = server;
      } else if (client >= 0) {
        ::close(client);
      }
    }
  }
  for (const Pair& pair : pairs) {
    ::close(pair.client);
    ::close(pair.server);
  }
}

}  // namespace tessaly::test
