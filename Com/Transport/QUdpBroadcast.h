#pragma once
// Datagrams to the discovery destination on a given port, and the bytes
// received on a bound local port in a 4096-byte ring (a byte stream: datagram
// boundaries are not kept). The destination is the broadcast address unless
// set otherwise (SetDestination). An object lives and dies on the thread that
// uses it; received datagrams reach the ring inside its blocking waits.

#include <QHostAddress>
#include <QObject>

#include "Com/Transport/ByteRing.h"
#include "Platform/Pause.h"

class QUdpSocket;

class QUdpBroadcast : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRingSize = 4096;
  static constexpr int kReadWaitCapMs = 200;

  explicit QUdpBroadcast(QObject* unused = nullptr);
  ~QUdpBroadcast() override;
  QUdpBroadcast(const QUdpBroadcast&) = delete;
  QUdpBroadcast& operator=(const QUdpBroadcast&) = delete;

  // Where datagrams go: a dotted IPv4 address; false (and the broadcast
  // address kept) for a text that is none.
  bool SetDestination(const char* address);
  // Binds localPort (0: any free port); the bind result.
  bool StartBroadcast(int remotePort, int localPort);
  // The bound local port (after StartBroadcast).
  int LocalPort() const;
  // One datagram, then a wait of up to timeoutMs for replies (taken into the
  // ring); the bytes sent or -1.
  int WriteData(const char* data, int n, int timeoutMs);
  // n bytes once that many are unread (at most 200 ms of waiting); -1 for an
  // empty ring, bad arguments, too few bytes in time or a socket that is no
  // longer bound.
  int ReadData(char* dst, int n, int timeoutMs);
  // Sleeps on the socket until a datagram is waiting, the pause bell rings or
  // timeoutMs has passed (taking what came into the ring). A socket that
  // cannot wait (not bound, or in error) sleeps the time out: a caller's
  // window never turns at once.
  void WaitForDatagram(int timeoutMs);
  int Unread() const { return m_ring.Len(); }

 public slots:
  void DataReceived();
  void StopBroardcast();

 private:
  bool Bound() const;

  QUdpSocket* m_pUdpSocket;
  int m_nLocalPort;
  int m_nRemotePort;
  ByteRing<kRingSize> m_ring;
  QHostAddress m_destination;
  tessaly::platform::DescriptorWait m_wait;
};
