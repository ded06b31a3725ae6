#pragma once
// Serial-to-Ethernet modules on loopback, from the modules' side: a search
// socket (FF 04 02 05 -> one 94-byte reply per module: FE 5E, the module's
// IPv4 address at bytes 5..8, its MAC at 83..88, the sum of bytes 0..92 at
// 93), a configuration socket (51 09 MAC sum -> 255 bytes: 61 FF, the MAC at
// 2..7, the TCP port at 126..127 least significant first) and, for the first
// module, a TCP server that relays every byte to and from an EM board on a
// pseudo-terminal (an EmSerialSim). Every socket is bound to 127.0.0.1 on a
// port the system chose.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::sim {

class LanBoardSim {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Module {
    std::uint8_t ip[4];
    std::uint8_t mac[6];
    bool badSearchSum = false;   // its search reply carries a wrong sum
    bool foreignConfig = false;  // its configuration reply names another MAC
  };

  // boardPath: the pseudo-terminal of the board behind the first module.
  explicit LanBoardSim(const std::string& boardPath);
  ~LanBoardSim();
  LanBoardSim(const LanBoardSim&) = delete;
  LanBoardSim& operator=(const LanBoardSim&) = delete;

  // The modules that answer, in reply order; the first is 127.0.0.1 with
  // MAC 00-08-DC-11-22-33 until set otherwise.
  void setModules(const std::vector<Module>& modules);
  int searchPort() const { return searchPort_; }
  int configPort() const { return configPort_; }
  int tcpPort() const { return tcpPort_; }
  // Datagrams received on the search and configuration sockets.
  std::vector<Bytes> searches() const;
  std::vector<Bytes> configReads() const;
  enum class Socket { Search, Config, Tcp };
  struct Taken {
    Socket socket;
    Bytes bytes;
  };
  // Everything the modules took in from the host, in order: each datagram,
  // and what each read of the connection gave.
  std::vector<Taken> taken() const;
  // A test's hook on each of those, run on the module's thread once it is
  // recorded: before, ahead of its answer or its relay to the board (false:
  // dropped unanswered, as a module that lost it); after, once answered or
  // relayed.
  struct TakeHook {
    std::function<bool(Socket, const Bytes&)> before;
    std::function<void(Socket, const Bytes&)> after;
  };
  void setTakeHook(TakeHook hook);
  // Bytes the board sends reach the host this many ms late (0: at once).
  void setBoardDelay(int ms) { delayMs_ = ms; }
  // A host holds a connection to the module open. A host that connects
  // again (the scan's identification, then its receive thread) closes one
  // connection before it opens the next, which may wait to be accepted:
  // only the newest, accepted and not closed, counts.
  bool connected() const { return hostConnection() >= 0; }
  // The module hands the host these bytes in one send, as it does with what
  // piled up during a network stall; false when no host is connected.
  bool burst(const Bytes& bytes);

 private:
  void runUdp();
  void runTcp();
  TakeHook hook() const;
  // The connection the host holds now, once the module's thread has taken
  // every connection waiting to be accepted; -1 when it holds none.
  int hostConnection() const;
  int searchFd_ = -1, configFd_ = -1, listenFd_ = -1, boardFd_ = -1;
  std::atomic<int> client_{-1};
  int searchPort_ = 0, configPort_ = 0, tcpPort_ = 0;
  std::atomic<int> delayMs_{0};
  mutable std::mutex mutex_;
  std::vector<Module> modules_;
  std::vector<Bytes> searches_, configs_;
  std::vector<Taken> taken_;
  TakeHook hook_;
  std::atomic<bool> stop_{false};
  std::thread udpThread_, tcpThread_;
};

}  // namespace tessaly::sim
