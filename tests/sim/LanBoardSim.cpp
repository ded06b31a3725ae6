/*
 * Plays a network module that puts a serial board on the LAN, all on loopback. The UDP thread
 * answers searches with each module's IP and MAC, and config reads with the TCP port of the module
 * asked for; the TCP thread then carries bytes between one connected host and the board's device.
 * Both threads record what they take before a test's hook decides whether it goes further. mutex_
 * guards modules, records and hook, and hook() locks it itself, so it is called only after the
 * lock is released.
 */
#include "sim/LanBoardSim.h"

#include "sim/LoopbackAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tessaly::sim {

namespace {

// Returns -1 on failure and then leaves *port untouched. The port is picked by the system, so it
// has to be read back with getsockname.
int boundSocket(int type, int* port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopbackAddress(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

void sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the process; the rest is then dropped without
    // notice.
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

LanBoardSim::LanBoardSim(const std::string& boardPath) {
  Module first{{127, 0, 0, 1}, {0x00, 0x08, 0xDC, 0x11, 0x22, 0x33}};
  modules_.push_back(first);
  searchFd_ = boundSocket(SOCK_DGRAM, &searchPort_);
  configFd_ = boundSocket(SOCK_DGRAM, &configPort_);
  listenFd_ = boundSocket(SOCK_STREAM, &tcpPort_);
  if (listenFd_ >= 0) listen(listenFd_, 4);
  boardFd_ = open(boardPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // The threads start last because they use the descriptors and ports without a lock. One that
  // failed to open is -1, which poll skips.
  udpThread_ = std::thread([this] { runUdp(); });
  tcpThread_ = std::thread([this] { runTcp(); });
}

LanBoardSim::~LanBoardSim() {
  // Each thread sees the flag after its poll of at most 10 ms. Closing waits for both joins, so
  // that no thread uses a descriptor already closed.
  stop_ = true;
  if (udpThread_.joinable()) udpThread_.join();
  if (tcpThread_.joinable()) tcpThread_.join();
  for (int fd : {searchFd_, configFd_, listenFd_, boardFd_, client_.load()})
    if (fd >= 0) close(fd);
}

void LanBoardSim::setModules(const std::vector<Module>& modules) {
  std::lock_guard<std::mutex> lock(mutex_);
  modules_ = modules;
}
std::vector<LanBoardSim::Bytes> LanBoardSim::searches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return searches_;
}
std::vector<LanBoardSim::Bytes> LanBoardSim::configReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configs_;
}

std::vector<LanBoardSim::Taken> LanBoardSim::taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}
void LanBoardSim::setTakeHook(TakeHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}
LanBoardSim::TakeHook LanBoardSim::hook() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hook_;
}

