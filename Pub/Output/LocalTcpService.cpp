#include "Pub/Output/LocalTcpService.h"

#include <pthread.h>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>
#include <algorithm>
#include <string>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Platform/Pause.h"
#include "Pub/PubSignals.h"

int g_nSocketPort = SOCKET_DEFAULT_PORT;
pthread_t g_nThread_id = 0;
std::atomic<int> g_nAppRunning{0};

namespace {

// One queued frame. The id tells the service thread whether the head it sent
// is still the head when it comes to drop it (EndSocketThread may have emptied
// the ring and producers refilled it in between).
struct tagSocketBuf {
  char* data;
  int len;
  unsigned long long id;
};

// The ring has producers on several threads (device threads, the service
// thread's own replies) and is emptied by the GUI thread: one mutex for all.
std::mutex g_socketBufMutex;
tagSocketBuf g_strSocketBufList[SOCKET_BUF_NUM] = {};
int g_nSocketBufHead = 0;
int g_nSocketBufEnd = 0;
unsigned long long g_nNextFrameId = 1;

std::atomic<SocketReceiveHandler> g_receiveHandler{nullptr};
std::atomic<int> g_nListenPort{0};

// Log texts of received and sent bytes stop at 500 characters.
constexpr size_t kHexTextLen = 500;
// The service thread sleeps in poll until a client connects or sends, the
// client's window opens, a frame is queued or a stop is asked for: those two
// write the wake-up descriptor, so nothing else ends an idle wait. Only
// without that descriptor is the stop flag looked at every so often (and a
// test's clock, which may jump, while a newcomer waits).
constexpr int kStopCheckMilliseconds = 1000;

pthread_t loadThreadId() { return __atomic_load_n(&g_nThread_id, __ATOMIC_ACQUIRE); }

// The wake-up descriptor: an eventfd made once and kept for the process, so a
// restart of the service and a late writer always find it. -1 when the system
// gave none; the waits then end at kStopCheckMilliseconds.
int wakeFd() {
  static const int fd = [] {
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) LogToDebugFile(DBG_PUB, "LocalTcpService", 3, "eventfd failed: %s", strerror(errno));
    return made;
  }();
  return fd;
}

void wakeServiceThread() {
  const int fd = wakeFd();
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) is still readable: nothing is lost.
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

// The quit rings the pause bell: while one of these lives, the service
// thread wakes to stop answering.
class QuitWakesService : public tessaly::platform::PauseListener {
 public:
  QuitWakesService() { tessaly::platform::addPauseListener(this); }
  ~QuitWakesService() { tessaly::platform::removePauseListener(this); }
  QuitWakesService(const QuitWakesService&) = delete;
  QuitWakesService& operator=(const QuitWakesService&) = delete;
  void pauseBellRung() override { wakeServiceThread(); }
};

void drainWake() {
  const int fd = wakeFd();
  uint64_t count = 0;
  if (fd >= 0) {
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
  }
}

// EndSocketThread waits on this for the service thread to leave.
std::mutex g_leaveMutex;
std::condition_variable g_left;

bool ringEmpty() {
  std::lock_guard<std::mutex> lock(g_socketBufMutex);
  return g_nSocketBufHead == g_nSocketBufEnd;
}

void hexText(const void* data, int len, char* out) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t pos = 0;
  out[0] = '\0';
  for (int i = 0; i < len && pos + 3 < kHexTextLen; ++i) {
    snprintf(out + pos, kHexTextLen + 1 - pos, "%02X ", bytes[i]);
    pos += 3;
  }
}

// Frames queued; the caller holds the ring mutex.
int countLocked() { return (g_nSocketBufEnd - g_nSocketBufHead + SOCKET_BUF_NUM) % SOCKET_BUF_NUM; }

// Frees every entry; the caller holds the ring mutex.
void clearRingLocked() {
  for (tagSocketBuf& e : g_strSocketBufList) {
    delete[] e.data;
    e = tagSocketBuf{nullptr, 0, 0};
  }
  g_nSocketBufHead = 0;
  g_nSocketBufEnd = 0;
}

