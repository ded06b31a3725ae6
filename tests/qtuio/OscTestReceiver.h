#pragma once
// A UDP socket on 127.0.0.1 that receives OSC bundles and decodes them with
// oscpack's receiving side, for the TUIO tests. Header-only: both TUIO test
// executables use it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <osc/OscReceivedElements.h>

struct OscArg {
  char type;  // 'i', 'f' or 's'
  int32_t i = 0;
  float f = 0.0f;
  std::string s;
};

struct OscMessage {
  std::string address;
  std::vector<OscArg> args;
  // The first argument of a TUIO message: "alive", "set" or "fseq".
  std::string command() const { return !args.empty() && args[0].type == 's' ? args[0].s : std::string(); }
  int32_t intArg(size_t k) const { return args.at(k).i; }
  float floatArg(size_t k) const { return args.at(k).f; }
};

struct OscDatagram {
  uint16_t sourcePort = 0;
  size_t size = 0;
  bool isBundle = false;
  uint64_t timeTag = 0;
  std::vector<OscMessage> messages;
  bool malformed = false;

  // The ids of the "alive" message, in order.
  std::vector<int32_t> alive() const;
  const OscMessage* find(const std::string& command) const;
  std::vector<const OscMessage*> all(const std::string& command) const;
  int32_t fseq() const;
  std::string profile() const { return messages.empty() ? std::string() : messages[0].address; }
  // "alive" without ids and "fseq" -1 in the given profile.
  bool isEmptyBundle(const std::string& profile) const;
};

class OscTestReceiver {
 public:
  // port 0 takes a free port. isBound() tells whether the bind worked.
  explicit OscTestReceiver(uint16_t port = 0);
  ~OscTestReceiver();
  OscTestReceiver(const OscTestReceiver&) = delete;
  OscTestReceiver& operator=(const OscTestReceiver&) = delete;

  bool isBound() const { return m_fd >= 0; }
  uint16_t port() const { return m_port; }
  // Waits up to timeoutMs for one datagram; false on time-out.
  bool receive(OscDatagram& out, int timeoutMs = 2000);
  // Receives datagrams until timeoutMs passes without one.
  std::vector<OscDatagram> receiveAll(int quietMs);
  // Throws away whatever is queued.
  void drain();

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

inline std::vector<int32_t> OscDatagram::alive() const {
  std::vector<int32_t> ids;
  if (const OscMessage* m = find("alive")) {
    for (size_t k = 1; k < m->args.size(); ++k) ids.push_back(m->args[k].i);
  }
  return ids;
}

inline const OscMessage* OscDatagram::find(const std::string& command) const {
  for (const OscMessage& m : messages) {
    if (m.command() == command) return &m;
  }
  return nullptr;
}

inline std::vector<const OscMessage*> OscDatagram::all(const std::string& command) const {
  std::vector<const OscMessage*> found;
  for (const OscMessage& m : messages) {
    if (m.command() == command) found.push_back(&m);
  }
  return found;
}

inline int32_t OscDatagram::fseq() const {
  const OscMessage* m = find("fseq");
  return m && m->args.size() == 2 ? m->args[1].i : INT32_MIN;
}

inline bool OscDatagram::isEmptyBundle(const std::string& wanted) const {
  if (!isBundle || messages.size() != 2) return false;
  for (const OscMessage& m : messages) {
    if (m.address != wanted) return false;
  }
  return messages[0].command() == "alive" && messages[0].args.size() == 1 &&
         messages[1].command() == "fseq" && fseq() == -1;
}

inline OscTestReceiver::OscTestReceiver(uint16_t port) {
  // Not inherited: a service the test starts holds no socket of the test.
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(m_fd);
    m_fd = -1;
    return;
  }
  socklen_t len = sizeof addr;
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
}

inline OscTestReceiver::~OscTestReceiver() {
  if (m_fd >= 0) close(m_fd);
}

inline void decodeOscDatagram(const char* data, size_t size, OscDatagram& out) {
  try {
    osc::ReceivedPacket packet(data, static_cast<osc::osc_bundle_element_size_t>(size));
    out.isBundle = packet.IsBundle();
    if (!out.isBundle) {
      out.malformed = true;
      return;
    }
    osc::ReceivedBundle bundle(packet);
    out.timeTag = bundle.TimeTag();
    for (auto e = bundle.ElementsBegin(); e != bundle.ElementsEnd(); ++e) {
      if (!e->IsMessage()) continue;
      osc::ReceivedMessage m(*e);
      OscMessage msg;
      msg.address = m.AddressPattern();
      for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
        OscArg arg;
        arg.type = a->TypeTag();
        if (a->IsInt32()) arg.i = a->AsInt32();
        else if (a->IsFloat()) arg.f = a->AsFloat();
        else if (a->IsString()) arg.s = a->AsString();
        msg.args.push_back(arg);
      }
      out.messages.push_back(msg);
    }
  } catch (const osc::Exception&) {
    out.malformed = true;
  }
}

inline bool OscTestReceiver::receive(OscDatagram& out, int timeoutMs) {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[70000];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  out = OscDatagram();
  out.sourcePort = ntohs(from.sin_port);
  out.size = static_cast<size_t>(n);
  decodeOscDatagram(buffer, out.size, out);
  return true;
}

inline std::vector<OscDatagram> OscTestReceiver::receiveAll(int quietMs) {
  std::vector<OscDatagram> all;
  OscDatagram d;
  while (receive(d, quietMs)) all.push_back(d);
  return all;
}

inline void OscTestReceiver::drain() {
  OscDatagram d;
  while (receive(d, 0)) {
  }
}

// The local ports of the UDP sockets a process holds (IPv4), from its
// descriptors and its network namespace's socket table. A datagram whose
// source port is among them came from that process; other processes on this
// machine (other test runs) may send to the same fixed port.
inline std::set<uint16_t> udpPortsOfProcess(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<unsigned long> inodes;
  if (DIR* dir = opendir((proc + "/fd").c_str())) {
    while (dirent* e = readdir(dir)) {
      char target[128] = {};
      const std::string link = proc + "/fd/" + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      unsigned long inode = 0;
      if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(dir);
  }
  std::set<uint16_t> ports;
  std::ifstream table(proc + "/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || inodes.count(inode) == 0) continue;
    ports.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return ports;
}
