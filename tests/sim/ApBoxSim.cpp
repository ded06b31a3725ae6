#include "sim/ApBoxSim.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessaly::sim {

ApBoxSim::ApBoxSim() {
  values_[2] = "box-net";
  values_[3] = "box-pass-24";
  values_[4] = "box-net-5g";
  values_[5] = "box-pass-5g";
  listenFd_ = held_.listenOn(4);
  thread_ = std::thread([this] { run(); });
}

ApBoxSim::~ApBoxSim() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (client_ >= 0) close(client_);
  if (listenFd_ >= 0) close(listenFd_);
}

// Refusing: nothing listens on the port, so the system refuses every
// connection; the port stays held, so no one else's server takes it.
void ApBoxSim::listenOn(bool listening) {
  // Shut down first: the run thread's poll keeps a closed socket alive (and
  // listening) until it returns.
  if (listenFd_ >= 0) {
    shutdown(listenFd_, SHUT_RDWR);
    close(listenFd_);
  }
  listenFd_ = -1;
  if (!listening) return;
  listenFd_ = held_.listenOn(4);
}

void ApBoxSim::setMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool wasRefusing = mode_ == Mode::Refusing;
  mode_ = mode;
  if ((mode == Mode::Refusing) != wasRefusing) {
    listenOn(mode != Mode::Refusing);
    const int c = client_.exchange(-1);
    if (c >= 0) close(c);
  }
}

void ApBoxSim::setValue(int index, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= 2 && index <= 5) values_[static_cast<size_t>(index)] = value;
}
std::string ApBoxSim::value(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index >= 2 && index <= 5 ? values_[static_cast<size_t>(index)] : std::string();
}
std::vector<ApBoxSim::Bytes> ApBoxSim::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}
void ApBoxSim::clearFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}
std::string ApBoxSim::lastScript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastScript_;
}

ApBoxSim::Bytes ApBoxSim::answer(const Bytes& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(f);
  if (mode_ == Mode::Silent || f.size() < 5) return {};
  const std::uint8_t index = f[3];
  if (f[2] == 0x02 && f.size() == 5 && index >= 2 && index <= 5) {
    Bytes reply(41, 0);
    reply[0] = 0x7E;
    reply[1] = 0x27;
    reply[2] = mode_ == Mode::WrongReply ? 0x21 : 0x20;
    reply[3] = index;
    const std::string& v = values_[index];
    std::copy_n(v.begin(), std::min<size_t>(v.size(), 36), reply.begin() + 4);
    return reply;
  }
  if (f[2] == 0x03 && f.size() == 41) {
    const char* text = reinterpret_cast<const char*>(f.data() + 4);
    const std::string v(text, strnlen(text, 36));
    if (index == 1) {
      lastScript_ = v;
      ++scripts_;
      return {};
    }
    if (mode_ == Mode::NoAck || index < 2 || index > 5) return {};
    values_[index] = v;
    return {0x7E, 0x03, 0x30, index, 0x00};
  }
  return {};
}

void ApBoxSim::run() {
  Bytes pending;
  while (!stop_) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = mode_ == Mode::Refusing ? -1 : listenFd_;
    }
    const int c = client_.load();
    pollfd pfds[2] = {{fd, POLLIN, 0}, {c, POLLIN, 0}};
    if (poll(pfds, 2, 10) <= 0) continue;
    if (fd >= 0 && (pfds[0].revents & POLLIN)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fd == listenFd_ && mode_ != Mode::Refusing) {
        const int n = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK);
        if (n >= 0) {
          // The client holds one connection at a time: a new one replaces it.
          const int old = client_.exchange(n);
          if (old >= 0) close(old);
          pending.clear();
          ++accepted_;
        }
      }
      continue;
    }
    if (c < 0 || !(pfds[1].revents & (POLLIN | POLLHUP))) continue;
    // Set before the bytes leave the connection, cleared once they are
    // answered: holdsRequest() never sees a gap between the two.
    handling_ = true;
    std::uint8_t buf[512];
    const ssize_t got = read(c, buf, sizeof buf);
    if (got <= 0) {
      int expected = c;
      if (client_.compare_exchange_strong(expected, -1)) close(c);
      pending.clear();
      handling_ = false;
      continue;
    }
    pending.insert(pending.end(), buf, buf + got);
    for (;;) {
      const auto head = std::find(pending.begin(), pending.end(), 0x7E);
      pending.erase(pending.begin(), head);
      if (pending.size() < 2) break;
      const size_t len = static_cast<size_t>(pending[1]) + 2;
      if (pending.size() < len) break;
      const Bytes frame(pending.begin(), pending.begin() + static_cast<long>(len));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
      const Bytes reply = answer(frame);
      if (!reply.empty()) (void)!write(c, reply.data(), reply.size());
    }
    handling_ = false;
  }
}

bool ApBoxSim::holdsRequest() const {
  {
    // A connection the box has not accepted yet already carries the
    // client's request; the lock keeps accept and the client's swap in one
    // step, so the connection is seen in the queue or as the client.
    std::lock_guard<std::mutex> lock(mutex_);
    pollfd queue{mode_ == Mode::Refusing ? -1 : listenFd_, POLLIN, 0};
    if (queue.fd >= 0 && poll(&queue, 1, 0) > 0 && (queue.revents & POLLIN)) return true;
    // The connection before the flag: bytes move from the one to the other.
    const int c = client_.load();
    pollfd pfd{c, POLLIN, 0};
    if (c >= 0 && poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) return true;
  }
  return handling_.load();
}

}  // namespace tessaly::sim