// Copies the head frame into frame; false when the ring is empty.
bool peekHead(std::vector<char>& frame, unsigned long long& id) {
  int head = 0, end = 0;
  {
    std::lock_guard<std::mutex> lock(g_socketBufMutex);
    if (g_nSocketBufHead == g_nSocketBufEnd) return false;
    const tagSocketBuf& e = g_strSocketBufList[g_nSocketBufHead];
    frame.assign(e.data, e.data + e.len);
    id = e.id;
    head = g_nSocketBufHead;
    end = g_nSocketBufEnd;
  }
  LogToDebugFile(DBG_PUB, "GetSendBuffer", 6, "GetSendBuffer() Get one pack. Head=%d, End=%d\n", head, end);
  return true;
}

// Drops the head frame when it is still the one with this id.
void freeHeadIf(unsigned long long id) {
  std::lock_guard<std::mutex> lock(g_socketBufMutex);
  if (g_nSocketBufHead == g_nSocketBufEnd) return;
  tagSocketBuf& e = g_strSocketBufList[g_nSocketBufHead];
  if (e.id != id) return;
  delete[] e.data;
  e = tagSocketBuf{nullptr, 0, 0};
  g_nSocketBufHead = (g_nSocketBufHead + 1) % SOCKET_BUF_NUM;
}

void ringIndices(int& head, int& end) {
  std::lock_guard<std::mutex> lock(g_socketBufMutex);
  head = g_nSocketBufHead;
  end = g_nSocketBufEnd;
}

// The frame being sent: taken from the head of the ring, dropped from it once
// the socket has taken all of it.
struct Outgoing {
  std::vector<char> bytes;
  unsigned long long id = 0;
  size_t sent = 0;
  bool active = false;
};

// Sends queued frames, oldest first, as far as the socket takes them without
// waiting; what it does not take waits for the next pass. false on a socket
// error (logged; the frame stays queued until the client is dropped).
bool sendDue(int client, Outgoing& out, pthread_t self) {
  char text[kHexTextLen + 1];
  // Nothing goes to the client once the quit has begun.
  while (VOS_NeedStopThread(self) == 0 && !tessaly::platform::quitBegun()) {
    if (!out.active) {
      if (!peekHead(out.bytes, out.id)) return true;
      out.sent = 0;
      out.active = true;
      hexText(out.bytes.data(), static_cast<int>(out.bytes.size()), text);
      LogToDebugFile(DBG_PUB, "serveClient", 6, "Send(%d)(%s)", static_cast<int>(out.bytes.size()), text);
    }
    const int len = static_cast<int>(out.bytes.size());
    const ssize_t n = send(client, out.bytes.data() + out.sent, out.bytes.size() - out.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      if (n == 0) errno = EPIPE;
      LogToDebugFile(DBG_PUB, "serveClient", 3, "Send(%d) Error!(%s)", len, strerror(errno));
      return false;
    }
    out.sent += static_cast<size_t>(n);
    if (out.sent < out.bytes.size()) continue;
    out.active = false;
    freeHeadIf(out.id);
    int head = 0, end = 0;
    ringIndices(head, end);
    LogToDebugFile(DBG_PUB, "serveClient", 6, "Send(%d) OK. Free buffer. Head=%d, End=%d", len, head, end);
  }
  return true;
}

std::atomic<SocketSessionHandler> g_sessionHandler{nullptr};

void sessionChanged() {
  if (SocketSessionHandler handler = g_sessionHandler.load()) handler();
}

// What the system's table of TCP sockets says (tests give their own).
std::string readProcTcpTables() {
  std::string text;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (FILE* f = fopen(path, "re")) {
      char buf[4096];
      size_t n = 0;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
  }
  return text;
}

std::atomic<TcpTableReader> g_tcpTableReader{readProcTcpTables};

// One "address:port" column of the table: the address's last 8 hex digits
// (the IPv4 part, also of an IPv4-mapped IPv6 address) and the port.
bool parseEndpoint(const char* column, size_t len, uint32_t& ipv4, int& port) {
  const char* colon = static_cast<const char*>(memchr(column, ':', len));
  if (colon == nullptr || colon - column < 8 || column + len - colon != 5) return false;
  char* stop = nullptr;
  const std::string address(colon - 8, 8), portText(colon + 1, 4);
  ipv4 = static_cast<uint32_t>(strtoul(address.c_str(), &stop, 16));
  if (*stop != '\0') return false;
  port = static_cast<int>(strtol(portText.c_str(), &stop, 16));
  return *stop == '\0';
}

