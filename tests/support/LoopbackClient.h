#pragma once
// A client of the local TCP service on loopback, as a client application
// connects to it: a blocking socket whose reads give up after some seconds;
// and, for tests without a connection, what it would receive.

#include <cstddef>
#include <vector>

namespace tessaly::test {

// The frames queued for the client, oldest first, taken from the service's
// send ring without a connection.
std::vector<std::vector<unsigned char>> takeQueuedFrames();

// A TCP connection to 127.0.0.1:port; rcvbuf > 0 shrinks its receive window.
// -1 when it is refused.
int connectLoopback(int port, int rcvbuf = 0);

// A client application speaking the link's frames: 0xF3, the frame's whole
// length, a command, its data, 0xF4.
class LoopbackClient {
 public:
  using Bytes = std::vector<unsigned char>;

  LoopbackClient() = default;
  ~LoopbackClient() { disconnect(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connectTo(int port);
  void disconnect();

  bool sendBytes(const Bytes& bytes);
  // One frame as a client reads it: head and length, then the rest. What is
  // not a frame is returned as its first two bytes, for the caller's
  // assertion to show; nothing when the service sent nothing in time.
  Bytes readFrame();
  // Every frame the service sent so far: a heartbeat goes out behind them,
  // and its reply marks the end. A failure is added when that reply does not
  // come.
  std::vector<Bytes> framesSoFar();

 private:
  bool readExactly(unsigned char* out, std::size_t n);

  int fd_ = -1;
};

}  // namespace tessaly::test
