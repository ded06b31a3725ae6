#pragma once
// A go-between for X clients and a test's own X server: it listens on a
// loopback TCP port (display "127.0.0.1:N"), forwards every byte to the
// server's Unix socket and back, and on the way may change one 32-bit field
// of one kind of request. So a test can have a real server take another
// value than the one the client asked for (another mode, say) and accept
// it, which a healthy server would never do by itself.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tessaly::test {

class XRequestProxy {
 public:
  // For the server at ":serverNumber" (its socket in /tmp/.X11-unix).
  explicit XRequestProxy(int serverNumber);
  ~XRequestProxy();
  XRequestProxy(const XRequestProxy&) = delete;
  XRequestProxy& operator=(const XRequestProxy&) = delete;

  // True once the proxy listens.
  bool ok() const { return listenFd_ >= 0; }
  // The display name that reaches the server through the proxy.
  const std::string& display() const { return display_; }

  // From now on, requests of this major and minor opcode (an extension's)
  // reach the server with the 32-bit field at byteOffset set to value.
  void rewrite(int majorOpcode, int minorOpcode, int byteOffset, std::uint32_t value);
  // Requests pass unchanged again.
  void stopRewriting();
  // How many requests have been changed so far.
  int rewritten() const { return rewritten_.load(); }

 private:
  struct Pair;
  void run();
  // Forwards what the client sent, rewritten; false when a side closed.
  bool forwardRequests(Pair& pair);

  std::string serverSocket_;
  std::string display_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd: the destructor ends the thread through it
  std::atomic<bool> rewriting_{false};
  std::atomic<int> major_{0}, minor_{0}, offset_{0};
  std::atomic<std::uint32_t> value_{0};
  std::atomic<int> rewritten_{0};
  std::thread thread_;
};

}  // namespace tessaly::test
