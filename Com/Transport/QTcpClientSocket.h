#pragma once
// A blocking TCP client for threads without an event loop of their own: it
// connects with a time-out, sends raw bytes and hands out one frame 7Eh,
// length, ... at a time from a 4096-byte receive ring. The received data is
// moved into the ring by DataReceived, which runs inside the socket's
// blocking waits and before each frame is looked for, and takes all the
// socket holds up to the ring's room. An object lives and dies on the thread that uses it.

#include <QObject>
#include <functional>

#include "Com/Transport/ByteRing.h"
#include "Platform/Pause.h"

class QTcpSocket;

class QTcpClientSocket : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRingSize = 4096;
  // A frame's length byte of this or more names no frame of the peers.
  static constexpr int kMaxLengthByte = 0x80;

  explicit QTcpClientSocket(QObject* unused = nullptr);
  ~QTcpClientSocket() override;
  QTcpClientSocket(const QTcpClientSocket&) = delete;
  QTcpClientSocket& operator=(const QTcpClientSocket&) = delete;

  // 0 connected, 1 not (bad arguments or no connection within timeoutMs).
  int ConnectToServer(const char* host, int port, int timeoutMs);
  void DisconnectFromServer();
  // The socket's write result; 1 when not connected.
  int SendData(const char* data, int n);
  // One frame into dst: its length, 0 when none came within timeoutMs, -1
  // for bad arguments or when not connected. A frame longer than maxLen, or
  // with a length byte of 80h or more, is dropped; bytes that arrive while a
  // frame's rest is awaited are taken in.
  int ReadData(char* dst, int maxLen, int timeoutMs);
  // Frames read one at a time (each read waiting up to readMs) while up to
  // windowMs of the clock have passed, each handed to take until it takes
  // one: true then. An empty read is logged as "read data failed" under
  // logName. A link that is closed, or closes meanwhile, ends the window at
  // once (false): nothing can come on it, and every read would return at once.
  bool ReadFramesFor(int windowMs, int maxLen, int readMs, const char* logName,
                     const std::function<bool(const unsigned char* frame, int n)>& take);
  // One frame as ReadData finds it, without waiting: its length, 0 when the
  // ring holds no whole frame after taking what the socket holds, -1 for bad
  // arguments or when not connected (also when the peer has just gone).
  int TakeFrame(char* dst, int maxLen);
  // The socket's descriptor, for a wait on it; -1 when not connected.
  int Descriptor() const;
  // The unread bytes in ring order (at most maxLen when maxLen > 0); 1 when not connected.
  int ReceiveData(char* dst, int maxLen);
  int IsOpened() const { return m_nConnected; }

 public slots:
  void ConnectedByServer();
  void DisconnectedByServer();
  void DataReceived();

 private:
  // One whole frame out of the ring (dropping what cannot start or be one):
  // its length, or 0 when none is complete.
  int NextFrame(char* dst, int maxLen);
  // Takes n bytes from the front; the rest moves to the start once apart.
  void Drop(int n);
  // Sleeps on the socket until bytes (or the peer's close) come, the pause
  // bell rings or timeoutMs pass, and takes what came; a closed socket sleeps
  // the time out (it cannot wait, and its reader must not turn at once).
  void Await(int timeoutMs);

  QTcpSocket* m_pTcpSocket;
  int m_nConnected;
  ByteRing<kRingSize> m_ring;
  tessaly::platform::DescriptorWait m_wait;
};
