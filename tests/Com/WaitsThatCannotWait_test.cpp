// Waits on an object that cannot wait: a socket whose send was refused, a link
// closed under the wait, a descriptor that names no open file, a line that
// hung up. Each must sleep until its deadline (or a stop), never return at
// once in a loop. The loops read the clock once a turn, and so does every log
// line, so a test clock that counts its readings by the waiting thread counts
// the turns: a wait that sleeps takes a handful, one that returns at once
// takes thousands within the same window.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Base/Runtime.h"
#include "Com/Family/Lan/LanBoard.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/QTcpClientSocket.h"
#include "Com/Transport/TSLWireless.h"
#include "Settings/SettingsGlobals.h"
#include "support/CiSkip.h"
#include "support/CoreApplication.h"
#include "support/EndingThread.h"
#include "support/LanDiscoveryScope.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::test::waitUntil;

// The real clock, counting the readings made by the thread being watched.
thread_local bool t_watched = false;
std::atomic<long> g_turns{0};
int countingClock() {
  if (t_watched) ++g_turns;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count() &
                          0x7FFFFFFF);
}

// The clock readings of one call of body on the calling thread.
long turnsOf(const std::function<void()>& body) {
  t_watched = true;
  const long before = g_turns.load();
  body();
  t_watched = false;
  return g_turns.load() - before;
}

// A descriptor number that names no open file (the highest free one, far
// from the numbers the process opens).
int freeDescriptorNumber() {
  for (int fd = static_cast<int>(sysconf(_SC_OPEN_MAX)) - 1; fd > 2; --fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) return fd;
  return -1;
}

// The line end of a pseudo-terminal whose other end has gone: it reads as
// hung up for ever.
int hungUpLine() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  close(master);
  return line;
}

// A TCP peer on 127.0.0.1 that takes one connection, reads what comes
// first, sends `answer` and closes the link.
class ClosingPeer {
 public:
  explicit ClosingPeer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_.start([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      char request[64];
      (void)!read(peer, request, sizeof request);
      if (!answer_.empty()) (void)!write(peer, answer_.data(), answer_.size());
      close(peer);
    });
  }
  ~ClosingPeer() {
    thread_.end();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  // A peer no one came to waits in its accept.
  tessaly::test::EndingThread thread_{"the peer", [this] { shutdown(listener_, SHUT_RDWR); }};
};

// Runs body on a thread of its own inside a network namespace of its own
// whose one link, loopback, is up. Empty when it ran; else why it could not
// (body not run): no namespace may be made here, or it holds another link.
std::string onLoopbackOnly(const std::function<void()>& body) {
  std::string why;
  tessaly::test::runOnItsOwnThread("the body on loopback only", [&] {
    struct stat before {};
    stat("/proc/thread-self/ns/net", &before);
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("no network namespace: ") + strerror(errno);
      return;
    }
    struct stat now {};
    if (stat("/proc/thread-self/ns/net", &now) != 0 || now.st_ino == before.st_ino) {
      why = "the thread is still in the machine's network";
      return;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &r) == 0 && ((r.ifr_flags |= IFF_UP), ioctl(s, SIOCSIFFLAGS, &r) == 0);
    if (s >= 0) close(s);
    if (!up) {
      why = "loopback cannot be brought up";
      return;
    }
    // Nothing but loopback: a broadcast here reaches no one.
    struct if_nameindex* links = if_nameindex();
    int count = 0;
    bool onlyLoopback = links != nullptr;
    for (struct if_nameindex* l = links; l != nullptr && l->if_index != 0; ++l, ++count)
      onlyLoopback = onlyLoopback && std::strcmp(l->if_name, "lo") == 0;
    if (links != nullptr) if_freenameindex(links);
    if (!onlyLoopback || count != 1) {
      why = "the namespace holds more than loopback";
      return;
    }
    body();
  });
  return why;
}

class WaitsThatCannotWait : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureCoreApplication();
    tessaly::setClockForTesting(countingClock);
    g_szLanDiscoveryAddr[0] = '\0';
  }
  void TearDown() override {
    tessaly::setClockForTesting(nullptr);
  }
  // The discovery as shipped: the broadcast address and its own ports.
  static void discoveryAsShipped() {
    std::snprintf(g_szLanDiscoveryAddr, sizeof g_szLanDiscoveryAddr, "255.255.255.255");
    g_nLanSearchPort = 11823, g_nLanConfigPort = 11822;
    g_nLanSearchLocalPort = 10823, g_nLanConfigLocalPort = 10822;
  }

  tessaly::test::TempAppRoot root_;  // the log (level 8): its lines read the clock too
  tessaly::test::LanDiscoveryScope lanDiscovery_;
};

