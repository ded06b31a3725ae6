#include "Com/Transport/QUdpBroadcast.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>

#include "Base/DebugLog.h"

QUdpBroadcast::QUdpBroadcast(QObject*)
    : m_pUdpSocket(new QUdpSocket(this)),
      m_nLocalPort(0),
      m_nRemotePort(0),
      m_destination(QHostAddress::Broadcast) {
  connect(m_pUdpSocket, &QUdpSocket::readyRead, this, &QUdpBroadcast::DataReceived);
}

QUdpBroadcast::~QUdpBroadcast() {
  m_pUdpSocket->disconnect(this);
  delete m_pUdpSocket;
}

bool QUdpBroadcast::SetDestination(const char* address) {
  QHostAddress a;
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

int QUdpBroadcast::WriteData(const char* data, int n, int timeoutMs) {
  if (data == nullptr || n < 1 || timeoutMs < 1) return -1;
  if (m_pUdpSocket->state() != QAbstractSocket::BoundState) return -1;
  const qint64 sent = m_pUdpSocket->writeDatagram(data, n, m_destination, static_cast<quint16>(m_nRemotePort));
  m_pUdpSocket->waitForReadyRead(timeoutMs);
  return static_cast<int>(sent);
}

void QUdpBroadcast::WaitForDatagram(int timeoutMs) {
  if (timeoutMs < 1 || m_pUdpSocket->state() != QAbstractSocket::BoundState) return;
  if (!m_pUdpSocket->hasPendingDatagrams()) m_pUdpSocket->waitForReadyRead(timeoutMs);
  DataReceived();
}

void QUdpBroadcast::DataReceived() {
  if (m_pUdpSocket->state() != QAbstractSocket::BoundState) return;
  while (m_pUdpSocket->hasPendingDatagrams()) {
    const qint64 size = m_pUdpSocket->pendingDatagramSize();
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

int QUdpBroadcast::ReadData(char* dst, int n, int timeoutMs) {
  if (dst == nullptr || n < 1 || timeoutMs < 1) return -1;
  DataReceived();
  if (m_ring.Len() == 0) return -1;
  QElapsedTimer timer;
  timer.start();
  while (m_ring.Len() < n) {
    if (timer.elapsed() >= kReadWaitCapMs || m_pUdpSocket->state() != QAbstractSocket::BoundState) return -1;
    m_pUdpSocket->waitForReadyRead(1);
  }
  m_ring.Peek(dst, n);
  m_ring.Drop(n);
  return n;
}