// One accepted connection.
struct Peer {
  int fd = -1;
  char address[INET_ADDRSTRLEN] = "";
  int port = 0;
};

bool peerIsThisUser(const Peer& peer, const sockaddr_in& peerAddr, int servicePort) {
  const long uid = TcpPeerUid(g_tcpTableReader.load()(), peerAddr.sin_addr.s_addr, peer.port, servicePort);
  const long own = static_cast<long>(geteuid());
  if (uid == own) return true;
  if (uid < 0) {
    LogToDebugFile(DBG_PUB, "Thread_Function", 3, "Refused connection from %s, port = %d: its owner is not found",
                   peer.address, peer.port);
  } else {
    LogToDebugFile(DBG_PUB, "Thread_Function", 3,
                   "Refused connection from %s, port = %d: it belongs to uid %ld, not to this user (uid %ld)",
                   peer.address, peer.port, uid, own);
  }
  return false;
}

bool transientAcceptError(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO;
}

// Takes the oldest waiting connection: its descriptor when it belongs to this
// user, -1 when there was none or it was refused (closed). fatal is set when
// the listening socket failed.
Peer acceptPeer(int listenFd, int servicePort, bool& fatal) {
  Peer peer;
  LogToDebugFile(DBG_PUB, "Thread_Function", 3, "Try to accept......");
  sockaddr_in addr{};
  socklen_t addrLen = sizeof addr;
  const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &addrLen, SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    LogToDebugFile(DBG_PUB, "Thread_Function", 3, "accept error:%s", strerror(error));
    // A client that gave up before it was accepted does not end the service.
    fatal = !transientAcceptError(error);
    return peer;
  }
  inet_ntop(AF_INET, &addr.sin_addr, peer.address, sizeof peer.address);
  peer.port = ntohs(addr.sin_port);
  if (!peerIsThisUser(peer, addr, servicePort)) {
    close(fd);
    return peer;
  }
  peer.fd = fd;
  return peer;
}

// The connected client, at most one.
struct Client {
  Peer peer;
  int lastHeardMs = 0;  // accepted or last received from
  Outgoing out;
};

void takeClient(Client& client, const Peer& peer) {
  client.peer = peer;
  client.lastHeardMs = Pub_GetCurrentTimeClick();
  client.out = Outgoing{};
  // Nothing half-received from an earlier client belongs to this one.
  sessionChanged();
  g_nAppRunning = 1;
  LogToDebugFile(DBG_PUB, "serveClient", 6, "server: got connection from %s, port = %d, socket = %d, g_nAppRunning=%d",
                 peer.address, peer.port, peer.fd, g_nAppRunning.load());
}

void dropClient(Client& client) {
  g_nAppRunning = 0;
  LogToDebugFile(DBG_PUB, "serveClient", 6, "Current connection closed, g_nAppRunning=%d", g_nAppRunning.load());
  close(client.peer.fd);
  client.peer = Peer{};
  client.out = Outgoing{};
  // What was queued for this client (replies, pen frames) is not for the next.
  int dropped = 0;
  {
    std::lock_guard<std::mutex> lock(g_socketBufMutex);
    dropped = countLocked();
    clearRingLocked();
  }
  if (dropped > 0) LogToDebugFile(DBG_PUB, "serveClient", 6, "%d queued packs of the closed connection dropped", dropped);
  sessionChanged();
}

int idleMs(const Client& client, int now) {
  const int idle = now - client.lastHeardMs;
  return idle < 0 ? 0 : idle;
}

