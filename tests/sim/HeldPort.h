#pragma once
// A loopback port held for a test: a socket bound to 127.0.0.1 that never
// listens. A connection to the port is refused, and the system gives the
// port to no other socket while it is held, so a test running beside this
// one cannot come to serve on it. A closed server's port is no such thing:
// the next server anywhere may be given it. The test's own servers come and
// go on the port beside the hold (listenOn).

namespace tessaly::sim {

class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // 0 when no port could be had.
  int port() const { return port_; }
  // A new non-blocking socket listening on the port (the caller closes it);
  // -1 when none could be made.
  int listenOn(int backlog) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tessaly::sim
