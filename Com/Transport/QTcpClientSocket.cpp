#include "Com/Transport/QTcpClientSocket.h"

#include <QTcpSocket>
#include <algorithm>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Transport/ExchangeWrites.h"
#include "Platform/Pause.h"

namespace {
constexpr int kCompactMark = 899;
const char kKeepAlive[6] = {0x7E, 0x04, 0x00, 0x00, 0x00, static_cast<char>(0xCE)};
}  // namespace

QTcpClientSocket::QTcpClientSocket(QObject*)
    : m_pTcpSocket(new QTcpSocket(this)), m_nConnected(0) {
  connect(m_pTcpSocket, &QTcpSocket::connected, this, &QTcpClientSocket::ConnectedByServer);
  connect(m_pTcpSocket, &QTcpSocket::readyRead, this, &QTcpClientSocket::DataReceived);
  connect(m_pTcpSocket, &QTcpSocket::disconnected, this, &QTcpClientSocket::DisconnectedByServer);
}

QTcpClientSocket::~QTcpClientSocket() {
  if (m_nConnected) DisconnectFromServer();
  m_pTcpSocket->disconnect(this);
  delete m_pTcpSocket;
}

int QTcpClientSocket::ConnectToServer(const char* host, int port, int timeoutMs) {
  if (host == nullptr || port <= 0 || timeoutMs <= 0) return 1;
  if (m_nConnected) DisconnectFromServer();
  m_pTcpSocket->abort();
  m_pTcpSocket->connectToHost(QString::fromLatin1(host), static_cast<quint16>(port), QIODevice::ReadWrite);
  if (!m_pTcpSocket->waitForConnected(timeoutMs)) return 1;
  m_nConnected = 1;
  return 0;
}

void QTcpClientSocket::DisconnectFromServer() {
  m_nConnected = 0;
  m_pTcpSocket->close();
}

int QTcpClientSocket::SendData(const char* data, int n) {
  if (!m_nConnected) return 1;
  if (!tessaly::exchangeWriteGoesOut(n, __FUNCTION__)) return 0;
  const qint64 written = m_pTcpSocket->write(data, n);
  m_pTcpSocket->flush();
  return static_cast<int>(written);
}

void QTcpClientSocket::ConnectedByServer() { m_nConnected = 1; }
void QTcpClientSocket::DisconnectedByServer() { DisconnectFromServer(); }

void QTcpClientSocket::DataReceived() {
  // Everything the socket holds, as far as the ring has room: a burst larger
  // than the ring stays in the socket's buffer until frames are taken, and
  // the next read of a frame takes it from there (no new data is awaited).
  while (m_pTcpSocket->bytesAvailable() > 0 && m_ring.Room() > 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 7, "before received, start[%d], end[%d], len[%d]", m_ring.Start(),
                   m_ring.End(), m_ring.Len());
    const qint64 available = m_pTcpSocket->bytesAvailable();
    const int n = static_cast<int>(std::min<qint64>(available, m_ring.ContiguousRoom()));
    const qint64 got = m_pTcpSocket->read(m_ring.Tail(), n);
    if (got <= 0) return;
    if (got == 6 && std::memcmp(m_ring.Tail(), kKeepAlive, 6) == 0) continue;
    m_ring.Commit(static_cast<int>(got));
    LogToDebugFile(DBG_COM, __FUNCTION__, 7, "after received, nBytesAvailable[%d], start[%d], end[%d], len[%d]",
                   static_cast<int>(available), m_ring.Start(), m_ring.End(), m_ring.Len());
  }
}

void QTcpClientSocket::Drop(int n) {
  m_ring.Drop(n);
  m_ring.CompactPast(kCompactMark);
}