// Reads one chunk from the client; false when it has gone or failed (logged).
bool receiveFrom(Client& client) {
  unsigned char buf[SOCKET_RECV_LEN + 1];
  memset(buf, 0, sizeof buf);
  ssize_t n = 0;
  do {
    n = recv(client.peer.fd, buf, SOCKET_RECV_LEN, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    LogToDebugFile(DBG_PUB, "serveClient", 3, "recv error:%d(%s)", errno, strerror(errno));
    return false;
  }
  if (n == 0) {
    LogToDebugFile(DBG_PUB, "serveClient", 3, "Client quit");
    return false;
  }
  client.lastHeardMs = Pub_GetCurrentTimeClick();
  if (!DebugLogIsOff()) {
    char text[kHexTextLen + 1];
    hexText(buf, static_cast<int>(n), text);
    LogToDebugFile(DBG_PUB, "serveClient", 6, "Received(len:%d):%s", static_cast<int>(n), text);
  }
  // What the client sends once the quit has begun is not answered.
  if (tessaly::platform::quitBegun()) return true;
  if (SocketReceiveHandler handler = g_receiveHandler.load()) handler(buf, static_cast<int>(n));
  return true;
}

// Leaves the thread table; EndSocketThread waits for exactly this.
void leaveThread(int listenFd) {
  g_nListenPort = 0;
  if (listenFd >= 0) close(listenFd);
  {
    std::lock_guard<std::mutex> lock(g_leaveMutex);
    VOS_ThreadExit(g_nThread_id);
  }
  g_left.notify_all();
}

// Serves clients on the listening socket until the stop flag is set or a
// wait fails; false when accepting failed for good (the thread ends at once).
bool serve(int listenFd, int servicePort, pthread_t self) {
  Client client;
  // A newer connection waits in the listen queue while the client is active.
  bool newcomerWaiting = false;
  const QuitWakesService quitBell;
  while (VOS_NeedStopThread(self) == 0) {
    // From the quit's first step the client is answered no more: the link
    // closes then, not when the quit comes to end this thread.
    if (tessaly::platform::quitBegun()) {
      LogToDebugFile(DBG_PUB, "serveClient", 6, "the quit has begun: the client application's link closes");
      break;
    }
    const bool connected = client.peer.fd >= 0;
    // Without a client the listening socket is watched again: a connection
    // that waited is taken on at once.
    if (!connected) newcomerWaiting = false;
    const int now = Pub_GetCurrentTimeClick();
    if (connected && newcomerWaiting && idleMs(client, now) >= SOCKET_IDLE_CLIENT_MS) {
      newcomerWaiting = false;
      bool fatal = false;
      const Peer peer = acceptPeer(listenFd, servicePort, fatal);
      if (fatal) return false;
      if (peer.fd < 0) continue;
      LogToDebugFile(DBG_PUB, "serveClient", 3, "Client sent nothing for %d s: replaced by a new connection",
                     idleMs(client, now) / 1000);
      dropClient(client);
      takeClient(client, peer);
      continue;
    }

    pollfd p[3] = {};
    nfds_t n = 0;
    const int wake = wakeFd();
    const bool watchListen = !newcomerWaiting;
    if (watchListen) p[n++] = {listenFd, POLLIN, 0};
    const nfds_t clientAt = n;
    if (connected) {
      const bool due = client.out.active || !ringEmpty();
      p[n++] = {client.peer.fd, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0};
    }
    const nfds_t wakeAt = n;
    if (wake >= 0) p[n++] = {wake, POLLIN, 0};
    int timeout = wake >= 0 ? -1 : kStopCheckMilliseconds;
    if (newcomerWaiting) {
      // At least 1 ms: a client silent for the whole window was replaced above.
      int window = SOCKET_IDLE_CLIENT_MS - idleMs(client, now);
      // A test's clock may jump without a wake-up: the window is looked at again.
      if (tessaly::clockReplacedForTesting()) window = std::min(window, kStopCheckMilliseconds);
      timeout = timeout < 0 ? window : std::min(timeout, window);
    }
    const int r = poll(p, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      LogToDebugFile(DBG_PUB, "Thread_Function", 3, "select error:%s", strerror(errno));
      break;
    }
    if (wake >= 0 && (p[wakeAt].revents & POLLIN) != 0) drainWake();
    if (VOS_NeedStopThread(self) != 0) break;

    if (watchListen && (p[0].revents & POLLIN) != 0) {
      if (connected) {
        newcomerWaiting = true;
      } else {
        bool fatal = false;
        const Peer peer = acceptPeer(listenFd, servicePort, fatal);
        if (fatal) return false;
        if (peer.fd >= 0) takeClient(client, peer);
        continue;
      }
    }
    if (!connected) continue;
    const short events = p[clientAt].revents;
    // Every pass that reads also sends what is due: replies never wait for
    // a client to stop sending.
    bool alive = true;
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) alive = receiveFrom(client);
    if (alive) alive = sendDue(client.peer.fd, client.out, self);
    if (!alive) dropClient(client);
  }
  if (client.peer.fd >= 0) dropClient(client);
  return true;
}

}  // namespace