void LanBoardSim::runUdp() {
  while (!stop_) {
    pollfd p[2] = {{searchFd_, POLLIN, 0}, {configFd_, POLLIN, 0}};
    if (poll(p, 2, 10) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (!(p[k].revents & POLLIN)) continue;
      std::uint8_t buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(p[k].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Answers go back to the sender, which is on loopback.
      if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
      std::vector<Bytes> replies;
      const Socket socket = k == 0 ? Socket::Search : Socket::Config;
      const Bytes got(buf, buf + n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        (k == 0 ? searches_ : configs_).push_back(got);
        taken_.push_back({socket, got});
        if (k == 0 && got == Bytes{0xFF, 0x04, 0x02, 0x05}) {
          for (const Module& m : modules_) {
            // Search answer of 94 bytes (5Eh): IP at 5..8, MAC at 83..88, and in byte 93 the low
            // byte of the sum of all before it. badSearchSum makes that one too high.
            Bytes r(94, 0);
            r[0] = 0xFE, r[1] = 0x5E;
            std::memcpy(&r[5], m.ip, 4);
            std::memcpy(&r[83], m.mac, 6);
            unsigned sum = 0;
            for (int i = 0; i < 93; ++i) sum += r[i];
            r[93] = static_cast<std::uint8_t>(sum + (m.badSearchSum ? 1 : 0));
            replies.push_back(r);
          }
        } else if (k == 1 && n == 9 && buf[0] == 0x51 && buf[1] == 0x09) {
          for (std::size_t i = 0; i < modules_.size(); ++i) {
            const Module& m = modules_[i];
            // Bytes 2..7 of the request name the module by its MAC; the others stay quiet.
            if (std::memcmp(m.mac, buf + 2, 6) != 0) continue;
            Bytes r(255, 0);
            r[0] = 0x61, r[1] = 0xFF;
            std::memcpy(&r[2], m.mac, 6);
            // Flips the last MAC byte, 33 to CC for the default module, so the answer seems to
            // come from another one.
            if (m.foreignConfig) r[7] ^= 0xFF;
            // Only the first module leads to the real listener. The others give a number made from
            // their index: module 1 gives 40001 (9C41h), sent low byte first as 41 9C.
            const int port = i == 0 ? tcpPort_ : 40000 + static_cast<int>(i);
            r[126] = static_cast<std::uint8_t>(port & 0xFF);
            r[127] = static_cast<std::uint8_t>(port >> 8);
            replies.push_back(r);
          }
        }
      }
      const TakeHook h = hook();
      // On false the replies are dropped and h.after is skipped too; the request stays recorded.
      if (h.before && !h.before(socket, got)) continue;
      for (const Bytes& r : replies)
        sendto(p[k].fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      if (h.after) h.after(socket, got);
    }
  }
}

// Returns the host's connection, or -1 if there is none or the host has closed it. A host may
// count as connected while still in the listen queue, so this waits for runTcp() to accept it.
int LanBoardSim::hostConnection() const {
  // The thread accepts within its next round; a deadline a loaded machine meets.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int client = client_.load();
    pollfd waiting{listenFd_, POLLIN, 0};
    if (poll(&waiting, 1, 0) > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (client < 0) return -1;
    // POLLRDHUP shows that the host has closed its side even before runTcp() has read up to the
    // end and cleared client_.
    pollfd open{client, POLLRDHUP, 0};
    if (poll(&open, 1, 0) < 0 || (open.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
    return client;
  }
}

// Sends straight to the host, past the board and the delay. True means a connection was found, not
// that every byte went out, as sendAll() reports no errors.
bool LanBoardSim::burst(const Bytes& bytes) {
  const int client = hostConnection();
  if (client < 0) return false;
  sendAll(client, bytes.data(), bytes.size());
  return true;
}

void LanBoardSim::runTcp() {
  while (!stop_) {
    int client = client_.load();
    // Without a client or board the descriptor is -1; poll ignores that entry and leaves its
    // revents at 0.
    pollfd p[3] = {{listenFd_, POLLIN, 0}, {client, POLLIN, 0}, {boardFd_, POLLIN, 0}};
    if (poll(p, 3, 10) <= 0) continue;
    if (p[0].revents & POLLIN) {
      const int c = accept(listenFd_, nullptr, nullptr);
      if (c >= 0) {
        // One host at a time: a new connection replaces the old one. The continue is needed
        // because p[1] still describes the closed descriptor.
        if (client >= 0) close(client);
        client_ = c;
        continue;
      }
    }
    std::uint8_t buf[1024];
    if (client >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) {
        close(client);
        client_ = -1;
      } else {
        const Bytes got(buf, buf + n);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          taken_.push_back({Socket::Tcp, got});
        }
        const TakeHook h = hook();
        // On false the bytes stay recorded but do not reach the board.
        if (boardFd_ >= 0 && (!h.before || h.before(Socket::Tcp, got))) {
          ssize_t done = 0;
          while (done < n) {
            // The board is opened non-blocking, so a write may take only part or nothing; the loop
            // goes on from the first byte not yet taken.
            const ssize_t w = write(boardFd_, buf + done, static_cast<std::size_t>(n - done));
            if (w > 0) done += w;
          }
          if (h.after) h.after(Socket::Tcp, got);
        }
      }
    }
    if (p[2].revents & POLLIN) {
      const ssize_t n = read(boardFd_, buf, sizeof buf);
      // Board output is read even with no host and then dropped, so a later host does not get old
      // bytes. client_ is loaded again because the branch above may have closed the client.
      if (n > 0 && client_.load() >= 0) {
        // The delay holds up this whole loop, so bytes from the host wait too.
        if (delayMs_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
        sendAll(client_.load(), buf, static_cast<std::size_t>(n));
      }
    }
  }
}

}  // namespace tessaly::sim
