// Built into every program of tests that run beside the others (those out of
// tests/<folder>/locked/), which hold no lock on the fixed ports (the local
// TCP service's 9000, the TUIO default 3333):
// - the local TCP service a test starts, whichever way (a dialog's close
//   resumes the device activity, say), listens on a port of its own;
// - a test that ends with a socket of this process bound to a fixed port
//   that was not bound as it began fails, naming the port: it would make a
//   locked test beside it fail to bind. Such a test binds port 0, or is a
//   locked test.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Pub/Output/LocalTcpService.h"
#include "support/FixedPortsLock.h"

namespace {

constexpr int kFixedPorts[] = {9000, 3333};

// The inodes of this process's sockets.
std::set<unsigned long> ownSocketInodes() {
  std::set<unsigned long> inodes;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return inodes;
  while (const dirent* entry = readdir(dir)) {
    char target[64] = {0};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    unsigned long inode = 0;
    if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  closedir(dir);
  return inodes;
}

// "tcp 9000", ... for each socket of this process whose own end is a fixed port.
std::set<std::string> fixedPortsBound() {
  const std::set<unsigned long> own = ownSocketInodes();
  std::set<std::string> found;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in(std::string("/proc/self/net/") + table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || own.count(inode) == 0) continue;
      const int port = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
      for (int fixed : kFixedPorts)
        if (port == fixed) found.insert(std::string(table) + " " + std::to_string(port) + " (socket " + std::to_string(inode) + ")");
    }
  }
  return found;
}

class FixedPortsUnbound : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { atStart_ = fixedPortsBound(); }
  // Before the result is printed: end events reach the listeners appended
  // last first.
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (tessaly::test::fixedPortsHeld()) return;
    std::string bound;
    for (const std::string& socket : fixedPortsBound())
      if (atStart_.count(socket) == 0) bound += (bound.empty() ? "" : ", ") + socket;
    if (!bound.empty())
      ADD_FAILURE() << "the test left this process bound to a fixed port (" << bound
                    << ") without the fixed-ports lock: bind port 0, or make it a locked test";
  }

  std::set<std::string> atStart_;
};

class ServicePortOfItsOwn : public ::testing::Environment {
 public:
  void SetUp() override { g_nSocketPort = 0; }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ServicePortOfItsOwn);

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FixedPortsUnbound);
  return true;
}();

}  // namespace