void SetSocketReceiveHandler(SocketReceiveHandler handler) { g_receiveHandler.store(handler); }

void SetSocketSessionHandler(SocketSessionHandler handler) { g_sessionHandler.store(handler); }

void SetTcpTableReaderForTesting(TcpTableReader reader) {
  g_tcpTableReader.store(reader != nullptr ? reader : readProcTcpTables);
}

long TcpPeerUid(const std::string& table, uint32_t peerAddress, int peerPort, int servicePort) {
  // Rows: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...".
  // The peer's own socket has the peer's end as its local address and the
  // service's port as its remote one. A connection closed and waiting out its
  // time (state 06) has lost its owner.
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    const std::string row = table.substr(pos, end - pos);
    pos = end + 1;
    char local[64], remote[64], state[8];
    long uid = -1;
    if (sscanf(row.c_str(), " %*[^:]: %63s %63s %7s %*s %*s %*s %ld", local, remote, state, &uid) != 4) continue;
    uint32_t localIp = 0, remoteIp = 0;
    int localPort = 0, remotePort = 0;
    if (!parseEndpoint(local, strlen(local), localIp, localPort) ||
        !parseEndpoint(remote, strlen(remote), remoteIp, remotePort))
      continue;
    if (localPort != peerPort || localIp != peerAddress || remotePort != servicePort) continue;
    if (strcmp(state, "06") == 0 || uid < 0) continue;
    return uid;
  }
  return -1;
}

int GetSocketListenPort() { return g_nListenPort.load(); }

int GetLocalIP(char* out) {
  if (out == nullptr) return -1;
  // The service is for a client on this machine only: always loopback.
  snprintf(out, 16, "%s", "127.0.0.1");
  return 0;
}

int GetLastError() { return errno; }

namespace {

// Without its port the user's client application is refused for as long as
// the service runs (another user's service on this display may hold it):
// told once a run for each port, whatever the log level, and on screen. The
// service thread starts again after every dialog that stopped the devices;
// the port, still held, is not told again.
void tellLinkNotOpened(int port, int error) {
  static std::mutex toldMutex;
  static std::set<int> toldPorts;
  {
    std::lock_guard<std::mutex> lock(toldMutex);
    if (!toldPorts.insert(port).second) return;
  }
  LogToDebugFile(DBG_PUB, "StartSocketThread", 0,
                 "the client application's link could not be opened on port %d: %s; the client application cannot "
                 "connect",
                 port, strerror(error));
  PUB_SS.PostDeviceEvent(DEVICE_EVENT_CLIENT_LINK_NOT_OPENED, port, error);
}

}  // namespace

void* Thread_Function(void* argument) {
  // Nobody joins the service thread; its resources go when it returns.
  pthread_detach(pthread_self());
  const pthread_t self = pthread_self();
  pthread_setname_np(self, "tcp-service");  // its name in the process's thread list
  const int port = argument != nullptr ? static_cast<int>(reinterpret_cast<intptr_t>(argument)) - 1 : g_nSocketPort;

  const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Create socket error:%s", strerror(errno));
    leaveThread(-1);
    return nullptr;
  }
  // A restart binds again while connections of the last run are in TIME_WAIT.
  const int on = 1;
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

  char ip[16];
  GetLocalIP(ip);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = inet_addr(ip);
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    const int error = errno;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Bind ip[%s] port[%d] error:%s", ip, port, strerror(error));
    tellLinkNotOpened(port, error);
    leaveThread(listenFd);
    return nullptr;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "bind ip[%s] port[%d] success.", ip, port);
  if (listen(listenFd, SOCKET_LISTEN_BACKLOG) < 0) {
    const int error = errno;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Listen error:%s", strerror(error));
    tellLinkNotOpened(port, error);
    leaveThread(listenFd);
    return nullptr;
  }
  sockaddr_in bound{};
  socklen_t boundLen = sizeof bound;
  if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0) {
    g_nListenPort = ntohs(bound.sin_port);
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Waiting for App......");

  if (serve(listenFd, g_nListenPort.load(), self)) LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Quit Socket thread");
  leaveThread(listenFd);
  return nullptr;
}

