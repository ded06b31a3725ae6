#pragma once
// The local TCP service: one client application connects on the loopback
// address and exchanges frames (0xF3, total length, command, payload, 0xF4)
// with the service.
//
// The service thread owns the sockets. Received bytes go, chunk by chunk, to
// the receive handler that the client link installs (SetSocketReceiveHandler);
// frames for the client are queued by any thread with PutToSendBuffer and sent
// by the service thread, oldest first, in every pass as far as the socket
// takes them, so replies never wait for a busy client to pause.
//
// One client at a time, and only a connection of this user: on accept the
// owner of the peer's socket is looked up in the system's TCP table
// (/proc/net/tcp and tcp6, by the peer's port) and another user's connection
// is closed with a log line. A newer connection waits in the listen queue
// while the client talks; it replaces a client that has sent nothing for
// SOCKET_IDLE_CLIENT_MS. When a client goes, the frames queued for it are
// dropped. From the quit's first step (tessaly::platform::quitBegun) nothing
// the client sends is handed on and nothing is sent to it: the service
// thread wakes at the quit's bell, closes the link and leaves.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

constexpr int SOCKET_DEFAULT_PORT = 9000;
// Entries of the send ring; it holds at most one less, head == end is empty.
constexpr int SOCKET_BUF_NUM = 500;
// Client frames carry a one-byte length; larger blocks are accepted up to this
// size (and are sent in as many pieces as the socket takes).
constexpr int SOCKET_MAX_FRAME_LEN = 65536;
// Bytes taken from the socket per receive.
constexpr int SOCKET_RECV_LEN = 1024;
// A client that has sent nothing for this long gives way to a newer
// connection (on the millisecond clock).
constexpr int SOCKET_IDLE_CLIENT_MS = 10000;
// Connections the listen queue holds while a client is served.
constexpr int SOCKET_LISTEN_BACKLOG = 4;

// The port of the service; no setting changes it.
extern int g_nSocketPort;
// The service thread's handle in the thread table; 0 while it does not run.
extern pthread_t g_nThread_id;
// 1 while a client is connected.
extern std::atomic<int> g_nAppRunning;

// Called on the service thread with every chunk received from the client
// (at most SOCKET_RECV_LEN bytes, followed by a zero byte that is not counted).
// It may queue replies with PutToSendBuffer.
using SocketReceiveHandler = void (*)(unsigned char* data, int len);
// Installs the handler (nullptr: received bytes are only logged).
void SetSocketReceiveHandler(SocketReceiveHandler handler);
// Called on the service thread when a client is taken on and when it goes,
// before any of its bytes and after the last: what a receiver keeps of one
// client's bytes never reaches the next.
using SocketSessionHandler = void (*)();
void SetSocketSessionHandler(SocketSessionHandler handler);

// The text of the system's TCP tables (the rows of /proc/net/tcp and
// /proc/net/tcp6). Tests install a reader of their own; nullptr restores the
// system's.
using TcpTableReader = std::string (*)();
void SetTcpTableReaderForTesting(TcpTableReader reader);
// The uid owning the socket that has peerAddress:peerPort (address in network
// order) as its own end and servicePort as its remote port, by the table's
// text; -1 when no row with an owner matches.
long TcpPeerUid(const std::string& table, uint32_t peerAddress, int peerPort, int servicePort);

// Starts the service on g_nSocketPort unless it runs already.
void StartSocketThread();
// The same on another port; 0 lets the system choose (see GetSocketListenPort).
void StartSocketThreadOnPort(int port);
// Drops every queued frame, asks the service thread to stop and waits until it
// has left the thread table.
void EndSocketThread();
// The port the service listens on right now; 0 when it does not listen.
int GetSocketListenPort();

// Queues a copy of a frame. A full ring keeps what it holds and drops the new
// frame (logged); so are empty or oversized frames. True when the frame was
// queued.
bool PutToSendBuffer(char* frame, int len);
// Copies the oldest frame into dst (capacity bytes) without removing it:
// 1 with len set, 0 when the ring is empty or the frame does not fit.
int GetSendBuffer(char* dst, int& len, int capacity);
// The same for a dst of SOCKET_MAX_FRAME_LEN bytes.
int GetSendBuffer(char* dst, int& len);
// Drops the oldest frame.
void FreeSendBuffer();
// Number of frames queued.
int GetSendBufferCount();

// Writes "127.0.0.1" into out (at least 16 bytes); returns 0.
int GetLocalIP(char* out);
// The calling thread's errno.
int GetLastError();
// The service thread's body; the argument carries the port (nullptr:
// g_nSocketPort).
void* Thread_Function(void* argument);
