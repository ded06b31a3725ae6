#include "Pub/Output/LocalTcpService.h"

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
#include <vector>

#include "Base/DebugLog.h"
#include "Base/ThreadTable.h"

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
// write the wake-up descriptor. A stop flag set by anyone else (the thread
// table emptied) is seen within this time.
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

void drainWake() {
  const int fd = wakeFd();
  uint64_t count = 0;
  if (fd >= 0) {
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
  }
}

// Waits until fd has one of events, the wake-up descriptor was written, or
// timeoutMs (-1: the stop check interval) passed. The result has the fd's
// revents, 0 when only woken or timed out, -1 on an error (errno set).
int waitFor(int fd, short events, int timeoutMs) {
  pollfd p[2] = {{fd, events, 0}, {wakeFd(), POLLIN, 0}};
  const int n = p[1].fd >= 0 ? 2 : 1;
  const int r = poll(p, static_cast<nfds_t>(n), timeoutMs < 0 ? kStopCheckMilliseconds : timeoutMs);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (n == 2 && (p[1].revents & POLLIN) != 0) drainWake();
  return p[0].revents;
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

// Sends the whole block, piece by piece as the socket takes it, without ever
// blocking past a check of the stop flag. false on a socket error or a stop
// request (errno set).
bool sendWhole(int fd, const char* data, int len, pthread_t self) {
  int sent = 0;
  while (sent < len) {
    const ssize_t n = send(fd, data + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n == 0) {
      errno = EPIPE;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (VOS_NeedStopThread(self) != 0) {
      errno = ECANCELED;
      return false;
    }
    if (waitFor(fd, POLLOUT, -1) < 0) return false;
  }
  return true;
}

// Serves one client until it goes, fails or the service is asked to stop.
void serveClient(int client, const sockaddr_in& peer, pthread_t self) {
  char peerText[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
  g_nAppRunning = 1;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "server: got connection from %s, port = %d, socket = %d, g_nAppRunning=%d",
                 peerText, ntohs(peer.sin_port), client, g_nAppRunning.load());

  std::vector<char> frame;
  char text[kHexTextLen + 1];
  while (VOS_NeedStopThread(self) == 0) {
    // With a frame to send only a look; otherwise sleep until the client
    // sends, a frame is queued or a stop is asked for.
    const int r = waitFor(client, POLLIN, ringEmpty() ? -1 : 0);
    if (r < 0) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "select error:%s", strerror(errno));
      break;
    }
    if (VOS_NeedStopThread(self) != 0) break;
    if (r != 0) {
      unsigned char buf[SOCKET_RECV_LEN + 1];
      memset(buf, 0, sizeof buf);
      const ssize_t n = recv(client, buf, SOCKET_RECV_LEN, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "recv error:%d(%s)", errno, strerror(errno));
        break;
      }
      if (n == 0) {
        LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Client quit");
        break;
      }
      hexText(buf, static_cast<int>(n), text);
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Received(len:%d):%s", static_cast<int>(n), text);
      if (SocketReceiveHandler handler = g_receiveHandler.load()) handler(buf, static_cast<int>(n));
      continue;
    }

    unsigned long long id = 0;
    if (!peekHead(frame, id)) continue;
    const int len = static_cast<int>(frame.size());
    hexText(frame.data(), len, text);
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Send(%d)(%s)", len, text);
    if (!sendWhole(client, frame.data(), len, self)) {
      // The frame stays queued for the next client.
      LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Send(%d) Error!(%s)", len, strerror(errno));
      break;
    }
    freeHeadIf(id);
    int head = 0, end = 0;
    ringIndices(head, end);
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Send(%d) OK. Free buffer. Head=%d, End=%d", len, head, end);
  }

  g_nAppRunning = 0;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Current connection closed, g_nAppRunning=%d", g_nAppRunning.load());
  close(client);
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

bool transientAcceptError(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO;
}

}  // namespace

void SetSocketReceiveHandler(SocketReceiveHandler handler) { g_receiveHandler.store(handler); }

int GetSocketListenPort() { return g_nListenPort.load(); }

int GetLocalIP(char* out) {
  if (out == nullptr) return -1;
  // The service is for a client on this machine only: always loopback.
  snprintf(out, 16, "%s", "127.0.0.1");
  return 0;
}

int GetLastError() { return errno; }

void* Thread_Function(void* argument) {
  // Nobody joins the service thread; its resources go when it returns.
  pthread_detach(pthread_self());
  const pthread_t self = pthread_self();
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
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Bind ip[%s] port[%d] error:%s", ip, port, strerror(errno));
    leaveThread(listenFd);
    return nullptr;
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "bind ip[%s] port[%d] success.", ip, port);
  if (listen(listenFd, 1) < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Listen error:%s", strerror(errno));
    leaveThread(listenFd);
    return nullptr;
  }
  sockaddr_in bound{};
  socklen_t boundLen = sizeof bound;
  if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0) {
    g_nListenPort = ntohs(bound.sin_port);
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Waiting for App......");

  while (VOS_NeedStopThread(self) == 0) {
    const int r = waitFor(listenFd, POLLIN, -1);
    if (r < 0) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "select error:%s", strerror(errno));
      break;
    }
    if (r == 0) continue;  // woken: the loop looks at the stop flag
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Try to accept......");
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const int client = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (client < 0) {
      const int error = errno;
      LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "accept error:%s", strerror(error));
      // A client that gave up before it was accepted does not end the service.
      if (transientAcceptError(error)) continue;
      leaveThread(listenFd);
      return nullptr;
    }
    serveClient(client, peer, self);
  }

  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Quit Socket thread");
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
    while (g_nSocketBufHead != g_nSocketBufEnd) {
      tagSocketBuf& e = g_strSocketBufList[g_nSocketBufHead];
      delete[] e.data;
      e = tagSocketBuf{nullptr, 0, 0};
      g_nSocketBufHead = (g_nSocketBufHead + 1) % SOCKET_BUF_NUM;
    }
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

void PutToSendBuffer(char* frame, int len) {
  if (frame == nullptr || len <= 0 || len > SOCKET_MAX_FRAME_LEN) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "PutToSendBuffer: invalid pack (len:%d), dropped", len);
    return;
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
    return;
  }
  wakeServiceThread();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "New pack PutToSendBuffer, head:%d, end:%d", head, end);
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
  return (g_nSocketBufEnd - g_nSocketBufHead + SOCKET_BUF_NUM) % SOCKET_BUF_NUM;
}