void StartSocketThread() { StartSocketThreadOnPort(g_nSocketPort); }

void StartSocketThreadOnPort(int port) {
  if (loadThreadId() != 0) return;
  if (port < 0 || port > 65535) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "StartSocketThread: invalid port %d", port);
    return;
  }
  // The ring starts empty; done before the thread exists, so nothing races it.
  {
    std::lock_guard<std::mutex> lock(g_socketBufMutex);
    clearRingLocked();
  }
  // The port travels in the argument, shifted by one so that port 0 is not a
  // null argument.
  void* argument = reinterpret_cast<void*>(static_cast<intptr_t>(port) + 1);
  if (VOS_CreateThread(&g_nThread_id, Thread_Function, argument) != 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "StartSocketThread: create thread failed");
    return;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "StartSocketThread: thread id %lu",
                 static_cast<unsigned long>(g_nThread_id));
}

void EndSocketThread() {
  {
    std::lock_guard<std::mutex> lock(g_socketBufMutex);
    clearRingLocked();
  }
  const pthread_t id = loadThreadId();
  if (id != 0) {
    VOS_DestroyThread(id);
    wakeServiceThread();
    std::unique_lock<std::mutex> lock(g_leaveMutex);
    g_left.wait(lock, [] { return loadThreadId() == 0; });
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "EndSocketThread() OK");
}

bool PutToSendBuffer(char* frame, int len) {
  if (frame == nullptr || len <= 0 || len > SOCKET_MAX_FRAME_LEN) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "PutToSendBuffer: invalid pack (len:%d), dropped", len);
    return false;
  }
  char* copy = new char[len];
  memcpy(copy, frame, static_cast<size_t>(len));
  int head = 0, end = 0;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(g_socketBufMutex);
    const int next = (g_nSocketBufEnd + 1) % SOCKET_BUF_NUM;
    if (next == g_nSocketBufHead) {
      full = true;
    } else {
      g_strSocketBufList[g_nSocketBufEnd] = tagSocketBuf{copy, len, g_nNextFrameId++};
      g_nSocketBufEnd = next;
    }
    head = g_nSocketBufHead;
    end = g_nSocketBufEnd;
  }
  if (full) {
    delete[] copy;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "PutToSendBuffer: send buffer full, new pack dropped (len:%d), head:%d, end:%d",
                   len, head, end);
    return false;
  }
  wakeServiceThread();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "New pack PutToSendBuffer, head:%d, end:%d", head, end);
  return true;
}

int GetSendBuffer(char* dst, int& len, int capacity) {
  if (dst == nullptr) return 0;
  int head = 0, end = 0;
  {
    std::lock_guard<std::mutex> lock(g_socketBufMutex);
    if (g_nSocketBufHead == g_nSocketBufEnd) return 0;
    const tagSocketBuf& e = g_strSocketBufList[g_nSocketBufHead];
    if (e.len > capacity) return 0;
    memcpy(dst, e.data, static_cast<size_t>(e.len));
    len = e.len;
    head = g_nSocketBufHead;
    end = g_nSocketBufEnd;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "GetSendBuffer() Get one pack. Head=%d, End=%d\n", head, end);
  return 1;
}

int GetSendBuffer(char* dst, int& len) { return GetSendBuffer(dst, len, SOCKET_MAX_FRAME_LEN); }

void FreeSendBuffer() {
  std::lock_guard<std::mutex> lock(g_socketBufMutex);
  // An empty ring stays as it is: advancing head past end would make it look full.
  if (g_nSocketBufHead == g_nSocketBufEnd) return;
  tagSocketBuf& e = g_strSocketBufList[g_nSocketBufHead];
  delete[] e.data;
  e = tagSocketBuf{nullptr, 0, 0};
  g_nSocketBufHead = (g_nSocketBufHead + 1) % SOCKET_BUF_NUM;
}

int GetSendBufferCount() {
  std::lock_guard<std::mutex> lock(g_socketBufMutex);
  return countLocked();
}
