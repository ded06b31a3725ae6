/*
 * Sends datagrams to one destination and gathers whatever arrives on the bound local port into a
 * ring that callers read as a byte stream. StartBroadcast has to succeed first, since sending and
 * receiving both check for a bound socket. WriteData sends and then waits for replies;
 * DataReceived, run by the socket's signal or called directly by the waits and reads, moves them
 * into the ring, where ReadData takes them out.
 */
#include "Com/Transport/QUdpBroadcast.h"

#include <QByteArray>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Transport/ExchangeWrites.h"

QUdpBroadcast::QUdpBroadcast(QObject*)
    : m_pUdpSocket(new QUdpSocket(this)),
      m_nLocalPort(0),
      m_nRemotePort(0),
      m_destination(QHostAddress::Broadcast) {
  connect(m_pUdpSocket, &QUdpSocket::readyRead, this, &QUdpBroadcast::DataReceived);
}

QUdpBroadcast::~QUdpBroadcast() {
  // Cut first, so that no signal raised while the socket is torn down reaches this half-destroyed
  // object.
  m_pUdpSocket->disconnect(this);
  delete m_pUdpSocket;
}

bool QUdpBroadcast::SetDestination(const char* address) {
  QHostAddress a;
  // setAddress also accepts IPv6 text, hence the separate protocol check.
  if (address == nullptr || !a.setAddress(QString::fromLatin1(address)) ||
      a.protocol() != QAbstractSocket::IPv4Protocol)
    return false;
  m_destination = a;
  return true;
}

bool QUdpBroadcast::StartBroadcast(int remotePort, int localPort) {
  m_nRemotePort = remotePort;
  m_nLocalPort = localPort;
  return m_pUdpSocket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(localPort));
}

int QUdpBroadcast::LocalPort() const { return m_pUdpSocket->localPort(); }

bool QUdpBroadcast::Bound() const { return m_pUdpSocket->state() == QAbstractSocket::BoundState; }

int QUdpBroadcast::WriteData(const char* data, int n, int timeoutMs) {
  if (data == nullptr || n < 1 || timeoutMs < 1) return -1;
  if (!Bound()) return -1;
  if (!tessaly::exchangeWriteGoesOut(n, __FUNCTION__)) return -1;
  const qint64 sent = m_pUdpSocket->writeDatagram(data, n, m_destination, static_cast<quint16>(m_nRemotePort));
  // Runs even when the send failed, so a caller that repeats failed sends is still paced by the
  // wait.
  WaitForDatagram(timeoutMs);
  return static_cast<int>(sent);
}

// Not Qt's own wait: after a failed send (a broadcast with no network but
// loopback) its first time-out closes the socket, and every wait after that
// returns at once.
void QUdpBroadcast::WaitForDatagram(int timeoutMs) {
  if (timeoutMs < 1) return;
  if (Bound() && m_pUdpSocket->hasPendingDatagrams()) {
    DataReceived();
    return;
  }
  const int fd = Bound() ? static_cast<int>(m_pUdpSocket->socketDescriptor()) : -1;
  if (m_wait.wait(fd, Pub_GetCurrentTimeClick() + timeoutMs)) DataReceived();
}

void QUdpBroadcast::DataReceived() {
  if (!Bound()) return;
  while (m_pUdpSocket->hasPendingDatagrams()) {
    const qint64 size = m_pUdpSocket->pendingDatagramSize();
    // pendingDatagramSize can be -1, which must not become an array length.
    QByteArray datagram(static_cast<int>(std::max<qint64>(size, 0)), 0);
    const qint64 got = m_pUdpSocket->readDatagram(datagram.data(), datagram.size());
    if (got <= 0) continue;
    // A datagram that does not fit the free room would overwrite unread bytes.
    if (got > m_ring.Room()) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "datagram of %d bytes dropped, %d unread", static_cast<int>(got),
                     m_ring.Len());
      continue;
    }
    m_ring.Append(datagram.constData(), static_cast<int>(got));
  }
}

void QUdpBroadcast::StopBroardcast() {
  m_pUdpSocket->abort();
  m_ring.Clear();
}

// An empty ring fails at once; only a partial one is waited on. With 8 bytes unread and n = 20, it
// waits for 12 more, and on failure the 8 stay unread. timeoutMs is only checked: kReadWaitCapMs
// bounds the wait.
int QUdpBroadcast::ReadData(char* dst, int n, int timeoutMs) {
  if (dst == nullptr || n < 1 || timeoutMs < 1) return -1;
  DataReceived();
  if (m_ring.Len() == 0) return -1;
  const int start = Pub_GetCurrentTimeClick();
  while (m_ring.Len() < n) {
    // Counted from the start, so early wake-ups don't extend the cap: after 150 ms, 50 remain.
    const int left = kReadWaitCapMs - (Pub_GetCurrentTimeClick() - start);
    // Nothing more can come to a socket that is no longer bound.
    if (left <= 0 || !Bound()) return -1;
    WaitForDatagram(left);
  }
  m_ring.Peek(dst, n);
  m_ring.Drop(n);
  return n;
}