int QTcpClientSocket::NextFrame(char* dst, int maxLen) {
  while (m_ring.Len() > 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 7, "while start[%d], end[%d], len[%d]", m_ring.Start(), m_ring.End(),
                   m_ring.Len());
    const unsigned char head = static_cast<unsigned char>(m_ring.At(0));
    if (head != 0x7E) {
      Drop(1);
      continue;
    }
    if (m_ring.Len() < 2) return 0;
    const int lengthByte = static_cast<unsigned char>(m_ring.At(1));
    if (lengthByte >= kMaxLengthByte) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "frame length byte %02X refused", lengthByte);
      Drop(1);
      continue;
    }
    const int frameLen = lengthByte + 2;
    if (m_ring.Len() < frameLen) return 0;
    if (frameLen > maxLen) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "frame of %d bytes does not fit %d; dropped", frameLen, maxLen);
      Drop(frameLen);
      continue;
    }
    m_ring.Peek(dst, frameLen);
    Drop(frameLen);
    return frameLen;
  }
  return 0;
}

int QTcpClientSocket::ReadData(char* dst, int maxLen, int timeoutMs) {
  if (dst == nullptr || maxLen <= 0 || timeoutMs <= 0 || !m_nConnected) return -1;
  LogToDebugFile(DBG_COM, __FUNCTION__, 7, "raw start[%d], end[%d], len[%d]", m_ring.Start(), m_ring.End(),
                 m_ring.Len());
  DataReceived();  // what the socket kept back while the ring was full
  if (m_ring.Len() == 0 || m_ring.Len() <= maxLen) Await(timeoutMs);
  const int start = Pub_GetCurrentTimeClick();
  for (int elapsed = 0; elapsed <= timeoutMs && m_ring.Len() > 0; elapsed = Pub_GetCurrentTimeClick() - start) {
    const int n = NextFrame(dst, maxLen);
    if (n > 0) return n;
    if (m_ring.Len() == 0) break;
    // The rest may be on its way: sleep on the socket until it comes.
    Await(timeoutMs - elapsed + 1);
  }
  return 0;
}

void QTcpClientSocket::Await(int timeoutMs) {
  if (m_nConnected && m_pTcpSocket->bytesAvailable() > 0 && m_ring.Room() > 0) {
    DataReceived();
    return;
  }
  const int fd = m_nConnected ? static_cast<int>(m_pTcpSocket->socketDescriptor()) : -1;
  // Only a descriptor found ready is read: Qt's zero wait then takes its
  // bytes (DataReceived runs from its signal) or sees the peer gone.
  if (m_wait.wait(fd, Pub_GetCurrentTimeClick() + timeoutMs) && m_nConnected) m_pTcpSocket->waitForReadyRead(0);
  DataReceived();
}

bool QTcpClientSocket::ReadFramesFor(int windowMs, int maxLen, int readMs, const char* logName,
                                     const std::function<bool(const unsigned char* frame, int n)>& take) {
  unsigned char frame[kMaxLengthByte + 2];
  maxLen = std::clamp(maxLen, 1, static_cast<int>(sizeof frame));
  const int start = Pub_GetCurrentTimeClick();
  // A connection being stopped (its scan) waits for no more frames.
  while (Pub_GetCurrentTimeClick() - start <= windowMs && !tessaly::platform::exchangeWaitsStopped()) {
    std::memset(frame, 0, sizeof frame);
    const int n = ReadData(reinterpret_cast<char*>(frame), maxLen, readMs);
    if (n <= 0) {
      LogToDebugFile(DBG_COM, logName, 3, "read data failed");
      if (n < 0) return false;
      continue;
    }
    if (take(frame, n)) return true;
  }
  return false;
}

int QTcpClientSocket::TakeFrame(char* dst, int maxLen) {
  if (dst == nullptr || maxLen <= 0 || !m_nConnected) return -1;
  // The descriptor's bytes into the socket's buffer (DataReceived runs from
  // its signal), then what the socket kept back while the ring was full.
  m_pTcpSocket->waitForReadyRead(0);
  DataReceived();
  if (!m_nConnected) return -1;
  return NextFrame(dst, maxLen);
}

int QTcpClientSocket::Descriptor() const {
  return m_nConnected ? static_cast<int>(m_pTcpSocket->socketDescriptor()) : -1;
}

int QTcpClientSocket::ReceiveData(char* dst, int maxLen) {
  if (!m_nConnected) return 1;
  if (dst == nullptr) return 0;
  const int n = maxLen > 0 ? std::min(maxLen, m_ring.Len()) : m_ring.Len();
  m_ring.Peek(dst, n);
  Drop(n);
  return n;
}