// Every row runs one window of a few hundred milliseconds (at most 3 s) on a
// wait that cannot wait, and allows the turns a sleeping wait takes: each
// row's own count (its log lines and waits: 6 for the searches and the
// serial reads, 18 and 19 for the TCP reads, 10 for the dongle) with a margin
// of a few turns for a bell rung by chance or a close seen in two steps. The
// same window spun takes thousands.
TEST_F(WaitsThatCannotWait, SleepUntilTheirDeadlineInsteadOfTurningAtOnce) {
  struct Row {
    const char* what;
    // Why the row could not run on this machine (a namespace it may not
    // make), or empty; its own set-up failures fail it.
    std::function<std::string(long& turns)> run;
    long allowed;
  };
  const Row rows[] = {
      // No network but loopback: the search's broadcast is refused, and Qt
      // closes a socket whose wait times out after a failed send.
      {"the LAN search with its broadcast refused (loopback only)",
       [](long& turns) {
         discoveryAsShipped();
         return onLoopbackOnly([&] {
           turns = turnsOf([] { LAN_FindAllDevice(); });
           EXPECT_EQ(g_com_nLanDevNum.load(), 0);
         });
       },
       10},
      // The same search taken by the network (sent to a loopback socket that
      // never answers): the window sleeps on the socket as it should.
      {"the LAN search sent to loopback, no module answering",
       [](long& turns) {
         QUdpSocket silent;
         EXPECT_TRUE(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
         std::snprintf(g_szLanDiscoveryAddr, sizeof g_szLanDiscoveryAddr, "127.0.0.1");
         g_nLanSearchPort = silent.localPort();
         g_nLanSearchLocalPort = 0;
         turns = turnsOf([] { LAN_FindAllDevice(); });
         EXPECT_EQ(g_com_nLanDevNum.load(), 0);
         return std::string();
       },
       10},
      // The module takes the identification request and closes the link:
      // no reply can come for the rest of the 3 s window.
      {"the LAN identification, its link closed under the wait",
       [](long& turns) {
         ClosingPeer module("");
         QTcpClientSocket socket;
         if (socket.ConnectToServer("127.0.0.1", module.port(), 1000) != 0) {
           ADD_FAILURE() << "no connection to the module";
           return std::string();
         }
         tagConnectInfo info{};
         turns = turnsOf([&] { EXPECT_EQ(LAN_HandShake(&socket, &info), 1); });
         return std::string();
       },
       24},
      // Half a frame, then the close: the rest of the frame never comes.
      {"a TCP frame read, its link closed after half a frame",
       [](long& turns) {
         ClosingPeer peer(std::string("\x7E\x0B\x00", 3));
         QTcpClientSocket socket;
         if (socket.ConnectToServer("127.0.0.1", peer.port(), 1000) != 0) {
           ADD_FAILURE() << "no connection to the peer";
           return std::string();
         }
         const char hello = 0x55;
         socket.SendData(&hello, 1);
         char frame[16];
         turns = turnsOf([&] { EXPECT_EQ(socket.ReadData(frame, 13, 500), 0); });
         return std::string();
       },
       24},
      {"a serial line read on a descriptor that names no open file",
       [](long& turns) {
         COMDevice line;
         line.m_nFd = freeDescriptorNumber();
         EXPECT_GE(line.m_nFd, 0) << "no free descriptor number";
         unsigned char bytes[4];
         turns = turnsOf([&] { EXPECT_EQ(line.GetIRData(bytes, 4, 300), -1); });
         line.m_nFd = -1;
         return std::string();
       },
       10},
      {"a serial line read on a line that hung up",
       [](long& turns) {
         COMDevice line;
         line.m_nFd = hungUpLine();
         EXPECT_GE(line.m_nFd, 0) << "no pseudo-terminal";
         unsigned char bytes[4];
         turns = turnsOf([&] { EXPECT_EQ(line.GetIRData(bytes, 4, 300), -1); });
         return std::string();
       },
       10},
      {"a dongle exchange on a line that hung up",
       [](long& turns) {
         TSLWireless dongle;
         dongle.m_nFd = hungUpLine();
         EXPECT_GE(dongle.m_nFd, 0) << "no pseudo-terminal";
         dongle.m_nSendLen = 0;
         dongle.m_nRecvLen = 20;
         turns = turnsOf([&] { dongle.SendAndRecv(300); });
         EXPECT_EQ(dongle.m_nRecvLen, 0);
         return std::string();
       },
       14},
  };
  std::string lacking;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    long turns = -1;
    const std::string why = row.run(turns);
    if (!why.empty()) {
      lacking += std::string(row.what) + ": " + why + "; ";
      continue;
    }
    EXPECT_GE(turns, 1);
    EXPECT_LE(turns, row.allowed);
  }
  if (!lacking.empty()) TESSALY_SKIP_OUTSIDE_CI(lacking);
}

}  // namespace
