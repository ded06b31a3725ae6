/*
 * Serves scripted HTTP answers over plain TCP or TLS. start() stores the certificate and listens,
 * and each connection then gathers bytes until a request's headers are complete, logs the path and
 * sends the answer set for it. The certificate decides both the socket type and the scheme in
 * baseUrl(), which needs start() first to have a port.
 */
#include "sim/UpdateServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>

namespace tessaly::sim {

UpdateServer::UpdateServer(QObject* parent) : QTcpServer(parent) {}

UpdateServer::~UpdateServer() { close(); }

bool UpdateServer::start(const QSslCertificate& certificate, const QSslKey& key) {
  certificate_ = certificate;
  key_ = key;
  return listen(QHostAddress::LocalHost, 0);
}

QString UpdateServer::baseUrl() const {
  return QString("%1://127.0.0.1:%2").arg(certificate_.isNull() ? "http" : "https").arg(serverPort());
}

void UpdateServer::setAnswer(const QString& path, const UpdateServerAnswer& answer) { answers_[path] = answer; }

void UpdateServer::incomingConnection(qintptr descriptor) {
  QTcpSocket* socket = nullptr;
  if (certificate_.isNull()) {
    socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
  } else {
    auto* tls = new QSslSocket(this);
    tls->setSocketDescriptor(descriptor);
    // The certificate and key must be in place before the handshake starts.
    tls->setLocalCertificate(certificate_);
    tls->setPrivateKey(key_);
    tls->startServerEncryption();
    socket = tls;
  }
  struct Connection {
    QByteArray buffer;
    bool answered = false;
    bool held = false;  // the server keeps it open after its answer
  };
  // Shared by both handlers below and freed when the socket disconnects.
  auto* state = new Connection;
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] {
    state->buffer.append(socket->readAll());
    // Headers may arrive in pieces, so wait for the blank line. Later data on an answered
    // connection is ignored.
    if (state->answered || !state->buffer.contains("\r\n\r\n")) return;
    state->answered = true;
    const QList<QByteArray> words = state->buffer.left(state->buffer.indexOf("\r\n")).split(' ');
    const QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
    requests_ << path;
    const UpdateServerAnswer answer = answers_.value(path, httpAnswer(404, "not here"));
    state->held = answer.silent || answer.holdOpen;
    if (answer.silent) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\nConnection: close\r\n";
    if (!answer.location.isEmpty()) head += "Location: " + answer.location + "\r\n";
    // With a 40-byte body, -1 announces 40, 100 announces 100, and -2 stays negative and leaves
    // the header out.
    const qint64 length = answer.announcedLength == -1 ? answer.body.size() : answer.announcedLength;
    if (length >= 0) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "\r\n";
    socket->write(head);
    socket->write(answer.bodyBytesSent < 0 ? answer.body : answer.body.left(answer.bodyBytesSent));
    socket->flush();
    // Qt closes the socket after the pending bytes are written, so the body is not cut off here.
    if (!answer.holdOpen) socket->disconnectFromHost();
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket, state] {
    // A connection the server holds open and the client ends: the client
    // gave up on it.
    if (state->held) ++closedByClient_;
    delete state;
    // The socket is still emitting this signal, so its deletion waits for the event loop.
    socket->deleteLater();
  });
}

}  // namespace tessaly::sim
