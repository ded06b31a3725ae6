#pragma once
// Datagrams to the discovery destination on a given port, and the bytes
// received on a bound local port in a 4096-byte ring (a byte stream: datagram
// boundaries are not kept). The destination is the broadcast address unless
// set otherwise (SetDestination). An object lives and dies on the thread that
// uses it; received datagrams reach the ring inside its blocking waits.

#include <QHostAddress>
#include <QObject>

#include "Com/Transport/ByteRing.h"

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
  // One datagram, then up to timeoutMs of taking in replies; the bytes sent or -1.
  int WriteData(const char* data, int n, int timeoutMs);
  // n bytes once that many are unread (at most 200 ms of waiting); -1 for an
  // empty ring, bad arguments or too few bytes in time.
  int ReadData(char* dst, int n, int timeoutMs);
  // Sleeps on the socket until a datagram is waiting or timeoutMs has passed
  // (taking what came into the ring).
  void WaitForDatagram(int timeoutMs);
  int Unread() const { return m_ring.Len(); }

 public slots:
  void DataReceived();
  void StopBroardcast();

 private:
  QUdpSocket* m_pUdpSocket;
  int m_nLocalPort;
  int m_nRemotePort;
  ByteRing<kRingSize> m_ring;
  QHostAddress m_destination;
};
