#pragma once
// The address 127.0.0.1:port, for the tests' and simulators' sockets: no
// test socket is bound or connected anywhere else.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace tessaly::sim {

inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

}  // namespace tessaly::sim
